/*
 * Turns a settings file's raw bytes into UTF-8 text that a strict JSON parser can take. A
 * byte-order mark picks the decoding, then the decoded text is checked for NULs, and last its
 * comments and trailing commas are blanked in place. The first step that fails sets the problem to
 * a constant string and ends the work; JSON syntax is otherwise left to the parser.
 */
#include "settings/settings_text.h"

#include <cstdint>

namespace mistveil {

namespace {

constexpr const char* nul_inside = "holds a NUL character";
constexpr const char* bad_utf16 = "is not valid UTF-16";
constexpr const char* not_json = "is not valid JSON";

// Expects a code point up to 0x10FFFF that is no surrogate, which the decoder below ensures. The
// lead byte carries the top bits and each later byte six more: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The UTF-16 after a byte-order mark as UTF-8; false on an odd byte or a lone surrogate.
bool utf16_to_utf8(const std::string& bytes, bool big_endian, std::string& out) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
        const auto second = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1]));
        return big_endian ? (first << 8) | second : (second << 8) | first;
    };
    // Starts past the two bytes of the mark.
    for (std::size_t at = 2; at < bytes.size(); at += 2) {
        std::uint32_t code = unit(at);
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 2 >= bytes.size()) {
                return false;
            }
            const std::uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        append_utf8(out, code);
    }
    return true;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Comments and trailing commas outside strings become spaces; false when a
// block comment is never closed. A comma counts as trailing only after a
// value, so that "[,]" and "{,}" stay what they were: not JSON.
bool blank_comments_and_trailing_commas(std::string& text) {
    constexpr std::size_t none = std::string::npos;
    std::size_t trailing_comma = none;
    char before = '\0';  // the last character of JSON met, outside comments
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Steps over the escaped character, so that \" does not end the string. An
                // unclosed string runs to the end of the text and is left for the parser to
                // reject.
                if (text[i] == '\\') ++i;
            }
            trailing_comma = none;
            before = '"';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // A line ends at LF, CR or CR LF, as old editors and some tools end it.
            const std::size_t end = text.find_first_of("\r\n", i);
            const std::size_t stop = end == none ? text.size() : end;
            // Replaced by as many spaces, so the remembered comma's index stays right.
            text.replace(i, stop - i, stop - i, ' ');
            i = stop - 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == none) {
                return false;
            }
            text.replace(i, end + 2 - i, end + 2 - i, ' ');
            i = end + 1;
        } else if (c == ',') {
            // In "[1,,]" the second comma follows a comma, so neither is blanked and the text
            // stays invalid.
            const bool after_value = before != '\0' && before != '[' && before != '{' && before != ',' && before != ':';
            trailing_comma = after_value ? i : none;
            before = c;
        } else if (c == '}' || c == ']') {
            if (trailing_comma != none) text[trailing_comma] = ' ';
            trailing_comma = none;
            before = c;
        } else if (!json_space(c)) {
            trailing_comma = none;
            before = c;
        }
    }
    return true;
}

}  // namespace

SettingsText settings_text_from_bytes(const std::string& bytes) {
    SettingsText result;
    const auto starts_with = [&](const char* mark, std::size_t size) {
        return bytes.compare(0, size, mark, size) == 0;
    };
    if (bytes.size() >= 2 && (starts_with("\xFF\xFE", 2) || starts_with("\xFE\xFF", 2))) {
        if (!utf16_to_utf8(bytes, bytes[0] == '\xFE', result.json)) {
            result.problem = bad_utf16;
            return result;
        }
    } else if (starts_with("\xEF\xBB\xBF", 3)) {
        result.json.assign(bytes, 3);
    } else {
        result.json = bytes;
    }
    // Checked only after decoding, since plain ASCII letters in UTF-16 hold a zero byte each.
    if (result.json.find('\0') != std::string::npos) {
        result.problem = nul_inside;
    } else if (!blank_comments_and_trailing_commas(result.json)) {
        result.problem = not_json;
    }
    return result;
}

}  // namespace mistveil
