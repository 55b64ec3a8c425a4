// The game's side of the two hooked functions: a names record with an owner
// whose method table gives its position, and the two game functions, which
// record on the calling thread what they were given.
#pragma once

#include <cstdint>
#include <cstring>

#include "depth_hiding/depth_hiding.h"
#include "depth_hiding/detours.h"
#include "test_support.h"

namespace mistveil::testing {

// An owner object: its method table first, then the position its entry 58 reports.
struct Owner {
    void* const* methods;
    float position[3];
    int position_calls = 0;
};
Owner make_owner(float x, float y, float z);

// A names record of the game, with its owner pointer and value in place.
struct NamesRecord {
    alignas(8) unsigned char bytes[256] = {};
    NamesRecord(void* owner, std::int32_t value);
    std::int32_t value() const;
    void* owner() const;
};

struct MarksCall {
    std::uint32_t a1, a2;
    std::uint64_t a3, a4, a5, a6, a7;
    const float* position;
    float factor;
    std::uint32_t a10;
};

// What the game functions saw on this thread.
struct GameSeen {
    int names_calls = 0;
    std::int32_t names_value = 0;
    const void* names_record = nullptr;
    int marks_calls = 0;
    MarksCall marks{};
};
extern thread_local GameSeen game_seen;

// Run inside the game functions when set (to block, wait or throw there).
extern void (*inside_game)();

void game_names(void* record);
void game_marks(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                std::uint64_t a6, std::uint64_t a7, const float* position, float factor, std::uint32_t a10);

// Points both hooks' trampolines at the game functions.
void route_trampolines_to_game();

// Where the scanner's stand-in finds the two game functions: plain code that
// is never run, in regions of the memory map; the hooking service hands out
// the game functions above as their trampolines.
struct GameTargets {
    GameTargets(FakeMemory& memory, FakeHooking& hooking);
    static TargetAddresses find();  // null for a function not `found`

    alignas(16) static unsigned char names_code[64];
    alignas(16) static unsigned char marks_code[64];
    static bool names_found;
    static bool marks_found;
};

}  // namespace mistveil::testing
