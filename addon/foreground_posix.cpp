#include "addon/foreground.h"

namespace mistveil {

// No game window here: the portable build runs tests, whose input is the
// Dear ImGui context they fill themselves.
bool game_window_in_foreground() { return true; }

}  // namespace mistveil
