// A length decoder for the x64 instructions that begin functions: enough to
// copy a prologue into a trampoline and relocate it.
//
// Covered: legacy prefixes, REX, the one-byte opcode map, the 0F two-byte
// map and the 0F 38 / 0F 3A three-byte maps, ModRM with SIB and
// displacements, RIP-relative operands, and immediates of every size
// (including 64-bit MOV). Not covered, reported as unsupported: VEX and EVEX
// (C4, C5, 62), MOV with a 64-bit absolute address (A0 to A3), far calls and
// jumps, and opcodes that do not exist in 64-bit mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mistveil::sandbox {

enum class InstructionKind {
    plain,          // falls through to the next instruction
    call_rel32,     // E8
    jump_rel32,     // E9
    jump_rel8,      // EB
    conditional,    // Jcc, LOOP, JRCXZ
    ret,            // C2, C3
    jump_indirect,  // FF /4, FF /5
    unsupported,
};

struct Instruction {
    std::size_t length = 0;
    InstructionKind kind = InstructionKind::unsupported;
    // Offset of a RIP-relative 32-bit displacement within the instruction, 0 for none.
    std::size_t rip_displacement = 0;
    // The branch's displacement for call_rel32, jump_rel32, jump_rel8 and conditional.
    std::int32_t branch = 0;
};

// Decodes the instruction at `code`, of which `available` bytes may be read.
Instruction decode_instruction(const std::uint8_t* code, std::size_t available);

// The instruction ends the straight run of code: nothing after it runs next.
inline bool ends_flow(InstructionKind kind) {
    return kind == InstructionKind::jump_rel32 || kind == InstructionKind::jump_rel8 || kind == InstructionKind::ret ||
           kind == InstructionKind::jump_indirect;
}

}  // namespace mistveil::sandbox
