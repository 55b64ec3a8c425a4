// The minimap fog written into a Dear ImGui draw list as coloured triangles.
#pragma once

#include "fog/minimap/minimap_geometry.h"

struct ImDrawList;

namespace mistveil {

// Appends the fog over a valid `rect` to `draw_list`'s current command, coloured
// from `settings`: one vertex and one index per fog vertex, nothing shared.
void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect);

}  // namespace mistveil
