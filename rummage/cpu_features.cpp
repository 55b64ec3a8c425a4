/*
 * Decides whether AVX2 code can run here, from CPUID and XCR0 bits gathered into one record or
 * from the compiler's builtin.
 */
#include "rummage/cpu_features.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace mistveil {
namespace {

constexpr std::uint32_t osxsave = 1u << 27;  // leaf 1, ECX
constexpr std::uint32_t avx = 1u << 28;      // leaf 1, ECX
constexpr std::uint32_t avx2 = 1u << 5;      // leaf 7, EBX
// XCR0 bits 1 (SSE) and 2 (AVX); both are required, so a value of 0x2 fails.
constexpr std::uint64_t sse_and_avx_state = 0x6;

}  // namespace

bool avx2_usable(const CpuidBits& bits) {
    return bits.max_leaf >= 7 && (bits.leaf1_ecx & (osxsave | avx)) == (osxsave | avx) &&
           (bits.xcr0 & sse_and_avx_state) == sse_and_avx_state && (bits.leaf7_ebx & avx2) != 0;
}

bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
    int r[4];
    CpuidBits bits;
    __cpuid(r, 0);
    bits.max_leaf = static_cast<std::uint32_t>(r[0]);
    // With a lower maximum the other fields stay zero and avx2_usable answers false.
    if (bits.max_leaf >= 7) {
        __cpuid(r, 1);
        bits.leaf1_ecx = static_cast<std::uint32_t>(r[2]);
        __cpuidex(r, 7, 0);
        bits.leaf7_ebx = static_cast<std::uint32_t>(r[1]);
        if ((bits.leaf1_ecx & osxsave) != 0) {  // XGETBV faults without it
            bits.xcr0 = _xgetbv(0);
        }
    }
    return avx2_usable(bits);
#elif defined(__x86_64__)
    // A static initializer reaches this call, possibly before the runtime has filled in its
    // processor data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace mistveil
