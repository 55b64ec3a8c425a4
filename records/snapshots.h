// The layouts of what the pre-render update hands the world fog and the
// minimap fog each frame.
#pragma once

#include <cstdint>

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

}  // namespace mistveil
