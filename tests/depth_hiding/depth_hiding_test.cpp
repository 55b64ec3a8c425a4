// Setting up and taking down both hooks through a hooking service that
// records its calls.
#include "depth_hiding/depth_hiding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "depth_hiding/depth_hiding_status.h"
#include "depth_hiding/detours.h"
#include "depth_hiding/shared_reach.h"
#include "game_standin.h"
#include "records/snapshots.h"
#include "test_support.h"
#include "tests/support/hook_warning.h"

namespace mistveil {
namespace {

using testing::FakeHooking;
using testing::LogCapture;
using testing::marks_hook_warning;
using testing::names_hook_warning;
using Calls = std::vector<FakeHooking::Call>;

using testing::GameTargets;
// These addresses serve twice: as the hooks' targets and as the second half of the recorded calls,
// so comparing pointers tells which function a call was for.
unsigned char* const names_code = GameTargets::names_code;
unsigned char* const marks_code = GameTargets::marks_code;

class DepthHidingTest : public ::testing::Test {
protected:
    // The hooks are globals that outlive a test. With the trampolines null here, a test that later
    // finds them set knows that its own start set them.
    void SetUp() override {
        LogCapture::clear();
        names_hook.trampoline = nullptr;
        marks_hook.trampoline = nullptr;
    }
    // Kept out of SetUp so that a test can first choose which signatures are found or which status
    // the hooking service returns.
    void start() {
        start_depth_hiding(hooking.functions(), LogCapture::debug, LogCapture::warning, GameTargets::find());
    }

    testing::FakeMemory memory;
    FakeHooking hooking;
    // Built from the two members above, so it has to be declared after them.
    GameTargets targets{memory, hooking};
};

TEST_F(DepthHidingTest, BothHooksGoInWithFiveProgressLinesAndComeOutInOrder) {
    start();
    EXPECT_EQ(LogCapture::debug_copy(), (std::vector<std::string>{"names hook: installing", "names hook: hooked",
                                                                  "marks hook: installing", "marks hook: hooked"}));
    EXPECT_TRUE(LogCapture::warning_copy().empty());
    EXPECT_EQ(names_hook.target, names_code);
    EXPECT_EQ(marks_hook.target, marks_code);
    EXPECT_EQ(names_hook.trampoline, &testing::game_names);
    EXPECT_EQ(marks_hook.trampoline, &testing::game_marks);
    EXPECT_EQ(progress_log, &LogCapture::debug);
    // The start keeps the service's functions, since the stop takes no arguments and still has to
    // disable and remove through them.
    EXPECT_EQ(hook_functions.disable, hooking.functions().disable);
    // The names hook is created and enabled before the marks hook is begun.
    EXPECT_EQ(hooking.calls(),
              (Calls{{"create", names_code}, {"enable", names_code}, {"create", marks_code}, {"enable", marks_code}}));

    // A valid reach goes in before the stop, so that the last check proves the stop withdrew it
    // and did not merely find none.
    publish_reach({0, 0, 0, 900, true});
    stop_depth_hiding();
    // The list still begins with the four calls of the start. The stop disables both hooks before
    // it removes either: no new call should enter a detour by the time the hooks' code is taken
    // away.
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
    EXPECT_FALSE(read_reach().valid);
}

// A signature that is not found ends that hook's setup after its "installing" line, before the
// hooking service is called. Both targets stay null, and with them null the stop has nothing to
// disable or remove.
TEST_F(DepthHidingTest, BothSignaturesMissingWarnTwiceAndTouchNoHook) {
    GameTargets::names_found = GameTargets::marks_found = false;
    start();
    EXPECT_EQ(LogCapture::debug_copy(), (std::vector<std::string>{"names hook: installing", "marks hook: installing"}));
    EXPECT_EQ(LogCapture::warning_copy(), (std::vector<std::string>{names_hook_warning("signature not found"),
                                                                    marks_hook_warning("signature not found")}));
    EXPECT_EQ(names_hook.target, nullptr);
    EXPECT_EQ(marks_hook.target, nullptr);
    stop_depth_hiding();
    EXPECT_TRUE(hooking.calls().empty());
}

// The two hooks succeed or fail separately: the missing names signature costs one warning, the
// marks hook still goes in, and the stop makes calls for the marks target alone.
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
    // The status applies to both hooks, so both are created and then fail to enable. 5 is
    // MinHook's MH_ERROR_ENABLED, the name looked for in the warning below. A hook that was
    // created but not enabled is removed at once, and its target stays null.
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

// Code of another addon that hooked the marks function first.
alignas(16) unsigned char other_addon_code[16];

// One row of the status test: the conditions before the start, then what the start must leave for
// each hook. The reason is empty for a hook that goes in.
struct StatusCase {
    const char* name;
    bool names_found, marks_found;
    bool marks_hooked_by_other;
    bool have_create;
    struct Expected {
        bool installed;
        std::string reason;  // in the warning line's words
    } names, marks;
    // Last and defaulted to none, so a row may leave them off. A row where the marks hook alone
    // fails must still spell out none for the names hook, as the fields are filled in order.
    HookErrorKind names_kind = HookErrorKind::none, marks_kind = HookErrorKind::none;
    // GoogleTest finds this by name lookup and prints the row's name in a failure, where it would
    // otherwise dump the bytes of the struct.
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

// Deriving from the plain fixture gives each row the cleared log and a fresh memory and hooking
// service.
class DepthHidingStatusTest : public DepthHidingTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DepthHidingStatusTest, EachHookLeavesWhetherItIsInPlaceAndTheReasonItsWarningGave) {
    const StatusCase& c = GetParam();
    // What an earlier load left must not show through.
    const HookError stale{HookErrorKind::create_failed, mh_error_memory_alloc, "stale.dll"};
    // Both outcomes start with an error that no row expects. A hook that goes in must therefore
    // reset its error to none with an empty description, not just leave it alone.
    depth_hiding_status = {{stale}, {stale}};
    GameTargets::names_found = c.names_found;
    GameTargets::marks_found = c.marks_found;
    if (c.marks_hooked_by_other) {
        // The jump's destination has to be known memory inside a named module, because the
        // expected reason quotes that module's path.
        memory.add_region(other_addon_code, sizeof other_addon_code);
        memory.add_module(other_addon_code, sizeof other_addon_code, "C:\\Games\\addons\\other.dll");
        // E9 is the x86 near jump, whose 32-bit offset counts from the end of its five bytes,
        // hence marks_code + 5. If the other code lay 0x100 bytes past marks_code, the offset
        // would be 0xFB. The two must lie within 2 GB of each other for the cast to keep the
        // value.
        const auto rel = static_cast<std::int32_t>(other_addon_code - (marks_code + 5));
        marks_code[0] = 0xE9;
        // Copied bytewise, as the offset begins one byte into the instruction and need not be
        // aligned for an int32.
        std::memcpy(marks_code + 1, &rel, sizeof rel);
    }
    // The start is called directly here, not through start(), because a row may need this copy of
    // the functions with create set to null.
    HookFunctions functions = hooking.functions();
    if (!c.have_create) functions.create = nullptr;
    start_depth_hiding(functions, LogCapture::debug, LogCapture::warning, GameTargets::find());

