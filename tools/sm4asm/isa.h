// Shader model 4.0 token formats and the tables that the assembler and the
// disassembler share: one place for every name-to-number mapping.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistveil::sm4asm {

enum class RegisterFile : std::uint8_t {
    temp = 0,
    input = 1,
    output = 2,
    immediate = 4,
    resource = 7,
    constant_buffer = 8,
};

enum class Selection : std::uint8_t {
    mask,        // destinations and declarations: components written
    swizzle,     // four source components
    select_one,  // one source component, replicated
    none,        // no components (a resource declaration's register)
};

struct Operand {
    RegisterFile file = RegisterFile::temp;
    Selection selection = Selection::swizzle;
    std::uint8_t mask = 0xF;                          // Selection::mask
    std::array<std::uint8_t, 4> swizzle{0, 1, 2, 3};  // swizzle; [0] for select_one
    int index_count = 0;
    std::array<std::uint32_t, 2> index{};
    int value_count = 0;  // immediates: 1 or 4
    std::array<std::uint32_t, 4> value{};
    bool negate = false;
    bool absolute = false;

    // The components a source operand reads (x 1, y 2, z 4, w 8).
    std::uint8_t components_read() const;
};

// How a source immediate is typed: decides how literals are read and printed.
enum class ValueKind : std::uint8_t { floating, integer, any };

struct InstructionInfo {
    std::string_view name;
    std::uint32_t opcode;
    std::uint32_t controls;  // fixed control bits, in place (bits 23:11)
    int dsts;
    int srcs;
    ValueKind kind;
    bool saturate;       // accepts _sat
    bool resource_last;  // the last source is a t register
};

// Control bits that select a variant of one opcode (resinfo's return type, if's test).
inline constexpr std::uint32_t variant_controls = 0x3u << 11 | 0x1u << 18;
inline constexpr std::uint32_t saturate_bit = 0x1u << 13;
inline constexpr std::uint32_t extended_bit = 0x1u << 31;

const InstructionInfo* find_instruction(std::string_view name);
const InstructionInfo* find_instruction(std::uint32_t opcode, std::uint32_t controls);

namespace opcode {
inline constexpr std::uint32_t else_ = 18, endif = 21, if_ = 31, ret = 62;
inline constexpr std::uint32_t dcl_resource = 88, dcl_constantbuffer = 89, dcl_input = 95, dcl_input_sgv = 96,
                               dcl_input_siv = 97, dcl_input_ps = 98, dcl_input_ps_siv = 100, dcl_output = 101,
                               dcl_output_sgv = 102, dcl_output_siv = 103, dcl_temps = 104, dcl_global_flags = 106;
}  // namespace opcode

struct NamedValue {
    std::string_view name;
    std::uint32_t value;
};

// Name tables. lookup() answers false for an unknown name; name_of() answers "".
std::span<const NamedValue> system_values();        // position 1, vertex_id 6, ...
std::span<const NamedValue> component_types();      // uint 1, int 2, float 3
std::span<const NamedValue> resource_dimensions();  // texture2d 3, ...
std::span<const NamedValue> return_types();         // float 5, ...
std::span<const NamedValue> interpolation_modes();  // "linear noperspective" 4, ...
std::span<const NamedValue> global_flags();         // refactoringAllowed 1, ...
bool lookup(std::span<const NamedValue> table, std::string_view name, std::uint32_t& value);
std::string_view name_of(std::span<const NamedValue> table, std::uint32_t value);

inline constexpr char component_letters[] = "xyzw";

// Token encoding and decoding of one operand. decode_operand answers false with
// `error` set for operands outside what this assembler writes.
void encode_operand(const Operand& operand, std::vector<std::uint32_t>& out);
bool decode_operand(std::span<const std::uint32_t> tokens, std::size_t& pos, Operand& operand, std::string& error);

inline std::uint32_t opcode_token(std::uint32_t opcode, std::uint32_t controls, std::uint32_t length) {
    return opcode | controls | length << 24;
}

}  // namespace mistveil::sm4asm
