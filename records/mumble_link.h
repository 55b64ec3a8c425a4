// The game's Mumble Link record ("DL_MUMBLE_LINK"), as far as the addon reads
// it: byte offsets and the UI state's bits. Stagehand hands the same record to
// a slot's callback as `StageRecord::link`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/unaligned.h"

namespace mistveil {

inline constexpr std::size_t link_position_offset = 8;    // 3 floats, metres, y up
inline constexpr std::size_t link_identity_offset = 592;  // 256 UTF-16 units of JSON
inline constexpr std::size_t link_identity_units = 256;
inline constexpr std::size_t link_map_id_offset = 1136;    // uint32
inline constexpr std::size_t link_map_type_offset = 1140;  // uint32: the kinds in records/map_rules.h
inline constexpr std::size_t link_ui_state_offset = 1156;
inline constexpr std::size_t link_compass_width_offset = 1160;
inline constexpr std::size_t link_compass_height_offset = 1162;
inline constexpr std::size_t link_compass_rotation_offset = 1164;
inline constexpr std::size_t link_player_map_offset = 1168;  // x, y
inline constexpr std::size_t link_map_centre_offset = 1176;  // x, y
inline constexpr std::size_t link_map_scale_offset = 1184;

// UI state bits.
inline constexpr std::uint32_t ui_map_open = 1u << 0;
inline constexpr std::uint32_t ui_compass_top_right = 1u << 1;
inline constexpr std::uint32_t ui_compass_rotates = 1u << 2;
inline constexpr std::uint32_t ui_game_has_focus = 1u << 3;  // the game has the keyboard
inline constexpr std::uint32_t ui_text_box_focus = 1u << 5;  // one of the game's text boxes has it

// The character's position: metres, Mumble Link axes (y up).
inline std::array<float, 3> link_position(const void* link) {
    return read_at<std::array<float, 3>>(link, link_position_offset);
}

}  // namespace mistveil
