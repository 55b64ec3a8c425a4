// Text between the platform's wide strings and UTF-8 (paths for printing, for
// command lines and for the system's file calls), and UTF-16 records read as
// UTF-8 the same way on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mistveil::platform {

// The platform's halves (text_win32.cpp, text_posix.cpp).
std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(std::string_view text);

// Portable (text.cpp).
// Writes the UTF-8 bytes of `code` (at most 0x10FFFF) at `out`; returns their count, 1 to 4.
std::size_t encode_utf8(std::uint32_t code, char* out);
// UTF-16 to UTF-8; false on an unpaired surrogate. `out` holds three bytes a unit.
bool utf16_to_utf8(const std::uint16_t* units, std::size_t count, char* out, std::size_t& written);

}  // namespace mistveil::platform
