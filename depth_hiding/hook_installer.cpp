/*
 * Puts a detour in place in steps that each can refuse: a target must exist, must not begin with a
 * jump already, and must then be accepted by create and enable. The outcome travels back as a
 * HookError, whose words install_hook puts into the warning. hook_functions and progress_log are
 * shared with the teardown and the detours, and hook_functions has to be filled before
 * install_hook is called.
 */
#include "depth_hiding/hook_installer.h"

#include <limits>
#include <utility>

#include "depth_hiding/memory_query.h"
#include "platform/unaligned.h"

namespace mistveil {

namespace {

void log_nothing(const std::string&) {}

void* address_from(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

}  // namespace

HookFunctions hook_functions;
LogFunction progress_log = log_nothing;

bool is_readable(const void* address, std::size_t length) {
    MemoryRegion region;
    const MemoryQuery& query = memory_query();
    if (query.region_of == nullptr || !query.region_of(address, &region)) return false;
    if (region.state != mem_commit) return false;
    // Even a read can fault on these pages, and touching a guard page also clears its guard.
    if ((region.protect & (page_noaccess | page_guard)) != 0) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t limit = std::numeric_limits<std::uintptr_t>::max();
    // Either sum below could wrap round and make a range that is too long look as if it fitted.
    if (length > limit - start || region.size > limit - region.base) return false;
    // Six bytes at 0x1FFC in a region from 0x1000 of size 0x1000 end at 0x2002, past 0x2000, so
    // the answer is false even if the next region is readable.
    return start + length <= region.base + region.size;
}

void* jump_destination(const void* address) {
    // Six bytes whatever the form, so that the test never reads past a region.
    if (!is_readable(address, 6)) return nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(address);
    const auto first = read_at<std::uint8_t>(address, 0);
    // The offset is signed and counts from the end of the five-byte jump: at 0x1000, an offset of
    // 0x20 leads to 0x1025 and one of -0x10 to 0xFF5.
    if (first == 0xE9) return address_from(p + 5 + read_at<std::int32_t>(address, 1));
    if (first == 0xEB) return address_from(p + 2 + read_at<std::int8_t>(address, 1));
    if (first == 0xFF && read_at<std::uint8_t>(address, 1) == 0x25) {
        const std::uintptr_t slot = p + 6 + read_at<std::int32_t>(address, 2);
        // The pointer slot may lie in another region than the jump, so it needs a test of its own.
        if (!is_readable(address_from(slot), 8)) return nullptr;
        return read_at<void*>(address_from(slot), 0);
    }
    return nullptr;
}

const void* end_of_jump_chain(const void* address) {
    const void* end = address;
    // The limit also ends a chain that runs in a circle, such as a short jump with offset -2,
    // which leads to itself.
    for (int jump = 0; jump < max_jumps; ++jump) {
        const void* next = jump_destination(end);
        if (next == nullptr) break;
        end = next;
    }
    return end;
}

std::string module_name_at(const void* address) {
    const MemoryQuery& query = memory_query();
    std::string path = query.module_path_of ? query.module_path_of(address) : std::string();
    if (path.empty()) return "memory outside any module";
    return path;
}

// Empty can only mean that no jump was seen, since module_name_at gives words even for an address
// outside any module.
std::string other_hook_module(const void* target) {
    if (jump_destination(target) == nullptr) return {};
    return module_name_at(end_of_jump_chain(target));
}

std::string HookError::describe() const {
    std::string words;
    switch (kind) {
        case HookErrorKind::none:
            return words;
        case HookErrorKind::signature_not_found:
            return "signature not found";
        case HookErrorKind::no_hooking_service:
            return "no MinHook";
        case HookErrorKind::already_hooked:
            break;
        case HookErrorKind::create_failed:
            words = std::string("create: ") + status_name(status);
            break;
        case HookErrorKind::enable_failed:
            words = std::string("enable: ") + status_name(status);
            break;
    }
    // A failed create or enable can carry a module as well, and then both reasons are joined by a
    // comma; for already_hooked the words are still empty here, so the module stands alone.
    if (!other_module.empty()) {
        if (!words.empty()) words += ", ";
        words += "already hooked by " + other_module;
    }
    return words;
}

HookError create_and_enable_hook(const HookFunctions& hooks, void* target, void* detour, void** trampoline_slot) {
    if (hooks.create == nullptr) return {HookErrorKind::no_hooking_service, mh_ok, {}};
    if (std::string other = other_hook_module(target); !other.empty()) {
        return {HookErrorKind::already_hooked, mh_ok, std::move(other)};
    }
    const std::int32_t created = hooks.create(target, detour, trampoline_slot);
    // No jump was seen before create, so a module named here comes from one written since.
    if (created != mh_ok) return {HookErrorKind::create_failed, created, other_hook_module(target)};
    // Enabling comes second because the detour calls through the trampoline, which create has to
    // write before the first diverted call.
    const std::int32_t enabled = hooks.enable(target);
    if (enabled == mh_ok) return {};
    // Nothing may stay behind of a hook that never went live; the other
    // module is looked for afterwards so that it shows any other patch, not our own.
    hooks.remove(target);
    return {HookErrorKind::enable_failed, enabled, other_hook_module(target)};
}

HookError install_hook(const std::string& label, const std::string& description, void* target, void* detour,
                       void** trampoline_slot, LogFunction warning) {
    // Logged before the target is touched, so a log that ends with this line shows which hook was
    // being installed.
    progress_log(label + " hook: installing");
    HookError error = target == nullptr ? HookError{HookErrorKind::signature_not_found, mh_ok, {}}
                                        : create_and_enable_hook(hook_functions, target, detour, trampoline_slot);
    if (!error.failed()) {
        progress_log(label + " hook: hooked");
        return error;
    }
    warning("The " + label + " hook could not be installed, so the depth does not hide " + description + ": " +
            error.describe() + ". Run rummage_check, see docs/testing.md.");
    return error;
}

}  // namespace mistveil
