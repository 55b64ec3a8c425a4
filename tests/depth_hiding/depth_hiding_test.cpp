// Setting up and taking down both hooks through a hooking service that
// records its calls.
#include "depth_hiding/depth_hiding.h"

#include <gtest/gtest.h>

#include <chrono>

#include "records/snapshots.h"
#include "depth_hiding/detours.h"
#include "game_standin.h"
#include "test_support.h"

namespace mistveil {
namespace {

using testing::FakeHooking;
using testing::LogCapture;
using Calls = std::vector<FakeHooking::Call>;

using testing::GameTargets;
unsigned char* const names_code = GameTargets::names_code;
unsigned char* const marks_code = GameTargets::marks_code;

class DepthHidingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::clear();
        names_hook.trampoline = nullptr;
        marks_hook.trampoline = nullptr;
    }
    void start() { start_depth_hiding(hooking.functions(), LogCapture::debug, LogCapture::warning, GameTargets::find); }

    testing::FakeMemory memory;
    FakeHooking hooking;
    GameTargets targets{memory, hooking};
};

TEST_F(DepthHidingTest, BothHooksGoInWithFiveProgressLinesAndComeOutInOrder) {
    start();
    EXPECT_EQ(LogCapture::debug_copy(),
              (std::vector<std::string>{"depth hiding: searching the game", "names hook: installing",
                                        "names hook: hooked", "marks hook: installing", "marks hook: hooked"}));
    EXPECT_TRUE(LogCapture::warning_copy().empty());
    EXPECT_EQ(names_hook.target, names_code);
    EXPECT_EQ(marks_hook.target, marks_code);
    EXPECT_EQ(names_hook.trampoline, &testing::game_names);
    EXPECT_EQ(marks_hook.trampoline, &testing::game_marks);
    EXPECT_EQ(progress_log, &LogCapture::debug);
    EXPECT_EQ(hook_functions.disable, hooking.functions().disable);
    EXPECT_EQ(hooking.calls(),
              (Calls{{"create", names_code}, {"enable", names_code}, {"create", marks_code}, {"enable", marks_code}}));

    publish_reach({0, 0, 0, 900, true});
    stop_depth_hiding();
    EXPECT_EQ(hooking.calls(), (Calls{{"create", names_code},
                                      {"enable", names_code},
                                      {"create", marks_code},
                                      {"enable", marks_code},
                                      {"disable", names_code},
                                      {"disable", marks_code},
                                      {"remove", names_code},
                                      {"remove", marks_code}}));
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, nullptr);
    // The trampolines stay as they were.
    EXPECT_EQ(names_hook.trampoline, &testing::game_names);
    std::lock_guard lock(reach_mutex);
    EXPECT_FALSE(reach_snapshot.valid);
}

TEST_F(DepthHidingTest, BothSignaturesMissingWarnTwiceAndTouchNoHook) {
    GameTargets::names_found = GameTargets::marks_found = false;
    start();
    EXPECT_EQ(LogCapture::debug_copy(), (std::vector<std::string>{"depth hiding: searching the game",
                                                                  "names hook: installing", "marks hook: installing"}));
    EXPECT_EQ(LogCapture::warning_copy(),
              (std::vector<std::string>{"The names hook could not be installed, so the depth does not hide the names "
                                        "of the party and the squad: signature not found. Run rummage_check, see "
                                        "docs/testing.md.",
                                        "The marks hook could not be installed, so the depth does not hide the "
                                        "commander's tag and other marks: signature not found. Run rummage_check, see "
                                        "docs/testing.md."}));
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, nullptr);
    stop_depth_hiding();
    EXPECT_TRUE(hooking.calls().empty());
}

TEST_F(DepthHidingTest, OnlyTheMarksHookIsTakenOut) {
    GameTargets::names_found = false;
    start();
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, marks_code);
    EXPECT_EQ(LogCapture::warning_copy().size(), 1u);
    stop_depth_hiding();
    EXPECT_EQ(hooking.calls(),
              (Calls{{"create", marks_code}, {"enable", marks_code}, {"disable", marks_code}, {"remove", marks_code}}));
}

TEST_F(DepthHidingTest, AFailedHookLeavesTheOtherInPlace) {
    hooking.enable_status = 5;
    start();
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, nullptr);
    ASSERT_EQ(LogCapture::warning_copy().size(), 2u);
    EXPECT_NE(LogCapture::warning_copy()[0].find(": enable: MH_ERROR_ENABLED."), std::string::npos);
    stop_depth_hiding();
    // create, enable, remove for each hook at the start; nothing at the stop.
    EXPECT_EQ(hooking.calls().size(), 6u);
}

TEST_F(DepthHidingTest, NothingWaitsWhenNoDetourRuns) {
    const auto begin = std::chrono::steady_clock::now();
    wait_for_detours();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
}

// Which host member each role of the record reaches.
std::vector<std::string> host_calls;
std::int32_t host_create(void*, void*, void**) {
    host_calls.push_back("create");
    return 0;
}
std::int32_t host_remove(void*) {
    host_calls.push_back("remove");
    return 0;
}
std::int32_t host_enable(void*) {
    host_calls.push_back("enable");
    return 0;
}
std::int32_t host_disable(void*) {
    host_calls.push_back("disable");
    return 0;
}

TEST(HookFunctionsFrom, EachRoleReachesTheHostsMemberOfThatRole) {
    HostApi api{};
    api.hook_create = host_create;
    api.hook_remove = host_remove;
    api.hook_enable = host_enable;
    api.hook_disable = host_disable;
    const HookFunctions hooks = hook_functions_from(api);
    hooks.create(nullptr, nullptr, nullptr);
    hooks.enable(nullptr);
    hooks.disable(nullptr);
    hooks.remove(nullptr);
    EXPECT_EQ(host_calls, (std::vector<std::string>{"create", "enable", "disable", "remove"}));
}

}  // namespace
}  // namespace mistveil
