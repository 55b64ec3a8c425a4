/*
 * Keeps the host's table and link records for the rest of the addon and sends its log functions
 * through one helper, which drops the line while the table or its log function is null. The
 * settings code is handed those same functions, plus a folder lookup.
 */
#include "addon/host.h"

namespace mistveil {

HostApi* host_api = nullptr;
const void* mumble_link = nullptr;
const void* host_link = nullptr;

const std::int64_t load_time = monotonic_ns();

namespace {

void write_log(std::int32_t level, const char* message) {
    if (host_api != nullptr && host_api->log != nullptr) {
        host_api->log(level, addon_name, message);
    }
}

}  // namespace

void log_warning(const std::string& message) { write_log(log_level_warning, message.c_str()); }

void log_debug(const std::string& message) { write_log(log_level_debug, message.c_str()); }

void log_warning_text(const char* message) noexcept { write_log(log_level_warning, message); }

SettingsShell settings_shell() {
    SettingsShell shell;
    // Reads host_api when called, not when the shell is built.
    shell.addon_folder = []() -> const char* {
        return host_api != nullptr && host_api->addon_directory != nullptr ? host_api->addon_directory(addon_name)
                                                                           : nullptr;
    };
    shell.log_warning = &log_warning;
    shell.log_debug = &log_debug;
    shell.log_warning_text = &log_warning_text;
    return shell;
}

}  // namespace mistveil
