// The toggle key over a real Dear ImGui context whose key state the test
// fills as the host's Win32 backend does (io.KeysDown by virtual-key code,
// the modifier flags), with the foreground query counted.
#include "addon/toggle_key.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addon/toggle_key_internal.h"
#include "settings/settings.h"
#include "tests/support/test_host.h"
#include "tests/support/imgui_test_context.h"
#include "tests/support/imgui_test_keys.h"
#include "tests/support/link_records.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

constexpr int key_f7 = 0x76, key_f8 = 0x77;

// These are globals because check_toggle_key() is given the address of a plain function, which
// cannot reach the fixture's members.
bool game_in_foreground = true;
int foreground_queries = 0;

bool counted_foreground() {
    ++foreground_queries;
    return game_in_foreground;
}

// The keyboard as it stands when the frame's check runs.
struct Keys {
    // The cases fill this structure by position, so the order of the fields matters: {{key_f8},
    // false, true} is F8 with Shift, and the sixth value is the foreground flag.
    std::vector<int> down;
    bool ctrl = false, shift = false, alt = false;
    bool text_input = false;  // a text field of Dear ImGui has the keyboard
    bool foreground = true;
    std::optional<std::uint32_t> game_ui = std::nullopt;  // the Mumble Link's UI state; none: no record
};

constexpr std::uint32_t game_focus = ui_game_has_focus, game_text_box = ui_text_box_focus;

// Fixture in which one call of check() plays one frame: it puts the whole keyboard, foreground and
// game state in place and then runs the toggle check. What happened is read from settings.enabled,
// the saved file, the log lines and the number of foreground queries.
class ToggleKey : public ::testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        game_in_foreground = true;
        // The check remembers between calls whether the key was down, and that memory outlives a
        // test. The counter is cleared after this call so that the call cannot affect it.
        check(Keys{});  // forget the key state an earlier test left
        foreground_queries = 0;
    }
    void TearDown() override {
        settings = Settings{};
        // The pointer may lead into links_, which goes away with the fixture.
        mumble_link = nullptr;
    }

    // Every input is written on each call, so nothing carries over from the previous frame except
    // what the toggle check itself remembers.
    void check(const Keys& keys) {
        testing::set_keys(keys.down, keys.ctrl, keys.shift, keys.alt);
        // Dear ImGui works this flag out anew in NewFrame(), so it is set here, directly before
        // the check.
        ImGui::GetIO().WantTextInput = keys.text_input;
        game_in_foreground = keys.foreground;
        if (keys.game_ui) links_.set_ui_state(*keys.game_ui);
        // A null pointer stands for a missing Mumble Link record, in which case the game's UI
        // state cannot block the key.
        mumble_link = keys.game_ui ? links_.mumble.data() : nullptr;
        check_toggle_key(&counted_foreground);
    }
    // Raises the count that ImGui::GetFrameCount() returns by one. Calls of check() alone leave it
    // unchanged, so a test about frame numbers has to step it here.
    void next_imgui_frame() {
        ImGui::NewFrame();
        ImGui::EndFrame();
    }
    std::string saved_file() const { return testing::read_file(folder_.path / "settings.json", std::ios::in); }
    // Returns the logged messages and also expects each to have level 4, so a line logged at
    // another level fails the test that asks for them.
    std::vector<std::string> debug_lines() const {
        std::vector<std::string> lines;
        for (const testing::LogLine& line : host_.lines) {
            EXPECT_EQ(line.level, 4) << line.message;
            lines.push_back(line.message);
        }
        return lines;
    }

    testing::LinkRecords links_;
    testing::ImGuiTestContext imgui_;
    testing::TempFolder folder_{"toggle"};
    // Must stay below folder_: members are initialised in the order of declaration, and the host
    // takes its path from the folder.
    testing::TestHost host_{folder_.path};
};

// A chord, the frames played with it and the expected counts. The two counts differ when a press
// passes the other conditions but the game is not in the foreground: one query, no flip.
struct ToggleCase {
    const char* name;
    KeyChord chord;
    std::vector<Keys> frames;
    int flips;
    int foreground_queries;  // asked only when the key went down with its modifiers
    friend void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }
};

