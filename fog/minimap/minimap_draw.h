// The minimap fog written into a Dear ImGui draw list as coloured triangles.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fog/minimap/minimap_geometry.h"

namespace mistveil {

// How the fog looks on the minimap, from the user's settings.
struct MinimapFogStyle {
    float colour[3];
    float opacity;  // 0 to 1, times each vertex's coverage
    float edge;     // the soft edge's width, game units
    float range;    // the range that `rect.radius` shows, game units (never below 100)
};

// Dear ImGui's colour conversion of (red, green, blue, x) for the alpha
// values x of one fog colour. The conversion rounds x to one of 256 steps and
// never steps down as x grows, so two values that convert alike convert
// everything between them alike. The steps of a clear and of a full vertex
// (x = 0 and x = the opacity) are found whole when the colour is set; any
// other colour met is kept with the interval of the values seen to give it,
// and only a value outside every interval is converted again.
class AlphaColours {
public:
    struct Run {
        float low = 1.0f, high = 0.0f;  // empty until set
        ImU32 colour = 0;
        bool holds(float x) const { return (low <= x) & (x <= high); }
    };

    // Converts, so a Dear ImGui context must be current.
    void set(const float colour[3], float opacity);
    bool is_for(const float colour[3], float opacity) const;

    // The runs of the clear and the full step (the same run, and the second
    // one empty, when they convert alike).
    const Run& clear() const { return runs_[0]; }
    const Run& full() const { return runs_[1]; }

    ImU32 operator()(float x);

private:
    ImU32 convert(float x) const;
    float key_[4] = {};
    bool set_ = false;
    std::array<Run, 16> runs_{};
    std::size_t count_ = 0;
};

// The draw-list vertices of the last fog drawn, with what they were made
// from: the placement, the edge, the colour, the opacity and the atlas's
// white pixel. A frame whose inputs are bit for bit the last one's writes
// the same vertices again without working them out.
class MinimapFogCache {
public:
    MinimapFogCache();

    // Whether the last draw wrote the kept vertices.
    bool reused() const { return reused_; }

private:
    friend void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style,
                                 MinimapFogCache& cache);

    // Fourteen floats, so that two sets compare bit for bit as bytes.
    struct Inputs {
        float left, top, right, bottom, centre_x, centre_y, radius;
        float edge_px;
        float colour[3];
        float opacity;
        ImVec2 uv;
    };
    static_assert(sizeof(Inputs) == 14 * sizeof(float));

    // The triangles and their colours; and the draw-list vertices made of them.
    void build(const Inputs& inputs, const MinimapRect& rect);
    void write(ImDrawVert* out) const;

    Inputs inputs_{};
    bool filled_ = false;
    bool reused_ = false;
    bool vertices_kept_ = false;
    FogTriangles triangles_;
    AlphaColours colours_;
    std::vector<ImDrawVert> vertices_;  // with vertices_kept_, the first `count_` are the fog's
    std::vector<ImU32> colour_of_;      // each fog vertex's colour, while building
    std::size_t count_ = 0;
};

// Appends the fog over a valid `rect` to `draw_list`'s current command, in
// `style`: one vertex and one index per fog vertex, nothing shared.
void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style,
                      MinimapFogCache& cache);
// The same with the render thread's own cache.
void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style);

}  // namespace mistveil
