/*
 * Holds one set of host callbacks for the whole program and sends path building and log lines
 * through it. Until set-up replaces it the callbacks are null, so log calls do nothing and the
 * settings path is relative to the working folder.
 */
#include "settings/settings_shell.h"

#include <system_error>

#include "settings/settings_file.h"

namespace mistveil {

namespace {

SettingsShell shell;

}  // namespace

SettingsShell set_up_settings(const SettingsShell& handed) {
    // Copied before the overwrite, so a caller can later hand it back to restore the earlier
    // callbacks.
    const SettingsShell before = shell;
    shell = handed;
    return before;
}

std::filesystem::path settings_path() {
    const char* directory = shell.addon_folder != nullptr ? shell.addon_folder() : nullptr;
    const std::string utf8 = directory != nullptr ? directory : "";
    const std::filesystem::path folder = path_from_utf8(utf8);
    // A folder that cannot be made raises no exception here; the path is returned all the same.
    std::error_code ignored;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    return folder / path_from_utf8("settings.json");
}

void settings_warning(const std::string& message) {
    if (shell.log_warning != nullptr) shell.log_warning(message);
}

void settings_debug(const std::string& message) {
    if (shell.log_debug != nullptr) shell.log_debug(message);
}

void settings_warning_text(const char* message) noexcept {
    if (shell.log_warning_text != nullptr) shell.log_warning_text(message);
}

}  // namespace mistveil
