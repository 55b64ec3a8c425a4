// The median the benches report: the middle value of the sorted figures (the
// upper one of an even count).
#pragma once

#include <algorithm>
#include <vector>

namespace mistveil::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace mistveil::bench
