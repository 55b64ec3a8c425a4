#include "addon/pre_render.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "addon/host.h"
#include "platform/clock.h"
#include "addon/fog_transition.h"
#include "addon/foreground.h"
#include "addon/graphics.h"
#include "addon/map_rule.h"
#include "settings/settings.h"
#include "addon/toggle_key.h"
#include "depth_hiding/shared_reach.h"
#include "platform/text.h"

namespace mistveil {

FrameSnapshot frame_snapshot;
CompassSnapshot compass_snapshot;

namespace {

// Every condition under which the player wants the fog, a map the settings
// name off among them (as if `enabled` were false there); the roll of the fog
// in and out follows it.
bool fog_wanted(const std::optional<GameMap>& map) { return settings.enabled && map_lets_fog_on(map); }

// `now_ns`: the clock as the frame has read it already, 0 when it has not.
void update_frame_snapshot(bool active, float range, std::int64_t now_ns) {
    frame_snapshot.active = active;
    if (!active) {
        return;
    }
    FogParams& params = frame_snapshot.params;
    params.range_m = range * metres_per_unit;
    params.edge_m = settings.edge * metres_per_unit;
    for (int i = 0; i < 3; ++i) {
        params.colour[i] = settings.colour[i];
    }
    params.mist = settings.mist;
    params.time_s = static_cast<float>((now_ns != 0 ? now_ns : monotonic_ns()) - load_time) / 1000000000.0f;
}

void update_reach(bool active, float range) {
    // Names are hidden only where the fog covers them.
    ReachSnapshot reach;
    if (active && fog_can_be_drawn()) {
        reach = reach_from_mumble(link_position(mumble_link).data(), range);
    }
    publish_reach(reach);
}

// The identity changes seldom (a map change, a new character): parse it only
// when its bytes differ from the last frame's. Render thread only.
std::int32_t ui_size_of_this_frame() {
    static unsigned char last_identity[2 * link_identity_units];
    static std::int32_t last_size = 0;
    static bool have_last = false;
    const unsigned char* identity = static_cast<const unsigned char*>(mumble_link) + link_identity_offset;
    if (!have_last || std::memcmp(identity, last_identity, sizeof last_identity) != 0) {
        std::memcpy(last_identity, identity, sizeof last_identity);
        last_size = read_ui_size(mumble_link);
        have_last = true;
    }
    return last_size;
}

void update_compass(bool active, float range) {
    compass_snapshot.valid = false;
    if (!active || !(settings.minimap_opacity > 0.0f)) {
        return;
    }
    const auto ui_state = read_at<std::uint32_t>(mumble_link, link_ui_state_offset);
    if ((ui_state & ui_map_open) != 0) {
        return;
    }
    CompassSnapshot& compass = compass_snapshot;
    compass.width = static_cast<float>(read_at<std::uint16_t>(mumble_link, link_compass_width_offset));
    compass.height = static_cast<float>(read_at<std::uint16_t>(mumble_link, link_compass_height_offset));
    compass.rotation = read_at<float>(mumble_link, link_compass_rotation_offset);
    compass.rotation_enabled = (ui_state & ui_compass_rotates) != 0;
    compass.top_right = (ui_state & ui_compass_top_right) != 0;
    compass.player_x = read_at<float>(mumble_link, link_player_map_offset);
    compass.player_y = read_at<float>(mumble_link, link_player_map_offset + 4);
    compass.map_centre_x = read_at<float>(mumble_link, link_map_centre_offset);
    compass.map_centre_y = read_at<float>(mumble_link, link_map_centre_offset + 4);
    compass.map_scale = read_at<float>(mumble_link, link_map_scale_offset);
    compass.ui_size = ui_size_of_this_frame();
    compass.range = range;
    compass.valid = true;
}

}  // namespace

std::int32_t read_ui_size(const void* link) {
    std::uint16_t units[link_identity_units];
    std::memcpy(units, static_cast<const unsigned char*>(link) + link_identity_offset, sizeof units);
    std::size_t length = 0;
    while (length < link_identity_units && units[length] != 0) {
        ++length;
    }
    char text[3 * link_identity_units];
    std::size_t text_length = 0;
    if (!platform::utf16_to_utf8(units, length, text, text_length)) {
        text_length = 0;
    }

    const auto identity = nlohmann::json::parse(text, text + text_length, nullptr, false, false);
    if (!identity.is_object()) {
        return 1;
    }
    const auto size = identity.find("uisz");
    if (size == identity.end()) {
        return 1;
    }
    if (size->is_number_unsigned()) {
        return static_cast<std::int32_t>(size->get<std::uint64_t>());
    }
    if (size->is_number_integer()) {
        return static_cast<std::int32_t>(size->get<std::int64_t>());
    }
    return 1;
}

void pre_render() {
    try {
        take_settings_read_again(settings);  // a file changed on disk, read again by a save
        make_graphics();
        check_toggle_key(&game_window_in_foreground);
        // None out of gameplay or without a link record.
        const std::optional<GameMap> map = current_map();
        const FogRollStep roll = step_fog_transition(fog_wanted(map), map.has_value(), map ? map->id : 0);
        const bool active = map.has_value() && roll.shown;
        const float range = effective_range(roll, settings.range);
        update_frame_snapshot(active, range, roll.now_ns);
        update_reach(active, range);
        update_compass(active, range);
    } catch (...) {
        // Nothing leaves a host callback; an allocation failure only costs this frame's update.
    }
}

}  // namespace mistveil
