// The render thread's part of a save, timed one save at a time as a player's
// changes come (the writer idle when each is handed over), on one core beside
// two busy loops, as the game's own threads keep every core busy; beside the
// same run's yardstick, a copy of the record under a mutex that no one holds.
// Prints the figures and one goal line per goal; both bench programs (native
// and the Windows build under Wine) share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "bench/support/cores.h"
#include "bench/support/goal_line.h"
#include "platform/sync.h"
#include "tests/support/test_host.h"
#include "tests/support/settings_seams.h"

namespace mistveil::bench {

struct SaveFigures {
    double median_us = 0;
    double p99_us = 0;
    double max_us = 0;
    double over_50_us = 0;  // the share of them over 50 µs
};

inline SaveFigures save_figures(std::vector<double> us) {
    SaveFigures f;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    const std::size_t n = us.size();
    f.median_us = us[n / 2];
    f.p99_us = us[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
    f.max_us = us.back();
    f.over_50_us = static_cast<double>(std::count_if(us.begin(), us.end(), [](double v) { return v > 50; })) /
                   static_cast<double>(n);
    return f;
}

// Busy loops on `core` (every allowed core when negative) while they live.
class BusyLoops {
public:
    BusyLoops(int count, int core) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, core] {
                if (core >= 0) pin_to_core(core);
                std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) sink_.store(++n, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

inline void spin_for(std::chrono::steady_clock::duration length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Times `saves` saves and as many yardstick copies, interleaved; prints the
// figures and the goal lines; true when every save landed without a warning.
inline bool report_save_goals(int saves) {
    const std::vector<int> cores = allowed_cores();
    const int core = cores.empty() ? -1 : cores.back();
    const bool pinned = core >= 0 && pin_to_core(core);  // before the writer starts, which takes the same core
    bool failed = false;
    std::vector<double> save_us;
    std::vector<double> copy_us;
    {
        testing::TempFolder folder("save-goals");
        testing::TestHost host(folder.path / "Mistveil");
        BusyLoops loops(2, pinned ? core : -1);
        start_settings_writer();
        Mutex mutex;
        Settings copy;
        using clock = std::chrono::steady_clock;
        const auto us = [](clock::time_point a, clock::time_point b) {
            return std::chrono::duration<double, std::micro>(b - a).count();
        };
        for (int i = 0; i < saves; ++i) {
            settings.range = 1000.0f + static_cast<float>(i % 1000);
            const auto t0 = clock::now();
            save_settings();
            const auto t1 = clock::now();
            {
                std::lock_guard<Mutex> lock(mutex);
                copy = settings;
            }
            const auto t2 = clock::now();
            save_us.push_back(us(t0, t1));
            copy_us.push_back(us(t1, t2));
            // The next change comes once this one has landed and the writer
            // waits again; meanwhile this thread keeps busy, as a render
            // thread does with its frames, so that it has used its share
            // of the core when the next save wakes the writer.
            const auto give_up = clock::now() + std::chrono::seconds(10);
            while (!wait_for_settings_writer(0, true) && clock::now() < give_up)
                spin_for(std::chrono::microseconds(100));
            failed = failed || !wait_for_settings_writer(0, true);
            spin_for(std::chrono::milliseconds(2));
        }
        stop_settings_writer();
        for (const testing::LogLine& line : host.lines) failed = failed || line.level == 2;
        settings = Settings{};
        if (copy.range < 0) std::printf("unreachable\n");  // keeps the copy
    }
    const SaveFigures save = save_figures(save_us);
    const SaveFigures copy = save_figures(copy_us);
    const std::string where =
        build_label() + (pinned ? ", one core with two busy loops" : ", NOT pinned, two busy loops");
    std::printf(
        "the render thread's part of a save, %s, %d saves: median %.2f us, 99th percentile %.2f us, max %.1f us, "
        "%.1f%% over 50 us; yardstick, a copy under an untaken mutex: median %.2f us, 99th percentile %.2f us, max "
        "%.1f us%s\n",
        where.c_str(), saves, save.median_us, save.p99_us, save.max_us, 100 * save.over_50_us, copy.median_us,
        copy.p99_us, copy.max_us, failed ? " (a save FAILED)" : "");
    char yardstick[64];
    std::snprintf(yardstick, sizeof yardstick, " (yardstick %.2f us)", copy.p99_us);
    goal_line(where + ", a save's 99th percentile" + yardstick, save.p99_us, Bound::at_most, 50, "us");
    std::snprintf(yardstick, sizeof yardstick, " (yardstick %.2f us)", copy.median_us);
    goal_line(where + ", a save's median" + yardstick, save.median_us, Bound::at_most, 5, "us");
    return !failed;
}

}  // namespace mistveil::bench
