#include "fog/minimap/minimap_geometry.h"
#include "fog/minimap/minimap_geometry_internal.h"

#include <algorithm>
#include <array>
#include <bit>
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

constexpr int corner_count = ring_segments + 1;

// A point's outcode: bit k set when it lies outside clip edge k, in the
// order left, right, top, bottom. A NaN coordinate is outside.
unsigned outcode(float x, float y, const MinimapRect& rect) {
    return (x >= rect.left ? 0u : 1u) | (x <= rect.right ? 0u : 2u) | (y >= rect.top ? 0u : 4u) |
           (y <= rect.bottom ? 0u : 8u);
}

// Clip edge K (0 left, 1 right, 2 top, 3 bottom) chosen at compile time, so
// that a pass tests one coordinate one way.
template <int K>
bool inside(ScreenPoint p, float value) {
    if constexpr (K == 0) {
        return p.x >= value;
    } else if constexpr (K == 1) {
        return p.x <= value;
    } else if constexpr (K == 2) {
        return p.y >= value;
    } else {
        return p.y <= value;
    }
}

template <int K>
float along(ScreenPoint p) {
    return K < 2 ? p.x : p.y;
}

// Where the side from p to q crosses edge K's line.
template <int K>
ScreenPoint crossing(ScreenPoint p, ScreenPoint q, float value) {
    const float t = (value - along<K>(p)) / (along<K>(q) - along<K>(p));
    return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
}

// One Sutherland–Hodgman pass over n ≥ 1 points, without a branch per point:
// each point and each crossing is written, and only the ones the pass keeps
// are counted. `out` has room for 2 × n points.
template <int K>
std::size_t clip_pass(const ScreenPoint* polygon, std::size_t n, float value, ScreenPoint* out) {
    std::size_t count = 0;
    ScreenPoint p = polygon[0];
    bool p_inside = inside<K>(p, value);
    for (std::size_t i = 0; i < n; ++i) {
        const ScreenPoint q = polygon[i + 1 == n ? 0 : i + 1];
        const bool q_inside = inside<K>(q, value);
        out[count] = p;
        count += p_inside ? 1 : 0;
        // Where the sides differ the two coordinates differ and t is finite;
        // elsewhere the crossing is not counted.
        out[count] = crossing<K>(p, q, value);
        count += p_inside != q_inside ? 1 : 0;
        p = q;
        p_inside = q_inside;
    }
    return count;
}

ScreenPoint crossing(unsigned edge, ScreenPoint p, ScreenPoint q, const MinimapRect& rect) {
    switch (edge) {
        case 0:
            return crossing<0>(p, q, rect.left);
        case 1:
            return crossing<1>(p, q, rect.right);
        case 2:
            return crossing<2>(p, q, rect.top);
        default:
            return crossing<3>(p, q, rect.bottom);
    }
}

std::size_t clip_pass(int edge, const ScreenPoint* polygon, std::size_t n, const MinimapRect& rect, ScreenPoint* out) {
    switch (edge) {
        case 0:
            return clip_pass<0>(polygon, n, rect.left, out);
        case 1:
            return clip_pass<1>(polygon, n, rect.right, out);
        case 2:
            return clip_pass<2>(polygon, n, rect.top, out);
        default:
            return clip_pass<3>(polygon, n, rect.bottom, out);
    }
}

}  // namespace

// The polygon clipped against the four edges in order. `a` and `b`, which the
// passes alternate between, each have room for 16 × n points: n at most
// doubles at each pass. An edge that the polygon lies wholly inside passes it
// unchanged and one that it lies wholly outside of leaves nothing, as the
// full pass would; the outcodes of its points find the next edge that cuts.
Clipped clip_to(const ScreenPoint* polygon, std::size_t n, const MinimapRect& rect, ScreenPoint* a, ScreenPoint* b) {
    Clipped current{polygon, n};
    ScreenPoint* next = a;
    unsigned from = 0;  // the edges below are done
    while (current.count > 0) {
        unsigned outside_any = 0;
        unsigned outside_all = 15;
        for (std::size_t i = 0; i < current.count; ++i) {
            const unsigned code = outcode(current.points[i].x, current.points[i].y, rect);
            outside_any |= code;
            outside_all &= code;
        }
        outside_any >>= from;
        if (outside_any == 0) {
            break;
        }
        const unsigned edge = from + static_cast<unsigned>(std::countr_zero(outside_any));
        if (((outside_all >> edge) & 1) != 0) {
            return {nullptr, 0};
        }
        current = {next, clip_pass(static_cast<int>(edge), current.points, current.count, rect, next)};
        next = next == a ? b : a;
        from = edge + 1;
    }
    return current;
}

