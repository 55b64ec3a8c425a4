// A fresh, empty folder under the system's temporary directory, removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/clock.h"

namespace mistveil::testing {

class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        path = std::filesystem::temp_directory_path() /
               ("mistveil-" + name + "-" + std::to_string(counter_++) + "-" + std::to_string(monotonic_ns()));
        std::filesystem::remove_all(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;

private:
    static inline int counter_ = 0;
};

}  // namespace mistveil::testing
