#include "platform/text.h"

#include <cstdint>

namespace mistveil::platform {
namespace {

// Bytes that are not UTF-8 (Linux paths are any bytes) travel as U+DC80 to
// U+DCFF, so that a path survives the round trip unchanged.
constexpr std::uint32_t escape_base = 0xDC00;

void put_utf8(std::string& out, std::uint32_t c) {
    if (c >= escape_base + 0x80 && c <= escape_base + 0xFF) {
        out += static_cast<char>(c - escape_base);
        return;
    }
    char bytes[4];
    out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace

std::string to_utf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        put_utf8(out, static_cast<std::uint32_t>(c));
    }
    return out;
}

std::wstring from_utf8(std::string_view text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        const std::size_t extra = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : 0;
        std::uint32_t c = b & (0x7Fu >> (extra + 1));
        bool ok = extra > 0 && extra < text.size() - i;
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Overlong forms and surrogates would not come back the same.
        if (ok) {
            const std::uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            ok = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (ok) {
            out += static_cast<wchar_t>(c);
            i += extra + 1;
        } else {
            out += static_cast<wchar_t>(escape_base + b);
            ++i;
        }
    }
    return out;
}

}  // namespace mistveil::platform
