// The settings reader on arbitrary text, against the reading it must match
// (written here on the JSON library's tree, which skips comments too), and the saved text of what it
// gives: strict JSON, the library's own dump of the record, and read back to
// the same values. The input's first bytes also make a record as it may stand
// in memory (any float, NaN and infinities too, kinds and maps with the fog
// off), whose text must be the library's dump as well.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "settings/key_chord.h"
#include "settings/settings_json.h"

namespace {

using mistveil::Settings;
using nlohmann::json;

// The reading as the settings file's description gives it, on a tree.
bool reference_float(const json& value, float& out) {
    double number = 0;
    if (value.is_boolean()) {
        number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        number = value.get<double>();
    } else {
        return false;
    }
    out = number > FLT_MAX ? INFINITY : number < -FLT_MAX ? -INFINITY : static_cast<float>(number);
    return true;
}

// A kind's name in any case; ids as integers from 1 to 2^31 - 1, the first
// 1,000 distinct ones; every other element skipped alone.
void reference_map_lists(const json& parsed, Settings& result) {
    if (auto found = parsed.find("map_kinds_off"); found != parsed.end() && found->is_array()) {
        for (const json& element : *found) {
            if (!element.is_string()) continue;
            std::string name = element.get<std::string>();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const mistveil::MapKind kind : mistveil::map_kinds) {
                if (name == mistveil::map_kind_key(kind)) result.map_kinds_off.set(kind, true);
            }
        }
    }
    if (auto found = parsed.find("maps_off"); found != parsed.end() && found->is_array()) {
        std::set<std::int64_t> ids;
        for (const json& element : *found) {
            std::int64_t id = 0;
            if (element.is_number_unsigned()) {
                id = element.get<std::uint64_t>() > 0x7FFFFFFFu ? 0 : element.get<std::int64_t>();
            } else if (element.is_number_integer()) {
                id = element.get<std::int64_t>();
            }
            if (id >= 1 && id <= 0x7FFFFFFF && ids.size() < 1000) ids.insert(id);
        }
        for (const std::int64_t id : ids) result.maps_off.insert(id);
    }
}

