#include <windows.h>

#include "platform/sync.h"

namespace mistveil {

static_assert(sizeof(SRWLOCK) == sizeof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

// Both are one pointer, zero when unused: SRWLOCK_INIT and CONDITION_VARIABLE_INIT.
PSRWLOCK srw(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE cv(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(state_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(state_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(state_)) != 0; }

void ConditionVariable::notify_all() { WakeAllConditionVariable(cv(state_)); }

void ConditionVariable::wait_ms(Mutex& mutex, std::uint32_t ms) {
    SleepConditionVariableSRW(cv(state_), srw(mutex.state_), ms, 0);
}

std::uintptr_t current_thread_id() { return GetCurrentThreadId(); }

}  // namespace mistveil
