#include "addon/user_settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "addon/host.h"
#include "addon/key_chord.h"
#include "addon/map_settings.h"
#include "addon/settings_file.h"
#include "addon/settings_text.h"
#include "addon/settings_writer.h"

namespace mistveil {

Settings settings;

namespace {

using nlohmann::json;

// A file past this size is not read: the record never needs more.
constexpr std::size_t file_size_limit = 64 * 1024;

// A JSON number in single precision. Out-of-range doubles become infinite (and
// clamp to a bound) instead of an undefined cast.
float single(double number) {
    if (number > FLT_MAX) return HUGE_VALF;
    if (number < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(number);
}

float clamped(float value, SettingBounds bounds) {
    if (value < bounds.low) return bounds.low;
    if (value > bounds.high) return bounds.high;
    return value;
}

// The record as a settings text gives it, taken from the parser's events: no
// tree of the text is built, so nothing has to be allocated to give one back
// (a tree's destructor allocates, and cannot report that it failed to).
// Values are taken as a tree's lookup would take them: the keys of the top
// object only, the last of a repeated key, and for "colour" the first three
// elements of an array; for "map_kinds_off" and "maps_off" each element that
// names a kind or a map, the others skipped alone. A text that is no object
// stops the parse at once.
class SettingsEvents {
public:
    // The record to use once the whole text has parsed.
    const Settings& result() const { return found_; }

    bool null() { return scalar(Scalar{}); }
    bool boolean(bool value) { return scalar(Scalar{true, true, value ? 1.0 : 0.0}); }
    bool number_integer(json::number_integer_t value) {
        if (in_list(Key::maps_off)) return read_map_id(found_.maps_off, value);
        return scalar(number(static_cast<double>(value)));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (in_list(Key::maps_off)) return read_map_id(found_.maps_off, value);
        return scalar(number(static_cast<double>(value)));
    }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(number(value)); }
    bool string(json::string_t& text) {
        if (depth_ == 1 && key_ == Key::toggle_key) {
            found_.toggle_key = parse_key_chord(text);
            return true;
        }
        if (in_list(Key::map_kinds_off)) return read_map_kind(found_.map_kinds_off, text);
        return scalar(Scalar{});
    }
    bool binary(json::binary_t&) { return scalar(Scalar{}); }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (depth_ == 1) key_ = key_of(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Key {
        other,
        enabled,
        range,
        edge,
        colour,
        mist,
        minimap_opacity,
        toggle_key,
        map_kinds_off,
        maps_off,
        transition
    };
    struct Scalar {
        bool is_number = false;  // a number, or a boolean read as 1 or 0
        bool is_boolean = false;
        double value = 0;
    };
    static Scalar number(double value) { return Scalar{true, false, value}; }

    static Key key_of(const std::string& name) {
        if (name == "enabled") return Key::enabled;
        if (name == "range") return Key::range;
        if (name == "edge") return Key::edge;
        if (name == "colour") return Key::colour;
        if (name == "mist") return Key::mist;
        if (name == "minimap_opacity") return Key::minimap_opacity;
        if (name == "toggle_key") return Key::toggle_key;
        if (name == "map_kinds_off") return Key::map_kinds_off;
        if (name == "maps_off") return Key::maps_off;
        if (name == "transition") return Key::transition;
        return Key::other;
    }

    static float* float_field(Settings& record, Key key) {
        switch (key) {
            case Key::range:
                return &record.range;
            case Key::edge:
                return &record.edge;
            case Key::mist:
                return &record.mist;
            case Key::minimap_opacity:
                return &record.minimap_opacity;
            case Key::transition:
                return &record.transition;
            default:
                return nullptr;
        }
    }

    // A value of the top object's current key (null: an array or object). It
    // replaces what an earlier value of the same key gave; one of the wrong
    // type gives the default.
    void take(const Scalar* value) {
        Settings defaults;
        if (key_ == Key::enabled) {
            found_.enabled = value != nullptr && value->is_boolean ? value->value != 0 : defaults.enabled;
        } else if (key_ == Key::colour) {
            std::copy(std::begin(defaults.colour), std::end(defaults.colour), found_.colour);
        } else if (key_ == Key::toggle_key) {
            found_.toggle_key = defaults.toggle_key;  // a string alone names a key
        } else if (key_ == Key::map_kinds_off) {
            found_.map_kinds_off = defaults.map_kinds_off;  // an array's elements follow
        } else if (key_ == Key::maps_off) {
            found_.maps_off.clear();
        } else if (float* field = float_field(found_, key_)) {
            *field = value != nullptr && value->is_number ? single(value->value) : *float_field(defaults, key_);
        }
    }

    // An element of the "colour" array: only the first three count.
    void colour_element(const Scalar* value) {
        if (colour_count_ < 3) {
            if (value != nullptr && value->is_number) {
                colour_[colour_count_] = single(value->value);
            } else {
                colour_whole_ = false;
            }
        }
        ++colour_count_;
    }

    bool scalar(const Scalar& value) {
        if (depth_ == 0) return false;  // no object
        if (depth_ == 1) take(&value);
        if (depth_ == 2 && in_colour_) colour_element(&value);
        return true;
    }

    bool open(bool array) {
        if (depth_ == 0) {
            if (array) return false;  // no object
        } else if (depth_ == 1) {
            take(nullptr);
            in_colour_ = array && key_ == Key::colour;
            in_list_ = array && (key_ == Key::map_kinds_off || key_ == Key::maps_off);
            colour_count_ = 0;
            colour_whole_ = true;
        } else if (depth_ == 2 && in_colour_) {
            colour_element(nullptr);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1 && in_colour_) {
            if (colour_whole_ && colour_count_ >= 3) std::copy(colour_, colour_ + 3, found_.colour);
            in_colour_ = false;
        }
        if (depth_ == 1) in_list_ = false;
        return true;
    }

    // An element of the array of `key`, the top object's current key.
    bool in_list(Key key) const { return depth_ == 2 && in_list_ && key_ == key; }

    Settings found_;
    std::size_t depth_ = 0;
    Key key_ = Key::other;
    bool in_colour_ = false;
    bool in_list_ = false;
    std::size_t colour_count_ = 0;
    bool colour_whole_ = true;
    float colour_[3] = {};
};

// A number as the JSON library writes it: the shortest text that reads back to
// the same double, with ".0" after a whole number.
std::string number_text(float value) { return json(static_cast<double>(value)).dump(); }

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file's text; false, without reading on, when it is larger than the limit.
bool read_capped(std::FILE* file, std::string& text) {
    const std::int64_t size = open_file_size(file);
    if (size > static_cast<std::int64_t>(file_size_limit)) return false;
    text = read_text_at_most(file, file_size_limit);
    return text.size() <= file_size_limit;
}

}  // namespace

SettingsReading read_settings_text(const std::string& bytes) {
    SettingsReading reading;
    if (bytes.empty()) {
        return reading;  // nothing in it to keep
    }
    const SettingsText text = settings_text_from_bytes(bytes);
    if (text.problem != nullptr) {
        reading.problem = text.problem;
        return reading;
    }
    if (text.json.empty()) {
        return reading;  // a byte-order mark alone: an empty file as an editor saves one
    }
    SettingsEvents events;
    const bool parsed = json::sax_parse(text.json, &events, json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (parsed) {
        reading.settings = events.result();
    } else {
        // The events stop at once at a value that is no object, so the text's
        // first character tells the two failures apart.
        const std::size_t first = text.json.find_first_not_of(" \t\r\n");
        const bool object = first != std::string::npos && text.json[first] == '{';
        reading.problem = !object && json::accept(text.json) ? "holds no JSON object" : "is not valid JSON";
    }
    Settings& result = reading.settings;
    result.range = clamped(result.range, range_bounds);
    result.edge = clamped(result.edge, edge_bounds);
    result.mist = clamped(result.mist, unit_bounds);
    result.minimap_opacity = clamped(result.minimap_opacity, unit_bounds);
    result.transition = clamped(result.transition, transition_bounds);
    for (float& component : result.colour) {
        component = clamped(component, unit_bounds);
    }
    return reading;
}

Settings load_settings(const std::string& text) { return read_settings_text(text).settings; }

// What nlohmann json's dump with an indent of 4 writes for the record's object,
// written out here so that no tree is built (see SettingsEvents).
std::string settings_to_json(const Settings& value) {
    std::string text = "{\n    \"colour\": [\n";
    for (int i = 0; i < 3; ++i) {
        text += "        " + number_text(value.colour[i]) + (i < 2 ? ",\n" : "\n");
    }
    text += "    ],\n";
    text += "    \"edge\": " + number_text(value.edge) + ",\n";
    text += std::string("    \"enabled\": ") + (value.enabled ? "true" : "false") + ",\n";
    text += map_settings_json(value);
    text += "    \"minimap_opacity\": " + number_text(value.minimap_opacity) + ",\n";
    text += "    \"mist\": " + number_text(value.mist) + ",\n";
    text += "    \"range\": " + number_text(value.range) + ",\n";
    text += "    \"toggle_key\": " + json(key_chord_name(value.toggle_key)).dump() + ",\n";
    text += "    \"transition\": " + number_text(value.transition) + "\n}";
    return text;
}

std::filesystem::path settings_path() {
    const char* directory = nullptr;
    if (host_api != nullptr && host_api->addon_directory != nullptr) {
        directory = host_api->addon_directory(addon_name);
    }
    const std::string utf8 = directory != nullptr ? directory : "";
    const std::filesystem::path folder = path_from_utf8(utf8);
    std::error_code ignored;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    return folder / path_from_utf8("settings.json");
}

namespace {

// The warning for a settings.json that cannot be used: why, that the defaults
// are used, and the name under which it will be kept.
void report_unusable(const char* why) {
    const std::filesystem::path target = settings_path();
    const std::string aside = free_aside_name(target);
    keep_aside_before_next_save(aside);
    log_warning(std::string("settings.json ") + why + ", so the defaults are used; it will be kept " +
                (aside.empty() ? std::string("under another name") : "as " + aside) +
                " when the settings are next saved.");
}

}  // namespace

SettingsOnDisk read_settings_on_disk(const std::filesystem::path& path, const GiveUpAt& give_up_at) {
    SettingsOnDisk disk;
    const std::unique_ptr<std::FILE, CloseFile> file(open_for_reading_held(path, disk.opened, give_up_at));
    if (disk.opened == FileStep::missing) {
        disk.stamp = stamp_of_no_file();
        return disk;
    }
    if (disk.opened == FileStep::not_a_file) {
        return disk;
    }
    if (file == nullptr) {
        disk.reading.problem = disk.opened == FileStep::busy ? "is held open by another program" : "cannot be opened";
        return disk;
    }
    std::string text;
    if (!read_capped(file.get(), text)) {
        disk.reading.problem = "is larger than 64 KiB";
        return disk;
    }
    if (std::ferror(file.get()) != 0) {
        disk.reading.problem = "could not be read";
        return disk;
    }
    disk.stamp = stamp_of_bytes(text);
    disk.reading = read_settings_text(text);
    return disk;
}

void read_settings_file() {
    // Every failure here (only memory can run out) leaves the defaults, so
    // that the steps of the load after this one still run.
    try {
        keep_nothing_aside();  // each read decides it anew
        const GiveUpAt never{INT64_MAX};
        const SettingsOnDisk disk = read_settings_on_disk(settings_path(), never);
        if (disk.opened == FileStep::missing) {
            remember_settings_file(disk.stamp, settings);  // no file keeps the settings
            return;
        }
        settings = disk.reading.settings;
        remember_settings_file(disk.stamp, settings);
        if (disk.opened == FileStep::not_a_file) {
            // Never replaced by a save either: nothing to keep.
            log_warning_text("settings.json is not a file (a folder, a pipe or a device), so the defaults are used.");
        } else if (disk.reading.problem != nullptr) {
            report_unusable(disk.reading.problem);
        }
    } catch (...) {
        settings = Settings{};
        remember_settings_file(FileStamp{}, settings);
        // The kept file's name is chosen at the save, when memory may be there again.
        keep_aside_before_next_save_noexcept();
        log_warning_text(
            "settings.json could not be read, so the defaults are used; it will be kept under another name when the "
            "settings are next saved.");
    }
}

void save_settings() { queue_settings_save(settings); }

}  // namespace mistveil
