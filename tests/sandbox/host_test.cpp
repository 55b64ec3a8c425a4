// The real mistveil.dll in the stand-in host.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "addon/version.h"
#include "sandbox/host.h"
#include "tests/support/test_files.h"

namespace mistveil::sandbox {
namespace {

// These tests load mistveil.dll into a Host and check what comes back: the addon's record, its log
// lines and the settings.json it leaves on disk. Each test builds its own Host and calls
// load_library before anything that needs the addon. The settings tests put their files in place
// before load_addon, click through drawn frames, and read the results only after unload_addon.
std::filesystem::path dll_path() {
    wchar_t self[MAX_PATH] = {};
    // A null module means the running program's own file, so the DLL is looked for beside the test
    // executable, whatever the working directory.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "mistveil.dll";
}

TEST(SandboxHost, GetAddonDefGivesTheSameRecordEveryTime) {
    Host host({});
    ASSERT_TRUE(host.load_library(dll_path()));
    AddonDef* first = host.addon_def();
    // Copied before the second call: both calls return one pointer, so only a copy can show that
    // the bytes changed.
    const AddonDef copy = *first;
    AddonDef* second = host.addon_def();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(&copy, second, sizeof(AddonDef)), 0);

    EXPECT_LT(first->signature, 0);
    EXPECT_EQ(first->api_revision, 6);
    EXPECT_STREQ(first->name, "Mistveil");
    // The build's version (its project() version), which the page and the load line say too.
    const std::string version = std::to_string(first->version.major) + "." + std::to_string(first->version.minor) +
                                "." + std::to_string(first->version.build);
    EXPECT_EQ(version, addon_version);
    EXPECT_EQ(first->version.revision, 0);
    EXPECT_STREQ(first->author, "Tarnwick");
    EXPECT_STREQ(first->description,
                 "Hides everything further than a range from your character: the world, names and the minimap.");
    EXPECT_NE(first->load, nullptr);
    EXPECT_NE(first->unload, nullptr);
    EXPECT_EQ(first->flags, 0);
    EXPECT_EQ(first->update_provider, 3);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(first->update_link).rfind("https://", 0), 0u);
}

TEST(SandboxHost, WithoutDataLinksLoadAndUnloadCompleteAndLogNothingAboutThem) {
    HostOptions options;
    options.data_links = false;
    Host host(options);
    ASSERT_TRUE(host.load_library(dll_path()));
    host.load_addon();
    for (int i = 0; i < 5; ++i) host.run_frame();
    host.unload_addon();
    for (const HostLogLine& line : host.log()) {
        EXPECT_EQ(line.channel, "Mistveil");
        // find is case-sensitive, hence the second check with a capital.
        EXPECT_EQ(line.message.find("link"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("Link"), std::string::npos) << line.message;
    }
}

}  // namespace
}  // namespace mistveil::sandbox

namespace mistveil::sandbox {
namespace {

// One frame of the host's options window with the mouse at `mouse`.
void options_frame(Host& host, ImVec2 mouse, bool button_down) {
    // click_enabled reads HoveredId from the current context afterwards, so this also chooses the
    // context it reads.
    ImGui::SetCurrentContext(host.imgui_context());
    host.set_mouse(mouse.x, mouse.y, button_down);
    host.begin_imgui_frame(640, 480, 1.0f / 60.0f);
    host.options_window(20, 20, 520, 330);
    host.end_imgui_frame();
}

// Clicks the page's first widget, the "Enabled" check box: the only change
// that makes the addon write its settings. Text lines carry no item id, so the
// first id met going down the page's left edge is the check box's.
void click_enabled(Host& host) {
    for (float y = 45; y < 330; y += 2) {
        const ImVec2 at(36, y);
        options_frame(host, at, false);
        // Dear ImGui clears HoveredId when a frame begins and sets it as widgets are drawn, so it
        // is read after the hover frame.
        if (ImGui::GetCurrentContext()->HoveredId != 0) {
            // A check box toggles on release over it, so the click takes a frame down and a frame
            // up. Returning then keeps a second click from toggling it back.
            options_frame(host, at, true);
            options_frame(host, at, false);
            return;
        }
    }
    ADD_FAILURE() << "no widget found on the options page";
}

// The warning of a failed save, whatever its reason.
bool not_written(const std::string& warning) { return warning.rfind("settings.json could not be written.", 0) == 0; }

TEST(SandboxSettings, ASettingsFileIsReadAndClampedAndTheClickedPageSavesIt) {
    Host host({});
    std::filesystem::create_directories(host.addon_directory());
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the addon loads.
    std::ofstream(host.addon_directory() / "settings.json")
        << R"({"enabled": false, "range": 5000, "mist": -3, "colour": [2, 0.5, -1]})";
    ASSERT_TRUE(host.load_library(dll_path()));
    host.load_addon();
    click_enabled(host);
    host.unload_addon();

    const std::string text = mistveil::testing::read_file(host.addon_directory() / "settings.json", std::ios::in);
    // With exceptions off, broken JSON gives a discarded value, which fails the is_object check
    // and prints the text.
    const auto saved = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << text;
    EXPECT_EQ(saved["enabled"], true);  // toggled from the file's false
    EXPECT_EQ(saved["range"], 3000.0);
    EXPECT_EQ(saved["mist"], 0.0);
    EXPECT_EQ(saved["colour"], nlohmann::json::array({1.0, 0.5, 0.0}));
    // The file had no "edge", so the save also writes settings it did not name.
    EXPECT_EQ(saved["edge"], 300.0);
    const std::vector<std::string> warnings = host.messages(2);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), not_written), 0);
}

TEST(SandboxSettings, AnAddonDirectoryThatCannotBeWrittenGivesTheWarningAndNoCrash) {
    Host host({});
    std::filesystem::create_directories(host.addon_root());
    // Only the parent folder was created, so this makes a plain file under the addon folder's own
    // name.
    std::ofstream(host.addon_directory()) << "a file where the directory should be";
    ASSERT_TRUE(host.load_library(dll_path()));
    host.load_addon();
    click_enabled(host);
    host.unload_addon();
    const std::vector<std::string> warnings = host.messages(2);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "settings.json could not be written. A file stands in place of the addon's folder."),
              1);
    // Any reason counts here, so together with the exact match above this rules out a second
    // failed save with another reason.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), not_written), 1);
}

}  // namespace
}  // namespace mistveil::sandbox
