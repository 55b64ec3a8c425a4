/*
 * Puts single array elements into the settings' sets, passing over unusable ones without ending
 * the parse.
 */
#include "settings/map_settings.h"

namespace mistveil {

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
    // Checked before the cast, which would turn 2^63 negative.
    if (id <= static_cast<std::uint64_t>(map_id_high)) ids.insert(static_cast<std::int64_t>(id));
    return true;
}

}  // namespace mistveil
