// The host's render thread for the graphics handshake's tests: frames at
// given times after its start, or every few milliseconds until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "addon/graphics.h"

namespace mistveil::testing {

class RenderThread {
public:
    using milliseconds = std::chrono::milliseconds;

    explicit RenderThread(GraphicsHandshake& handshake, std::vector<milliseconds> times = {})
        : handshake_(handshake), times_(std::move(times)) {
        thread_ = std::thread([this] { run(); });
        id_ = thread_.get_id();
    }
    ~RenderThread() { join(); }
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    void join() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::thread::id id() const { return id_; }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        if (times_.empty()) {
            while (!stop_.load()) {
                handshake_.frame();
                std::this_thread::sleep_for(milliseconds(2));
            }
            return;
        }
        for (const auto t : times_) {
            std::this_thread::sleep_until(start + t);
            handshake_.frame();
        }
    }

    GraphicsHandshake& handshake_;
    std::vector<milliseconds> times_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::thread::id id_;
};

// An unload's release carried out by a running render thread: `handshake`
// then says its objects are released, as during an unload.
inline void release_on_a_render_thread(GraphicsHandshake& handshake) {
    const ReleaseRequest nothing_to_release = [] {};
    RenderThread render(handshake);
    handshake.release_on_render_thread(nothing_to_release, nullptr);
}

}  // namespace mistveil::testing