class ToggleKeyFrames : public ToggleKey, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleKeyFrames, FlipOnlyOnAPressOfTheKeyWithExactlyItsModifiers) {
    const ToggleCase& c = GetParam();
    settings.toggle_key = c.chord;
    // This comes after the chord is set, because a key that is already down when it is first
    // looked at does not count as pressed.
    check(Keys{});  // a frame with the key up: the key is seen first as it stands
    for (const Keys& keys : c.frames) check(keys);
    // The fog starts enabled, so an even number of flips leaves it on and an odd number leaves it
    // off.
    EXPECT_EQ(settings.enabled, c.flips % 2 == 0);
    EXPECT_EQ(static_cast<int>(debug_lines().size()), c.flips);
    EXPECT_EQ(foreground_queries, c.foreground_queries);
    if (c.flips == 0) {
        EXPECT_EQ(saved_file(), "") << "nothing saved";
    } else {
        EXPECT_EQ(load_settings(saved_file()).enabled, settings.enabled);
    }
}

const KeyChord f8{key_f8};
// The values after the key are Ctrl, Shift and Alt, in that order.
const KeyChord ctrl_f8{key_f8, true};

// A flip needs the key to go from up to down with the modifiers already right. In
// modifier_after_the_key Ctrl arrives while F8 is held, so neither frame counts; in
// foreground_again_while_held the first frame uses up the press, so the second asks nothing. A
// press ruled out by a text field or by the game's UI state never reaches the foreground query,
// hence 0 there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleKeyFrames,
    ::testing::Values(
        ToggleCase{"no_key_set", KeyChord{}, {{{key_f8}}, {{}}, {{key_f8}}}, 0, 0},
        ToggleCase{"a_press", f8, {{{key_f8}}}, 1, 1},
        ToggleCase{"held_over_frames_flips_once", f8, {{{key_f8}}, {{key_f8}}, {{key_f8}}}, 1, 1},
        ToggleCase{"press_release_press", f8, {{{key_f8}}, {{}}, {{key_f8}}}, 2, 2},
        ToggleCase{"another_key", f8, {{{key_f7}}, {{}}, {{key_f7}}}, 0, 0},
        ToggleCase{"with_its_modifier", ctrl_f8, {{{key_f8}, true}}, 1, 1},
        ToggleCase{"without_its_modifier", ctrl_f8, {{{key_f8}}}, 0, 0},
        ToggleCase{"with_an_extra_modifier", f8, {{{key_f8}, false, true}}, 0, 0},
        ToggleCase{"ctrl_for_shift", ctrl_f8, {{{key_f8}, false, true}}, 0, 0},
        ToggleCase{"all_three", KeyChord{key_f8, true, true, true}, {{{key_f8}, true, true, true}}, 1, 1},
        ToggleCase{"modifier_after_the_key", ctrl_f8, {{{key_f8}}, {{key_f8}, true}}, 0, 0},
        ToggleCase{"modifier_held_key_pressed_twice",
                   ctrl_f8,
                   {{{}, true}, {{key_f8}, true}, {{}, true}, {{key_f8}, true}},
                   2,
                   2},
        ToggleCase{"typing_in_a_text_field", f8, {{{key_f8}, false, false, false, true}}, 0, 0},
        ToggleCase{"game_not_in_foreground", f8, {{{key_f8}, false, false, false, false, false}}, 0, 1},
        ToggleCase{
            "foreground_again_while_held", f8, {{{key_f8}, false, false, false, false, false}, {{key_f8}}}, 0, 1},
        // The game's own UI state, where the record is there: its chat is no Dear ImGui text field.
        ToggleCase{"game_has_the_keyboard", f8, {{{key_f8}, false, false, false, false, true, game_focus}}, 1, 1},
        ToggleCase{"other_ui_bits_do_not_matter",
                   f8,
                   {{{key_f8}, false, false, false, false, true, game_focus | 0x57u}},
                   1,
                   1},
        ToggleCase{"typing_in_the_games_chat",
                   f8,
                   {{{key_f8}, false, false, false, false, true, game_focus | game_text_box}},
                   0,
                   0},
        ToggleCase{"game_without_the_keyboard", f8, {{{key_f8}, false, false, false, false, true, 0u}}, 0, 0},
        ToggleCase{"chat_left_while_held",
                   f8,
                   {{{key_f8}, false, false, false, false, true, game_focus | game_text_box},
                    {{key_f8}, false, false, false, false, true, game_focus}},
                   0,
                   0},
        ToggleCase{"chat_left_then_pressed",
                   f8,
                   {{{key_f8}, false, false, false, false, true, game_focus | game_text_box},
                    {{}, false, false, false, false, true, game_focus},
                    {{key_f8}, false, false, false, false, true, game_focus}},
                   1,
                   1}),
    [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

TEST_F(ToggleKey, EachFlipSavesTheSettingsAndSaysWhichWayItWent) {
    settings.toggle_key = ctrl_f8;
    // A value unrelated to the toggle, to show that the whole settings are saved and not just the
    // enabled flag.
    settings.range = 1500;
    check({{}, true});
    check({{key_f8}, true});
    EXPECT_FALSE(settings.enabled);
    const Settings saved = load_settings(saved_file());
    EXPECT_FALSE(saved.enabled);
    EXPECT_EQ(saved.range, 1500);
    EXPECT_EQ(saved.toggle_key, ctrl_f8);
    // F8 has to be seen up before it can count as pressed again; Ctrl may stay down throughout.
    check({{}, true});
    check({{key_f8}, true});
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(load_settings(saved_file()).enabled);
    EXPECT_EQ(debug_lines(),
              (std::vector<std::string>{"the toggle key turned the fog off", "the toggle key turned the fog on"}));
}

TEST_F(ToggleKey, AKeyJustSetWhileHeldWaitsForItsNextPress) {
    settings.toggle_key = f8;
    // F7 is already down here, while the chord is still F8, so nothing flips.
    check({{key_f7}});
    settings.toggle_key = KeyChord{key_f7};  // as the options page sets it, in the frame of the press
    // The chord is now F7, but the key was not seen going down for it. Flipping here would make
    // choosing a key toggle the fog at once.
    check({{key_f7}});
    check({{key_f7}});
    EXPECT_TRUE(settings.enabled);
    check({{}});
    check({{key_f7}});
    EXPECT_FALSE(settings.enabled);
}

// A capture noted in frame N blocks presses in N and N + 1, and a press in N + 2 works again.
TEST_F(ToggleKey, NothingWhileTheOptionsPageWaitsForANewKey) {
    settings.toggle_key = f8;
    check({{}});
    next_imgui_frame();
    note_key_capture(ImGui::GetFrameCount());
    check({{key_f8}});
    EXPECT_TRUE(settings.enabled) << "in the frame of the capture";
    // The release makes the next check a fresh press; with F8 still held, the missing flip would
    // prove nothing about the capture.
    check({{}});
    next_imgui_frame();
    check({{key_f8}});
    EXPECT_TRUE(settings.enabled) << "in the next frame, as the check may run before the page's frame begins";
    check({{}});
    next_imgui_frame();
    check({{key_f8}});
    EXPECT_FALSE(settings.enabled) << "once the page stopped waiting";
    // Only the last press got as far as the query; the two during the capture were dropped before
    // it.
    EXPECT_EQ(foreground_queries, 1);
}

// Uses no fixture, since ToggleKey would create a context of its own. The current context is put
// back at the end for whatever runs next.
TEST(ToggleKeyWithoutContext, DoesNothingWithoutADearImGuiContext) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    settings = Settings{};
    settings.toggle_key = KeyChord{key_f8};
    foreground_queries = 0;
    check_toggle_key(&counted_foreground);
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(foreground_queries, 0);
    ImGui::SetCurrentContext(previous);
    settings = Settings{};
}

}  // namespace
}  // namespace mistveil
