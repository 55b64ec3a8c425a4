// Starts depth hiding at load (installs the names and marks hooks on the two
// game functions it is handed) and stops it at unload (the hooks come out only
// after the detours still running have left them).
#pragma once

#include "depth_hiding/hook_installer.h"
#include "records/host_api.h"
#include "records/log.h"

namespace mistveil {

// The hooking record for start_depth_hiding: the host's members at the
// offsets 112 (create), 128 (enable), 136 (disable) and 120 (remove).
HookFunctions hook_functions_from(const HostApi& api);

// Where the two game functions that depth hiding detours start in the
// running game; null for one that was not found. `load` looks them up (the
// game image scanner) and hands them in, as a hooking library is handed a
// target and a detour.
struct TargetAddresses {
    void* names = nullptr;
    void* marks = nullptr;
};

// Called once from load, before the render callbacks are registered: installs
// a hook on each target given (a null one gives its warning line) and leaves
// each hook's outcome in depth_hiding_status for the options page.
void start_depth_hiding(const HookFunctions& hooks, LogFunction debug, LogFunction warning,
                        const TargetAddresses& targets);

// Called once from unload, after pre_render has been deregistered.
void stop_depth_hiding();

// Waits, at most 50 times 5 ms, until no thread but the caller is inside a detour.
void wait_for_detours();

}  // namespace mistveil
