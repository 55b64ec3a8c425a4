/*
 * Starts the sandbox for the end-to-end tests and judges what a frame shows, from its pixels, its
 * depth and the game side's records of names and marks. A test captures a reference frame before
 * the addon is loaded and another one after; the pixel checks compare the two, using distances
 * worked out here from the scene's camera and character. They return counts and leave the
 * thresholds to their caller, while the expectations on names and marks report failures
 * themselves. fog_shown joins both kinds into one answer. The page helpers find an options item by
 * hovering, then click it through whole frames.
 */
#include "tests/sandbox/e2e_support.h"

#include <imgui_internal.h>  // the page's window and the hovered item

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace mistveil::sandbox::testing {

namespace {

// At 0.0254 m a unit, the default range of 900 comes to 22.86 m, the scale in which the scene's
// positions and depths are compared.
constexpr float metres_per_unit = 0.0254f;

// The host's options window is drawn over the game's frame and its minimap.
bool under_options_window(const Sandbox& sandbox, int x, int y) {
    // Just the right and bottom edges are tested, so everything above and left of the window's
    // lower right corner counts as covered. The 2 extra pixels keep its border out of the samples.
    const ScreenRect window = sandbox.options_window_rect();
    return sandbox.options().options_window && x <= window.right + 2 && y <= window.bottom + 2;
}

}  // namespace

SandboxOptions quiet_options() {
    SandboxOptions options;
    // At 640 by 360 the 5-pixel grid of check_world has 128 by 72 samples before the covered areas
    // are left out, plenty for thresholds such as "more than 200".
    options.width = 640;
    options.height = 360;
    options.depth_picture = false;
    options.world_labels = false;
    return options;
}

std::unique_ptr<Sandbox> start_sandbox(const SandboxOptions& options) {
    auto sandbox = std::make_unique<Sandbox>(options);
    std::string error;
    if (!sandbox->start(error)) {
        // ADD_FAILURE marks the test as failed but lets it run on, so the caller has to stop at
        // the null itself, with ASSERT_NE.
        ADD_FAILURE() << "the sandbox did not start: " << error;
        return nullptr;
    }
    return sandbox;
}

std::vector<std::string> lines_at(const Host& host, std::int32_t level) { return host.messages(level); }

bool has_line(const Host& host, std::int32_t level, const std::string& message) {
    const std::vector<std::string> lines = host.messages(level);
    // The whole line must be equal; a message that is just a part of a line is not found.
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

void expect_nothing_hidden(const Scene& scene, const FrameRecord& frame) {
    // A mismatch leaves this function before names[i] could run past the end. The calling test is
    // marked as failed but goes on.
    ASSERT_EQ(frame.game.names.size(), scene.members.size());
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        const NameResult& n = frame.game.names[i];
        EXPECT_TRUE(n.called && n.drawn && n.restored) << scene.members[i].name;
        EXPECT_EQ(n.value_seen, visibility_shown) << scene.members[i].name;
    }
    for (std::size_t j = 0; j < scene.marks.size(); ++j) {
        const MarkResult& m = frame.game.marks[j];
        EXPECT_TRUE(m.called && m.drawn && m.arguments_intact) << scene.marks[j].label;
        // Compared exactly, since a factor passed on untouched is still 1.0f to the last bit.
        EXPECT_EQ(m.factor_seen, 1.0f) << scene.marks[j].label;
    }
}

void expect_hidden_beyond(const Scene& scene, const FrameRecord& frame, float range) {
    ASSERT_EQ(frame.game.names.size(), scene.members.size());
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        const PartyMember& member = scene.members[i];
        const NameResult& n = frame.game.names[i];
        const float distance = distance_in_units(member.position, scene.character);
        // The reach is 200 units short of the range: at 900 it is 700, so a name at exactly 700 is
        // still shown and one at 701 is hidden.
        const bool beyond = distance > range - 200;
        // The game's function must run for hidden names too. It reads a changed value during the
        // call, and the record must hold its old value again afterwards.
        EXPECT_TRUE(n.called) << member.name;
        EXPECT_TRUE(n.restored) << member.name << ": the record's value was not put back";
        EXPECT_EQ(n.value_seen, beyond ? visibility_hidden : visibility_shown) << member.name << " at " << distance;
        EXPECT_EQ(n.drawn, !beyond) << member.name << " at " << distance;
        // The detour asked the owner where it is; the game's code asked again and got the same.
        const GameUnits expected = to_game_units(member.position);
        EXPECT_FLOAT_EQ(n.position_seen.x, expected.x) << member.name;
        EXPECT_FLOAT_EQ(n.position_seen.y, expected.y) << member.name;
    }
    for (std::size_t j = 0; j < scene.marks.size(); ++j) {
        const Mark& mark = scene.marks[j];
        const MarkResult& m = frame.game.marks[j];
        const float distance = distance_in_units(mark.position, scene.character);
        // Marks share the names' reach but are hidden by a factor of 0, not by leaving the call
        // out, so called must hold on both sides of it.
        const bool beyond = distance > range - 200;
        EXPECT_TRUE(m.called) << mark.label;
        EXPECT_TRUE(m.arguments_intact) << mark.label << ": an argument other than the factor changed";
        EXPECT_EQ(m.factor_seen, beyond ? 0.0f : 1.0f) << mark.label << " at " << distance;
        EXPECT_EQ(m.drawn, !beyond) << mark.label;
    }
}

