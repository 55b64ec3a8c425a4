#include "fog/minimap/minimap_draw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mistveil {

namespace {

// Built at DLL load; used on the render thread only.
MinimapFogCache render_thread_cache;

}  // namespace

ImU32 AlphaColours::convert(float x) const {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(key_[0], key_[1], key_[2], x));
}

bool AlphaColours::is_for(const float colour[3], float opacity) const {
    const float key[4] = {colour[0], colour[1], colour[2], opacity};
    return set_ && std::memcmp(key, key_, sizeof key) == 0;
}

void AlphaColours::set(const float colour[3], float opacity) {
    key_[0] = colour[0];
    key_[1] = colour[1];
    key_[2] = colour[2];
    key_[3] = opacity;
    set_ = true;
    runs_ = {};
    count_ = 2;
    // Vertex coverage runs from 0 to 1, so x from 0 to the opacity; below 0
    // (or NaN) the steps are not looked for and every value is converted.
    if (!(opacity >= 0.0f)) {
        return;
    }
    const ImU32 clear = convert(0.0f);
    const ImU32 full = convert(opacity);
    if (clear == full) {
        runs_[0] = {0.0f, opacity, clear};
        return;
    }
    // Non-negative floats order as their bit patterns: halve the patterns
    // between 0 and the opacity down to where the colour changes.
    const auto bits = std::bit_cast<std::uint32_t>(opacity);
    std::uint32_t below = 0;     // converts to clear
    std::uint32_t above = bits;  // does not
    while (above - below > 1) {
        const std::uint32_t middle = below + (above - below) / 2;
        (convert(std::bit_cast<float>(middle)) == clear ? below : above) = middle;
    }
    runs_[0] = {0.0f, std::bit_cast<float>(below), clear};
    below = 0;     // does not convert to full
    above = bits;  // does
    while (above - below > 1) {
        const std::uint32_t middle = below + (above - below) / 2;
        (convert(std::bit_cast<float>(middle)) == full ? above : below) = middle;
    }
    runs_[1] = {std::bit_cast<float>(above), opacity, full};
}

ImU32 AlphaColours::operator()(float x) {
    for (std::size_t k = 0; k < count_; ++k) {
        if (runs_[k].holds(x)) {
            return runs_[k].colour;
        }
    }
    const ImU32 colour = convert(x);
    if (x != x) {
        return colour;  // a NaN lies in no interval
    }
    for (std::size_t k = 2; k < count_; ++k) {
        if (runs_[k].colour == colour) {
            runs_[k].low = std::min(runs_[k].low, x);
            runs_[k].high = std::max(runs_[k].high, x);
            return colour;
        }
    }
    if (count_ < runs_.size()) {
        runs_[count_++] = {x, x, colour};
    }
    return colour;
}

MinimapFogCache::MinimapFogCache() : vertices_(max_fog_vertices), colour_of_(max_fog_vertices) {}

void MinimapFogCache::build(const Inputs& inputs, const MinimapRect& rect) {
    minimap_fog_triangles(rect, inputs.edge_px, triangles_);
    const std::span<const FogVertex> fog = triangles_.vertices();
    if (colour_of_.size() < fog.size()) {
        vertices_.resize(fog.size());
        colour_of_.resize(fog.size());
    }
    if (!colours_.is_for(inputs.colour, inputs.opacity)) {
        colours_.set(inputs.colour, inputs.opacity);
    }
    // Nearly every vertex is clear or full: those two colours are chosen
    // first, several at a time, and the others converted afterwards.
    const AlphaColours::Run clear = colours_.clear();
    const AlphaColours::Run full = colours_.full();
    const float opacity = inputs.opacity;
    ImU32* colour = colour_of_.data();
    const std::size_t n = fog.size();
    const FogVertex* vertex = fog.data();
    unsigned others = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = opacity * vertex[i].alpha;
        const bool is_clear = clear.holds(x);
        colour[i] = is_clear ? clear.colour : full.colour;
        others |= (is_clear | full.holds(x)) ? 0u : 1u;
    }
    if (others != 0) {
        for (std::size_t i = 0; i < fog.size(); ++i) {
            const float x = opacity * fog[i].alpha;
            if (!clear.holds(x) && !full.holds(x)) {
                colour[i] = colours_(x);
            }
        }
    }
    count_ = fog.size();
    inputs_ = inputs;
    filled_ = true;
    vertices_kept_ = false;
}

void MinimapFogCache::write(ImDrawVert* out) const {
    const FogVertex* fog = triangles_.vertices().data();
    const ImU32* colour = colour_of_.data();
    const ImVec2 uv = inputs_.uv;
    for (std::size_t i = 0; i < count_; ++i) {
        out[i].pos = ImVec2(fog[i].x, fog[i].y);
        out[i].uv = uv;
        out[i].col = colour[i];
    }
}

void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style,
                      MinimapFogCache& cache) {
    // The edge in the same pixel scale as the range (the range is never below 100).
    const float edge_px = rect.radius * style.edge / style.range;
    // The atlas's white pixel shows the vertex colours alone, whatever the
    // current command's texture.
    const MinimapFogCache::Inputs inputs{rect.left,
                                         rect.top,
                                         rect.right,
                                         rect.bottom,
                                         rect.centre_x,
                                         rect.centre_y,
                                         rect.radius,
                                         edge_px,
                                         {style.colour[0], style.colour[1], style.colour[2]},
                                         style.opacity,
                                         ImGui::GetFontTexUvWhitePixel()};
    cache.reused_ = cache.filled_ && std::memcmp(&inputs, &cache.inputs_, sizeof inputs) == 0;
    if (!cache.reused_) {
        cache.build(inputs, rect);
    }
    const int n = static_cast<int>(cache.count_);
    draw_list.PrimReserve(n, n);
    if (n == 0) {
        return;
    }
    // What PrimWriteIdx and PrimWriteVtx would write one at a time: index k
    // is the current vertex index plus k, cut to 16 bits.
    // A fog just worked out goes straight into the draw list; only once it is
    // drawn again is it kept as draw-list vertices, to be copied from then on.
    if (!cache.reused_) {
        cache.write(draw_list._VtxWritePtr);
    } else {
        if (!cache.vertices_kept_) {
            cache.write(cache.vertices_.data());
            cache.vertices_kept_ = true;
        }
        std::memcpy(draw_list._VtxWritePtr, cache.vertices_.data(), cache.count_ * sizeof(ImDrawVert));
    }
    const unsigned int first = draw_list._VtxCurrentIdx;
    for (int k = 0; k < n; ++k) {
        draw_list._IdxWritePtr[k] = static_cast<ImDrawIdx>(first + static_cast<unsigned int>(k));
    }
    draw_list._VtxWritePtr += n;
    draw_list._IdxWritePtr += n;
    draw_list._VtxCurrentIdx += static_cast<unsigned int>(n);
}

void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style) {
    draw_minimap_fog(draw_list, rect, style, render_thread_cache);
}

}  // namespace mistveil
