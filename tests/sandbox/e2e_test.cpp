// The real mistveil.dll in the sandbox, end to end: this program is the game
// (the names and marks functions are linked into it, so the addon's scanner
// finds them in this program's file), the host and Stagehand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "platform/text.h"
#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"
#include "sandbox/hooking/hooking.h"
#include "tests/support/hook_warning.h"
#include "tests/support/page_text.h"
#include "tests/sandbox/e2e_support.h"

namespace mistveil::sandbox::testing {
namespace {

using mistveil::testing::expect_in_order;
using mistveil::testing::marks_hook_line;
using mistveil::testing::marks_hook_warning;
using mistveil::testing::names_hook_line;
using mistveil::testing::names_hook_warning;
using mistveil::testing::no_minhook_advice;
using mistveil::testing::occurrences;
using mistveil::testing::page_text;
using mistveil::testing::separator_text;

// The two functions are linked into this program, so their addresses serve twice: as what the
// scanner must find, and as the code whose patch size the tests read before and after an unload.
void* names_target() { return reinterpret_cast<void*>(&sandbox_names_function); }
void* marks_target() { return reinterpret_cast<void*>(&sandbox_marks_function); }

// Works backwards from an address to the file of the module that holds it. The reference count is
// left unchanged, so there is no handle to give back. An address in no module gives an empty
// string, which then fails the callers' ends_with checks.
std::string module_path(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    wchar_t name[MAX_PATH] = {};
    // The returned length, not a search for the terminator, sets the size of the string; if the
    // call fails the length is 0 and the result is empty.
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    return platform::to_utf8(std::wstring(name, length));
}

// The size test has to come first: sizes are unsigned, so with a text shorter than the tail the
// subtraction would wrap round to a huge offset and compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Builds the settings file's text. std::to_string writes floats with six decimals, so
// settings(900, 0) gives {"range": 900.000000, "mist": 0.000000}.
std::string settings(float range, float mist) {
    return "{\"range\": " + std::to_string(range) + ", \"mist\": " + std::to_string(mist) + "}";
}

// Runs one frame more than asked for: the plain ones let the addon settle, and the last is both
// captured and returned. With 3, the record and the pixels are those of the fourth frame, so they
// can be checked against each other.
FrameRecord frames_then_capture(Sandbox& sandbox, int frames, FrameCapture& capture) {
    for (int i = 0; i < frames; ++i) sandbox.frame();
    return sandbox.frame(&capture);
}

// The ground the other tests stand on, with no addon loaded: if the scanner could not find these
// functions in this program, hooks could not be installed on them, and the later failures would
// say less about the cause.
TEST(SandboxGame, TheScannerFindsThePlantedFunctionsAndTheyRunUnhooked) {
    const Scanner* scanner = game_scanner();
    ASSERT_NE(scanner, nullptr) << "this program's file was not accepted as the running main module";
    EXPECT_EQ(scanner->find(names_signature), names_target());
    EXPECT_EQ(scanner->find(marks_signature), marks_target());

    const Scene scene = *built_in_scene(default_camera, 640, 360);
    GameThreads game(scene);
    for (int i = 0; i < 3; ++i) {
        // Only the game's part of the record is filled here, as the game threads run without a
        // sandbox, a renderer or a host.
        FrameRecord frame;
        frame.game = game.run_frame();
        expect_nothing_hidden(scene, frame);
    }
}

// The parameter is the range written to the settings, in the game's distance units.
class FullLoad : public ::testing::TestWithParam<float> {};

// Runs in three stages: a reference frame and counts from before the load, the state and pixels
// with the addon loaded, and the same counts again after the unload. The pixel checks compare two
// captures of one scene, so the reference must be taken before the addon can draw.
TEST_P(FullLoad, HooksHideNamesPastTheReachAndTheFogCoversTheWorldAndTheMinimapPastTheRange) {
    const float range = GetParam();
    SandboxOptions options = quiet_options();
    options.settings_json = settings(range, 0);  // a flat fog colour, to compare pixels exactly
    const auto sandbox = start_sandbox(options);
    ASSERT_NE(sandbox, nullptr);
    FrameCapture reference;
    expect_nothing_hidden(sandbox->scene(), sandbox->frame(&reference));
    // Read before the load, because the test asks for exactly this number again after the unload;
    // a higher one then would mean that something still holds the device.
    const ULONG device_references = reference_count(sandbox->renderer().device());

    ASSERT_TRUE(sandbox->load_addon());
    Host& host = sandbox->host();
    const std::vector<std::string> debug = lines_at(host, log_level_debug);
    const std::vector<std::string> expected = full_load_debug_lines();
    // Without this, begin() + expected.size() could run past the end of a short log. Only the
    // start of the log is compared, so further debug lines may follow the expected six.
    ASSERT_GE(debug.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(debug.begin(), debug.begin() + expected.size()), expected);
    EXPECT_TRUE(lines_at(host, log_level_warning).empty());
    // A patch size of 0 stands for untouched code. The same reading is made after the unload,
    // where it has to be 0 again.
    EXPECT_NE(hook_patch_size(names_target()), 0u);
    EXPECT_NE(hook_patch_size(marks_target()), 0u);
    // The addon's claim is looked for in the first slot, and the count of claimed slots below must
    // be 1, so no second claim can hide further down the table.
    const Slot& slot = sandbox->stagehand().table()->slots[0];
    EXPECT_EQ(slot.claim, 1u);
    EXPECT_EQ(slot.param, 1000000u);
    EXPECT_EQ(slot.client_version, 4u);
    // Looks up which module the callback's address lies in, which shows that the slot leads into
    // the addon's DLL and not into this program.
    EXPECT_TRUE(ends_with(module_path(reinterpret_cast<const void*>(slot.callback)), "mistveil.dll"));
    EXPECT_EQ(sandbox->stagehand().claimed_slots(), 1);

    FrameCapture capture;
    const FrameRecord frame = frames_then_capture(*sandbox, 3, capture);
    EXPECT_EQ(frame.stage_calls, 2);
    expect_hidden_beyond(sandbox->scene(), frame, range);

    const WorldCheck world = check_world(*sandbox, reference, capture, range, default_edge, default_fog);
    // The minimum count gives the next check its meaning: with no pixels counted, 0 >= 0 * 99 /
    // 100 would hold whatever was drawn. The share is worked out in whole numbers: of 250 pixels,
    // 250 * 99 / 100 = 247 must be unchanged, so 3 may differ.
    EXPECT_GT(world.within, 200);
    EXPECT_GE(world.within_unchanged, world.within * 99 / 100) << "the scene near the character was changed";
    EXPECT_GT(world.beyond, 200);
    EXPECT_GE(world.beyond_fogged, world.beyond * 99 / 100) << "the world past the range is not fog-coloured";
    EXPECT_GE(world.depth_capped, world.depth * 98 / 100) << "the depth was not capped where the range ends";

    const MinimapCheck minimap = check_minimap(*sandbox, reference, capture, range, default_edge, default_fog);
    EXPECT_GT(minimap.inside, 100);
    EXPECT_GE(minimap.inside_unchanged, minimap.inside * 99 / 100) << "the minimap within the range was covered";
    EXPECT_GT(minimap.outside, 0);  // at 1500 the range all but fills the compass
    EXPECT_GE(minimap.outside_covered, minimap.outside * 99 / 100) << "the minimap past the range is not covered";

    // The page is checked twice over: its text must hold the version line and no error, and the
    // captured picture must show none of the error's red.
    const std::string page = page_text(host.options_text());
    EXPECT_NE(page.find(mistveil::testing::version_line()), std::string::npos) << page;
    EXPECT_EQ(page.find("Error:"), std::string::npos) << page;
    EXPECT_EQ(page.find("are not hidden"), std::string::npos) << page;
    EXPECT_EQ(error_red_pixels(*sandbox, capture.final_colour), 0);

    sandbox->unload_addon();
    EXPECT_EQ(hook_patch_size(names_target()), 0u);
    EXPECT_EQ(hook_patch_size(marks_target()), 0u);
    EXPECT_EQ(sandbox->stagehand().claimed_slots(), 0);
    EXPECT_EQ(reference_count(sandbox->renderer().device()), device_references);
    // This line is logged when the unload has to release the graphics itself. Its absence shows
    // that the ordinary unload had a frame to do it in; the UnloadWithoutFrames tests below cover
    // the other path.
    EXPECT_FALSE(has_line(host, log_level_debug, "no frame came to release the graphics, so the unload releases them"));
    // One more frame after the DLL is gone: the game's functions must run again as they did before
    // the load, with every name and mark shown.
    expect_nothing_hidden(sandbox->scene(), sandbox->frame());
}

// The second value differs from the default, so a load that ignored the settings file would fail
// there. The names' reach follows the range: 900 - 200 = 700 for the first, 1500 - 200 = 1300 for
// the second.
INSTANTIATE_TEST_SUITE_P(Ranges, FullLoad, ::testing::Values(default_range, 1500.0f));

// One way for the set-up to go wrong, and what the user is then told. An empty list of warnings is
// a claim as well: the log must hold no line of that level.
struct FailureCase {
    const char* name;
    std::function<void(SandboxOptions&)> configure;
    std::vector<std::string> warnings;  // exactly these level-2 lines, in order
    // Null when the fog itself works; the page can still show an error block then, made up of the
    // hooks' lines alone.
    const char* page_error;             // the options page's error message, or null
    bool fog_drawn;
    // The default lets a case whose hooks are expected to raise no complaint leave this out.
    std::vector<std::string> page_hook_lines = {};  // the page's lines for hooks not in place
};

// The page's messages are written out in full here, so a change to the addon's wording has to be
// made in these constants too.
const char* const no_stagehand_error =
    "Stagehand is not loaded, or is out of date. The fog is drawn through it: install or update it from Nexus's "
    "addon list.";
const char* const full_table_error =
    "Too many addons draw through Stagehand, so the fog cannot. Unload one, then load Mistveil again.";
const char* const no_shaders_error = "The fog's shaders could not be made.";

class Failure : public ::testing::TestWithParam<FailureCase> {};

// The shared body of the failure cases. In each of them the load itself must still succeed; the
// failure may show only in the log, on the options page and in what is drawn, and the unload must
// clean up as after a good load.
TEST_P(Failure, LoadCompletesAndTellsWhyNothingIsDrawnOrHidden) {
    const FailureCase& c = GetParam();
    SandboxOptions options = quiet_options();
    options.settings_json = settings(default_range, 0);
    // Runs after the common options are set and before the sandbox starts, so a case can override
    // what it needs to.
    c.configure(options);
    const auto sandbox = start_sandbox(options);
    ASSERT_NE(sandbox, nullptr);
    FrameCapture reference;
    sandbox->frame(&reference);
    const ULONG device_references = reference_count(sandbox->renderer().device());
    // Counts the slots held before the load, so that the check after the unload asks for these to
    // remain and no others. With 64 foreign slots, for example, a count of 0 afterwards would be
    // wrong. Stagehand is not asked for when the case runs without it.
    const int foreign = options.stagehand ? sandbox->stagehand().claimed_slots() : 0;

    ASSERT_TRUE(sandbox->load_addon());
    FrameCapture capture;
    const FrameRecord frame = frames_then_capture(*sandbox, 3, capture);
    Host& host = sandbox->host();
    EXPECT_EQ(lines_at(host, log_level_warning), c.warnings);
    // One error block: the fog's error, then the hooks', then the widgets.
    const std::string page = page_text(host.options_text());
    // The fog's error and the hooks' lines share a single block, so the count is 1 however many
    // messages there are. For NoHookingService the expected order becomes "Error:", the names
    // line, the marks line, the separator, "Enabled"; a case with a fog error has that message
    // straight after "Error:".
    const std::size_t block_count = c.page_error != nullptr || !c.page_hook_lines.empty() ? 1 : 0;
    std::vector<std::string> blocks;
    if (block_count > 0) blocks.push_back("Error:");
    if (c.page_error != nullptr) blocks.push_back(c.page_error);
    blocks.insert(blocks.end(), c.page_hook_lines.begin(), c.page_hook_lines.end());
    if (block_count > 0) blocks.push_back(separator_text);
    blocks.push_back("Enabled");
    expect_in_order(page, blocks);
    // The check of the order alone would accept repeats, so the heading, the separator and the
    // hook lines are counted as well.
    EXPECT_EQ(occurrences(page, "Error:"), block_count) << page;
    EXPECT_EQ(occurrences(page, separator_text), block_count) << page;
    EXPECT_EQ(occurrences(page, "are not hidden"), c.page_hook_lines.size()) << page;
    // Compares yes with yes or no with no: how many red pixels the text covers does not matter,
    // only whether there are some.
    EXPECT_EQ(error_red_pixels(*sandbox, capture.final_colour) > 0, block_count > 0);
    // Names are hidden only while the fog can be drawn, and only by installed hooks.
    expect_nothing_hidden(sandbox->scene(), frame);

    const WorldCheck world = check_world(*sandbox, reference, capture, default_range, default_edge, default_fog);
    if (c.fog_drawn) {
        EXPECT_GE(world.beyond_fogged, world.beyond * 99 / 100);
    } else {
        // No tolerance here, unlike with the fog on: if nothing is drawn, every near pixel must
        // equal the reference and not one far pixel may have the fog's colour.
        EXPECT_EQ(world.beyond_fogged, 0);
        EXPECT_EQ(world.within_unchanged, world.within);
    }

    sandbox->unload_addon();
    EXPECT_EQ(hook_patch_size(names_target()), 0u);
    EXPECT_EQ(hook_patch_size(marks_target()), 0u);
    if (options.stagehand) {
        EXPECT_EQ(sandbox->stagehand().claimed_slots(), foreign);
    }
    EXPECT_EQ(reference_count(sandbox->renderer().device()), device_references);
    if (options.swap_chain == SwapChainOffer::failing_device) {
        // The device handed out was given back, and the set-up stopped at the failing creation.
        SwapChainStandIn* offered = static_cast<SwapChainStandIn*>(sandbox->host().api().swap_chain);
        EXPECT_EQ(offered->failing_device().references(), 0u);
        EXPECT_EQ(offered->failing_device().creations(), 3);
    }
}

// The values stand in the order of FailureCase's fields: name, change to the options, warnings,
// fog error, whether fog is drawn, hook lines. The lambda at the end turns the name into part of
// the test's name, so names must be unique and use only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Paths, Failure,
    ::testing::Values(
        FailureCase{"NoStagehandHeader",
                    [](SandboxOptions& o) { o.stagehand_options.header = false; },
                    {},
                    no_stagehand_error,
                    false},
        FailureCase{"NoStagehandAtAll", [](SandboxOptions& o) { o.stagehand = false; }, {}, no_stagehand_error, false},
        FailureCase{"StagehandTooOld",
                    [](SandboxOptions& o) { o.stagehand_options.host_version = 3; },
                    {},
                    no_stagehand_error,
                    false},
        FailureCase{"StagehandNoLongerServingVersion4",
                    [](SandboxOptions& o) {
                        // The addon claims its slot as a version 4 client. A host at version 3 is
                        // too old for it; this one is newer but serves nothing below 5, so version
                        // 4 is refused from the other side.
                        o.stagehand_options.host_version = 5;
                        o.stagehand_options.oldest_client_version = 5;
                    },
                    {},
                    no_stagehand_error,
                    false},
        FailureCase{"FullSlotTable",
                    [](SandboxOptions& o) { o.stagehand_options.foreign_slots = 64; },
                    {"No Stagehand slot could be taken, so no fog is drawn."},
                    full_table_error,
                    false},
        FailureCase{"DeviceFailsToMakeTheThirdObject",
                    [](SandboxOptions& o) { o.swap_chain = SwapChainOffer::failing_device; },
                    {"The fog's shaders and states could not be made, so no fog is drawn."},
                    no_shaders_error,
                    false},
        FailureCase{"SwapChainWithoutDevice",
                    [](SandboxOptions& o) { o.swap_chain = SwapChainOffer::no_device; },
                    {},
                    no_shaders_error,
                    false},
        FailureCase{
            "NoSwapChain", [](SandboxOptions& o) { o.swap_chain = SwapChainOffer::none; }, {}, no_shaders_error, false},
        FailureCase{
            "NoHookingService",
            [](SandboxOptions& o) { o.host.hooking = false; },
            {names_hook_warning("no MinHook"), marks_hook_warning("no MinHook")},
            nullptr,
            true,
            {names_hook_line("no MinHook", no_minhook_advice), marks_hook_line("no MinHook", no_minhook_advice)}},
        FailureCase{
            "NoStagehandNorHookingService",
            [](SandboxOptions& o) {
                // Two independent failures at once: neither may hide the other, so the hooks'
                // warnings are still logged and the page lists the fog's error before both hook
                // lines.
                o.stagehand = false;
                o.host.hooking = false;
            },
            {names_hook_warning("no MinHook"), marks_hook_warning("no MinHook")},
            no_stagehand_error,
            false,
            {names_hook_line("no MinHook", no_minhook_advice), marks_hook_line("no MinHook", no_minhook_advice)}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A settings.json past the size limit is one failing step of the load: the
// defaults are used, and every step after it still runs.
TEST(SandboxFailure, ASettingsFileLargerThan64KiBGivesTheDefaultsAndTheLoadGoesOn) {
    SandboxOptions options = quiet_options();
    // The JSON itself is 40 characters long, and the 65,536 spaces after it bring the file to
    // 65,576. Trailing spaces are valid JSON, so the size is the only ground for refusing it. The
    // 1500 differs from the default 900, which shows later which of the two was used.
    options.settings_json = settings(1500, 0) + std::string(64 * 1024, ' ');
    const auto sandbox = start_sandbox(options);
    ASSERT_NE(sandbox, nullptr);
    ASSERT_TRUE(sandbox->load_addon());
    Host& host = sandbox->host();
    // The whole list is compared, so this must be the only warning of the load.
    EXPECT_EQ(lines_at(host, log_level_warning),
              std::vector<std::string>{"settings.json is larger than 64 KiB, so the defaults are used; it will be kept "
                                       "as settings.unreadable.json when the settings are next saved."});
    const std::vector<std::string> debug = lines_at(host, log_level_debug);
    const std::vector<std::string> expected = full_load_debug_lines();
    ASSERT_GE(debug.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(debug.begin(), debug.begin() + expected.size()), expected);
    EXPECT_EQ(sandbox->stagehand().claimed_slots(), 1);
    FrameRecord frame;
    for (int i = 0; i < 3; ++i) frame = sandbox->frame();
    EXPECT_EQ(frame.stage_calls, 2);
    expect_hidden_beyond(sandbox->scene(), frame, default_range);  // not the file's 1500
    EXPECT_EQ(page_text(host.options_text()).find("Error:"), std::string::npos) << host.options_text();
    sandbox->unload_addon();
    EXPECT_EQ(hook_patch_size(names_target()), 0u);
    EXPECT_EQ(sandbox->stagehand().claimed_slots(), 0);
}

// The other module patches the names function before the addon loads, and takes its patch away
// only after the addon is unloaded. In between, the addon must do without the names hook yet still
// install and use the marks hook.
TEST(SandboxFailure, ANamesFunctionAlreadyPatchedByAnotherModuleIsLeftAloneAndTheWarningNamesTheModule) {
    HMODULE other = LoadLibraryW(L"sandbox_other_hook.dll");
    ASSERT_NE(other, nullptr);
    using Install = std::int32_t (*)(void*, HookCreateFn, HookTargetFn);
    using Remove = std::int32_t (*)(void*, HookTargetFn);
    using Calls = int (*)();
    // The cast goes through void* because compilers may warn about a direct cast between unlike
    // function pointer types.
    const auto install =
        reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(other, "other_hook_install")));
    const auto remove = reinterpret_cast<Remove>(reinterpret_cast<void*>(GetProcAddress(other, "other_hook_remove")));
    const auto calls = reinterpret_cast<Calls>(reinterpret_cast<void*>(GetProcAddress(other, "other_hook_calls")));
    ASSERT_TRUE(install != nullptr && remove != nullptr && calls != nullptr);
    // The other module gets this program's own hook functions to patch with. A result of 0 means
    // success, and the rest of the test depends on the patch being in place.
    ASSERT_EQ(install(names_target(), &hook_create, &hook_enable), 0);

    {
        // The sandbox lives in this inner block so that it is destroyed before the other hook is
        // removed and its DLL freed.
        SandboxOptions options = quiet_options();
        const auto sandbox = start_sandbox(options);
        ASSERT_NE(sandbox, nullptr);
        ASSERT_TRUE(sandbox->load_addon());
        // The expected warning holds the full path of the module, which depends on where the tests
        // run, so it is taken from the address of one of its functions.
        const std::string other_path = module_path(reinterpret_cast<const void*>(calls));
        ASSERT_TRUE(ends_with(other_path, "sandbox_other_hook.dll")) << other_path;
        EXPECT_EQ(lines_at(sandbox->host(), log_level_warning),
                  std::vector<std::string>{names_hook_warning("already hooked by " + other_path)});
        EXPECT_TRUE(has_line(sandbox->host(), log_level_debug, "marks hook: hooked"));
        EXPECT_FALSE(has_line(sandbox->host(), log_level_debug, "names hook: hooked"));

        // The counter may have moved before this point, so only the difference over the next three
        // frames is checked. Each frame should call the names function once more than the scene
        // has members: with 4 members, 3 * (4 + 1) = 15 calls.
        const int before = calls();
        FrameRecord frame;
        for (int i = 0; i < 3; ++i) frame = sandbox->frame();
        EXPECT_EQ(calls() - before, 3 * static_cast<int>(sandbox->scene().members.size() + 1));
        // The other module's detour still runs and passes names on; marks are hidden past the reach.
        for (const NameResult& n : frame.game.names) EXPECT_TRUE(n.shown());
        const std::string page = page_text(sandbox->host().options_text());
        expect_in_order(
            page, {"Error:",
                   names_hook_line("already hooked by " + other_path,
                                   "Another addon, sandbox_other_hook.dll, changed the same game function "
                                   "first. Unload sandbox_other_hook.dll in Nexus's addon list, then load "
                                   "Mistveil again; if you need both, report it " +
                                       std::string(report_place) + " and to the author of sandbox_other_hook.dll."),
                   separator_text, "Enabled"});
        EXPECT_EQ(occurrences(page, "are not hidden"), 1u) << page;
        const std::vector<Mark>& marks = sandbox->scene().marks;
        for (std::size_t j = 0; j < marks.size(); ++j) {
            // The marks' reach at the default range is 900 - 200 = 700, and a mark at exactly 700
            // still counts as within it.
            const bool beyond = distance_in_units(marks[j].position, sandbox->scene().character) > default_range - 200;
            EXPECT_EQ(frame.game.marks[j].drawn, !beyond) << marks[j].label;
        }
        sandbox->unload_addon();
    }
    // The patch has to go before the library does: the detour's code lies in that DLL, so a names
    // function still patched after FreeLibrary could jump into unmapped memory.
    EXPECT_EQ(remove(names_target(), &hook_remove), 0);
    FreeLibrary(other);
}

// Repeats the full load and unload on one sandbox, so that whatever a single cycle leaves behind
// adds up or shows against the values read at the start.
TEST(SandboxCycles, HundredLoadsAndUnloadsLeakNoGpuObjectHandleSlotOrHook) {
    SandboxOptions options = quiet_options();
    options.width = 320;
    options.height = 240;
    options.options_window = true;
    const auto sandbox = start_sandbox(options);
    ASSERT_NE(sandbox, nullptr);
    sandbox->frame();
    // The first 16 bytes of each function are kept and compared after every unload, so the test
    // does not rest on hook_patch_size alone to tell that the code was restored.
    std::uint8_t pristine_names[16], pristine_marks[16];
    std::memcpy(pristine_names, names_target(), 16);
    std::memcpy(pristine_marks, marks_target(), 16);
    ID3D11Device* device = sandbox->renderer().device();
    const ULONG device_references = reference_count(device);
    int handles_after_first = 0;

    constexpr int cycles = 100;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_TRUE(sandbox->load_addon()) << "cycle " << cycle;
        EXPECT_NE(hook_patch_size(names_target()), 0u) << "cycle " << cycle;
        EXPECT_NE(hook_patch_size(marks_target()), 0u) << "cycle " << cycle;
        EXPECT_EQ(sandbox->stagehand().claimed_slots(), 1) << "cycle " << cycle;
        FrameRecord frame;
        for (int i = 0; i < 2; ++i) frame = sandbox->frame();
        // Shows that the addon did take references on the device. Without this, the equal counts
        // after the unload would also pass if no graphics had been made.
        EXPECT_GT(reference_count(device), device_references) << "cycle " << cycle << ": no fog objects were made";
        expect_hidden_beyond(sandbox->scene(), frame, default_range);
        sandbox->unload_addon();

        EXPECT_EQ(reference_count(device), device_references) << "cycle " << cycle;
        EXPECT_EQ(sandbox->stagehand().claimed_slots(), 0) << "cycle " << cycle;
        EXPECT_EQ(hook_patch_size(names_target()), 0u) << "cycle " << cycle;
        EXPECT_EQ(hook_patch_size(marks_target()), 0u) << "cycle " << cycle;
        EXPECT_EQ(std::memcmp(pristine_names, names_target(), 16), 0) << "cycle " << cycle;
        EXPECT_EQ(std::memcmp(pristine_marks, marks_target(), 16), 0) << "cycle " << cycle;
        // Taken after the first unload, so it leaves out what the addon holds only while loaded.
        if (cycle == 0) handles_after_first = open_handles();
        // EXPECT failures do not end a test, so the loop stops itself at the first bad cycle
        // instead of repeating the messages up to a hundred times. The counts after the loop then
        // fail too; the first message is the one to read.
        if (::testing::Test::HasFailure()) break;
    }
    // The first cycle may open what the process keeps (the loader's, the driver's).
    EXPECT_GT(handles_after_first, 0);
    // Allows 4 handles of drift over the remaining 99 cycles. A leak of one handle per cycle would
    // add 99 and be well over the limit.
    EXPECT_LE(open_handles(), handles_after_first + 4) << "handles after the first cycle: " << handles_after_first;

