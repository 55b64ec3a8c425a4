// What the saving processes of the concurrent-save test write: two sets of
// values whose texts differ in length, so that a short save landing in a long
// one would show.
#pragma once

#include "settings/settings.h"

namespace mistveil::testing {

inline Settings saver_values(int saver, int save) {
    Settings s;
    if (saver == 0) {
        s.range = 1000.0f + static_cast<float>(save);  // with the default colour's long decimals
    } else {
        s.range = 2000.0f + static_cast<float>(save);
        s.colour[0] = 0.5f;
        s.colour[1] = 0.25f;
        s.colour[2] = 1.0f;
        s.mist = 0.5f;
    }
    return s;
}

}  // namespace mistveil::testing
