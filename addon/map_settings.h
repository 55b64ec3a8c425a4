// The settings of where the fog applies, as settings.json holds them:
// "map_kinds_off", the kinds' names in the kinds' order, and "maps_off", the
// map ids ascending; both without repeats.
#pragma once

#include <cstdint>
#include <string>

#include "records/settings.h"

namespace mistveil {

// One element of either array as the reader meets it. An element that names
// no kind, or is no map id (an integer from 1 to 2^31 - 1), is skipped, as is
// an id past the first 1,000. Always true: the parse goes on.
bool read_map_kind(MapKindSet& kinds, const std::string& name);
bool read_map_id(MapIdSet& ids, std::int64_t id);
bool read_map_id(MapIdSet& ids, std::uint64_t id);

// Both members as the JSON library's dump with an indent of 4 writes them in
// the top object, each line ending in ",\n".
std::string map_settings_json(const Settings& value);

}  // namespace mistveil
