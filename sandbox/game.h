// The sandbox game's names and marks: the two game functions (planted in this
// program's code by game_functions.S), the records and objects they work on,
// and the game threads that call them for each party member every frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/scene.h"

namespace mistveil::sandbox {

// A name's owner: its first word is the method table; entry 58 (byte 464)
// writes the owner's position in game units and axes.
struct GameOwner {
    void* const* method_table;
    GameUnits position;
};

// The record that the names function receives; the game fields it reads are
// the owner at 168 and the visibility value at 192 (8 means hidden).
struct NamesRecord {
    std::uint8_t game_0[168];
    GameOwner* owner;
    std::uint8_t game_176[16];
    std::int32_t visibility;
    std::int32_t visibility_moved;  // read instead by a build with the field moved
    std::uint8_t game_200[56];
};
static_assert(offsetof(NamesRecord, owner) == 168);
static_assert(offsetof(NamesRecord, visibility) == 192);

inline constexpr std::int32_t visibility_shown = 2;  // what the game hands in for a shown name
inline constexpr std::int32_t visibility_hidden = 8;

extern "C" {
void sandbox_names_function(NamesRecord* record);
void sandbox_marks_function(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                            std::uint64_t a6, std::uint64_t a7, const float* position, float factor, std::uint32_t a10);
}

// This game build's names function reads its value at 196, where the names
// signature does not match it (the build of SANDBOX_MOVED_NAMES_FIELD).
extern const bool names_field_moved;

// What one call of the names function saw.
struct NameResult {
    bool called = false;
    std::int32_t value_seen = 0;  // the visibility value as it reached the game
    bool restored = false;        // the record held the game's value again after the call
    bool drawn = false;           // the game went on to draw the name
    GameUnits position_seen;      // the owner's position as the game's code asked for it
    bool shown() const { return called && drawn && value_seen == visibility_shown; }
};

// What one call of the marks function saw.
struct MarkResult {
    bool called = false;
    float factor_seen = 0;
    bool drawn = false;             // the factor stayed positive
    bool arguments_intact = false;  // every other argument arrived as passed
};

struct GameFrame {
    std::vector<NameResult> names;  // by party member
    std::vector<MarkResult> marks;  // by scene mark
};

// Two game threads, one drawing names and one drawing marks, each run once
// per frame while the render thread waits for both.
class GameThreads {
public:
    explicit GameThreads(const Scene& scene);
    ~GameThreads();
    GameThreads(const GameThreads&) = delete;
    GameThreads& operator=(const GameThreads&) = delete;

    // Both threads call their function for every member or mark; returns what they saw.
    GameFrame run_frame();

private:
    void names_loop();
    void marks_loop();
    bool wait_for_work(std::uint64_t& seen);
    void finished();

    std::vector<GameOwner> owners_;
    std::vector<GameUnits> mark_positions_;
    GameFrame frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    std::thread names_thread_;
    std::thread marks_thread_;
};

}  // namespace mistveil::sandbox
