#include <pthread.h>

#include <cstdint>

#include "platform/sync.h"

namespace mistveil {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

// glibc's pthread_t is the address of the thread's own block: never 0.
std::uintptr_t current_thread_id() { return static_cast<std::uintptr_t>(pthread_self()); }

}  // namespace mistveil
