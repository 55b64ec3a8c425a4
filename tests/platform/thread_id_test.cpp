// current_thread_id: the detours tell their own thread's calls apart by it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace mistveil {
namespace {

TEST(ThreadId, NeverZeroStableOnAThreadAndDistinctAmongRunningThreads) {
    const std::uintptr_t own = current_thread_id();
    EXPECT_NE(own, 0u);
    EXPECT_EQ(current_thread_id(), own);

    // All threads run at once, so no id can have been handed on.
    constexpr int count = 8;
    std::vector<std::uintptr_t> ids(count);
    std::vector<std::uintptr_t> again(count);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ids[i] = current_thread_id();
            started.fetch_add(1);
            while (started.load() < count) std::this_thread::yield();
            again[i] = current_thread_id();
        });
    for (auto& thread : threads) thread.join();
    std::set<std::uintptr_t> distinct(ids.begin(), ids.end());
    distinct.insert(own);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count + 1));
    EXPECT_EQ(ids, again);
    EXPECT_EQ(distinct.count(0), 0u);
}

}  // namespace
}  // namespace mistveil
