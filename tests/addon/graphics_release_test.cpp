// The release handshake between the unloading thread and the render thread,
// with real threads.
#include "addon/graphics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mistveil {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::mutex log_mutex;
std::vector<std::string> log_lines;

void record_log(const std::string& message) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back(message);
}

std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
}

const std::string no_frame_message = "no frame came to release the graphics, so the unload releases them";

GraphicsState state() { return static_cast<GraphicsState>(graphics_state.load()); }

// Counts the releases and remembers the thread of the last one.
struct ReleaseProbe {
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::thread::id thread;

    ReleaseRequest request() {
        return [this] {
            std::lock_guard lock(mutex);
            thread = std::this_thread::get_id();
            runs.fetch_add(1);
        };
    }
    std::thread::id last_thread() {
        std::lock_guard lock(mutex);
        return thread;
    }
};

// The host's render thread: post_render at the given times after its start,
// or every few milliseconds until stopped when `times` is empty.
class RenderThread {
public:
    explicit RenderThread(std::vector<milliseconds> times = {}) : times_(std::move(times)) {
        thread_ = std::thread([this] { run(); });
        id_ = thread_.get_id();
    }
    ~RenderThread() { join(); }
    void join() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::thread::id id() const { return id_; }

private:
    void run() {
        const auto start = Clock::now();
        if (times_.empty()) {
            while (!stop_.load()) {
                post_render();
                std::this_thread::sleep_for(milliseconds(2));
            }
            return;
        }
        for (const auto t : times_) {
            std::this_thread::sleep_until(start + t);
            post_render();
        }
    }

    std::vector<milliseconds> times_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::thread::id id_;
};

class GraphicsRelease : public ::testing::Test {
protected:
    void SetUp() override {
        graphics_state.store(static_cast<std::int32_t>(GraphicsState::none));
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        // A load: the first pre_render makes the objects.
        ensure_graphics([this] { made.fetch_add(1); });
        ASSERT_EQ(state(), GraphicsState::made);
    }

    // Unload steps 4 to 6 on this thread; returns how long the wait took.
    milliseconds unload(const ReleaseRequest& request) {
        const auto start = Clock::now();
        release_graphics_on_render_thread(request, record_log);
        const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        after_wait = state();
        finish_graphics_release(request);
        return waited;
    }

    std::atomic<int> made{0};
    GraphicsState after_wait = GraphicsState::none;
};

TEST_F(GraphicsRelease, RunningFramesReleaseOnTheRenderThreadAtOnce) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    RenderThread render;
    const auto waited = unload(request);
    render.join();

    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), render.id());
    EXPECT_EQ(after_wait, GraphicsState::released);
    EXPECT_EQ(state(), GraphicsState::none);
    EXPECT_TRUE(logged().empty());
    EXPECT_LT(waited, milliseconds(450));  // well before the five quiet rounds
}

TEST_F(GraphicsRelease, NoFramesGiveUpAfterFiveQuietRoundsAndReleaseOnTheUnloadingThread) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    const auto waited = unload(request);

    EXPECT_GE(waited, milliseconds(500));
    EXPECT_LT(waited, milliseconds(2000));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), std::this_thread::get_id());
    EXPECT_EQ(after_wait, GraphicsState::made);
    EXPECT_EQ(state(), GraphicsState::none);
    EXPECT_EQ(logged(), std::vector<std::string>{no_frame_message});
    std::lock_guard lock(release_mutex);
    EXPECT_EQ(pending_release, nullptr);
}

TEST_F(GraphicsRelease, AFirstFrameAt300MillisecondsStillReleasesOnTheRenderThread) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    RenderThread render({milliseconds(300)});
    const auto waited = unload(request);
    render.join();

    EXPECT_GE(waited, milliseconds(250));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), render.id());
    EXPECT_EQ(after_wait, GraphicsState::released);
    EXPECT_EQ(state(), GraphicsState::none);
    EXPECT_TRUE(logged().empty());
}

// The late frame comes once the unload has given up (after about 500 ms), as
// a frame at 700 ms would: a frame timed by the clock instead came before the
// give-up whenever the unloading thread waited long for a CPU.
TEST_F(GraphicsRelease, AFirstFrameAt700MillisecondsComesTooLate) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    std::atomic<bool> given_up{false};
    std::thread late_frame([&] {
        while (!given_up.load()) std::this_thread::yield();
        post_render();
    });
    const auto waited = unload(request);
    given_up.store(true);
    late_frame.join();  // the late frame has run by now and found nothing to do

    EXPECT_GE(waited, milliseconds(500));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), std::this_thread::get_id());
    EXPECT_EQ(after_wait, GraphicsState::made);
    EXPECT_EQ(state(), GraphicsState::none);
    EXPECT_EQ(logged(), std::vector<std::string>{no_frame_message});
}

TEST_F(GraphicsRelease, ANewLoadMakesTheObjectsAgain) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    {
        RenderThread render;
        unload(request);
    }
    ASSERT_EQ(state(), GraphicsState::none);

    // The next load's render thread: one set-up, then nothing more.
    RenderThread next_load_frames({milliseconds(0), milliseconds(1)});
    std::thread pre_render_thread([this] {
        for (int i = 0; i < 3; ++i) {
            ensure_graphics([this] { made.fetch_add(1); });
        }
    });
    pre_render_thread.join();
    next_load_frames.join();
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(state(), GraphicsState::made);
    EXPECT_FALSE(graphics_released());
}

TEST_F(GraphicsRelease, UnloadWithNoLoadedObjectsStillEndsInNone) {
    // none → none: no frame ever ran between load and unload.
    graphics_state.store(static_cast<std::int32_t>(GraphicsState::none));
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    unload(request);
    EXPECT_EQ(state(), GraphicsState::none);
    EXPECT_EQ(probe.runs.load(), 1);  // releasing what was never made does nothing
}

TEST(EnsureGraphics, ASetUpRunsOncePerLoadEvenWhenItFails) {
    graphics_state.store(static_cast<std::int32_t>(GraphicsState::none));
    int calls = 0;
    const auto failing_setup = [&calls] { ++calls; };
    ensure_graphics(failing_setup);
    ensure_graphics(failing_setup);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<GraphicsState>(graphics_state.load()), GraphicsState::made);

    graphics_state.store(static_cast<std::int32_t>(GraphicsState::released));
    ensure_graphics(failing_setup);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(graphics_released());
}

}  // namespace
}  // namespace mistveil
