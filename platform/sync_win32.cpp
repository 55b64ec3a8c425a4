/*
 * Locks, waits and threads on Win32. Mutex and ConditionVariable keep the system's own objects in
 * place in their pointer-sized `state_`, so a wait can hand the system both at once. Thread passes
 * its body to the new thread in a small heap record and holds the handle until `join`.
 */
#include <windows.h>

#include <new>

#include "platform/sync.h"

namespace mistveil {

static_assert(sizeof(SRWLOCK) == sizeof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

// Both are one pointer, zero when unused: SRWLOCK_INIT and CONDITION_VARIABLE_INIT.
PSRWLOCK srw(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE cv(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }

}  // namespace

// Not recursive: a thread that locks again while holding it deadlocks.
void Mutex::lock() { AcquireSRWLockExclusive(srw(state_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(state_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(state_)) != 0; }

void ConditionVariable::notify_all() { WakeAllConditionVariable(cv(state_)); }

// The caller must hold `mutex`, which is released during the sleep and held again on return. A
// wake, a timeout and a spurious wake look alike here, so callers recheck their condition.
void ConditionVariable::wait_ms(Mutex& mutex, std::uint32_t ms) {
    SleepConditionVariableSRW(cv(state_), srw(mutex.state_), ms, 0);
}

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
};

DWORD WINAPI run_thread(void* start) {
    const ThreadStart what = *static_cast<ThreadStart*>(start);
    // The new thread owns the record.
    delete static_cast<ThreadStart*>(start);
    what.body(what.argument);
    return 0;
}

}  // namespace

bool Thread::start(void (*body)(void*), void* argument) {
    if (started_) return false;
    auto* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) return false;
    HANDLE thread = CreateThread(nullptr, 0, &run_thread, start, 0, nullptr);
    if (thread == nullptr) {
        // No thread exists to free it.
        delete start;
        return false;
    }
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    started_ = true;
    return true;
}

void Thread::join() {
    if (!started_) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Lets `start` run again.
    started_ = false;
}

void sleep_ms(std::uint32_t ms) { Sleep(ms); }

bool lower_thread_priority() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0; }

}  // namespace mistveil