    const HookOutcome& names = depth_hiding_status.names;
    const HookOutcome& marks = depth_hiding_status.marks;
    EXPECT_EQ(names.installed(), c.names.installed);
    EXPECT_EQ(names.error.kind, c.names_kind);
    EXPECT_EQ(names.error.describe(), c.names.reason);
    EXPECT_EQ(marks.installed(), c.marks.installed);
    EXPECT_EQ(marks.error.kind, c.marks_kind);
    EXPECT_EQ(marks.error.describe(), c.marks.reason);
    // The reasons are the ones the warning lines carry.
    std::vector<std::string> warnings;
    // Names before marks, the order in which the start installs them. A hook that went in adds no
    // line, so for both_hooked the list stays empty and any warning at all fails the row.
    if (!c.names.installed) warnings.push_back(names_hook_warning(c.names.reason));
    if (!c.marks.installed) warnings.push_back(marks_hook_warning(c.marks.reason));
    EXPECT_EQ(LogCapture::warning_copy(), warnings);
    EXPECT_EQ(names_hook.target != nullptr, c.names.installed);
    EXPECT_EQ(marks_hook.target != nullptr, c.marks.installed);
    // Takes the hooks out again, or their global targets would carry over into the next row.
    stop_depth_hiding();
}

// The four flags in a row are names_found, marks_found, marks_hooked_by_other and have_create. The
// row's name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, DepthHidingStatusTest,
                         ::testing::Values(StatusCase{"both_hooked", true, true, false, true, {true, ""}, {true, ""}},
                                           StatusCase{"names_signature_missing",
                                                      false,
                                                      true,
                                                      false,
                                                      true,
                                                      {false, "signature not found"},
                                                      {true, ""},
                                                      HookErrorKind::signature_not_found},
                                           StatusCase{"marks_already_hooked",
                                                      true,
                                                      true,
                                                      true,
                                                      true,
                                                      {true, ""},
                                                      {false, "already hooked by C:\\Games\\addons\\other.dll"},
                                                      HookErrorKind::none,
                                                      HookErrorKind::already_hooked},
                                           StatusCase{"no_minhook",
                                                      true,
                                                      true,
                                                      false,
                                                      false,
                                                      {false, "no MinHook"},
                                                      {false, "no MinHook"},
                                                      HookErrorKind::no_hooking_service,
                                                      HookErrorKind::no_hooking_service},
                                           StatusCase{"both_signatures_missing",
                                                      false,
                                                      false,
                                                      false,
                                                      true,
                                                      {false, "signature not found"},
                                                      {false, "signature not found"},
                                                      HookErrorKind::signature_not_found,
                                                      HookErrorKind::signature_not_found}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The limit of 100 ms lies well below the quarter second that the wait lasts when a thread is
// stuck in a detour, so a wait that ran its full time would fail here.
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

// Remove, enable and disable have the same signature, so a mix-up among them would compile. The
// recorded names are what shows it.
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

// The shell hands the detours the Mumble Link's position in metres; they
// compare it with the game's units and axes.
TEST(ReachFromMumble, UnitConversions) {
    // Three different values, so that swapped axes show. One metre is 1 / 0.0254 = 39.37 units.
    // The third value becomes y (3 * 39.37 = 118.11), and the second becomes z with its sign
    // turned (-2 * 39.37 = -78.74).
    const float position[3] = {1.0f, 2.0f, 3.0f};
    const ReachSnapshot reach = reach_from_mumble(position, 900);
    EXPECT_NEAR(reach.x, 39.37f, 0.01f);
    EXPECT_NEAR(reach.y, 118.11f, 0.01f);
    EXPECT_NEAR(reach.z, -78.74f, 0.01f);
    EXPECT_TRUE(reach.valid);
    // The factor the other way: 900 * 0.0254 = 22.86 metres.
    EXPECT_NEAR(900 * metres_per_unit, 22.86f, 1e-4f);
}

}  // namespace
}  // namespace mistveil
