// The Nexus host's API table (revision 6), as far as the addon uses it.
// Only the members below are touched; the gaps are the host's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mistveil {

using RenderCallback = void (*)();
using HookCreateFn = std::int32_t (*)(void* target, void* detour, void** trampoline);
using HookTargetFn = std::int32_t (*)(void* target);

// Render types for `register_render`.
inline constexpr std::int32_t render_pre = 0;      // once per frame, before it is drawn
inline constexpr std::int32_t render_post = 2;     // once per frame, after it is drawn
inline constexpr std::int32_t render_options = 3;  // the addon's page of the options window

// Log levels for `log`.
inline constexpr std::int32_t log_level_warning = 2;
inline constexpr std::int32_t log_level_debug = 4;

struct HostApi {
    void* swap_chain;                                    // IDXGISwapChain*
    void* imgui_context;                                 // ImGuiContext*
    void* (*imgui_malloc)(std::size_t size, void* user_data);
    void (*imgui_free)(void* pointer, void* user_data);
    void (*register_render)(std::int32_t type, RenderCallback callback);
    void (*deregister_render)(RenderCallback callback);
    void* unused_48;
    void (*log)(std::int32_t level, const char* channel, const char* message);
    void* unused_64[4];
    const char* (*addon_directory)(const char* name);
    void* unused_104;
    HookCreateFn hook_create;
    HookTargetFn hook_remove;
    HookTargetFn hook_enable;
    HookTargetFn hook_disable;
    void* unused_144[19];
    void* (*get_data_link)(const char* name);
};

static_assert(offsetof(HostApi, swap_chain) == 0);
static_assert(offsetof(HostApi, imgui_context) == 8);
static_assert(offsetof(HostApi, imgui_malloc) == 16);
static_assert(offsetof(HostApi, imgui_free) == 24);
static_assert(offsetof(HostApi, register_render) == 32);
static_assert(offsetof(HostApi, deregister_render) == 40);
static_assert(offsetof(HostApi, log) == 56);
static_assert(offsetof(HostApi, addon_directory) == 96);
static_assert(offsetof(HostApi, hook_create) == 112);
static_assert(offsetof(HostApi, hook_remove) == 120);
static_assert(offsetof(HostApi, hook_enable) == 128);
static_assert(offsetof(HostApi, hook_disable) == 136);
static_assert(offsetof(HostApi, get_data_link) == 296);

}  // namespace mistveil
