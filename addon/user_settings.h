// The user's settings and their file, settings.json in the addon's directory.
#pragma once

#include <filesystem>
#include <string>

#include "addon/settings_file.h"
#include "records/settings.h"

namespace mistveil {

// The one instance; read and written on the render thread only (and by `load`).
extern Settings settings;

std::filesystem::path settings_path();
// The record that a settings file's bytes give. Hand edits read as meant
// (UTF-16, comments, trailing commas: see settings_text.h).
Settings load_settings(const std::string& text);
// The same, and why the bytes gave only the defaults: null when they were
// read, else the reason as it follows "settings.json " in a sentence.
struct SettingsReading {
    Settings settings;
    const char* problem = nullptr;
};
SettingsReading read_settings_text(const std::string& bytes);
// settings.json at `path` as it stands, read as the load reads it: how it
// opened, its stamp (known when there is no file or its bytes were read
// whole), and the record with why it gave only the defaults.
struct SettingsOnDisk {
    FileStep opened = FileStep::failed;
    FileStamp stamp;
    SettingsReading reading;
};
SettingsOnDisk read_settings_on_disk(const std::filesystem::path& path, const GiveUpAt& give_up_at);
std::string settings_to_json(const Settings& value);
// Reads settings.json into `settings`. No file keeps them. A file that cannot
// be used gives the defaults and one warning, and is kept under another name
// before the next save replaces it (settings_writer.h).
void read_settings_file();
// Hands the record to the writer (settings_writer.h); returns at once.
void save_settings();

}  // namespace mistveil
