// The slot words against other parties on other threads: addons claiming at
// the same time, and Stagehand inside the callback while the slot is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "stagehand/slots.h"
#include "tests/support/start_line.h"

namespace mistveil {
namespace {

void callback_a(const StageRecord*) {}

TEST(ClaimSlotConcurrently, ClaimersRacingOverOneTableNeverShareASlot) {
    constexpr int claimers = 6;
    for (int round = 0; round < 20; ++round) {
        SlotTable table{};
        testing::StartLine start(claimers);
        std::vector<std::vector<Slot*>> taken(claimers);
        std::vector<std::thread> threads;
        for (int t = 0; t < claimers; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                while (Slot* slot = claim_slot(table, &callback_a)) {
                    taken[t].push_back(slot);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::vector<Slot*> all;
        for (const auto& list : taken) {
            all.insert(all.end(), list.begin(), list.end());
        }
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), slot_count) << "round " << round;
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a slot was handed out twice";
    }
}

// Stagehand's loop for one call of the slot: mark busy, find the callback gone,
// stay inside a little longer, then leave. It records whether the slot was
// still claimed while it was inside.
TEST(ReleaseSlotConcurrently, WaitsForStagehandToLeaveTheCallbackBeforeFreeing) {
    SlotTable table{};
    Slot* slot = claim_slot(table, &callback_a);
    ASSERT_NE(slot, nullptr);
    std::atomic_ref<std::uint32_t>(slot->busy).store(1);

    std::atomic<bool> claimed_while_inside{true};
    std::atomic<std::int64_t> left_at_ns{0};
    std::thread stagehand([&] {
        while (std::atomic_ref<StageCallback>(slot->callback).load() != nullptr) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        claimed_while_inside = std::atomic_ref<std::uint32_t>(slot->claim).load() == 1;
        left_at_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        std::atomic_ref<std::uint32_t>(slot->busy).store(0);
    });

    const auto start = std::chrono::steady_clock::now();
    release_slot(*slot);
    const auto returned = std::chrono::steady_clock::now();
    stagehand.join();

    EXPECT_TRUE(claimed_while_inside.load());
    EXPECT_GE(returned.time_since_epoch().count(), left_at_ns.load());
    EXPECT_LT(returned - start, std::chrono::milliseconds(900));  // not the full second
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(slot->claim).load(), 0u);
}

}  // namespace
}  // namespace mistveil
