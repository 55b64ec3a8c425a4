// The options page's part for where the fog applies: a check box for each kind
// of map, and a line naming the current map with a button that turns the fog
// off or on there.
#pragma once

#include "records/settings.h"

namespace mistveil {

// Edits `value` in place; true when it changed (the page then saves once).
bool map_options(Settings& value);

}  // namespace mistveil
