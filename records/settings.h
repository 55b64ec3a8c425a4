// The user's settings as a plain record: their defaults and the bounds that
// the settings file's values are held to and the options page offers.
#pragma once

namespace mistveil {

struct Settings {
    bool enabled = true;
    float range = 900.0f;  // game units
    float edge = 300.0f;   // game units
    float colour[3] = {0.1f, 0.11f, 0.13f};
    float mist = 0.35f;
    float minimap_opacity = 1.0f;
};

struct SettingBounds {
    float low;
    float high;
};

inline constexpr SettingBounds range_bounds{100.0f, 3000.0f};  // game units
inline constexpr SettingBounds edge_bounds{0.0f, 600.0f};      // game units
// The colour's components, the mist and the minimap's opacity.
inline constexpr SettingBounds unit_bounds{0.0f, 1.0f};

}  // namespace mistveil
