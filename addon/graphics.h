// The fog's GPU objects, their whole life in the shell: the world fog's table
// (the Direct3D layer's, handed in by `load`; until then one that never has
// its objects), made on the render thread's first pre_render, released at
// unload by the render thread's next post_render, or by the unloading thread
// when no frame comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "fog/world_fog.h"
#include "platform/sync.h"
#include "records/log.h"

namespace mistveil {

// Set by `load` before any callback is registered; read-only afterwards.
extern WorldFog world_fog;
// The table with no objects, ever: what `world_fog` is before `load`.
extern const WorldFog no_world_fog;

enum class GraphicsState : std::int32_t { none, made, released };

using ReleaseRequest = std::function<void()>;

// The handshake between the render thread, which makes the objects and, at an
// unload, releases them, and the unloading thread, which asks for the release
// and waits for it. Over any set-up and release: the shell's one instance
// hands in world_fog's.
class GraphicsHandshake {
public:
    GraphicsHandshake() = default;
    GraphicsHandshake(const GraphicsHandshake&) = delete;
    GraphicsHandshake& operator=(const GraphicsHandshake&) = delete;

    // Render thread, each frame before drawing: the first call makes the
    // objects; later calls do nothing until `finish` (a failure is not retried).
    void ensure(const std::function<void()>& setup);
    // Render thread, after drawing: counts the frame and carries out a pending release.
    void frame();

    // Unloading thread: has the render thread's next `frame` carry out
    // `request` (waits about half a second for a frame); logs when none came.
    void release_on_render_thread(const ReleaseRequest& request, LogFunction log);
    // Unloading thread, once no frame can come: carries out `request` if no
    // frame did, and leaves the state for the next load.
    void finish(const ReleaseRequest& request);

    GraphicsState state() const { return state_.load(); }
    // The objects have been released by the unload under way.
    bool released() const { return state() == GraphicsState::released; }

private:
    std::atomic<GraphicsState> state_{GraphicsState::none};
    Mutex mutex_;
    ConditionVariable done_cv_;
    std::uint64_t frame_count_ = 0;            // guarded by mutex_
    const ReleaseRequest* pending_ = nullptr;  // guarded by mutex_; on the unloading thread's stack
    bool done_ = false;                        // guarded by mutex_
};

// The shell's handshake over world_fog.
extern GraphicsHandshake graphics_handshake;

// pre_render, each frame: the first call makes world_fog's objects with the
// host's swap chain; later calls do nothing.
void make_graphics();
// unload, before post_render is deregistered: has the render thread's next
// post_render release world_fog's objects (waits about half a second for a frame).
void release_graphics_on_render_thread(LogFunction log);
// unload, after post_render is deregistered: releases them if no frame did.
void finish_graphics_release();

// Render callback of type 2: counts frames and carries out a pending release.
void post_render();
// The objects have been released by the unload under way: stage_draw draws nothing.
bool graphics_released();

// What keeps the fog from being drawn, the most basic cause first.
enum class FogBlock { none, no_stagehand, no_slot, no_objects };
// Asked by pre_render, which hides names only where the fog can cover them,
// and by the options page, which says why it cannot.
FogBlock what_blocks_the_fog();
inline bool fog_can_be_drawn() { return what_blocks_the_fog() == FogBlock::none; }

}  // namespace mistveil
