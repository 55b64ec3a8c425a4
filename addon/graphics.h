// The fog's GPU objects, their whole life in the shell: the world fog's table
// (the Direct3D layer's, handed in by `load`; until then one that never has
// its objects), made on the render thread's first pre_render, released at
// unload by the render thread's next post_render, or by the unloading thread
// when no frame comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "fog/world_fog.h"
#include "platform/sync.h"
#include "records/log.h"

namespace mistveil {

// Set by `load` before any callback is registered; read-only afterwards.
extern WorldFog world_fog;
// The table with no objects, ever: what `world_fog` is before `load`.
extern const WorldFog no_world_fog;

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

// The handshake itself, over any set-up and release (the ones above hand in
// world_fog's).
enum class GraphicsState : std::int32_t { none = 0, made = 1, released = 2 };

using ReleaseRequest = std::function<void()>;

extern std::atomic<std::int32_t> graphics_state;
extern Mutex release_mutex;
extern ConditionVariable release_cv;
extern std::uint64_t frame_count;              // guarded by release_mutex
extern const ReleaseRequest* pending_release;  // guarded by release_mutex
extern bool release_done;                      // guarded by release_mutex

void ensure_graphics(const std::function<void()>& setup);
void release_graphics_on_render_thread(const ReleaseRequest& request, LogFunction log);
void finish_graphics_release(const ReleaseRequest& request);

}  // namespace mistveil
