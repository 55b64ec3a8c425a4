/*
 * Builds the fog as a flat list of triangles, three vertices each. The top function derives the
 * radii from the range and the edge width, then asks for a fading ring and a solid one around it.
 * Each ring is cut into 128 quadrilaterals, which are clipped to the rectangle, split into
 * triangles and appended to the caller's list, so the order of calls is the order of the output.
 * The tests compare bits, so even regrouping a float expression can break them.
 */
#include "tests/fog/minimap/support/reference_geometry.h"

#include <algorithm>
#include <cmath>

namespace mistveil::testing {

namespace {

float coordinate(ScreenPoint p, ClipAxis axis) { return axis == ClipAxis::x ? p.x : p.y; }

// Points exactly on a side count as inside, for both directions.
bool inside(ScreenPoint p, const ClipEdge& edge) {
    return edge.keep_greater ? coordinate(p, edge.axis) >= edge.value : coordinate(p, edge.axis) <= edge.value;
}

// The nearest float to cos θ and sin θ of a single-precision θ.
float nearest_cos(float theta) { return static_cast<float>(std::cos(static_cast<double>(theta))); }
float nearest_sin(float theta) { return static_cast<float>(std::sin(static_cast<double>(theta))); }

}  // namespace

std::vector<ScreenPoint> reference_clip(const std::vector<ScreenPoint>& polygon, const MinimapRect& rect) {
    const ClipEdge edges[4] = {{ClipAxis::x, rect.left, true},
                               {ClipAxis::x, rect.right, false},
                               {ClipAxis::y, rect.top, true},
                               {ClipAxis::y, rect.bottom, false}};
    std::vector<ScreenPoint> current = polygon;
    for (const ClipEdge& edge : edges) {
        std::vector<ScreenPoint> output;
        for (std::size_t i = 0; i < current.size(); ++i) {
            const ScreenPoint p = current[i];
            const ScreenPoint q = current[(i + 1) % current.size()];
            if (inside(p, edge)) {
                output.push_back(p);
            }
            if (inside(p, edge) != inside(q, edge)) {
                // One end is inside and the other is not, so their coordinates differ and the
                // divisor is not zero. From x = 90 to x = 110 with the side at 100, t is 10 / 20 =
                // 0.5.
                const float t =
                    (edge.value - coordinate(p, edge.axis)) / (coordinate(q, edge.axis) - coordinate(p, edge.axis));
                output.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
            }
        }
        current = output;
    }
    return current;
}

void reference_ring(float a, float b, const MinimapRect& rect, FadeBand band, std::vector<FogVertex>& out) {
    const float cx = rect.centre_x;
    const float cy = rect.centre_y;
    for (int j = 0; j < 128; ++j) {
        const float theta0 = (static_cast<float>(j) * 6.2831855f) * 0.0078125f;
        const float theta1 = (static_cast<float>(j + 1) * 6.2831855f) * 0.0078125f;
        const std::vector<ScreenPoint> quad = {{cx + a * nearest_cos(theta0), cy + a * nearest_sin(theta0)},
                                               {cx + b * nearest_cos(theta0), cy + b * nearest_sin(theta0)},
                                               {cx + b * nearest_cos(theta1), cy + b * nearest_sin(theta1)},
                                               {cx + a * nearest_cos(theta1), cy + a * nearest_sin(theta1)}};
        const std::vector<ScreenPoint> q = reference_clip(quad, rect);
        // Fewer than three points enclose no area; most often the segment lies outside the
        // rectangle.
        if (q.size() < 3) {
            continue;
        }
        // Splits the polygon as a fan around its first point: five points give three triangles,
        // nine vertices.
        for (std::size_t n = 1; n + 1 < q.size(); ++n) {
            for (const ScreenPoint& p : {q[0], q[n], q[n + 1]}) {
                float alpha = 1.0f;
                if (band.inner < band.outer) {
                    const float d = std::sqrt((p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy));
                    alpha = std::clamp((d - band.inner) / (band.outer - band.inner), 0.0f, 1.0f);
                }
                out.push_back({p.x, p.y, alpha});
            }
        }
    }
}

std::vector<FogVertex> reference_fog_triangles(const MinimapRect& rect, float edge_px) {
    const float corners[4][2] = {
        {rect.left, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.top}, {rect.right, rect.bottom}};
    float far = 0.0f;
    for (const auto& corner : corners) {
        far = std::max(far, std::hypot(corner[0] - rect.centre_x, corner[1] - rect.centre_y));
    }
    // The edge width straddles the range: radius 50 and edge 12.5 give half 6.25 and a band from
    // 43.75 to 56.25.
    const float half = std::max(edge_px, 0.0f) * 0.5f;
    const float inner = std::max(rect.radius - half, 0.0f);
    const float outer = std::max(rect.radius, 0.0f) + half;
    std::vector<FogVertex> out;
    if (outer > inner) {
        reference_ring(inner, outer, rect, FadeBand{inner, outer}, out);
    }
    // Both rings get the same band, so a point on their common side has the same coverage in each
    // and no seam shows.
    reference_ring(outer, std::max(outer, far) + 1.0f, rect, FadeBand{inner, outer}, out);
    return out;
}

}  // namespace mistveil::testing
