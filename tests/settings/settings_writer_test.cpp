// The background writer of settings.json as a loaded addon runs it: saves
// that fail stay pending and land later with one warning for the run of
// failures, the last of several saves wins, and an unload tries a pending
// save once more. On Windows another process holds the file without sharing,
// as an editor, a backup tool or a virus scan would, at load and during saves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "settings/key_chord.h"
#include "settings/settings_writer.h"
#include "settings/settings.h"
#include "tests/settings/child_process.h"
#include "tests/support/settings_test_host.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

using testing::LogLine;
using testing::names_in;
using testing::read_file;
using testing::SettingsTestHost;
using testing::TempFolder;

const LogLine not_written{2, "Mistveil", "settings.json could not be written. It is marked read-only."};
const LogLine held_open{2, "Mistveil", "settings.json could not be written. Another program holds it open."};
const LogLine landed_late{4, "Mistveil", "the pending save of settings.json has been written"};

// Longer than a failed save's retry comes, with room for a slow machine.
constexpr std::int64_t retry_wait_ms = 5000;

Settings with_range(float range) {
    Settings s;
    s.range = range;
    return s;
}

class SettingsWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(directory);
        settings = Settings{};
        start_settings_writer();
    }
    void TearDown() override {
        stop_settings_writer();
        set_read_only(false);
        settings = Settings{};
    }

    void save(float range) {
        settings.range = range;
        save_settings();
    }
    // The file's text as the addon wrote it, read in text mode.
    std::string on_disk() const { return read_file(file, std::ios::in); }
    // The read-only mark (no write permission anywhere else): a save cannot replace the file.
    void set_read_only(bool read_only) {
        std::error_code ignored;
        constexpr auto all_write = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write;
        std::filesystem::permissions(
            file, read_only ? all_write : std::filesystem::perms::owner_write,
            read_only ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add, ignored);
    }
    // A first save that lands, then one that fails with the run's warning.
    void saved_then_failing(float landed_range, float failing_range) {
        save(landed_range);
        ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
        set_read_only(true);
        save(failing_range);
        EXPECT_EQ(lines_once_tried(), std::vector<LogLine>{not_written});
    }
    // The log as it stands once the writer has nothing in hand.
    std::vector<LogLine> lines_once_tried() {
        EXPECT_TRUE(wait_for_settings_writer(retry_wait_ms, false));
        return host.lines;
    }

    TempFolder folder{"settings-writer"};
    std::filesystem::path directory = folder.path / "Mistveil";
    std::filesystem::path file = directory / "settings.json";
    SettingsTestHost host{directory};
};

TEST_F(SettingsWriter, ASaveLandsWithoutALine) {
    save(1500);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1500)));
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsWriter, AFailedSaveStaysPendingWithOneWarningAndTheLastChangeLandsOnItsOwn) {
    saved_then_failing(1000, 1100);
    // The next changes try again at once, in the same run of failures: no new line.
    save(1200);
    save(1300);
    EXPECT_EQ(lines_once_tried(), std::vector<LogLine>{not_written});
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1000)));

    // Writable again, with no change since: the retry about once a second lands the last change.
    set_read_only(false);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1300)));
    EXPECT_EQ(host.lines, (std::vector<LogLine>{not_written, landed_late}));

    // A new run of failures has its own warning.
    set_read_only(true);
    save(1400);
    EXPECT_EQ(lines_once_tried(), (std::vector<LogLine>{not_written, landed_late, not_written}));
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsWriter, ManySavesInARowEndAsTheLastOne) {
    for (int i = 0; i < 200; ++i) save(1000.0f + static_cast<float>(i));
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1199)));
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsWriter, AnUnloadTriesAPendingSaveOnceMore) {
    saved_then_failing(1000, 1700);
    set_read_only(false);
    stop_settings_writer();  // before the retry of once a second
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1700)));
    EXPECT_EQ(host.lines, (std::vector<LogLine>{not_written, landed_late}));
}

TEST_F(SettingsWriter, AnUnloadWithASaveThatStillFailsEndsWithNoOtherLine) {
    saved_then_failing(1000, 1700);
    stop_settings_writer();
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1000)));
    EXPECT_EQ(host.lines, std::vector<LogLine>{not_written});
    // After the unload saves are written at once again, as before a load.
    set_read_only(false);
    save(1800);
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1800)));
}