namespace {

float coverage(float x, float y, ScreenPoint centre, FadeBand band) {
    if (!(band.inner < band.outer)) {
        return 1.0f;
    }
    const float dx = x - centre.x;
    const float dy = y - centre.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    return std::clamp((d - band.inner) / (band.outer - band.inner), 0.0f, 1.0f);
}

// cos θ and sin θ at the start of each segment and the end of the last, with
// θ = (j × 2π) / 128 in single precision; the same for every ring and frame.
// Worked out in double precision and rounded once, so that they are the
// nearest floats whatever a C library's single-precision functions give.
// Made at DLL load rather than on first use (no guarded local static in the DLL).
struct Directions {
    float cos[corner_count];
    float sin[corner_count];
};

const Directions directions = [] {
    Directions table{};
    for (int j = 0; j < corner_count; ++j) {
        const float theta = (static_cast<float>(j) * two_pi) * segment_fraction;
        table.cos[j] = static_cast<float>(std::cos(static_cast<double>(theta)));
        table.sin[j] = static_cast<float>(std::sin(static_cast<double>(theta)));
    }
    return table;
}();

// The corners of a ring's quadrilaterals at one radius: corner j lies on the
// ray of angle θj, so segment j has the corners j and j + 1 of either radius.
// Each corner is shared by two segments and worked out once, in loops that
// the compiler can run several lanes at a time.
struct RingCorners {
    float x[corner_count];
    float y[corner_count];
    float alpha[corner_count];
    unsigned code[corner_count];

    FogVertex vertex(int j) const { return {x[j], y[j], alpha[j]}; }

    // Which corners lie inside the rectangle: `inside` some, `outside` some.
    // Only those inside are written out with their own coverage (the clip
    // works out the coverage of what it makes), so it is left out when none is.
    bool inside = false;
    bool outside = false;

    void place(float radius, const MinimapRect& rect, ScreenPoint centre, FadeBand band) {
        for (int j = 0; j < corner_count; ++j) {
            x[j] = centre.x + radius * directions.cos[j];
            y[j] = centre.y + radius * directions.sin[j];
        }
        unsigned any_inside = 0;
        unsigned any_outside = 0;
        for (int j = 0; j < corner_count; ++j) {
            code[j] = outcode(x[j], y[j], rect);
            any_inside |= code[j] == 0 ? 1u : 0u;
            any_outside |= code[j];
        }
        inside = any_inside != 0;
        outside = any_outside != 0;
        if (inside) {
            for (int j = 0; j < corner_count; ++j) {
                alpha[j] = coverage(x[j], y[j], centre, band);
            }
        }
    }
};

// Most segments of the solid ring have their near side P0, P3 inside every
// edge and their far side P1, P2 outside the first edge that cuts them; the
// clip's pass then gives P0, the crossing from P0 towards P1, the crossing
// from P2 towards P3, and P3. These crossings are worked out here for every
// segment at once, with the first edge that cuts it, so that the compiler
// can run them several lanes at a time; a segment that is not of that kind
// simply does not use them.
struct FarCuts {
    float x01[ring_segments], y01[ring_segments], alpha01[ring_segments];
    float x23[ring_segments], y23[ring_segments], alpha23[ring_segments];
    unsigned code01[ring_segments], code23[ring_segments];