ULONG reference_count(IUnknown* object) {
    // Release returns the count left after it, which is the count from before AddRef: 5 goes to 6
    // and back, and 5 is returned.
    object->AddRef();
    return object->Release();
}

int open_handles() {
    int count = 0;
    DWORD flags = 0;
    // Handle values are multiples of 4, so this asks about 4 to 65532, 16383 values in all; the
    // call fails for one that is not open. Handles above that are not counted, so the result is
    // for comparing two moments of one process.
    for (ULONG_PTR value = 4; value < (1u << 16); value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

Rgb8 pixel(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
    // Rows follow each other without padding, 4 bytes a pixel: at width 640, pixel (2, 1) starts
    // at byte (640 + 2) * 4 = 2568. The position is not checked, so callers must stay inside the
    // picture. The fourth byte is ignored.
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

Rgb8 to_rgb8(Rgb c) {
    // Halves round away from zero, so the default fog (0.1, 0.11, 0.13) becomes (26, 28, 33). A
    // renderer that makes 25 of the 25.5 still passes the checks' tolerance of 3.
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

int difference(Rgb8 a, Rgb8 b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

int error_red_pixels(const Sandbox& sandbox, const std::vector<std::uint8_t>& rgba) {
    const int width = sandbox.scene().width;
    const ScreenRect window = sandbox.options_window_rect();
    // The window may reach past the frame and pixel checks no bounds, so the rectangle is cut to
    // the picture. One wholly outside gives empty loops and a count of 0.
    const int left = std::max(0, static_cast<int>(window.left)),
              right = std::min(width, static_cast<int>(window.right));
    const int top = std::max(0, static_cast<int>(window.top));
    const int bottom = std::min(sandbox.scene().height, static_cast<int>(window.bottom));
    const Rgb8 red{255, 128, 128};
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (difference(pixel(rgba, width, x, y), red) <= 12) ++count;
        }
    }
    return count;
}

WorldCheck check_world(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& frame, float range,
                       float edge, Rgb fog) {
    const Scene& scene = sandbox.scene();
    const int w = scene.width, h = scene.height;
    const CameraFrame f = camera_frame(scene.camera);
    const Vec3 eye = camera_position(scene.camera);
    // With range 900 and edge 300 these are 22.86 m and 3.81 m. With the margin of 0.3 m, "within"
    // ends at 18.75 m and "beyond" starts at 26.97 m; colours in the fade between are counted in
    // neither.
    const float range_m = range * metres_per_unit, half_edge_m = 0.5f * edge * metres_per_unit;
    const ScreenRect compass = compass_rect(scene);
    const Rgb8 fog8 = to_rgb8(fog);
    WorldCheck check;
    for (int y = 1; y < h; y += 5) {
        for (int x = 1; x < w; x += 5) {
            if (under_options_window(sandbox, x, y)) continue;
            // In the minimap's rows everything from its left edge rightwards is left out, as those
            // pixels do not show the world alone.
            if (x >= compass.left - 2 && y >= compass.top - 2 && y <= compass.bottom + 2) continue;
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // The half aims at the pixel's centre. Rows run down while this space has y up, hence
            // the flip below: at 640 by 360, pixel (1, 1) lands at about (-0.995, 0.992).
            const float ndc_x = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) * 2 - 1;
            const float ndc_y = 1 - (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * 2;
            // The ray is deliberately not of length 1: forward enters with factor 1, so scaling by
            // the depth gives the point drawn there. Normalising it would place points away from
            // the middle of the view too near.
            const Vec3 ray = f.forward + f.right * (ndc_x * f.tan_half_x) + f.up * (ndc_y * f.tan_half_y);
            // The depth from before the addon's pass, because depth_after may already be capped
            // and would pull far points back to the range.
            const float depth = frame.depth_before[i];
            const float distance = length(eye + ray * depth - scene.character);
            const Rgb8 drawn = pixel(frame.final_colour, w, x, y);
            if (distance < range_m - half_edge_m - 0.3f) {
                ++check.within;
                if (difference(drawn, pixel(reference.final_colour, w, x, y)) <= 2) ++check.within_unchanged;
            } else if (distance > range_m + half_edge_m + 0.3f) {
                ++check.beyond;
                if (difference(drawn, fog8) <= 3) ++check.beyond_fogged;
            }
            // Where the view ray leaves the range's sphere (the camera is inside it).
            const Vec3 o = eye - scene.character;
            // Solves |o + t * ray| = range_m for t. With the camera inside, c is negative and the
            // roots have opposite signs, so the larger one lies ahead. As t is in the same measure
            // as the depth, the two compare directly.
            const float a = dot(ray, ray), b = 2 * dot(o, ray), c = dot(o, o) - range_m * range_m;
            const float exit = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
            // Whatever is nearer than the sphere keeps its own depth. Samples in the colour fade
            // count here too, and the tolerance grows with distance: 0.06 m at 20 m.
            const float expected = std::min(depth, exit);
            ++check.depth;
            if (std::fabs(frame.depth_after[i] - expected) <= 0.02f + 0.002f * expected) ++check.depth_capped;
        }
    }
    return check;
}

MinimapCheck check_minimap(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& frame,
                           float range, float edge, Rgb fog) {
    const Scene& scene = sandbox.scene();
    const ScreenRect r = compass_rect(scene);
    const Pixel centre = minimap_pixel(scene, scene.character);
    // A map unit is 24 game units, so a range of 900 is 37.5 map units before scaling to pixels.
    const float radius = range / 24.0f * minimap_pixels_per_map_unit(scene);
    // The fade has the same share of the radius as on the ground: 300 of 900 makes half of it a
    // sixth of the radius.
    const float half_edge = 0.5f * radius * edge / range;
    const Rgb8 fog8 = to_rgb8(fog);
    MinimapCheck check;
    for (int y = static_cast<int>(r.top) + 4; y < static_cast<int>(r.bottom) - 4; y += 3) {
        for (int x = static_cast<int>(r.left) + 4; x < static_cast<int>(r.right) - 4; x += 3) {
            if (under_options_window(sandbox, x, y)) continue;
            const float d =
                std::hypot(static_cast<float>(x) + 0.5f - centre.x, static_cast<float>(y) + 0.5f - centre.y);
            const Rgb8 drawn = pixel(frame.final_colour, scene.width, x, y);
            if (d < radius - half_edge - 2) {
                ++check.inside;
                if (difference(drawn, pixel(reference.final_colour, scene.width, x, y)) <= 2) ++check.inside_unchanged;
            } else if (d > radius + half_edge + 2) {
                ++check.outside;
                if (difference(drawn, fog8) <= 3) ++check.outside_covered;
            }
        }
    }
    return check;
}

bool fog_shown(const Sandbox& sandbox, const FrameCapture& reference, const FrameCapture& capture,
               const FrameRecord& frame) {
    const WorldCheck world = check_world(sandbox, reference, capture, default_range, default_edge, default_fog);
    const MinimapCheck minimap = check_minimap(sandbox, reference, capture, default_range, default_edge, default_fog);
    std::size_t hidden = 0;
    for (const NameResult& name : frame.game.names) hidden += name.shown() ? 0 : 1;
    // Whole-number arithmetic: of 300 samples beyond, 297 must be fogged. The minimum of 200
    // matters because with no samples 0 >= 0 would pass as fog.
    const bool world_fogged = world.beyond > 200 && world.beyond_fogged >= world.beyond * 99 / 100;
    // Clear is stricter than fogged: no far sample may have the fog's colour and no near one may
    // have changed. A result between the two is neither, and fails below.
    const bool world_clear = world.beyond_fogged == 0 && world.within_unchanged == world.within;
    const bool minimap_fogged = minimap.outside > 0 && minimap.outside_covered >= minimap.outside * 99 / 100;
    const bool minimap_clear = minimap.outside_covered == 0 && minimap.inside_unchanged == minimap.inside;
    if (world_fogged && minimap_fogged && hidden > 0) {
        expect_hidden_beyond(sandbox.scene(), frame, default_range);
        return true;
    }
    // Reached unless all three are on. A frame that is partly on fails here and still returns
    // false, so false alone does not prove that the fog is off.
    EXPECT_TRUE(world_clear && minimap_clear && hidden == 0)
        << "half on: world " << world.beyond_fogged << "/" << world.beyond << " fogged, minimap "
        << minimap.outside_covered << "/" << minimap.outside << " covered, " << hidden << " names hidden";
    expect_nothing_hidden(sandbox.scene(), frame);
    return false;
}

std::optional<ImVec2> find_on_page(Sandbox& sandbox, const char* id_text) {
    Host& host = sandbox.host();
    const ScreenRect window = sandbox.options_window_rect();
    const auto width = static_cast<float>(sandbox.scene().width), height = static_cast<float>(sandbox.scene().height);
    std::optional<ImVec2> found;
    // Rows a few pixels apart, and along each row steps narrower than the
    // smallest button; the title bar holds nothing of the page.
    for (float y = window.top + ImGui::GetFrameHeight(); y < window.bottom && !found; y += 3) {
        for (float x = window.left + 2; x < window.right && !found; x += 6) {
            host.set_mouse(x, y, false);
            // The hovered id must be read between begin and end of the same frame: it is set while
            // the items are submitted, and the next frame starts it at 0.
            host.begin_imgui_frame(width, height, 1.0f / 60.0f);
            host.options_window(window.left, window.top, window.right - window.left, window.bottom - window.top);
            ImGuiWindow* page = ImGui::FindWindowByName(options_window_name);
            // GetID hashes the text with the window's own seed, so an item submitted under a
            // further pushed ID would not match. No such window counts as not hovered.
            const bool hovered = page != nullptr && ImGui::GetCurrentContext()->HoveredId == page->GetID(id_text);
            host.end_imgui_frame();
            // The scan meets an item near its left edge, so half a step is added to land further
            // inside.
            if (hovered) found = ImVec2(x + 3, y);
        }
    }
    host.set_mouse(-FLT_MAX, -FLT_MAX, false);
    return found;
}

void click_at(Sandbox& sandbox, ImVec2 position) {
    // A button acts when the mouse is released over the item it was pressed on, so the position
    // stays the same through all three frames.
    for (const bool down : {false, true, false}) {
        sandbox.host().set_mouse(position.x, position.y, down);
        sandbox.frame();
    }
    sandbox.host().set_mouse(-FLT_MAX, -FLT_MAX, false);
    sandbox.frame();
}

}  // namespace mistveil::sandbox::testing
