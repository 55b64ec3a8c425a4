// The options page on a real Dear ImGui context, driven by simulated mouse and
// keyboard input. What the page shows is read back through Dear ImGui's text
// log; where its widgets are is found by hovering over the page.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>  // the hovered item's id

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "depth_hiding/depth_hiding_status.h"
#include "addon/options_page.h"
#include "addon/graphics.h"
#include "settings/key_chord.h"
#include "settings/settings.h"
#include "addon/toggle_key.h"
#include "stagehand/slots.h"
#include "tests/support/test_host.h"
#include "tests/support/imgui_test_context.h"
#include "tests/support/imgui_test_keys.h"
#include "tests/support/world_fog_recorder.h"
#include "tests/support/page_text.h"
#include "tests/support/link_records.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {

// The page's own: a change not saved yet (options_page.cpp).
extern bool settings_dirty;

namespace {

using testing::expect_in_order;
using testing::flat;
using testing::occurrences;
using testing::separator_text;
using testing::set_keys;

// The texts are written out here, not read from the page, so a changed word there fails a test.
// They hold no line breaks, because page_text turns the log's line breaks into spaces before the
// tests search it.
const char* const stagehand_error =
    "Stagehand is not loaded, or is out of date. The fog is drawn through it: install or update it from Nexus's "
    "addon list.";
const char* const slots_error =
    "Too many addons draw through Stagehand, so the fog cannot. Unload one, then load Mistveil again.";
const std::string shaders_error_line = std::string(
                                           "The fog's shaders could not be made. The game's graphics device "
                                           "refused them: restart the game; if this stays, update your graphics "
                                           "driver, and report it ") +
                                       report_place + " with Mistveil's lines from Nexus's log.";
// Points into shaders_error_line, which is defined just above and so is initialised first. The
// error tests compare these message pointers by address, so a case has to name the constant and
// not repeat its text.
const char* const shaders_error = shaders_error_line.c_str();

// The tooltip test tells the tips apart by address, so it refers to them through these constants.
const char* const range_tip =
    "How far you see, in the game's units, as skill ranges are given. Names further than this are hidden.";
const char* const edge_tip =
    "How wide the fog's edge is: it starts half of this before the range, and hides everything half of this past it.";
// One percent sign, as the player reads it. Dear ImGui's tooltip calls take a printf format, in
// which a literal percent sign has to be doubled, and the tests check that the doubling does not
// reach the screen.
const char* const mist_tip = "How much the fog's colour varies. 0% is a flat colour.";
const char* const minimap_tip =
    "How much the minimap is covered past the range. 0% leaves it clear. It is always clear in PvP and WvW.";
const char* const transition_tip =
    "How long the fog takes to roll in from afar or out again when it is turned on or off, in seconds. 0 switches "
    "it at once.";
const char* const toggle_tip =
    "A key that turns the fog on and off. Click, then press the key, with Ctrl, Shift or Alt if you like. Escape "
    "cancels, Backspace clears it.";

// The line of a names signature that is missing, word for word.
const std::string names_signature_line = testing::names_hook_line("signature not found", testing::update_advice());

// Both hooks in place, as after a load that found and hooked both functions.
const DepthHidingStatus both_installed{{HookError{}}, {HookError{}}};

// A hook in place, and one not in place for a reason.
HookOutcome hooked() { return {HookError{}}; }
// Builds the outcome of one hook. The defaults suit the kinds that carry no further detail, such
// as a missing signature; a refused create or enable passes its MinHook status, and a function
// hooked by someone else passes the module's path.
HookOutcome missing(HookErrorKind kind, std::int32_t status = mh_ok, std::string other_module = {}) {
    return {{kind, status, std::move(other_module)}};
}

// Receives the page's log in place of the system clipboard, through the callback that SetUp
// installs.
std::string clipboard;

// Input in the form the Dear ImGui version in use takes it.
void set_mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
#if IMGUI_VERSION_NUM >= 18700
    // From 1.87 on, input goes into a queue that the next NewFrame reads; before that the fields
    // are written directly. Either way a change takes effect in the next frame(), not at once.
    io.AddMousePosEvent(position.x, position.y);
    io.AddMouseButtonEvent(0, down);
#else
    io.MousePos = position;
    io.MouseDown[0] = down;
#endif
}

// Dear ImGui's own Ctrl state, which turns a click on a slider into typing. The toggle key's tests
// press their keys through set_keys instead.
void set_ctrl(bool down) {
    ImGuiIO& io = ImGui::GetIO();
#if IMGUI_VERSION_NUM >= 18900
    io.AddKeyEvent(ImGuiMod_Ctrl, down);
#elif IMGUI_VERSION_NUM >= 18700
    io.AddKeyEvent(ImGuiKey_ModCtrl, down);
#else
    io.KeyCtrl = down;
#endif
}

// Windows virtual-key codes. Those of letters equal the capital letter's character code, which is
// why the tests pass 'G' or 'F' as they are.
constexpr int vk_ctrl = 0x11, vk_shift = 0x10, vk_f8 = 0x77;

// Starts turned inside out, so the first row that min and max are given sets both ends. A widget
// hit from y = 40 to y = 58 ends with top 40, bottom 58 and middle 49.
struct Span {
    float top = 1e9f;
    float bottom = -1e9f;
    float middle() const { return (top + bottom) * 0.5f; }
};