    void place(const RingCorners& near, const RingCorners& far, const MinimapRect& rect, ScreenPoint centre,
               FadeBand band) {
        for (int j = 0; j < ring_segments; ++j) {
            const unsigned outside = near.code[j] | far.code[j] | far.code[j + 1] | near.code[j + 1];
            const unsigned edge = outside & (0u - outside);  // the first edge that cuts, as its bit
            const bool across_y = (edge & 12u) != 0;
            const float value = edge == 1u ? rect.left : edge == 2u ? rect.right : edge == 4u ? rect.top : rect.bottom;
            const float c0 = across_y ? near.y[j] : near.x[j];
            const float c1 = across_y ? far.y[j] : far.x[j];
            const float c2 = across_y ? far.y[j + 1] : far.x[j + 1];
            const float c3 = across_y ? near.y[j + 1] : near.x[j + 1];
            // As crossing() computes them; where no edge cuts, or the sides
            // do not cross it, the values are not used.
            const float t01 = (value - c0) / (c1 - c0);
            const float t23 = (value - c2) / (c3 - c2);
            x01[j] = near.x[j] + (far.x[j] - near.x[j]) * t01;
            y01[j] = near.y[j] + (far.y[j] - near.y[j]) * t01;
            x23[j] = far.x[j + 1] + (near.x[j + 1] - far.x[j + 1]) * t23;
            y23[j] = far.y[j + 1] + (near.y[j + 1] - far.y[j + 1]) * t23;
        }
        for (int j = 0; j < ring_segments; ++j) {
            alpha01[j] = coverage(x01[j], y01[j], centre, band);
            alpha23[j] = coverage(x23[j], y23[j], centre, band);
        }
        for (int j = 0; j < ring_segments; ++j) {
            code01[j] = outcode(x01[j], y01[j], rect);
            code23[j] = outcode(x23[j], y23[j], rect);
        }
    }
};

// Appends to a FogTriangles through a pointer, asking it for room only when
// the room taken last runs out.
class TriangleWriter {
public:
    explicit TriangleWriter(FogTriangles& out) : out_(out) {}
    ~TriangleWriter() { out_.added(static_cast<std::size_t>(at_ - start_)); }
    TriangleWriter(const TriangleWriter&) = delete;
    TriangleWriter& operator=(const TriangleWriter&) = delete;

    FogVertex* take(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) {
            out_.added(static_cast<std::size_t>(at_ - start_));
            const std::size_t room = std::max<std::size_t>(n, 6 * ring_segments);
            start_ = at_ = out_.room(room);
            end_ = start_ + room;
        }
        FogVertex* taken = at_;
        at_ += n;
        return taken;
    }

private:
    FogTriangles& out_;
    FogVertex* start_ = nullptr;
    FogVertex* at_ = nullptr;
    FogVertex* end_ = nullptr;
};

// The two triangles of a quadrilateral that the clip leaves as it is.
void put_quad(FogVertex* v, FogVertex p0, FogVertex p1, FogVertex p2, FogVertex p3) {
    v[0] = p0;
    v[1] = p1;
    v[2] = p2;
    v[3] = p0;
    v[4] = p2;
    v[5] = p3;
}

}  // namespace

FogTriangles::FogTriangles() : storage_(max_fog_vertices) {}

FogVertex* FogTriangles::room(std::size_t n) {
    if (storage_.size() - size_ < n) {
        storage_.resize(std::max(2 * storage_.size(), size_ + n));
    }
    return storage_.data() + size_;
}

MinimapRect minimap_rect(const CompassSnapshot& compass, float screen_width, float screen_height) {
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
    rect.radius = compass.range / units_per_map_unit * k;
    rect.valid = true;
    return rect;
}

