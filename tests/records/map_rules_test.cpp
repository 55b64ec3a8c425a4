// The kinds of the game's map types and their names, and the set of map ids
// that the settings record holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "records/map_rules.h"

namespace mistveil {
namespace {

// Pins three behaviours that do not depend on each other: the mapping from a map type number to a
// kind, the strings of each kind with the parser that reads its key back, and the bounded, sorted
// set of map ids. Each test builds its own values, so they share no state and may run in any
// order.
TEST(MapKinds, EachPublishedMapTypeHasItsKindAndEveryOtherValueIsOther) {
    const std::vector<MapKind> by_type = {
        MapKind::other,      MapKind::other,      MapKind::pvp,       MapKind::other,     MapKind::instances,
        MapKind::open_world, MapKind::pvp,        MapKind::other,     MapKind::pvp,       MapKind::world_pvp,
        MapKind::world_pvp,  MapKind::world_pvp,  MapKind::world_pvp, MapKind::world_pvp, MapKind::world_pvp,
        MapKind::world_pvp,  MapKind::open_world, MapKind::pvp,       MapKind::world_pvp};  // types 0 to 18
    for (std::uint32_t type = 0; type < by_type.size(); ++type) {
        EXPECT_EQ(map_kind_of(type), by_type[type]) << "map type " << type;
    }
    // Besides the first values past the table, 256 + 5 and 0x80000005 carry type 5 in their low
    // bits: a lookup that cut the number to a byte or dropped its top bit would answer open_world.
    for (const std::uint32_t type : {19u, 20u, 255u, 256u + 5u, 0x80000005u, 0xFFFFFFFFu}) {
        EXPECT_EQ(map_kind_of(type), MapKind::other) << "map type " << type;
    }
}

TEST(MapKinds, NamesInTheFileAndOnThePage) {
    const std::vector<std::vector<std::string>> names = {{"open_world", "Open world", "open world"},
                                                         {"instances", "Instances", "instance"},
                                                         {"pvp", "PvP", "PvP"},
                                                         {"world_pvp", "World PvP", "world PvP"},
                                                         {"other", "Elsewhere", "other"}};
    // Rows of names follow the enum's numeric order, and names[i] is unchecked, so a new kind
    // needs a row here too.
    for (std::size_t i = 0; i < map_kind_count; ++i) {
        const MapKind kind = map_kinds[i];
        EXPECT_EQ(static_cast<std::size_t>(kind), i);
        EXPECT_EQ((std::vector<std::string>{map_kind_key(kind), map_kind_label(kind), map_kind_text(kind)}), names[i]);
        MapKind parsed = MapKind::other;
        EXPECT_TRUE(parse_map_kind(names[i][0], parsed));
        EXPECT_EQ(parsed, kind);
    }
    // Starts at a different kind, so the comparison below proves that the parser wrote its result;
    // letter case is ignored.
    MapKind parsed = MapKind::pvp;
    EXPECT_TRUE(parse_map_kind("World_PvP", parsed));
    EXPECT_EQ(parsed, MapKind::world_pvp);
    // Near misses: a prefix, an extra letter, a leading space, and labels or texts in place of the
    // key.
    for (const char* none : {"", "pv", "pvpp", " pvp", "world pvp", "Open world", "elsewhere"}) {
        EXPECT_FALSE(parse_map_kind(none, parsed)) << none;
    }
}

TEST(MapIdSet, KeepsIdsAscendingWithoutRepeatsUpToItsCapacity) {
    MapIdSet ids;
    EXPECT_TRUE(ids.insert(1155));
    EXPECT_TRUE(ids.insert(7));
    EXPECT_FALSE(ids.insert(1155));
    EXPECT_TRUE(ids.insert(2147483647));
    // 2147483648 is one past the largest accepted id, hence the 64-bit values.
    for (const std::int64_t not_an_id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648}}) {
        EXPECT_FALSE(ids.insert(not_an_id)) << not_an_id;
    }
    EXPECT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.end()), (std::vector<std::uint32_t>{7, 1155, 2147483647}));
    EXPECT_TRUE(ids.contains(1155));
    EXPECT_FALSE(ids.contains(1156));
    EXPECT_TRUE(ids.erase(1155));
    EXPECT_FALSE(ids.erase(1155));
    EXPECT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.end()), (std::vector<std::uint32_t>{7, 2147483647}));

    MapIdSet full;
    // Descending from 2000 to 1001 makes 1000 ids, each belonging before those already held.
    for (std::int64_t id = 2000; id > 1000; --id) EXPECT_TRUE(full.insert(id));
    EXPECT_TRUE(full.full());
    // 1 is a valid new id, so only the capacity can refuse it.
    EXPECT_FALSE(full.insert(1));
    EXPECT_EQ(*full.begin(), 1001u);
    EXPECT_EQ(*(full.end() - 1), 2000u);
    EXPECT_TRUE(std::is_sorted(full.begin(), full.end()));
}

}  // namespace
}  // namespace mistveil
