// The installer's memory questions answered from /proc/self/maps and the
// dynamic loader, so that the portable core runs natively as it does on Windows.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>

#include "depth_hiding/memory_query.h"

namespace mistveil {

namespace {

// Reads the first three characters of a maps permission field and ignores the fourth. With no
// constants for write-only or execute-only pages, "-w-p" is reported as page_readwrite and "--xp"
// as page_execute_read; "r-xp" also gives page_execute_read.
std::uint32_t protection_from(const char* perms) {
    const bool read = perms[0] == 'r', write = perms[1] == 'w', execute = perms[2] == 'x';
    if (!read && !write && !execute) return page_noaccess;
    if (execute) return write ? page_execute_readwrite : page_execute_read;
    return write ? page_readwrite : page_readonly;
}

// An address in a gap between mappings matches no line and gives false, so mem_free is never
// reported here.
bool region_of(const void* address, MemoryRegion* region) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const auto p = reinterpret_cast<std::uintptr_t>(address);
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3) continue;
        // The end is exclusive: an address equal to it belongs to the next mapping, if one starts
        // there.
        if (p < start || p >= end) continue;
        *region = {start, end - start, mem_commit, protection_from(perms)};
        found = true;
    }
    std::fclose(maps);
    return found;
}

std::string module_path_of(const void* address) {
    Dl_info info{};
    // The empty string stands for both a failed lookup and a missing name.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

}  // namespace

MemoryQuery platform_memory_query() { return {region_of, module_path_of}; }

}  // namespace mistveil
