// Helpers for the end-to-end tests of the real mistveil.dll in the sandbox:
// the sandbox started with test-friendly options, what the addon should hide
// at a range, and the checks on a frame's pixels.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/version.h"
#include "sandbox/sandbox.h"

namespace mistveil::sandbox::testing {

inline constexpr float default_range = 900, default_edge = 300;
inline constexpr Rgb default_fog = {0.1f, 0.11f, 0.13f};

// Small frames, nothing drawn over the world but the minimap.
SandboxOptions quiet_options();
// A started sandbox; null (with a test failure) when it could not start.
std::unique_ptr<Sandbox> start_sandbox(const SandboxOptions& options);

// Lines of one level, in order.
std::vector<std::string> lines_at(const Host& host, std::int32_t level);
bool has_line(const Host& host, std::int32_t level, const std::string& message);

// The DLL is built with the same version and Dear ImGui headers as this test.
// Functions, not variables: another file's variable may be made first.
inline std::string load_line() {
    return std::string("loading version ") + addon_version + ", built for Dear ImGui " IMGUI_VERSION;
}
inline std::vector<std::string> full_load_debug_lines() {
    return {load_line(),          "depth hiding: searching the game", "names hook: installing",
            "names hook: hooked", "marks hook: installing",           "marks hook: hooked"};
}

// Every name and mark of the frame went to the game as it was given.
void expect_nothing_hidden(const Scene& scene, const FrameRecord& frame);
// Those past range − 200 were left out, those within were shown.
void expect_hidden_beyond(const Scene& scene, const FrameRecord& frame, float range);

// The device's reference count, without changing it.
ULONG reference_count(IUnknown* object);
// Handles open in this process, found by asking about every handle value
// (Wine's GetProcessHandleCount answers 0).
int open_handles();

struct Rgb8 {
    int r, g, b;
};
Rgb8 pixel(const std::vector<std::uint8_t>& rgba, int width, int x, int y);
Rgb8 to_rgb8(Rgb colour);
int difference(Rgb8 a, Rgb8 b);  // largest channel difference

// Counts of the world's pixels checked against the fog's expectations.
struct WorldCheck {
    int within = 0, within_unchanged = 0;  // pixels well within the range, and those left as the game drew them
    int beyond = 0, beyond_fogged = 0;     // pixels well past the range, and those of the fog's colour
    int depth = 0, depth_capped = 0;       // pixels whose capped depth is where the view ray leaves the range
};
WorldCheck check_world(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& frame, float range,
                       float edge, Rgb fog);

// Pixels of the options page's "Error:" red (1, 0.5, 0.5) in the options
// window of a finished frame: none while the page shows no error block.
int error_red_pixels(const Sandbox& sandbox, const std::vector<std::uint8_t>& rgba);

struct MinimapCheck {
    int inside = 0, inside_unchanged = 0;
    int outside = 0, outside_covered = 0;
};
MinimapCheck check_minimap(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& frame,
                           float range, float edge, Rgb fog);

// Whether a captured frame shows the world fog, the minimap fog and the names
// hidden past the reach, at the default range and edge with a flat fog colour
// ("mist": 0). A test failure unless all three agree: the fog is on or off as
// a whole.
bool fog_shown(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& capture,
               const FrameRecord& frame);

// Where on the screen the options page's item of this id text ("###this map",
// "Enabled") is, found by moving the mouse over the options window in frames
// of Dear ImGui alone; none when no place hovers it. The mouse is then away.
std::optional<ImVec2> find_on_page(Sandbox& sandbox, const char* id_text);
// A click there: hover, press and release, each a whole frame; then the mouse
// goes away (and its tooltip with it) for one more frame.
void click_at(Sandbox& sandbox, ImVec2 position);

}  // namespace mistveil::sandbox::testing
