#include <windows.h>

#include "depth_hiding/memory_query.h"
#include "platform/text.h"

namespace mistveil {

namespace {

bool region_of(const void* address, MemoryRegion* region) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) return false;
    region->base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    region->size = info.RegionSize;
    region->state = info.State;
    region->protect = info.Protect;
    return true;
}

std::string module_path_of(const void* address) {
    HMODULE module = nullptr;
    // Look the module up without taking a reference on it.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return {};
    // A longer path arrives cut at the buffer's size and is used so.
    wchar_t name[MAX_PATH] = {};
    const DWORD units = GetModuleFileNameW(module, name, MAX_PATH);
    if (units == 0) return {};
    return platform::to_utf8(std::wstring(name, units));
}

}  // namespace

MemoryQuery platform_memory_query() { return {region_of, module_path_of}; }

}  // namespace mistveil