void add_ring(float inner_radius, float outer_radius, const MinimapRect& rect, FadeBand band, FogTriangles& out) {
    const ScreenPoint centre{rect.centre_x, rect.centre_y};
    RingCorners near;
    RingCorners far;
    FarCuts cuts;
    near.place(inner_radius, rect, centre, band);
    far.place(outer_radius, rect, centre, band);
    if (!near.outside && !far.outside) {
        // The whole ring inside, as the soft edge mostly is: no clip at all.
        FogVertex* v = out.room(6 * ring_segments);
        for (int j = 0; j < ring_segments; ++j, v += 6) {
            put_quad(v, near.vertex(j), far.vertex(j), far.vertex(j + 1), near.vertex(j + 1));
        }
        out.added(6 * ring_segments);
        return;
    }
    // A far cut runs from a near side inside the rectangle to a far side outside it.
    if (near.inside && far.outside) {
        cuts.place(near, far, rect, centre, band);
    }
    // The clip's buffers, set once so that the coverage of a clipped polygon
    // can always be worked out eight lanes at a time, past its last point too.
    ScreenPoint quad[8] = {};
    ScreenPoint scratch[2][16 * 4] = {};
    float alpha[16 * 4];
    TriangleWriter writer(out);
    for (int j = 0; j < ring_segments; ++j) {
        // The outcodes of P0, P1, P2, P3.
        const unsigned c0 = near.code[j], c1 = far.code[j], c2 = far.code[j + 1], c3 = near.code[j + 1];
        const unsigned outside_any = c0 | c1 | c2 | c3;
        if (outside_any == 0) {
            // Wholly inside: the clip leaves the quadrilateral as it is.
            put_quad(writer.take(6), near.vertex(j), far.vertex(j), far.vertex(j + 1), near.vertex(j + 1));
            continue;
        }
        // Wholly outside the first edge that it is not wholly inside: nothing.
        const auto edge = static_cast<unsigned>(std::countr_zero(outside_any));
        if ((((c0 & c1 & c2 & c3) >> edge) & 1) != 0) {
            continue;
        }
        // The far side alone cut off by that edge. When both crossings lie
        // inside the edges after it, the clip ends there; when both lie
        // outside the next edge that cuts (past a corner of the rectangle),
        // that edge cuts the new far side off again, in the same way.
        if ((c0 | c3) == 0 && (((c1 & c2) >> edge) & 1) != 0) {
            const unsigned later = (cuts.code01[j] | cuts.code23[j]) >> (edge + 1);
            if (later == 0) {
                put_quad(writer.take(6), near.vertex(j), {cuts.x01[j], cuts.y01[j], cuts.alpha01[j]},
                         {cuts.x23[j], cuts.y23[j], cuts.alpha23[j]}, near.vertex(j + 1));
                continue;
            }
            const unsigned second = edge + 1 + static_cast<unsigned>(std::countr_zero(later));
            if ((((cuts.code01[j] & cuts.code23[j]) >> second) & 1) != 0) {
                const ScreenPoint p0{near.x[j], near.y[j]};
                const ScreenPoint p3{near.x[j + 1], near.y[j + 1]};
                const ScreenPoint y01 = crossing(second, p0, {cuts.x01[j], cuts.y01[j]}, rect);
                const ScreenPoint y23 = crossing(second, {cuts.x23[j], cuts.y23[j]}, p3, rect);
                if (((outcode(y01.x, y01.y, rect) | outcode(y23.x, y23.y, rect)) >> (second + 1)) == 0) {
                    put_quad(writer.take(6), near.vertex(j), {y01.x, y01.y, coverage(y01.x, y01.y, centre, band)},
                             {y23.x, y23.y, coverage(y23.x, y23.y, centre, band)}, near.vertex(j + 1));
                    continue;
                }
            }
        }
        quad[0] = {near.x[j], near.y[j]};
        quad[1] = {far.x[j], far.y[j]};
        quad[2] = {far.x[j + 1], far.y[j + 1]};
        quad[3] = {near.x[j + 1], near.y[j + 1]};
        const Clipped q = clip_to(quad, 4, rect, scratch[0], scratch[1]);
        if (q.count < 3) {
            continue;
        }
        const std::size_t lanes = std::max<std::size_t>(q.count, 8);
        for (std::size_t i = 0; i < lanes; ++i) {
            alpha[i] = coverage(q.points[i].x, q.points[i].y, centre, band);
        }
        const std::size_t triangles = q.count - 2;
        FogVertex* v = writer.take(3 * triangles);
        for (std::size_t n = 1; n <= triangles; ++n, v += 3) {
            v[0] = {q.points[0].x, q.points[0].y, alpha[0]};
            v[1] = {q.points[n].x, q.points[n].y, alpha[n]};
            v[2] = {q.points[n + 1].x, q.points[n + 1].y, alpha[n + 1]};
        }
    }
}

void minimap_fog_triangles(const MinimapRect& rect, float edge_px, FogTriangles& out) {
    out.clear();
    float far = 0.0f;
    for (const float x : {rect.left, rect.right}) {
        for (const float y : {rect.top, rect.bottom}) {
            far = std::max(far, std::hypot(x - rect.centre_x, y - rect.centre_y));
        }
    }
    const float half = std::max(edge_px, 0.0f) * 0.5f;
    const FadeBand band{std::max(rect.radius - half, 0.0f), std::max(rect.radius, 0.0f) + half};
    if (band.outer > band.inner) {
        add_ring(band.inner, band.outer, rect, band, out);  // the soft edge
    }
    add_ring(band.outer, std::max(band.outer, far) + 1.0f, rect, band, out);  // solid out past the corners
}

}  // namespace mistveil
