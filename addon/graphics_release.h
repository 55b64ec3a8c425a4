// Where and when the fog's GPU objects are made and released: made on the
// render thread's first pre_render, released at unload by the render thread's
// next post_render, or by the unloading thread when no frame comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "addon/addon.h"
#include "platform/sync.h"

namespace mistveil {

enum class GraphicsState : std::int32_t { none = 0, made = 1, released = 2 };

using ReleaseRequest = std::function<void()>;

extern std::atomic<std::int32_t> graphics_state;
extern Mutex release_mutex;
extern ConditionVariable release_cv;
extern std::uint64_t frame_count;              // guarded by release_mutex
extern const ReleaseRequest* pending_release;  // guarded by release_mutex
extern bool release_done;                      // guarded by release_mutex

void ensure_graphics(const std::function<void()>& setup);
bool graphics_released();
void post_render();
void release_graphics_on_render_thread(const ReleaseRequest& request, LogFunction log);
void finish_graphics_release(const ReleaseRequest& request);

}  // namespace mistveil
