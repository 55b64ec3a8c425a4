/*
 * Maps an executable on disk read-only and asks Windows where a module's file and the main
 * module's image are. A mapping is made in a fixed order: open, refuse anything but a disk file,
 * take the size, map, then close both handles, so a successful call leaves just the view, which
 * goes back through unmap_file.
 */
#include <windows.h>

#include "rummage/platform/image_file.h"

namespace mistveil {

std::wstring module_file_name(ModuleHandle module) {
    std::wstring name(260, L'\0');
    DWORD count = GetModuleFileNameW(static_cast<HMODULE>(module), name.data(), static_cast<DWORD>(name.size()));
    // A count equal to the buffer's size means the path was cut off, so the buffer doubles (260,
    // 520, 1040) until it fits. Failure counts 0, which ends the loop and gives an empty name.
    while (count != 0 && count == name.size()) {
        name.assign(name.size() * 2, L'\0');
        count = GetModuleFileNameW(static_cast<HMODULE>(module), name.data(), static_cast<DWORD>(name.size()));
    }
    name.resize(count);
    return name;
}

namespace platform {
namespace {

// CreateFileW reports failure with INVALID_HANDLE_VALUE and CreateFileMappingW with null; both are
// accepted so the exits below can close without asking.
void close(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

}  // namespace

ImageFailure map_file_read_only(const std::wstring& path, MappedFile* mapped) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder does not open as a file: it is named for what it is, as elsewhere.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return ImageFailure::not_regular_file;
        }
    }
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        close(file);  // a pipe, a console or another device
        return ImageFailure::not_regular_file;
    }
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        close(file);
        return ImageFailure::file_not_readable;
    }
    // Zero sizes here and below mean the file's whole current length.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    // The view stays valid after both handles are closed.
    close(mapping);
    close(file);
    if (view == nullptr) {
        return ImageFailure::file_not_mappable;
    }
    mapped->bytes = static_cast<const std::uint8_t*>(view);
    mapped->size = static_cast<std::uint64_t>(size.QuadPart);
    return ImageFailure::none;
}

void unmap_file(const std::uint8_t* bytes, std::uint64_t) { UnmapViewOfFile(bytes); }

const std::uint8_t* main_module_base() { return reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr)); }

}  // namespace platform
}  // namespace mistveil
