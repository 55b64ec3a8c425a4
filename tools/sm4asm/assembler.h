// SM4 assembly text (the usual disassembly syntax plus .input/.output lines for
// the signatures) to a complete DXBC container.
#pragma once

#include <cstdint>
#include <optional>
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

Assembly assemble(std::string_view source, std::string_view file_name);

}  // namespace mistveil::sm4asm
