// The few platform operations under the image reader: a read-only mapping of
// a whole file, and the process's main module.
#pragma once

#include <cstdint>
#include <string>

#include "rummage/pe_image.h"

namespace mistveil::platform {

struct MappedFile {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
};

// Maps the whole file read-only. Fails with file_not_readable (cannot be
// opened, no size, or empty), not_regular_file (a folder, a pipe or a device:
// refused without waiting on it) or file_not_mappable. No handle outlives the
// call.
ImageFailure map_file_read_only(const std::wstring& path, MappedFile* mapped);
void unmap_file(const std::uint8_t* bytes, std::uint64_t size);

// The first byte of the loaded main module's image, or null when the process
// has no loaded PE main module whose headers can be read.
const std::uint8_t* main_module_base();

}  // namespace mistveil::platform
