// Allocation failures in the read and the save of settings.json: every
// operator new of this program can be made to fail, one at a time, at each
// allocation that a read or a save makes. Nothing may escape, the file must
// stay whole, and each failure must give exactly one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>

#include "settings/settings_writer.h"
#include "settings/settings.h"
#include "tests/support/settings_test_host.h"
#include "tests/support/allocation_hook.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

using testing::LogLine;
using testing::names_in;
using testing::read_file;
using testing::SettingsTestHost;
using testing::TempFolder;

// The allocation (counted from the arming) that fails; negative: none.
long fail_at = -1;
bool failed = false;

void arm(long allocation) {
    failed = false;
    fail_at = allocation;
    testing::allocation_hook = [] {
        if (fail_at >= 0 && fail_at-- == 0) {
            failed = true;
            throw std::bad_alloc();
        }
    };
}

// Whether the armed allocation was reached (and failed).
bool disarm() {
    testing::allocation_hook = nullptr;
    fail_at = -1;
    return failed;
}

class SettingsAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(directory);
        std::ofstream(file, std::ios::binary) << previous;
    }
    void TearDown() override { settings = Settings{}; }
    TempFolder folder{"settings-allocation"};
    std::filesystem::path directory = folder.path / "Mistveil";
    std::filesystem::path file = directory / "settings.json";
    const std::string previous = R"({"range": 1500})";
};

TEST_F(SettingsAllocation, AFailureAnywhereInTheReadGivesTheDefaultsAndOneWarning) {
    long allocation = 0;
    for (;; ++allocation) {
        SettingsTestHost host(directory);
        host.lines.reserve(4);
        settings = Settings{};
        settings.range = 1234;
        arm(allocation);
        EXPECT_NO_THROW(read_settings_file()) << "allocation " << allocation;
        if (!disarm()) {
            EXPECT_FLOAT_EQ(settings.range, 1500);  // every allocation of the read was tried
            EXPECT_TRUE(host.lines.empty());
            std::printf("each of the read's %ld allocations failed once\n", allocation);
            break;
        }
        EXPECT_FLOAT_EQ(settings.range, 900) << "allocation " << allocation;
        EXPECT_EQ(host.lines,
                  (std::vector<LogLine>{{2, "Mistveil",
                                         "settings.json could not be read, so the defaults are used; it will be kept "
                                         "under another name when the settings are next saved."}}))
            << "allocation " << allocation;
    }
    EXPECT_GT(allocation, 0);
}

TEST_F(SettingsAllocation, AFailureAnywhereInTheSaveLeavesAWholeFileAndSaysSoWhenItWasNotSaved) {
    Settings changed;
    changed.range = 2500;
    const std::string saved = settings_to_json(changed);
    long allocation = 0;
    for (;; ++allocation) {
        std::ofstream(file, std::ios::binary) << previous;
        SettingsTestHost host(directory);
        host.lines.reserve(4);
        read_settings_file();  // as at load: the save then looks whether the file changed since
        settings = changed;
        arm(allocation);
        EXPECT_NO_THROW(save_settings()) << "allocation " << allocation;
        const bool reached = disarm();
        const std::string now = read_file(file, std::ios::in);  // in text mode, as the saved text was given
        if (now == previous) {
            EXPECT_EQ(host.lines,
                      (std::vector<LogLine>{{2, "Mistveil", "settings.json could not be written. Memory ran out."}}))
                << "allocation " << allocation;
        } else {
            EXPECT_EQ(now, saved) << "allocation " << allocation;
            EXPECT_TRUE(host.lines.empty()) << "allocation " << allocation;
        }
        EXPECT_EQ(names_in(directory).size(), 1u) << "a temporary file was left, allocation " << allocation;
        if (!reached) {
            EXPECT_EQ(now, saved);
            std::printf("each of the save's %ld allocations failed once\n", allocation);
            break;
        }
    }
    EXPECT_GT(allocation, 0);
}

TEST_F(SettingsAllocation, AWriterThatCannotStartSaysSoOnceAndSavesStillLand) {
    const std::string not_started =
        "The settings' writer could not be started, so each save is written at once and may hold up a frame.";
    long allocation = 0;
    for (;; ++allocation) {
        SettingsTestHost host(directory);
        host.lines.reserve(4);
        read_settings_file();  // as at load, before the writer starts
        arm(allocation);
        EXPECT_NO_THROW(start_settings_writer()) << "allocation " << allocation;
        const bool reached = disarm();
        settings.range = 1000.0f + static_cast<float>(allocation);
        save_settings();
        EXPECT_TRUE(wait_for_settings_writer(5000, true)) << "allocation " << allocation;
        stop_settings_writer();
        EXPECT_EQ(read_file(file, std::ios::in), settings_to_json(settings)) << "allocation " << allocation;
        if (!reached) {
            EXPECT_TRUE(host.lines.empty());
            std::printf("each of the writer's start's %ld allocations failed once\n", allocation);
            break;
        }
        EXPECT_EQ(host.lines, (std::vector<LogLine>{{2, "Mistveil", not_started}})) << "allocation " << allocation;
    }
    EXPECT_GT(allocation, 0);
}

}  // namespace
}  // namespace mistveil
