// The names in which settings.json and the options page show a key chord
// (the record itself is one of the settings').
#pragma once

#include <string>
#include <string_view>

#include "records/settings.h"

namespace mistveil {

// Virtual-key codes the options page treats specially while it waits for a key.
inline constexpr int key_backspace = 0x08;
inline constexpr int key_escape = 0x1B;

// A key that can carry a chord: not a mouse button, not a modifier on its own.
bool bindable_key(int key);

// "Ctrl+Shift+F", "Alt+F8", "Num5", "0xB3" for a key without a name; "none" for no key.
std::string key_chord_name(const KeyChord& chord);

// Reads what key_chord_name writes, ignoring case and spaces around the parts
// and taking the modifiers in any order; anything else gives no key.
KeyChord parse_key_chord(std::string_view text);

}  // namespace mistveil