float reference_clamp(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// Whether the text is one the tree reads as the reader must: no NUL (the
// library's lexer ends the text there, the reader refuses it) and no UTF-16
// byte-order mark (the reader decodes it). Texts with trailing commas fail to
// parse on the tree and are left out as well.
bool tree_reads_as_the_reader(const std::string& text) {
    return text.find('\0') == std::string::npos && text.rfind("\xFF\xFE", 0) != 0 && text.rfind("\xFE\xFF", 0) != 0 &&
           !json::parse(text, nullptr, false, /*ignore_comments=*/true).is_discarded();
}

Settings reference_load(const std::string& text) {
    Settings result;
    const json parsed = json::parse(text, nullptr, false, /*ignore_comments=*/true);
    if (parsed.is_object()) {
        if (auto found = parsed.find("enabled"); found != parsed.end() && found->is_boolean()) {
            result.enabled = found->get<bool>();
        }
        for (auto [key, field] :
             {std::pair{"range", &result.range}, std::pair{"edge", &result.edge}, std::pair{"mist", &result.mist},
              std::pair{"minimap_opacity", &result.minimap_opacity}, std::pair{"transition", &result.transition}}) {
            if (auto found = parsed.find(key); found != parsed.end()) reference_float(*found, *field);
        }
        if (auto found = parsed.find("colour"); found != parsed.end() && found->is_array() && found->size() >= 3) {
            float colour[3];
            if (reference_float((*found)[0], colour[0]) && reference_float((*found)[1], colour[1]) &&
                reference_float((*found)[2], colour[2])) {
                std::memcpy(result.colour, colour, sizeof colour);
            }
        }
        if (auto found = parsed.find("toggle_key"); found != parsed.end() && found->is_string()) {
            result.toggle_key = mistveil::parse_key_chord(found->get<std::string>());
        }
        reference_map_lists(parsed, result);
    }
    result.range = reference_clamp(result.range, 100, 3000);
    result.edge = reference_clamp(result.edge, 0, 600);
    result.mist = reference_clamp(result.mist, 0, 1);
    result.minimap_opacity = reference_clamp(result.minimap_opacity, 0, 1);
    result.transition = reference_clamp(result.transition, 0, 3);
    for (float& c : result.colour) c = reference_clamp(c, 0, 1);
    return result;
}

std::string reference_dump(const Settings& s) {
    json object = json::object();
    object["colour"] = json::array(
        {static_cast<double>(s.colour[0]), static_cast<double>(s.colour[1]), static_cast<double>(s.colour[2])});
    object["edge"] = static_cast<double>(s.edge);
    object["enabled"] = s.enabled;
    object["map_kinds_off"] = json::array();
    for (const mistveil::MapKind kind : mistveil::map_kinds) {
        if (s.map_kinds_off.contains(kind)) object["map_kinds_off"].push_back(mistveil::map_kind_key(kind));
    }
    object["maps_off"] = json::array();
    for (const std::uint32_t id : s.maps_off) object["maps_off"].push_back(id);
    object["minimap_opacity"] = static_cast<double>(s.minimap_opacity);
    object["mist"] = static_cast<double>(s.mist);
    object["range"] = static_cast<double>(s.range);
    object["toggle_key"] = mistveil::key_chord_name(s.toggle_key);
    object["transition"] = static_cast<double>(s.transition);
    return object.dump(4, ' ', false, json::error_handler_t::strict);
}

// Equal to the bit, so that -0 and 0 differ.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const Settings& a, const Settings& b) {
    return a.enabled == b.enabled && same_bits(a.range, b.range) && same_bits(a.edge, b.edge) &&
           same_bits(a.colour[0], b.colour[0]) && same_bits(a.colour[1], b.colour[1]) &&
           same_bits(a.colour[2], b.colour[2]) && same_bits(a.mist, b.mist) &&
           same_bits(a.minimap_opacity, b.minimap_opacity) && a.toggle_key == b.toggle_key &&
           a.map_kinds_off == b.map_kinds_off && a.maps_off == b.maps_off && same_bits(a.transition, b.transition);
}

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_settings: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Settings read = mistveil::read_settings_text(text).settings;  // an exception ends the run as a finding
    check(within(read.range, 100, 3000) && within(read.edge, 0, 600) && within(read.mist, 0, 1) &&
              within(read.minimap_opacity, 0, 1) && within(read.colour[0], 0, 1) && within(read.colour[1], 0, 1) &&
              within(read.colour[2], 0, 1) && within(read.transition, 0, 3),
          "a field out of its range");
    if (tree_reads_as_the_reader(text)) {
        check(same(read, reference_load(text)), "the reading differs from the tree's");
    } else if (text.find('\0') != std::string::npos) {
        check(same(read, Settings{}), "a text with a NUL gave more than the defaults");
    }

    const std::string saved = mistveil::settings_to_json(read);
    check(json::accept(saved, false), "the saved text is not strict JSON");
    check(saved == reference_dump(read), "the saved text differs from the library's dump");
    check(same(mistveil::read_settings_text(saved).settings, read), "the saved text reads back to other values");

    if (size >= 29) {
        Settings raw;
        raw.enabled = (data[0] & 1) != 0;
        std::memcpy(&raw.range, data + 1, 4);
        std::memcpy(&raw.edge, data + 5, 4);
        std::memcpy(raw.colour, data + 9, 12);
        std::memcpy(&raw.mist, data + 21, 4);
        std::memcpy(&raw.minimap_opacity, data + 25, 4);
        raw.map_kinds_off.bits = static_cast<std::uint8_t>(data[0] >> 1 & 0x1F);
        for (std::size_t i = 33; i + 4 <= size && i < 33 + 4 * 8; i += 4) {
            std::uint32_t id;
            std::memcpy(&id, data + i, 4);
            raw.maps_off.insert(id);
        }
        if (size >= 33) std::memcpy(&raw.transition, data + 29, 4);
        check(mistveil::settings_to_json(raw) == reference_dump(raw),
              "a record's text differs from the library's dump");
    }
    return 0;
}
