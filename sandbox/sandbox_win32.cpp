#include <imgui.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "sandbox/overlay.h"
#include "sandbox/sandbox.h"

namespace mistveil::sandbox {

namespace {

// Shared by options_window_rect and frame, so that a caller aiming at the window finds it where it
// is drawn.
constexpr float options_x = 16, options_y = 16, options_width = 470, options_height = 290;
constexpr int picture_width = 224, picture_height = 126;
constexpr float picture_far_metres = 60.0f;

}  // namespace

std::filesystem::path dll_beside_program() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "mistveil.dll";
}

Sandbox::Sandbox(SandboxOptions options) : options_(std::move(options)) {}

// Unloading comes first because it still draws frames, which need the game threads, the renderer
// and the host. host_ is null when start never ran or stopped at the camera name, hence the test
// before loaded().
Sandbox::~Sandbox() {
    if (host_ && host_->loaded()) unload_addon();
    game_.reset();
    // The renderer's Dear ImGui side needs the host's context, which goes with the host.
    renderer_.destroy();
    swap_chain_standin_.reset();
    host_.reset();
    stagehand_.close();
}

// Stops at the first failing step. Whatever was made by then stays in the members until the
// destructor runs.
bool Sandbox::start(std::string& error) {
    // The camera name is checked before anything is created, so a mistyped name costs no window or
    // device.
    const std::optional<Scene> scene = built_in_scene(options_.camera, options_.width, options_.height);
    if (!scene) {
        error = "unknown camera \"" + options_.camera + "\" (known: " + camera_names + ")";
        return false;
    }
    scene_ = *scene;
    scene_.context = options_.game_context;
    // The host first: its Dear ImGui context is the one the renderer draws.
    host_ = std::make_unique<Host>(options_.host);
    if (!renderer_.create(scene_, error)) return false;
    if (options_.stagehand && !stagehand_.open(options_.stagehand_options)) {
        error = "Stagehand's table could not be made";
        return false;
    }
    switch (options_.swap_chain) {
        case SwapChainOffer::real:
            host_->set_swap_chain(renderer_.swap_chain());
            break;
        case SwapChainOffer::none:
            host_->set_swap_chain(nullptr);
            break;
        default:
            // Each remaining offer wraps the renderer's own swap chain. The host gets a bare
            // pointer while this object keeps ownership, so the wrapper has to stay alive for as
            // long as the addon may use it.
            swap_chain_standin_ =
                std::make_unique<SwapChainStandIn>(renderer_.swap_chain(), renderer_.device(), options_.swap_chain);
            host_->set_swap_chain(swap_chain_standin_.get());
            break;
    }
    if (options_.settings_json) {
        // An ofstream does not create directories, so this comes first. Binary mode keeps the line
        // endings of the given text as they are.
        std::filesystem::create_directories(host_->addon_directory());
        std::ofstream(host_->addon_directory() / "settings.json", std::ios::binary) << *options_.settings_json;
    }
    game_ = std::make_unique<GameThreads>(scene_);
    return true;
}

bool Sandbox::load_addon() {
    const std::filesystem::path dll = options_.dll.empty() ? dll_beside_program() : options_.dll;
    if (!host_->load_library(dll)) return false;
    // Only the loading of the library decides the return value; the outcome of this call is not
    // looked at.
    host_->load_addon();
    return true;
}

// The thread borrows `this` and the local flag by reference, so it must be joined before this
// method returns.
void Sandbox::unload_addon(int max_frames) {
    std::atomic<bool> done{false};
    std::thread unloading([&] {
        host_->call_unload();
        done.store(true);
    });
    // Ends at whichever comes first, the finished unload or the frame limit. After the limit the
    // join below still waits, but with no more frames drawn.
    for (int i = 0; i < max_frames && !done.load(); ++i) frame();
    unloading.join();
    // Only after the join, since until then the other thread may still be running code inside the
    // library.
    host_->free_library();
}

void Sandbox::unload_addon_without_frames() { host_->unload_addon(); }

ScreenRect Sandbox::options_window_rect() const {
    return {options_x, options_y, options_x + options_width, options_y + options_height};
}

