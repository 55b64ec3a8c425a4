// The two game functions that depth hiding detours, by signature: the one
// that draws the names of party and squad members, and the one that draws
// the commander's tag and other marks. Both designate the first instruction.
#pragma once

#include "rummage/signature.h"

namespace mistveil {

extern const Signature names_signature;
extern const Signature marks_signature;

}  // namespace mistveil
