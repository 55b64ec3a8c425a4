#include "addon/graphics_release.h"

#include <chrono>

namespace mistveil {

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

}  // namespace mistveil
