/*
 * Turns a DXBC container back into assembly text in one forward pass. disassemble() has the
 * container split into chunks, prints the input and output signatures, then walks the program's
 * tokens one instruction at a time. A Reader confined to that instruction's tokens feeds
 * declaration() or operand_text(), and must be used up exactly when the line is done. Numeric
 * codes become names through the shared lookup tables, and a code without a name is an error
 * rather than a guess. Helpers report trouble through fail(), whose exception disassemble() turns
 * into the result's error string, so a failed run returns no partial text.
 */
#include "disassembler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dxbc.h"
#include "isa.h"

namespace mistveil::sm4asm {
namespace {

// Carries an error message from any helper up to the catch in disassemble(). It does not derive
// from std::exception, so a handler for that type would miss it.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

// Bounds-checked little-endian read. signature() relies on it to reject offsets taken from the
// chunk that point past its end.
std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t offset) {
    if (offset + 4 > data.size()) fail("a chunk ends early");
    return std::uint32_t(data[offset]) | std::uint32_t(data[offset + 1]) << 8 | std::uint32_t(data[offset + 2]) << 16 |
           std::uint32_t(data[offset + 3]) << 24;
}

// Letters come out in component order whatever the mask, so 0b0101 gives the letters for
// components 0 and 2. A zero mask gives an empty string.
std::string mask_letters(std::uint8_t mask) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) text += component_letters[i];
    return text;
}

// An empty result from name_of() means the value is not in the table. That ends the disassembly,
// with `what` naming the kind of value in the message.
std::string named(std::span<const NamedValue> table, std::uint32_t value, const char* what) {
    const std::string_view name = name_of(table, value);
    if (name.empty()) fail("unknown " + std::string(what) + " " + std::to_string(value));
    return std::string(name);
}

// A signature chunk starts with the element count and the offset of the first element. Elements
// are 24 bytes each: name offset, index, system value, component type, register, masks. Name
// offsets count from the start of the chunk data. The text puts these fields in a different order
// from the chunk, hence the offsets 4, 16, 12 and 8 below.
void signature(const std::vector<std::uint8_t>& data, const char* directive, char file, std::string& out) {
    const std::uint32_t count = le32(data, 0);
    const std::uint32_t first = le32(data, 4);
    // Rejects an impossible count before the loop starts. The single reads are still checked by
    // le32(), because `first` may point anywhere.
    if (count > data.size() / 24) fail("a signature's element count runs past its chunk");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = first + 24 * std::size_t(i);
        const std::uint32_t name_offset = le32(data, at);
        std::string name;
        for (std::size_t p = name_offset;; ++p) {
            if (p >= data.size()) fail("a semantic name runs past its chunk");
            if (data[p] == 0) break;
            name += char(data[p]);
        }
        // The low four bits are the element's mask and the second byte is the read/write mask. For
        // example, 0x0F07 prints the first three component letters and `rw 15`. The rw value is
        // always written out, so the assembler need not derive it.
        const std::uint32_t masks = le32(data, at + 20);
        out += std::string(directive) + " " + name + " " + std::to_string(le32(data, at + 4)) + " " + file +
               std::to_string(le32(data, at + 16)) + "." + mask_letters(std::uint8_t(masks & 0xF)) + " " +
               named(component_types(), le32(data, at + 12), "component type") + " " +
               named(system_values(), le32(data, at + 8), "system value") + " rw " + std::to_string(masks >> 8 & 0xFF) +
               "\n";
    }
}

// Picks a spelling for a raw 32-bit literal from the kind of instruction that uses it. Integer
// instructions get signed decimal, so 0xffffffff prints as -1. Float instructions get a float
// literal, or the hex pattern for infinities and NaNs, which have no decimal form.
std::string immediate_value(std::uint32_t bits, ValueKind kind) {
    float as_float;
    std::memcpy(&as_float, &bits, 4);
    const auto as_int = std::int32_t(bits);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", bits);
    switch (kind) {
        case ValueKind::integer:
            return std::to_string(as_int);
        case ValueKind::floating:
            return std::isfinite(as_float) ? float_literal(as_float) : hex;
        // The kind does not say how the bits are meant, so their size decides. Values within 65536
        // of zero print as integers, the rest as floats when finite: 0x00000005 gives 5, while
        // 0x3f800000 is 1065353216 as an integer and so gives 1.0.
        case ValueKind::any:
            if (as_int >= -65536 && as_int <= 65536) return std::to_string(as_int);
            return std::isfinite(as_float) ? float_literal(as_float) : hex;
    }
    return hex;
}

