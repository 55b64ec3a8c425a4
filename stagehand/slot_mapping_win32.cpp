// The slot table as Stagehand publishes it: a page-file-backed named mapping.
#include <windows.h>

#include <cwchar>

#include "stagehand/slot_mapping.h"

namespace mistveil {

SlotMapping open_slot_mapping() {
    wchar_t name[64];
    std::swprintf(name, 64, slot_table_name_format, static_cast<unsigned long>(GetCurrentProcessId()));
    // Creates the table zero-filled when no Stagehand has made it yet; opens it otherwise.
    HANDLE handle =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(slot_table_size), name);
    if (handle == nullptr) {
        return {};
    }
    void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, slot_table_size);
    if (view == nullptr) {
        CloseHandle(handle);
        return {};
    }
    return {handle, static_cast<SlotTable*>(view)};
}

void close_slot_mapping(SlotMapping mapping) {
    if (mapping.view != nullptr) {
        UnmapViewOfFile(mapping.view);
    }
    if (mapping.handle != nullptr) {
        CloseHandle(mapping.handle);
    }
}

}  // namespace mistveil
