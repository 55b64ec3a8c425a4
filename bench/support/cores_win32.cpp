/*
 * Handles affinity as Win32 bit masks, one bit a core, and tells Wine from Windows by an export of
 * ntdll.
 */
#include <windows.h>

#include <cstring>

#include "bench/support/cores.h"

namespace mistveil::bench {

std::vector<int> allowed_cores() {
    DWORD_PTR process = 0, system = 0;
    std::vector<int> cores;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return cores;
    for (int core = 0; core < static_cast<int>(8 * sizeof process); ++core)
        if (process & (DWORD_PTR{1} << core)) cores.push_back(core);
    return cores;
}

// Core 3 gives the mask 8; the call returns the thread's previous mask, or zero on failure.
bool pin_to_core(int core) { return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << core) != 0; }

std::string build_label() {
    using Version = const char*(__cdecl*)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_version") : nullptr;
    if (found == nullptr) return "Windows build";
    Version version;
    static_assert(sizeof version == sizeof found);
    // Copying the bytes turns the generic FARPROC into the typed pointer without a cast between
    // function types.
    std::memcpy(&version, &found, sizeof version);
    return std::string("Windows build, under Wine ") + version();
}

}  // namespace mistveil::bench
