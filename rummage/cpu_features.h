// The processor features that the search kernels choose by, and the one
// compiler-specific attribute they need. Each compiler-specific piece sits
// here behind one helper, with a branch per compiler.
#pragma once

#include <cstdint>

namespace mistveil {

// What an AVX2 check reads of the processor with CPUID and XGETBV.
struct CpuidBits {
    std::uint32_t max_leaf = 0;   // leaf 0, EAX: the highest standard leaf
    std::uint32_t leaf1_ecx = 0;  // leaf 1, ECX: AVX (bit 28), OSXSAVE (bit 27)
    std::uint32_t leaf7_ebx = 0;  // leaf 7 sub-leaf 0, EBX: AVX2 (bit 5)
    std::uint64_t xcr0 = 0;       // XCR0, which states the OS saves; read only with OSXSAVE
};

// AVX2 code may run when the processor has AVX and AVX2 and the operating
// system saves the SSE and AVX register states on a thread switch.
bool avx2_usable(const CpuidBits& bits);

// Whether this processor and operating system run AVX2 code: MSVC reads the
// bits itself for avx2_usable; GCC's and clang's builtin makes the same checks.
bool cpu_has_avx2();

}  // namespace mistveil

// Compiles one function for AVX2 inside a file built for the x64 baseline.
// MSVC compiles AVX2 intrinsics anywhere and has no such attribute.
// MISTVEIL_KERNEL_INLINE makes a kernel's helper part of the kernel at every
// optimisation level, so that no vector of the kernel lives across a call.
#if defined(_MSC_VER) && !defined(__clang__)
#define MISTVEIL_TARGET_AVX2
#define MISTVEIL_KERNEL_INLINE __forceinline
#else
#define MISTVEIL_TARGET_AVX2 __attribute__((target("avx2")))
#define MISTVEIL_KERNEL_INLINE __attribute__((always_inline)) inline
#endif
