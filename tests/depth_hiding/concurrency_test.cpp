// Game threads in the detours while the render thread publishes the reach and
// the unloading thread takes the hooks out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "depth_hiding/shared_reach.h"
#include "depth_hiding/depth_hiding.h"
#include "depth_hiding/detours.h"
#include "game_standin.h"
#include "test_support.h"
#include "tests/support/start_line.h"

namespace mistveil {
namespace {

using testing::detours_in_flight;
using testing::FakeHooking;
using testing::LogCapture;
using testing::own_detours_in_flight;
using Clock = std::chrono::steady_clock;

using testing::GameTargets;
unsigned char* const names_code = GameTargets::names_code;
unsigned char* const marks_code = GameTargets::marks_code;

// What a hooked function's call site does: the detour while the hook is enabled.
void call_names(void* record) {
    if (FakeHooking::enabled(names_code))
        names_detour(record);
    else
        testing::game_names(record);
}

void call_marks(const float* position, float factor) {
    if (FakeHooking::enabled(marks_code))
        marks_detour(1, 2, 3, 4, 5, 6, 7, position, factor, 10);
    else
        testing::game_marks(1, 2, 3, 4, 5, 6, 7, position, factor, 10);
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::inside_game = nullptr;
        start_depth_hiding(hooking.functions(), LogCapture::debug, LogCapture::warning, GameTargets::find());
        ASSERT_EQ(names_hook.target, names_code);
        ASSERT_EQ(marks_hook.target, marks_code);
    }
    void TearDown() override { testing::inside_game = nullptr; }

    testing::FakeMemory memory;
    FakeHooking hooking;
    GameTargets targets{memory, hooking};
};

TEST_F(ConcurrencyTest, GameThreadsPublisherAndStopTogether) {
    std::atomic<bool> publishing{true};
    std::atomic<bool> stopped{false};
    std::atomic<bool> calling{true};
    std::atomic<int> wrong_after_stop{0};
    std::atomic<int> wrong_value{0};

    std::thread render([&] {
        float x = 0;
        while (publishing.load()) {
            publish_reach({x, 0, 0, 900, true});
            x = x > 100 ? 0 : x + 1;
        }
    });
    std::vector<std::thread> game;
    for (int t = 0; t < 8; ++t)
        game.emplace_back([&, t] {
            // Half the owners far beyond the reach, half well inside it.
            const float distance = t % 2 ? 5000.0f : 50.0f;
            testing::Owner owner = testing::make_owner(0, distance, 0);
            testing::NamesRecord record(&owner, 3);
            const float mark[3] = {distance, 0, 0};
            int calls = 0;
            while (calling.load()) {
                const bool after_stop = stopped.load();
                call_names(record.bytes);
                call_marks(mark, 1.0f);
                ++calls;
                if (record.value() != 3) ++wrong_value;
                const bool hidden = testing::game_seen.names_value == 8 || testing::game_seen.marks.factor == 0.0f;
                if (after_stop && hidden) ++wrong_after_stop;
                if (!(t % 2) && hidden) ++wrong_value;
            }
            EXPECT_EQ(testing::game_seen.names_calls, calls);
            EXPECT_EQ(testing::game_seen.marks_calls, calls);
        });

    std::thread unload([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // pre_render is deregistered before the stop.
        publishing.store(false);
        render.join();
        stop_depth_hiding();
        stopped.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        calling.store(false);
    });
    unload.join();
    for (auto& thread : game) thread.join();

    EXPECT_EQ(wrong_value.load(), 0);
    EXPECT_EQ(wrong_after_stop.load(), 0);
    EXPECT_EQ(detours_in_flight(), 0);
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, nullptr);
    for (float distance : {0.0f, 100.0f, 701.0f, 5000.0f, 1e30f}) {
        const float position[3] = {distance, -distance, distance};
        EXPECT_FALSE(beyond_reach(position)) << distance;
    }
}

TEST_F(ConcurrencyTest, OwnDetourDoesNotHoldUpTheWait) {
    static Clock::duration waited;
    testing::inside_game = [] {
        const auto begin = Clock::now();
        wait_for_detours();
        waited = Clock::now() - begin;
    };
    testing::NamesRecord record(nullptr, 0);
    names_detour(record.bytes);
    EXPECT_LT(waited, std::chrono::milliseconds(100));
    testing::inside_game = nullptr;
    stop_depth_hiding();
}

