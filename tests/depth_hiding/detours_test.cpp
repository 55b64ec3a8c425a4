// The names and marks detours against the game's stand-in functions, and the
// reach test they share.
#include "depth_hiding/detours.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "depth_hiding/shared_reach.h"
#include "game_standin.h"
#include "test_support.h"

namespace mistveil {
namespace {

using testing::detours_in_flight;
using testing::game_seen;
using testing::NamesRecord;
using testing::own_detours_in_flight;
using testing::Owner;

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// Publishes the five fields as one snapshot. A reach is valid unless the caller says otherwise.
void publish_at(float x, float y, float z, float range, bool valid = true) {
    ReachSnapshot reach;
    reach.x = x;
    reach.y = y;
    reach.z = z;
    reach.range = range;
    reach.valid = valid;
    publish_reach(reach);
}

class DetourTest : public ::testing::Test {
protected:
    // With the character at the origin and a range of 900, things are hidden past 900 - 200 = 700
    // units unless a test publishes another reach.
    void SetUp() override {
        testing::route_trampolines_to_game();
        testing::inside_game = nullptr;
        game_seen = {};
        publish_at(0, 0, 0, 900);
    }
    // The published reach is global, so an invalid one is left behind: with it the detours change
    // nothing.
    void TearDown() override { publish_at(0, 0, 0, 0, false); }

    // The value the game saw at offset 192 for an owner at `position`.
    std::int32_t names_value_seen(const float position[3], std::int32_t value = 3) {
        // A new owner for each call, so that its count of position calls must come out as exactly
        // one. The detour may not ask the game for the position twice.
        Owner owner = testing::make_owner(position[0], position[1], position[2]);
        NamesRecord record(&owner, value);
        // Compared as a difference, since a test may use this helper several times.
        const int calls = game_seen.names_calls;
        names_detour(record.bytes);
        EXPECT_EQ(game_seen.names_calls, calls + 1);
        EXPECT_EQ(game_seen.names_record, record.bytes);
        EXPECT_EQ(record.value(), value) << "the value goes back after the call";
        EXPECT_EQ(record.owner(), &owner);
        EXPECT_EQ(owner.position_calls, 1);
        return game_seen.names_value;
    }

