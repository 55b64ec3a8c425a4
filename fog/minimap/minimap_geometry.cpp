#include "fog/minimap/minimap_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mistveil {

namespace {

// By the game's interface size: the compass's scale, and its gap above the
// screen's bottom edge in pixels.
constexpr std::array<float, 4> ui_scale = {0.9f, 1.0f, 1.111f, 1.224f};
constexpr std::array<float, 4> ui_bottom_margin = {33.0f, 37.0f, 41.0f, 45.0f};

// The range is in the game's units; map coordinates are 24 of them.
constexpr float units_per_map_unit = 24.0f;

constexpr float two_pi = 6.2831855f;
constexpr float segment_fraction = 0.0078125f;  // 1 / ring_segments

std::array<ClipEdge, 4> clip_edges(const MinimapRect& rect) {
    return {{{ClipAxis::x, rect.left, true},
             {ClipAxis::x, rect.right, false},
             {ClipAxis::y, rect.top, true},
             {ClipAxis::y, rect.bottom, false}}};
}

float coordinate(ScreenPoint point, ClipAxis axis) { return axis == ClipAxis::x ? point.x : point.y; }

bool inside(ScreenPoint point, const ClipEdge& edge) {
    const float c = coordinate(point, edge.axis);
    return edge.keep_greater ? c >= edge.value : c <= edge.value;
}

void clip_against(std::span<const ScreenPoint> polygon, const ClipEdge& edge, std::vector<ScreenPoint>& out) {
    out.clear();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const ScreenPoint p = polygon[i];
        const ScreenPoint q = polygon[i + 1 == n ? 0 : i + 1];
        const bool p_inside = inside(p, edge);
        if (p_inside) {
            out.push_back(p);
        }
        if (p_inside != inside(q, edge)) {
            // Differing sides means the two coordinates differ: t is finite.
            const float pc = coordinate(p, edge.axis);
            const float t = (edge.value - pc) / (coordinate(q, edge.axis) - pc);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
    }
}

// Two buffers that the four clip passes alternate between, kept across the
// segments of a ring so that clipping allocates nothing per segment.
struct ClipScratch {
    std::vector<ScreenPoint> buffers[2];
};

std::span<const ScreenPoint> clip_with(std::span<const ScreenPoint> polygon, const MinimapRect& rect,
                                       ClipScratch& scratch) {
    std::span<const ScreenPoint> current = polygon;
    int next = 0;
    for (const ClipEdge& edge : clip_edges(rect)) {
        // The full pass would give back a polygon wholly inside unchanged, and
        // nothing for one wholly outside; most segments are one or the other.
        const auto inside_count =
            std::count_if(current.begin(), current.end(), [&](ScreenPoint p) { return inside(p, edge); });
        if (inside_count == static_cast<std::ptrdiff_t>(current.size())) {
            continue;
        }
        if (inside_count == 0) {
            return {};
        }
        clip_against(current, edge, scratch.buffers[next]);
        current = scratch.buffers[next];
        next = 1 - next;
    }
    return current;
}

float coverage(ScreenPoint point, ScreenPoint centre, FadeBand band) {
    if (!(band.inner < band.outer)) {
        return 1.0f;
    }
    const float dx = point.x - centre.x;
    const float dy = point.y - centre.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    return std::clamp((d - band.inner) / (band.outer - band.inner), 0.0f, 1.0f);
}

// (cos θ, sin θ) at the start of each segment and the end of the last, with
// θ = (j × 2π) / 128 in single precision; the same for every ring and frame.
// Made at DLL load rather than on first use (no guarded local static in the DLL).
const std::array<ScreenPoint, ring_segments + 1> direction_table = [] {
    std::array<ScreenPoint, ring_segments + 1> table{};
    for (int j = 0; j <= ring_segments; ++j) {
        const float theta = (static_cast<float>(j) * two_pi) * segment_fraction;
        table[j] = {std::cos(theta), std::sin(theta)};
    }
    return table;
}();

const std::array<ScreenPoint, ring_segments + 1>& segment_directions() { return direction_table; }

}  // namespace

