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
// margin, by the shared ReachSnapshot; false while it is not valid.
bool beyond_reach(const float position[3]);

// Detour calls in progress on all threads, and on the calling thread.
extern std::atomic<std::int32_t> detours_in_flight;
extern ThreadCount own_detours_in_flight;

// Counts one detour call in and out of both counters.
class DetourScope {
public:
    DetourScope() {
        detours_in_flight.fetch_add(1, std::memory_order_seq_cst);
        own_detours_in_flight.add(1);
    }
    ~DetourScope() {
        own_detours_in_flight.add(-1);
        detours_in_flight.fetch_sub(1, std::memory_order_seq_cst);
    }
    DetourScope(const DetourScope&) = delete;
    DetourScope& operator=(const DetourScope&) = delete;
};

// Logs "<label>: first run" at the first call of a hook, and
// "<label>: first run done" when that call ends; later calls log nothing.
class FirstRunLog {
public:
    FirstRunLog(std::atomic<bool>& first_run_seen, LogFunction log, const char* label);
    ~FirstRunLog();
    FirstRunLog(const FirstRunLog&) = delete;
    FirstRunLog& operator=(const FirstRunLog&) = delete;

    bool first() const { return first_; }

private:
    LogFunction log_;
    const char* label_;
    bool first_;
};

}  // namespace mistveil
