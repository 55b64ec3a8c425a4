// Files as tests look at them: what a folder holds and what a file says.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

namespace mistveil::testing {

// The names in a folder, sorted: shows what a save left beside the file.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The whole file, opened with `mode` (std::ios::in for text, std::ios::binary
// for the bytes); empty when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream file(path, mode);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace mistveil::testing
