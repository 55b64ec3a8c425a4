// The instructions that one path through a shader executes, counted from its
// bytecode: how much work a branch saves, as a number that no timing noise moves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mistveil::sm4asm {

struct PathCount {
    int instructions = 0;  // 0 with `error` set when the path cannot be followed
    std::string error;
};

// Follows the program of a container from its first instruction to the ret that
// ends the path. `enters` says, for each if met on the way in order, whether the
// path enters its block (true) or goes on after its else or endif (false); every
// choice must be used. Counted: every instruction the path reaches, the if, the
// else that jumps over its block and the endif included; declarations are not.
// Loops, switches, calls and conditional returns are not supported.
PathCount count_path(std::span<const std::uint8_t> container, std::span<const bool> enters);

}  // namespace mistveil::sm4asm
