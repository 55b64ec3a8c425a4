// After each hook's first-run lines, a detour call allocates nothing: every
// operator new of this program is counted on the thread that makes it.
#include <gtest/gtest.h>

#include "depth_hiding/shared_reach.h"
#include "depth_hiding/detours.h"
#include "game_standin.h"
#include "test_support.h"
#include "tests/support/allocation_hook.h"

namespace {
thread_local long allocations = 0;
}

namespace mistveil {
namespace {

TEST(DetourAllocations, NoneAfterTheFirstRunLines) {
    testing::allocation_hook = [] { ++allocations; };
    testing::route_trampolines_to_game();
    progress_log = testing::LogCapture::debug;
    publish_reach({0, 0, 0, 900, true});
    testing::Owner far_owner = testing::make_owner(0, 0, 5000);
    testing::Owner near_owner = testing::make_owner(0, 0, 10);
    testing::Owner no_methods{nullptr, {0, 0, 0}};
    testing::NamesRecord records[] = {{&far_owner, 3}, {&near_owner, 3}, {&no_methods, 3}, {nullptr, 3}};
    const float far_mark[3] = {5000, 0, 0}, near_mark[3] = {10, 0, 0};
    // The first calls write the first-run lines (and may allocate for them).
    names_detour(records[0].bytes);
    marks_detour(1, 2, 3, 4, 5, 6, 7, far_mark, 1.0f, 10);
    ASSERT_EQ(testing::LogCapture::debug_copy().size(), 4u);

    const long counted = allocations;
    ::operator delete(::operator new(4));
    ASSERT_EQ(allocations, counted + 1) << "the count sees this thread's allocations";

    const long before = allocations;
    for (int i = 0; i < 1000; ++i) {
        for (auto& record : records) names_detour(record.bytes);
        marks_detour(1, 2, 3, 4, 5, 6, 7, far_mark, 1.0f, 10);
        marks_detour(1, 2, 3, 4, 5, 6, 7, near_mark, 1.0f, 10);
        marks_detour(1, 2, 3, 4, 5, 6, 7, nullptr, 0.0f, 10);
    }
    EXPECT_EQ(allocations - before, 0);
    EXPECT_EQ(testing::game_seen.names_calls, 4001);
    EXPECT_EQ(testing::game_seen.marks.factor, 0.0f);
}

}  // namespace
}  // namespace mistveil
