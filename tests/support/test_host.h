// A HostApi of the test's own: the log recorded, the addon directory in a
// temporary folder. Enough for the shell's portable modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "addon/host.h"
#include "records/host_api.h"

namespace mistveil::testing {

struct LogLine {
    std::int32_t level;
    std::string channel;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{" << line.level << ", " << line.channel << ", \"" << line.message << "\"}";
}

class TestHost {
public:
    explicit TestHost(std::filesystem::path addon_directory) : directory_(addon_directory.u8string()) {
        current_ = this;
        api_ = HostApi{};
        api_.log = [](std::int32_t level, const char* channel, const char* message) {
            current_->lines.push_back({level, channel, message});
        };
        api_.addon_directory = [](const char*) { return reinterpret_cast<const char*>(current_->directory_.c_str()); };
        previous_ = host_api;
        host_api = &api_;
    }
    ~TestHost() {
        host_api = previous_;
        current_ = nullptr;
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    std::vector<LogLine> lines;

private:
    static inline TestHost* current_ = nullptr;
    std::u8string directory_;
    HostApi api_{};
    HostApi* previous_ = nullptr;
};

// A fresh, empty folder under the system's temporary directory, removed at the end.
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
