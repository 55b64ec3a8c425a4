// The minimap geometry's results as plain lists, for tests that compare them
// with expected ones or with the reference geometry.
#pragma once

#include <span>
#include <vector>

#include "fog/minimap/minimap_geometry.h"
#include "fog/minimap/minimap_geometry_internal.h"

namespace mistveil::testing {

inline std::vector<FogVertex> minimap_fog_triangles(const MinimapRect& rect, float edge_px) {
    FogTriangles triangles;
    mistveil::minimap_fog_triangles(rect, edge_px, triangles);
    return {triangles.vertices().begin(), triangles.vertices().end()};
}

// Appends the ring to `out`.
inline void add_ring(float inner_radius, float outer_radius, const MinimapRect& rect, FadeBand band,
                     std::vector<FogVertex>& out) {
    FogTriangles ring;
    mistveil::add_ring(inner_radius, outer_radius, rect, band, ring);
    out.insert(out.end(), ring.vertices().begin(), ring.vertices().end());
}

inline std::vector<ScreenPoint> clip_to_rect(std::span<const ScreenPoint> polygon, const MinimapRect& rect) {
    std::vector<ScreenPoint> a(16 * polygon.size());
    std::vector<ScreenPoint> b(16 * polygon.size());
    const Clipped clipped = clip_to(polygon.data(), polygon.size(), rect, a.data(), b.data());
    return {clipped.points, clipped.points + clipped.count};
}

}  // namespace mistveil::testing
