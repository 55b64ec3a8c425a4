// Depth hiding on real functions: the game's stand-ins are hooked through the
// sandbox's hooking service and called as the game would call them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "depth_hiding/shared_reach.h"
#include "depth_hiding/depth_hiding.h"
#include "depth_hiding/detours.h"
#include "game_standin.h"
#include "sandbox/hooking/hooking.h"
#include "test_support.h"

namespace mistveil {
namespace {

using testing::game_seen;
using testing::LogCapture;

// Called through pointers the compiler cannot see through, as the game's own
// callers reach the functions' first bytes.
NamesFunction volatile call_names = testing::game_names;
MarksFunction volatile call_marks = testing::game_marks;

// Gives the addresses in the order names, marks; swapping them would put each detour on a function
// with a different signature.
TargetAddresses find_stand_in() {
    return {reinterpret_cast<void*>(testing::game_names), reinterpret_cast<void*>(testing::game_marks)};
}

HookFunctions sandbox_hooks() {
    return {sandbox::hook_create, sandbox::hook_enable, sandbox::hook_disable, sandbox::hook_remove};
}

// Follows one hook's whole life in order: install, call with no reach, call with a reach of 900,
// stop, call again. Both functions are real code here, so the test can check their first bytes as
// well as what they receive.
TEST(HookedDetours, HideByRangeThroughRealHooksAndComeOutCleanly) {
    // The bytes are saved before anything is hooked, because the comparison after the stop needs
    // the unpatched code.
    std::uint8_t names_before[16], marks_before[16];
    std::memcpy(names_before, reinterpret_cast<void*>(testing::game_names), 16);
    std::memcpy(marks_before, reinterpret_cast<void*>(testing::game_marks), 16);
    LogCapture::clear();

    start_depth_hiding(sandbox_hooks(), LogCapture::debug, LogCapture::warning, find_stand_in());
    ASSERT_EQ(LogCapture::warning_copy(), std::vector<std::string>{});
    EXPECT_EQ(names_hook.target, reinterpret_cast<void*>(testing::game_names));
    EXPECT_EQ(marks_hook.target, reinterpret_cast<void*>(testing::game_marks));
    EXPECT_NE(jump_destination(names_hook.target), nullptr) << "the game function now begins with a jump";

    // Before any reach is published the detours change nothing.
    testing::Owner far_owner = testing::make_owner(0, 0, 5000);
    // The two distances lie on either side of the 900 published below: 5000 is beyond it and 100
    // within it. Both records carry the value 3, so a difference in what the game sees comes from
    // the distance alone.
    testing::Owner near_owner = testing::make_owner(0, 0, 100);
    testing::NamesRecord far_record(&far_owner, 3), near_record(&near_owner, 3);
    const float far_mark[3] = {5000, 0, 0}, near_mark[3] = {100, 0, 0};
    call_names(far_record.bytes);
    EXPECT_EQ(game_seen.names_value, 3);
    // The value passes unchanged here, so it cannot show that the hook is active; the position
    // query can, since the detour makes it and the game function does not.
    EXPECT_EQ(far_owner.position_calls, 1) << "the call went through the detour";

    publish_reach({0, 0, 0, 900, true});
    call_names(far_record.bytes);
    // The game sees 8 in place of 3 during the call, yet the record reads 3 again afterwards, so
    // hiding leaves no lasting change in the game's data.
    EXPECT_EQ(game_seen.names_value, 8);
    EXPECT_EQ(far_record.value(), 3);
    call_names(near_record.bytes);
    EXPECT_EQ(game_seen.names_value, 3);
    // The seventh argument needs more than 32 bits, so a detour that narrowed it on the way
    // through would be noticed. A hidden mark still reaches the game, with its factor 0.5 turned
    // into 0.
    call_marks(1, 2, 3, 4, 5, 6, 0x123456789ull, far_mark, 0.5f, 10);
    EXPECT_EQ(game_seen.marks.factor, 0.0f);
    EXPECT_EQ(game_seen.marks.a7, 0x123456789ull);
    EXPECT_EQ(game_seen.marks.a10, 10u);
    call_marks(1, 2, 3, 4, 5, 6, 7, near_mark, 0.5f, 10);
    EXPECT_EQ(game_seen.marks.factor, 0.5f);
    // Hidden calls count too: names ran for far, far and near, marks for far and near. The
    // counters are not reset here, so the exact numbers need a thread on which no earlier test
    // called these functions.
    EXPECT_EQ(game_seen.names_calls, 3);
    EXPECT_EQ(game_seen.marks_calls, 2);

    // The first-run lines appear once per hook although names was called three times and marks
    // twice.
    EXPECT_EQ(LogCapture::debug_copy(),
              (std::vector<std::string>{"names hook: installing", "names hook: hooked", "marks hook: installing",
                                        "marks hook: hooked", "names hook: first run", "names hook: first run done",
                                        "marks hook: first run", "marks hook: first run done"}));

    stop_depth_hiding();
    EXPECT_EQ(std::memcmp(names_before, reinterpret_cast<void*>(testing::game_names), 16), 0);
    EXPECT_EQ(std::memcmp(marks_before, reinterpret_cast<void*>(testing::game_marks), 16), 0);
    EXPECT_EQ(sandbox::hook_patch_size(reinterpret_cast<void*>(testing::game_names)), 0u) << "removed";
    // A reach is published again on purpose: if a detour still ran, the far record would arrive as
    // 8 and the far mark with factor 0, so 3 and 0.5 show that neither does.
    publish_reach({0, 0, 0, 900, true});
    const int position_calls = far_owner.position_calls;
    call_names(far_record.bytes);
    EXPECT_EQ(game_seen.names_value, 3) << "the game's function runs unhooked";
    EXPECT_EQ(far_owner.position_calls, position_calls);
    call_marks(1, 2, 3, 4, 5, 6, 7, far_mark, 0.5f, 10);
    EXPECT_EQ(game_seen.marks.factor, 0.5f);
    // The published reach outlives the test, so it is withdrawn for whatever runs next in this
    // process.
    publish_reach({0, 0, 0, 0, false});
}

// Being volatile, the counter must really be written after the call returns, which keeps the
// compiler from turning that call into a jump.
volatile int other_addons_calls = 0;
// Not a tail call: a detour that began with a jump back into the hooked
// function would make the chain a loop.
void other_addons_detour(void* record) {
    testing::game_names(record);
    other_addons_calls = other_addons_calls + 1;
}

TEST(HookedDetours, AFunctionHookedByAnotherModuleIsLeftAlone) {
    void* const target = reinterpret_cast<void*>(testing::game_names);
    void* original = nullptr;
    ASSERT_EQ(sandbox::hook_create(target, reinterpret_cast<void*>(&other_addons_detour), &original), 0);
    ASSERT_EQ(sandbox::hook_enable(target), 0);
    LogCapture::clear();
    // The installer is called directly here, without start_depth_hiding, so its hooking functions
    // have to be set by hand.
    hook_functions = sandbox_hooks();

    // target: jmp to the relay; relay: jmp [detour]; the detour is this program's code.
    void* slot = nullptr;
    EXPECT_EQ(install_hook("names", "the names of the party and the squad", target,
                           reinterpret_cast<void*>(&names_detour), &slot, LogCapture::warning)
                  .kind,
              HookErrorKind::already_hooked);
    // The other detour lives in this test program, so following the jumps must end in the test's
    // own executable.
    const std::string module = module_name_at(reinterpret_cast<const void*>(&other_addons_detour));
    EXPECT_NE(module.find("depth_hiding_hooked_test.exe"), std::string::npos) << module;
    EXPECT_EQ(LogCapture::warning_copy(),
              std::vector<std::string>{"The names hook could not be installed, so the depth does not hide the names "
                                       "of the party and the squad: already hooked by " +
                                       module + ". Run rummage_check, see docs/testing.md."});
    EXPECT_EQ(slot, nullptr);
    // The refusal to create a second hook shows that the first is still registered, so the failed
    // installation did not remove it.
    EXPECT_EQ(sandbox::hook_create(target, reinterpret_cast<void*>(&names_detour), &slot), mh_error_already_created)
        << "the other hook is still the only one";
    // Unhooks the shared game function, so that later tests find its own code again.
    EXPECT_EQ(sandbox::hook_remove(target), 0);
}

}  // namespace
}  // namespace mistveil
