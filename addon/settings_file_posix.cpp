/*
 * Saves by filling a sibling file, forcing it to disk and renaming it over the target, so that
 * opening the target gives the old text or the new.
 */
#include <cstdio>
#include <unistd.h>

#include "addon/settings_file.h"

namespace mistveil {

std::filesystem::path path_from_utf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::FILE* open_text_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "r"); }

bool replace_file_with_text(const std::filesystem::path& target, const std::string& text) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The call stands left of && so that it runs even after a failed step; swapped, a short write
    // would skip fclose and leak the stream.
    written = std::fflush(file) == 0 && written;
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), target.c_str()) == 0) {
        return true;
    }
    std::remove(temporary.c_str());
    return false;
}

}  // namespace mistveil
