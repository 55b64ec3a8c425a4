// The identity record of the game's Mumble Link: 256 UTF-16 units of JSON, of
// which the addon reads the interface size "uisz". The input's bytes are the
// units (little-endian); the answer must be what a conversion written here, in
// another way, and the JSON library's tree give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "addon/pre_render.h"

namespace {

using mistveil::link_identity_offset;
using mistveil::link_identity_units;

// UTF-16 to code points, then code points to UTF-8; nothing for a lone surrogate.
std::optional<std::string> reference_utf8(const std::u16string& units) {
    std::u32string points;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00, low = unit >= 0xDC00 && unit < 0xE000;
        if (low) return std::nullopt;
        if (!high) {
            points += unit;
            continue;
        }
        if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return std::nullopt;
        points += 0x10000 + (((unit & 0x3FF) << 10) | (units[++i] & 0x3FF));
    }
    std::string text;
    for (char32_t point : points) {
        if (point < 0x80) {
            text += static_cast<char>(point);
            continue;
        }
        const int length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        char bytes[4];
        for (int k = length - 1; k > 0; --k, point >>= 6) bytes[k] = static_cast<char>(0x80 | (point & 0x3F));
        bytes[0] = static_cast<char>((0xF00 >> length) | point);
        text.append(bytes, static_cast<std::size_t>(length));
    }
    return text;
}

std::int32_t reference_ui_size(const std::u16string& units) {
    const std::optional<std::string> text = reference_utf8(units);
    const nlohmann::json identity = nlohmann::json::parse(text.value_or(""), nullptr, false, false);
    if (!identity.is_object()) return 1;
    const auto size = identity.find("uisz");
    if (size == identity.end()) return 1;
    if (size->is_number_unsigned()) return static_cast<std::int32_t>(size->get<std::uint64_t>());
    if (size->is_number_integer()) return static_cast<std::int32_t>(size->get<std::int64_t>());
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record only as far as the identity: a read past it is a finding.
    constexpr std::size_t record_size = link_identity_offset + 2 * link_identity_units;
    const std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[record_size]());
    std::memcpy(record.get() + link_identity_offset, data, std::min(size, 2 * link_identity_units));

    std::u16string units;
    for (std::size_t i = 0; i < link_identity_units; ++i) {
        const std::uint8_t* unit = record.get() + link_identity_offset + 2 * i;
        const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (value == 0) break;
        units += value;
    }
    const std::int32_t got = mistveil::read_ui_size(record.get());
    const std::int32_t expected = reference_ui_size(units);
    if (got != expected) {
        std::fprintf(stderr, "fuzz_identity: uisz %d, expected %d\n", static_cast<int>(got),
                     static_cast<int>(expected));
        std::abort();
    }
    return 0;
}
