// The AVX2 check: its decision on made-up CPUID bits, and both the decision
// on this processor's real bits and the check itself against what the
// operating system says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rummage/cpu_features.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mistveil {
namespace {

// The least that passes: leaf 7 exists, OSXSAVE is bit 27 and AVX bit 28 of leaf 1, AVX2 is bit 5
// of leaf 7, and the three low bits of XCR0 cover the x87, SSE and AVX states.
constexpr CpuidBits avx2_machine{7, (1u << 27) | (1u << 28), 1u << 5, 0x7};

struct Avx2Case {
    const char* what;
    CpuidBits bits;
    bool usable;
};

// Each failing case lacks one requirement and meets the others, so leaving out any single test in
// the decision fails a case. Of XCR0, 0x3 lacks the AVX bit and 0x5 the SSE bit.
TEST(Avx2Check, NeedsEveryBitOfProcessorAndOperatingSystem) {
    const Avx2Case cases[] = {
        {"all there", avx2_machine, true},
        {"AVX-512 states saved too", {0xD, avx2_machine.leaf1_ecx | 1u, 0xFFFFFFFF, 0xE7}, true},
        {"no leaf 7", {6, avx2_machine.leaf1_ecx, avx2_machine.leaf7_ebx, 0x7}, false},
        {"no AVX2", {7, avx2_machine.leaf1_ecx, ~(1u << 5), 0x7}, false},
        {"no AVX", {7, 1u << 27, 1u << 5, 0x7}, false},
        {"no OSXSAVE", {7, 1u << 28, 1u << 5, 0x7}, false},
        {"the OS does not save the AVX state", {7, avx2_machine.leaf1_ecx, 1u << 5, 0x3}, false},
        {"the OS does not save the SSE state", {7, avx2_machine.leaf1_ecx, 1u << 5, 0x5}, false},
    };
    for (const Avx2Case& c : cases) {
        EXPECT_EQ(avx2_usable(c.bits), c.usable) << c.what;
    }
}

#if defined(__x86_64__)

// Linux lists "avx2" among the flags only when it also saves the AVX state;
// Windows answers for both in IsProcessorFeaturePresent.
bool system_says_avx2() {
#if defined(_WIN32)
    constexpr DWORD avx2_instructions_available = 40;  // PF_AVX2_INSTRUCTIONS_AVAILABLE
    return IsProcessorFeaturePresent(avx2_instructions_available) != 0;
#else
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // A match at position 0 means the line begins with the word.
        if (line.rfind("flags", 0) == 0) {
            std::istringstream flags(line.substr(line.find(':') + 1));
            // Whole words are compared, so a longer flag that merely contains the text doesn't
            // count.
            for (std::string flag; flags >> flag;) {
                if (flag == "avx2") {
                    return true;
                }
            }
            // The first processor's flags decide; the lines for the others are not read.
            return false;
        }
    }
    ADD_FAILURE() << "/proc/cpuinfo has no flags line";
    return false;
#endif
}

CpuidBits this_processor() {
    CpuidBits bits;
    unsigned a = 0, b = 0, c = 0, d = 0;
    bits.max_leaf = __get_cpuid_max(0, nullptr);
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        bits.leaf1_ecx = c;
    }
    // This reports failure when the processor has no leaf 7, so the registers are used only after
    // it succeeds.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        bits.leaf7_ebx = b;
    }
    // XGETBV raises an invalid-opcode fault unless the system has turned on OSXSAVE, so that bit
    // has to be tested before the instruction.
    if ((bits.leaf1_ecx & (1u << 27)) != 0) {
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // The instruction returns the 64-bit register in two halves, the upper one in EDX.
        bits.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return bits;
}

// The second check feeds bits read here to the decision, so if just the first one fails, the fault
// lies in how cpu_has_avx2 gathers its bits.
TEST(Avx2Check, AgreesWithTheOperatingSystem) {
    const bool expected = system_says_avx2();
    EXPECT_EQ(cpu_has_avx2(), expected);
    EXPECT_EQ(avx2_usable(this_processor()), expected);
}

#endif

}  // namespace
}  // namespace mistveil