std::promise<void> entered;
std::promise<void> release;
Clock::time_point first_remove;

TEST_F(ConcurrencyTest, StopWaitsAboutAQuarterSecondForAThreadStuckInADetour) {
    testing::inside_game = [] {
        entered.set_value();
        release.get_future().wait();
    };
    hooking.on_remove = [](void*) {
        if (first_remove == Clock::time_point{}) first_remove = Clock::now();
    };
    std::thread stuck([] {
        testing::NamesRecord record(nullptr, 0);
        call_names(record.bytes);
    });
    entered.get_future().wait();
    testing::inside_game = nullptr;

    const auto begin = Clock::now();
    stop_depth_hiding();
    const auto waited = Clock::now() - begin;
    EXPECT_EQ(detours_in_flight(), 1);
    release.set_value();
    stuck.join();

    EXPECT_GE(waited, std::chrono::milliseconds(240));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The removes come only after the wait.
    EXPECT_GE(first_remove - begin, std::chrono::milliseconds(240));
    EXPECT_EQ(hooking.calls().size(), 8u);
    EXPECT_EQ(detours_in_flight(), 0);
}

// The writer publishes values whose fields all follow from one number; a read
// that mixed two publications, or saw part of one, breaks the relations. The
// readers are all reading before the first publication, and the writer goes on
// until each of them has seen several publications change under it: alone,
// 200,000 publications take about 9 ms, which on a busy or single CPU can pass
// before a reader runs at all.
TEST(SharedReachTest, AReadIsAlwaysOneWholePublication) {
    constexpr int readers = 4;
    constexpr long changes_wanted = 16;       // by each reader
    constexpr int min_publications = 200000;  // tearing is rare: many tries
    // Integers below 2^24 are exact in single precision.
    constexpr int max_publications = (1 << 24) - 1;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::atomic<long> changes[readers] = {};
    publish_reach({0, 0, 0, 1000, false});
    testing::StartLine start(readers + 1);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            float last = 0;
            start.arrive_and_wait();
            while (writing.load(std::memory_order_relaxed)) {
                const ReachSnapshot seen = read_reach();
                if (seen.y != -seen.x || seen.z != 2 * seen.x || seen.range != seen.x + 1000 ||
                    seen.valid != (static_cast<long>(seen.x) % 3 != 0))
                    ++torn;
                if (seen.x < last) ++backwards;
                const bool changed = seen.x != last;
                last = seen.x;
                if (changed) {
                    changes[r].fetch_add(1, std::memory_order_relaxed);
                    // On a shared CPU, the writer's turn again: the next
                    // change comes sooner than at the end of this time slice.
                    std::this_thread::yield();
                }
            }
        });
    const auto every_reader_saw_enough = [&] {
        for (const auto& seen : changes)
            if (seen.load(std::memory_order_relaxed) < changes_wanted) return false;
        return true;
    };
    start.arrive_and_wait();
    int k = 1;
    bool timed_out = false;
    for (; k < max_publications; ++k) {
        const float x = static_cast<float>(k);
        publish_reach({x, -x, 2 * x, x + 1000, k % 3 != 0});
        // Now and then: check, and give a reader that shares the CPU its turn.
        if (k % 1024 == 0) {
            if (k >= min_publications && every_reader_saw_enough()) break;
            if (Clock::now() > deadline) {
                timed_out = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    writing.store(false);
    for (auto& thread : threads) thread.join();
    publish_reach(ReachSnapshot{});
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0) << "a later read gave an older publication";
    for (int r = 0; r < readers; ++r)
        EXPECT_GE(changes[r].load(), changes_wanted)
            << "reader " << r << " saw too few publications in " << k << " (" << (timed_out ? "20 s" : "all")
            << " of them): the machine gave the readers no time beside the writer, so the test proved nothing";
}

// Two writers at once (a late frame and the teardown) take turns: each
// publication lands whole. All three threads start together, and the writers
// yield now and then, so that on a single CPU too their runs interleave.
TEST(SharedReachTest, WritersTakeTurns) {
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    publish_reach({0, 0, 0, 1000, true});
    testing::StartLine start(3);
    std::thread reader([&] {
        start.arrive_and_wait();
        while (running.load(std::memory_order_relaxed)) {
            const ReachSnapshot seen = read_reach();
            if (seen.y != -seen.x || seen.range != seen.x + 1000) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int k = 0; k < 50000; ++k) {
                const float x = static_cast<float>(2 * k + w);
                publish_reach({x, -x, 0, x + 1000, true});
                if (k % 1024 == 0) std::this_thread::yield();
            }
        });
    for (auto& writer : writers) writer.join();
    running.store(false);
    reader.join();
    const ReachSnapshot last = read_reach();
    EXPECT_EQ(last.y, -last.x);
    EXPECT_EQ(last.range, last.x + 1000);
    publish_reach(ReachSnapshot{});
    EXPECT_EQ(torn.load(), 0);
}

// The detours against a publisher that switches between two reaches. Each
// probe gets the same answer from both, and a different one from a reach that
// mixed their centres and ranges: at exactly range - 200 from the centre of
// the first (shown), and at range - 200 from the centre of the second (hidden
// by the first, but not by the first's centre with the second's range).
TEST(SharedReachTest, DetoursGiveTheSameAnswersWhileThePublisherSwitches) {
    testing::route_trampolines_to_game();
    testing::inside_game = nullptr;
    const ReachSnapshot first{0, 0, 0, 900, true};
    const ReachSnapshot second{0, 0, 2000, 3000, true};
    publish_reach(first);
    constexpr int threads = 4;
    constexpr int calls_each = 5000;
    std::atomic<long> calls_done{0};
    std::atomic<int> finished{0};
    std::atomic<long> publications{0};
    testing::StartLine start(threads + 1);
    // Lockstep in coarse steps: the publisher publishes once calls have ended
    // since its last publication, and each game thread waits every 64 calls
    // for a publication since its last wait. So the switches land among the
    // calls on any number of CPUs, and as the publisher never runs ahead of
    // the calls, a read retries at most as often as there are calls, however
    // slow the readers are (ThreadSanitizer, one CPU).
    std::thread render([&] {
        start.arrive_and_wait();
        bool which = false;
        while (finished.load() < threads) {
            const long before = calls_done.load();
            which = !which;
            publish_reach(which ? second : first);
            publications.fetch_add(1);
            while (calls_done.load() == before && finished.load() < threads) std::this_thread::yield();
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> game;
    for (int t = 0; t < threads; ++t)
        game.emplace_back([&] {
            testing::Owner shown = testing::make_owner(0, 0, -700);
            testing::NamesRecord record(&shown, 3);
            const float hidden[3] = {0, 0, -2800};
            start.arrive_and_wait();
            long mark = publications.load();
            for (int i = 1; i <= calls_each; ++i) {
                names_detour(record.bytes);
                if (testing::game_seen.names_value != 3) ++wrong;
                marks_detour(1, 2, 3, 4, 5, 6, 7, hidden, 1.0f, 10);
                if (testing::game_seen.marks.factor != 0.0f) ++wrong;
                calls_done.fetch_add(1);
                if (i % 64 == 0) {
                    while (publications.load() == mark) std::this_thread::yield();
                    mark = publications.load();
                }
            }
            finished.fetch_add(1);
        });
    for (auto& thread : game) thread.join();
    render.join();
    publish_reach(ReachSnapshot{});
    EXPECT_EQ(wrong.load(), 0);
}

// More threads inside the detours than there are slots: every call is
// counted, and the wait sees them all until they leave.
TEST(DetourSlotsTest, EveryCallInProgressIsCountedPastTheSlots) {
    static std::atomic<bool> released{false};
    static std::atomic<int> inside{0};
    testing::route_trampolines_to_game();
    testing::inside_game = [] {
        inside.fetch_add(1);
        while (!released.load()) std::this_thread::yield();
    };
    const int count = static_cast<int>(detour_slot_count) + 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([] {
            testing::NamesRecord record(nullptr, 3);
            names_detour(record.bytes);
        });
    while (inside.load() < count) std::this_thread::yield();
    EXPECT_EQ(detours_in_flight(), count);
    EXPECT_EQ(detour_overflow.load(), 6);
    EXPECT_EQ(own_detours_in_flight(), 0);
    EXPECT_TRUE(others_in_detours());
    released.store(true);
    for (auto& thread : threads) thread.join();
    testing::inside_game = nullptr;
    EXPECT_EQ(detours_in_flight(), 0);
    EXPECT_FALSE(others_in_detours());
}

}  // namespace
}  // namespace mistveil