    const std::vector<std::string> debug = lines_at(sandbox->host(), log_level_debug);
    // One line per load is expected, so 100 in all: a cycle whose hook was not installed, or was
    // reported twice, changes the total.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "names hook: hooked"), cycles);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "marks hook: hooked"), cycles);
    EXPECT_EQ(
        std::count(debug.begin(), debug.end(), "no frame came to release the graphics, so the unload releases them"),
        0);
    EXPECT_TRUE(lines_at(sandbox->host(), log_level_warning).empty());
}

// The parameter is the number of frames run between the load and the unload.
class UnloadWithoutFrames : public ::testing::TestWithParam<int> {};

// Covers a game that stops presenting frames: the unload cannot leave the release of the graphics
// to a frame, so it has to stop waiting at some point and do it itself.
TEST_P(UnloadWithoutFrames, TheUnloadReleasesTheGraphicsItselfAndSaysSo) {
    const int frames_before = GetParam();
    const auto sandbox = start_sandbox(quiet_options());
    ASSERT_NE(sandbox, nullptr);
    sandbox->frame();
    const ULONG device_references = reference_count(sandbox->renderer().device());
    ASSERT_TRUE(sandbox->load_addon());
    for (int i = 0; i < frames_before; ++i) sandbox->frame();
    // With no frame since the load, nothing is asked of the count here, as the graphics may not
    // have been made yet.
    if (frames_before > 0) {
        EXPECT_GT(reference_count(sandbox->renderer().device()), device_references);
    }

    // A steady clock, so that a change of the system's time during the wait cannot upset the two
    // limits.
    const auto start = std::chrono::steady_clock::now();
    sandbox->unload_addon_without_frames();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(has_line(sandbox->host(), log_level_debug,
                         "no frame came to release the graphics, so the unload releases them"));
    // The lower limit shows that the unload gave a frame time to come before it released anything;
    // the upper one shows that the wait ends by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(reference_count(sandbox->renderer().device()), device_references);
    EXPECT_EQ(sandbox->stagehand().claimed_slots(), 0);
}

// With 0 the unload follows the load directly; with 3 there are fog objects on the device to
// release. The log line and the final counts must be the same for both.
INSTANTIATE_TEST_SUITE_P(FramesBefore, UnloadWithoutFrames, ::testing::Values(0, 3));

}  // namespace
}  // namespace mistveil::sandbox::testing
