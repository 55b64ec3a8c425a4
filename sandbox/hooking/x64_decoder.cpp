/*
 * Works out the length of one x64 instruction by walking its bytes in encoding order. The opcode
 * functions turn an opcode into a Layout, which says whether a ModRM byte follows and how many
 * immediate bytes come last. decode_instruction then moves one offset over those parts and reads
 * the displacement of a relative branch. Unsupported or cut-off input gives length 0 and kind
 * unsupported, so a caller must test the kind before it steps on by the length.
 */
#include "sandbox/hooking/x64_decoder.h"

#include <cstring>

namespace mistveil::sandbox {

namespace {

// The processor accepts no longer instruction, so a run of prefixes cannot carry the decoder
// further than this even when more bytes may be read.
constexpr std::size_t max_length = 15;

// What the opcode alone decides. The displacement is absent because its size depends on the ModRM
// byte, which is read later.
struct Layout {
    bool modrm = false;
    std::size_t immediate = 0;
    InstructionKind kind = InstructionKind::plain;
    bool immediate_if_test = false;  // F6 / F7: only /0 and /1 carry one
};

Layout unsupported() {
    Layout layout;
    layout.kind = InstructionKind::unsupported;
    return layout;
}

Layout with_modrm(std::size_t immediate = 0) {
    Layout layout;
    layout.modrm = true;
    layout.immediate = immediate;
    return layout;
}

Layout with_immediate(std::size_t immediate, InstructionKind kind = InstructionKind::plain) {
    Layout layout;
    layout.immediate = immediate;
    layout.kind = kind;
    return layout;
}

bool in(std::uint8_t value, std::uint8_t low, std::uint8_t high) { return value >= low && value <= high; }

Layout one_byte(std::uint8_t op, std::size_t iz, bool rex_w) {
    // These rows repeat one pattern of eight opcodes, so the low three bits decide. The prefixes
    // 26, 2E, 36 and 3E and the escape 0F never get here: decode_instruction takes them out first.
    if (op <= 0x3F) {
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
            case 3:
                return with_modrm();
            case 4:
                return with_immediate(1);
            case 5:
                return with_immediate(iz);
            default:
                return unsupported();  // 06, 07, 0E, ... do not exist in 64-bit mode
        }
    }
    if (in(op, 0x50, 0x5F)) return with_immediate(0);
    if (op == 0x63) return with_modrm();
    if (op == 0x68) return with_immediate(iz);
    if (op == 0x69) return with_modrm(iz);
    if (op == 0x6A) return with_immediate(1);
    if (op == 0x6B) return with_modrm(1);
    if (in(op, 0x70, 0x7F)) return with_immediate(1, InstructionKind::conditional);
    if (op == 0x80 || op == 0x83) return with_modrm(1);
    if (op == 0x81) return with_modrm(iz);
    if (in(op, 0x84, 0x8F)) return with_modrm();
    if (in(op, 0x90, 0x99) || in(op, 0x9B, 0x9F)) return with_immediate(0);
    if (op == 0xA8) return with_immediate(1);
    if (op == 0xA9) return with_immediate(iz);
    if (in(op, 0xA4, 0xA7) || in(op, 0xAA, 0xAF)) return with_immediate(0);
    if (in(op, 0xB0, 0xB7)) return with_immediate(1);
    // The one immediate here that REX.W widens: it has 4 bytes after B8, 2 after 66 B8 and 8 after
    // 48 B8.
    if (in(op, 0xB8, 0xBF)) return with_immediate(rex_w ? 8 : iz);
    if (op == 0xC0 || op == 0xC1 || op == 0xC6) return with_modrm(1);
    if (op == 0xC7) return with_modrm(iz);
    if (op == 0xC2) return with_immediate(2, InstructionKind::ret);
    if (op == 0xC3) return with_immediate(0, InstructionKind::ret);
    if (op == 0xC8) return with_immediate(3);
    if (op == 0xC9 || op == 0xCC) return with_immediate(0);
    if (op == 0xCD) return with_immediate(1);
    if (in(op, 0xD0, 0xD3) || in(op, 0xD8, 0xDF)) return with_modrm();
    if (in(op, 0xE0, 0xE3)) return with_immediate(1, InstructionKind::conditional);
    if (op == 0xE8) return with_immediate(4, InstructionKind::call_rel32);
    if (op == 0xE9) return with_immediate(4, InstructionKind::jump_rel32);
    if (op == 0xEB) return with_immediate(1, InstructionKind::jump_rel8);
    if (op == 0xF4 || op == 0xF5 || in(op, 0xF8, 0xFD)) return with_immediate(0);
    if (op == 0xF6 || op == 0xF7) {
        // Starts with the size of the test form; decode_instruction sets it to 0 when the ModRM
        // byte names another operation.
        Layout layout = with_modrm(op == 0xF6 ? 1 : iz);
        layout.immediate_if_test = true;
        return layout;
    }
    if (op == 0xFE || op == 0xFF) return with_modrm();
    return unsupported();
}

Layout two_byte(std::uint8_t op) {
    if (op == 0x05 || op == 0x0B || op == 0x31 || op == 0xA2 || op == 0x77 || in(op, 0xC8, 0xCF))
        return with_immediate(0);
    if (in(op, 0x80, 0x8F)) return with_immediate(4, InstructionKind::conditional);
    if (in(op, 0x70, 0x73) || op == 0xA4 || op == 0xAC || op == 0xBA || op == 0xC2 || in(op, 0xC4, 0xC6))
        return with_modrm(1);
    if (op == 0x00 || op == 0x01 || op == 0x0D || in(op, 0x10, 0x1F) || in(op, 0x28, 0x2F) || in(op, 0x40, 0x6F) ||
        in(op, 0x74, 0x76) || op == 0x7E || op == 0x7F || in(op, 0x90, 0x9F) || op == 0xA3 || op == 0xA5 ||
        op == 0xAB || op == 0xAD || op == 0xAF || op == 0xB0 || op == 0xB1 || op == 0xB3 || in(op, 0xB6, 0xB7) ||
        op == 0xBB || in(op, 0xBC, 0xBF) || op == 0xC0 || op == 0xC1 || op == 0xC3 || op == 0xC7 || in(op, 0xD0, 0xFE))
        return with_modrm();
    return unsupported();
}

}  // namespace

