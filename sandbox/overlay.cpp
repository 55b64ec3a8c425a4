/*
 * Draws the sandbox's 2-D layer by appending shapes and text to a draw list the caller owns;
 * nothing reaches the screen until that list is rendered. The minimap is placed from the scene
 * alone, while the world labels and the legend also read two flag vectors that run parallel to the
 * scene's members and marks. World positions become pixels through minimap_pixel for the map and
 * project for the 3-D view. Later shapes cover earlier ones, so the order of calls is also the
 * stacking order.
 */
#include "sandbox/overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace mistveil::sandbox {

namespace {

ImU32 colour_of(Rgb c, float alpha = 1.0f) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

ImVec2 at(Pixel p) { return ImVec2(p.x, p.y); }

// Centres the text on x only: its bottom edge rests on centre.y, so the label stands above the
// point. Text measuring 40 by 13 at (100, 50) starts at (80, 37). Flooring keeps glyphs on whole
// pixels, where they stay sharp, and the dark copy one pixel down and right goes first so that it
// lies behind.
void centred_text(ImDrawList& list, ImVec2 centre, ImU32 colour, const char* text) {
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 corner(std::floor(centre.x - size.x * 0.5f), std::floor(centre.y - size.y));
    list.AddText(ImVec2(corner.x + 1, corner.y + 1), IM_COL32(0, 0, 0, 200), text);
    list.AddText(corner, colour, text);
}

// A filled diamond with a light outline, reaching size above and below c and three quarters of
// size to each side; size 9 gives 18 by 13.5 pixels.
void commander_tag(ImDrawList& list, ImVec2 c, float size) {
    list.AddQuadFilled(ImVec2(c.x, c.y - size), ImVec2(c.x + size * 0.75f, c.y), ImVec2(c.x, c.y + size),
                       ImVec2(c.x - size * 0.75f, c.y), IM_COL32(40, 110, 240, 255));
    list.AddQuad(ImVec2(c.x, c.y - size), ImVec2(c.x + size * 0.75f, c.y), ImVec2(c.x, c.y + size),
                 ImVec2(c.x - size * 0.75f, c.y), IM_COL32(230, 240, 255, 255), 1.5f);
}

// Screen y grows downwards, so the single vertex at c.y + size makes the triangle point down at
// what it marks.
void squad_marker(ImDrawList& list, ImVec2 c, float size) {
    list.AddTriangleFilled(ImVec2(c.x - size, c.y - size), ImVec2(c.x + size, c.y - size), ImVec2(c.x, c.y + size),
                           IM_COL32(250, 200, 30, 255));
}

}  // namespace

void draw_minimap(ImDrawList& list, const Scene& scene) {
    const ScreenRect r = compass_rect(scene);
    const ImVec2 lo(r.left, r.top), hi(r.right, r.bottom);
    // The clip lets shapes run past the map's edge: the road ends 200 units either way, and
    // members may stand outside the area. Passing true intersects with the clip already in force
    // instead of replacing it.
    list.PushClipRect(lo, hi, true);
    list.AddRectFilled(lo, hi, colour_of(minimap_ground));

    const float k = minimap_pixels_per_map_unit(scene);
    // k is pixels per map unit and the divisor, 0.6096, is metres per map unit, so the quotient is
    // pixels per metre. The lake's 14 metre radius therefore scales with the map, while the tree,
    // member and pillar symbols keep a fixed pixel size.
    const float metres_to_px = k / (24.0f * 0.0254f);
    // A road running north through the character, a lake to the north-east, a wood to the north-west.
    const Pixel road_south = minimap_pixel(scene, scene.character + Vec3{0, 0, -200});
    const Pixel road_north = minimap_pixel(scene, scene.character + Vec3{0, 0, 200});
    list.AddLine(at(road_south), at(road_north), colour_of({0.90f, 0.86f, 0.72f}), 6.0f);
    list.AddCircleFilled(at(minimap_pixel(scene, scene.character + Vec3{26, 0, 30})), 14.0f * metres_to_px,
                         colour_of({0.35f, 0.55f, 0.78f}), 48);
    // Six rows of four trees, with x offsets from -30 to -18 and z offsets from 18 to 43 relative
    // to the character.
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 4; ++j) {
            const Vec3 tree =
                scene.character + Vec3{-30.0f + 4.0f * static_cast<float>(j), 0, 18.0f + 5.0f * static_cast<float>(i)};
            list.AddCircleFilled(at(minimap_pixel(scene, tree)), 2.6f, colour_of({0.30f, 0.48f, 0.25f}), 8);
        }
    }
    for (const Box& pillar : scene.pillars) {
        const Pixel p = minimap_pixel(scene, pillar.base);
        list.AddRectFilled(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + 2, p.y + 2), colour_of({0.45f, 0.42f, 0.40f}));
    }
    for (const PartyMember& member : scene.members) {
        const Pixel p = minimap_pixel(scene, member.position);
        list.AddCircleFilled(at(p), 4.0f, colour_of(member.colour), 12);
        list.AddCircle(at(p), 4.0f, IM_COL32(20, 20, 20, 255), 12, 1.0f);
        // With size 5 and a centre 9 pixels up, the tag spans p.y - 14 to p.y - 4, so its lower
        // tip just touches the top of the member's dot.
        if (member.commander) commander_tag(list, ImVec2(p.x, p.y - 9), 5);
    }
    // Drawn last among the symbols so that no member dot hides the character. The arrow has a
    // fixed shape and does not turn with the character's facing.
    const Pixel me = minimap_pixel(scene, scene.character);
    list.AddTriangleFilled(ImVec2(me.x, me.y - 8), ImVec2(me.x + 6, me.y + 6), ImVec2(me.x - 6, me.y + 6),
                           IM_COL32(240, 110, 40, 255));
    list.AddTriangle(ImVec2(me.x, me.y - 8), ImVec2(me.x + 6, me.y + 6), ImVec2(me.x - 6, me.y + 6),
                     IM_COL32(40, 20, 10, 255), 1.0f);
    // The clip is popped before the border is drawn, because a 2 pixel stroke centred on the edge
    // would otherwise lose its outer half.
    list.PopClipRect();
    list.AddRect(lo, hi, IM_COL32(40, 36, 30, 255), 0, 0, 2.0f);
}

