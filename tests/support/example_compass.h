// The compass of the minimap examples: 256 × 256 pixels, map scale 1, the
// character at the map centre, a range of 1200; at the bottom right unless
// asked otherwise.
#pragma once

#include "records/snapshots.h"

namespace mistveil::testing {

inline CompassSnapshot example_compass(std::int32_t ui_size = 1, bool top_right = false) {
    CompassSnapshot compass;
    compass.width = 256;
    compass.height = 256;
    compass.map_scale = 1;
    compass.player_x = compass.map_centre_x = 1000;
    compass.player_y = compass.map_centre_y = 2000;
    compass.ui_size = ui_size;
    compass.top_right = top_right;
    compass.range = 1200;
    compass.valid = true;
    return compass;
}

}  // namespace mistveil::testing
