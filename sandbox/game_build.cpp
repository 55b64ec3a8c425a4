// Which game build this program links: compiled once per build, beside that
// build's planted functions.
#include "sandbox/game.h"

namespace mistveil::sandbox {

#ifdef SANDBOX_MOVED_NAMES_FIELD
const bool names_field_moved = true;
#else
const bool names_field_moved = false;
#endif

}  // namespace mistveil::sandbox