void draw_world_labels(ImDrawList& list, const Scene& scene, const std::vector<bool>& shown_names,
                       const std::vector<bool>& shown_marks) {
    // The loop stops at the shorter of the two vectors, so a member without a flag gets no label.
    for (std::size_t i = 0; i < scene.members.size() && i < shown_names.size(); ++i) {
        if (!shown_names[i]) continue;
        const PartyMember& member = scene.members[i];
        // project may return no pixel for a position, and the label is then skipped. The offset
        // raises the anchor 2.05 above the member's position.
        if (const auto p = project(scene, member.position + Vec3{0, 2.05f, 0})) {
            centred_text(list, at(*p), IM_COL32(140, 220, 255, 255), member.name.c_str());
        }
    }
    for (std::size_t j = 0; j < scene.marks.size() && j < shown_marks.size(); ++j) {
        if (!shown_marks[j]) continue;
        const Mark& mark = scene.marks[j];
        const auto p = project(scene, mark.position + Vec3{0, 0.4f, 0});
        if (!p) continue;
        // A mark with a member index of zero or more is tied to a member and gets the diamond; a
        // negative index means a free-standing mark.
        if (mark.member >= 0) {
            // Above the member's name label.
            commander_tag(list, ImVec2(p->x, p->y - 12), 9);
        } else {
            squad_marker(list, at(*p), 8);
        }
    }
}

// Unlike the world labels, hidden entries are listed too, in grey, so the panel shows what was
// withheld as well as what was drawn. The text is built first because the box width depends on the
// longest line.
void draw_legend(ImDrawList& list, const Scene& scene, const std::vector<bool>& shown_names,
                 const std::vector<bool>& shown_marks) {
    std::vector<std::pair<std::string, bool>> lines;
    char line[96];
    for (std::size_t i = 0; i < scene.members.size() && i < shown_names.size(); ++i) {
        // snprintf cuts a long name to fit the 96 bytes and still terminates it. The width in the
        // format only pads short names and does not shorten long ones.
        std::snprintf(line, sizeof line, "%-8s %5.0f units  name %s", scene.members[i].name.c_str(),
                      distance_in_units(scene.members[i].position, scene.character),
                      shown_names[i] ? "shown" : "hidden");
        lines.emplace_back(line, shown_names[i]);
    }
    for (std::size_t j = 0; j < scene.marks.size() && j < shown_marks.size(); ++j) {
        std::snprintf(line, sizeof line, "%-12s %5.0f units  mark %s", scene.marks[j].label.c_str(),
                      distance_in_units(scene.marks[j].position, scene.character), shown_marks[j] ? "shown" : "hidden");
        lines.emplace_back(line, shown_marks[j]);
    }
    const char* title = "what the game was allowed to show";
    float width = ImGui::CalcTextSize(title).x;
    for (const auto& l : lines) width = std::max(width, ImGui::CalcTextSize(l.first.c_str()).x);
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const float right = static_cast<float>(scene.width) - 16, top = 16;
    // The box is anchored at its right edge and grows leftwards, with 10 pixels of padding at each
    // side and 7 above and below. The extra row is the title: three lines at a row height of 17
    // give 4 * 17 + 14 = 82 pixels.
    const ImVec2 lo(right - width - 20, top), hi(right, top + row * static_cast<float>(lines.size() + 1) + 14);
    list.AddRectFilled(lo, hi, IM_COL32(15, 15, 20, 200), 4.0f);
    list.AddText(ImVec2(lo.x + 10, lo.y + 7), IM_COL32(230, 230, 230, 255), title);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const ImU32 colour = lines[k].second ? IM_COL32(140, 220, 255, 255) : IM_COL32(150, 150, 150, 255);
        list.AddText(ImVec2(lo.x + 10, lo.y + 7 + row * static_cast<float>(k + 1)), colour, lines[k].first.c_str());
    }
}

}  // namespace mistveil::sandbox
