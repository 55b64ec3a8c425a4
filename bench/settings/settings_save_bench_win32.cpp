// What a save of the settings costs the calling thread under Wine: 200 saves
// written where they are made (as every save was before the background
// writer), then each save handed to the writer timed alone on one core beside
// busy loops, with its goal lines (save_timing.h). Run it under Wine.
#include <chrono>
#include <cstdio>

#include "settings/settings.h"
#include "bench/settings/save_timing.h"
#include "tests/support/test_host.h"

using namespace mistveil;

namespace {

constexpr int saves = 200;

// The mean microseconds of one save_settings call without the writer, and whether any failed.
double mean_save_us(bool& failed) {
    testing::TempFolder folder("save-bench");
    testing::TestHost host(folder.path / "Mistveil");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < saves; ++i) {
        settings.range = 1000.0f + static_cast<float>(i);
        save_settings();
    }
    const auto end = std::chrono::steady_clock::now();
    for (const testing::LogLine& line : host.lines) failed = failed || line.level == 2;
    return std::chrono::duration<double, std::micro>(end - start).count() / saves;
}

}  // namespace

int main() {
    bool failed = false;
    const double at_once = mean_save_us(failed);
    std::printf("a save written on the calling thread, %d saves: %.1f us each%s\n", saves, at_once,
                failed ? " (a save FAILED)" : "");
    const bool landed = bench::report_save_goals(1000);
    return failed || !landed ? 1 : 0;
}