bool Sandbox::set_foreground(bool game_in_front) {
    HWND window = renderer_.window();
    // Windows may refuse to change the foreground window, so the result is judged by asking which
    // window is in front. With `game_in_front` false, any window other than the game's counts as
    // success.
    SetForegroundWindow(game_in_front ? window : GetDesktopWindow());
    return (GetForegroundWindow() == window) == game_in_front;
}

FrameRecord Sandbox::frame(FrameCapture* capture) {
    FrameRecord record;
    // Both records are filled before the pre-render callbacks, so that these already see this
    // frame's state. The first frame has tick 1.
    write_mumble_link(scene_, ++tick_, host_->mumble_link());
    write_host_link(scene_, options_.in_gameplay, host_->host_link());
    const auto width = static_cast<float>(scene_.width), height = static_cast<float>(scene_.height);

    renderer_.new_imgui_frame();
    host_->begin_imgui_frame(width, height, 1.0f / 60.0f);
    if (next_frame_at_) {
        std::this_thread::sleep_until(*next_frame_at_);
        while (std::chrono::steady_clock::now() < *next_frame_at_) {
            // A sleep may end a little early on some clocks.
        }
        // Cleared after one use, so later frames run without waiting until a new time is set.
        next_frame_at_.reset();
    }
    host_->call_callbacks(render_pre);
    pre_render_done_ = std::chrono::steady_clock::now();

    // The game threads draw names and marks while the render thread waits.
    record.game = game_->run_frame();

    renderer_.draw_scene(scene_);
    // What Stagehand's world stage draws on: the frame's target and depth
    // buffer, the view-depth texture no longer bound for writing.
    renderer_.bind_stage_target();
    // Reading the depth back is done only when a capture or the on-screen pictures need it;
    // otherwise both vectors stay empty.
    const bool read_depth = capture != nullptr || options_.depth_picture;
    std::vector<float> depth_before;
    if (read_depth) depth_before = renderer_.read_depth_metres();
    if (capture != nullptr) capture->scene_colour = renderer_.read_colour();

    // Stagehand's world stage, with the scene's depth.
    const int calls_before = stagehand_.addon_calls();
    StageRecord world{};
    world.stage = stage_world;
    world.width = static_cast<std::uint32_t>(scene_.width);
    world.height = static_cast<std::uint32_t>(scene_.height);
    world.depth_scale = scene_depth_scale;
    world.camera = &scene_.camera;
    world.context = renderer_.context();
    world.depth_view = renderer_.depth_view();
    world.target_view = renderer_.depth_target();
    world.link = host_->mumble_link();
    stagehand_.run_stage(world);

    std::vector<float> depth_after;
    if (read_depth) depth_after = renderer_.read_depth_metres();

    // The game's overlay: labels of what its functions let through, pictures
    // of the depth before and after the world stage, then the minimap, so
    // that Stagehand's overlay stage lands over it.
    ImDrawList& background = *ImGui::GetBackgroundDrawList();
    // Entry i belongs to entry i of the game's own results, so the order must not change. A mark
    // counts as shown only if its function was both called and drew.
    std::vector<bool> names, marks;
    for (const NameResult& n : record.game.names) names.push_back(n.shown());
    for (const MarkResult& m : record.game.marks) marks.push_back(m.called && m.drawn);
    if (options_.world_labels) draw_world_labels(background, scene_, names, marks);
    if (options_.legend) draw_legend(background, scene_, names, marks);
    if (options_.depth_picture) {
        // These are pointers to the vectors, not copies, so the vectors may be moved into
        // `capture` only after the pictures are made.
        const std::pair<const std::vector<float>*, const char*> pictures[2] = {{&depth_before, "scene depth"},
                                                                               {&depth_after, "capped depth"}};
        for (int i = 0; i < 2; ++i) {
            void* picture =
                renderer_.depth_picture(i, *pictures[i].first, picture_width, picture_height, picture_far_metres);
            if (picture == nullptr) continue;
            // With a height of 720 the first picture covers x 16 to 240 and y 578 to 704, and the
            // second starts at x 252.
            const float x = 16.0f + static_cast<float>(i) * (picture_width + 12);
            const ImVec2 lo(x, height - 16 - picture_height), hi(x + picture_width, height - 16);
            background.AddImage(picture, lo, hi);
            background.AddRect(ImVec2(lo.x - 1, lo.y - 1), ImVec2(hi.x + 1, hi.y + 1), IM_COL32(20, 20, 20, 255));
            background.AddText(ImVec2(lo.x + 5, lo.y + 3), IM_COL32(150, 20, 20, 255), pictures[i].second);
        }
    }
    draw_minimap(background, scene_);

    // Fields not set here stay zero: this stage gets the size and a draw list, but no camera,
    // depth or device context.
    StageRecord overlay{};
    overlay.stage = stage_overlay;
    overlay.width = world.width;
    overlay.height = world.height;
    overlay.draw_list = &background;
    stagehand_.run_stage(overlay);
    // The count was taken before the world stage, so the difference covers both stages.
    record.stage_calls = stagehand_.addon_calls() - calls_before;

    if (options_.options_window) host_->options_window(options_x, options_y, options_width, options_height);
    renderer_.render_imgui(host_->end_imgui_frame());
    host_->call_callbacks(render_post);

    // Read after the post-render callbacks, so that anything they draw is included, and before
    // present, after which a back buffer's contents may no longer be defined.
    last_frame_ = renderer_.read_colour();
    if (capture != nullptr) {
        capture->depth_before = std::move(depth_before);
        capture->depth_after = std::move(depth_after);
        capture->final_colour = last_frame_;
    }
    renderer_.present();
    return record;
}

