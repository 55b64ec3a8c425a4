// Where depth hiding finds the game's two functions: the game image scanner.
#pragma once

#include "depth_hiding/depth_hiding.h"

namespace mistveil {

// The scanner's answer for both signatures, found in one sweep; null for one
// not found.
TargetAddresses find_in_game();

}  // namespace mistveil
