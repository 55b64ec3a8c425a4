#include "depth_hiding/shared_reach.h"

#include <thread>

#include "records/snapshots.h"

namespace mistveil {

SharedReach shared_reach;

void SharedReach::publish(const ReachSnapshot& value) {
    // Take the sequence from even to odd: the turn of this writer.
    std::uint32_t even = sequence_.load(std::memory_order_relaxed);
    for (;;) {
        if ((even & 1) == 0 &&
            sequence_.compare_exchange_weak(even, even + 1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        if (even & 1) {
            std::this_thread::yield();
            even = sequence_.load(std::memory_order_relaxed);
        }
    }
    // Release stores: a reader that sees any new field sees the odd sequence
    // after it.
    x_.store(value.x, std::memory_order_release);
    y_.store(value.y, std::memory_order_release);
    z_.store(value.z, std::memory_order_release);
    range_.store(value.range, std::memory_order_release);
    valid_.store(value.valid, std::memory_order_release);
    // A reader that sees the new even sequence sees every new field.
    sequence_.store(even + 2, std::memory_order_release);
}

ReachSnapshot reach_from_mumble(const float position_m[3], float range_units) {
    // Mumble Link has y up; the game has z down: (x, y, z) = (mx, mz, -my).
    ReachSnapshot reach;
    reach.x = position_m[0] / metres_per_unit;
    reach.y = position_m[2] / metres_per_unit;
    reach.z = -position_m[1] / metres_per_unit;
    reach.range = range_units;
    reach.valid = true;
    return reach;
}

}  // namespace mistveil
