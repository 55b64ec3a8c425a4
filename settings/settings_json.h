// The record as settings.json holds it: the table of its fields, and the
// walks over it that read a text, write one, and carry changes over.
#pragma once

#include <filesystem>
#include <string>

#include "records/settings.h"
#include "settings/settings_file.h"

namespace mistveil {

// The record that a settings file's bytes give, and why they gave only the
// defaults: null when they were read, else the reason as it follows
// "settings.json " in a sentence. Hand edits read as meant (UTF-16,
// comments, trailing commas: see settings_text.h).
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

// The file's text for the record: what nlohmann json's dump with an indent
// of 4 writes for its object.
std::string settings_to_json(const Settings& value);

// The fields in which `to` differs from `from`, set in `onto`: the changes
// made on the page or by the key, over values read from the file meanwhile.
void apply_changes(const Settings& from, const Settings& to, Settings& onto);

}  // namespace mistveil
