// Whether the game's window has the keyboard.
#pragma once

namespace mistveil {

// The foreground window is the host's swap chain's window or another window of
// this process (a dialog of the game's, say).
bool game_window_in_foreground();

}  // namespace mistveil
