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

}  // namespace mistveil
