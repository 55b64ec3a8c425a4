/*
 * Turns a key chord into text such as "Ctrl+Shift+F5" and reads such text back. Both directions
 * rest on one code-to-name function: reading a name tries the codes until one yields that name, so
 * a new entry in the name table works both ways. Parsing takes modifiers off the front, looks up
 * what remains as the key, and lets the bindable-key check decide last. Text that fails at any
 * step yields a default-constructed chord, with no partial result.
 */
#include "settings/key_chord.h"

#include <cctype>
#include <cstdio>

namespace mistveil {

namespace {

struct NamedKey {
    std::uint8_t key;
    const char* name;
};

// Keys whose virtual-key code is not their character. The punctuation keys
// are named by what they show on a US layout, where their codes come from.
constexpr NamedKey named_keys[] = {
    {0x08, "Backspace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x13, "Pause"},
    {0x14, "CapsLock"},
    {0x1B, "Escape"},
    {0x20, "Space"},
    {0x21, "PageUp"},
    {0x22, "PageDown"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x2C, "PrintScreen"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x5D, "Menu"},
    {0x6A, "NumMultiply"},
    {0x6B, "NumAdd"},
    {0x6C, "NumSeparator"},
    {0x6D, "NumSubtract"},
    {0x6E, "NumDecimal"},
    {0x6F, "NumDivide"},
    {0x90, "NumLock"},
    {0x91, "ScrollLock"},
    {0xBA, ";"},
    {0xBB, "="},
    {0xBC, ","},
    {0xBD, "-"},
    {0xBE, "."},
    {0xBF, "/"},
    {0xC0, "`"},
    {0xDB, "["},
    {0xDC, "\\"},
    {0xDD, "]"},
    {0xDE, "'"},
};

std::string key_name(int key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        return std::string(1, static_cast<char>(key));
    }
    if (key >= 0x60 && key <= 0x69) {
        return "Num" + std::to_string(key - 0x60);
    }
    // Codes 0x70 to 0x87 run from F1 to F24; 0x74 gives 0x74 - 0x70 + 1 = 5, so "F5".
    if (key >= 0x70 && key <= 0x87) {
        return "F" + std::to_string(key - 0x70 + 1);
    }
    for (const NamedKey& named : named_keys) {
        if (named.key == key) {
            return named.name;
        }
    }
    // A code without a name still gets text that key_of_name reads back: 7 becomes "0x07".
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(key));
    return hex;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter because std::tolower is undefined for negative values other than EOF,
        // which a plain char above 0x7F can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// The code of a key's name, or 0.
int key_of_name(std::string_view name) {
    // One or two hex digits are taken as the code itself, so "0x41" gives 4 * 16 + 1 = 65, the A
    // key. The length limit keeps the result within a byte.
    if (name.size() > 2 && name.size() <= 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        int code = 0;
        for (const char c : name.substr(2)) {
            const int digit = hex_digit(c);
            if (digit < 0) return 0;
            code = code * 16 + digit;
        }
        return code;
    }
    // Every name is some code's name, so one pass over the codes finds it.
    for (int key = 1; key < 256; ++key) {
        if (same_text(name, key_name(key))) {
            return key;
        }
    }
    return 0;
}

}  // namespace

// Modifiers are refused as the main key because a chord holds them as flags. The check is needed
// even though they have no names, since "0x11" still parses to a code.
bool bindable_key(int key) {
    switch (key) {
        case 0x01:  // mouse buttons
        case 0x02:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x10:  // Shift, Ctrl, Alt, and their left and right keys
        case 0x11:
        case 0x12:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
        case 0xA4:
        case 0xA5:
        case 0x5B:  // the Windows keys
        case 0x5C:
            return false;
        default:
            return key > 0 && key < 256;
    }
}

// Modifiers come out in a fixed order whatever order was parsed: "alt+ctrl+f5" is written back as
// "Ctrl+Alt+F5".
std::string key_chord_name(const KeyChord& chord) {
    if (chord.key == 0) {
        return "none";
    }
    std::string name;
    if (chord.ctrl) name += "Ctrl+";
    if (chord.shift) name += "Shift+";
    if (chord.alt) name += "Alt+";
    return name + key_name(chord.key);
}

KeyChord parse_key_chord(std::string_view text) {
    KeyChord chord;
    for (;;) {
        // Splitting at each plus sign works because no key name contains one; that key is written
        // "=". "Ctrl++" leaves an empty modifier and is rejected.
        const std::size_t plus = text.find('+');
        if (plus == std::string_view::npos) {
            break;
        }
        const std::string_view modifier = trimmed(text.substr(0, plus));
        if (same_text(modifier, "Ctrl")) {
            chord.ctrl = true;
        } else if (same_text(modifier, "Shift")) {
            chord.shift = true;
        } else if (same_text(modifier, "Alt")) {
            chord.alt = true;
        } else {
            return {};
        }
        text.remove_prefix(plus + 1);
    }
    const int key = key_of_name(trimmed(text));
    // An unknown name arrives here as 0 and is refused, which also covers "none" and empty text.
    // Passing means 1 to 255, so the narrowing below loses nothing.
    if (!bindable_key(key)) {
        return {};
    }
    chord.key = static_cast<std::uint8_t>(key);
    return chord;
}

}  // namespace mistveil
