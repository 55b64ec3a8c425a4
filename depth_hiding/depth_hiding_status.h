// How depth hiding's two hooks came out at load, for the options page.
#pragma once

#include "depth_hiding/hook_installer.h"

namespace mistveil {

struct HookOutcome {
    HookError error;  // why the hook is not in place; its words are the hook's warning line's reason

    bool installed() const { return !error.failed(); }
};

struct DepthHidingStatus {
    HookOutcome names;
    HookOutcome marks;
};

// Written by start_depth_hiding before load registers the options page, and
// only read afterwards, so the page reads it without a lock.
extern DepthHidingStatus depth_hiding_status;

}  // namespace mistveil
