// Paths as the platform spells them, to and from UTF-8 for printing and
// for command lines.
#pragma once

#include <string>
#include <string_view>

namespace mistveil::platform {

std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(std::string_view text);

}  // namespace mistveil::platform
