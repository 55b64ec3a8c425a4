// The key that turns the fog on and off: its button on the options page,
// which takes a new key, and the check of each frame, which acts on a press.
// The host's Dear ImGui backend keeps the keyboard's state in the shared
// context (io.KeysDown by virtual-key code, io.KeyCtrl, ...), so the addon
// reads it there, once a frame.
#pragma once

#include "settings/key_chord.h"

namespace mistveil {

// Whether the game has the keyboard: its window, or one of its process's, is
// in the foreground. A system call, so it is asked only when the key goes down.
using ForegroundQuery = bool (*)();

// Render thread, once a frame before the snapshots: a press of the settings'
// toggle key with exactly its modifiers flips `enabled` and saves, as a click
// on "Enabled" does. Not while Dear ImGui takes text, while the options page
// waits for a new key, while a text box of the game has the keyboard or the
// game has none (its Mumble Link UI state), or while the game is not in the
// foreground.
void check_toggle_key(ForegroundQuery game_in_foreground);

// The options page's "Toggle key": a button that shows the key and, clicked,
// waits for the next one until a key comes, the button is clicked again, or
// the page is not drawn for a frame. Escape cancels, Backspace clears. True
// when the chord changed.
bool toggle_key_button(KeyChord& chord);

}  // namespace mistveil
