// The settings' set-up of a test's own, as the shell would hand it over: the
// log recorded (level 2 and 4, on the channel "Mistveil"), the addon's folder
// in a temporary one. Enough for the settings alone, without the shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_shell.h"
#include "tests/support/log_line.h"
#include "tests/support/temp_folder.h"

namespace mistveil::testing {

class SettingsTestHost {
public:
    explicit SettingsTestHost(std::filesystem::path addon_directory) : directory_(addon_directory.u8string()) {
        previous_host_ = current_;
        current_ = this;
        SettingsShell shell;
        shell.addon_folder = [] { return reinterpret_cast<const char*>(current_->directory_.c_str()); };
        shell.log_warning = [](const std::string& message) { record(2, message.c_str()); };
        shell.log_debug = [](const std::string& message) { record(4, message.c_str()); };
        shell.log_warning_text = [](const char* message) noexcept { record(2, message); };
        previous_ = set_up_settings(shell);
    }
    ~SettingsTestHost() {
        set_up_settings(previous_);
        current_ = previous_host_;
    }
    SettingsTestHost(const SettingsTestHost&) = delete;
    SettingsTestHost& operator=(const SettingsTestHost&) = delete;

    std::vector<LogLine> lines;

private:
    static void record(std::int32_t level, const char* message) {
        current_->lines.push_back({level, "Mistveil", message});
    }

    static inline SettingsTestHost* current_ = nullptr;
    std::u8string directory_;
    SettingsShell previous_;
    SettingsTestHost* previous_host_ = nullptr;
};

}  // namespace mistveil::testing
