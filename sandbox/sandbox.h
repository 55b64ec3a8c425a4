// The whole sandbox: the host, Stagehand and the game around the real
// mistveil.dll, run frame by frame in the order a game frame has:
// the game's records, the host's pre-render callbacks, the game threads'
// names and marks, the scene, Stagehand's world stage, the game's overlay
// (labels and minimap), Stagehand's overlay stage, the options window, the
// host's post-render callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/game.h"
#include "sandbox/host.h"
#include "sandbox/renderer.h"
#include "sandbox/scene.h"
#include "sandbox/stagehand_standin.h"
#include "sandbox/swap_chain_standin.h"

namespace mistveil::sandbox {

struct SandboxOptions {
    int width = 1280, height = 720;
    std::string camera = default_camera;
    HostOptions host;
    bool stagehand = true;  // false: no Stagehand in the process at all
    StagehandOptions stagehand_options;
    SwapChainOffer swap_chain = SwapChainOffer::real;
    // Written as settings.json into the addon's directory before the load.
    std::optional<std::string> settings_json;
    bool options_window = true;
    bool depth_picture = true;  // pictures of the depth before and after the world stage
    bool world_labels = true;   // the game draws the names and marks its functions let through
    bool legend = false;        // a panel of what the game was allowed to show
    bool in_gameplay = true;
    GameContext game_context;   // the map and the typing the game publishes
    std::filesystem::path dll;  // empty: mistveil.dll beside this program
};

// What one frame gave, beyond the picture.
struct FrameRecord {
    GameFrame game;
    int stage_calls = 0;  // calls of the addon's slot by Stagehand in this frame
};

// Read-backs of one frame for checks: the scene before the addon drew, the
// depth before and after the world stage, and the finished frame.
struct FrameCapture {
    std::vector<std::uint8_t> scene_colour;
    std::vector<float> depth_before, depth_after;
    std::vector<std::uint8_t> final_colour;
};

class Sandbox {
public:
    explicit Sandbox(SandboxOptions options);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Window, device, Stagehand, host and game threads (not the addon). On
    // failure `error` says why.
    bool start(std::string& error);

    // LoadLibrary, GetAddonDef and load.
    bool load_addon();
    // unload on another thread while this one keeps drawing frames, as a
    // host does; then FreeLibrary. At most `max_frames` frames.
    void unload_addon(int max_frames = 600);
    // unload with no frame in between (the addon must release alone), then FreeLibrary.
    void unload_addon_without_frames();

    FrameRecord frame(FrameCapture* capture = nullptr);
    // The next frame's pre-render callbacks run no earlier than `when`: the
    // frame waits for it, so that the addon's clock reads at least that.
    void hold_next_frame_until(std::chrono::steady_clock::time_point when) { next_frame_at_ = when; }
    // When the last frame's pre-render callbacks had returned.
    std::chrono::steady_clock::time_point pre_render_done() const { return pre_render_done_; }
    // The last finished frame, RGBA, as write_png writes it.
    const std::vector<std::uint8_t>& last_frame() const { return last_frame_; }

    bool write_png(const std::filesystem::path& path);

    Host& host() { return *host_; }
    StagehandStandIn& stagehand() { return stagehand_; }
    Renderer& renderer() { return renderer_; }
    const Scene& scene() const { return scene_; }
    const SandboxOptions& options() const { return options_; }
    // Where the options window sits on the screen.
    ScreenRect options_window_rect() const;
    // Puts the game's window in the foreground (it has the keyboard), or the
    // desktop; true when the foreground window is then as asked.
    bool set_foreground(bool game_in_front);
    // What the game publishes from the next frame on: another map, say.
    void set_game_context(const GameContext& context) { scene_.context = context; }

private:
    SandboxOptions options_;
    Scene scene_;
    Renderer renderer_;
    StagehandStandIn stagehand_;
    std::unique_ptr<SwapChainStandIn> swap_chain_standin_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<GameThreads> game_;
    std::uint32_t tick_ = 0;
    std::vector<std::uint8_t> last_frame_;
    std::optional<std::chrono::steady_clock::time_point> next_frame_at_;
    std::chrono::steady_clock::time_point pre_render_done_{};
};

// Frames of `width` × `height` (RGBA) side by side, each shrunk by `shrink`
// in both directions (the mean of each block), as one opaque PNG.
bool write_strip_png(const std::filesystem::path& path, const std::vector<std::vector<std::uint8_t>>& frames, int width,
                     int height, int shrink);

// mistveil.dll beside the running program.
std::filesystem::path dll_beside_program();

}  // namespace mistveil::sandbox
