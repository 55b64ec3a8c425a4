// The settings of where the fog applies as the reader of settings.json meets
// them: "map_kinds_off", the kinds' names, and "maps_off", the map ids. (The
// file holds the kinds in their order and the ids ascending, both without
// repeats: settings_json.cpp writes them.)
#pragma once

#include <cstdint>
#include <string>

#include "records/settings.h"

namespace mistveil {

// One element of either array as the reader meets it. An element that names
// no kind, or is no map id (an integer from 1 to 2^31 - 1), is skipped, as is
// an id past the set's capacity. Always true: the parse goes on.
bool read_map_kind(MapKindSet& kinds, const std::string& name);
bool read_map_id(MapIdSet& ids, std::int64_t id);
bool read_map_id(MapIdSet& ids, std::uint64_t id);

}  // namespace mistveil
