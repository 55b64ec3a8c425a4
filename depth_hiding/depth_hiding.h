// Starts depth hiding at load (finds the two game functions and installs the
// names and marks hooks) and stops it at unload (the hooks come out only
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
// running game; null for one that was not found.
struct TargetAddresses {
    void* names = nullptr;
    void* marks = nullptr;
};

// The game image scanner's answer in the DLL (addon/game_targets.h), found in
// one sweep for both; a stand-in in tests.
using TargetFinder = TargetAddresses (*)();

// Called once from load, before the render callbacks are registered; leaves
// each hook's outcome in depth_hiding_status for the options page.
void start_depth_hiding(const HookFunctions& hooks, LogFunction debug, LogFunction warning, TargetFinder find);

// Called once from unload, after pre_render has been deregistered.
void stop_depth_hiding();

// Waits, at most 50 times 5 ms, until no thread but the caller is inside a detour.
void wait_for_detours();

}  // namespace mistveil
