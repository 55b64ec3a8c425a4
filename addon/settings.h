// The user's settings and their file, settings.json in the addon's directory.
#pragma once

#include <filesystem>
#include <string>

#include "addon/key_chord.h"

namespace mistveil {

struct Settings {
    bool enabled = true;
    float range = 900.0f;  // game units
    float edge = 300.0f;   // game units
    float colour[3] = {0.1f, 0.11f, 0.13f};
    float mist = 0.35f;
    float minimap_opacity = 1.0f;
    KeyChord toggle_key;  // turns the fog on and off; none by default
};

// The one instance; read and written on the render thread only (and by `load`).
extern Settings settings;

std::filesystem::path settings_path();
Settings load_settings(const std::string& text);
std::string settings_to_json(const Settings& value);
// Reads settings.json into `settings` when it can be opened; keeps them otherwise.
void read_settings_file();
void save_settings();

}  // namespace mistveil
