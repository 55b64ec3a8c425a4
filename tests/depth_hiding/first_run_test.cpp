// Each hook logs its first-run pair once for the life of the process, so this
// program makes the very first calls of both detours.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "depth_hiding/detours.h"
#include "game_standin.h"
#include "test_support.h"

namespace mistveil {
namespace {

using testing::LogCapture;

// The log is redirected before the first call, because the pair is not written again. The null
// owner keeps position tests out of it.
TEST(FirstRun, NamesPairWrapsTheFirstCallOfTheGameFunctionOnly) {
    testing::route_trampolines_to_game();
    LogCapture::clear();
    progress_log = LogCapture::debug;
    // Static, so that the callback can reach it without a capture and still convert to a plain
    // function pointer.
    static std::vector<std::string> seen_by_game;
    // Copies the log while the game function runs. The done line must still be absent, as it
    // belongs after the game's return.
    testing::inside_game = [] { seen_by_game = LogCapture::debug_copy(); };
    testing::NamesRecord record(nullptr, 0);
    names_detour(record.bytes);
    EXPECT_EQ(seen_by_game, std::vector<std::string>{"names hook: first run"});
    EXPECT_EQ(LogCapture::debug_copy(),
              (std::vector<std::string>{"names hook: first run", "names hook: first run done"}));
    // A second call adds nothing, so the log stays at two lines.
    names_detour(record.bytes);
    EXPECT_EQ(LogCapture::debug_copy().size(), 2u);
    testing::inside_game = nullptr;
}

TEST(FirstRun, MarksPairIsWrittenOnceAcrossThreads) {
    testing::route_trampolines_to_game();
    LogCapture::clear();
    progress_log = LogCapture::debug;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // A factor of 0 lets the null position go unread.
            for (int i = 0; i < 500; ++i) marks_detour(1, 2, 3, 4, 5, 6, 7, nullptr, 0.0f, 10);
            // What the game saw is kept per thread, so each thread counts its own 500 calls from
            // zero and not the 4000 of all eight.
            EXPECT_EQ(testing::game_seen.marks_calls, 500);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(LogCapture::debug_copy(),
              (std::vector<std::string>{"marks hook: first run", "marks hook: first run done"}));
    EXPECT_TRUE(marks_hook.first_run_seen.load());
}

}  // namespace
}  // namespace mistveil
