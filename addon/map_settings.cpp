#include "addon/map_settings.h"

namespace mistveil {

namespace {

// The start and the end of an array member's text: "[]" when empty.
void open_array(std::string& text, const char* key) { text += std::string("    \"") + key + "\": ["; }
void add_element(std::string& text, bool first, const std::string& element) {
    text += first ? "\n        " : ",\n        ";
    text += element;
}
void close_array(std::string& text, bool empty) { text += empty ? "],\n" : "\n    ],\n"; }

}  // namespace

bool read_map_kind(MapKindSet& kinds, const std::string& name) {
    MapKind kind{};
    if (parse_map_kind(name, kind)) kinds.set(kind, true);
    return true;
}

bool read_map_id(MapIdSet& ids, std::int64_t id) {
    ids.insert(id);
    return true;
}

bool read_map_id(MapIdSet& ids, std::uint64_t id) {
    if (id <= static_cast<std::uint64_t>(map_id_high)) ids.insert(static_cast<std::int64_t>(id));
    return true;
}

std::string map_settings_json(const Settings& value) {
    std::string text;
    open_array(text, "map_kinds_off");
    bool empty = true;
    for (const MapKind kind : map_kinds) {
        if (!value.map_kinds_off.contains(kind)) continue;
        // A kind's key is a plain lower-case word: quoted, it is JSON as it stands.
        add_element(text, empty, std::string("\"") + map_kind_key(kind) + "\"");
        empty = false;
    }
    close_array(text, empty);

    open_array(text, "maps_off");
    for (const std::uint32_t id : value.maps_off) {
        add_element(text, id == *value.maps_off.begin(), std::to_string(id));
    }
    close_array(text, value.maps_off.empty());
    return text;
}

}  // namespace mistveil
