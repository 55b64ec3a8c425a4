/*
 * Holds the settings in use and turns them into JSON text and back. Reading starts from the
 * defaults, takes over each key that has a usable type and then clamps the numbers, so a damaged
 * or hand-edited file still gives values within bounds. `read_settings_file` and `save_settings`
 * join this to the file that `settings_path` names, and a save writes whatever `settings` holds at
 * that moment.
 */
#include "addon/key_chord.h"
#include "addon/settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "addon/addon.h"
#include "addon/settings_file.h"

namespace mistveil {

Settings settings;

namespace {

using nlohmann::json;

// A JSON number, or a boolean read as 1 or 0, in single precision. Out-of-range
// doubles become infinite (and clamp to a bound) instead of an undefined cast.
bool read_float(const json& value, float& out) {
    double number = 0;
    if (value.is_boolean()) {
        number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        number = value.get<double>();
    } else {
        // `out` is left untouched for text, null, arrays and objects, so the caller's earlier
        // value stays.
        return false;
    }
    if (number > FLT_MAX) {
        out = HUGE_VALF;
    } else if (number < -FLT_MAX) {
        out = -HUGE_VALF;
    } else {
        out = static_cast<float>(number);
    }
    return true;
}

// A missing key and a value of the wrong type end alike: `field` keeps the default it came with.
void read_float_key(const json& object, const char* key, float& field) {
    auto found = object.find(key);
    if (found != object.end()) {
        read_float(*found, field);
    }
}

float clamped(float value, SettingBounds bounds) {
    if (value < bounds.low) return bounds.low;
    if (value > bounds.high) return bounds.high;
    return value;
}

}  // namespace

// With exceptions off, text that is not JSON parses to a discarded value, which is no object, so
// the defaults are returned.
Settings load_settings(const std::string& text) {
    Settings result;
    const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (parsed.is_object()) {
        if (auto found = parsed.find("enabled"); found != parsed.end() && found->is_boolean()) {
            result.enabled = found->get<bool>();
        }
        read_float_key(parsed, "range", result.range);
        read_float_key(parsed, "edge", result.edge);
        if (auto found = parsed.find("colour"); found != parsed.end() && found->is_array() && found->size() >= 3) {
            // Read into a temporary first: if the third component is unusable, the first two must
            // not leave a half-changed colour. Elements past the third are ignored.
            float colour[3];
            if (read_float((*found)[0], colour[0]) && read_float((*found)[1], colour[1]) &&
                read_float((*found)[2], colour[2])) {
                std::copy(std::begin(colour), std::end(colour), result.colour);
            }
        }
        read_float_key(parsed, "mist", result.mist);
        read_float_key(parsed, "minimap_opacity", result.minimap_opacity);
        if (auto found = parsed.find("toggle_key"); found != parsed.end() && found->is_string()) {
            result.toggle_key = parse_key_chord(found->get_ref<const std::string&>());
        }
    }
    // Clamping comes last and covers every way a number got in: a "mist" of 1e300 became infinity
    // in `read_float` and ends here at the upper bound.
    result.range = clamped(result.range, range_bounds);
    result.edge = clamped(result.edge, edge_bounds);
    result.mist = clamped(result.mist, unit_bounds);
    result.minimap_opacity = clamped(result.minimap_opacity, unit_bounds);
    for (float& component : result.colour) {
        component = clamped(component, unit_bounds);
    }
    return result;
}

std::string settings_to_json(const Settings& value) {
    json object = json::object();
    // Widening to double is exact, so narrowing on the next load gives back the same float. The
    // text may look longer than what was set: 0.1f is written as 0.10000000149011612.
    object["colour"] = json::array({static_cast<double>(value.colour[0]), static_cast<double>(value.colour[1]),
                                    static_cast<double>(value.colour[2])});
    object["edge"] = static_cast<double>(value.edge);
    object["enabled"] = value.enabled;
    object["minimap_opacity"] = static_cast<double>(value.minimap_opacity);
    object["mist"] = static_cast<double>(value.mist);
    object["range"] = static_cast<double>(value.range);
    object["toggle_key"] = key_chord_name(value.toggle_key);
    // The strict handler throws if a string is not valid UTF-8, rather than writing altered text.
    return object.dump(4, ' ', false, json::error_handler_t::strict);
}

std::filesystem::path settings_path() {
    const char* directory = nullptr;
    if (host_api != nullptr && host_api->addon_directory != nullptr) {
        directory = host_api->addon_directory(addon_name);
    }
    const std::string utf8 = directory != nullptr ? directory : "";
    const std::filesystem::path folder = path_from_utf8(utf8);
    std::error_code ignored;
    // A failure to create the folder is not reported here; it shows when the file is opened or
    // written. With an empty folder the result is the bare file name, relative to the working
    // directory.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    return folder / path_from_utf8("settings.json");
}

void read_settings_file() {
    std::FILE* file = open_text_for_reading(settings_path());
    if (file == nullptr) {
        return;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(file);
    // Replaces the settings as a whole: a key the file lacks goes back to its default, not to the
    // value held before.
    settings = load_settings(text);
}

void save_settings() {
    // On failure the settings in memory stay as they are, and only the log tells of it.
    if (!replace_file_with_text(settings_path(), settings_to_json(settings))) {
        log_warning("settings.json could not be written.");
    }
}

}  // namespace mistveil
