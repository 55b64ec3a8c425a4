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

// The two game functions that depth hiding detours.
enum class GameFunction { names, marks };

// Where a game function starts in the running game, or null: the game image
// scanner's answer in the DLL (addon/game_targets.h), a stand-in in tests.
using TargetFinder = void* (*)(GameFunction function);

// Called once from load, before the render callbacks are registered; leaves
// each hook's outcome in depth_hiding_status for the options page.
void start_depth_hiding(const HookFunctions& hooks, LogFunction debug, LogFunction warning, TargetFinder find);

// Called once from unload, after pre_render has been deregistered.
void stop_depth_hiding();

// Waits, at most 50 times 5 ms, until no thread but the caller is inside a detour.
void wait_for_detours();

}  // namespace mistveil
