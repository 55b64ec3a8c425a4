/*
 * Cuts through POSIX truncate, which works by path and can shorten a file while it is mapped.
 */
#include <unistd.h>

#include "platform/text.h"
#include "tests/support/rummage/cut_file.h"

namespace mistveil::testing {

bool can_cut_mapped_files() { return true; }

bool cut_file_short(const std::wstring& path, std::uint64_t size) {
    return truncate(platform::to_utf8(path).c_str(), static_cast<off_t>(size)) == 0;
}

}  // namespace mistveil::testing
