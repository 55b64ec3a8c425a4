// Stagehand's calls of the slot: the world stage reaches the world fog pass
// with the character's position, the overlay stage puts the minimap fog into
// the record's draw list, and nothing is drawn when the frame says not to.
#include "addon/stage_draw.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include "addon/graphics.h"
#include "addon/host.h"
#include "addon/pre_render.h"
#include "settings/settings.h"
#include "fog/minimap/minimap_geometry.h"
#include "tests/fog/minimap/support/fog_lists.h"
#include "tests/support/example_compass.h"
#include "tests/support/imgui_test_context.h"
#include "tests/support/render_thread.h"
#include "tests/support/world_fog_recorder.h"

namespace mistveil {
namespace {

using testing::minimap_fog_triangles;

using testing::world_fog_calls;

// The start of a Mumble Link record: the character's position at bytes 8 to 19.
struct LinkRecord {
    std::uint32_t ui_version;
    std::uint32_t ui_tick;
    // The two 4-byte fields before it place the position at offset 8, so a field added or resized
    // above would shift what stage_draw() reads as the centre.
    float position[3];
};

// Fixture in which both fogs are ready to draw: an active frame, a usable compass, a finished
// graphics set-up, and a camera, link and draw list for the record. Each test then changes one
// thing and looks at two outputs, the calls kept by the recording world fog and the vertices added
// to the draw list.
class StageDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // The list of calls is global, so calls of an earlier test would otherwise be counted
        // here.
        world_fog_calls.clear();
        world_fog = testing::recording_world_fog;
        settings = Settings{};
        frame_snapshot.active = true;
        // The centre differs from the link position set below in all three coordinates, so a test
        // can tell which of the two reached the fog pass.
        frame_snapshot.params = FogParams{{-1, -2, -3}, 22.86f, 7.62f, {0.1f, 0.2f, 0.3f}, 0.35f, 12.5f};
        compass_snapshot = testing::example_compass();
        compass_snapshot.range = 1200;     // the frame's range, which the minimap follows, not the settings' 900
        // An empty set-up is enough, as the recording world fog stands in for the Direct3D one and
        // needs no device.
        graphics_handshake.ensure([] {});  // the first frame's set-up
        camera_ = CameraBlock{{1, 2, 3}, {0, 0, 1}, {0, 1, 0}, 1.0f, 16.0f / 9.0f};
        link_ = LinkRecord{2, 77, {10.5f, -4.25f, 300.0f}};
        // A Dear ImGui frame must be open before its foreground draw list is fetched; the new
        // frame also starts that list empty, so vertices() counts from zero.
        ImGui::NewFrame();
        draw_list_ = ImGui::GetForegroundDrawList();
    }
    void TearDown() override {
        // Closes the frame opened in SetUp, while the context in imgui_ still exists.
        ImGui::EndFrame();
        frame_snapshot = FrameSnapshot{};
        compass_snapshot = CompassSnapshot{};
        graphics_handshake.finish([] {});  // as an unload leaves it
        settings = Settings{};
    }
    // Builds a complete record whose pointers lead to the fixture's members. It is returned by
    // value, so a test can change its copy without affecting the next one.
    StageRecord record(std::int32_t stage) const {
        StageRecord r{};
        r.stage = stage;
        r.width = 1920;
        r.height = 1080;
        r.depth_scale = 1000.0f;
        r.camera = &camera_;
        r.link = &link_;
        r.draw_list = draw_list_;
        return r;
    }
    int vertices() const { return draw_list_->VtxBuffer.Size; }

    testing::ImGuiTestContext imgui_;
    CameraBlock camera_{};
    LinkRecord link_{};
    ImDrawList* draw_list_ = nullptr;
};

TEST_F(StageDraw, WorldStageHandsTheSnapshotWithTheLinkPositionAsCentre) {
    const StageRecord world = record(stage_world);
    stage_draw(&world);
    ASSERT_EQ(world_fog_calls.size(), 1u);
    const testing::WorldFogCall& call = world_fog_calls[0];
    // Comparing addresses shows that the caller's own record and camera are passed on, not copies
    // of them.
    EXPECT_EQ(call.record, &world);
    EXPECT_EQ(call.camera, &camera_);
    EXPECT_EQ(call.params.centre[0], 10.5f);
    EXPECT_EQ(call.params.centre[1], -4.25f);
    EXPECT_EQ(call.params.centre[2], 300.0f);
    EXPECT_EQ(call.params.range_m, 22.86f);
    EXPECT_EQ(call.params.edge_m, 7.62f);
    EXPECT_EQ(call.params.colour[2], 0.3f);
    EXPECT_EQ(call.params.mist, 0.35f);
    EXPECT_EQ(call.params.time_s, 12.5f);
    // The link position went into a copy of the parameters. Had stage_draw() written it to the
    // shared snapshot, this would read 10.5.
    EXPECT_EQ(frame_snapshot.params.centre[0], -1.0f);  // the snapshot itself keeps no centre
    EXPECT_EQ(vertices(), 0);
}