// Writes one operand as source text. `kind` matters only for immediates; registers print the same
// under every kind.
std::string operand_text(const Operand& operand, ValueKind kind) {
    std::string text;
    if (operand.file == RegisterFile::immediate) {
        text = "l(";
        for (int i = 0; i < operand.value_count; ++i) text += (i ? ", " : "") + immediate_value(operand.value[i], kind);
        text += ")";
    } else {
        switch (operand.file) {
            case RegisterFile::temp:
                text = "r";
                break;
            case RegisterFile::input:
                text = "v";
                break;
            case RegisterFile::output:
                text = "o";
                break;
            case RegisterFile::resource:
                text = "t";
                break;
            case RegisterFile::constant_buffer:
                text = "cb";
                break;
            case RegisterFile::immediate:
                break;
        }
        // Constant buffers need a buffer number and an element, as in cb0[3]. The other register
        // files take a single number.
        const int expected = operand.file == RegisterFile::constant_buffer ? 2 : 1;
        if (operand.index_count != expected) fail("a register has the wrong number of indices");
        text += std::to_string(operand.index[0]);
        if (expected == 2) text += "[" + std::to_string(operand.index[1]) + "]";
        switch (operand.selection) {
            case Selection::mask:
                text += "." + mask_letters(operand.mask);
                break;
            case Selection::swizzle:
                text += '.';
                for (int i = 0; i < 4; ++i) text += component_letters[operand.swizzle[i]];
                break;
            case Selection::select_one:
                text += std::string(".") + component_letters[operand.swizzle[0]];
                break;
            case Selection::none:
                break;
        }
    }
    // The bars go on before the minus sign, so an operand with both modifiers reads -|r0.x|, the
    // negated absolute value.
    if (operand.absolute) text = "|" + text + "|";
    if (operand.negate) text = "-" + text;
    return text;
}

// Cursor over the operand tokens of one instruction. The span is cut at the instruction's end, so
// a malformed operand cannot read into the next one. `pos` and `end` both count from the start of
// the whole program, and `end` must not exceed its size; disassemble() checks that first.
class Reader {
public:
    Reader(std::span<const std::uint32_t> tokens, std::size_t pos, std::size_t end)
        : tokens_(tokens.subspan(0, end)), pos_(pos) {}

    Operand operand() {
        Operand result;
        std::string error;
        if (!decode_operand(tokens_, pos_, result, error)) fail(error);
        return result;
    }
    std::uint32_t word() {
        if (pos_ >= tokens_.size()) fail("an instruction ends early");
        return tokens_[pos_++];
    }
    // True only when the operands used up exactly the length given in the opcode token.
    bool done() const { return pos_ == tokens_.size(); }

private:
    std::span<const std::uint32_t> tokens_;
    std::size_t pos_;
};

// Prints one declaration, without the newline. `controls` still has its bits where the opcode
// token had them, so fields are shifted down by 11 first. The first switch returns for
// declarations with a layout of their own; the second collects name and options for the input and
// output forms, which share the code at the end.
std::string declaration(std::uint32_t op, std::uint32_t controls, Reader& reader) {
    switch (op) {
        case opcode::dcl_global_flags: {
            std::string text = "dcl_globalFlags ";
            std::uint32_t flags = controls >> 11;
            bool first = true;
            for (const auto& flag : global_flags()) {
                if (flags & flag.value) {
                    text += (first ? "" : " | ") + std::string(flag.name);
                    flags &= ~flag.value;
                    first = false;
                }
            }
            // Recognised bits were cleared in the loop, so a remainder is an unknown flag. `first`
            // still being true means no flag was set, which would leave the directive without an
            // operand.
            if (flags != 0 || first) fail("unknown global flags");
            return text;
        }
        case opcode::dcl_temps:
            return "dcl_temps " + std::to_string(reader.word());
        case opcode::dcl_constantbuffer: {
            const Operand cb = reader.operand();
            if (cb.file != RegisterFile::constant_buffer || cb.index_count != 2) fail("malformed dcl_constantbuffer");
            // Only 0 and 1 are accepted, which also rejects any higher control bit.
            if ((controls >> 11) > 1) fail("unknown dcl_constantbuffer access pattern");
            return "dcl_constantbuffer cb" + std::to_string(cb.index[0]) + "[" + std::to_string(cb.index[1]) + "], " +
                   ((controls >> 11) ? "dynamicIndexed" : "immediateIndexed");
        }
        case opcode::dcl_resource: {
            const Operand t = reader.operand();
            if (t.file != RegisterFile::resource || t.selection != Selection::none) fail("malformed dcl_resource");
            const std::uint32_t returns = reader.word();
            std::string text =
                "dcl_resource_" + named(resource_dimensions(), controls >> 11 & 0x1F, "resource dimension") + " (";
            // The return-type token holds one four-bit code per component, lowest first: 0x5555
            // prints the name of code 5 four times.
            for (int i = 0; i < 4; ++i)
                text += (i ? "," : "") + named(return_types(), returns >> (4 * i) & 0xF, "return type");
            return text + ") t" + std::to_string(t.index[0]);
        }
        default:
            break;
    }
    const char* name = nullptr;
    bool named_value = false;
    bool ps = false;
    switch (op) {
        case opcode::dcl_input:
            name = "dcl_input";
            break;
        case opcode::dcl_input_sgv:
            name = "dcl_input_sgv", named_value = true;
            break;
        case opcode::dcl_input_siv:
            name = "dcl_input_siv", named_value = true;
            break;
        case opcode::dcl_input_ps:
            name = "dcl_input_ps", ps = true;
            break;
        case opcode::dcl_input_ps_siv:
            name = "dcl_input_ps_siv", ps = true, named_value = true;
            break;
        case opcode::dcl_output:
            name = "dcl_output";
            break;
        case opcode::dcl_output_sgv:
            name = "dcl_output_sgv", named_value = true;
            break;
        case opcode::dcl_output_siv:
            name = "dcl_output_siv", named_value = true;
            break;
        default:
            fail("unsupported declaration (opcode " + std::to_string(op) + ")");
    }
    std::string text = name;
    if (ps) text += " " + named(interpolation_modes(), controls >> 11 & 0xF, "interpolation mode");
    // The register comes before the system value in the token stream, so it has to be read first.
    const Operand reg = reader.operand();
    if (reg.selection != Selection::mask || reg.index_count != 1) fail(std::string("malformed ") + name);
    text += " " + operand_text(reg, ValueKind::any);
    if (named_value) text += ", " + named(system_values(), reader.word(), "system value");
    return text;
}

}  // namespace

