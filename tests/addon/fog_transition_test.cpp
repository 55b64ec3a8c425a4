// The roll of the fog in and out, stepped with a clock the test moves.
#include "addon/fog_transition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mistveil {
namespace {

std::int64_t clock_ns = 0;
int clock_reads = 0;

std::int64_t test_clock() {
    ++clock_reads;
    return clock_ns;
}

constexpr std::int64_t ms = 1000000;

TEST(Ease, RunsFromZeroToOneWithZeroSlopeAtBothEndsAndNeverBack) {
    EXPECT_EQ(ease(0.0f), 0.0f);
    EXPECT_EQ(ease(1.0f), 1.0f);
    EXPECT_EQ(ease(0.5f), 0.5f);
    EXPECT_EQ(ease(-0.5f), 0.0f);
    EXPECT_EQ(ease(1.5f), 1.0f);
    EXPECT_EQ(ease(NAN), 0.0f);
    // The slope near each end goes to 0 with the distance from it.
    const float h = 1e-3f;
    EXPECT_LT(ease(h) / h, 0.01f);
    EXPECT_LT((1.0f - ease(1.0f - h)) / h, 0.01f);
    float last = 0.0f;
    for (int i = 1; i <= 1000; ++i) {
        const float value = ease(static_cast<float>(i) / 1000.0f);
        EXPECT_GE(value, last) << i;
        EXPECT_LE(value - last, 1.5f / 1000.0f + 1e-6f) << "steeper than the smoothstep at " << i;
        last = value;
    }
}

class Transition : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ns = 1000 * ms;
        clock_reads = 0;
        // Settled with the fog off, as after a load with it off.
        step(false, true, 0);
    }
    FogRollStep step(bool wanted, bool animate = true, std::int64_t advance_ms = 0, float duration_s = 0.4f) {
        clock_ns += advance_ms * ms;
        return step_transition(transition_, wanted, animate, duration_s, &test_clock);
    }
    FogTransition transition_;
};

TEST_F(Transition, RollsInFromFourTimesTheRangeOverItsTimeAndThenRestsWithoutTheClock) {
    const FogRollStep start = step(true);
    EXPECT_TRUE(start.shown) << "shown from the frame of the change";
    EXPECT_EQ(start.factor, far_range_factor);
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const FogRollStep roll = step(true, true, 100);
        EXPECT_TRUE(roll.shown);
        EXPECT_FLOAT_EQ(roll.factor, 4.0f - 3.0f * ease(quarter / 4.0f)) << quarter;
    }
    const FogRollStep end = step(true, true, 100);
    EXPECT_TRUE(end.shown);
    EXPECT_EQ(end.factor, 1.0f);
    EXPECT_EQ(effective_range(end, 900.0f), 900.0f);

    const int reads = clock_reads;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(true, true, 16).factor, 1.0f);
    EXPECT_EQ(clock_reads, reads) << "at rest the clock is not read";
}

TEST_F(Transition, RollsOutAndIsOffOnlyOnceTheRollHasEnded) {
    step(true);
    step(true, true, 500);
    ASSERT_EQ(step(true, true, 16).factor, 1.0f);
    float last = 1.0f;
    int frames_shown = 0;
    FogRollStep roll = step(false);
    while (roll.shown) {
        EXPECT_GE(roll.factor, last);
        last = roll.factor;
        ++frames_shown;
        roll = step(false, true, 30);
        ASSERT_LT(frames_shown, 100);
    }
    // 400 ms in frames of 30 ms: the frame of the change and 13 more, the
    // 14th (at 420 ms) ends it.
    EXPECT_EQ(frames_shown, 14);
    EXPECT_GT(last, 3.9f);
    EXPECT_FALSE(step(false, true, 30).shown);
}

TEST_F(Transition, AReversalHalfWayGoesBackFromWhereItStandsWithoutAJump) {
    step(true);
    std::vector<float> factors;
    for (int i = 0; i < 10; ++i) factors.push_back(step(true, true, 20).factor);  // half of 400 ms
    EXPECT_NEAR(factors.back(), 2.5f, 1e-5f);
    // The frame of the reversal shows where the roll stands; from there it
    // goes back out in the time it took to come in.
    factors.push_back(step(false, true, 20).factor);
    EXPECT_EQ(factors.back(), factors[factors.size() - 2]);
    FogRollStep roll;
    for (int i = 0; i < 10; ++i) {
        roll = step(false, true, 20);
        factors.push_back(roll.factor);
        EXPECT_EQ(roll.shown, i < 9) << i;
    }
    // No step between frames is larger than the steepest part of the ease allows.
    const float largest = 3.0f * 1.5f * 20.0f / 400.0f + 1e-5f;
    for (std::size_t i = 1; i < factors.size(); ++i) {
        EXPECT_LE(std::fabs(factors[i] - factors[i - 1]), largest) << i;
    }
    EXPECT_EQ(factors.back(), 4.0f);
    EXPECT_FALSE(transition_.moving);
}

TEST_F(Transition, ASlowFrameDoesNotSlowTheRoll) {
    step(true);
    EXPECT_FLOAT_EQ(step(true, true, 200).factor, 2.5f);  // one frame of half the time: half way
    EXPECT_EQ(step(true, true, 1000).factor, 1.0f);
}

TEST_F(Transition, WithoutAnimationOrWithATimeOfZeroTheEndIsTakenAtOnce) {
    struct Case {
        const char* name;
        bool animate;
        float duration_s;
    };
    for (const Case& c : {Case{"a loading screen or a new map", false, 0.4f}, Case{"a time of 0", true, 0.0f}}) {
        SetUp();
        const FogRollStep on = step(true, c.animate, 0, c.duration_s);
        EXPECT_TRUE(on.shown) << c.name;
        EXPECT_EQ(on.factor, 1.0f) << c.name;
        EXPECT_FALSE(step(false, c.animate, 0, c.duration_s).shown) << c.name;
        EXPECT_EQ(clock_reads, 0) << c.name;
    }
    // A roll under way ends where it heads.
    SetUp();
    step(true);
    step(true, true, 100);
    EXPECT_EQ(step(true, false).factor, 1.0f);
    EXPECT_EQ(step(true, true, 16).factor, 1.0f);
}

TEST_F(Transition, TheFirstStepAfterALoadTakesItsEndAtOnce) {
    for (const bool wanted : {true, false}) {
        FogTransition fresh;
        const FogRollStep roll = step_transition(fresh, wanted, true, 0.4f, &test_clock);
        EXPECT_EQ(roll.shown, wanted);
        EXPECT_EQ(fresh.progress, wanted ? 1.0f : 0.0f);
        EXPECT_FALSE(fresh.moving);
    }
}

}  // namespace
}  // namespace mistveil
