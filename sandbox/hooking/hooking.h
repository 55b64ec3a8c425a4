// The sandbox host's hooking service: create, enable, disable and remove a
// detour on a function of the running process, with MinHook's status codes
// (HookStatus, as the host's table gives them).
//
// `create` builds a trampoline from the target's first instructions
// (relocated, see x64_decoder.h) in executable memory of its own; `enable`
// writes a jump at the target: 5 bytes (E9) to a relay next to the
// trampoline when that memory lies within 2 GB of the target, else 14 bytes
// (FF 25 with the detour's address) straight to the detour. While a jump is
// written or taken out, every other thread of the process is suspended, and
// one that stands at an instruction of the rewritten bytes is moved to the
// same instruction in the trampoline (or back). Not handled: code that
// branches back into the first bytes of the target, and a thread that is
// inside a function called from the trampoline's copy of a prologue call
// when the hook is removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_api.h"

namespace mistveil::sandbox {

// Where the trampoline and relay go: near the target when there is free
// memory within 2 GB (5-byte jump), else anywhere (14-byte jump); or anywhere
// by choice, with the 14-byte jump.
enum class Placement { near_or_far, anywhere };

// The host's four members; `original` receives the trampoline's address.
std::int32_t hook_create(void* target, void* detour, void** original);
std::int32_t hook_enable(void* target);
std::int32_t hook_disable(void* target);
std::int32_t hook_remove(void* target);

std::int32_t hook_create_placed(void* target, void* detour, void** original, Placement placement);

// Bytes that `enable` writes at a created target (5 or 14), 0 when not created.
std::size_t hook_patch_size(const void* target);

}  // namespace mistveil::sandbox
