/*
 * Does file work through wide-character calls, so that a path need not fit the ANSI code page; a
 * save reaches the disk under a sibling name before it takes the target's.
 */
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <share.h>

#include "addon/settings_file.h"
#include "platform/text.h"

namespace mistveil {

std::filesystem::path path_from_utf8(const std::string& utf8) {
    return std::filesystem::path(platform::from_utf8(utf8));
}

std::FILE* open_text_for_reading(const std::filesystem::path& path) {
    return _wfsopen(path.c_str(), L"rt", _SH_DENYNO);
}

bool replace_file_with_text(const std::filesystem::path& target, const std::string& text) {
    std::filesystem::path temporary = target;
    temporary += L".tmp";
    // Text mode, shared for reading and writing, as the settings file always was.
    std::FILE* file = _wfsopen(temporary.c_str(), L"wt", _SH_DENYNO);
    if (file == nullptr) {
        return false;
    }
    // The count ignores the CR added in text mode: "{}\n" returns 3, though four bytes are
    // written.
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    written = _commit(_fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // The stream must be closed by now: Windows refuses to move a file held open without delete
    // sharing.
    if (written &&
        MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    DeleteFileW(temporary.c_str());
    return false;
}

}  // namespace mistveil
