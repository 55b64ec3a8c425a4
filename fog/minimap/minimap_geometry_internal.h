// The steps of the minimap geometry, for its own source and its tests, which
// check them one by one; the fog's users take minimap_geometry.h.
#pragma once

#include <cstddef>

#include "fog/minimap/minimap_geometry.h"

namespace mistveil {

// A clipped polygon: `count` points at `points`, in one of the clip's buffers
// or the polygon itself.
struct Clipped {
    const ScreenPoint* points;
    std::size_t count;
};

// Sutherland–Hodgman against left, right, top, bottom in that order. `a` and
// `b` each have room for 16 × n points.
Clipped clip_to(const ScreenPoint* polygon, std::size_t n, const MinimapRect& rect, ScreenPoint* a, ScreenPoint* b);

// Appends the triangles of the ring between the two radii (pixels) around the character.
void add_ring(float inner_radius, float outer_radius, const MinimapRect& rect, FadeBand band, FogTriangles& out);

}  // namespace mistveil
