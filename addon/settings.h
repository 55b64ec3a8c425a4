// The user's settings and their file, settings.json in the addon's directory.
#pragma once

#include <filesystem>
#include <string>

#include "records/settings.h"

namespace mistveil {

// The one instance; read and written on the render thread only (and by `load`).
extern Settings settings;

std::filesystem::path settings_path();
Settings load_settings(const std::string& text);
std::string settings_to_json(const Settings& value);
// Reads settings.json into `settings` when it can be opened; keeps them otherwise.
void read_settings_file();
void save_settings();

}  // namespace mistveil
