// The game's records that the names detour reads and writes, as far as it
// does. The names signature (rummage/depth_signatures.h) is built on these
// offsets, so it matches only code that addresses the records this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mistveil {

// The record the names function is handed: its owner, and its visibility, the
// int32 that the game reads; `names_hidden_value` makes it leave the name out.
inline constexpr std::size_t names_owner_offset = 168;
inline constexpr std::size_t names_visibility_offset = 192;
inline constexpr std::int32_t names_hidden_value = 8;

// The owner's method table: the entry that writes the owner's position, and
// the size of an entry (the game is x64).
inline constexpr std::size_t position_method_index = 58;
inline constexpr std::size_t method_entry_size = 8;

}  // namespace mistveil
