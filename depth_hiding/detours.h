// The detours on the game's names and marks functions: each calls the game's
// own function once and, for an owner beyond the reach, changes what that
// one call is given so that the name or mark is left out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "depth_hiding/hook_installer.h"
#include "platform/sync.h"
#include "records/game_records.h"
#include "records/log.h"

namespace mistveil {

// The game's functions as the addon declares them (x64 calling convention).
using NamesFunction = void (*)(void* record);
using MarksFunction = void (*)(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                               std::uint64_t a6, std::uint64_t a7, const float* position, float factor,
                               std::uint32_t a10);
// Entry of the owner's method table that writes its position (x, y, z).
using PositionMethod = void (*)(void* owner, float* position);

// Names and marks are left out this far inside the range already.
inline constexpr float reach_margin = 200.0f;

extern GameHook<NamesFunction> names_hook;
extern GameHook<MarksFunction> marks_hook;

void names_detour(void* record);
void marks_detour(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                  std::uint64_t a6, std::uint64_t a7, const float* position, float factor, std::uint32_t a10);

// The position lies further from the character than the range minus the
// margin, by the shared reach; false while it is not valid.
bool beyond_reach(const float position[3]);

// Detour calls in progress. Each call holds a slot of this table while it
// runs, marked with its thread's number: the free slot nearest to the one its
// thread's number picks, so that game threads calling at once each write a
// line of their own rather than one shared counter. A call that finds every
// slot held counts itself in `detour_overflow` instead. Slots lie 256 bytes
// apart: at 128, a core's prefetcher that brings in the line beside its own
// slot took it from the core writing the next slot, and two threads whose
// slots lay side by side paid two to three times the call each.
inline constexpr std::size_t detour_slot_count = 64;
struct alignas(256) DetourSlot {
    std::atomic<std::uintptr_t> thread{0};  // 0 while free
};
extern DetourSlot detour_slots[detour_slot_count];
extern std::atomic<std::int32_t> detour_overflow;

// A thread other than the caller is inside a detour (or one could not tell
// its thread, having found every slot held).
bool others_in_detours();

// Counts one detour call in and out. The teardown's look at the slots is
// sequentially consistent, as is the taking of a slot, so a call that has
// taken one before the look is seen by it; the slot is given back with a
// release store once the game's function has returned.
class DetourScope {
public:
    DetourScope() {
        const std::uintptr_t thread = current_thread_id();
        std::size_t at = (thread * 0x9E3779B97F4A7C15ull) >> 58;
        static_assert(detour_slot_count == 64);
        for (std::size_t tried = 0; tried < detour_slot_count; ++tried, at = (at + 1) % detour_slot_count) {
            std::atomic<std::uintptr_t>& held = detour_slots[at].thread;
            std::uintptr_t free = 0;
            if (held.load(std::memory_order_relaxed) == 0 &&
                held.compare_exchange_strong(free, thread, std::memory_order_seq_cst, std::memory_order_relaxed)) {
                slot_ = &held;
                return;
            }
        }
        detour_overflow.fetch_add(1, std::memory_order_seq_cst);
    }
    ~DetourScope() {
        if (slot_ != nullptr)
            slot_->store(0, std::memory_order_release);
        else
            detour_overflow.fetch_sub(1, std::memory_order_seq_cst);
    }
    DetourScope(const DetourScope&) = delete;
    DetourScope& operator=(const DetourScope&) = delete;

private:
    std::atomic<std::uintptr_t>* slot_ = nullptr;  // null: counted in the overflow
};

// Logs "<label>: first run" at the first call of a hook, and
// "<label>: first run done" when that call ends; later calls log nothing.
class FirstRunLog {
public:
    // A plain load first: after the first call, no call writes the flag's line.
    // Nothing is published through the flag, so the load may be relaxed.
    FirstRunLog(std::atomic<bool>& first_run_seen, LogFunction log, const char* label)
        : log_(log),
          label_(label),
          first_(!first_run_seen.load(std::memory_order_relaxed) && !first_run_seen.exchange(true)) {
        if (first_) log_line(": first run");
    }
    ~FirstRunLog() {
        if (first_) log_line(": first run done");
    }
    FirstRunLog(const FirstRunLog&) = delete;
    FirstRunLog& operator=(const FirstRunLog&) = delete;

private:
    void log_line(const char* piece) const;

    LogFunction log_;
    const char* label_;
    bool first_;
};

}  // namespace mistveil
