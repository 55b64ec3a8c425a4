// Runs a call with chosen values in every register that the Windows x64
// calling convention has a callee keep, and records those registers after it:
// the check that a jump out of a fault leaves the caller's registers whole.
#pragma once

#include <cstdint>

namespace mistveil::testing {

struct KeptRegisters {
    std::uint64_t general[8];                 // rbx, rbp, rdi, rsi, r12, r13, r14, r15
    alignas(16) std::uint64_t vector[10][2];  // xmm6 to xmm15
};

inline constexpr const char* general_register_names[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};

}  // namespace mistveil::testing

// Loads *before into the kept registers, calls call(context), then stores the
// kept registers in *after. It keeps its own caller's registers.
extern "C" void mistveil_call_with_registers(void (*call)(void*), void* context,
                                             const mistveil::testing::KeptRegisters* before,
                                             mistveil::testing::KeptRegisters* after);

// Puts all ones in every kept register, then reads the byte at address: a body
// for a guard that faults with nothing left as its caller had it.
extern "C" void mistveil_clobber_kept_registers_and_read(void* address);
