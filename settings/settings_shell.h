// What the shell hands the settings at set-up: where the addon's folder is
// and how to write to the host's log. The settings reach nothing else of it.
#pragma once

#include <filesystem>
#include <string>

namespace mistveil {

struct SettingsShell {
    // The addon's folder in UTF-8, asked again each time the file's path is
    // made; null (or an empty one, or no function): the working folder.
    const char* (*addon_folder)() = nullptr;
    // A warning and a debug line, and a warning straight from its characters
    // that allocates nothing. No function: no line.
    void (*log_warning)(const std::string& message) = nullptr;
    void (*log_debug)(const std::string& message) = nullptr;
    void (*log_warning_text)(const char* message) noexcept = nullptr;
};

// Before the settings are read; returns what was handed over before.
SettingsShell set_up_settings(const SettingsShell& shell);

// settings.json in the addon's folder, which is made when it is missing.
std::filesystem::path settings_path();

// The shell's log, through what it handed over.
void settings_warning(const std::string& message);
void settings_debug(const std::string& message);
void settings_warning_text(const char* message) noexcept;

}  // namespace mistveil
