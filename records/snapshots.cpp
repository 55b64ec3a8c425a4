#include "records/snapshots.h"

namespace mistveil {

FrameSnapshot frame_snapshot;
CompassSnapshot compass_snapshot;

Mutex reach_mutex;
ReachSnapshot reach_snapshot;

void publish_reach(const ReachSnapshot& value) {
    std::lock_guard lock(reach_mutex);
    reach_snapshot = value;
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
