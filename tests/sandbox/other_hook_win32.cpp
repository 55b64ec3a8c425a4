// Another addon that detours the game's names function before Mistveil loads,
// through the host's hooking service; its detour passes every call on.
#include <cstdint>

#include "records/host_api.h"

namespace {

using NamesFunction = void (*)(void* record);
NamesFunction original = nullptr;
int calls = 0;

void other_names_detour(void* record) {
    ++calls;
    original(record);
}

}  // namespace

extern "C" __declspec(dllexport) std::int32_t
    other_hook_install(void* target, mistveil::HookCreateFn create, mistveil::HookTargetFn enable) {
    const std::int32_t created =
        create(target, reinterpret_cast<void*>(&other_names_detour), reinterpret_cast<void**>(&original));
    return created != 0 ? created : enable(target);
}

extern "C" __declspec(dllexport) std::int32_t other_hook_remove(void* target, mistveil::HookTargetFn remove) {
    return remove(target);
}

extern "C" __declspec(dllexport) int other_hook_calls() { return calls; }