TEST_F(SettingsWriter, AnUnreadableFileIsKeptAsideByTheWriterBeforeItsFirstSave) {
    stop_settings_writer();
    std::ofstream(file, std::ios::binary) << "{\"range\": 1500,, }";
    read_settings_file();
    start_settings_writer();
    ASSERT_EQ(host.lines.size(), 1u);
    host.lines.clear();
    save(2000);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(read_file(directory / "settings.unreadable.json", std::ios::binary), "{\"range\": 1500,, }");
    EXPECT_EQ(on_disk(), settings_to_json(with_range(2000)));
}

// A player who edits settings.json by hand while the game runs, and the
// file's state as the load found it.
class ChangedOnDisk : public SettingsWriter {
protected:
    // The file as the load reads it, with `bytes` in it (nothing: no file).
    void loaded_with(const char* bytes) {
        if (bytes != nullptr) write(bytes);
        read_settings_file();
    }
    void write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    // The record that the file now holds.
    Settings in_file() const { return load_settings(read_file(file, std::ios::binary)); }
};

const LogLine read_again{4, "Mistveil", "settings.json had changed on disk, so it was read again before the save"};

TEST_F(ChangedOnDisk, AHandEditWhileTheGameRunsSurvivesTheNextChangeAndThePageTakesIt) {
    loaded_with("{\"range\": 1500}");
    EXPECT_FLOAT_EQ(settings.range, 1500);
    // By hand, in an editor, while the game runs.
    write("{\n  \"range\": 1500,\n  \"edge\": 100, // softer\n  \"toggle_key\": \"Ctrl+F8\"\n}");
    settings.mist = 0.5f;  // then a change on the page
    save_settings();
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    Settings expected;
    expected.range = 1500;
    expected.edge = 100;
    expected.toggle_key = KeyChord{0x77, true, false, false};
    expected.mist = 0.5f;
    EXPECT_EQ(on_disk(), settings_to_json(expected));
    EXPECT_EQ(host.lines, std::vector<LogLine>{read_again});

    // The next frame: the page shows the file's values, and a change begun
    // since the save (a drag not let go yet) stays as it is.
    settings.minimap_opacity = 0.25f;
    ASSERT_TRUE(take_settings_read_again(settings));
    EXPECT_FALSE(take_settings_read_again(settings));
    Settings shown = expected;
    shown.minimap_opacity = 0.25f;
    EXPECT_EQ(settings_to_json(settings), settings_to_json(shown));

    // The file is the addon's own again: the next save writes without reading it.
    save_settings();
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(on_disk(), settings_to_json(shown));
    EXPECT_EQ(host.lines, std::vector<LogLine>{read_again});
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(ChangedOnDisk, AFileMadeUnreadableByHandIsKeptAsideWithOneWarning) {
    loaded_with("{\"range\": 1500}");
    const std::string broken = "{\"range\": 1600,, \"edge\": 100}";
    write(broken);
    settings.mist = 0.5f;
    save_settings();
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(host.lines, (std::vector<LogLine>{{2, "Mistveil",
                                                 "settings.json changed on disk and is not valid JSON, so it was kept "
                                                 "as settings.unreadable.json and the settings in the game were saved "
                                                 "in its place."}}));
    EXPECT_EQ(read_file(directory / "settings.unreadable.json", std::ios::binary), broken);
    Settings expected;
    expected.range = 1500;
    expected.mist = 0.5f;
    EXPECT_EQ(on_disk(), settings_to_json(expected));
    EXPECT_FALSE(take_settings_read_again(settings));
}

// An editor or a sync tool caught mid-save at load: the file empty (or with
// its byte-order mark alone), completed a moment later.
class CompletedMeanwhile : public ChangedOnDisk, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompletedMeanwhile, IsTakenAtTheNextSaveInsteadOfReplaced) {
    loaded_with(GetParam());
    EXPECT_EQ(settings_to_json(settings), settings_to_json(Settings{}));
    EXPECT_TRUE(host.lines.empty());
    write("\xEF\xBB\xBF{\"range\": 1500, \"edge\": 100, \"enabled\": false}");
    settings.mist = 0.5f;
    save_settings();
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    Settings expected;
    expected.range = 1500;
    expected.edge = 100;
    expected.enabled = false;
    expected.mist = 0.5f;
    EXPECT_EQ(settings_to_json(in_file()), settings_to_json(expected));
    EXPECT_EQ(host.lines, std::vector<LogLine>{read_again});
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(AtLoad, CompletedMeanwhile, ::testing::Values("", "\xEF\xBB\xBF", "\xFF\xFE", nullptr),
                         [](const auto& info) {
                             const char* bytes = info.param;
                             if (bytes == nullptr) return std::string("NoFile");
                             if (*bytes == '\0') return std::string("Empty");
                             return std::string(*bytes == '\xEF' ? "Utf8ByteOrderMarkAlone"
                                                                 : "Utf16ByteOrderMarkAlone");
                         });

#ifdef _WIN32

// settings_file_holder: opens `path` without sharing, says so by making
// `ready`, holds it for `ms` and exits.
class Holder {
public:
    Holder(const std::filesystem::path& path, int ms, const std::filesystem::path& ready)
        : ready_(ready), process_("settings_file_holder", {path.string(), std::to_string(ms), ready.string()}) {}

