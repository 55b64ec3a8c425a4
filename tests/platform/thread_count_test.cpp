// ThreadCount: each instance counts for each thread on its own.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"

namespace mistveil {
namespace {

// Both counters live on one thread, so a count kept per thread but shared among instances would
// fail here. Negative totals are allowed.
TEST(ThreadCount, TwoInstancesCountIndependently) {
    ThreadCount first;
    ThreadCount second;
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    first.add(3);
    EXPECT_EQ(first.get(), 3);
    EXPECT_EQ(second.get(), 0);
    second.add(-2);
    first.add(1);
    EXPECT_EQ(first.get(), 4);
    EXPECT_EQ(second.get(), -2);
}

TEST(ThreadCount, EachThreadSeesOnlyItsOwnCount) {
    ThreadCount count;
    count.add(5);
    // −1 is not an expected result, so a thread body that didn't run can't pass.
    std::int32_t seen_at_start = -1;
    std::int32_t seen_after_adding = -1;
    std::thread other([&] {
        seen_at_start = count.get();
        count.add(2);
        count.add(2);
        seen_after_adding = count.get();
    });
    // The join must come before the checks: it makes the other thread's writes to these locals
    // visible here.
    other.join();
    EXPECT_EQ(seen_at_start, 0);
    EXPECT_EQ(seen_after_adding, 4);
    EXPECT_EQ(count.get(), 5);
}

// The new instance may get the storage or slot of the destroyed one, and the 7 left there must not
// show.
TEST(ThreadCount, ANewInstanceStartsAtZeroAfterAnotherWasUsedAndDestroyed) {
    {
        ThreadCount used;
        used.add(7);
        ASSERT_EQ(used.get(), 7);
    }
    ThreadCount fresh;
    EXPECT_EQ(fresh.get(), 0);
}

}  // namespace
}  // namespace mistveil