    float marks_factor_seen(const float* position, float factor) {
        const int calls = game_seen.marks_calls;
        // Full-width values with high bits set: an argument that was cut to 32 bits, sign-extended
        // or swapped on its way through the detour would not compare equal. The position is
        // compared as a pointer, so null works here too.
        marks_detour(0xFFFFFFF0u, 7u, 0x1122334455667788ull, 2, 3, 4, 0xFFFFFFFFFFFFFFFFull, position, factor,
                     0x80000001u);
        EXPECT_EQ(game_seen.marks_calls, calls + 1);
        const testing::MarksCall& seen = game_seen.marks;
        EXPECT_EQ(seen.a1, 0xFFFFFFF0u);
        EXPECT_EQ(seen.a2, 7u);
        EXPECT_EQ(seen.a3, 0x1122334455667788ull);
        EXPECT_EQ(seen.a4, 2u);
        EXPECT_EQ(seen.a5, 3u);
        EXPECT_EQ(seen.a6, 4u);
        EXPECT_EQ(seen.a7, 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(seen.position, position);
        EXPECT_EQ(seen.a10, 0x80000001u);
        return seen.factor;
    }
};

TEST_F(DetourTest, ReachIsTheTrueDistanceStrictlyPastRangeLessTwoHundred) {
    struct Case {
        float position[3];
        bool beyond;
    };
    // The limit itself, 700, is still shown, and 700.5 is hidden. Both are exact in single
    // precision, so rounding cannot blur the edge.
    const Case cases[] = {
        {{0, 0, 700}, false},    {{0, 0, 700.5f}, true},   {{700, 0, 0}, false},  {{700.5f, 0, 0}, true},
        {{0, 700, 0}, false},    {{0, 700.5f, 0}, true},   {{0, 0, -700}, false}, {{-700.5f, 0, 0}, true},
        {{0, -700.5f, 0}, true}, {{404, 404, 404}, false},  // 699.7 in three dimensions
        {{405, 405, 405}, true},                            // 701.5: the distance, not one axis
        {{0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.position[0] << ", " << c.position[1] << ", " << c.position[2]);
        EXPECT_EQ(beyond_reach(c.position), c.beyond);
        // The game sees 8 in place of the record's own 3 when the name is to be hidden. For marks
        // the same answer turns the factor into 0.
        EXPECT_EQ(names_value_seen(c.position), c.beyond ? 8 : 3);
        const float marks_factor = marks_factor_seen(c.position, 0.75f);
        EXPECT_EQ(marks_factor, c.beyond ? 0.0f : 0.75f);
    }
    // Measured from the character, wherever it stands.
    publish_at(1000, -2000, 300, 900);
    // 1000 - 300 = 700 along z, just within the limit. From the origin this point is about 2449
    // away, so a test that ignored the character's position would hide it.
    const float near[3] = {1000, -2000, 1000};
    const float far[3] = {1000, -2000, 1000.5f};
    EXPECT_FALSE(beyond_reach(near));
    EXPECT_TRUE(beyond_reach(far));
}

// The limit is 100 - 200 = -100, and even a distance of 0 lies past it. Comparing squares alone
// would go wrong here: 0 is not above 10000, and the character's own spot would be shown.
TEST_F(DetourTest, RangeBelowTwoHundredHidesEverything) {
    publish_at(10, 20, 30, 100);
    const float here[3] = {10, 20, 30};
    EXPECT_TRUE(beyond_reach(here));
    EXPECT_EQ(names_value_seen(here), 8);
    EXPECT_EQ(marks_factor_seen(here, 1.0f), 0.0f);
}

TEST_F(DetourTest, NothingChangesWithoutAValidReach) {
    const float far[3] = {0, 0, 1e6f};
    publish_at(0, 0, 0, 900, false);
    EXPECT_FALSE(beyond_reach(far));
    EXPECT_EQ(names_value_seen(far), 3);
    EXPECT_EQ(marks_factor_seen(far, 1.0f), 1.0f);
}

// Comparisons with NaN are false, so "farther than the limit" fails and the thing stays visible.
// Rewritten as "not within the limit", the test would hide it. The NaN is tried in the position,
// the centre and the range.
TEST_F(DetourTest, NaNAnywhereHidesNothing) {
    const float nan_position[3] = {nan_value, 0, 1e6f};
    EXPECT_FALSE(beyond_reach(nan_position));
    const float far[3] = {0, 0, 1e6f};
    publish_at(nan_value, 0, 0, 900);
    EXPECT_FALSE(beyond_reach(far));
    publish_at(0, 0, 0, nan_value);
    EXPECT_FALSE(beyond_reach(far));
}

TEST_F(DetourTest, ValueAtOneNinetyTwoGoesBackAlsoWhenItWasEightAlready) {
    const float far[3] = {0, 0, 5000};
    const float near[3] = {0, 0, 50};
    // With 8 already in the record, the detour cannot tell from the value whether it changed
    // anything, so it must put back what it read. The negative values show that all 32 bits
    // return.
    for (std::int32_t value : {0, 3, 8, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(names_value_seen(far, value), 8);
        EXPECT_EQ(names_value_seen(near, value), value);
    }
}

TEST_F(DetourTest, OwnerWithoutMethodTableIsTestedAtTheOrigin) {
    // The stored position is 5000 away and would be hidden, so the 3 seen below proves that it is
    // not used. The second reach then puts the origin past the limit, as 800 is more than 700.
    Owner owner{nullptr, {0, 0, 5000}};
    NamesRecord record(&owner, 3);
    names_detour(record.bytes);
    EXPECT_EQ(game_seen.names_value, 3) << "the origin is near the character at the origin";
    publish_at(0, 0, 800, 900);
    names_detour(record.bytes);
    EXPECT_EQ(game_seen.names_value, 8) << "the origin is 800 from the character";
    EXPECT_EQ(record.value(), 3);
    EXPECT_EQ(game_seen.names_calls, 2);
}

// Unlike an owner without a method table, which is tested at the origin, a null owner skips the
// reach test and its record goes on unchanged.
TEST_F(DetourTest, NullOwnerGoesToTheGameUntested) {
    NamesRecord record(nullptr, 3);
    // Beyond the reach of any position, were one tested.
    publish_at(0, 0, 0, 100);
    names_detour(record.bytes);
    EXPECT_EQ(game_seen.names_calls, 1);
    EXPECT_EQ(game_seen.names_record, record.bytes);
    EXPECT_EQ(game_seen.names_value, 3);
}

TEST_F(DetourTest, FactorThatIsNotPositivePassesOnWithoutReadingThePosition) {
    // A null position pointer: reading argument 8 would fault.
    for (float factor : {0.0f, -0.0f, -1.0f, nan_value}) {
        SCOPED_TRACE(factor);
        const float seen = marks_factor_seen(nullptr, factor);
        if (std::isnan(factor)) {
            EXPECT_TRUE(std::isnan(seen));
        } else {
            // -0.0f equals 0.0f, so the sign needs its own check to show that the factor passed
            // through untouched. NaN is handled apart because it does not equal itself.
            EXPECT_EQ(std::signbit(seen), std::signbit(factor));
            EXPECT_EQ(seen, factor);
        }
    }
}

// The counts and the record's value must be put back while the exception unwinds, as no statement
// after the game's call runs. Seeing 8 and then 5 shows that the value really was changed before
// the throw.
TEST_F(DetourTest, CountersAndRecordComeBackWhenTheGameThrows) {
    testing::inside_game = [] { throw std::runtime_error("game"); };
    Owner owner = testing::make_owner(0, 0, 5000);
    NamesRecord record(&owner, 5);
    const std::int32_t before = detours_in_flight();
    EXPECT_THROW(names_detour(record.bytes), std::runtime_error);
    EXPECT_EQ(game_seen.names_value, 8);
    EXPECT_EQ(record.value(), 5);
    const float far[3] = {0, 0, 5000};
    EXPECT_THROW(marks_detour(1, 2, 3, 4, 5, 6, 7, far, 1.0f, 10), std::runtime_error);
    EXPECT_EQ(detours_in_flight(), before);
    EXPECT_EQ(own_detours_in_flight(), 0);
    testing::inside_game = nullptr;
}

TEST_F(DetourTest, CountersHoldTheCallsInProgress) {
    // Runs inside the game's function, so it sees the counts in mid-call. Both calls below take
    // the paths that skip the reach test, and those must be counted too: the thread is inside the
    // detour all the same.
    testing::inside_game = [] {
        EXPECT_EQ(detours_in_flight(), 1);
        EXPECT_EQ(own_detours_in_flight(), 1);
    };
    NamesRecord record(nullptr, 0);
    names_detour(record.bytes);
    marks_detour(1, 2, 3, 4, 5, 6, 7, nullptr, 0.0f, 10);
    EXPECT_EQ(detours_in_flight(), 0);
    EXPECT_EQ(own_detours_in_flight(), 0);
    testing::inside_game = nullptr;
}

std::vector<std::string> first_run_lines;
std::mutex first_run_mutex;
void record_first_run(const std::string& line) {
    // Which of the eight threads comes first is open, and if the flag failed, several could write
    // at once.
    std::lock_guard<std::mutex> lock(first_run_mutex);
    first_run_lines.push_back(line);
}

TEST(FirstRunLog, ExactlyOneCallOfAllThreadsIsTheFirst) {
    std::atomic<bool> seen{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The object lives for one pass of the loop, so both lines come from its
                // construction and its destruction. The 1600 objects race for one flag, and the
                // one that sets it writes the pair.
                FirstRunLog log(seen, record_first_run, "test hook");
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(seen.load());
    // A second first call would have logged its own pair.
    EXPECT_EQ(first_run_lines, (std::vector<std::string>{"test hook: first run", "test hook: first run done"}));
}

}  // namespace
}  // namespace mistveil
