/*
 * Counts a path in two passes over one list of steps. The first decodes the tokens, drops
 * declarations and resolves where each if and else jumps; the second walks the list, spending one
 * entry of the caller's choices per if it meets. Errors from either pass return through failed(),
 * which discards any partial count.
 */
#include "paths.h"

#include <vector>

#include "dxbc.h"
#include "isa.h"

namespace mistveil::sm4asm {
namespace {

struct Step {
    std::uint32_t opcode;
    std::size_t skip_to = 0;  // if: just after its else, or its endif; else: its endif
};

// Flow control that a path through one of our programs never needs.
bool unsupported_flow(std::uint32_t op) {
    // The range 2 to 8 also takes in call, callc, case and continue.
    constexpr std::uint32_t break_ = 2, continuec = 8, endloop = 22, endswitch = 23, loop = 48, retc = 63, switch_ = 76;
    return (op >= break_ && op <= continuec) || op == endloop || op == endswitch || op == loop || op == retc ||
           op == switch_;
}

PathCount failed(std::string error) { return {0, std::move(error)}; }

}  // namespace

PathCount count_path(std::span<const std::uint8_t> container, std::span<const bool> enters) {
    std::string error;
    const auto chunks = parse_container(container, error);
    if (!chunks) return failed(error);
    const auto tokens = program_tokens(*chunks, error);
    if (!tokens) return failed(error);

    std::vector<Step> steps;
    std::vector<std::size_t> open_ifs;  // indices into steps
    // Tokens 0 and 1 are the version and the program length, so instructions start at 2.
    for (std::size_t pos = 2; pos < tokens->size();) {
        const std::uint32_t token = (*tokens)[pos];
        const std::size_t length = token >> 24 & 0x7F;
        // A zero length would leave pos where it is and loop forever.
        if (length == 0 || pos + length > tokens->size()) return failed("an instruction runs past the program");
        pos += length;
        const std::uint32_t op = token & 0x7FF;
        if (op >= opcode::dcl_resource) continue;
        if (unsupported_flow(op)) return failed("opcode " + std::to_string(op) + " is not supported on a path");
        const std::size_t at = steps.size();
        steps.push_back({op});
        if (op == opcode::if_) {
            open_ifs.push_back(at);
        } else if (op == opcode::else_ || op == opcode::endif) {
            if (open_ifs.empty()) return failed("else or endif without if");
            // With if 0, mov 1, else 2, mov 3, endif 4, the if gets skip_to 3 and the else 4, so a
            // skipped block never counts the else.
            Step& opening = steps[open_ifs.back()];
            if (op == opcode::else_) {
                opening.skip_to = at + 1;
                open_ifs.back() = at;  // the else now waits for the endif
            } else {
                opening.skip_to = at;  // the endif itself is reached
                open_ifs.pop_back();
            }
        }
    }
    if (!open_ifs.empty()) return failed("an if has no endif");

    PathCount count;
    std::size_t choice = 0;
    // Jump targets lie ahead of their step, so the walk must end.
    for (std::size_t at = 0; at < steps.size();) {
        const Step& step = steps[at];
        ++count.instructions;
        if (step.opcode == opcode::ret) {
            // A ret inside a block ends the path early, leaving choices for later ifs unused.
            if (choice != enters.size())
                return failed(std::to_string(enters.size() - choice) + " branch choices left over");
            return count;
        }
        if (step.opcode == opcode::if_) {
            if (choice == enters.size()) return failed("more ifs on the path than branch choices");
            at = enters[choice++] ? at + 1 : step.skip_to;
        } else if (step.opcode == opcode::else_) {
            at = step.skip_to;
        } else {
            ++at;
        }
    }
    return failed("the path runs past the end of the program without a ret");
}

}  // namespace mistveil::sm4asm
