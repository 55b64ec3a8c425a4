#include "addon/graphics.h"

#include <chrono>

#include "addon/host.h"
#include "stagehand/slots.h"

namespace mistveil {

namespace {

bool no_objects() { return false; }
void make_no_objects(void*, LogFunction) {}
void release_no_objects() {}
void draw_no_fog(const StageRecord&, const CameraBlock&, const FogParams&) {}

// How long one round of the unload's wait lasts, and how many rounds in a row
// without a frame make it give up: about half a second in all.
constexpr auto round_length = std::chrono::milliseconds(100);
constexpr int quiet_rounds_to_give_up = 5;

}  // namespace

const WorldFog no_world_fog{&no_objects, &make_no_objects, &release_no_objects, &draw_no_fog};
WorldFog world_fog = no_world_fog;

GraphicsHandshake graphics_handshake;

void GraphicsHandshake::ensure(const std::function<void()>& setup) {
    if (state_.load() != GraphicsState::none) {
        return;
    }
    setup();
    // Made whatever the set-up's outcome: a failure is not retried until the next load.
    state_.exchange(GraphicsState::made);
}

void GraphicsHandshake::frame() {
    std::lock_guard<Mutex> lock(mutex_);
    ++frame_count_;
    if (pending_ != nullptr) {
        (*pending_)();
        state_.exchange(GraphicsState::released);
        pending_ = nullptr;
        done_ = true;
        done_cv_.notify_all();
    }
}

void GraphicsHandshake::release_on_render_thread(const ReleaseRequest& request, LogFunction log) {
    std::unique_lock<Mutex> lock(mutex_);
    pending_ = &request;
    done_ = false;
    std::uint64_t last = frame_count_;
    int quiet_rounds = 0;
    for (;;) {
        if (quiet_rounds >= quiet_rounds_to_give_up) {
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + round_length;
        if (done_) {
            break;
        }
        done_cv_.wait_until(lock, deadline, [this] { return done_; });
        if (done_) {
            break;
        }
        quiet_rounds = frame_count_ == last ? quiet_rounds + 1 : 0;
        last = frame_count_;
    }
    // The request lives on the caller's stack: never leave it behind.
    pending_ = nullptr;
    if (!done_ && log != nullptr) {
        log("no frame came to release the graphics, so the unload releases them");
    }
}

void GraphicsHandshake::finish(const ReleaseRequest& request) {
    if (state_.load() != GraphicsState::released) {
        request();
    }
    state_.exchange(GraphicsState::none);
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

void make_graphics() { graphics_handshake.ensure(world_fog_setup); }

void post_render() { graphics_handshake.frame(); }

bool graphics_released() { return graphics_handshake.released(); }

void release_graphics_on_render_thread(LogFunction log) {
    graphics_handshake.release_on_render_thread(world_fog_release, log);
}

void finish_graphics_release() { graphics_handshake.finish(world_fog_release); }

FogBlock what_blocks_the_fog() {
    if (!stagehand_compatible()) return FogBlock::no_stagehand;
    if (own_slot == nullptr) return FogBlock::no_slot;
    if (!world_fog.objects_ready()) return FogBlock::no_objects;
    return FogBlock::none;
}

}  // namespace mistveil