// Sets up a page with nothing to complain about: a fitting slot table, a held slot, ready shaders
// and both hooks in place. A test then breaks what it is about before it calls frame(). The state
// is global, so TearDown puts it back for the tests that follow.
class OptionsPage : public ::testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        // This flag lives in the page's code and outlasts a test, so a change left unsaved by one
        // test would otherwise be saved in the next one.
        settings_dirty = false;
        // The table fits while the addon's version lies between oldest_client_version and
        // host_version. The error cases below show both sides: 3 and 0 is too old, 5 and 5 too
        // new, while 5 and 4 still fits.
        table_.host_version = 4;
        table_.oldest_client_version = 4;
        slot_view = &table_;
        own_slot = &table_.slots[0];
        testing::fog_ready = true;
        depth_hiding_status = both_installed;
        world_fog = testing::recording_world_fog;
        // The host gets the temporary folder as the addon's directory, which is where frame()
        // looks for settings.json.
        host_ = std::make_unique<testing::TestHost>(folder_.path);
        ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { clipboard = text; };
        // A resting place inside the window but right of and below the widgets, so that no tooltip
        // gets into the text.
        set_mouse(ImVec2(600, 480), false);
    }
    void TearDown() override {
        host_.reset();
        slot_view = nullptr;
        own_slot = nullptr;
        testing::fog_ready = true;
        depth_hiding_status = both_installed;
        settings = Settings{};
        settings_dirty = false;
    }

    // One frame of the host's options window with the page in it. Returns the
    // text shown, as page_text reads it; counts the saves that the frame made.
    std::string frame() {
        ImGui::NewFrame();
        // Fixed place and size, so that a position found in one frame still holds in the next
        // ones.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("Options", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        // GetID hashes a label together with the current window's id stack, so the ids have to be
        // taken between Begin and End. They match the page's widgets as long as the page submits
        // those at the window's top level.
        for (const char* label : {"Enabled", "Transition", "Range", "Edge", "Mist", "Minimap fog", "Open world"}) {
            ids_[label] = ImGui::GetID(label);
        }
        // Dear ImGui hashes only from "###" on, so the button keeps this id while its visible text
        // changes, for example from "none" to "press a key".
        ids_["Toggle key"] = ImGui::GetID("###Toggle key");
        for (const char* label : {"Instances", "PvP", "World PvP", "Elsewhere"}) {
            row_ids_[label] = ImGui::GetID(label);
        }
        row_ids_["this map"] = ImGui::GetID("###this map");
        // Dear ImGui does not call the clipboard function for an empty log, so without this a
        // frame that logged nothing would return the text of the one before.
        clipboard.clear();
        // The log covers just what options_page() submits, with the tooltips it opens, which is
        // how the tests read those too.
        ImGui::LogToClipboard();
        options_page();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        // Set while the widgets are submitted and reset by the next NewFrame, so after the frame
        // it names the widget under the mouse, or is 0.
        hovered_ = ImGui::GetCurrentContext()->HoveredId;
        const std::filesystem::path file = folder_.path / "settings.json";
        // A save is noticed by the file being there after the frame. The file is read and then
        // removed, so that the next save shows up again. saves_ therefore counts the frames that
        // saved, while saved_text_ keeps the text of the latest save.
        saves_in_frame_ = 0;
        if (std::filesystem::exists(file)) {
            saved_text_ = testing::read_file(file, std::ios::in);
            std::filesystem::remove(file);
            saves_in_frame_ = 1;
            ++saves_;
        }
        return testing::page_text(clipboard);
    }

    // The rows that the page's widgets take, found by sweeping the mouse down the page.
    void locate_widgets() {
        // Call it after arranging whatever changes the layout: an error block moves the widgets
        // down, and positions found before it would miss them. The sweep stays near the left edge,
        // so it meets the first widget of a row; those further right are found by find_on_row.
        spans_.clear();
        for (float y = 0; y < 360; y += 1) {
            set_mouse(ImVec2(left_ + 4, y), false);
            frame();
            for (const auto& [label, id] : ids_) {
                if (hovered_ == id) {
                    spans_[label].top = std::min(spans_[label].top, y);
                    spans_[label].bottom = std::max(spans_[label].bottom, y);
                }
            }
        }
        // A failed ASSERT leaves this function but not the test that called it. A label that was
        // not found then makes spans_.at throw in at().
        ASSERT_EQ(spans_.size(), ids_.size()) << "every widget was found";
        set_mouse(ImVec2(600, 480), false);
        frame();
    }
    // Counts dx from the left edge of the widgets: 6 lands in a check box, 20 on the toggle key's
    // button, and larger values along a slider.
    ImVec2 at(const std::string& label, float dx) const { return ImVec2(left_ + dx, spans_.at(label).middle()); }

    // A full click: hover, press, release, one frame each.
    void click(ImVec2 position) {
        // The mouse arrives one frame before the press, so the widget is already hovered when the
        // button goes down. Check boxes and buttons act on the release, in the last of the three
        // frames, and that is the frame saves_in_frame_ describes afterwards.
        set_mouse(position, false);
        frame();
        set_mouse(position, true);
        frame();
        set_mouse(position, false);
        frame();
    }

    // Has to stay the first member: left_ reads the style of the context that this one creates,
    // and members are initialised in the order of their declaration.
    testing::ImGuiTestContext imgui_{ImVec2(800, 600)};
    const float left_ = ImGui::GetStyle().WindowPadding.x;  // where the widgets start
    // Declared before host_, so that the folder outlives the host that works in it.
    testing::TempFolder folder_{"options"};
    std::unique_ptr<testing::TestHost> host_;
    SlotTable table_{};
    std::map<std::string, ImGuiID> ids_;
    std::map<std::string, ImGuiID> row_ids_;  // widgets after others on their line
    std::map<std::string, Span> spans_;
    ImGuiID hovered_ = 0;
    int saves_ = 0;
    int saves_in_frame_ = 0;
    std::string saved_text_;
};

