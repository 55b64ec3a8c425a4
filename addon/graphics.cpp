#include "addon/graphics.h"

#include <chrono>

#include "addon/addon.h"

namespace mistveil {

namespace {

bool no_objects() { return false; }
void make_no_objects(void*, LogFunction) {}
void release_no_objects() {}
void draw_no_fog(const StageRecord&, const CameraBlock&, const FogParams&) {}

}  // namespace

const WorldFog no_world_fog{&no_objects, &make_no_objects, &release_no_objects, &draw_no_fog};
WorldFog world_fog = no_world_fog;

std::atomic<std::int32_t> graphics_state{static_cast<std::int32_t>(GraphicsState::none)};
Mutex release_mutex;
ConditionVariable release_cv;
std::uint64_t frame_count = 0;
const ReleaseRequest* pending_release = nullptr;
bool release_done = false;

namespace {

constexpr std::int32_t state_value(GraphicsState state) { return static_cast<std::int32_t>(state); }

// How long one round of the unload's wait lasts, and how many rounds in a row
// without a frame make it give up: about half a second in all.
constexpr auto round_length = std::chrono::milliseconds(100);
constexpr int quiet_rounds_to_give_up = 5;

}  // namespace

void ensure_graphics(const std::function<void()>& setup) {
    if (graphics_state.load() != state_value(GraphicsState::none)) {
        return;
    }
    setup();
    // Made whatever the set-up's outcome: a failure is not retried until the next load.
    graphics_state.exchange(state_value(GraphicsState::made));
}

bool graphics_released() { return graphics_state.load() == state_value(GraphicsState::released); }

void post_render() {
    std::lock_guard<Mutex> lock(release_mutex);
    ++frame_count;
    if (pending_release != nullptr) {
        (*pending_release)();
        graphics_state.exchange(state_value(GraphicsState::released));
        pending_release = nullptr;
        release_done = true;
        release_cv.notify_all();
    }
}

void release_graphics_on_render_thread(const ReleaseRequest& request, LogFunction log) {
    std::unique_lock<Mutex> lock(release_mutex);
    pending_release = &request;
    release_done = false;
    std::uint64_t last = frame_count;
    int quiet_rounds = 0;
    for (;;) {
        if (quiet_rounds >= quiet_rounds_to_give_up) {
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + round_length;
        if (release_done) {
            break;
        }
        release_cv.wait_until(lock, deadline, [] { return release_done; });
        if (release_done) {
            break;
        }
        quiet_rounds = frame_count == last ? quiet_rounds + 1 : 0;
        last = frame_count;
    }
    // The request lives on the caller's stack: never leave it behind.
    pending_release = nullptr;
    if (!release_done && log != nullptr) {
        log("no frame came to release the graphics, so the unload releases them");
    }
}

void finish_graphics_release(const ReleaseRequest& request) {
    if (graphics_state.load() != state_value(GraphicsState::released)) {
        request();
    }
    graphics_state.exchange(state_value(GraphicsState::none));
}

namespace {

// Made at DLL load, not on first use: a guarded local static would make the
// runtime create kernel objects that outlive an unload of the DLL.
const std::function<void()> world_fog_setup = [] {
    world_fog.setup(host_api != nullptr ? host_api->swap_chain : nullptr, &log_warning);
};

// Both release requests of an unload do the same: the renderer's objects go.
const ReleaseRequest world_fog_release = [] { world_fog.release(); };

}  // namespace

void make_graphics() { ensure_graphics(world_fog_setup); }

void release_graphics_on_render_thread(LogFunction log) { release_graphics_on_render_thread(world_fog_release, log); }

void finish_graphics_release() { finish_graphics_release(world_fog_release); }

}  // namespace mistveil