MinimapRect minimap_rect(const CompassSnapshot& compass, float screen_width, float screen_height, float range) {
    MinimapRect rect;
    if (!(compass.width > 0.0f) || !(compass.height > 0.0f) || !(compass.map_scale > 0.0f)) {
        return rect;
    }
    const auto i = static_cast<std::size_t>(std::clamp(compass.ui_size, 0, 3));
    const float m = ui_scale[i];
    const float w = compass.width * m;
    const float h = compass.height * m;
    rect.left = screen_width - w;
    rect.right = screen_width;
    if (compass.top_right) {
        rect.top = 1.0f;
        rect.bottom = h + 1.0f;
    } else {
        rect.bottom = screen_height - ui_bottom_margin[i];
        rect.top = rect.bottom - h;
    }
    const float k = m / compass.map_scale;
    float dx = (compass.player_x - compass.map_centre_x) * k;
    float dy = (compass.player_y - compass.map_centre_y) * k;
    if (compass.rotation_enabled) {
        const float c = std::cos(compass.rotation);
        const float s = std::sin(compass.rotation);
        const float turned_x = c * dx - s * dy;
        const float turned_y = s * dx + c * dy;
        dx = turned_x;
        dy = turned_y;
    }
    rect.centre_x = (rect.left + rect.right) * 0.5f + dx;
    rect.centre_y = (rect.top + rect.bottom) * 0.5f + dy;
    rect.radius = range / units_per_map_unit * k;
    rect.valid = true;
    return rect;
}

std::vector<ScreenPoint> clip_to_rect(std::span<const ScreenPoint> polygon, const MinimapRect& rect) {
    ClipScratch scratch;
    const std::span<const ScreenPoint> clipped = clip_with(polygon, rect, scratch);
    return {clipped.begin(), clipped.end()};
}

void add_ring(float a, float b, const MinimapRect& rect, FadeBand band, std::vector<FogVertex>& out) {
    const ScreenPoint centre{rect.centre_x, rect.centre_y};
    const auto& directions = segment_directions();
    ClipScratch scratch;
    for (int j = 0; j < ring_segments; ++j) {
        const ScreenPoint d0 = directions[j];
        const ScreenPoint d1 = directions[j + 1];
        const ScreenPoint quad[4] = {{centre.x + a * d0.x, centre.y + a * d0.y},
                                     {centre.x + b * d0.x, centre.y + b * d0.y},
                                     {centre.x + b * d1.x, centre.y + b * d1.y},
                                     {centre.x + a * d1.x, centre.y + a * d1.y}};
        const std::span<const ScreenPoint> q = clip_with(quad, rect, scratch);
        for (std::size_t n = 1; n + 1 < q.size(); ++n) {
            for (const ScreenPoint& p : {q[0], q[n], q[n + 1]}) {
                out.push_back({p.x, p.y, coverage(p, centre, band)});
            }
        }
    }
}

std::vector<FogVertex> minimap_fog_triangles(const MinimapRect& rect, float edge_px) {
    float far = 0.0f;
    for (const float x : {rect.left, rect.right}) {
        for (const float y : {rect.top, rect.bottom}) {
            far = std::max(far, std::hypot(x - rect.centre_x, y - rect.centre_y));
        }
    }
    const float half = std::max(edge_px, 0.0f) * 0.5f;
    const FadeBand band{std::max(rect.radius - half, 0.0f), std::max(rect.radius, 0.0f) + half};
    std::vector<FogVertex> vertices;
    vertices.reserve(max_fog_vertices);
    if (band.outer > band.inner) {
        add_ring(band.inner, band.outer, rect, band, vertices);  // the soft edge
    }
    add_ring(band.outer, std::max(band.outer, far) + 1.0f, rect, band, vertices);  // solid out past the corners
    return vertices;
}

}  // namespace mistveil
