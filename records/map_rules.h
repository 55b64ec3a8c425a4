// Where the fog applies: the game's map types sorted into the kinds a player
// turns the fog off for, and the sets of kinds and of maps it is off on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mistveil {

// In the order the settings file and the options page list them.
enum class MapKind : std::uint8_t { open_world, instances, pvp, world_pvp, other };
inline constexpr std::size_t map_kind_count = 5;
inline constexpr MapKind map_kinds[map_kind_count] = {MapKind::open_world, MapKind::instances, MapKind::pvp,
                                                      MapKind::world_pvp, MapKind::other};

// The kind of a map type as the game's Mumble Link record gives it; a type
// the game adds later is `other`.
MapKind map_kind_of(std::uint32_t map_type);

// How a kind is named: in settings.json ("open_world"), as a check box of the
// options page ("Open world"), and within a sentence ("open world").
const char* map_kind_key(MapKind kind);
const char* map_kind_label(MapKind kind);
const char* map_kind_text(MapKind kind);
// The kind of a settings.json name, whatever its letters' case; false for none.
bool parse_map_kind(std::string_view name, MapKind& kind);

struct MapKindSet {
    std::uint8_t bits = 0;  // 1 << kind for each kind in the set

    bool contains(MapKind kind) const { return (bits >> static_cast<int>(kind) & 1) != 0; }
    void set(MapKind kind, bool in) {
        const auto bit = static_cast<std::uint8_t>(1u << static_cast<int>(kind));
        bits = in ? static_cast<std::uint8_t>(bits | bit) : static_cast<std::uint8_t>(bits & ~bit);
    }
    bool operator==(const MapKindSet&) const = default;
};

// The game's map ids that a set may hold.
inline constexpr std::int64_t map_id_low = 1;
inline constexpr std::int64_t map_id_high = 0x7FFFFFFF;
inline constexpr bool is_map_id(std::int64_t id) { return id >= map_id_low && id <= map_id_high; }

// Map ids, ascending and without repeats, at most `capacity` of them. Fixed in
// size, so that the settings record is copied and read without allocating.
class MapIdSet {
public:
    static constexpr std::size_t capacity = 1000;

    bool contains(std::uint32_t id) const;
    // False, changing nothing, when the id is there already, is no map id or the set is full.
    bool insert(std::int64_t id);
    bool erase(std::uint32_t id);
    void clear() { count_ = 0; }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == capacity; }
    const std::uint32_t* begin() const { return ids_.data(); }
    const std::uint32_t* end() const { return ids_.data() + count_; }

    bool operator==(const MapIdSet& other) const;

private:
    std::array<std::uint32_t, capacity> ids_{};
    std::size_t count_ = 0;
};

}  // namespace mistveil
