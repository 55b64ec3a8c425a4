// Where the fog applies, through the real mistveil.dll: the sandbox's game
// publishes the map's id and type, settings.json names the kinds and maps
// without fog, and the options page's button is clicked with the host's mouse.
// This program is the game too (the planted functions are linked into it).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/page_text.h"
#include "tests/sandbox/e2e_support.h"
#include "tests/support/test_files.h"

namespace mistveil::sandbox::testing {
namespace {

using mistveil::testing::page_text;
using mistveil::testing::read_file;

constexpr GameContext open_world{1155, 5, false};
constexpr GameContext pvp_map{350, 2, false};

class MapRuleInTheSandbox : public ::testing::Test {
protected:
    // The sandbox on `context`, with these settings beside a flat fog colour
    // and an instant switch, so that a click shows in its own frame.
    void start(const GameContext& context, const std::string& members) {
        SandboxOptions options = quiet_options();
        options.game_context = context;
        options.settings_json = R"({"mist": 0, "transition": 0)" + (members.empty() ? "" : ", " + members) + "}";
        sandbox_ = start_sandbox(options);
        ASSERT_NE(sandbox_, nullptr);
        sandbox_->frame(&reference_);
        ASSERT_TRUE(sandbox_->load_addon());
        sandbox_->frame();
    }
    // Whether the next frame shows the fogs and the hiding (all three, or none).
    bool fog_shown() {
        const FrameRecord frame = sandbox_->frame(&capture_);
        return testing::fog_shown(*sandbox_, reference_, capture_, frame);
    }
    std::vector<std::string> map_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : lines_at(sandbox_->host(), log_level_debug)) {
            if (line.rfind("the fog is", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    std::string page() const { return page_text(sandbox_->host().options_text()); }
    nlohmann::json saved() const {
        return nlohmann::json::parse(read_file(sandbox_->host().addon_directory() / "settings.json", std::ios::binary),
                                     nullptr, false);
    }
    // The saved "maps_off", or null while the file holds no whole object: the
    // writer rewrites the file in place, so a read can land mid-save.
    nlohmann::json saved_maps_off() const {
        const nlohmann::json file = saved();
        return file.is_object() ? file.value("maps_off", nlohmann::json()) : nlohmann::json();
    }
    // The saved "maps_off" once the addon's writer has landed `expected` (it
    // saves off the render thread), or as it stands after a few seconds.
    nlohmann::json saved_maps_off(const nlohmann::json& expected) const {
        for (int i = 0; i < 500 && saved_maps_off() != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return saved_maps_off();
    }
    void click_the_map_button() {
        const std::optional<ImVec2> button = find_on_page(*sandbox_, "###this map");
        ASSERT_TRUE(button.has_value()) << page();
        click_at(*sandbox_, *button);
    }

    std::unique_ptr<Sandbox> sandbox_;
    FrameCapture reference_, capture_;
};

TEST_F(MapRuleInTheSandbox, OnAMapOfAKindOffNothingIsFoggedOrHiddenUntilTheMapChanges) {
    start(pvp_map, R"("map_kinds_off": ["pvp"])");
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(fog_shown()) << "frame " << i;
    EXPECT_EQ(map_lines(), std::vector<std::string>{"the fog is off on this map (350, PvP)"});
    EXPECT_NE(page().find("This map: 350, PvP. The fog is off on maps of this kind."), std::string::npos) << page();
    EXPECT_NE(page().find("[ ] PvP"), std::string::npos) << page();
    EXPECT_EQ(page().find("on this map"), std::string::npos) << "no button: " << page();

    sandbox_->set_game_context(open_world);
    EXPECT_TRUE(fog_shown()) << "from the first frame on the new map";
    EXPECT_TRUE(fog_shown());
    EXPECT_EQ(map_lines(), (std::vector<std::string>{"the fog is off on this map (350, PvP)",
                                                     "the fog is on again (1155, open world)"}));
    EXPECT_TRUE(lines_at(sandbox_->host(), log_level_warning).empty());
}

TEST_F(MapRuleInTheSandbox, TheButtonTurnsTheFogOffOnThisMapThroughAReloadAndOnAgain) {
    start(open_world, "");
    EXPECT_TRUE(fog_shown());
    EXPECT_NE(page().find("This map: 1155, open world Turn the fog off here"), std::string::npos) << page();

    click_the_map_button();
    EXPECT_FALSE(fog_shown());
    EXPECT_FALSE(fog_shown());
    EXPECT_EQ(saved_maps_off(nlohmann::json::array({1155})), nlohmann::json::array({1155}));
    EXPECT_EQ(map_lines(), std::vector<std::string>{"the fog is off on this map (1155, open world)"});
    EXPECT_NE(page().find("This map: 1155, open world Turn the fog back on here"), std::string::npos) << page();

    sandbox_->unload_addon();
    ASSERT_TRUE(sandbox_->load_addon());
    EXPECT_FALSE(fog_shown()) << "read back from settings.json";
    EXPECT_FALSE(fog_shown());

    click_the_map_button();
    EXPECT_TRUE(fog_shown());
    EXPECT_EQ(saved_maps_off(nlohmann::json::array()), nlohmann::json::array());
    EXPECT_EQ(map_lines(), (std::vector<std::string>{"the fog is off on this map (1155, open world)",
                                                     "the fog is off on this map (1155, open world)",
                                                     "the fog is on again (1155, open world)"}));
    sandbox_->set_game_context(pvp_map);
    EXPECT_TRUE(fog_shown()) << "the id was the only map off";
    EXPECT_TRUE(lines_at(sandbox_->host(), log_level_warning).empty());
}

}  // namespace
}  // namespace mistveil::sandbox::testing
