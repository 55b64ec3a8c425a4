// Where depth hiding finds the game's two functions: the game image scanner.
#pragma once

#include "depth_hiding/depth_hiding.h"

namespace mistveil {

// The scanner's answer for the function's signature, or null.
void* find_in_game(GameFunction function);

}  // namespace mistveil
