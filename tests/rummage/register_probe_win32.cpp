// The two probes of register_probe_win32.h, in assembly: only there is every
// kept register under the test's control. The unwind directives describe the
// first one's frame to Windows' stack walk.
#include "tests/rummage/register_probe_win32.h"

#include <cstddef>

// KeptRegisters as the assembly reads and writes it.
static_assert(offsetof(mistveil::testing::KeptRegisters, vector) == 64);
// The assembly below uses bare numbers as offsets, so a change to the struct must stop the build
// here. The eight general registers take 64 bytes and the ten vector registers 10 * 16 = 160,
// which makes 224; the last vector, xmm15, thus starts at 208. The 16-byte alignment of vector
// matters as much, because movdqa faults on an address that is not a multiple of 16.
static_assert(sizeof(mistveil::testing::KeptRegisters) == 224);

// At entry rsp is 8 past a multiple of 16; eight pushes keep it so, and subtracting 216 aligns it
// for movaps and the call. The frame holds 32 bytes of shadow space for the callee, xmm6 to xmm15
// from 32, and the after pointer at 192, since r9 need not survive the call. The target moves to
// rax before rcx takes the context. The clobbering function saves nothing and leaves rsp alone, so
// it needs no unwind directives; its address waits in rax, which is not a kept register.
asm(R"(
    .text
    .p2align 4
    .globl mistveil_call_with_registers
    .globl mistveil_clobber_kept_registers_and_read
    .def mistveil_call_with_registers; .scl 2; .type 32; .endef
    .def mistveil_clobber_kept_registers_and_read; .scl 2; .type 32; .endef
mistveil_call_with_registers:
    .seh_proc mistveil_call_with_registers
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
    subq $216, %rsp
    .seh_stackalloc 216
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
    movq %r9, 192(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    movq 0(%r8), %rbx
    movq 8(%r8), %rbp
    movq 16(%r8), %rdi
    movq 24(%r8), %rsi
    movq 32(%r8), %r12
    movq 40(%r8), %r13
    movq 48(%r8), %r14
    movq 56(%r8), %r15
    movdqa 64(%r8), %xmm6
    movdqa 80(%r8), %xmm7
    movdqa 96(%r8), %xmm8
    movdqa 112(%r8), %xmm9
    movdqa 128(%r8), %xmm10
    movdqa 144(%r8), %xmm11
    movdqa 160(%r8), %xmm12
    movdqa 176(%r8), %xmm13
    movdqa 192(%r8), %xmm14
    movdqa 208(%r8), %xmm15
    callq *%rax
    movq 192(%rsp), %rax
    movq %rbx, 0(%rax)
    movq %rbp, 8(%rax)
    movq %rdi, 16(%rax)
    movq %rsi, 24(%rax)
    movq %r12, 32(%rax)
    movq %r13, 40(%rax)
    movq %r14, 48(%rax)
    movq %r15, 56(%rax)
    movdqa %xmm6, 64(%rax)
    movdqa %xmm7, 80(%rax)
    movdqa %xmm8, 96(%rax)
    movdqa %xmm9, 112(%rax)
    movdqa %xmm10, 128(%rax)
    movdqa %xmm11, 144(%rax)
    movdqa %xmm12, 160(%rax)
    movdqa %xmm13, 176(%rax)
    movdqa %xmm14, 192(%rax)
    movdqa %xmm15, 208(%rax)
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
    addq $216, %rsp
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

mistveil_clobber_kept_registers_and_read:
    movq %rcx, %rax
    movq $-1, %rbx
    movq $-1, %rbp
    movq $-1, %rdi
    movq $-1, %rsi
    movq $-1, %r12
    movq $-1, %r13
    movq $-1, %r14
    movq $-1, %r15
    pcmpeqd %xmm6, %xmm6
    pcmpeqd %xmm7, %xmm7
    pcmpeqd %xmm8, %xmm8
    pcmpeqd %xmm9, %xmm9
    pcmpeqd %xmm10, %xmm10
    pcmpeqd %xmm11, %xmm11
    pcmpeqd %xmm12, %xmm12
    pcmpeqd %xmm13, %xmm13
    pcmpeqd %xmm14, %xmm14
    pcmpeqd %xmm15, %xmm15
    movb (%rax), %al
    retq
)");
