// What the pre-render update publishes each frame for the world fog, the
// minimap fog and the detours.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/sync.h"

namespace mistveil {

inline constexpr float metres_per_unit = 0.0254f;  // one game unit in metres

struct FogParams {
    float centre[3];  // metres, Mumble Link axes; filled per draw by stage_draw
    float range_m;
    float edge_m;
    float colour[3];
    float mist;
    float time_s;
};
static_assert(sizeof(FogParams) == 40);

struct FrameSnapshot {
    bool active = false;
    FogParams params{};
};

struct CompassSnapshot {
    float width = 0;
    float height = 0;
    float rotation = 0;
    bool rotation_enabled = false;
    bool top_right = false;
    float player_x = 0, player_y = 0;
    float map_centre_x = 0, map_centre_y = 0;
    float map_scale = 0;
    std::int32_t ui_size = 1;
    float range = 0;  // game units: the fog's range this frame, as the world fog's
    bool valid = false;
};

struct ReachSnapshot {
    float x = 0, y = 0, z = 0;  // game units and axes
    float range = 0;            // game units
    bool valid = false;
};

// Written by pre_render, read by stage_draw: render thread only, no lock.
extern FrameSnapshot frame_snapshot;
extern CompassSnapshot compass_snapshot;

// Shared with the detours on the game's threads.
extern Mutex reach_mutex;
extern ReachSnapshot reach_snapshot;  // guarded by reach_mutex
void publish_reach(const ReachSnapshot& value);

// A Mumble Link position (metres, y up) in the game's units and axes (z down).
ReachSnapshot reach_from_mumble(const float position_m[3], float range_units);
inline float units_to_metres(float units) { return units * metres_per_unit; }

}  // namespace mistveil
