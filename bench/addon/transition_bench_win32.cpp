// What the fog's roll costs a frame in the Windows build, under Wine: its
// step at rest (no clock read) and while a roll runs, where each step reads
// the clock the DLL reads (QueryPerformanceCounter), and that clock read
// alone as the yardstick. Prints the median nanoseconds per step of 21
// rounds; run it under Wine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "addon/host.h"
#include "bench/addon/rolling_steps.h"

using namespace mistveil;

namespace {

constexpr int rounds = 21;
constexpr int steps_per_round = 100000;

volatile std::int64_t sink = 0;

template <typename Step>
double median_ns_per_step(Step step) {
    std::vector<double> ns;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps_per_round; ++i) step();
        const auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / steps_per_round);
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

// The roll's step at rest or rolling; false when the roll was not as asked.
bool step_figure(bool rolling, double* ns) {
    testing::RollingSteps steps(rolling);
    *ns = median_ns_per_step([&] { sink = sink + steps.step().now_ns; });
    return steps.as_asked(static_cast<std::int64_t>(rounds) * steps_per_round);
}

}  // namespace

int main() {
    double at_rest = 0;
    double rolling = 0;
    const bool ok = step_figure(false, &at_rest) && step_figure(true, &rolling);
    const double clock = median_ns_per_step([] { sink = sink + monotonic_ns(); });
    std::printf(
        "the fog's roll, Windows build: a step at rest %.1f ns, rolling %.1f ns (yardstick: one read of the "
        "clock %.1f ns)%s\n",
        at_rest, rolling, clock, ok ? "" : " (the roll was NOT as asked)");
    return ok ? 0 : 1;
}
