// What a save of the settings costs the calling thread under Wine: 200 saves
// written where they are made (as every save was before the background
// writer), then 200 handed to the writer as the render thread hands them.
// Prints the mean microseconds per save; run it under Wine.
#include <chrono>
#include <cstdio>

#include "addon/user_settings.h"
#include "addon/settings_writer.h"
#include "tests/support/test_host.h"

using namespace mistveil;

namespace {

constexpr int saves = 200;

// The mean microseconds of one save_settings call, and whether any failed.
double mean_save_us(bool& failed) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < saves; ++i) {
        settings.range = 1000.0f + static_cast<float>(i);
        save_settings();
    }
    const auto end = std::chrono::steady_clock::now();
    failed = failed || !wait_for_settings_writer(10000, true);
    return std::chrono::duration<double, std::micro>(end - start).count() / saves;
}

}  // namespace

int main() {
    testing::TempFolder folder("save-bench");
    testing::TestHost host(folder.path / "Mistveil");
    bool failed = false;
    const double at_once = mean_save_us(failed);
    start_settings_writer();
    const double handed = mean_save_us(failed);
    stop_settings_writer();
    for (const testing::LogLine& line : host.lines) failed = failed || line.level == 2;
    std::printf("a save on the calling thread, %d saves: written there %.1f us, handed to the writer %.2f us%s\n",
                saves, at_once, handed, failed ? " (a save FAILED)" : "");
    return failed ? 1 : 0;
}
