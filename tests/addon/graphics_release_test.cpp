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

#include "tests/support/render_thread.h"

namespace mistveil {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::RenderThread;

// Guards log_lines: record_log is handed to the code under test, which may call it from a thread
// other than the one that reads the lines.
std::mutex log_mutex;
std::vector<std::string> log_lines;

void record_log(const std::string& message) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back(message);
}

// Returns a copy, so the tests compare it without holding the lock.
std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
}

// Compared as the whole log, so both the exact wording and its being logged just once are checked.
const std::string no_frame_message = "no frame came to release the graphics, so the unload releases them";

// Counts the releases and remembers the thread of the last one.
struct ReleaseProbe {
    // Atomic because the tests read it without taking the mutex, which guards `thread`.
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::thread::id thread;

    // The request captures this probe by pointer, so the probe must outlive every thread that
    // could run it. The tests declare it before their RenderThread, whose destructor joins first.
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

class GraphicsRelease : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        // A load: the first pre_render makes the objects.
        handshake.ensure([this] { made.fetch_add(1); });
        ASSERT_EQ(handshake.state(), GraphicsState::made);
    }

    // Unload steps 4 to 6 on this thread; returns how long the wait took.
    milliseconds unload(const ReleaseRequest& request) {
        const auto start = Clock::now();
        handshake.release_on_render_thread(request, record_log);
        const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        after_wait = handshake.state();
        handshake.finish(request);
        return waited;
    }

    GraphicsHandshake handshake;
    // Atomic because one test runs the set-up on another thread.
    std::atomic<int> made{0};
    GraphicsState after_wait = GraphicsState::none;
};

TEST_F(GraphicsRelease, RunningFramesReleaseOnTheRenderThreadAtOnce) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    RenderThread render(handshake);
    const auto waited = unload(request);
    render.join();

    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), render.id());
    EXPECT_EQ(after_wait, GraphicsState::released);
    EXPECT_EQ(handshake.state(), GraphicsState::none);
    EXPECT_TRUE(logged().empty());
    EXPECT_LT(waited, milliseconds(450));  // well before the five quiet rounds
}

// Frames that come late, or not at all: before the five quiet rounds are over
// the render thread still releases; after them the unloading thread does.
enum class Frames { none, first_at_300_ms, first_once_given_up };

struct LateFrameCase {
    const char* name;
    Frames frames;
    milliseconds waited_at_least;
    bool released_by_a_frame;
    friend void PrintTo(const LateFrameCase& c, std::ostream* os) { *os << c.name; }
};

class GraphicsReleaseLateFrames : public GraphicsRelease, public ::testing::WithParamInterface<LateFrameCase> {};

TEST_P(GraphicsReleaseLateFrames, OneReleaseOnTheThreadTheWaitSays) {
    const LateFrameCase& c = GetParam();
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    std::thread::id render_id;
    milliseconds waited{};
    if (c.frames == Frames::first_at_300_ms) {
        RenderThread render(handshake, {milliseconds(300)});
        render_id = render.id();
        waited = unload(request);
    } else if (c.frames == Frames::first_once_given_up) {
        // The late frame comes once the unload has given up (after about 500
        // ms), as a frame at 700 ms would: a frame timed by the clock instead
        // came before the give-up whenever the unloading thread waited long for
        // a CPU.
        std::atomic<bool> given_up{false};
        std::thread late_frame([&] {
            while (!given_up.load()) std::this_thread::yield();
            handshake.frame();
        });
        waited = unload(request);
        given_up.store(true);
        late_frame.join();  // the late frame has run by now and found nothing to do
    } else {
        waited = unload(request);
    }

    EXPECT_GE(waited, c.waited_at_least);
    EXPECT_LT(waited, milliseconds(2000));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.last_thread(), c.released_by_a_frame ? render_id : std::this_thread::get_id());
    EXPECT_EQ(after_wait, c.released_by_a_frame ? GraphicsState::released : GraphicsState::made);
    EXPECT_EQ(handshake.state(), GraphicsState::none);
    EXPECT_EQ(logged(),
              c.released_by_a_frame ? std::vector<std::string>{} : std::vector<std::string>{no_frame_message});
    // No request is left behind, on the unloading thread's stack: a frame now runs none.
    handshake.frame();
    EXPECT_EQ(probe.runs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsReleaseLateFrames,
    ::testing::Values(LateFrameCase{"NoFramesGiveUpAfterFiveQuietRoundsAndReleaseOnTheUnloadingThread", Frames::none,
                                    milliseconds(500), false},
                      LateFrameCase{"AFirstFrameAt300MillisecondsStillReleasesOnTheRenderThread",
                                    Frames::first_at_300_ms, milliseconds(250), true},
                      LateFrameCase{"AFirstFrameAt700MillisecondsComesTooLate", Frames::first_once_given_up,
                                    milliseconds(500), false}),
    [](const ::testing::TestParamInfo<LateFrameCase>& info) { return std::string(info.param.name); });