// The page's text reads the same from either version's log: the words of
// these pairs are what 1.80 and 1.86 log for the same widgets.
TEST(PageText, ReadsTheLogsOfDearImGui180And186Alike) {
    struct Case {
        std::string log_180, log_186, text;
    };
    // The newer log puts buttons in brackets and slider values in braces, and breaks lines in
    // other places. page_text drops those marks and joins the lines with spaces, but keeps the
    // check marks: "[x]\n Enabled\n[ Ctrl+F8 ] Toggle key" becomes "[x] Enabled Ctrl+F8 Toggle
    // key".
    const Case cases[] = {
        {"This map: 1155, open world Fog off on this map", "This map: 1155, open world [ Fog off on this map ]",
         "This map: 1155, open world Fog off on this map"},
        {"[x] Enabled\nCtrl+F8 Toggle key", "[x]\n Enabled\n[ Ctrl+F8 ] Toggle key", "[x] Enabled Ctrl+F8 Toggle key"},
        {"[ ] Enabled none Toggle key", "[ ] Enabled [ none ] Toggle key", "[ ] Enabled none Toggle key"},
        {"900 Range\n[~] Open world", "{ 900 } Range\n[~] Open world", "900 Range [~] Open world"},
        {std::string("Error:\n") + separator_text, std::string("Error:\n") + separator_text + "\n",
         std::string("Error: ") + separator_text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::page_text(c.log_180), c.text);
        EXPECT_EQ(testing::page_text(c.log_186), c.text);
    }
}

