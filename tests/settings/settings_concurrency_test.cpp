// Two processes save the settings in a loop, as two game clients sharing one
// addon folder would, while this one reads the file: every read must find one
// whole save, and the file must end with the range of one of the two last
// saves. Each save finds the other's file changed on disk and puts its own
// change (the range) over the other's values, so the other settings are
// those that one of the two set.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/settings/child_process.h"
#include "tests/settings/concurrent_saves.h"
#include "tests/support/settings_test_host.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

using testing::ChildProcess;
using testing::SettingsTestHost;
using testing::TempFolder;

#ifdef _WIN32
constexpr int saves_per_process = 100;  // a process start and a save cost more under Wine
#else
constexpr int saves_per_process = 200;
#endif

// The most of settings.json that the addon reads.
constexpr std::size_t addon_read_limit = 64 * 1024;

// The file as the addon reads it; empty with `opened` false when it would not open.
std::string read_as_the_addon_does(const std::filesystem::path& path, bool& opened) {
    std::string text;
    FileStep step = FileStep::failed;
    std::FILE* file = open_for_reading(path, step);
    opened = file != nullptr;
    if (file != nullptr) {
        text = read_text_at_most(file, addon_read_limit);
        std::fclose(file);
    }
#ifdef _WIN32
    // Its bytes: the saved text's lines end in CR LF there.
    std::string lines;
    for (const char c : text) {
        if (c != '\r') lines += c;
    }
    text = lines;
#endif
    return text;
}

TEST(ConcurrentSaves, EveryReadFindsOneWholeSaveAndTheFileEndsAsALastSave) {
    TempFolder folder{"concurrent-saves"};
    const std::filesystem::path directory = folder.path / "Mistveil";
    const std::filesystem::path file = directory / "settings.json";
    SettingsTestHost host(directory);
    settings = testing::saver_values(0, 0);
    save_settings();
    ASSERT_TRUE(host.lines.empty());

    const std::string count = std::to_string(saves_per_process);
    ChildProcess first("settings_saver", {directory.string(), "0", count});
    ChildProcess second("settings_saver", {directory.string(), "1", count});
    ASSERT_TRUE(first.started() && second.started());

    int reads = 0;
    std::vector<std::string> broken;
    do {
        bool opened = false;
        const std::string text = read_as_the_addon_does(file, opened);
        ++reads;
        // A whole save is strict JSON and is exactly what saving its own values writes.
        if (!opened) {
            broken.push_back("(the file could not be opened)");
        } else if (!nlohmann::json::accept(text) || settings_to_json(load_settings(text)) != text) {
            broken.push_back(text);
        }
    } while (first.running() || second.running());

    EXPECT_EQ(first.exit_code(), 0) << "a save of the first process failed";
    EXPECT_EQ(second.exit_code(), 0) << "a save of the second process failed";
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << reads << " reads found no whole save; the first:\n"
                                << broken.front();
    bool opened = false;
    const std::string last = read_as_the_addon_does(file, opened);
    const Settings ended = load_settings(last);
    EXPECT_EQ(settings_to_json(ended), last);
    const int last_save = saves_per_process - 1;
    EXPECT_TRUE(ended.range == testing::saver_values(0, last_save).range ||
                ended.range == testing::saver_values(1, last_save).range)
        << last;
    // The other settings are one saver's own, whole.
    const auto as_set_by = [&](int saver) {
        Settings s = testing::saver_values(saver, last_save);
        s.range = ended.range;
        return settings_to_json(s);
    };
    EXPECT_TRUE(last == as_set_by(0) || last == as_set_by(1)) << last;
    EXPECT_EQ(testing::names_in(directory), std::vector<std::string>{"settings.json"})
        << "a temporary file was left behind";
    std::printf("%d reads while two processes saved %d times each\n", reads, saves_per_process);
}

}  // namespace
}  // namespace mistveil
