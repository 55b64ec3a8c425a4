/*
 * Runs a thread on pthreads and sleeps through nanosleep. The body and its argument reach the new
 * thread in a heap block, which it copies and frees before calling the body.
 */
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/sync.h"

namespace mistveil {

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
};

void* run_thread(void* start) {
    const ThreadStart what = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    what.body(what.argument);
    return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

bool Thread::start(void (*body)(void*), void* argument) {
    if (started_) return false;
    auto* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) return false;
    pthread_t thread;
    // From a successful create on, the block belongs to the new thread; only a failed one leaves
    // it to be deleted here.
    if (pthread_create(&thread, nullptr, &run_thread, start) != 0) {
        delete start;
        return false;
    }
    handle_ = static_cast<std::uintptr_t>(thread);
    started_ = true;
    return true;
}

void Thread::join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
}

void sleep_ms(std::uint32_t ms) {
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep writes the time left back into `wait`, so the loop sleeps only the
    // remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace mistveil
