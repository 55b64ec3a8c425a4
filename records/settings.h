// The user's settings as a plain record: their defaults and the bounds that
// the settings file's values are held to and the options page offers.
#pragma once

#include <cstdint>

#include "records/map_rules.h"

namespace mistveil {

// A key with its modifiers, as the toggle key is set: a Windows virtual-key code
// (the host's Win32 backend indexes Dear ImGui's io.KeysDown by them).
struct KeyChord {
    std::uint8_t key = 0;  // virtual-key code; 0: no key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const KeyChord&) const = default;
};

struct Settings {
    bool enabled = true;
    float range = 900.0f;  // game units
    float edge = 300.0f;   // game units
    float colour[3] = {0.1f, 0.11f, 0.13f};
    float mist = 0.35f;
    float minimap_opacity = 1.0f;
    KeyChord toggle_key;       // turns the fog on and off; none by default
    MapKindSet map_kinds_off;  // the kinds of maps without fog; none by default
    MapIdSet maps_off;         // the maps without fog, by the game's map id; none by default
    float transition = 0.6f;   // seconds the fog takes to roll in or out; 0: at once
};

struct SettingBounds {
    float low;
    float high;
};

inline constexpr SettingBounds range_bounds{100.0f, 3000.0f};  // game units
inline constexpr SettingBounds edge_bounds{0.0f, 600.0f};      // game units
// The colour's components, the mist and the minimap's opacity.
inline constexpr SettingBounds unit_bounds{0.0f, 1.0f};
inline constexpr SettingBounds transition_bounds{0.0f, 3.0f};  // seconds

}  // namespace mistveil
