#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "sandbox/hooking/hooking.h"
#include "sandbox/hooking/x64_decoder.h"

namespace mistveil::sandbox {

namespace {

constexpr std::size_t near_patch = 5;  // E9 rel32
constexpr std::size_t far_patch = 14;  // FF 25 00000000, then the address
constexpr std::size_t call_size = 16;  // FF 15 02000000, EB 08, then the address
constexpr std::size_t block_size = 4096;
constexpr std::size_t relay_size = 16;  // an absolute jump to the detour, padded
// Farthest a block may lie from the target for a rel32 jump to reach it.
constexpr std::uintptr_t near_reach = 0x7FF00000;
// Bytes read from the target to decode its prologue: the longest patch plus
// the longest instruction that can start inside it.
constexpr std::size_t prologue_window = far_patch + 15;

struct Hook {
    std::uint8_t* target = nullptr;
    void* detour = nullptr;
    std::uint8_t* block = nullptr;
    std::uint8_t* trampoline = nullptr;
    std::size_t patch_size = 0;
    std::uint8_t original[far_patch] = {};
    std::uint8_t patch[far_patch] = {};
    bool enabled = false;
    // Where each copied instruction starts, in the target and in the trampoline,
    // so that a suspended thread can be moved between the two.
    std::size_t moved_count = 0;
    std::size_t target_offsets[far_patch + 1] = {};
    std::size_t trampoline_offsets[far_patch + 1] = {};
};

std::mutex hooks_mutex;
std::vector<Hook> hooks;

Hook* find_hook(const void* target) {
    for (Hook& hook : hooks)
        if (hook.target == target) return &hook;
    return nullptr;
}

bool is_executable(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (address == nullptr || VirtualQuery(address, &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    return (info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Readable bytes from `address` on, across regions, up to `wanted`.
std::size_t readable_span(const std::uint8_t* address, std::size_t wanted) {
    std::size_t span = 0;
    while (span < wanted) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(address + span, &info, sizeof info) == 0) break;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) break;
        span = static_cast<std::size_t>(static_cast<const std::uint8_t*>(info.BaseAddress) + info.RegionSize - address);
    }
    return std::min(span, wanted);
}

bool fits_rel32(std::intptr_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::intptr_t distance(const void* from, const void* to) {
    return reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
}

std::uint8_t* allocate_at(std::uintptr_t address) {
    return static_cast<std::uint8_t*>(
        VirtualAlloc(reinterpret_cast<void*>(address), block_size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
}

// A block within rel32 reach of the target, nearest first below it, then above.
std::uint8_t* allocate_near(const std::uint8_t* target) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::uintptr_t granularity = system.dwAllocationGranularity;
    const auto t = reinterpret_cast<std::uintptr_t>(target);
    const auto lowest = std::max(reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress),
                                 t > near_reach ? t - near_reach : 0);
    const auto highest = std::min(reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress), t + near_reach);
    MEMORY_BASIC_INFORMATION info{};

    std::uintptr_t below = t / granularity * granularity;
    while (below >= lowest + granularity) {
        below -= granularity;
        if (VirtualQuery(reinterpret_cast<void*>(below), &info, sizeof info) == 0) break;
        if (info.State == MEM_FREE) {
            if (std::uint8_t* block = allocate_at(below)) return block;
        } else if (info.AllocationBase != nullptr) {
            // Skip the whole allocation in one step.
            below = reinterpret_cast<std::uintptr_t>(info.AllocationBase) / granularity * granularity;
        }
    }
    std::uintptr_t above = (t + granularity - 1) / granularity * granularity;
    while (above + block_size <= highest) {
        if (VirtualQuery(reinterpret_cast<void*>(above), &info, sizeof info) == 0) break;
        const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (info.State == MEM_FREE) {
            if (std::uint8_t* block = allocate_at(above)) return block;
            above += granularity;
        } else {
            above = (region_end + granularity - 1) / granularity * granularity;
        }
    }
    return nullptr;
}

void put_absolute_jump(std::uint8_t* at, const void* destination) {
    const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip+0]
    std::memcpy(at, jump, sizeof jump);
    std::memcpy(at + sizeof jump, &destination, sizeof destination);
}

void put_absolute_call(std::uint8_t* at, const void* destination) {
    // call [rip+2]; jmp over the address; the address.
    const std::uint8_t call[8] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
    std::memcpy(at, call, sizeof call);
    std::memcpy(at + sizeof call, &destination, sizeof destination);
}

// Copies the instructions that the patch overwrites into the trampoline and
// ends it with a jump back to the rest of the function.
std::int32_t build_trampoline(Hook& hook) {
    const std::uint8_t* source = hook.target;
    const std::size_t available = readable_span(source, prologue_window);
    std::uint8_t* out = hook.trampoline;
    std::size_t copied = 0;
    bool ended = false;
    while (copied < hook.patch_size && !ended) {
        const std::uint8_t* from = source + copied;
        const Instruction instruction = decode_instruction(from, available - copied);
        if (instruction.kind == InstructionKind::unsupported || instruction.kind == InstructionKind::conditional)
            return mh_error_unsupported_function;
        const std::uint8_t* next = from + instruction.length;
        hook.target_offsets[hook.moved_count] = copied;
        hook.trampoline_offsets[hook.moved_count] = static_cast<std::size_t>(out - hook.trampoline);
        ++hook.moved_count;
        switch (instruction.kind) {
            case InstructionKind::call_rel32:
                put_absolute_call(out, next + instruction.branch);
                out += call_size;
                break;
            case InstructionKind::jump_rel32:
            case InstructionKind::jump_rel8:
                put_absolute_jump(out, next + instruction.branch);
                out += far_patch;
                break;
            default: {
                std::memcpy(out, from, instruction.length);
                if (instruction.rip_displacement != 0) {
                    std::int32_t displacement;
                    std::memcpy(&displacement, from + instruction.rip_displacement, sizeof displacement);
                    const std::uint8_t* operand = next + displacement;
                    const std::intptr_t moved = distance(out + instruction.length, operand);
                    if (!fits_rel32(moved)) return mh_error_unsupported_function;
                    displacement = static_cast<std::int32_t>(moved);
                    std::memcpy(out + instruction.rip_displacement, &displacement, sizeof displacement);
                }
                out += instruction.length;
                break;
            }
        }
        copied += instruction.length;
        ended = ends_flow(instruction.kind);
    }
    if (ended) {
        // A function shorter than the patch: only padding may follow it.
        if (available < hook.patch_size) return mh_error_unsupported_function;
        for (std::size_t i = copied; i < hook.patch_size; ++i)
            if (source[i] != 0xCC && source[i] != 0x90) return mh_error_unsupported_function;
    } else {
        hook.target_offsets[hook.moved_count] = copied;
        hook.trampoline_offsets[hook.moved_count] = static_cast<std::size_t>(out - hook.trampoline);
        ++hook.moved_count;
        put_absolute_jump(out, source + copied);
    }
    return mh_ok;
}

// The process's other threads, suspended for the life of the object so that
// none runs the bytes being rewritten. The thread list is gathered before the
// first suspension: a suspended thread may hold the heap's lock, so nothing
// is allocated while any is suspended.
class OtherThreadsSuspended {
public:
    OtherThreadsSuspended() {
        const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ids_.push_back(entry.th32ThreadID);
        CloseHandle(snapshot);
        threads_.reserve(ids_.size());
        for (DWORD id : ids_) {
            HANDLE thread = OpenThread(
                THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
            if (thread == nullptr) continue;
            if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
                CloseHandle(thread);
                continue;
            }
            threads_.push_back(thread);
        }
    }
    ~OtherThreadsSuspended() {
        for (HANDLE thread : threads_) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    OtherThreadsSuspended(const OtherThreadsSuspended&) = delete;
    OtherThreadsSuspended& operator=(const OtherThreadsSuspended&) = delete;

    // Moves every thread that stands at the start of a copied instruction from
    // one copy of the prologue to the other.
    void move_instruction_pointers(const Hook& hook, bool into_trampoline) {
        for (HANDLE thread : threads_) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (!GetThreadContext(thread, &context)) continue;
            for (std::size_t i = 0; i < hook.moved_count; ++i) {
                const auto in_target = reinterpret_cast<DWORD64>(hook.target + hook.target_offsets[i]);
                const auto in_trampoline = reinterpret_cast<DWORD64>(hook.trampoline + hook.trampoline_offsets[i]);
                const DWORD64 from = into_trampoline ? in_target : in_trampoline;
                if (context.Rip != from) continue;
                context.Rip = into_trampoline ? in_trampoline : in_target;
                SetThreadContext(thread, &context);
                break;
            }
        }
    }

private:
    // Both lists are freed only after the threads run again: a thread suspended
    // while holding the heap's lock would otherwise deadlock the free.
    std::vector<DWORD> ids_;
    std::vector<HANDLE> threads_;
};

// Writes a jump or the original bytes at the target while every other thread
// is suspended and none stands inside the bytes that change.
bool write_code(const Hook& hook, const std::uint8_t* bytes, bool into_trampoline) {
    OtherThreadsSuspended others;
    DWORD old_protect = 0;
    if (!VirtualProtect(hook.target, hook.patch_size, PAGE_EXECUTE_READWRITE, &old_protect)) return false;
    others.move_instruction_pointers(hook, into_trampoline);
    std::memcpy(hook.target, bytes, hook.patch_size);
    DWORD ignored = 0;
    VirtualProtect(hook.target, hook.patch_size, old_protect, &ignored);
    FlushInstructionCache(GetCurrentProcess(), hook.target, hook.patch_size);
    return true;
}

}  // namespace

std::int32_t hook_create_placed(void* target, void* detour, void** original, Placement placement) {
    if (!is_executable(target) || !is_executable(detour)) return mh_error_not_executable;
    std::lock_guard<std::mutex> lock(hooks_mutex);
    if (find_hook(target) != nullptr) return mh_error_already_created;

    Hook hook;
    hook.target = static_cast<std::uint8_t*>(target);
    hook.detour = detour;
    hook.block = placement == Placement::near_or_far ? allocate_near(hook.target) : nullptr;
    if (hook.block != nullptr) {
        // target: jmp relay; relay: jmp [detour]; then the trampoline.
        hook.patch_size = near_patch;
        put_absolute_jump(hook.block, detour);
        hook.trampoline = hook.block + relay_size;
        const std::intptr_t rel = distance(hook.target + near_patch, hook.block);
        const auto rel32 = static_cast<std::int32_t>(rel);
        hook.patch[0] = 0xE9;
        std::memcpy(hook.patch + 1, &rel32, sizeof rel32);
    } else {
        hook.block = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, block_size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (hook.block == nullptr) return mh_error_memory_alloc;
        hook.patch_size = far_patch;
        hook.trampoline = hook.block;
        put_absolute_jump(hook.patch, detour);
    }
    const std::int32_t built = build_trampoline(hook);
    if (built != mh_ok) {
        VirtualFree(hook.block, 0, MEM_RELEASE);
        return built;
    }
    std::memcpy(hook.original, hook.target, hook.patch_size);
    FlushInstructionCache(GetCurrentProcess(), hook.block, block_size);
    if (original != nullptr) *original = hook.trampoline;
    hooks.push_back(hook);
    return mh_ok;
}

std::int32_t hook_create(void* target, void* detour, void** original) {
    return hook_create_placed(target, detour, original, Placement::near_or_far);
}

std::int32_t hook_enable(void* target) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    Hook* hook = find_hook(target);
    if (hook == nullptr) return mh_error_not_created;
    if (hook->enabled) return mh_error_enabled;
    if (!write_code(*hook, hook->patch, true)) return mh_error_memory_protect;
    hook->enabled = true;
    return mh_ok;
}

std::int32_t hook_disable(void* target) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    Hook* hook = find_hook(target);
    if (hook == nullptr) return mh_error_not_created;
    if (!hook->enabled) return mh_error_disabled;
    if (!write_code(*hook, hook->original, false)) return mh_error_memory_protect;
    hook->enabled = false;
    return mh_ok;
}

std::int32_t hook_remove(void* target) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    Hook* hook = find_hook(target);
    if (hook == nullptr) return mh_error_not_created;
    if (hook->enabled) {
        if (!write_code(*hook, hook->original, false)) return mh_error_memory_protect;
        hook->enabled = false;
    }
    VirtualFree(hook->block, 0, MEM_RELEASE);
    hooks.erase(hooks.begin() + (hook - hooks.data()));
    return mh_ok;
}

std::size_t hook_patch_size(const void* target) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    const Hook* hook = find_hook(target);
    return hook == nullptr ? 0 : hook->patch_size;
}

}  // namespace mistveil::sandbox
