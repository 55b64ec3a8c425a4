// A start line for the threads of a concurrency test: each arrives and waits
// until all have, so that the overlap a test needs happens by design rather
// than by the scheduler's choice.
#pragma once

#include <atomic>
#include <thread>

namespace mistveil::testing {

// Plain atomics and yields: under Wine on a loaded machine a test once hung
// until its timeout in std::latch's wait, which goes through libstdc++'s
// atomic wait there; a yield loop needs nothing of the platform.
class StartLine {
public:
    explicit StartLine(int parties) : parties_(parties) {}

    void arrive_and_wait() {
        arrived_.fetch_add(1);
        wait();
    }
    // For a party that waits for the others without being counted.
    void wait() const {
        while (arrived_.load() < parties_) std::this_thread::yield();
    }

private:
    const int parties_;
    std::atomic<int> arrived_{0};
};

}  // namespace mistveil::testing
