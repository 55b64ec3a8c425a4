// DXBC container (vs_4_0 / ps_4_0) back to the assembler's text, so that
// assemble(disassemble(x)) == x can be checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mistveil::sm4asm {

struct Disassembly {
    std::string text;
    std::string error;  // empty on success
    int instruction_count = 0;
    bool checksum_ok = false;
};

Disassembly disassemble(std::span<const std::uint8_t> container);

// A float literal that reads back to exactly the same bits (never without a '.' or exponent).
std::string float_literal(float value);

}  // namespace mistveil::sm4asm
