#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <limits>

#include "platform/sync.h"

namespace mistveil {

namespace {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

// No key: the value that `slot_` holds when the key could not be made.
constexpr unsigned long no_key = std::numeric_limits<unsigned long>::max();

pthread_key_t key(unsigned long slot) { return static_cast<pthread_key_t>(slot); }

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
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

ThreadCount::ThreadCount() : slot_(no_key) {
    pthread_key_t made;
    if (pthread_key_create(&made, nullptr) == 0) slot_ = static_cast<unsigned long>(made);
}

ThreadCount::~ThreadCount() {
    if (slot_ != no_key) pthread_key_delete(key(slot_));
}

std::int32_t ThreadCount::get() const {
    if (slot_ == no_key) return 0;
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(pthread_getspecific(key(slot_))));
}

void ThreadCount::add(std::int32_t delta) {
    if (slot_ == no_key) return;
    pthread_setspecific(key(slot_), reinterpret_cast<void*>(static_cast<std::intptr_t>(get() + delta)));
}

}  // namespace mistveil
