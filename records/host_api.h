// The Nexus host's API table (revision 6), as far as the addon uses it, with
// the values its members take and give. Only the members below are touched;
// the gaps are the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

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

// What the four hooking members answer: MinHook's status codes.
enum HookStatus : std::int32_t {
    mh_unknown = -1,
    mh_ok = 0,
    mh_error_already_initialized = 1,
    mh_error_not_initialized = 2,
    mh_error_already_created = 3,
    mh_error_not_created = 4,
    mh_error_enabled = 5,
    mh_error_disabled = 6,
    mh_error_not_executable = 7,
    mh_error_unsupported_function = 8,
    mh_error_memory_alloc = 9,
    mh_error_memory_protect = 10,
    mh_error_module_not_found = 11,
    mh_error_function_not_found = 12,
};

// MinHook's names of the codes from mh_ok on, by value.
inline constexpr const char* hook_status_names[] = {
    "MH_OK",
    "MH_ERROR_ALREADY_INITIALIZED",
    "MH_ERROR_NOT_INITIALIZED",
    "MH_ERROR_ALREADY_CREATED",
    "MH_ERROR_NOT_CREATED",
    "MH_ERROR_ENABLED",
    "MH_ERROR_DISABLED",
    "MH_ERROR_NOT_EXECUTABLE",
    "MH_ERROR_UNSUPPORTED_FUNCTION",
    "MH_ERROR_MEMORY_ALLOC",
    "MH_ERROR_MEMORY_PROTECT",
    "MH_ERROR_MODULE_NOT_FOUND",
    "MH_ERROR_FUNCTION_NOT_FOUND",
};
static_assert(std::size(hook_status_names) == mh_error_function_not_found + 1);

// MinHook's name for a status; "MH_UNKNOWN" for values outside its table.
constexpr const char* status_name(std::int32_t status) {
    if (status < mh_ok || status > mh_error_function_not_found) return "MH_UNKNOWN";
    return hook_status_names[status];
}

// Byte offset of `in_gameplay` in the host's link record ("DL_NEXUS_LINK").
inline constexpr std::size_t host_link_in_gameplay_offset = 14;

struct HostApi {
    void* swap_chain;     // IDXGISwapChain*
    void* imgui_context;  // ImGuiContext*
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
