/*
 * Runs a thread on pthreads, sleeps, and lowers the calling thread's priority. The body and its
 * argument travel to the new thread in a heap block, which run_thread frees, or start itself when
 * no thread was made. After join the same object can be started again.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
    // Copied and freed before the body runs, so the block isn't held for the thread's whole life.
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
    // A signal ends the sleep early and leaves the remaining time in wait, so the loop sleeps only
    // the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool lower_thread_priority() {
#ifdef __linux__
    // A batch thread is never woken into preempting another; the nice value
    // (per thread on Linux) gives it a smaller share than the others.
    sched_param parameters{};
    const bool batch = pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters) == 0;
    const id_t self = static_cast<id_t>(gettid());
    // -1 is a valid nice value, so only errno, cleared first, tells a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    // From 0 this gives 10; from 12 it stops at 19, the weakest.
    const bool nicer = errno == 0 && setpriority(PRIO_PROCESS, self, std::min(now + 10, 19)) == 0;
    return batch && nicer;
#else
    return false;
#endif
}

}  // namespace mistveil
