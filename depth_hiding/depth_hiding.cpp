#include "depth_hiding/depth_hiding.h"

#include <chrono>
#include <thread>

#include "depth_hiding/depth_hiding_status.h"
#include "depth_hiding/detours.h"
#include "depth_hiding/shared_reach.h"

namespace mistveil {

namespace {

constexpr int wait_tries = 50;
constexpr auto wait_step = std::chrono::milliseconds(5);

template <typename Function>
void disable_hook(const GameHook<Function>& hook) {
    if (hook.target != nullptr) hook_functions.disable(hook.target);
}

template <typename Function>
void remove_hook(const GameHook<Function>& hook) {
    if (hook.target != nullptr) hook_functions.remove(hook.target);
}

}  // namespace

HookFunctions hook_functions_from(const HostApi& api) {
    return {api.hook_create, api.hook_enable, api.hook_disable, api.hook_remove};
}

void start_depth_hiding(const HookFunctions& hooks, LogFunction debug, LogFunction warning,
                        const TargetAddresses& targets) {
    depth_hiding_status = {};
    try {
        hook_functions = hooks;
        progress_log = debug;
        const HookError names_error =
            install_hook("names", "the names of the party and the squad", targets.names,
                         reinterpret_cast<void*>(&names_detour), names_hook.trampoline_slot(), warning);
        names_hook.target = names_error.failed() ? nullptr : targets.names;
        depth_hiding_status.names = {names_error};
        const HookError marks_error =
            install_hook("marks", "the commander's tag and other marks", targets.marks,
                         reinterpret_cast<void*>(&marks_detour), marks_hook.trampoline_slot(), warning);
        marks_hook.target = marks_error.failed() ? nullptr : targets.marks;
        depth_hiding_status.marks = {marks_error};
    } catch (...) {
        // Out of memory while building a line: whatever was installed stays
        // recorded in its target, so the stop still takes it out.
    }
}

void wait_for_detours() {
    for (int attempt = 0; attempt < wait_tries; ++attempt) {
        if (!others_in_detours()) return;
        std::this_thread::sleep_for(wait_step);
    }
}

void stop_depth_hiding() {
    // No new call enters a detour after the disables; the calls already
    // inside one may still be in the game's code behind the trampoline, which
    // the removes free, so they go only after the wait.
    disable_hook(names_hook);
    disable_hook(marks_hook);
    wait_for_detours();
    remove_hook(names_hook);
    remove_hook(marks_hook);
    names_hook.target = nullptr;
    marks_hook.target = nullptr;
    publish_reach(ReachSnapshot{});
}

}  // namespace mistveil
