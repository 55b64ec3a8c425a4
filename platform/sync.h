// A mutex, a condition variable and the calling thread's number for the DLL's
// shared state. On Windows they sit on the system's slim locks and thread ids:
// the MinGW runtime's std::mutex never frees the kernel objects it makes, and
// its thread_local and locks register every calling thread with a handle, so
// each load and unload of the DLL would leak handles into the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#ifndef _WIN32
#include <condition_variable>
#endif

namespace mistveil {

#ifdef _WIN32

class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

private:
    friend class ConditionVariable;
    void* state_ = nullptr;  // an SRWLOCK
};

class ConditionVariable {
public:
    constexpr ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;
    void notify_all();

    // Waits until `done()` holds or the deadline has passed; the result is `done()`.
    template <typename Predicate>
    bool wait_until(std::unique_lock<Mutex>& lock, std::chrono::steady_clock::time_point deadline, Predicate done) {
        while (!done()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return done();
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            wait_ms(*lock.mutex(), static_cast<std::uint32_t>(ms));
        }
        return true;
    }

private:
    void wait_ms(Mutex& mutex, std::uint32_t ms);
    void* state_ = nullptr;  // a CONDITION_VARIABLE
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

// A thread of the DLL's own, joined by its owner before the DLL goes. On
// Windows a system thread: the runtime's threads keep records of their own.
class Thread {
public:
    Thread() = default;
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Runs `body(argument)` on a new thread; false when none could be made.
    bool start(void (*body)(void*), void* argument);
    void join();
    bool running() const { return started_; }

private:
    std::uintptr_t handle_ = 0;  // a HANDLE, or a pthread_t
    bool started_ = false;
};

void sleep_ms(std::uint32_t ms);

// Puts the calling thread below the priority of the process's other threads
// (Windows: below normal; Linux: the batch policy at a lower nice value, so
// that its wake-up never preempts a running thread); false when refused.
bool lower_thread_priority();

// A number of the calling thread's own, never 0, and the same for as long
// as the thread runs: the address of a block the thread alone has (its
// thread environment block on Windows, a thread-local byte elsewhere). The
// detours take it on every call, so it is read in place rather than asked
// of the system.
#ifdef _WIN32
inline std::uintptr_t current_thread_id() {
#if defined(_MSC_VER) && !defined(__clang__)
    return __readgsqword(0x30);  // NT_TIB.Self
#else
    std::uintptr_t self;
    __asm__("movq %%gs:0x30, %0" : "=r"(self));  // NT_TIB.Self
    return self;
#endif
}
#else
inline std::uintptr_t current_thread_id() {
    static thread_local const char own = 0;
    return reinterpret_cast<std::uintptr_t>(&own);
}
#endif

}  // namespace mistveil
