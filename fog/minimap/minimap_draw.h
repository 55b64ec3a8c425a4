// The minimap fog written into a Dear ImGui draw list as coloured triangles.
#pragma once

#include "fog/minimap/minimap_geometry.h"

struct ImDrawList;

namespace mistveil {

// How the fog looks on the minimap, from the user's settings.
struct MinimapFogStyle {
    float colour[3];
    float opacity;  // 0 to 1, times each vertex's coverage
    float edge;     // the soft edge's width, game units
    float range;    // the range that `rect.radius` shows, game units (never below 100)
};

// Appends the fog over a valid `rect` to `draw_list`'s current command, in
// `style`: one vertex and one index per fog vertex, nothing shared.
void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style);

}  // namespace mistveil
