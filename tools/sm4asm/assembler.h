// SM4 assembly text to a complete DXBC container (ISGN, OSGN, SHDR, checksum).
//
// The text is the usual disassembly syntax, one statement a line, `//` comments:
//   vs_4_0 | ps_4_0                                      first statement
//   .input  NAME INDEX vN.mask TYPE SYSVALUE [rw N]      signature elements; TYPE uint,
//   .output NAME INDEX oN.mask TYPE SYSVALUE [rw N]      int or float; SYSVALUE none,
//                                                        position, vertex_id, ...
//   dcl_globalFlags, dcl_constantbuffer, dcl_resource_<dimension>, dcl_input[_ps][_sgv|_siv],
//   dcl_output[_sgv|_siv], dcl_temps                    before the first instruction
//   op[_sat] dst, src, ...                              r#, o# destinations with a mask;
//                                                        sources r#, v#, cb#[#], t#, l(...)
//                                                        with .xyzw swizzles or .x, and
//                                                        -, |...| modifiers
//   .ifdef NAME / .else / .endif                        lines assembled only when NAME is
//                                                        (or, after .else, is not) among
//                                                        the names given to assemble()
// Without `rw`, an input's read mask is what the program reads and an output's is
// 0xF less what it writes. Float instructions read integer literals as numbers;
// 0x... is a raw 32-bit pattern. Registers are checked against the declarations,
// and declarations against the signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistveil::sm4asm {

struct Diagnostic {
    std::string file;
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in bytes
    std::string message;

    std::string to_string() const;  // "file:line:column: error: message"
};

struct Assembly {
    std::vector<std::uint8_t> bytecode;  // empty on error
    int instruction_count = 0;           // executable instructions, ret included
    std::optional<Diagnostic> error;
};

Assembly assemble(std::string_view source, std::string_view file_name, std::span<const std::string> defines = {});

}  // namespace mistveil::sm4asm
