// Installs one detour on a game function through the host's hooking service
// (MinHook), and tells why it could not when it cannot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/host_api.h"
#include "records/log.h"

namespace mistveil {

// The host's four hooking functions, in the host's order of roles.
struct HookFunctions {
    HookCreateFn create = nullptr;   // target, detour, trampoline slot
    HookTargetFn enable = nullptr;   // target
    HookTargetFn disable = nullptr;  // target
    HookTargetFn remove = nullptr;   // target
};

// The copy the installer and the teardown call through; written once by
// start_depth_hiding before the first hook is installed.
extern HookFunctions hook_functions;

// One hook on a game function of type `Function`.
template <typename Function>
struct GameHook {
    void* target = nullptr;         // the hooked function while the hook is in place
    Function trampoline = nullptr;  // written by `create`: the game's own code
    std::atomic<bool> first_run_seen{false};

    // The slot the hooking service writes the trampoline into; a function
    // pointer and an untyped pointer have the same size and representation.
    void** trampoline_slot() { return reinterpret_cast<void**>(&trampoline); }
};
static_assert(sizeof(void*) == sizeof(void (*)()));

// Where the installer and the detours write their progress lines; does
// nothing until start_depth_hiding points it at the debug log.
extern LogFunction progress_log;

// Why a hook is not in place.
enum class HookErrorKind : std::uint8_t {
    none,                 // it is: created and enabled
    signature_not_found,  // there was no target to hook
    no_hooking_service,   // the host offers no `create`
    already_hooked,       // the target begins with another hook's jump
    create_failed,        // `create` answered `status`
    enable_failed,        // `enable` answered `status`; the hook was removed again
};

struct HookError {
    HookErrorKind kind = HookErrorKind::none;
    std::int32_t status = mh_ok;  // with create_failed and enable_failed
    std::string other_module;     // where another hook's jump at the target leads; empty when none is there

    bool failed() const { return kind != HookErrorKind::none; }
    // The reason as the warning line gives it; empty for none.
    std::string describe() const;
};

// Installs a detour: on success the hooking service has written the
// trampoline into `trampoline_slot` and the error's kind is none; otherwise
// one warning line gives its describe() and the error is handed back as it is.
HookError install_hook(const std::string& label, const std::string& description, void* target, void* detour,
                       void** trampoline_slot, LogFunction warning);

// Creates and enables the hook; the error says why not, if it is not in place.
HookError create_and_enable_hook(const HookFunctions& hooks, void* target, void* detour, void** trampoline_slot);

// Where the jump at `address` leads (E9 rel32, EB rel8, FF 25 through a
// pointer slot), or null when it does not begin with one.
void* jump_destination(const void* address);

// The last address reached by following at most `max_jumps` jumps from `address`.
inline constexpr int max_jumps = 4;
const void* end_of_jump_chain(const void* address);

// `length` bytes from `address` lie in one committed region without
// no-access or guard protection.
bool is_readable(const void* address, std::size_t length);

// The UTF-8 path of the module that holds `address`, or "memory outside any module".
std::string module_name_at(const void* address);

// The module that the jump at `target` leads to, by module_name_at at the
// chain's end; empty when `target` does not begin with a jump.
std::string other_hook_module(const void* target);

}  // namespace mistveil
