/*
 * Reads the current map from the link records, tests it against the settings and logs when the
 * answer flips. The options page uses the same map_rule, so page and fog agree.
 */
#include "addon/map_rule.h"

#include "addon/host.h"
#include "settings/settings.h"
#include "records/host_api.h"
#include "records/mumble_link.h"

namespace mistveil {

namespace {

// Whether the last answer of map_lets_fog_on was no. Render thread only.
bool off_by_map = false;

}  // namespace

std::optional<GameMap> current_map() {
    if (mumble_link == nullptr || host_link == nullptr ||
        read_at<std::uint8_t>(host_link, host_link_in_gameplay_offset) == 0) {
        return std::nullopt;
    }
    return GameMap{read_at<std::uint32_t>(mumble_link, link_map_id_offset),
                   map_kind_of(read_at<std::uint32_t>(mumble_link, link_map_type_offset))};
}

std::string map_description(const GameMap& map) { return std::to_string(map.id) + ", " + map_kind_text(map.kind); }

MapRule map_rule(const Settings& value, const GameMap& map) {
    // A map off by both kind and id reports kind_off.
    if (value.map_kinds_off.contains(map.kind)) return MapRule::kind_off;
    if (value.maps_off.contains(map.id)) return MapRule::map_off;
    return MapRule::fog_on;
}

bool map_lets_fog_on(const std::optional<GameMap>& map) {
    // Leaves off_by_map alone, so a loading screen does not cause a repeated log line.
    if (!map) return true;
    const bool on = map_rule(settings, *map) == MapRule::fog_on;
    // The two are opposites while nothing changes; equal means a flip. Starting from false, a
    // first "on" logs nothing and a first "off" logs.
    if (on == off_by_map) {
        off_by_map = !on;
        log_debug((on ? "the fog is on again (" : "the fog is off on this map (") + map_description(*map) + ")");
    }
    return on;
}

}  // namespace mistveil
