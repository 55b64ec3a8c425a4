// The toggle key through the real mistveil.dll: the sandbox's host hands the
// keyboard to Dear ImGui as the host's Win32 backend does, and the game's
// window is put in the foreground or behind the desktop. This program is the
// game too (the planted functions are linked into it).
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

constexpr std::uint8_t vk_f8 = 0x77;
const KeyChord ctrl_f8{vk_f8, true, false, false};
const char* const turned_off = "the toggle key turned the fog off";
const char* const turned_on = "the toggle key turned the fog on";

class ToggleKeyInTheSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        SandboxOptions options = quiet_options();
        // A flat fog colour, and no roll: the switch is instant, as before there was one.
        options.settings_json = R"({"mist": 0, "toggle_key": "Ctrl+F8", "transition": 0})";
        sandbox_ = start_sandbox(options);
        ASSERT_NE(sandbox_, nullptr);
        sandbox_->frame(&reference_);
        ASSERT_TRUE(sandbox_->load_addon());
        ASSERT_TRUE(sandbox_->set_foreground(true));
        frame_holding({});
        frame_holding({});
    }
    void TearDown() override {
        if (sandbox_ != nullptr) sandbox_->set_foreground(false);
    }

    // One frame with `held` down from its start, captured.
    FrameRecord frame_holding(const KeyChord& held) {
        sandbox_->host().hold_keys(held);
        return sandbox_->frame(&capture_);
    }
    // A press and a release: the fog as the press's frame shows it.
    bool press(const KeyChord& chord) {
        const FrameRecord pressed = frame_holding(chord);
        const bool on = fog_shown(pressed);
        frame_holding({});
        return on;
    }

    // Whether the last captured frame shows the fogs and the hiding (all three, or none).
    bool fog_shown(const FrameRecord& frame) { return testing::fog_shown(*sandbox_, reference_, capture_, frame); }

    std::string settings_file() const {
        return read_file(sandbox_->host().addon_directory() / "settings.json", std::ios::binary);
    }
    // The saved object, or an empty one while the file holds no whole object:
    // the writer rewrites the file in place, so a read can land mid-save.
    nlohmann::json saved() const {
        nlohmann::json file = nlohmann::json::parse(settings_file(), nullptr, false);
        return file.is_object() ? file : nlohmann::json::object();
    }
    // The saved "enabled" once the addon's writer has landed it (it saves off
    // the render thread), or as it stands after a few seconds.
    bool saved_enabled(bool expected) const {
        for (int i = 0; i < 500 && saved().value("enabled", !expected) != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return saved().value("enabled", !expected);
    }
    std::vector<std::string> toggle_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : lines_at(sandbox_->host(), log_level_debug)) {
            if (line == turned_off || line == turned_on) lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<Sandbox> sandbox_;
    FrameCapture reference_, capture_;
};

TEST_F(ToggleKeyInTheSandbox, APressTurnsTheFogsAndTheHidingOffAndTheNextOnAndTheFileFollows) {
    EXPECT_TRUE(fog_shown(frame_holding({})));
    EXPECT_NE(page_text(sandbox_->host().options_text()).find("Ctrl+F8"), std::string::npos)
        << sandbox_->host().options_text();

    // Off from the press's own frame, and held it stays off.
    EXPECT_FALSE(fog_shown(frame_holding(ctrl_f8)));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fog_shown(frame_holding(ctrl_f8)));
    EXPECT_FALSE(fog_shown(frame_holding({})));
    EXPECT_EQ(toggle_lines(), std::vector<std::string>{turned_off});
    EXPECT_EQ(saved_enabled(false), false) << settings_file();
    EXPECT_EQ(saved().value("toggle_key", ""), "Ctrl+F8") << settings_file();
    // On one line: Dear ImGui 1.80 logs the check box's label on a line of its own.
    EXPECT_NE(page_text(sandbox_->host().options_text()).find("[ ] Enabled"), std::string::npos)
        << sandbox_->host().options_text();

    // Without its modifier the key is another chord.
    EXPECT_FALSE(press(KeyChord{vk_f8}));
    EXPECT_FALSE(press(KeyChord{vk_f8, true, true, false}));
    EXPECT_EQ(toggle_lines().size(), 1u);

    EXPECT_TRUE(press(ctrl_f8));
    EXPECT_TRUE(fog_shown(frame_holding({})));
    EXPECT_EQ(toggle_lines(), (std::vector<std::string>{turned_off, turned_on}));
    EXPECT_EQ(saved_enabled(true), true) << settings_file();
    EXPECT_TRUE(lines_at(sandbox_->host(), log_level_warning).empty());
}

TEST_F(ToggleKeyInTheSandbox, WithTheGameNotInTheForegroundAPressChangesNothing) {
    const std::string file_before = settings_file();
    ASSERT_TRUE(sandbox_->set_foreground(false));
    EXPECT_TRUE(press(ctrl_f8));
    EXPECT_TRUE(press(ctrl_f8));
    EXPECT_TRUE(fog_shown(frame_holding({})));
    EXPECT_TRUE(toggle_lines().empty());
    EXPECT_EQ(settings_file(), file_before);

    ASSERT_TRUE(sandbox_->set_foreground(true));
    EXPECT_FALSE(press(ctrl_f8)) << "the same press in the foreground";
}

TEST_F(ToggleKeyInTheSandbox, WhileTheGamesChatHasTheKeyboardAPressChangesNothing) {
    const std::string file_before = settings_file();
    GameContext typing;
    typing.typing = true;
    sandbox_->set_game_context(typing);
    EXPECT_TRUE(press(ctrl_f8));
    EXPECT_TRUE(fog_shown(frame_holding({})));
    EXPECT_TRUE(toggle_lines().empty());
    EXPECT_EQ(settings_file(), file_before);

    sandbox_->set_game_context(GameContext{});
    EXPECT_FALSE(press(ctrl_f8)) << "the same press once the chat let go";
}

TEST_F(ToggleKeyInTheSandbox, TheChoiceSurvivesAReloadThroughTheFile) {
    EXPECT_FALSE(press(ctrl_f8));
    sandbox_->unload_addon();
    ASSERT_TRUE(sandbox_->load_addon());
    frame_holding({});
    EXPECT_FALSE(fog_shown(frame_holding({})));
    EXPECT_TRUE(press(ctrl_f8));
    EXPECT_EQ(saved_enabled(true), true) << settings_file();
}

}  // namespace
}  // namespace mistveil::sandbox::testing
