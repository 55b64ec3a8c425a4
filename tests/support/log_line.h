// A line of the host's log as a test records it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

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

}  // namespace mistveil::testing