bool Sandbox::write_png(const std::filesystem::path& path) {
    // Empty until the first frame has finished, so there is nothing to write yet.
    if (last_frame_.empty()) return false;
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // The frame as the player sees it: opaque.
    std::vector<std::uint8_t> opaque = last_frame_;
    // Alpha is the fourth byte of each pixel. Only the copy is changed; last_frame_ keeps the
    // alpha that was read back.
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    return stbi_write_png(path.string().c_str(), scene_.width, scene_.height, 4, opaque.data(), scene_.width * 4) != 0;
}

bool write_strip_png(const std::filesystem::path& path, const std::vector<std::vector<std::uint8_t>>& frames, int width,
                     int height, int shrink) {
    // `shrink` must be at least 1, as it is a divisor. Division rounds down, so leftover columns
    // and rows at the right and bottom are dropped: a width of 10 with `shrink` 4 gives 2 columns
    // and ignores the last 2.
    const int w = width / shrink, h = height / shrink;
    const int strip_width = w * static_cast<int>(frames.size());
    if (frames.empty() || w < 1 || h < 1) return false;
    // Filled with 255 because the loops below write only red, green and blue; alpha keeps this
    // value.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_width) * h * 4, 255);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // A frame of the wrong size would be read out of bounds below, so the whole strip is given
        // up before any file is written.
        if (frames[f].size() != static_cast<std::size_t>(width) * height * 4) return false;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < shrink; ++dy) {
                        for (int dx = 0; dx < shrink; ++dx) {
                            // With `width` 8 and `shrink` 2, block (1, 1) at dx 1, dy 0 is pixel 2
                            // * 8 + 2 + 1 = 19, which starts at byte 76.
                            sum += frames[f][(static_cast<std::size_t>(y * shrink + dy) * width + x * shrink + dx) * 4 +
                                             c];
                        }
                    }
                    // Half the block's pixel count is added so that the mean rounds to nearest: a
                    // sum of 43 over 4 pixels gives (43 + 2) / 4 = 11.
                    strip[(static_cast<std::size_t>(y) * strip_width + f * w + x) * 4 + c] =
                        static_cast<std::uint8_t>((sum + shrink * shrink / 2) / (shrink * shrink));
                }
            }
        }
    }
    if (path.has_parent_path()) {
        std::error_code ignored;
        // An error here is ignored because a missing directory makes the write below fail, and
        // that is what the caller sees.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    return stbi_write_png(path.string().c_str(), strip_width, h, 4, strip.data(), strip_width * 4) != 0;
}

}  // namespace mistveil::sandbox
