#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "rummage/platform/image_file.h"
#include "platform/text.h"

namespace mistveil {

// Only the main module has a file name here: the process's executable.
std::wstring module_file_name(ModuleHandle module) {
    if (module != nullptr) {
        return {};
    }
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof path) {
        return {};
    }
    return platform::from_utf8(std::string_view(path, static_cast<std::size_t>(n)));
}

namespace platform {

ImageFailure map_file_read_only(const std::wstring& path, MappedFile* mapped) {
    const std::string name = to_utf8(path);
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file
    // reads and maps the same either way.
    const int fd = name.empty() ? -1 : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    const ImageFailure why = fd < 0 || fstat(fd, &info) != 0 ? ImageFailure::file_not_readable
                             : !S_ISREG(info.st_mode)        ? ImageFailure::not_regular_file
                             : info.st_size <= 0             ? ImageFailure::file_not_readable
                                                             : ImageFailure::none;
    if (why != ImageFailure::none) {
        if (fd >= 0) {
            close(fd);
        }
        return why;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);  // the mapping outlives the descriptor
    if (view == MAP_FAILED) {
        return ImageFailure::file_not_mappable;
    }
    mapped->bytes = static_cast<const std::uint8_t*>(view);
    mapped->size = size;
    return ImageFailure::none;
}

void unmap_file(const std::uint8_t* bytes, std::uint64_t size) { munmap(const_cast<std::uint8_t*>(bytes), size); }

// There is no loaded PE image to compare a file with: the process runs an
// ELF executable, so no file can be its running build.
const std::uint8_t* main_module_base() { return nullptr; }

}  // namespace platform
}  // namespace mistveil
