// The minimap fog written into a real Dear ImGui draw list.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>

#include "fog/minimap/minimap_draw.h"
#include "tests/support/imgui_test_context.h"
#include "tests/fog/minimap/support/fog_lists.h"
#include "tests/fog/minimap/support/reference_geometry.h"

namespace mistveil {
namespace {

using testing::minimap_fog_triangles;

// The 1920 × 1080 example: compass at the bottom right, range 50 px.
const MinimapRect example{1664, 787, 1920, 1043, 1792, 915, 50, true};

// The fog of the default settings: the cache tests draw it and change it.
const MinimapFogStyle default_fog_style{{0.1f, 0.11f, 0.13f}, 1.0f, 300, 900};

// Each test runs inside one open Dear ImGui frame, since the foreground draw list is only usable
// between NewFrame and EndFrame. The context is a member, so it is built before SetUp runs and
// outlives TearDown. Draws within a test pile up in the same list, which is why the tests note the
// buffer sizes first and look only at what comes after them.
class DrawMinimapFog : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::NewFrame();
        list_ = ImGui::GetForegroundDrawList();
    }
    void TearDown() override { ImGui::EndFrame(); }
    testing::ImGuiTestContext imgui_;
    ImDrawList* list_ = nullptr;
    // 0.2, 0.4 and 0.6 fall on the whole bytes 51, 102 and 153, so no colour check hangs on
    // rounding. With the example's radius the edge is a quarter of 50 px.
    MinimapFogStyle style_{{0.2f, 0.4f, 0.6f}, 1.0f, 300, 1200};
};

TEST_F(DrawMinimapFog, OneVertexAndOneConsecutiveIndexPerFogVertexInTheCurrentCommand) {
    // The rectangle takes four vertices, so the fog's indices have to start at 4. Without it,
    // indices counted from the fog's own first vertex would pass too.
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
    // Staying in the current command keeps the fog in one draw call with what came before it; the
    // command then has to grow by exactly the indices added, or the last triangles would not be
    // drawn.
    EXPECT_EQ(list_->CmdBuffer.Size, commands_before);  // no command of its own
    EXPECT_EQ(list_->CmdBuffer.back().ElemCount - elements_before, static_cast<unsigned int>(n));
    EXPECT_EQ(list_->_VtxCurrentIdx, first_index + n);
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(list_->IdxBuffer[indices_before + i], static_cast<ImDrawIdx>(first_index + i)) << i;
        const ImDrawVert& v = list_->VtxBuffer[vertices_before + i];
        // Exact comparison is meant here: the positions are to be passed on as they are, with no
        // rounding or offset on the way.
        ASSERT_EQ(v.pos.x, fog[i].x) << i;
        ASSERT_EQ(v.pos.y, fog[i].y) << i;
        ASSERT_EQ(v.uv.x, white.x) << i;
        ASSERT_EQ(v.uv.y, white.y) << i;
    }
}

