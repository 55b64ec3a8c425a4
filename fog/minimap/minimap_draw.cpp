#include "fog/minimap/minimap_draw.h"

#include <imgui.h>

namespace mistveil {

void draw_minimap_fog(ImDrawList& draw_list, const MinimapRect& rect, const MinimapFogStyle& style) {
    // The edge in the same pixel scale as the range (the range is never below 100).
    const float edge_px = rect.radius * style.edge / style.range;
    const std::vector<FogVertex> vertices = minimap_fog_triangles(rect, edge_px);
    const int n = static_cast<int>(vertices.size());
    // The atlas's white pixel shows the vertex colours alone, whatever the
    // current command's texture.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    draw_list.PrimReserve(n, n);
    // Most vertices share their coverage (the solid ring is all 1): convert once per run.
    float converted_alpha = -1.0f;
    ImU32 colour = 0;
    for (const FogVertex& vertex : vertices) {
        if (vertex.alpha != converted_alpha) {
            converted_alpha = vertex.alpha;
            colour = ImGui::ColorConvertFloat4ToU32(
                ImVec4(style.colour[0], style.colour[1], style.colour[2], style.opacity * vertex.alpha));
        }
        draw_list.PrimWriteIdx(static_cast<ImDrawIdx>(draw_list._VtxCurrentIdx));
        draw_list.PrimWriteVtx(ImVec2(vertex.x, vertex.y), uv, colour);  // advances _VtxCurrentIdx
    }
}

}  // namespace mistveil
