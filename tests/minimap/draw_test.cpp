// The minimap fog written into a real Dear ImGui draw list.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "fog/minimap/minimap_draw.h"
#include "tests/minimap/imgui_test_context.h"

namespace mistveil {
namespace {

// The 1920 × 1080 example: compass at the bottom right, range 50 px.
const MinimapRect example{1664, 787, 1920, 1043, 1792, 915, 50, true};

// Every test runs inside one open ImGui frame and measures what draw_minimap_fog adds to the
// foreground list, by comparing the buffers before and after the call.
class DrawMinimapFog : public ::testing::Test {
protected:
    void SetUp() override {
        // The draw list can be used only within a frame, and imgui_ has already made the context,
        // because members are built before SetUp runs.
        ImGui::NewFrame();
        list_ = ImGui::GetForegroundDrawList();
    }
    void TearDown() override { ImGui::EndFrame(); }
    testing::ImGuiTestContext imgui_;
    // Owned by the ImGui context, so it is neither freed here nor kept beyond the frame.
    ImDrawList* list_ = nullptr;
    // Full opacity, an edge of 300 and a range of 1200. Just their ratio matters for the band: a
    // quarter of the range's pixels.
    MinimapFogStyle style_{{0.2f, 0.4f, 0.6f}, 1.0f, 300, 1200};
};

TEST_F(DrawMinimapFog, OneVertexAndOneConsecutiveIndexPerFogVertexInTheCurrentCommand) {
    // The rectangle adds four vertices, so the fog's indices must start at 4. Indices that wrongly
    // counted from 0 would pass on an empty list.
    list_->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32_WHITE);  // something drawn before
    const int vertices_before = list_->VtxBuffer.Size;
    const int indices_before = list_->IdxBuffer.Size;
    const int commands_before = list_->CmdBuffer.Size;
    const unsigned int elements_before = list_->CmdBuffer.back().ElemCount;
    const unsigned int first_index = list_->_VtxCurrentIdx;
    ASSERT_EQ(first_index, 4u);

    draw_minimap_fog(*list_, example, style_);

    // The edge is 50 px × 300 / 1200.
    const std::vector<FogVertex> fog = minimap_fog_triangles(example, 12.5f);
    const int n = static_cast<int>(fog.size());
    ASSERT_GT(n, 0);
    ASSERT_EQ(list_->VtxBuffer.Size - vertices_before, n);
    ASSERT_EQ(list_->IdxBuffer.Size - indices_before, n);
    EXPECT_EQ(list_->CmdBuffer.Size, commands_before);  // no command of its own
    // The command's element count has to grow by the same number as the index buffer, or the
    // renderer would leave the new triangles out.
    EXPECT_EQ(list_->CmdBuffer.back().ElemCount - elements_before, static_cast<unsigned int>(n));
    EXPECT_EQ(list_->_VtxCurrentIdx, first_index + n);
    // Untextured shapes sample the font atlas at its white pixel, which leaves the vertex colour
    // unchanged and lets the fog share the current command.
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(list_->IdxBuffer[indices_before + i], static_cast<ImDrawIdx>(first_index + i)) << i;
        const ImDrawVert& v = list_->VtxBuffer[vertices_before + i];
        ASSERT_EQ(v.pos.x, fog[i].x) << i;
        ASSERT_EQ(v.pos.y, fog[i].y) << i;
        ASSERT_EQ(v.uv.x, white.x) << i;
        ASSERT_EQ(v.uv.y, white.y) << i;
    }
}

TEST_F(DrawMinimapFog, ColourIsTheSettingWithOpacityTimesCoverageAsAlpha) {
    for (const float opacity : {1.0f, 0.5f}) {
        style_.opacity = opacity;
        // The second round appends to the same list, so each round looks from its own start.
        const int start = list_->VtxBuffer.Size;
        draw_minimap_fog(*list_, example, style_);
        const std::vector<FogVertex> fog = minimap_fog_triangles(example, 12.5f);
        ASSERT_EQ(list_->VtxBuffer.Size - start, static_cast<int>(fog.size()));
        // These flags prove that the triangles contain both extremes. Without them the loop could
        // pass without ever meeting a fully covered or a clear vertex.
        bool saw_full = false, saw_clear = false;
        for (std::size_t i = 0; i < fog.size(); ++i) {
            const ImU32 col = list_->VtxBuffer[start + static_cast<int>(i)].col;
            ASSERT_EQ((col >> IM_COL32_R_SHIFT) & 0xFF, 51u);  // 0.2 × 255
            ASSERT_EQ((col >> IM_COL32_G_SHIFT) & 0xFF, 102u);
            ASSERT_EQ((col >> IM_COL32_B_SHIFT) & 0xFF, 153u);
            const unsigned alpha = (col >> IM_COL32_A_SHIFT) & 0xFF;
            // Adding 0.5 before the cut rounds to the nearest value: 0.5 × 1 × 255 + 0.5 = 128,
            // where plain truncation would give 127.
            ASSERT_EQ(alpha, static_cast<unsigned>(opacity * fog[i].alpha * 255.0f + 0.5f)) << i;
            if (fog[i].alpha == 1.0f) {
                saw_full = true;
                ASSERT_EQ(alpha, opacity == 1.0f ? 255u : 128u);
            }
            saw_clear |= fog[i].alpha == 0.0f && alpha == 0u;
        }
        EXPECT_TRUE(saw_full);
        EXPECT_TRUE(saw_clear);  // the band's inner circle
    }
}

TEST_F(DrawMinimapFog, EdgeFollowsTheRangesPixelScale) {
    style_.edge = 600;
    style_.range = 3000;  // 50 px × 600 / 3000 = 10 px: the band starts at 45 px
    const int start = list_->VtxBuffer.Size;
    draw_minimap_fog(*list_, example, style_);
    // The nearest fog vertex to the compass centre lies on the band's inner circle, so the
    // smallest distance measures where the band starts.
    float nearest = 1e9f;
    for (int i = start; i < list_->VtxBuffer.Size; ++i) {
        const ImVec2 p = list_->VtxBuffer[i].pos;
        nearest = std::min(nearest, std::hypot(p.x - example.centre_x, p.y - example.centre_y));
    }
    // The band is centred on the range, so it starts half an edge inside: 50 − 10 / 2 = 45 px.
    EXPECT_NEAR(nearest, 45.0f, 1e-3f);
}

// The farthest corner is 10 × √2 ≈ 14.1 px from the centre, far inside the range of 100 px, so no
// part of the map needs fog.
TEST_F(DrawMinimapFog, EmptyTriangleListAppendsNothing) {
    const MinimapRect inside_range{1000, 1000, 1020, 1020, 1010, 1010, 100, true};
    // The edge of 25 is what the style gives here: 100 px × 300 / 1200.
    ASSERT_TRUE(minimap_fog_triangles(inside_range, 25).empty());
    const int vertices = list_->VtxBuffer.Size, indices = list_->IdxBuffer.Size, commands = list_->CmdBuffer.Size;
    const unsigned int elements = list_->CmdBuffer.back().ElemCount;
    draw_minimap_fog(*list_, inside_range, style_);
    EXPECT_EQ(list_->VtxBuffer.Size, vertices);
    EXPECT_EQ(list_->IdxBuffer.Size, indices);
    EXPECT_EQ(list_->CmdBuffer.Size, commands);
    EXPECT_EQ(list_->CmdBuffer.back().ElemCount, elements);
}

}  // namespace
}  // namespace mistveil
