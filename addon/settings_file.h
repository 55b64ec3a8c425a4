// The platform half of the settings file: paths from UTF-8, reading in text
// mode, and writing so that a crash or a full disk never leaves the file empty
// or cut (the text goes to a temporary file beside it, which then replaces it
// in one step).
#pragma once

#include <cstdio>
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

// Opens a file for reading in text mode, shared with other readers and writers;
// null when it cannot be opened. (C streams, not iostreams: the DLL starts no
// locale machinery of the runtime's.)
std::FILE* open_text_for_reading(const std::filesystem::path& path);

}  // namespace mistveil