TEST_F(GraphicsRelease, ANewLoadMakesTheObjectsAgain) {
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    {
        RenderThread render(handshake);
        unload(request);
    }
    ASSERT_EQ(handshake.state(), GraphicsState::none);

    // The next load's render thread: one set-up, then nothing more.
    RenderThread next_load_frames(handshake, {milliseconds(0), milliseconds(1)});
    std::thread pre_render_thread([this] {
        for (int i = 0; i < 3; ++i) {
            handshake.ensure([this] { made.fetch_add(1); });
        }
    });
    pre_render_thread.join();
    next_load_frames.join();
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(handshake.state(), GraphicsState::made);
    EXPECT_FALSE(handshake.released());
}

TEST(GraphicsReleaseWithoutObjects, UnloadWithNoLoadedObjectsStillEndsInNone) {
    // none → none: no frame ever ran between load and unload.
    GraphicsHandshake handshake;
    ReleaseProbe probe;
    const ReleaseRequest request = probe.request();
    handshake.release_on_render_thread(request, nullptr);
    handshake.finish(request);
    EXPECT_EQ(handshake.state(), GraphicsState::none);
    EXPECT_EQ(probe.runs.load(), 1);  // releasing what was never made does nothing
}

TEST(EnsureGraphics, ASetUpRunsOncePerLoadEvenWhenItFails) {
    GraphicsHandshake handshake;
    int calls = 0;
    const auto failing_setup = [&calls] { ++calls; };
    handshake.ensure(failing_setup);
    handshake.ensure(failing_setup);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handshake.state(), GraphicsState::made);

    testing::release_on_a_render_thread(handshake);
    ASSERT_TRUE(handshake.released());
    handshake.ensure(failing_setup);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(handshake.released());
}

// The shell's callbacks go to its one handshake over world_fog.
int shell_setups = 0;
int shell_releases = 0;

TEST(GraphicsCallbacks, PostRenderCarriesOutTheShellsRelease) {
    const WorldFog saved = world_fog;
    world_fog = WorldFog{[] { return false; }, [](void*, LogFunction) { ++shell_setups; }, [] { ++shell_releases; },
                         no_world_fog.draw};
    make_graphics();
    make_graphics();
    EXPECT_EQ(shell_setups, 1);
    {
        std::atomic<bool> stop{false};
        std::thread render([&] {
            while (!stop.load()) {
                post_render();
                std::this_thread::yield();
            }
        });
        release_graphics_on_render_thread(nullptr);
        EXPECT_TRUE(graphics_released());
        stop.store(true);
        render.join();
    }
    finish_graphics_release();
    EXPECT_EQ(shell_releases, 1);  // by the frame; the unload's finish finds nothing left
    EXPECT_FALSE(graphics_released());
    EXPECT_EQ(graphics_handshake.state(), GraphicsState::none);
    world_fog = saved;
}

}  // namespace
}  // namespace mistveil
