#include <windows.h>

#include "platform/text.h"
#include "tests/support/rummage/cut_file.h"

namespace mistveil::testing {
namespace {

// Wine's own exports for crossing between Windows and Unix file names; the
// returned names are freed with HeapFree.
using UnixFileName = char*(CDECL*)(const WCHAR*);
using DosFileName = WCHAR*(CDECL*)(const char*);

UnixFileName unix_file_name() {
    return reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

DosFileName dos_file_name() {
    return reinterpret_cast<DosFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
}

std::uint64_t file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return ~std::uint64_t{0};
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

bool can_cut_mapped_files() { return unix_file_name() != nullptr && dos_file_name() != nullptr; }

bool cut_file_short(const std::wstring& path, std::uint64_t size) {
    if (!can_cut_mapped_files()) {
        return false;
    }
    char* unix_path = unix_file_name()(path.c_str());
    WCHAR* truncate = dos_file_name()("/usr/bin/truncate");
    bool started = false;
    if (unix_path != nullptr && truncate != nullptr) {
        std::wstring command =
            L"truncate -s " + std::to_wstring(size) + L" \"" + platform::from_utf8(unix_path) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Wine starts a Unix program without a process to wait on: the
        // handles it gives back mean nothing, and the file's size tells.
        started = CreateProcessW(truncate, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
    }
    HeapFree(GetProcessHeap(), 0, unix_path);
    HeapFree(GetProcessHeap(), 0, truncate);
    for (int wait = 0; started && wait < 1000; ++wait) {
        if (file_size(path) == size) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

}  // namespace mistveil::testing