// One state of the connection to Stagehand and of the shaders, with the single message it should
// lead to.
struct ErrorCase {
    const char* name;
    bool mapped;
    std::uint32_t host_version, oldest_client_version;
    bool slot_held;
    bool fog_ready;
    const char* message;  // null: no error block
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class OptionsPageError : public OptionsPage, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(OptionsPageError, ShowsTheFirstReasonWhyNoFogCanBeDrawn) {
    const ErrorCase& c = GetParam();
    table_.host_version = c.host_version;
    table_.oldest_client_version = c.oldest_client_version;
    slot_view = c.mapped ? &table_ : nullptr;
    own_slot = c.slot_held ? &table_.slots[0] : nullptr;
    testing::fog_ready = c.fog_ready;

    const std::string text = frame();
    // rfind with position 0 matches at the start of the text or not at all, so the version line
    // has to come first.
    EXPECT_EQ(text.rfind(testing::version_line(), 0), 0u) << text;
    const std::size_t enabled = text.find("Enabled");
    ASSERT_NE(enabled, std::string::npos);
    // At most one message may show, so the others have to be absent even when their own reasons
    // hold as well. The comparison is of pointers, and a null message asks for none of the three.
    for (const char* message : {stagehand_error, slots_error, shaders_error}) {
        if (message != c.message) {
            EXPECT_EQ(text.find(message), std::string::npos) << message;
        }
    }
    if (c.message == nullptr) {
        EXPECT_EQ(text.find("Error:"), std::string::npos) << text;
        EXPECT_EQ(text.find(separator_text), std::string::npos) << text;
        return;
    }
    const std::size_t title = text.find("Error:");
    const std::size_t message = text.find(c.message);
    const std::size_t separator = text.find(separator_text);
    ASSERT_NE(title, std::string::npos) << text;
    ASSERT_NE(message, std::string::npos) << text;
    ASSERT_NE(separator, std::string::npos) << text;
    // The order on the page is title, message, separator and then the settings, so the block
    // stands above the first check box.
    EXPECT_LT(title, message);
    EXPECT_LT(message, separator);
    EXPECT_LT(separator, enabled);
}

// The cases with several faults fix the order of the reasons: "nothing_works" has all three and
// reports Stagehand, and "no_slot_no_shaders" has two and reports the slot. The latter also uses
// host version 5 with oldest client 4, which shows that a newer host is accepted while it still
// serves this client.
INSTANTIATE_TEST_SUITE_P(States, OptionsPageError,
                         ::testing::Values(ErrorCase{"all_well", true, 4, 4, true, true, nullptr},
                                           ErrorCase{"no_table", false, 4, 4, true, true, stagehand_error},
                                           ErrorCase{"no_stagehand", true, 0, 0, true, true, stagehand_error},
                                           ErrorCase{"stagehand_too_old", true, 3, 0, true, true, stagehand_error},
                                           ErrorCase{"stagehand_too_new", true, 5, 5, true, true, stagehand_error},
                                           ErrorCase{"nothing_works", true, 0, 0, false, false, stagehand_error},
                                           ErrorCase{"no_slot", true, 4, 4, false, true, slots_error},
                                           ErrorCase{"no_slot_no_shaders", true, 5, 4, false, false, slots_error},
                                           ErrorCase{"no_shaders", true, 4, 4, true, false, shaders_error}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A status of the two hooks, with Stagehand there or not, and the lines it should produce. The
// status lists the names hook first and the marks hook second.
struct HookCase {
    const char* name;
    DepthHidingStatus status;
    bool stagehand;
    std::vector<std::string> lines;  // the hook lines, in order; none: no hook block
    friend void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }
};

class OptionsPageHooks : public OptionsPage, public ::testing::WithParamInterface<HookCase> {};

TEST_P(OptionsPageHooks, SaysBelowTheFogsErrorWhichHookIsNotInPlaceAndWhy) {
    const HookCase& c = GetParam();
    depth_hiding_status = c.status;
    slot_view = c.stagehand ? &table_ : nullptr;

    const std::string text = frame();
    // One block for everything: the fog's error first, then each hook's line.
    const std::size_t blocks = !c.stagehand || !c.lines.empty() ? 1 : 0;
    // Builds the expected page from the top. An error title and a separator belong to it once if
    // there is something to report, whether that is the fog's error, a hook's line or both.
    std::vector<std::string> page = {testing::version_line()};
    if (blocks > 0) page.push_back("Error:");
    if (!c.stagehand) page.push_back(stagehand_error);
    page.insert(page.end(), c.lines.begin(), c.lines.end());
    if (blocks > 0) page.push_back(separator_text);
    page.push_back("[x] Enabled");
    expect_in_order(text, page);

    // expect_in_order is given the lines that have to be there; these counts catch surplus ones,
    // such as a second block or a line about a hook that is in place.
    EXPECT_EQ(occurrences(text, "Error:"), blocks) << text;
    EXPECT_EQ(occurrences(text, separator_text), blocks) << text;
    EXPECT_EQ(occurrences(text, "are not hidden"), c.lines.size()) << text;
    // rummage_check is advised only where a signature missed.
    std::size_t signatures_missing = 0;
    // Gives 0 for a case such as "marks_already_hooked", so there the advice to run rummage_check
    // must be missing altogether.
    for (const std::string& line : c.lines) signatures_missing += occurrences(line, ": signature not found.");
    EXPECT_EQ(occurrences(text, "rummage_check"), signatures_missing) << text;
    for (const char* message : {slots_error, shaders_error}) {
        EXPECT_EQ(text.find(message), std::string::npos) << text;
    }
}

// The advice names the other addon by the file name at the end of its path, with backslashes or
// forward slashes between the folders. "memory outside any module" is no path and gives no file
// name, so that case expects the general advice to unload other addons or close overlays.
INSTANTIATE_TEST_SUITE_P(
    Hooks, OptionsPageHooks,
    ::testing::Values(
        HookCase{"both_installed", both_installed, true, {}},
        HookCase{"names_signature_missing",
                 {missing(HookErrorKind::signature_not_found), hooked()},
                 true,
                 {names_signature_line}},
        HookCase{"marks_already_hooked",
                 {hooked(), missing(HookErrorKind::already_hooked, mh_ok, "C:\\Games\\addons\\other.dll")},
                 true,
                 {"The commander's tag and other marks are not hidden: already hooked by C:\\Games\\addons\\other.dll. "
                  "Another addon, other.dll, changed the same game function first. Unload other.dll in Nexus's addon "
                  "list, then load Mistveil again; if you need both, report it " +
                  std::string(report_place) + " and to the author of other.dll."}},
        HookCase{"both_without_minhook",
                 {missing(HookErrorKind::no_hooking_service), missing(HookErrorKind::no_hooking_service)},
                 true,
                 {testing::names_hook_line("no MinHook", testing::no_minhook_advice),
                  testing::marks_hook_line("no MinHook", testing::no_minhook_advice)}},
        HookCase{"names_create_refused",
                 {missing(HookErrorKind::create_failed, mh_error_not_executable), hooked()},
                 true,
                 {"Names of the party and the squad are not hidden: create: MH_ERROR_NOT_EXECUTABLE. Nexus's hooking "
                  "service refused the hook, with the status MH_ERROR_NOT_EXECUTABLE. Restart the game; if it stays, "
                  "report this line " +
                  std::string(report_place) + "."}},
        HookCase{"names_enable_refused_after_another_addon",
                 {missing(HookErrorKind::enable_failed, mh_error_enabled, "D:/games/addons/arcdps.dll"), hooked()},
                 true,
                 {"Names of the party and the squad are not hidden: enable: MH_ERROR_ENABLED, already hooked by "
                  "D:/games/addons/arcdps.dll. Another addon, arcdps.dll, changed the same game function first. "
                  "Unload arcdps.dll in Nexus's addon list, then load Mistveil again; if you need both, report it " +
                  std::string(report_place) + " and to the author of arcdps.dll."}},
        HookCase{"stagehand_and_names_missing",
                 {missing(HookErrorKind::signature_not_found), hooked()},
                 false,
                 {names_signature_line}},
        HookCase{
            "stagehand_missing_marks_enable_failed",
            {hooked(), missing(HookErrorKind::enable_failed, mh_error_memory_protect, "memory outside any module")},
            false,
            {"The commander's tag and other marks are not hidden: enable: MH_ERROR_MEMORY_PROTECT, already hooked "
             "by memory outside any module. Another addon or program changed the same game function first, "
             "from memory outside any module. Unload the other addons that change the game, or close overlays, "
             "then load Mistveil again."}},
        HookCase{"stagehand_missing_both_hooks_installed", both_installed, false, {}}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

TEST_F(OptionsPage, ShowsTheSettingsWithoutWritingThemBack) {
    settings.mist = 0.125f;  // 12.5 rounds away from zero
    settings.minimap_opacity = 0.5f;
    settings.range = 1234.4f;
    settings.enabled = false;
    const std::string text = frame();
    EXPECT_NE(text.find("13%"), std::string::npos) << text;
    // 0.125 is 12.5%, which printf-style rounding to the nearest even digit would show as 12%.
    EXPECT_EQ(text.find("12%"), std::string::npos) << text;
    EXPECT_NE(text.find("50%"), std::string::npos) << text;
    EXPECT_NE(text.find("1234"), std::string::npos) << text;
    EXPECT_NE(text.find("300"), std::string::npos) << text;
    EXPECT_NE(text.find("[ ] Enabled"), std::string::npos) << text;
    frame();
    // Compared exactly on purpose: a page that stored what its sliders display would leave 0.13
    // and 1234 here, change the player's values just by being opened, and save them.
    EXPECT_EQ(settings.mist, 0.125f);
    EXPECT_EQ(settings.range, 1234.4f);
    EXPECT_FALSE(settings_dirty);
    EXPECT_EQ(saves_, 0);
}

TEST_F(OptionsPage, TooltipsShowOverTheirWidgetsWithSinglePercentSigns) {
    locate_widgets();
    // The null for "Enabled" means that hovering it shows none of the tips.
    const std::map<std::string, const char*> tips = {
        {"Enabled", nullptr}, {"Toggle key", toggle_tip}, {"Transition", transition_tip}, {"Range", range_tip},
        {"Edge", edge_tip},   {"Mist", mist_tip},         {"Minimap fog", minimap_tip}};
    const char* const all_tips[] = {toggle_tip, transition_tip, range_tip, edge_tip, mist_tip, minimap_tip};
    for (const auto& [label, tip] : tips) {
        set_mouse(at(label, 20), false);
        const std::string text = frame();
        for (const char* any : all_tips) {
            // Requires the widget's own tip and the absence of the other five. The right side
            // compares addresses, so with a null tip it is false for each of them.
            EXPECT_EQ(text.find(any) != std::string::npos, any == tip) << label << ": " << text;
        }
    }
    // The colour editor, between "Edge" and "Mist", has none of them.
    set_mouse(ImVec2(left_ + 20, (spans_["Edge"].bottom + spans_["Mist"].top) * 0.5f), false);
    const std::string text = frame();
    for (const char* any : all_tips) {
        EXPECT_EQ(text.find(any), std::string::npos) << text;
    }
}

// Spells out the steps of click(), because the frames between matter here: the press alone must
// change nothing, and the release must both change the setting and save it.
TEST_F(OptionsPage, ClickOnEnabledSavesInTheFrameOfTheClickEvenWithoutStagehand) {
    slot_view = nullptr;  // the error block shows, the widgets still work
    locate_widgets();
    const ImVec2 box = at("Enabled", 6);
    set_mouse(box, false);
    frame();
    set_mouse(box, true);
    frame();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(saves_, 0);
    set_mouse(box, false);
    frame();
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(saves_in_frame_, 1);
    EXPECT_FALSE(settings_dirty);
    EXPECT_NE(saved_text_.find("\"enabled\": false"), std::string::npos) << saved_text_;
    // A further frame must not save again.
    frame();
    EXPECT_EQ(saves_, 1);
}

// What the toggle key's button shows, from the page's text: the button sits
// between the "Enabled" check box and its label.
std::string toggle_key_shown(const std::string& text) {
    // Starts at the closing bracket, so it matches a ticked and an empty box alike. "[x] Enabled
    // Ctrl+F8 Toggle key" gives "Ctrl+F8"; a text without the box or the label gives an empty
    // string.
    const std::string before = "] Enabled ";
    const std::size_t from = text.find(before);
    const std::size_t label = text.find(" Toggle key", from);
    if (from == std::string::npos || label == std::string::npos) return "";
    return text.substr(from + before.size(), label - from - before.size());
}

TEST_F(OptionsPage, ToggleKeyTakesTheNextKeyPressedWithItsModifiersAndSavesOnce) {
    locate_widgets();
    EXPECT_NE(toggle_key_shown(frame()).find("none"), std::string::npos) << frame();
    set_keys({'G'});  // held before the click: not a press after it
    click(at("Toggle key", 20));
    EXPECT_NE(toggle_key_shown(frame()).find("press a key"), std::string::npos) << frame();
    // set_keys takes the keys that are down now, not the changes, so G is listed again while it is
    // held. Ctrl is new, but a modifier cannot end the wait.
    set_keys({vk_ctrl, 'G'}, true);
    frame();
    set_keys({vk_ctrl, vk_shift, 'G'}, true, true);  // modifiers alone are no key
    frame();
    EXPECT_EQ(saves_, 0);
    EXPECT_EQ(settings.toggle_key, KeyChord{});
    // F is the one key that was up in the frame before and is no modifier, so it is taken,
    // together with the Ctrl and Shift held at that moment. The held G is passed over.
    set_keys({vk_ctrl, vk_shift, 'G', 'F'}, true, true);
    const std::string text = frame();
    EXPECT_EQ(settings.toggle_key, (KeyChord{'F', true, true, false}));
    EXPECT_EQ(saves_in_frame_, 1);
    EXPECT_NE(saved_text_.find("\"toggle_key\": \"Ctrl+Shift+F\""), std::string::npos) << saved_text_;
    // The text comes from the very frame of the key press, so the button has to show the new key
    // without a frame's delay.
    EXPECT_NE(toggle_key_shown(text).find("Ctrl+Shift+F"), std::string::npos) << text;
    set_keys({});
    frame();
    // A press after the wait has ended must not replace the key just chosen.
    set_keys({'H'});  // no longer waiting
    frame();
    set_keys({});
    frame();
    EXPECT_EQ(settings.toggle_key, (KeyChord{'F', true, true, false}));
    EXPECT_EQ(saves_, 1);
}

TEST_F(OptionsPage, ToggleKeyWaitEndsWithEscapeUnchangedOrWithBackspaceCleared) {
    struct Case {
        const char* name;
        int key;
        KeyChord after;
        int saves;
    };
    const KeyChord before{vk_f8, true, false, false};
    // Escape has to leave Ctrl+F8 alone and save nothing; Backspace has to store the empty chord
    // and save once.
    for (const Case& c : {Case{"Escape", key_escape, before, 0}, Case{"Backspace", key_backspace, KeyChord{}, 1}}) {
        settings.toggle_key = before;
        // Both cases run in one test, so the running count starts again for each.
        saves_ = 0;
        locate_widgets();
        EXPECT_NE(toggle_key_shown(frame()).find("Ctrl+F8"), std::string::npos) << c.name;
        click(at("Toggle key", 20));
        set_keys({c.key});
        frame();
        EXPECT_EQ(settings.toggle_key, c.after) << c.name;
        EXPECT_EQ(saves_, c.saves) << c.name;
        set_keys({});
        frame();
        set_keys({'G'});  // the wait is over
        frame();
        set_keys({});
        const std::string text = frame();
        EXPECT_EQ(settings.toggle_key, c.after) << c.name;
        EXPECT_EQ(saves_, c.saves) << c.name;
        EXPECT_NE(toggle_key_shown(text).find(key_chord_name(c.after)), std::string::npos) << c.name << ": " << text;
        // Without a save, saved_text_ would hold nothing from this case, so the text is looked at
        // just where one is expected.
        if (c.saves == 1) {
            EXPECT_NE(saved_text_.find("\"toggle_key\": \"none\""), std::string::npos) << saved_text_;
        }
    }
}

// The two ways of ending the wait without a key. After each of them G is pressed, and neither time
// may it become the toggle key.
TEST_F(OptionsPage, ToggleKeyWaitEndsWithASecondClickOrAFrameWithoutThePage) {
    locate_widgets();
    click(at("Toggle key", 20));
    // The second click lands on the waiting button and takes the wait back instead of starting it
    // anew.
    click(at("Toggle key", 20));
    EXPECT_NE(toggle_key_shown(frame()).find("none"), std::string::npos) << frame();
    set_keys({'G'});
    frame();
    set_keys({});
    click(at("Toggle key", 20));
    // Done by hand because frame() would draw the page. The page has to notice that it was not
    // drawn, or the next key pressed after the window is opened again would be taken by surprise.
    ImGui::NewFrame();  // the options window closed for a frame
    ImGui::Render();
    set_keys({'G'});
    frame();
    set_keys({});
    frame();
    EXPECT_EQ(settings.toggle_key, KeyChord{});
    EXPECT_EQ(saves_, 0);
}

TEST_F(OptionsPage, TheKeyBeingReplacedDoesNotToggleTheFogWhileThePageWaits) {
    settings.toggle_key = KeyChord{vk_f8};
    // Answers yes throughout, so a toggle that fails to happen cannot be put down to the game
    // lacking the keyboard.
    const ForegroundQuery in_foreground = [] { return true; };
    set_keys({});
    check_toggle_key(in_foreground);  // the key seen up before
    locate_widgets();
    click(at("Toggle key", 20));
    // The host's pre-render update runs before the page's frame, with the key just down.
    set_keys({vk_f8});
    // F8 is still the current toggle key and has just gone down, so this call would switch the fog
    // off if it ignored that the page is waiting for a key.
    check_toggle_key(in_foreground);
    frame();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.toggle_key, KeyChord{vk_f8});
    EXPECT_EQ(saves_, 0) << "the same key again is no change";
    set_keys({});
    // The key has to be seen up once, since the next call acts on a key that has gone down since
    // the last look.
    check_toggle_key(in_foreground);
    frame();
    set_keys({vk_f8});
    check_toggle_key(in_foreground);
    EXPECT_FALSE(settings.enabled) << "the key works again once the page stopped waiting";
}

// Separates the two effects of a slider: the setting changes in each frame of the drag, while the
// file is written once, when the button is let go.
TEST_F(OptionsPage, DragOverSeveralFramesSavesOnceWhenItEnds) {
    locate_widgets();
    set_mouse(at("Edge", 20), false);
    frame();
    set_mouse(at("Edge", 20), true);
    frame();
    // Read after the press, which can already move the slider to the mouse. The positions that
    // follow lie further and further right, so the value has to grow each time.
    float last = settings.edge;
    for (const float dx : {50.0f, 80.0f, 110.0f, 140.0f}) {
        set_mouse(at("Edge", dx), true);
        frame();
        EXPECT_GT(settings.edge, last) << "the setting follows the drag at once";
        last = settings.edge;
        EXPECT_TRUE(settings_dirty);
    }
    EXPECT_EQ(saves_, 0);
    set_mouse(at("Edge", 140), false);
    frame();
    EXPECT_EQ(saves_in_frame_, 1);
    EXPECT_FALSE(settings_dirty);
    frame();
    frame();
    EXPECT_EQ(saves_, 1);
    // Compared exactly: the saved text has to keep enough digits to give back the same float.
    EXPECT_EQ(load_settings(saved_text_).edge, settings.edge);
}

TEST_F(OptionsPage, MistSliderAtTwentyStoresTwentyHundredthsInSinglePrecision) {
    locate_widgets();
    // One pixel from the left edge is still the slider's lowest value, so the search starts from
    // 0%.
    float dx = 1;
    set_mouse(at("Mist", dx), false);
    frame();
    set_mouse(at("Mist", dx), true);
    frame();
    ASSERT_EQ(settings.mist, 0.0f);
    // Stops at the first position that gives 20%. The limit on dx keeps a slider that does not
    // respond from looping forever; the checks below then fail.
    while (std::lroundf(settings.mist * 100.0f) < 20 && dx < 200) {
        dx += 1;  // under 2 px per step of the slider: no value is skipped
        set_mouse(at("Mist", dx), true);
        frame();
    }
    set_mouse(at("Mist", dx), false);
    frame();
    // Compares bits, so that a value that merely rounds to 20% does not pass. The nearest float to
    // 0.2 is slightly above it, which is why the file, written with a double's digits, reads
    // 0.20000000298023224.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(settings.mist), std::bit_cast<std::uint32_t>(20 / 100.0f));
    EXPECT_EQ(saves_, 1);
    EXPECT_NE(saved_text_.find("\"mist\": 0.20000000298023224"), std::string::npos) << saved_text_;
}

TEST_F(OptionsPage, ValuesTypedWithCtrlClickAreClampedToTheSlider) {
    struct Case {
        const char* label;
        const char* typed;
        // A pointer to the member lets one loop check different settings, both in memory and in
        // the text loaded back.
        float Settings::*field;
        float expected;
    };
    // 5000 is cut to the range's upper end of 3000, and 5 seconds to 3. The 0 follows the 5 on the
    // same slider, so it starts from 3 and is a real change that has to be saved.
    const Case cases[] = {{"Range", "5000", &Settings::range, 3000.0f},
                          {"Transition", "5", &Settings::transition, 3.0f},
                          {"Transition", "0", &Settings::transition, 0.0f}};
    locate_widgets();
    int saves = 0;
    for (const Case& c : cases) {
        const ImVec2 slider = at(c.label, 60);
        set_mouse(slider, false);
        frame();
        // Ctrl has to be down in the frame of the press: that is what makes Dear ImGui open the
        // slider as a text field.
        set_ctrl(true);
        set_mouse(slider, true);
        frame();
        set_ctrl(false);
        set_mouse(slider, false);
        frame();
        // One more frame for the field to open with its text selected before the characters
        // arrive.
        frame();
        ImGui::GetIO().AddInputCharactersUTF8(c.typed);  // over the field's text, all selected
        frame();
        frame();
        // The setting follows the typing and is already clamped while the field is still open; the
        // save waits until the field is left.
        EXPECT_EQ(settings.*c.field, c.expected) << c.label << " " << c.typed;
        EXPECT_EQ(saves_, saves) << "not while the field is being typed in";
        click(ImVec2(600, 480));  // elsewhere: the field lets go
        EXPECT_EQ(settings.*c.field, c.expected) << c.label << " " << c.typed;
        // saves counts the saves expected so far, one for each case.
        EXPECT_EQ(saves_, ++saves);
        EXPECT_EQ(load_settings(saved_text_).*c.field, c.expected) << saved_text_;
    }
}

TEST_F(OptionsPage, FailedSaveIsLoggedAndClearsTheFlag) {
    // The addon's directory cannot be made: a file stands where its parent should be.
    std::filesystem::create_directories(folder_.path);
    // An ordinary file where a folder is needed, so creating "blocker/Mistveil" fails whatever
    // rights the test runs with.
    std::ofstream(folder_.path / "blocker") << "x";
    // Destroyed first, because the assignment alone would construct the new host while the old one
    // still existed.
    host_.reset();
    host_ = std::make_unique<testing::TestHost>(folder_.path / "blocker" / "Mistveil");
    locate_widgets();
    click(at("Enabled", 6));
    EXPECT_FALSE(settings.enabled);
    // The flag is cleared although nothing was written; if it stayed set, the page would try and
    // log again in each frame. The single line expected below depends on this, and the change
    // itself stays in memory.
    EXPECT_FALSE(settings_dirty);
    const testing::LogLine failed{2, "Mistveil",
                                  "settings.json could not be written. A file stands in place of the addon's folder."};
    ASSERT_EQ(host_->lines, std::vector<testing::LogLine>{failed});
    click(at("Enabled", 6));  // the next change tries again
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(host_->lines, (std::vector<testing::LogLine>{failed, failed}));
    EXPECT_EQ(saves_, 0);
}

namespace map_kinds_and_this_map {

const char* const kinds_title = "Fog on maps of these kinds:";
const char* const no_map = "No map is known yet.";
const char* const fog_off_button = "Turn the fog off here";
const char* const fog_on_button = "Turn the fog back on here";
const char* const off_tip = "Turns the fog off on this map, for every visit.";
const char* const on_tip = "Turns the fog on again on this map.";

// The page with the game's records: in gameplay on map 1155, of the open world.
class MapOptions : public OptionsPage {
protected:
    // The base comes first, since it resets the settings and the page's state; the game's records
    // are then added on top. In set_map the first number is the map's id and the second its type,
    // and the cases below read type 5 as open world, 2 as PvP and 41 as other.
    void SetUp() override {
        OptionsPage::SetUp();
        links_.set_map(1155, 5);
        mumble_link = links_.mumble.data();
        host_link = links_.host.data();
    }
    // The two globals point into links_, which is destroyed with the fixture, so they are cleared
    // before that.
    void TearDown() override {
        mumble_link = nullptr;
        host_link = nullptr;
        OptionsPage::TearDown();
    }

    // Where on the row at `y` the widget is; the row is swept from the left.
    ImVec2 find_on_row(const std::string& name, float y) {
        // Steps 2 pixels at a time and returns a point 4 pixels further in than the first hit, to
        // be clear of the widget's edge. A first hit at x = 100 gives 104.
        for (float x = left_; x < 690; x += 2) {
            set_mouse(ImVec2(x, y), false);
            frame();
            if (hovered_ == row_ids_.at(name)) {
                set_mouse(ImVec2(600, 480), false);
                return ImVec2(x + 4, y);
            }
        }
        // Reports the failure and returns the resting place, so that the rest of the test clicks
        // on nothing.
        ADD_FAILURE() << name << " not found on the row at " << y;
        return ImVec2(600, 480);
    }
    float kinds_row() const { return spans_.at("Open world").middle(); }
    // Relies on the map's line being the very next framed line below the check boxes. Both rows
    // need locate_widgets() to have run.
    float map_row() const { return kinds_row() + ImGui::GetFrameHeightWithSpacing(); }

    testing::LinkRecords links_;
};

struct LineCase {
    const char* name;
    // A plain function pointer, so the lambdas given here cannot capture; they work on the records
    // and settings passed in, or on the globals.
    void (*arrange)(testing::LinkRecords&, Settings&);
    std::vector<std::string> shown;  // after the check boxes, in order
    bool button;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class MapLine : public MapOptions, public ::testing::WithParamInterface<LineCase> {};

// The line without a button matters as much as the one with it: where the map is unknown, its kind
// is off or the list is full, neither label may appear.
TEST_P(MapLine, NamesTheMapAndOffersTheButtonOnlyWhereItCanWork) {
    const LineCase& c = GetParam();
    c.arrange(links_, settings);
    const std::string text = frame();
    std::vector<std::string> page = {"Minimap fog", kinds_title};
    for (const MapKind kind : map_kinds) {
        // The expected ticks are taken from the arranged settings: a kind in map_kinds_off shows
        // an empty box.
        page.push_back((settings.map_kinds_off.contains(kind) ? "[ ] " : "[x] ") + std::string(map_kind_label(kind)));
    }
    page.insert(page.end(), c.shown.begin(), c.shown.end());
    expect_in_order(text, page);
    // Reads the first expected line, so a case has to list at least one. This compares text, not
    // addresses, as shown holds strings.
    EXPECT_EQ(text.find(no_map) != std::string::npos, c.shown.front() == no_map) << text;
    if (!c.button) {
        EXPECT_EQ(text.find(fog_off_button), std::string::npos) << text;
        EXPECT_EQ(text.find(fog_on_button), std::string::npos) << text;
    }
    // Showing the page, twice here, must not write anything, whatever state the case arranged.
    frame();
    EXPECT_EQ(saves_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MapLine,
    ::testing::Values(
        LineCase{"open_world",
                 [](testing::LinkRecords&, Settings&) {},
                 {"This map: 1155, open world", fog_off_button},
                 true},
        LineCase{"off_by_its_id",
                 [](testing::LinkRecords&, Settings& s) { s.maps_off.insert(1155); },
                 {"This map: 1155, open world", fog_on_button},
                 true},
        LineCase{"off_by_its_kind",
                 [](testing::LinkRecords& l, Settings& s) {
                     // The map is off both by its kind and by its id, and the kind wins: removing
                     // the id would not bring the fog back, so no button is offered.
                     l.set_map(350, 2);
                     s.map_kinds_off.set(MapKind::pvp, true);
                     s.maps_off.insert(350);
                 },
                 {"This map: 350, PvP. The fog is off on maps of this kind."},
                 false},
        LineCase{"an_unknown_type",
                 [](testing::LinkRecords& l, Settings&) { l.set_map(77, 41); },
                 {"This map: 77, other", fog_off_button},
                 true},
        LineCase{"a_thousand_maps_off_already",
                 [](testing::LinkRecords&, Settings& s) {
                     // insert returns false once the set is full, which ends the loop. The ids run
                     // up from 2000, so map 1155 is not among the thousand and there is no room to
                     // add it.
                     for (std::int64_t id = 2000; s.maps_off.insert(id); ++id) {
                     }
                 },
                 {"This map: 1155, open world", "(the fog is off on 1,000 maps: no more can be added)"},
                 false},
        LineCase{"a_thousand_maps_with_this_one",
                 [](testing::LinkRecords&, Settings& s) {
                     // Fills the set in the same way but starts with this map's own id. Turning
                     // the fog back on removes an entry and needs no room, so the button stays.
                     for (std::int64_t id = 1155; s.maps_off.insert(id); ++id) {
                     }
                 },
                 {"This map: 1155, open world", fog_on_button},
                 true},
        LineCase{
            "out_of_gameplay", [](testing::LinkRecords& l, Settings&) { l.set_in_gameplay(false); }, {no_map}, false},
        LineCase{"no_map_id", [](testing::LinkRecords& l, Settings&) { l.set_map(0, 5); }, {no_map}, false},
        LineCase{"no_mumble_link", [](testing::LinkRecords&, Settings&) { mumble_link = nullptr; }, {no_map}, false},
        LineCase{"no_host_link", [](testing::LinkRecords&, Settings&) { host_link = nullptr; }, {no_map}, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The "map_kinds_off" member of a saved text, on one line.
std::string saved_kinds(const std::string& saved) {
    // Cuts from this member's name up to the next one, so it relies on "maps_off" being saved
    // right after it; the comma between them stays in the result. If either name is missing, the
    // whole text comes back and shows up in the failed comparison.
    const std::size_t from = saved.find("\"map_kinds_off\"");
    const std::size_t to = saved.find("\"maps_off\"");
    return from == std::string::npos || to == std::string::npos ? saved : flat(saved.substr(from, to - from));
}

TEST_F(MapOptions, EachKindsCheckBoxTurnsItsKindOffAndOnAgainSavingOnceEachTime) {
    locate_widgets();
    const char* const tips[] = {"The open world's maps, with its cities and other small maps.",
                                "Dungeons, raids and story instances.", "PvP matches and tournaments.",
                                "The large-scale PvP maps, their side maps and their lobby.",
                                "Maps of every other kind, such as the tutorial, and kinds the game adds later."};
    const char* const keys[] = {"open_world", "instances", "pvp", "world_pvp", "other"};
    for (std::size_t i = 0; i < map_kind_count; ++i) {
        const std::string label = map_kind_label(map_kinds[i]);
        // locate_widgets() has found the first box of the row. The others stand to its right and
        // are looked for by moving along that row.
        const ImVec2 box = i == 0 ? at("Open world", 6) : find_on_row(label, kinds_row());
        set_mouse(box, false);
        const std::string hovered = frame();
        for (const char* tip : tips) {
            // Each box has to show its own tip and none of its neighbours'.
            EXPECT_EQ(hovered.find(tip) != std::string::npos, tip == tips[i]) << label << ": " << hovered;
        }
        const int before = saves_;
        click(box);
        EXPECT_EQ(saves_, before + 1) << label;
        EXPECT_TRUE(settings.map_kinds_off.contains(map_kinds[i])) << label;
        // Just this kind may be listed, which also shows that the click on the previous box had
        // been undone in the file.
        EXPECT_EQ(saved_kinds(saved_text_), "\"map_kinds_off\": [ \"" + std::string(keys[i]) + "\" ],") << saved_text_;
        EXPECT_NE(frame().find("[ ] " + label), std::string::npos) << label;
        click(box);
        EXPECT_EQ(saves_, before + 2) << label;
        EXPECT_EQ(settings.map_kinds_off, MapKindSet{}) << label;
        EXPECT_EQ(saved_kinds(saved_text_), "\"map_kinds_off\": [],") << saved_text_;
    }
    frame();
    // Five kinds with two clicks each make ten saves; the extra frame must not add another.
    EXPECT_EQ(saves_, 10);
}

TEST_F(MapOptions, TheButtonTurnsTheFogOffOnThisMapAndOnAgainSavingOnceEachTime) {
    // Put in out of order, with this map's id lying between them, so the saved list shows that it
    // is written in ascending order and that the other entries survive both clicks.
    settings.maps_off.insert(2000);
    settings.maps_off.insert(7);
    locate_widgets();
    const ImVec2 button = find_on_row("this map", map_row());
    set_mouse(button, false);
    std::string text = frame();
    EXPECT_NE(text.find(off_tip), std::string::npos) << text;
    click(button);
    EXPECT_EQ(saves_, 1);
    EXPECT_NE(flat(saved_text_).find("\"maps_off\": [ 7, 1155, 2000 ],"), std::string::npos) << saved_text_;
    // The mouse still rests on the button, so this frame shows the new label and the new tip
    // together.
    text = frame();
    EXPECT_NE(text.find(fog_on_button), std::string::npos) << text;
    EXPECT_NE(text.find(on_tip), std::string::npos) << text;

    click(button);  // the same item, labelled the other way
    EXPECT_EQ(saves_, 2);
    EXPECT_NE(flat(saved_text_).find("\"maps_off\": [ 7, 2000 ],"), std::string::npos) << saved_text_;
    EXPECT_NE(frame().find(fog_off_button), std::string::npos);
    frame();
    EXPECT_EQ(saves_, 2);
}

}  // namespace map_kinds_and_this_map

}  // namespace
}  // namespace mistveil
