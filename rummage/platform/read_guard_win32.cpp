// MSVC has structured exception handling: __try and __except with a filter.
// MinGW's compilers have no __try/__except: a vectored handler, registered
// only for the length of a guarded call, takes the guard's faults raised on
// the guarded thread and resumes that thread at the guard's recovery point;
// every other exception, and any exception of another thread, passes on.
#include <windows.h>

#include "rummage/platform/read_guard.h"

namespace mistveil::platform {
namespace {

// The one decision of both forms of the guard: whether it takes a fault.
bool guard_takes(const EXCEPTION_RECORD& fault, const GuardedView& view) {
    if (fault.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
        return true;
    }
    if (fault.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || fault.NumberParameters < 2 || view.bytes == nullptr) {
        return false;
    }
    const auto at = static_cast<std::uint64_t>(fault.ExceptionInformation[1]);
    const auto begin = reinterpret_cast<std::uint64_t>(view.bytes);
    return at >= begin && at - begin < view.size;
}

}  // namespace

#if defined(_MSC_VER)

bool run_with_read_guard(void (*body)(void*), void* context, GuardedView view) {
    __try {
        body(context);
    } __except (guard_takes(*GetExceptionInformation()->ExceptionRecord, view) ? EXCEPTION_EXECUTE_HANDLER
                                                                               : EXCEPTION_CONTINUE_SEARCH) {
        return false;
    }
    return true;
}

#else

namespace {

struct Guard {
    void* recovery[5];  // __builtin_setjmp's buffer
    GuardedView view;
};

// A TLS slot rather than thread_local: MinGW's thread_local may allocate on a
// thread's first access, which must not happen inside an exception handler.
class GuardSlot {
public:
    GuardSlot() : index_(TlsAlloc()) {}
    ~GuardSlot() {
        if (usable()) {
            TlsFree(index_);
        }
    }
    bool usable() const { return index_ != TLS_OUT_OF_INDEXES; }
    Guard* get() const { return static_cast<Guard*>(TlsGetValue(index_)); }
    void set(Guard* guard) const { TlsSetValue(index_, guard); }

private:
    DWORD index_;
};

// Made at DLL load rather than on first use (no guarded local static in the DLL).
GuardSlot slot;

GuardSlot& guard_slot() { return slot; }

[[noreturn]] void resume_at_guard() { __builtin_longjmp(guard_slot().get()->recovery, 1); }

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    const Guard* guard = guard_slot().get();
    if (guard == nullptr || !guard_takes(*info->ExceptionRecord, guard->view)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Leave the exception dispatch first, then jump back to the guard from an
    // ordinary frame a little below the faulting one (aligned as after a call).
    CONTEXT* context = info->ContextRecord;
    context->Rsp = ((context->Rsp - 512) & ~DWORD64{15}) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&resume_at_guard);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool run_with_read_guard(void (*body)(void*), void* context, GuardedView view) {
    const GuardSlot& slot = guard_slot();
    PVOID handler = slot.usable() ? AddVectoredExceptionHandler(1, &on_exception) : nullptr;
    if (handler == nullptr) {
        body(context);
        return true;
    }
    Guard guard;
    guard.view = view;
    Guard* const outer = slot.get();
    volatile bool completed = false;
    if (__builtin_setjmp(guard.recovery) == 0) {
        slot.set(&guard);
        body(context);
        completed = true;
    }
    slot.set(outer);
    RemoveVectoredExceptionHandler(handler);
    return completed;
}

#endif

}  // namespace mistveil::platform
