// Writing a file so that a crash or a full disk never leaves it empty or cut:
// the text goes to a temporary file beside it, which then replaces it in one step.
#pragma once

#include <filesystem>
#include <string>

namespace mistveil {

// Writes `text` in text mode (CR LF line ends on Windows) to a temporary file in
// `target`'s directory and moves it over `target`. On any failure the previous
// file is left as it was, the temporary one is removed, and false is returned.
bool replace_file_with_text(const std::filesystem::path& target, const std::string& text);

// The platform's path for UTF-8 text. On Windows this converts with the system
// rather than the runtime's codecvt, whose one-time set-up leaves kernel
// objects behind in the host at each unload of the DLL.
std::filesystem::path path_from_utf8(const std::string& utf8);

// Reads a whole file in text mode; false when it cannot be opened. (C streams,
// not iostreams: the DLL starts no locale machinery of the runtime's.)
bool read_text_file(const std::filesystem::path& path, std::string& text);

}  // namespace mistveil
