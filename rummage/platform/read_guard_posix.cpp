// A read of a mapped file past its end, once the file has been cut short,
// raises SIGBUS. While a guard with a view runs, a handler takes SIGBUS at an
// address inside that view on the guarded thread and jumps back to the guard;
// any other SIGBUS goes where it would have gone without the handler.
#include <setjmp.h>
#include <signal.h>

#include <mutex>

#include "rummage/platform/read_guard.h"

namespace mistveil::platform {
namespace {

struct Guard {
    sigjmp_buf recovery;
    GuardedView view;
};

// In the program's static TLS: read in the signal handler without allocating.
thread_local Guard* current = nullptr;

// The handler is installed while any guard with a view runs; `previous` is
// what it replaced, written only while it is not installed.
std::mutex installing;
int guards_running = 0;
struct sigaction previous {};

void on_bus_error(int signal, siginfo_t* info, void* ucontext) {
    Guard* guard = current;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto begin = reinterpret_cast<std::uintptr_t>(guard != nullptr ? guard->view.bytes : nullptr);
    if (guard != nullptr && at >= begin && at - begin < guard->view.size) {
        siglongjmp(guard->recovery, 1);
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, ucontext);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The faulting read runs again on return and now ends the process.
        struct sigaction fatal {};
        fatal.sa_handler = SIG_DFL;
        sigaction(signal, &fatal, nullptr);
    }
}

void install() {
    std::lock_guard lock(installing);
    if (guards_running++ == 0) {
        struct sigaction action {};
        action.sa_sigaction = &on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous);
    }
}

void uninstall() {
    std::lock_guard lock(installing);
    if (--guards_running == 0) {
        sigaction(SIGBUS, &previous, nullptr);
    }
}

}  // namespace

bool run_with_read_guard(void (*body)(void*), void* context, GuardedView view) {
    if (view.bytes == nullptr || view.size == 0) {
        body(context);
        return true;
    }
    install();
    Guard guard;
    guard.view = view;
    Guard* const outer = current;
    volatile bool completed = false;
    if (sigsetjmp(guard.recovery, 1) == 0) {
        current = &guard;
        body(context);
        completed = true;
    }
    current = outer;
    uninstall();
    return completed;
}

}  // namespace mistveil::platform