// Tries one to nine significant digits and keeps the first text that reads back as the same value;
// nine are enough for any float. The sign is compared separately because -0.0 == 0.0. Expects a
// finite value.
std::string float_literal(float value) {
    char buffer[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, double(value));
        if (std::strtof(buffer, nullptr) == value && std::signbit(std::strtof(buffer, nullptr)) == std::signbit(value))
            break;
    }
    // A bare digit string would look like an integer literal, so 1 becomes 1.0. Text such as
    // 1e+02, the result for 100, already has an exponent and stays as it is.
    std::string text = buffer;
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Disassembly disassemble(std::span<const std::uint8_t> container) {
    Disassembly result;
    try {
        std::string error;
        const auto chunks = parse_container(container, error);
        if (!chunks) fail(error);
        // A wrong checksum is reported but does not stop the disassembly. It is set early, so it
        // stays valid when a later step fails.
        result.checksum_ok = checksum_matches(container);
        const std::vector<std::uint8_t>* isgn = nullptr;
        const std::vector<std::uint8_t>* osgn = nullptr;
        for (const Chunk& chunk : *chunks) {
            const std::string_view fourcc(chunk.fourcc.data(), 4);
            if (fourcc == "ISGN") isgn = &chunk.data;
            if (fourcc == "OSGN") osgn = &chunk.data;
        }
        const auto program = program_tokens(*chunks, error);
        if (!program) fail(error);
        const std::vector<std::uint32_t>& tokens = *program;

        std::string& text = result.text;
        // program_tokens() returns at least two tokens, so this read needs no check of its own.
        if (tokens[0] == 0x00010040)
            text = "vs_4_0\n";
        else if (tokens[0] == 0x00000040)
            text = "ps_4_0\n";
        else
            fail("only vs_4_0 and ps_4_0 programs are supported");
        if (isgn) signature(*isgn, ".input", 'v', text);
        if (osgn) signature(*osgn, ".output", 'o', text);

        // Tokens 0 and 1 are the version and the program length, so instructions start at 2. In
        // each opcode token bits 0-10 are the opcode, 11-23 the controls and 24-30 the length,
        // which counts the opcode token itself: 0x05000036 is opcode 0x36 with four tokens after
        // it.
        for (std::size_t pos = 2; pos < tokens.size();) {
            const std::uint32_t token = tokens[pos];
            const std::uint32_t op = token & 0x7FF;
            const std::uint32_t controls = token & 0x00FFF800;
            const std::size_t length = token >> 24 & 0x7F;
            if (token & extended_bit) fail("extended opcode tokens are not supported");
            // A zero length would leave `pos` where it is and loop for ever.
            if (length == 0 || pos + length > tokens.size()) fail("an instruction runs past the program");
            Reader reader(tokens, pos + 1, pos + length);
            // This split relies on declaration opcodes being numbered from dcl_resource upwards,
            // with executable instructions below.
            if (op >= opcode::dcl_resource) {
                text += declaration(op, controls, reader);
            } else {
                const InstructionInfo* info = find_instruction(op, controls);
                if (!info) fail("unsupported instruction (opcode " + std::to_string(op) + ")");
                // Variant bits helped choose the table entry. What is left may only be the
                // saturate bit, and only on an instruction that allows it; other bits would be
                // lost in the text, so they are refused.
                const std::uint32_t extra = controls & ~variant_controls;
                if (extra != 0 && !(info->saturate && extra == saturate_bit))
                    fail("unsupported controls on " + std::string(info->name));
                text += std::string(info->name) + (extra ? "_sat" : "");
                for (int i = 0; i < info->dsts + info->srcs; ++i)
                    text += (i ? ", " : " ") + operand_text(reader.operand(), info->kind);
                ++result.instruction_count;
            }
            // Leftover tokens would vanish from the text and could not be assembled again.
            if (!reader.done()) fail("an instruction's length does not match its operands");
            text += "\n";
            pos += length;
        }
    } catch (const Failure& failure) {
        // The text is dropped, but instruction_count keeps the number reached before the failure.
        result.text.clear();
        result.error = failure.message;
    }
    return result;
}

}  // namespace mistveil::sm4asm
