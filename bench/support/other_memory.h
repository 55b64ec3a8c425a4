// Memory that a bench reads between two timed runs, outside the timing, so
// that a run begins with the caches as the real program finds them: what it
// reads last time is no longer there.
#pragma once

#include <cstddef>
#include <vector>

namespace mistveil::testing {

class OtherMemory {
public:
    explicit OtherMemory(std::size_t bytes) : bytes_(bytes, 1) {}
    std::size_t size() const { return bytes_.size(); }
    // One load a line.
    void read() {
        unsigned sum = 0;
        for (std::size_t i = 0; i < bytes_.size(); i += 64) sum += bytes_[i];
        sink_ = sum;
    }

private:
    std::vector<unsigned char> bytes_;
    volatile unsigned sink_ = 0;
};

}  // namespace mistveil::testing
