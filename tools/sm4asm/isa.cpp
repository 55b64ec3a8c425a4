/*
 * Holds the instruction and name tables and the binary form of operands, so that text and tokens
 * are translated from a single description. Lookups run in both directions over the same rows:
 * from name to value and from value back to name, with the first match winning. Operand encoding
 * and decoding mirror each other token by token: the operand token, an optional modifier token,
 * the register indices, then literal values. A change to one side's layout has to be made in the
 * other. The tables are constant and the functions keep no state.
 */
#include "isa.h"

namespace mistveil::sm4asm {
namespace {

using K = ValueKind;
// Names for the two flag columns of the table below. Rows may share an opcode if their controls
// differ, as if_z and if_nz do. The kind tells how literal sources are read, not what the result
// is: ftoi is floating and itof is integer. Moves and bitwise operations use any, as their
// operands carry no fixed type.
constexpr bool sat = true, res = true;

// name, opcode, controls, dsts, srcs, kind, _sat, resource last
constexpr InstructionInfo instructions[] = {
    {"add", 0, 0, 1, 2, K::floating, sat, false},
    {"and", 1, 0, 1, 2, K::any, false, false},
    {"div", 14, 0, 1, 2, K::floating, sat, false},
    {"dp2", 15, 0, 1, 2, K::floating, sat, false},
    {"dp3", 16, 0, 1, 2, K::floating, sat, false},
    {"dp4", 17, 0, 1, 2, K::floating, sat, false},
    {"else", 18, 0, 0, 0, K::any, false, false},
    {"endif", 21, 0, 0, 0, K::any, false, false},
    {"eq", 24, 0, 1, 2, K::floating, false, false},
    {"exp", 25, 0, 1, 1, K::floating, sat, false},
    {"frc", 26, 0, 1, 1, K::floating, sat, false},
    {"ftoi", 27, 0, 1, 1, K::floating, false, false},
    {"ftou", 28, 0, 1, 1, K::floating, false, false},
    {"ge", 29, 0, 1, 2, K::floating, false, false},
    {"iadd", 30, 0, 1, 2, K::integer, false, false},
    {"if_z", 31, 0, 0, 1, K::any, false, false},
    {"if_nz", 31, 1u << 18, 0, 1, K::any, false, false},
    {"ieq", 32, 0, 1, 2, K::integer, false, false},
    {"ige", 33, 0, 1, 2, K::integer, false, false},
    {"ilt", 34, 0, 1, 2, K::integer, false, false},
    {"imad", 35, 0, 1, 3, K::integer, false, false},
    {"imax", 36, 0, 1, 2, K::integer, false, false},
    {"imin", 37, 0, 1, 2, K::integer, false, false},
    {"ine", 39, 0, 1, 2, K::integer, false, false},
    {"ineg", 40, 0, 1, 1, K::integer, false, false},
    {"ishl", 41, 0, 1, 2, K::integer, false, false},
    {"ishr", 42, 0, 1, 2, K::integer, false, false},
    {"itof", 43, 0, 1, 1, K::integer, false, false},
    {"ld", 45, 0, 1, 2, K::integer, false, res},
    {"log", 47, 0, 1, 1, K::floating, sat, false},
    {"lt", 49, 0, 1, 2, K::floating, false, false},
    {"mad", 50, 0, 1, 3, K::floating, sat, false},
    {"min", 51, 0, 1, 2, K::floating, sat, false},
    {"max", 52, 0, 1, 2, K::floating, sat, false},
    {"mov", 54, 0, 1, 1, K::any, sat, false},
    {"movc", 55, 0, 1, 3, K::any, sat, false},
    {"mul", 56, 0, 1, 2, K::floating, sat, false},
    {"ne", 57, 0, 1, 2, K::floating, false, false},
    {"nop", 58, 0, 0, 0, K::any, false, false},
    {"not", 59, 0, 1, 1, K::any, false, false},
    {"or", 60, 0, 1, 2, K::any, false, false},
    {"resinfo", 61, 0, 1, 2, K::integer, false, res},
    {"resinfo_rcpFloat", 61, 1u << 11, 1, 2, K::integer, false, res},
    {"resinfo_uint", 61, 2u << 11, 1, 2, K::integer, false, res},
    {"ret", 62, 0, 0, 0, K::any, false, false},
    {"round_ne", 64, 0, 1, 1, K::floating, sat, false},
    {"round_ni", 65, 0, 1, 1, K::floating, sat, false},
    {"round_pi", 66, 0, 1, 1, K::floating, sat, false},
    {"round_z", 67, 0, 1, 1, K::floating, sat, false},
    {"rsq", 68, 0, 1, 1, K::floating, sat, false},
    {"sqrt", 75, 0, 1, 1, K::floating, sat, false},
    {"ult", 79, 0, 1, 2, K::integer, false, false},
    {"uge", 80, 0, 1, 2, K::integer, false, false},
    {"umax", 83, 0, 1, 2, K::integer, false, false},
    {"umin", 84, 0, 1, 2, K::integer, false, false},
    {"ushr", 85, 0, 1, 2, K::integer, false, false},
    {"utof", 86, 0, 1, 1, K::integer, false, false},
    {"xor", 87, 0, 1, 2, K::any, false, false},
};

// In these tables the value is what the container stores and the name is what the text shows. A
// name must not be empty, because name_of() uses an empty name for "not found". Here 0 has a row
// of its own, so an element without a system value still prints.
constexpr NamedValue system_value_table[] = {
    {"none", 0},
    {"position", 1},
    {"clip_distance", 2},
    {"cull_distance", 3},
    {"rendertarget_array_index", 4},
    {"viewport_array_index", 5},
    {"vertex_id", 6},
    {"primitive_id", 7},
    {"instance_id", 8},
    {"is_front_face", 9},
    {"sample_index", 10},
};
// There is no row for 0, so a signature element with type 0 is rejected as unknown.
constexpr NamedValue component_type_table[] = {{"uint", 1}, {"int", 2}, {"float", 3}};
// The names are suffixes: the disassembler puts dcl_resource_ in front of them.
constexpr NamedValue dimension_table[] = {
    {"buffer", 1},    {"texture1d", 2},   {"texture2d", 3},      {"texture2dms", 4},
    {"texture3d", 5}, {"texturecube", 6}, {"texture1darray", 7}, {"texture2darray", 8},
};
// Values must fit in 4 bits, since four of them are packed into one token.
constexpr NamedValue return_type_table[] = {{"unorm", 1}, {"snorm", 2}, {"sint", 3}, {"uint", 4}, {"float", 5}};
// Names may contain spaces and are compared whole, so "linear" does not match "linear centroid". A
// caller has to gather all the words before looking one up.
constexpr NamedValue interpolation_table[] = {
    {"constant", 1},
    {"linear", 2},
    {"linear centroid", 3},
    {"linear noperspective", 4},
    {"linear noperspective centroid", 5},
};
// Unlike the other tables, these values are bits that can be combined, and the disassembler tests
// and clears them one at a time. A new entry must not overlap an existing bit.
constexpr NamedValue global_flag_table[] = {
    {"refactoringAllowed", 1},
    {"forceEarlyDepthStencil", 4},
};

}  // namespace

// Gives a bit set of the register components the operand refers to, with bit 0 for the first
// component.
std::uint8_t Operand::components_read() const {
    switch (selection) {
        case Selection::mask:
            return mask;
        case Selection::swizzle:
            // Repeated components collapse into one bit: swizzle 0, 0, 1, 1 gives 1 | 1 | 2 | 2 =
            // 3.
            return std::uint8_t(1 << swizzle[0] | 1 << swizzle[1] | 1 << swizzle[2] | 1 << swizzle[3]);
        case Selection::select_one:
            return std::uint8_t(1 << swizzle[0]);
        case Selection::none:
            return 0;
    }
    return 0;
}

// Needs an exact name, and the table has no _sat forms, so the suffix must be removed before the
// call. The result points into the constant table and stays valid; it is null if nothing matches.
const InstructionInfo* find_instruction(std::string_view name) {
    for (const auto& info : instructions)
        if (info.name == name) return &info;
    return nullptr;
}

// Ignores control bits outside variant_controls, such as saturate, and leaves checking them to the
// caller. Opcode 61 with controls 2 << 11 finds resinfo_uint. A row whose controls go beyond
// variant_controls could not be found here.
const InstructionInfo* find_instruction(std::uint32_t opcode, std::uint32_t controls) {
    for (const auto& info : instructions)
        if (info.opcode == opcode && info.controls == (controls & variant_controls)) return &info;
    return nullptr;
}

// These spans view constant arrays with static lifetime, so callers may keep them.
std::span<const NamedValue> system_values() { return system_value_table; }
std::span<const NamedValue> component_types() { return component_type_table; }
std::span<const NamedValue> resource_dimensions() { return dimension_table; }
std::span<const NamedValue> return_types() { return return_type_table; }
std::span<const NamedValue> interpolation_modes() { return interpolation_table; }
std::span<const NamedValue> global_flags() { return global_flag_table; }

// Leaves value untouched when the name is not found, so the caller must check the result first.
bool lookup(std::span<const NamedValue> table, std::string_view name, std::uint32_t& value) {
    for (const auto& entry : table) {
        if (entry.name == name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// Returns an empty view for an unknown value. The view otherwise refers to a string literal and
// does not expire.
std::string_view name_of(std::span<const NamedValue> table, std::uint32_t value) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return {};
}

// Appends one operand to out. In the first token, bits 0-1 give the component class, 2-3 the
// selection mode, 4-11 the selection itself, 12-19 the register file and 20-21 the number of
// indices. Nothing is validated, so the caller must supply fields that fit.
void encode_operand(const Operand& operand, std::vector<std::uint32_t>& out) {
    std::uint32_t token = std::uint32_t(operand.file) << 12 | std::uint32_t(operand.index_count) << 20;
    if (operand.file == RegisterFile::immediate) {
        // Class 1 stands for one literal value and class 2 for four. The value count must be 1 or
        // 4, or decoding would expect a different number of words than are written below.
        token |= operand.value_count == 1 ? 1 : 2;
    } else {
        switch (operand.selection) {
            case Selection::none:
                break;
            case Selection::mask:
                // Mode 0 with one bit per component: a mask of the first three is 0x7, which gives
                // 0x72 in the low bits.
                token |= 2 | 0u << 2 | std::uint32_t(operand.mask) << 4;
                break;
            case Selection::swizzle:
                // Mode 1 with two bits per component, first component lowest: the identity swizzle
                // 0, 1, 2, 3 gives 0xE46.
                token |= 2 | 1u << 2;
                for (int i = 0; i < 4; ++i) token |= std::uint32_t(operand.swizzle[i]) << (4 + 2 * i);
                break;
            case Selection::select_one:
                // Mode 2 with a single component number: component 3 gives 0x3A.
                token |= 2 | 2u << 2 | std::uint32_t(operand.swizzle[0]) << 4;
                break;
        }
    }
    // Bit 0 negates and bit 1 takes the absolute value. An operand with neither gets no extension
    // token, and the flag in the first token tells the decoder whether to expect one.
    const std::uint32_t modifier = (operand.negate ? 1u : 0u) | (operand.absolute ? 2u : 0u);
    if (modifier != 0) token |= extended_bit;
    out.push_back(token);
    // Type 1 in the low six bits marks a modifier token. With both modifiers set the token is 1 |
    // 3 << 6 = 0xC1.
    if (modifier != 0) out.push_back(1u | modifier << 6);
    for (int i = 0; i < operand.index_count; ++i) out.push_back(operand.index[i]);
    for (int i = 0; i < operand.value_count; ++i) out.push_back(operand.value[i]);
}

// Reads one operand from pos and leaves pos just after it. On false, error is set, pos may already
// have moved and operand may be half filled, so neither should be used further. Forms that the
// text syntax cannot express are refused rather than approximated.
bool decode_operand(std::span<const std::uint32_t> tokens, std::size_t& pos, Operand& operand, std::string& error) {
    // Each read goes through this check, so a truncated operand fails instead of reading past the
    // span.
    auto take = [&](std::uint32_t& word) {
        if (pos >= tokens.size()) {
            error = "an operand runs past the end of its instruction";
            return false;
        }
        word = tokens[pos++];
        return true;
    };
    std::uint32_t token = 0;
    if (!take(token)) return false;
    // Clears whatever a reused operand held, since the branches below set just the fields that
    // apply.
    operand = Operand{};
    operand.file = RegisterFile(token >> 12 & 0xFF);
    operand.index_count = int(token >> 20 & 3);
    // The cast accepts any 8-bit number, so the value is checked against the supported files
    // before it is relied on.
    switch (operand.file) {
        case RegisterFile::temp:
        case RegisterFile::input:
        case RegisterFile::output:
        case RegisterFile::resource:
        case RegisterFile::immediate:
        case RegisterFile::constant_buffer:
            break;
        default:
            error = "register type " + std::to_string(token >> 12 & 0xFF) + " is not supported";
            return false;
    }
    // Bits 22-30 say how the indices are represented. Zero means plain 32-bit numbers, which is
    // the one form read below.
    if ((token >> 22 & 0x1FF) != 0) {
        error = "relative register indexing is not supported";
        return false;
    }
    const std::uint32_t count = token & 3;
    if (operand.file == RegisterFile::immediate) {
        // A literal has no register number, so an index count other than 0 is malformed.
        if ((count != 1 && count != 2) || operand.index_count != 0) {
            error = "malformed immediate operand";
            return false;
        }
        // The reverse of the encoder's choice: class 1 is followed by one word and class 2 by
        // four.
        operand.value_count = count == 1 ? 1 : 4;
    } else if (count == 0) {
        operand.selection = Selection::none;
    } else if (count == 2) {
        const std::uint32_t mode = token >> 2 & 3;
        if (mode == 0) {
            operand.selection = Selection::mask;
            operand.mask = std::uint8_t(token >> 4 & 0xF);
        } else if (mode == 1) {
            operand.selection = Selection::swizzle;
            for (int i = 0; i < 4; ++i) operand.swizzle[i] = std::uint8_t(token >> (4 + 2 * i) & 3);
        } else if (mode == 2) {
            operand.selection = Selection::select_one;
            operand.swizzle = {std::uint8_t(token >> 4 & 3), 0, 0, 0};
        } else {
            error = "unknown component selection mode";
            return false;
        }
    } else {
        error = count == 1 ? "one-component registers are not supported" : "N-component operands are not supported";
        return false;
    }
    if (token & extended_bit) {
        std::uint32_t ext = 0;
        if (!take(ext)) return false;
        // Accepts just a modifier token with no further extension chained to it and with bits 14
        // and up clear, so that no information is silently dropped.
        if ((ext & 0x3F) != 1 || (ext & extended_bit) || (ext >> 14) != 0) {
            error = "unsupported extended operand token";
            return false;
        }
        const std::uint32_t modifier = ext >> 6 & 0xFF;
        // The field is 8 bits wide, but the two modifiers use its lowest two bits. For 0xC1 the
        // field is 3, which sets both negate and absolute.
        if (modifier > 3) {
            error = "unknown operand modifier";
            return false;
        }
        operand.negate = modifier & 1;
        operand.absolute = modifier & 2;
    }
    // The indices come after any extension token, in the order the encoder writes them. Literal
    // values follow, and as literals have no indices, at most one of these two loops reads
    // anything.
    for (int i = 0; i < operand.index_count; ++i)
        if (!take(operand.index[i])) return false;
    for (int i = 0; i < operand.value_count; ++i)
        if (!take(operand.value[i])) return false;
    return true;
}

}  // namespace mistveil::sm4asm
