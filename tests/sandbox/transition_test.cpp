// The fog's roll in and out through the real mistveil.dll: the toggle key is
// pressed in the sandbox, and the frames a part of the roll after the press
// are held until the addon's clock has reached that part.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "tests/sandbox/e2e_support.h"

namespace mistveil::sandbox::testing {
namespace {

const KeyChord ctrl_f8{0x77, true, false, false};
constexpr float far_range = 4 * default_range;

class TransitionInTheSandbox : public ::testing::Test {
protected:
    void start(const char* settings_json) {
        SandboxOptions options = quiet_options();
        options.options_window = false;  // the whole frame is the world and the minimap
        options.settings_json = settings_json;
        sandbox_ = start_sandbox(options);
        ASSERT_NE(sandbox_, nullptr);
        sandbox_->frame(&reference_);
        ASSERT_TRUE(sandbox_->load_addon());
        ASSERT_TRUE(sandbox_->set_foreground(true));
        sandbox_->frame();
        sandbox_->frame();
    }
    void TearDown() override {
        if (sandbox_ != nullptr) sandbox_->set_foreground(false);
    }

    // The frame of a press of the toggle key, then the frames `after` the
    // press's pre-render update, each captured.
    std::vector<FrameRecord> press_and_hold(const std::vector<std::chrono::milliseconds>& after,
                                            std::vector<FrameCapture>& captures) {
        captures.resize(after.size() + 1);
        std::vector<FrameRecord> frames;
        sandbox_->host().hold_keys(ctrl_f8);
        frames.push_back(sandbox_->frame(&captures[0]));
        sandbox_->host().hold_keys({});
        const auto pressed = sandbox_->pre_render_done();
        for (std::size_t i = 0; i < after.size(); ++i) {
            sandbox_->hold_next_frame_until(pressed + after[i]);
            frames.push_back(sandbox_->frame(&captures[i + 1]));
        }
        return frames;
    }

    // Pixels the addon changed: of the world and, apart, of the compass.
    struct Covered {
        int world = 0, minimap = 0;
    };
    Covered covered(const FrameCapture& frame) const {
        const Scene& scene = sandbox_->scene();
        const ScreenRect compass = compass_rect(scene);
        Covered count;
        for (int y = 0; y < scene.height; ++y) {
            for (int x = 0; x < scene.width; ++x) {
                const bool changed = difference(pixel(frame.final_colour, scene.width, x, y),
                                                pixel(reference_.final_colour, scene.width, x, y)) > 8;
                const bool in_compass = x >= compass.left - 2 && y >= compass.top - 2 && y <= compass.bottom + 2;
                (in_compass ? count.minimap : count.world) += changed ? 1 : 0;
            }
        }
        return count;
    }

    std::unique_ptr<Sandbox> sandbox_;
    FrameCapture reference_;
};

TEST_F(TransitionInTheSandbox, APressRollsTheFogInFromFourTimesTheRangeAndTheNamesGoAsItPassesThem) {
    start(R"({"mist": 0, "toggle_key": "Ctrl+F8", "enabled": false, "transition": 1.6})");
    std::vector<FrameCapture> captures;
    const std::vector<FrameRecord> frames =
        press_and_hold({std::chrono::milliseconds(800), std::chrono::milliseconds(1600)}, captures);
    const Covered start = covered(captures[0]), middle = covered(captures[1]), end = covered(captures[2]);
    EXPECT_LT(start.world, middle.world);
    EXPECT_LT(middle.world, end.world);
    EXPECT_LE(start.minimap, middle.minimap);
    EXPECT_LT(middle.minimap, end.minimap);
    EXPECT_LT(start.minimap, end.minimap);

    // Names past the range and within the far range: shown at the start,
    // hidden at the end.
    const Scene& scene = sandbox_->scene();
    int between = 0;
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        const float distance = distance_in_units(scene.members[i].position, scene.character);
        if (distance <= default_range || distance >= far_range - 200) continue;
        ++between;
        EXPECT_TRUE(frames[0].game.names[i].shown()) << scene.members[i].name << " at the start";
        EXPECT_FALSE(frames[2].game.names[i].shown()) << scene.members[i].name << " at the end";
    }
    EXPECT_GT(between, 0) << "the scene has a name between the range and the far range";
    expect_hidden_beyond(scene, frames[0], far_range);
    expect_hidden_beyond(scene, frames[2], default_range);

    // The end is the fog at rest: as it is drawn without a roll.
    const WorldCheck world = check_world(*sandbox_, reference_, captures[2], default_range, default_edge, default_fog);
    EXPECT_GT(world.beyond, 200);
    EXPECT_GE(world.beyond_fogged, world.beyond * 99 / 100);
    EXPECT_GE(world.within_unchanged, world.within * 99 / 100);
    EXPECT_GE(world.depth_capped, world.depth * 98 / 100) << "the depth is capped at the range at the end";
    const MinimapCheck minimap =
        check_minimap(*sandbox_, reference_, captures[2], default_range, default_edge, default_fog);
    EXPECT_GE(minimap.outside_covered, minimap.outside * 99 / 100);
}

TEST_F(TransitionInTheSandbox, APressRollsTheFogOutAndOnlyThenTurnsItOff) {
    start(R"({"mist": 0, "toggle_key": "Ctrl+F8", "transition": 1.6})");
    std::vector<FrameCapture> captures;
    const std::vector<FrameRecord> frames =
        press_and_hold({std::chrono::milliseconds(800), std::chrono::milliseconds(1600)}, captures);
    const Covered start = covered(captures[0]), middle = covered(captures[1]), end = covered(captures[2]);
    EXPECT_GT(start.world, middle.world);
    EXPECT_GT(middle.world, 0) << "the fog is still there half way out";
    EXPECT_EQ(end.world, 0) << "off at the end";
    EXPECT_EQ(end.minimap, 0);
    expect_hidden_beyond(sandbox_->scene(), frames[0], default_range);
    expect_nothing_hidden(sandbox_->scene(), frames[2]);
}

}  // namespace
}  // namespace mistveil::sandbox::testing
