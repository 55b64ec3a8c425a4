// The camera of the fog's known answers: at the origin, looking along +z, with
// tangents of 1 and a depth scale of 100; the band from range 30 and edge 10.
#pragma once

#include "fog/shaders/reference.h"

namespace mistveil::fog_reference {

inline ShaderConstants straight_ahead(float viewport) {
    ShaderConstants c{};
    c.forward[2] = 1.0f;
    c.right[0] = 1.0f;
    c.up[1] = 1.0f;
    c.tan_half_x = c.tan_half_y = 1.0f;
    c.viewport_size[0] = c.viewport_size[1] = viewport;
    c.depth_scale = 100.0f;
    c.range_m = 30.0f;
    c.edge_m = 10.0f;
    c.colour[0] = 0.25f;
    c.colour[1] = 0.5f;
    c.colour[2] = 0.75f;
    c.mist = 0.5f;
    c.time_s = 3.0f;
    return c;
}

}  // namespace mistveil::fog_reference
