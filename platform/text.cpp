/*
 * Turns UTF-16 units into UTF-8 by joining surrogate pairs into one code point and encoding each
 * in one to four bytes. No terminating NUL is added, so the count is the only mark of the end.
 */
#include "platform/text.h"

namespace mistveil::platform {

std::size_t encode_utf8(std::uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    // U+20AC comes out here as E2 82 AC: its top 4 bits, then two groups of 6.
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ((code >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

bool utf16_to_utf8(const std::uint16_t* units, std::size_t count, char* out, std::size_t& written) {
    written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The end is tested first, so a high surrogate in the last unit never causes a read
            // past the input.
            if (i + 1 == count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        // Two units make the four bytes of a pair, so three a unit still holds.
        written += encode_utf8(code, out + written);
    }
    return true;
}

}  // namespace mistveil::platform