TEST_F(DrawMinimapFog, ColourIsTheSettingWithOpacityTimesCoverageAsAlpha) {
    for (const float opacity : {1.0f, 0.5f}) {
        style_.opacity = opacity;
        // The second pass appends behind the first one's vertices, so each pass starts reading
        // where the list ended before it.
        const int start = list_->VtxBuffer.Size;
        draw_minimap_fog(*list_, example, style_);
        const std::vector<FogVertex> fog = minimap_fog_triangles(example, 12.5f);
        ASSERT_EQ(list_->VtxBuffer.Size - start, static_cast<int>(fog.size()));
        bool saw_full = false, saw_clear = false;
        for (std::size_t i = 0; i < fog.size(); ++i) {
            const ImU32 col = list_->VtxBuffer[start + static_cast<int>(i)].col;
            ASSERT_EQ((col >> IM_COL32_R_SHIFT) & 0xFF, 51u);  // 0.2 × 255
            ASSERT_EQ((col >> IM_COL32_G_SHIFT) & 0xFF, 102u);
            ASSERT_EQ((col >> IM_COL32_B_SHIFT) & 0xFF, 153u);
            const unsigned alpha = (col >> IM_COL32_A_SHIFT) & 0xFF;
            // The same rounding as Dear ImGui's: scale to 255, add a half and cut off. Full
            // coverage at opacity 0.5 gives 127.5 + 0.5 = 128, at opacity 1 it gives 255.
            ASSERT_EQ(alpha, static_cast<unsigned>(opacity * fog[i].alpha * 255.0f + 0.5f)) << i;
            if (fog[i].alpha == 1.0f) {
                saw_full = true;
                ASSERT_EQ(alpha, opacity == 1.0f ? 255u : 128u);
            }
            // Both flags guard against a list that holds only one kind of vertex, for which the
            // check above would prove little.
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
    // The smallest distance from the character is the inner circle of the band, half an edge
    // inside the range: 50 - 10 / 2 = 45. Were the edge taken as pixels, or scaled by another
    // range, this radius would move.
    float nearest = 1e9f;
    for (int i = start; i < list_->VtxBuffer.Size; ++i) {
        const ImVec2 p = list_->VtxBuffer[i].pos;
        nearest = std::min(nearest, std::hypot(p.x - example.centre_x, p.y - example.centre_y));
    }
    EXPECT_NEAR(nearest, 45.0f, 1e-3f);
}

TEST_F(DrawMinimapFog, EmptyTriangleListAppendsNothing) {
    // The corners are 14.1 px from the centre, while the band begins at 100 - 25 / 2 = 87.5 px.
    // The edge of 25 is what the fixture's style gives for this radius: 100 × 300 / 1200.
    const MinimapRect inside_range{1000, 1000, 1020, 1020, 1010, 1010, 100, true};
    ASSERT_TRUE(minimap_fog_triangles(inside_range, 25).empty());
    const int vertices = list_->VtxBuffer.Size, indices = list_->IdxBuffer.Size, commands = list_->CmdBuffer.Size;
    // An element count that grew without vertices behind it would make the renderer read indices
    // that do not exist, so the command is checked as well as the buffers.
    const unsigned int elements = list_->CmdBuffer.back().ElemCount;
    draw_minimap_fog(*list_, inside_range, style_);
    EXPECT_EQ(list_->VtxBuffer.Size, vertices);
    EXPECT_EQ(list_->IdxBuffer.Size, indices);
    EXPECT_EQ(list_->CmdBuffer.Size, commands);
    EXPECT_EQ(list_->CmdBuffer.back().ElemCount, elements);
}

// What one draw appended: its vertices, and its indices less the first.
struct Appended {
    // Copies, not pointers into the list: a later draw may move the list's buffers, and a new
    // frame empties them.
    std::vector<ImDrawVert> vertices;
    std::vector<unsigned> indices;
    // Bytes are compared, not values, so even 0 and -0 differ. The sizes are compared first, which
    // keeps memcmp from reading past the shorter list.
    bool operator==(const Appended& other) const {
        return indices == other.indices && vertices.size() == other.vertices.size() &&
               std::memcmp(vertices.data(), other.vertices.data(), vertices.size() * sizeof(ImDrawVert)) == 0;
    }
};

// Takes what one draw adds by noting the ends of both buffers before it and copying from there
// after it. Two draws at different places in the list can then be compared directly.
Appended draw_and_take(ImDrawList& list, const MinimapRect& rect, const MinimapFogStyle& fog_style,
                       MinimapFogCache& cache) {
    const int vertices = list.VtxBuffer.Size;
    const int indices = list.IdxBuffer.Size;
    // Has to be read before the draw, which moves it on. Subtracting it turns indices such as 4,
    // 5, 6 into 0, 1, 2.
    const unsigned first = list._VtxCurrentIdx;
    draw_minimap_fog(list, rect, fog_style, cache);
    Appended out;
    out.vertices.assign(list.VtxBuffer.Data + vertices, list.VtxBuffer.Data + list.VtxBuffer.Size);
    for (int i = indices; i < list.IdxBuffer.Size; ++i) {
        out.indices.push_back(list.IdxBuffer[i] - first);
    }
    return out;
}

// The vertices as the plain algorithm and a conversion per vertex make them.
std::vector<ImDrawVert> plain_vertices(const MinimapRect& rect, const MinimapFogStyle& fog_style) {
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    std::vector<ImDrawVert> out;
    // The edge in pixels is worked out here from the style, for instance 50 × 300 / 900 = 16.67 px
    // for the default fog, so this side shares neither a cache nor an alpha table with the code
    // under test.
    for (const FogVertex& v : testing::reference_fog_triangles(rect, rect.radius * fog_style.edge / fog_style.range)) {
        out.push_back({ImVec2(v.x, v.y), uv,
                       ImGui::ColorConvertFloat4ToU32(ImVec4(fog_style.colour[0], fog_style.colour[1],
                                                             fog_style.colour[2], fog_style.opacity * v.alpha))});
    }
    return out;
}

// Holds a draw against the plain result bit for bit. A failed ASSERT leaves only this function, so
// the calling test goes on and may report more.
void expect_plain(const Appended& drawn, const MinimapRect& rect, const MinimapFogStyle& fog_style) {
    const std::vector<ImDrawVert> plain = plain_vertices(rect, fog_style);
    ASSERT_EQ(drawn.vertices.size(), plain.size());
    ASSERT_EQ(drawn.indices.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(std::memcmp(&drawn.vertices[i], &plain[i], sizeof(ImDrawVert)), 0) << "vertex " << i;
        // Indices counting up from 0 mean that no vertex is shared or skipped: each three in a row
        // are one triangle.
        ASSERT_EQ(drawn.indices[i], i);
    }
}

// The character off the compass's middle, so that the band is clipped and its
// coverage takes many values between clear and full.
const MinimapRect clipped{1664, 787, 1920, 1043, 1680, 1000, 50, true};

// Three draws with one cache take the paths of working out, first reuse and later reuse, and all
// must give the same bytes. The comparison with the plain algorithm at the end is needed because
// the draws could otherwise agree on a common error.
TEST_F(DrawMinimapFog, AReusedDrawIsTheRecomputedOneAndThePlainOne) {
    MinimapFogStyle fog_style = default_fog_style;
    fog_style.opacity = 0.7f;
    for (const MinimapRect& rect : {example, clipped}) {
        // A new cache for each rectangle, so that the first draw has nothing to reuse.
        MinimapFogCache cache;
        const Appended first = draw_and_take(*list_, rect, fog_style, cache);
        EXPECT_FALSE(cache.reused());
        // Drawn again, the kept vertices are made once and then copied.
        const Appended again = draw_and_take(*list_, rect, fog_style, cache);
        EXPECT_TRUE(cache.reused());
        const Appended third = draw_and_take(*list_, rect, fog_style, cache);
        EXPECT_TRUE(cache.reused());
        MinimapFogCache fresh;
        EXPECT_EQ(again, first);
        EXPECT_EQ(third, first);
        EXPECT_EQ(draw_and_take(*list_, rect, fog_style, fresh), first);
        expect_plain(first, rect, fog_style);
    }
}

// Any input of the fog changed, by as little as one step of its float: the
// draw works the fog out again and gives what a fresh cache gives.
struct ChangedInput {
    // Also the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores.
    const char* what;
    // Edits the rectangle or the style in place, between the two draws of the test.
    std::function<void(MinimapRect&, MinimapFogStyle&)> change;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const ChangedInput& input, std::ostream* out) { *out << input.what; }

// The next float upwards. At 1664 that is a step of about 0.00012 px, which a comparison with a
// tolerance would take for no change.
float step(float x) { return std::nextafter(x, 1e30f); }

class DrawMinimapFogChange : public DrawMinimapFog, public ::testing::WithParamInterface<ChangedInput> {};

// The first draw fills the cache, one input is changed, and the second draw must not use what was
// kept. A key that leaves out that input would fail here under the input's name.
TEST_P(DrawMinimapFogChange, WorksTheFogOutAgain) {
    MinimapFogStyle fog_style = default_fog_style;
    fog_style.opacity = 0.7f;
    MinimapFogCache cache;
    MinimapRect rect = clipped;
    const Appended before = draw_and_take(*list_, rect, fog_style, cache);
    GetParam().change(rect, fog_style);
    const Appended after = draw_and_take(*list_, rect, fog_style, cache);
    // Has to be asked before the cache draws again, since it tells about the latest draw.
    EXPECT_FALSE(cache.reused());
    MinimapFogCache fresh;
    EXPECT_EQ(after, draw_and_take(*list_, rect, fog_style, fresh));
    expect_plain(after, rect, fog_style);
    // The change must show in the vertices. If it did not, stale vertices would equal the fresh
    // ones and the comparisons above would prove nothing.
    EXPECT_FALSE(after == before);
}

// The lambda at the end names each case after its input, so a failure reads like
// Inputs/DrawMinimapFogChange.WorksTheFogOutAgain/left.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DrawMinimapFogChange,
    ::testing::Values(ChangedInput{"left", [](MinimapRect& r, MinimapFogStyle&) { r.left = step(r.left); }},
                      ChangedInput{"top", [](MinimapRect& r, MinimapFogStyle&) { r.top = step(r.top); }},
                      ChangedInput{"right", [](MinimapRect& r, MinimapFogStyle&) { r.right = 1900; }},
                      ChangedInput{"bottom", [](MinimapRect& r, MinimapFogStyle&) { r.bottom = 1000; }},
                      ChangedInput{"centre_x", [](MinimapRect& r, MinimapFogStyle&) { r.centre_x = step(r.centre_x); }},
                      ChangedInput{"centre_y", [](MinimapRect& r, MinimapFogStyle&) { r.centre_y = step(r.centre_y); }},
                      ChangedInput{"radius", [](MinimapRect& r, MinimapFogStyle&) { r.radius = step(r.radius); }},
                      ChangedInput{"edge", [](MinimapRect&, MinimapFogStyle& s) { s.edge = 301; }},
                      ChangedInput{"range", [](MinimapRect&, MinimapFogStyle& s) { s.range = 1201; }},
                      ChangedInput{"red", [](MinimapRect&, MinimapFogStyle& s) { s.colour[0] = 0.9f; }},
                      ChangedInput{"green", [](MinimapRect&, MinimapFogStyle& s) { s.colour[1] = 0.9f; }},
                      ChangedInput{"blue", [](MinimapRect&, MinimapFogStyle& s) { s.colour[2] = 0.9f; }},
                      ChangedInput{"opacity", [](MinimapRect&, MinimapFogStyle& s) { s.opacity = 0.3f; }}),
    [](const ::testing::TestParamInfo<ChangedInput>& info) { return std::string(info.param.what); });

// Rectangle and style stay the same, so only the texture coordinate can tell the cache that its
// vertices are out of date. Reusing them would sample the font texture at the wrong place.
TEST_F(DrawMinimapFog, AnotherWhitePixelIsWrittenAgain) {
    MinimapFogCache cache;
    const Appended before = draw_and_take(*list_, example, default_fog_style, cache);
    // The coordinate is changed between two frames, and the list is fetched again in the new one.
    // TearDown then ends this second frame, so the calls stay paired.
    ImGui::EndFrame();
    ImGui::GetIO().Fonts->TexUvWhitePixel = ImVec2(0.25f, 0.75f);
    ImGui::NewFrame();
    list_ = ImGui::GetForegroundDrawList();
    const Appended after = draw_and_take(*list_, example, default_fog_style, cache);
    EXPECT_FALSE(cache.reused());
    ASSERT_EQ(after.vertices.size(), before.vertices.size());
    for (const ImDrawVert& v : after.vertices) {
        ASSERT_EQ(v.uv.x, 0.25f);
        ASSERT_EQ(v.uv.y, 0.75f);
    }
}

// The kept intervals against a conversion of every value: values spread over
// the whole range, and the floats on both sides of every step of the alpha
// byte, in an order that grows the intervals from inside and from outside.
TEST_F(DrawMinimapFog, AlphaColoursConvertEveryValueAsDearImGuiDoes) {
    // A fixed seed keeps the values and their order the same in each run, so a failure can be
    // repeated.
    std::mt19937 rng(99);
    // The last two opacities are the special ones: 0.001 × 255 + 0.5 is below 1, so it converts to
    // alpha 0 just as opacity 0 does.
    for (const float opacity : {1.0f, 0.5f, 0.7f, 0.001f, 0.0f}) {
        const float colour[3] = {0.2f, 0.4f, 0.6f};
        AlphaColours colours;
        colours.set(colour, opacity);
        EXPECT_TRUE(colours.is_for(colour, opacity));
        EXPECT_FALSE(colours.is_for(colour, opacity + 0.25f));
        std::vector<float> values;
        std::uniform_real_distribution<float> spread(0.0f, 1.0f);
        for (int i = 0; i < 2000; ++i) {
            // Scaled by the opacity, because the alphas asked for lie between 0 and it.
            values.push_back(opacity * spread(rng));
        }
        for (int step_index = 0; step_index <= 255; ++step_index) {
            // Near where the conversion's byte changes: (k - 0.5) / 255.
            const float edge = (static_cast<float>(step_index) - 0.5f) / 255.0f;
            // Visits the float below the edge, the edge itself and the float above. For step 128
            // the edge is 0.5, which converts to 128, while the float just below gives 127. An
            // interval one float too wide is caught here.
            for (float x = std::nextafter(edge, -1.0f), k = 0; k < 3; x = std::nextafter(x, 2.0f), ++k) {
                // Drops what lies outside the range in use, such as the edge of step 0, which is
                // negative.
                if (x >= 0.0f && x <= opacity) {
                    values.push_back(x);
                }
            }
        }
        std::shuffle(values.begin(), values.end(), rng);
        // The ends of the range come after the shuffle, so they are asked for once the intervals
        // have grown. Negative zero has to convert like zero.
        values.push_back(0.0f);
        values.push_back(-0.0f);
        values.push_back(opacity);
        for (const float x : values) {
            ASSERT_EQ(colours(x), ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.4f, 0.6f, x)))
                << "opacity " << opacity << ", x " << x;
        }
        // The clear and full steps are whole: their ends are the last values
        // that convert alike.
        const ImU32 clear = ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.4f, 0.6f, 0.0f));
        EXPECT_EQ(colours.clear().colour, clear);
        // An empty full interval, low above high, stands for an opacity so small that full fog has
        // the colour of clear. The clear interval then reaches up to the opacity, as the other
        // branch checks.
        if (colours.full().low <= colours.full().high) {
            // One float below the full interval the colour must differ, or the interval could have
            // started lower. The check after it does the same for the top of the clear one.
            EXPECT_NE(
                ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.4f, 0.6f, std::nextafter(colours.full().low, -1.0f))),
                colours.full().colour);
            EXPECT_NE(
                ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.4f, 0.6f, std::nextafter(colours.clear().high, 2.0f))),
                clear);
        } else {
            EXPECT_EQ(colours.clear().high, opacity);  // clear and full convert alike
        }
    }
}

}  // namespace
}  // namespace mistveil
