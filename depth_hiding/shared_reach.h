// The reach the detours read: where the character stands and how far the fog
// lets names and marks be seen, published once a frame by the shell.
#pragma once

#include <atomic>
#include <cstdint>

namespace mistveil {

struct ReachSnapshot {
    float x = 0, y = 0, z = 0;  // game units and axes
    float range = 0;            // game units
    bool valid = false;
};

// The reach shared with the detours on the game's threads, which read it on
// every name and mark the game draws: a sequence lock, so that a read takes no
// lock and writes nothing. The sequence is odd while a copy is being written;
// a reader that sees it odd, or changed across its read, reads again. Writers
// (pre_render each frame, the teardown once) take turns on the sequence.
class SharedReach {
public:
    void publish(const ReachSnapshot& value);

    // A copy of one whole published value, never a mix of two.
    ReachSnapshot read() const {
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            // Acquire loads (plain loads on x86): a field written after the
            // sequence went odd brings that odd sequence to the second look,
            // which cannot move above them.
            ReachSnapshot value;
            value.x = x_.load(std::memory_order_acquire);
            value.y = y_.load(std::memory_order_acquire);
            value.z = z_.load(std::memory_order_acquire);
            value.range = range_.load(std::memory_order_acquire);
            value.valid = valid_.load(std::memory_order_acquire);
            if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) return value;
        }
    }

private:
    // One line of its own: written once a frame, read by every detour call.
    alignas(64) std::atomic<std::uint32_t> sequence_{0};
    std::atomic<float> x_{0}, y_{0}, z_{0}, range_{0};
    std::atomic<bool> valid_{false};
};

extern SharedReach shared_reach;
inline void publish_reach(const ReachSnapshot& value) { shared_reach.publish(value); }
inline ReachSnapshot read_reach() { return shared_reach.read(); }

// A Mumble Link position (metres, y up) in the game's units and axes (z down).
ReachSnapshot reach_from_mumble(const float position_m[3], float range_units);

}  // namespace mistveil
