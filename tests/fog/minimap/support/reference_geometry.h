// The minimap fog's triangles worked out the plain way, step by step as the
// algorithm reads: every segment's quadrilateral clipped edge by edge into
// fresh lists, every vertex's coverage from its own distance. The yardstick
// for the fast geometry, which must give the same floats in the same order.
#pragma once

#include <vector>

#include "fog/minimap/minimap_geometry.h"

namespace mistveil::testing {

// The plain clipper works side by side: one axis, one side of the rectangle.
enum class ClipAxis { x, y };

// One side of the rectangle as a half-plane.
struct ClipEdge {
    ClipAxis axis;
    float value;
    bool keep_greater;  // keep coordinate >= value, else coordinate <= value
};

std::vector<ScreenPoint> reference_clip(const std::vector<ScreenPoint>& polygon, const MinimapRect& rect);
void reference_ring(float a, float b, const MinimapRect& rect, FadeBand band, std::vector<FogVertex>& out);
std::vector<FogVertex> reference_fog_triangles(const MinimapRect& rect, float edge_px);

}  // namespace mistveil::testing
