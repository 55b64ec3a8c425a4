// The real mistveil.dll in a game build whose names function reads its field
// at another offset: the names signature's checks fail, so the names hook is
// not installed and says so, in the log and on the options page; the marks
// hook still is.
#include <gtest/gtest.h>

#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"
#include "sandbox/hooking/hooking.h"
#include "tests/support/page_text.h"
#include "tests/sandbox/e2e_support.h"

namespace mistveil::sandbox::testing {
namespace {

using mistveil::testing::expect_in_order;
using mistveil::testing::names_hook_line;
using mistveil::testing::occurrences;
using mistveil::testing::page_text;
using mistveil::testing::separator_text;
using mistveil::testing::update_advice;

TEST(SandboxMovedNamesField, TheNamesSignatureIsMissingAndOnlyTheMarksHookIsInstalled) {
    const Scanner* scanner = game_scanner();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->find(names_signature), nullptr);
    EXPECT_EQ(scanner->find(marks_signature), reinterpret_cast<void*>(&sandbox_marks_function));

    const auto sandbox = start_sandbox(quiet_options());
    ASSERT_NE(sandbox, nullptr);
    ASSERT_TRUE(sandbox->load_addon());
    const Host& host = sandbox->host();
    EXPECT_EQ(lines_at(host, log_level_warning),
              std::vector<std::string>{
                  "The names hook could not be installed, so the depth does not hide the names of the party and the "
                  "squad: signature not found. Run rummage_check, see docs/testing.md."});
    const std::vector<std::string> debug = lines_at(host, log_level_debug);
    ASSERT_GE(debug.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(debug.begin(), debug.begin() + 5),
              (std::vector<std::string>{load_line(), "depth hiding: searching the game", "names hook: installing",
                                        "marks hook: installing", "marks hook: hooked"}));
    EXPECT_EQ(hook_patch_size(reinterpret_cast<void*>(&sandbox_names_function)), 0u);
    EXPECT_NE(hook_patch_size(reinterpret_cast<void*>(&sandbox_marks_function)), 0u);

    FrameRecord frame;
    for (int i = 0; i < 2; ++i) frame = sandbox->frame();
    FrameCapture capture;
    frame = sandbox->frame(&capture);
    const Scene& scene = sandbox->scene();
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        EXPECT_TRUE(frame.game.names[i].called && frame.game.names[i].drawn) << scene.members[i].name;
    }
    for (std::size_t j = 0; j < scene.marks.size(); ++j) {
        const bool beyond = distance_in_units(scene.marks[j].position, scene.character) > default_range - 200;
        EXPECT_EQ(frame.game.marks[j].drawn, !beyond) << scene.marks[j].label;
    }

    // The options page says so below where the fog's error would be, and the picture shows its red title.
    const std::string page = page_text(host.options_text());
    expect_in_order(page, {mistveil::testing::version_line(), "Error:",
                           names_hook_line("signature not found", update_advice()), separator_text, "[x] Enabled"});
    EXPECT_EQ(occurrences(page, "Error:"), 1u) << page;
    EXPECT_EQ(occurrences(page, "are not hidden"), 1u) << page;
    EXPECT_GT(error_red_pixels(*sandbox, capture.final_colour), 20);

    sandbox->unload_addon();
    EXPECT_EQ(hook_patch_size(reinterpret_cast<void*>(&sandbox_marks_function)), 0u);
}

}  // namespace
}  // namespace mistveil::sandbox::testing
