// MSVC has structured exception handling: __try and __except with a filter.
// MinGW's compilers have no __try/__except: a vectored handler, registered
// only for the length of a guarded call, takes the guard's faults raised on
// the guarded thread and resumes that thread as if the body had returned to
// a small assembly frame that saved every callee-saved register before it
// called the body; every other exception, and any exception of another thread,
// passes on.
// The frame is hand-written because a compiler's setjmp builtins need not
// restore every callee-saved register of the guard's callers (clang's did not).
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

// void mistveil_guarded_call(void (*body)(void*), void* context, void** frame)
// Stores its frame's stack pointer in *frame and calls body(context). Resumed
// at the body's return address (mistveil_guarded_call_return, a point a shadow
// stack also holds) with that stack pointer, it restores what it saved.
// The unwind directives describe the frame to Windows' stack walk.
asm(R"(
    .text
    .p2align 4
    .globl mistveil_guarded_call
    .globl mistveil_guarded_call_return
    .def mistveil_guarded_call; .scl 2; .type 32; .endef
mistveil_guarded_call:
    .seh_proc mistveil_guarded_call
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $200, %rsp
    .seh_stackalloc 200
    movaps %xmm6, 32(%rsp)
    .seh_savexmm %xmm6, 32
    movaps %xmm7, 48(%rsp)
    .seh_savexmm %xmm7, 48
    movaps %xmm8, 64(%rsp)
    .seh_savexmm %xmm8, 64
    movaps %xmm9, 80(%rsp)
    .seh_savexmm %xmm9, 80
    movaps %xmm10, 96(%rsp)
    .seh_savexmm %xmm10, 96
    movaps %xmm11, 112(%rsp)
    .seh_savexmm %xmm11, 112
    movaps %xmm12, 128(%rsp)
    .seh_savexmm %xmm12, 128
    movaps %xmm13, 144(%rsp)
    .seh_savexmm %xmm13, 144
    movaps %xmm14, 160(%rsp)
    .seh_savexmm %xmm14, 160
    movaps %xmm15, 176(%rsp)
    .seh_savexmm %xmm15, 176
    .seh_endprologue
    movq %rsp, (%r8)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
mistveil_guarded_call_return:
    movaps 32(%rsp), %xmm6
    movaps 48(%rsp), %xmm7
    movaps 64(%rsp), %xmm8
    movaps 80(%rsp), %xmm9
    movaps 96(%rsp), %xmm10
    movaps 112(%rsp), %xmm11
    movaps 128(%rsp), %xmm12
    movaps 144(%rsp), %xmm13
    movaps 160(%rsp), %xmm14
    movaps 176(%rsp), %xmm15
    addq $200, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbx
    popq %rbp
    retq
    .seh_endproc
)");

extern "C" void mistveil_guarded_call(void (*body)(void*), void* context, void** frame);
extern "C" void mistveil_guarded_call_return();  // a label inside the function above, never called

namespace {

struct Guard {
    void* frame = nullptr;  // mistveil_guarded_call's stack pointer, once it has saved the registers
    bool faulted = false;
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

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    Guard* guard = slot.get();
    if (guard == nullptr || guard->frame == nullptr || !guard_takes(*info->ExceptionRecord, guard->view)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    CONTEXT* context = info->ContextRecord;
    context->Rsp = reinterpret_cast<DWORD64>(guard->frame);
    context->Rip = reinterpret_cast<DWORD64>(&mistveil_guarded_call_return);
    guard->faulted = true;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool run_with_read_guard(void (*body)(void*), void* context, GuardedView view) {
    PVOID handler = slot.usable() ? AddVectoredExceptionHandler(1, &on_exception) : nullptr;
    if (handler == nullptr) {
        body(context);
        return true;
    }
    Guard guard;
    guard.view = view;
    Guard* const outer = slot.get();
    slot.set(&guard);
    mistveil_guarded_call(body, context, &guard.frame);
    slot.set(outer);
    RemoveVectoredExceptionHandler(handler);
    return !guard.faulted;
}

#endif

}  // namespace mistveil::platform