    // Whether it holds the file (false: it never came to).
    bool holding() {
        for (int i = 0; i < 10000 && process_.started(); ++i) {
            if (std::filesystem::exists(ready_)) return true;
            if (!process_.running()) return false;
            Sleep(1);
        }
        return false;
    }
    // Waits for its end; its exit code (0: it held the file for the whole time).
    int wait() { return process_.exit_code(); }

private:
    std::filesystem::path ready_;
    testing::ChildProcess process_;
};

class HeldSettingsFile : public SettingsWriter {
protected:
    std::filesystem::path ready = folder.path / "holding";
    const std::string players_file = "{\n  // mine\n  \"range\": 1500,\n  \"edge\": 100\n}";
};

TEST_F(HeldSettingsFile, HeldFor100msAtLoadIsReadAfterTheWait) {
    stop_settings_writer();
    std::ofstream(file, std::ios::binary) << players_file;
    Holder holder(file, 100, ready);
    ASSERT_TRUE(holder.holding());
    read_settings_file();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_FLOAT_EQ(settings.range, 1500);
    EXPECT_FLOAT_EQ(settings.edge, 100);
    EXPECT_TRUE(host.lines.empty());
    start_settings_writer();
    save(1600);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(HeldSettingsFile, HeldFor2sAtLoadIsKeptAsideWithItsWarningAndNeverOverwrittenUnseen) {
    stop_settings_writer();
    std::ofstream(file, std::ios::binary) << players_file;
    Holder holder(file, 2000, ready);
    ASSERT_TRUE(holder.holding());
    read_settings_file();
    start_settings_writer();
    EXPECT_FLOAT_EQ(settings.range, 900);
    ASSERT_EQ(host.lines,
              (std::vector<LogLine>{{2, "Mistveil",
                                     "settings.json is held open by another program, so the defaults are used; it "
                                     "will be kept as settings.unreadable.json when the settings are next saved."}}));
    // A change while it is still held waits, with one warning.
    save(1700);
    std::vector<LogLine> lines = lines_once_tried();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], held_open);
    EXPECT_EQ(holder.wait(), 0);
    // Let go: kept aside whole, then replaced.
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(read_file(directory / "settings.unreadable.json", std::ios::binary), players_file);
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1700)));
    EXPECT_EQ(host.lines.back(), landed_late);
}

TEST_F(HeldSettingsFile, ASaveDuringA20msHoldLandsWithoutAWarning) {
    save(1000);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    Holder holder(file, 20, ready);
    ASSERT_TRUE(holder.holding());
    save(1800);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1800)));
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

TEST_F(HeldSettingsFile, ASaveDuringA2sHoldLandsAfterItWithOneWarning) {
    save(1000);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    Holder holder(file, 2000, ready);
    ASSERT_TRUE(holder.holding());
    save(1900);
    // Held, the file cannot be read here either: what it held shows after the hold.
    EXPECT_EQ(lines_once_tried(), std::vector<LogLine>{held_open});
    EXPECT_EQ(holder.wait(), 0);
    ASSERT_TRUE(wait_for_settings_writer(retry_wait_ms, true));
    EXPECT_EQ(on_disk(), settings_to_json(with_range(1900)));
    EXPECT_EQ(host.lines, (std::vector<LogLine>{held_open, landed_late}));
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"settings.json"});
}

#endif

}  // namespace
}  // namespace mistveil
