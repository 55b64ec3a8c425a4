// A HostApi of the test's own: the log recorded, the addon directory in a
// temporary folder, and the settings set up through it as the load does.
// Enough for the shell's portable modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "addon/host.h"
#include "records/host_api.h"
#include "tests/support/log_line.h"
#include "tests/support/temp_folder.h"

namespace mistveil::testing {

class TestHost {
public:
    explicit TestHost(std::filesystem::path addon_directory) : directory_(addon_directory.u8string()) {
        current_ = this;
        api_ = HostApi{};
        api_.log = [](std::int32_t level, const char* channel, const char* message) {
            current_->lines.push_back({level, channel, message});
        };
        api_.addon_directory = [](const char*) { return reinterpret_cast<const char*>(current_->directory_.c_str()); };
        previous_ = host_api;
        host_api = &api_;
        previous_settings_ = set_up_settings(settings_shell());
    }
    ~TestHost() {
        set_up_settings(previous_settings_);
        host_api = previous_;
        current_ = nullptr;
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    std::vector<LogLine> lines;

private:
    static inline TestHost* current_ = nullptr;
    std::u8string directory_;
    HostApi api_{};
    HostApi* previous_ = nullptr;
    SettingsShell previous_settings_;
};

}  // namespace mistveil::testing