Instruction decode_instruction(const std::uint8_t* code, std::size_t available) {
    Instruction result;
    const std::size_t limit = available < max_length ? available : max_length;
    std::size_t at = 0;
    bool operand16 = false;
    while (at < limit) {
        const std::uint8_t b = code[at];
        if (b == 0x66) {
            operand16 = true;
        } else if (!(b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 || b == 0x3E ||
                     b == 0x26 || b == 0x64 || b == 0x65)) {
            break;
        }
        ++at;
    }
    bool rex_w = false;
    // REX counts only directly before the opcode, so it is looked for once, after the legacy
    // prefixes. A second 4x byte is then taken as the opcode and comes out as unsupported.
    if (at < limit && (code[at] & 0xF0) == 0x40) {
        rex_w = (code[at] & 0x08) != 0;
        ++at;
    }
    if (at >= limit) return result;
    const std::size_t iz = operand16 ? 2 : 4;
    const std::uint8_t op = code[at++];
    Layout layout;
    if (op == 0x0F) {
        if (at >= limit) return result;
        const std::uint8_t second = code[at++];
        if (second == 0x38 || second == 0x3A) {
            if (at >= limit) return result;
            ++at;  // the third opcode byte
            layout = with_modrm(second == 0x3A ? 1 : 0);
        } else {
            layout = two_byte(second);
        }
    } else {
        layout = one_byte(op, iz, rex_w);
    }
    if (layout.kind == InstructionKind::unsupported) return result;

    if (layout.modrm) {
        if (at >= limit) return result;
        const std::uint8_t modrm = code[at++];
        const std::uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        std::size_t displacement = 0;
        // With mod 3 the operand is a register, and rm 4 brings no SIB byte. 48 83 EC 28 has ModRM
        // EC, so mod 3, and is 4 bytes long.
        if (mod != 3 && rm == 4) {
            if (at >= limit) return result;
            const std::uint8_t sib = code[at++];
            // Base 5 under mod 0 stands for a 32-bit displacement without a base register. It is
            // not relative to RIP, so rip_displacement stays 0.
            if (mod == 0 && (sib & 7) == 5) displacement = 4;
        }
        // In 48 8B 05 the ModRM byte is at offset 2, so the displacement starts at 3 and the
        // length is 7.
        if (mod == 0 && rm == 5) {
            result.rip_displacement = at;
            displacement = 4;
        } else if (mod == 1) {
            displacement = 1;
        } else if (mod == 2) {
            displacement = 4;
        }
        at += displacement;
        // F7 D8 has reg 3 and ends after 2 bytes; F6 C1 01 has reg 0 and keeps its immediate, 3
        // bytes in all.
        if (layout.immediate_if_test && reg > 1) layout.immediate = 0;
        if (op == 0xFF && (reg == 4 || reg == 5)) layout.kind = InstructionKind::jump_indirect;
        if (op == 0xFF && reg == 7) return Instruction{};
    }
    const std::size_t immediate_at = at;
    at += layout.immediate;
    // The displacement and the immediate were added without a test, so this one must come before
    // the reads below. It returns a fresh Instruction because rip_displacement may already be set
    // in result.
    if (at > limit) return Instruction{};
    result.length = at;
    result.kind = layout.kind;
    if (layout.kind == InstructionKind::call_rel32 || layout.kind == InstructionKind::jump_rel32 ||
        layout.kind == InstructionKind::jump_rel8 || layout.kind == InstructionKind::conditional) {
        if (layout.immediate == 1) {
            // The byte is sign-extended: EB FE gives -2, which counted from the end of the 2-byte
            // instruction is a jump to itself.
            result.branch = static_cast<std::int8_t>(code[immediate_at]);
        } else {
            std::memcpy(&result.branch, code + immediate_at, sizeof result.branch);
        }
    }
    return result;
}

}  // namespace mistveil::sandbox
