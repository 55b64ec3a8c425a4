#include <pthread.h>

#include <cstdint>
#include <limits>

#include "platform/sync.h"

namespace mistveil {

namespace {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

// No key: the value that `slot_` holds when the key could not be made.
constexpr unsigned long no_key = std::numeric_limits<unsigned long>::max();

pthread_key_t key(unsigned long slot) { return static_cast<pthread_key_t>(slot); }

}  // namespace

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
