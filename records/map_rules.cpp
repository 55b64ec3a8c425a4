#include "records/map_rules.h"

#include <algorithm>

namespace mistveil {

namespace {

struct KindNames {
    const char* key;
    const char* label;
    const char* text;
};

// By MapKind.
constexpr KindNames kind_names[map_kind_count] = {
    {"open_world", "Open world", "open world"}, {"instances", "Instances", "instance"}, {"pvp", "PvP", "PvP"},
    {"world_pvp", "World PvP", "world PvP"},    {"other", "Elsewhere", "other"},
};

const KindNames& names_of(MapKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

MapKind map_kind_of(std::uint32_t map_type) {
    // The game's published map types.
    switch (map_type) {
        case 5:   // public: the open world
        case 16:  // small public maps: hubs and the like
            return MapKind::open_world;
        case 4:  // instances: dungeons, raids, story
            return MapKind::instances;
        case 2:   // PvP
        case 6:   // tournament
        case 8:   // user tournament
        case 17:  // a large PvP map
            return MapKind::pvp;
        case 9:  // the large-scale PvP maps and their side maps, 9 to 15
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 18:  // the large-scale PvP lobby
            return MapKind::world_pvp;
        default:  // 0 redirect, 1 character creation, 3 guild versus guild, 7 tutorial, and types to come
            return MapKind::other;
    }
}

const char* map_kind_key(MapKind kind) { return names_of(kind).key; }
const char* map_kind_label(MapKind kind) { return names_of(kind).label; }
const char* map_kind_text(MapKind kind) { return names_of(kind).text; }

bool parse_map_kind(std::string_view name, MapKind& kind) {
    for (const MapKind candidate : map_kinds) {
        const std::string_view key = map_kind_key(candidate);
        if (std::equal(name.begin(), name.end(), key.begin(), key.end(),
                       [](char a, char b) { return lower(a) == b; })) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

bool MapIdSet::contains(std::uint32_t id) const { return std::binary_search(begin(), end(), id); }

bool MapIdSet::insert(std::int64_t id) {
    if (!is_map_id(id) || full()) return false;
    const auto value = static_cast<std::uint32_t>(id);
    std::uint32_t* const at = std::lower_bound(ids_.data(), ids_.data() + count_, value);
    if (at != end() && *at == value) return false;
    std::copy_backward(at, ids_.data() + count_, ids_.data() + count_ + 1);
    *at = value;
    ++count_;
    return true;
}

bool MapIdSet::erase(std::uint32_t id) {
    std::uint32_t* const at = std::lower_bound(ids_.data(), ids_.data() + count_, id);
    if (at == end() || *at != id) return false;
    std::copy(at + 1, ids_.data() + count_, at);
    --count_;
    return true;
}

bool MapIdSet::operator==(const MapIdSet& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace mistveil