// The overlay stage puts the minimap fog for the record's own screen, whatever
// its size, into the record's draw list.
struct OverlayCase {
    const char* name;
    std::int32_t width, height;
    friend void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }
};

class StageDrawOverlay : public StageDraw, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(StageDrawOverlay, AppendsTheMinimapFogForTheRecordsScreen) {
    const OverlayCase& c = GetParam();
    StageRecord overlay = record(stage_overlay);
    overlay.width = c.width;
    overlay.height = c.height;
    stage_draw(&overlay);
    EXPECT_TRUE(world_fog_calls.empty());
    // The expected rectangle is worked out from the case's size, so a draw that assumed 1920 ×
    // 1080 would fail in the 1280 × 720 case.
    const MinimapRect rect = minimap_rect(compass_snapshot, static_cast<float>(c.width), static_cast<float>(c.height));
    // The edge is 50 × 300 / 1200 = 12.5 pixels; with 900 in place of 1200 it would be about 16.7
    // and the vertices would differ. It has nothing to do with the 12.5 seconds in the fog
    // parameters.
    const std::vector<FogVertex> fog = minimap_fog_triangles(rect, 12.5f);  // 50 px × 300 / 1200
    // An empty expectation would match a draw that did nothing, and fog[0] and back() below need
    // at least one vertex.
    ASSERT_FALSE(fog.empty());
    ASSERT_EQ(vertices(), static_cast<int>(fog.size()));
    EXPECT_EQ(draw_list_->VtxBuffer[0].pos.x, fog[0].x);
    EXPECT_EQ(draw_list_->VtxBuffer[0].pos.y, fog[0].y);
    EXPECT_EQ(draw_list_->VtxBuffer.back().pos.x, fog.back().x);
}

INSTANTIATE_TEST_SUITE_P(Screens, StageDrawOverlay,
                         ::testing::Values(OverlayCase{"the_records_usual_size", 1920, 1080},
                                           OverlayCase{"another_size_not_a_fixed_one", 1280, 720}),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) {
                             return std::string(info.param.name);
                         });

// One reason for not drawing. The function changes either the record it is given or the global
// state, and it runs once per stage, so it has to bear being called twice in a test.
struct SkipCase {
    const char* name;
    void (*prepare)(StageRecord& record);
    friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }
};

class StageDrawSkips : public StageDraw, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(StageDrawSkips, NeitherFogIsDrawn) {
    for (const std::int32_t stage : {stage_world, stage_overlay}) {
        StageRecord r = record(stage);
        GetParam().prepare(r);
        stage_draw(&r);
    }
    EXPECT_TRUE(world_fog_calls.empty());
    EXPECT_EQ(vertices(), 0);
}

// Several cases combine two obstacles, one for each fog, because the world fog and the minimap fog
// depend on different inputs. The last case turns the world stage into 2 and the overlay stage
// into 5, neither of which may draw.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageDrawSkips,
    ::testing::Values(SkipCase{"inactive_frame", [](StageRecord&) { frame_snapshot.active = false; }},
                      SkipCase{"graphics_released",
                               [](StageRecord&) { testing::release_on_a_render_thread(graphics_handshake); }},
                      SkipCase{"no_camera_no_compass",
                               [](StageRecord& r) {
                                   // The missing camera stops the world fog, and the invalid
                                   // compass stops the minimap fog.
                                   r.camera = nullptr;
                                   compass_snapshot.valid = false;  // e.g. the map is open
                               }},
                      SkipCase{"no_link_no_draw_list",
                               [](StageRecord& r) {
                                   // The world fog has no centre without the link, and the minimap
                                   // fog has nowhere to go without a draw list.
                                   r.link = nullptr;
                                   r.draw_list = nullptr;
                               }},
                      SkipCase{"no_link_unusable_compass",
                               [](StageRecord& r) {
                                   r.link = nullptr;
                                   // The compass is still marked valid here, so the zero scale
                                   // alone must rule it out.
                                   compass_snapshot.map_scale = 0;
                               }},
                      SkipCase{"other_stages", [](StageRecord& r) { r.stage = r.stage == stage_world ? 2 : 5; }}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// Everything else is ready to draw, so the null record is the sole reason for the empty result.
TEST_F(StageDraw, NullRecordIsIgnored) {
    stage_draw(nullptr);
    EXPECT_TRUE(world_fog_calls.empty());
    EXPECT_EQ(vertices(), 0);
}

}  // namespace
}  // namespace mistveil
