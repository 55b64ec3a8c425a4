// Where the fog applies: the map the game shows, and whether the settings let
// the fog on there (its kind is not in "map_kinds_off", its id not in "maps_off").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/map_rules.h"
#include "records/settings.h"

namespace mistveil {

struct GameMap {
    std::uint32_t id = 0;
    MapKind kind = MapKind::other;
};

// The map of the Mumble Link record, while the host's link record says the
// game shows gameplay; none without either record or out of gameplay.
std::optional<GameMap> current_map();

// "1155, open world": the map as the log and the options page name it.
std::string map_description(const GameMap& map);

enum class MapRule { fog_on, kind_off, map_off };
MapRule map_rule(const Settings& value, const GameMap& map);

// The pre-render update's part, each frame of gameplay: whether `map` (the
// frame's current_map()) lets the fog on (true without one). A change of the
// answer is logged once at level 4, naming the map.
bool map_lets_fog_on(const std::optional<GameMap>& map);

}  // namespace mistveil
