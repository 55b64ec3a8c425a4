/*
 * Assembles shader model 4 vertex or pixel shader text into a DXBC container. `run` takes the
 * source line by line: `condition` handles the conditional directives, and `statement` sends the
 * rest to signature elements, declarations or instructions. Declarations fill tables against which
 * later operands are checked, while encoded tokens gather in one list and the components read and
 * written are noted by register. `finish` cross-checks declarations with signature elements and
 * builds the input signature, output signature and program chunks. An error at any of these points
 * is thrown as a `Failure`, which `assemble` turns into a diagnostic with line and column.
 */
#include "assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "dxbc.h"
#include "isa.h"

namespace mistveil::sm4asm {

// Gives the common compiler form, for example `a.asm:3:7: error: expected ','`, which editors can
// usually jump to.
std::string Diagnostic::to_string() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

// Line and column count from 1 once set, as a diagnostic shows them, while the cursor `pos_`
// counts from 0.
struct Location {
    int line = 0;
    int column = 0;
};

// Thrown inside the assembler only; assemble() turns it into a Diagnostic.
struct Failure {
    Location at;
    std::string message;
};

// One .input or .output line. These elements become the signature chunks; they emit no tokens into
// the program.
struct SignatureElement {
    std::string name;
    std::uint32_t semantic_index = 0;
    std::uint32_t system_value = 0;
    std::uint32_t component_type = 0;
    std::uint32_t reg = 0;
    // Bit 0 stands for x, bit 1 for y, bit 2 for z and bit 3 for w, as in the other component
    // masks here.
    std::uint8_t mask = 0;
    int rw = -1;  // -1: work it out from the program
    Location where;
};

// One input or output declaration. `system_value` stays 0 when the declaration names none, and
// `check_declarations` compares it with the signature element either way.
struct RegisterDeclaration {
    std::uint8_t mask = 0;
    bool has_system_value = false;
    std::uint32_t system_value = 0;
    Location where;
};

// Writes a register for an error message: file 'v', number 1 and mask 3 give "v1.xy". Mask 0
// leaves out the dot and the letters.
std::string register_text(char file, std::uint32_t reg, std::uint8_t mask) {
    std::string text = file + std::to_string(reg);
    if (mask != 0) {
        text += '.';
        for (int i = 0; i < 4; ++i)
            if (mask & (1 << i)) text += component_letters[i];
    }
    return text;
}

class Assembler {
public:
    // Keeps views of the source and the defines, not copies, so both must outlive the assembler.
    Assembler(std::string_view source, std::span<const std::string> defines) : source_(source), defines_(defines) {}

    std::vector<std::uint8_t> run() {
        std::size_t start = 0;
        while (start <= source_.size()) {
            std::size_t end = source_.find('\n', start);
            if (end == std::string_view::npos) end = source_.size();
            ++line_;
            std::string_view text = source_.substr(start, end - start);
            // The comment is cut first. It takes a carriage return at the line's end with it; the
            // next step removes one from a line without a comment.
            if (const std::size_t comment = text.find("//"); comment != std::string_view::npos)
                text = text.substr(0, comment);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            // `condition` must see skipped lines too, or an .ifdef nested in a skipped part would
            // leave its .endif to close the outer one. `taking` is asked afterwards, and for other
            // lines alone.
            if (!condition(text) && taking()) statement(text);
            start = end + 1;
        }
        // Names the innermost .ifdef still open, by the place where it was written.
        if (!open_.empty()) fail_line(open_.back().at, "expected .endif before the end of the program");
        return finish();
    }

    int instruction_count() const { return instruction_count_; }

private:
    // ---- the cursor over one line ----
    [[noreturn]] void fail_at(std::size_t column, std::string message) const {
        throw Failure{{line_, int(column) + 1}, std::move(message)};
    }
    [[noreturn]] void fail(std::string message) const { fail_at(pos_, std::move(message)); }

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool at_end() {
        skip_space();
        return pos_ >= text_.size();
    }
    char peek() {
        skip_space();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool accept(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    void expect(char c) {
        if (!accept(c)) fail(std::string("expected '") + c + "'");
    }
    static bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // Reads a name that starts with a letter or an underscore and may go on with digits. It fails
    // without moving past a wrong character, so it does not return an empty word. The result is a
    // view into the source text.
    std::string_view word(std::string_view what) {
        skip_space();
        const std::size_t start = pos_;
        if (pos_ < text_.size() && (std::isalpha(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
        if (pos_ == start) fail("expected " + std::string(what));
        return text_.substr(start, pos_ - start);
    }
    // Takes a run of hexadecimal digits and, after an x, a second run: in 0x1F the first run is
    // "0" and the second "1F". Letters are taken in so that 12ab fails as a whole and is not read
    // as 12 with something left over. Base 0 then chooses by prefix, so 0x10 is 16 and 010 is
    // octal 8.
    std::uint32_t unsigned_number(std::string_view what) {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == 'x' || text_[pos_] == 'X')) {
            ++pos_;
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        }
        const std::string digits(text_.substr(start, pos_ - start));
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = digits.empty() ? 0 : std::strtoull(digits.c_str(), &end, 0);
        // `digits.empty()` comes first because `end` is still null in that case. The last test
        // keeps the value within 32 bits, as unsigned long long is wider.
        if (digits.empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull)
            fail_at(start, "expected " + std::string(what));
        return std::uint32_t(value);
    }
    // Reads a word and gives its value from the table. The start is kept so that an unknown word
    // is reported where it begins, not where it ends.
    std::uint32_t named(std::span<const NamedValue> table, std::string_view what) {
        skip_space();
        const std::size_t start = pos_;
        std::uint32_t value = 0;
        if (!lookup(table, word(what), value)) fail_at(start, "expected " + std::string(what));
        return value;
    }

    // ---- conditional assembly: .ifdef NAME, .else, .endif, with NAME given to assemble() ----
    struct OpenCondition {
        bool taking;   // whether its lines are assembled now
        bool in_else;  // past its .else
        Location at;
    };

    // An open condition knows just its own name's outcome, so a line counts when all those around
    // it agree. With none open, all_of over an empty list is true and the line is assembled.
    bool taking() const {
        return std::all_of(open_.begin(), open_.end(), [](const OpenCondition& c) { return c.taking; });
    }

    // True when the line is one of them (and handled).
    bool condition(std::string_view text) {
        // The cursor is set here and again in `statement`, since a line that turns out to be no
        // condition has been partly read by then.
        text_ = text;
        pos_ = 0;
        if (at_end() || peek() != '.') return false;
        const std::size_t start = pos_;
        ++pos_;
        const std::string_view name = word("a directive");
        if (name == "ifdef") {
            const std::string_view defined = word("a name");
            const bool given = std::find(defines_.begin(), defines_.end(), defined) != defines_.end();
            // The outcome is stored without regard to outer conditions. An .else inside a skipped
            // part may therefore flip its own entry without bringing any lines back.
            open_.push_back({given, false, {line_, int(start) + 1}});
        } else if (name == "else" || name == "endif") {
            if (open_.empty()) fail_at(start, "." + std::string(name) + " without .ifdef");
            if (name == "endif") {
                open_.pop_back();
            } else {
                if (open_.back().in_else) fail_at(start, ".else given twice");
                // Turns the branch over but keeps the place of the .ifdef, which is where a
                // missing .endif is reported.
                open_.back() = {!open_.back().taking, true, open_.back().at};
            }
        } else {
            // Other directives, such as .input, are left for `statement` to read from the start of
            // the line.
            return false;
        }
        if (!at_end()) fail("expected the end of the line");
        return true;
    }

    // ---- statements ----
    void statement(std::string_view text) {
        text_ = text;
        pos_ = 0;
        // Blank and comment-only lines end here, so they may stand before the version line.
        if (at_end()) return;
        const std::size_t start = pos_;
        std::string name;
        if (accept('.'))
            name = "." + std::string(word("a directive"));
        else
            name = std::string(word("an instruction"));

        // The first statement must be the version, because later checks ask `pixel_shader`, which
        // reads it. Its upper half tells the type: 0x00010040 >> 16 is 1 for a vertex shader and
        // 0x00000040 >> 16 is 0 for a pixel shader.
        if (!version_) {
            if (name == "vs_4_0")
                version_ = 0x00010040;
            else if (name == "ps_4_0")
                version_ = 0x00000040;
            else
                fail_at(start, "expected vs_4_0 or ps_4_0");
        } else if (name == ".input" || name == ".output") {
            signature_element(name == ".input");
        } else if (name.starts_with("dcl_")) {
            // Operands are checked as soon as they are read, so the tables of registers must be
            // filled before the first instruction. Signature elements are not held to this, as
            // they are compared in `finish`.
            if (instruction_count_ > 0) fail_at(start, "declarations must come before the first instruction");
            declaration(name, start);
        } else {
            instruction(name, start);
        }
        // The handlers stop after their last operand; this one check turns away whatever follows
        // it.
        if (!at_end()) fail("expected the end of the line");
    }

    // Needs `version_` to be set, which `statement` makes sure of before it calls any handler.
    bool pixel_shader() const { return (*version_ >> 16) == 0; }

    // A register "<file><n>" and its letters, e.g. v0.xy; mask 0 when none are given.
    std::uint32_t register_with_mask(char file, std::uint8_t& mask, std::string_view what) {
        skip_space();
        const std::size_t start = pos_;
        // A word stops at the dot, so for v3.xz it is "v3". The letters are then read apart and
        // give mask 1 + 4 = 5.
        const std::string_view name = word(what);
        if (name.size() < 2 || name[0] != file || !std::all_of(name.begin() + 1, name.end(), ::isdigit))
            fail_at(start, "expected " + std::string(what));
        const std::uint32_t reg = std::uint32_t(std::stoul(std::string(name.substr(1))));
        mask = 0;
        if (accept('.')) mask = letters_as_mask();
        return reg;
    }
    // Reads letters in rising order, so xz gives 5 while zx and xx are refused. An unknown letter
    // becomes -1, which is not above `last` even at the start, so the same test refuses it.
    std::uint8_t letters_as_mask() {
        const std::size_t start = pos_;
        const std::string_view letters = word("a component mask");
        std::uint8_t mask = 0;
        int last = -1;
        for (char c : letters) {
            const char* at = std::strchr(component_letters, c);
            const int component = at ? int(at - component_letters) : -1;
            if (component <= last) fail_at(start, "expected a component mask (x, y, z, w in order)");
            mask |= std::uint8_t(1 << component);
            last = component;
        }
        return mask;
    }

    void signature_element(bool input) {
        SignatureElement element;
        element.where = {line_, int(pos_) + 1};
        element.name = std::string(word("a semantic name"));
        element.semantic_index = unsigned_number("a semantic index");
        element.reg = register_with_mask(input ? 'v' : 'o', element.mask, input ? "a v register" : "an o register");
        // A register without letters stands for all four components. `io_declaration` does the
        // same, which lets the two masks be compared later.
        if (element.mask == 0) element.mask = 0xF;
        element.component_type = named(component_types(), "a component type (uint, int or float)");
        element.system_value = named(system_values(), "a system value (none, position, vertex_id, ...)");
        // The read-write mask is optional and comes last. When given, even as 0, it replaces the
        // one `signature_chunk` would work out.
        if (!at_end()) {
            const std::size_t start = pos_;
            if (word("rw") != "rw") fail_at(start, "expected rw");
            const std::uint32_t rw = unsigned_number("a read-write mask (0 to 15)");
            if (rw > 15) fail_at(start, "expected a read-write mask (0 to 15)");
            element.rw = int(rw);
        }
        auto& list = input ? inputs_ : outputs_;
        // Elements may share a register as long as their components differ: v1.xy and v1.zw go
        // together, while v1.xy and v1.yz meet in y (3 & 6 = 2). The stored column counts from 1,
        // so 1 is taken off before `fail_at` adds it again.
        for (const auto& other : list)
            if (other.reg == element.reg && (other.mask & element.mask))
                fail_at(std::size_t(element.where.column - 1),
                        "this element overlaps an earlier one in the same register");
        list.push_back(std::move(element));
    }

    // Appends one complete instruction or declaration. The length in the opcode token counts that
    // token too, so dcl_temps with its single body word has length 2. `controls` must already be
    // shifted to its place.
    void emit(std::uint32_t opcode, std::uint32_t controls, const std::vector<std::uint32_t>& body) {
        tokens_.push_back(opcode_token(opcode, controls, std::uint32_t(body.size() + 1)));
        tokens_.insert(tokens_.end(), body.begin(), body.end());
    }

    void declaration(const std::string& name, std::size_t start) {
        std::vector<std::uint32_t> body;
        if (name == "dcl_globalFlags") {
            std::uint32_t flags = 0;
            // Flags joined by | are gathered in one word, and at least one is required. The table
            // holds them unshifted; the shift by 11 below moves them to their place in the opcode
            // token.
            do flags |= named(global_flags(), "a global flag (refactoringAllowed, ...)");
            while (accept('|'));
            emit(opcode::dcl_global_flags, flags << 11, body);
        } else if (name == "dcl_temps") {
            if (temps_) fail_at(start, "dcl_temps is given twice");
            // This number is the limit for r registers: after dcl_temps 2, r0 and r1 may be used
            // and r2 is refused by `check_register`.
            temps_ = unsigned_number("a number of temporary registers");
            emit(opcode::dcl_temps, 0, {*temps_});
        } else if (name == "dcl_constantbuffer") {
            skip_space();
            const std::size_t at = pos_;
            const RegisterName cb = register_name(at);
            if (cb.file != RegisterFile::constant_buffer) fail_at(at, "expected a cb register");
            const std::uint32_t slot = cb.index;
            expect('[');
            const std::uint32_t size = unsigned_number("the number of rows");
            expect(']');
            if (size == 0 || size > 4096) fail_at(at, "a constant buffer holds 1 to 4096 rows");
            // emplace does not replace an existing entry, so a second declaration of the slot is
            // seen here and the first size is kept.
            if (!constant_buffers_.emplace(slot, size).second) fail_at(at, "this constant buffer is declared twice");
            expect(',');
            const std::size_t mode_at = pos_;
            const std::string_view mode = word("immediateIndexed or dynamicIndexed");
            if (mode != "immediateIndexed" && mode != "dynamicIndexed")
                fail_at(mode_at, "expected immediateIndexed or dynamicIndexed");
            Operand operand;
            operand.file = RegisterFile::constant_buffer;
            operand.index_count = 2;
            // In a declaration the second index holds the number of rows, whereas in an
            // instruction's operand it holds the row to read.
            operand.index = {slot, size};
            encode_operand(operand, body);
            emit(opcode::dcl_constantbuffer, mode == "dynamicIndexed" ? 1u << 11 : 0, body);
        } else if (name.starts_with("dcl_resource_")) {
            std::uint32_t dimension = 0;
            // 13 is the length of "dcl_resource_", so the rest of the name is the dimension.
            if (!lookup(resource_dimensions(), std::string_view(name).substr(13), dimension))
                fail_at(start, "unknown resource dimension in " + name);
            expect('(');
            std::uint32_t returns = 0;
            for (int i = 0; i < 4; ++i) {
                if (i > 0) expect(',');
                // Each of the four components gets four bits, x lowest. If a type's value were 5,
                // giving it four times would make 0x5555.
                returns |= named(return_types(), "a return type (float, uint, sint, unorm, snorm)") << (4 * i);
            }
            expect(')');
            const std::size_t at = pos_;
            std::uint8_t mask = 0;
            const std::uint32_t slot = register_with_mask('t', mask, "a t register");
            if (mask != 0) fail_at(at, "a resource declaration takes no component mask");
            if (!resources_.insert(slot).second) fail_at(at, "this resource is declared twice");
            Operand operand;
            operand.file = RegisterFile::resource;
            operand.selection = Selection::none;
            operand.index_count = 1;
            operand.index = {slot, 0};
            encode_operand(operand, body);
            // The return types follow the encoded operand as the last word, so they must be added
            // after `encode_operand`.
            body.push_back(returns);
            emit(opcode::dcl_resource, dimension << 11, body);
        } else {
            io_declaration(name, start);
        }
    }

    void io_declaration(const std::string& name, std::size_t start) {
        // Also settles which input and output declarations are accepted: a name missing here is
        // reported as unknown.
        static const std::map<std::string, std::uint32_t, std::less<>> opcodes = {
            {"dcl_input", opcode::dcl_input},
            {"dcl_input_sgv", opcode::dcl_input_sgv},
            {"dcl_input_siv", opcode::dcl_input_siv},
            {"dcl_input_ps", opcode::dcl_input_ps},
            {"dcl_input_ps_siv", opcode::dcl_input_ps_siv},
            {"dcl_output", opcode::dcl_output},
            {"dcl_output_sgv", opcode::dcl_output_sgv},
            {"dcl_output_siv", opcode::dcl_output_siv},
        };
        const auto found = opcodes.find(name);
        if (found == opcodes.end()) fail_at(start, "unknown declaration " + name);
        const std::uint32_t op = found->second;
        // Relies on the numbers of the opcodes: the input declarations in the table must all be
        // lower than dcl_output.
        const bool input = op < opcode::dcl_output;
        const bool ps = op == opcode::dcl_input_ps || op == opcode::dcl_input_ps_siv;
        const bool named_value = name.ends_with("_sgv") || name.ends_with("_siv");
        // The two tests together tie inputs to the shader type: the _ps forms belong to pixel
        // shaders, and the other input forms to vertex shaders.
        if (ps && !pixel_shader()) fail_at(start, name + " is for pixel shaders");
        if (input && !ps && pixel_shader()) fail_at(start, "a pixel shader declares its inputs with dcl_input_ps");

        std::uint32_t interpolation = 0;
        if (ps) {
            std::string words;
            // A mode may be several words, so words are joined with single spaces until one looks
            // like a v register. For `linear noperspective v1.xy` the mode is "linear
            // noperspective", and the cursor goes back to the v so that `register_with_mask` can
            // read the register.
            for (;;) {
                skip_space();
                const std::size_t at = pos_;
                const std::string_view next = word("an interpolation mode or a v register");
                if (next.size() > 1 && next[0] == 'v' && std::isdigit(static_cast<unsigned char>(next[1]))) {
                    pos_ = at;
                    break;
                }
                words += (words.empty() ? "" : " ") + std::string(next);
            }
            if (!lookup(interpolation_modes(), words, interpolation))
                fail_at(start + name.size() + 1, "expected an interpolation mode (linear, linear noperspective, ...)");
        }
        skip_space();
        const std::size_t at = pos_;
        std::uint8_t mask = 0;
        const std::uint32_t reg = register_with_mask(input ? 'v' : 'o', mask, input ? "a v register" : "an o register");
        if (mask == 0) mask = 0xF;
        RegisterDeclaration declaration{mask, named_value, 0, {line_, int(at) + 1}};
        if (named_value) {
            expect(',');
            declaration.system_value = named(system_values(), "a system value (position, vertex_id, ...)");
        }
        auto& declared = input ? input_declarations_ : output_declarations_;
        // A register may be declared in parts, such as o1.xy and then o1.zw, which is why the
        // table is a multimap. Only shared components are refused.
        for (const auto& [other_reg, other] : declared)
            if (other_reg == reg && (other.mask & mask)) fail_at(at, "this register is declared twice");
        declared.emplace(reg, declaration);

        Operand operand;
        operand.file = input ? RegisterFile::input : RegisterFile::output;
        operand.selection = Selection::mask;
        operand.mask = mask;
        operand.index_count = 1;
        operand.index = {reg, 0};
        std::vector<std::uint32_t> body;
        encode_operand(operand, body);
        // The system value is a word of its own after the operand, and `emit` counts it in the
        // length.
        if (named_value) body.push_back(declaration.system_value);
        emit(op, interpolation << 11, body);
    }

    // ---- instructions and operands ----
    void instruction(const std::string& name, std::size_t start) {
        // The whole name is tried first, and _sat is cut off only when that fails, so an
        // instruction whose own name ended in _sat would still be found. For add_sat the lookup is
        // repeated with "add".
        const InstructionInfo* info = find_instruction(name);
        bool saturate = false;
        if (!info && name.ends_with("_sat")) {
            info = find_instruction(std::string_view(name).substr(0, name.size() - 4));
            if (info && !info->saturate) fail_at(start, std::string(info->name) + " takes no _sat");
            saturate = true;
        }
        if (!info) fail_at(start, "unknown instruction '" + name + "'");

        std::vector<std::uint32_t> body;
        for (int i = 0; i < info->dsts; ++i) {
            if (i > 0) expect(',');
            encode_operand(destination(), body);
        }
        for (int i = 0; i < info->srcs; ++i) {
            // A comma separates operands, so the first source needs one only when a destination
            // stands before it.
            if (i > 0 || info->dsts > 0) expect(',');
            // Tells `source` whether a t register is due here, which is so for the last source of
            // instructions marked `resource_last`.
            encode_operand(source(*info, info->resource_last && i == info->srcs - 1), body);
        }
        // `depth_` counts the open ifs. Refusing else and endif at 0 keeps it from going negative,
        // and `finish` requires it to be back at 0.
        if (info->opcode == opcode::if_) ++depth_;
        if (info->opcode == opcode::else_ && depth_ == 0) fail_at(start, "else without if");
        if (info->opcode == opcode::endif) {
            if (depth_ == 0) fail_at(start, "endif without if");
            --depth_;
        }
        // Emitted after all operands are encoded, since the opcode token comes first and holds the
        // full length.
        emit(info->opcode, info->controls | (saturate ? saturate_bit : 0), body);
        ++instruction_count_;
        // Overwritten by every instruction, so at the end it tells about the last one.
        last_is_ret_ = info->opcode == opcode::ret;
    }

    struct RegisterName {
        RegisterFile file;
        std::uint32_t index;
    };

    // Splits a name at its first digit: cb12 gives "cb" and "12". A name without digits leaves the
    // second part empty and is refused. `at` is where an error is reported, as the cursor has
    // moved on by then.
    RegisterName register_name(std::size_t at) {
        const std::string_view name = word("a register (r#, v#, o#, t#, cb#[#] or l(...))");
        const std::size_t letters = name.find_first_of("0123456789");
        const std::string_view prefix = name.substr(0, letters);
        const std::string_view digits = letters == std::string_view::npos ? "" : name.substr(letters);
        static const std::map<std::string_view, RegisterFile> files = {
            {"r", RegisterFile::temp},
            {"v", RegisterFile::input},
            {"o", RegisterFile::output},
            {"t", RegisterFile::resource},
            {"cb", RegisterFile::constant_buffer},
        };
        const auto file = files.find(prefix);
        // At most six digits are let through, so the conversion below cannot overflow 32 bits.
        if (file == files.end() || digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
            digits.size() > 6)
            fail_at(at, "expected a register (r#, v#, o#, t#, cb#[#] or l(...))");
        return {file->second, std::uint32_t(std::stoul(std::string(digits)))};
    }

    Operand destination() {
        skip_space();
        const std::size_t at = pos_;
        if (peek() == '-' || peek() == '|') fail("a destination takes no modifier");
        // Caught here to give a message about destinations; `register_name` would read the l as a
        // word and suggest forms that are not allowed in this place.
        if (text_.substr(pos_, 2) == "l(") fail("expected a destination register (r# or o#)");
        const RegisterName name = register_name(at);
        if (name.file != RegisterFile::temp && name.file != RegisterFile::output)
            fail_at(at, "expected a destination register (r# or o#)");
        Operand operand;
        operand.file = name.file;
        operand.selection = Selection::mask;
        operand.index_count = 1;
        operand.index = {name.index, 0};
        // Without letters all four components are written.
        operand.mask = accept('.') ? letters_as_mask() : 0xF;
        // Besides checking, this notes the components written to an output, from which
        // `signature_chunk` derives its read-write mask.
        check_register(operand, at);
        return operand;
    }

    Operand source(const InstructionInfo& info, bool resource) {
        skip_space();
        const std::size_t at = pos_;
        Operand operand;
        // The minus is read before the bar, so -|r0.x| is the accepted order and |-r0.x| is not.
        operand.negate = accept('-');
        operand.absolute = accept('|');
        skip_space();
        const std::size_t register_at = pos_;
        if (text_.substr(pos_, 2) == "l(") {
            pos_ += 2;
            immediate(operand, info);
        } else {
            const RegisterName name = register_name(register_at);
            operand.file = name.file;
            operand.index_count = 1;
            operand.index = {name.index, 0};
            if (name.file == RegisterFile::constant_buffer) {
                // A constant buffer takes two indices, slot and row: cb0[3] is stored as 0 and 3.
                operand.index_count = 2;
                expect('[');
                operand.index[1] = unsigned_number("a constant buffer row");
                expect(']');
            }
            if (accept('.')) {
                const std::size_t letters_at = pos_;
                const std::string_view letters = word("a swizzle");
                // Unlike a mask, a swizzle may repeat letters and put them in any order, but it
                // needs one or four of them. One letter selects a single component, which is kept
                // in the first place of `swizzle`.
                if (letters.size() != 1 && letters.size() != 4)
                    fail_at(letters_at, "expected a swizzle of four components or a single component");
                for (std::size_t i = 0; i < letters.size(); ++i) {
                    const char* c = std::strchr(component_letters, letters[i]);
                    if (!c) fail_at(letters_at, "expected a swizzle of x, y, z and w");
                    operand.swizzle[i] = std::uint8_t(c - component_letters);
                }
                operand.selection = letters.size() == 1 ? Selection::select_one : Selection::swizzle;
            }
        }
        // The closing bar comes after the swizzle, as in |r0.x|.
        if (operand.absolute) expect('|');
        // Refuses both mistakes at once: another register where a t register is due, and a t
        // register anywhere else.
        if (resource != (operand.file == RegisterFile::resource))
            fail_at(register_at, resource ? "expected a t register"
                                          : "a t register is only read by the last operand of ld or resinfo");
        if (resource && (operand.negate || operand.absolute)) fail_at(at, "a resource takes no modifier");
        check_register(operand, register_at);
        return operand;
    }

    void immediate(Operand& operand, const InstructionInfo& info) {
        operand.file = RegisterFile::immediate;
        operand.selection = Selection::none;
        do {
            // Tested before the value is stored, so a fifth one does not go past the four places
            // of `operand.value`.
            if (operand.value_count == 4) fail("expected ')': l(...) holds 1 or 4 values");
            operand.value[operand.value_count++] = literal(info);
        } while (accept(','));
        if (operand.value_count != 1 && operand.value_count != 4) fail("expected ',': l(...) holds 1 or 4 values");
        expect(')');
    }

    // Gives the 32 bits to encode for one value. Hexadecimal is taken as raw bits for any
    // instruction, a number with a point or an exponent as a float, and a plain integer according
    // to what the instruction reads.
    std::uint32_t literal(const InstructionInfo& info) {
        skip_space();
        const std::size_t start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
        const bool hex = text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X";
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Lets 1e-3 through as one number. In hexadecimal an e is a digit, so 0x1e-3 stops at
            // the minus sign.
            const bool sign_of_exponent =
                (c == '-' || c == '+') && !hex && pos_ > start && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E');
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && !sign_of_exponent) break;
            ++pos_;
        }
        const std::string text(text_.substr(start, pos_ - start));
        if (text.empty()) fail("expected a number");
        char* end = nullptr;
        errno = 0;
        // Must come before the search for e, which would take 0x1e for a float. The sign was
        // skipped when looking for 0x, so that -0x10 is recognized and refused here.
        if (hex) {
            const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
            if (*end != '\0' || errno != 0 || value > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+')
                fail_at(start, "expected a 32-bit hexadecimal number");
            return std::uint32_t(value);
        }
        const bool is_float = text.find_first_of(".eE") != std::string::npos;
        if (is_float) {
            if (info.kind == ValueKind::integer)
                fail_at(start, "expected an integer: " + std::string(info.name) + " reads integers");
            const float value = std::strtof(text.c_str(), &end);
            // Text left over, as in 1.5f, is refused, and so is a number too large for a float,
            // which strtof turns into infinity.
            if (*end != '\0' || !std::isfinite(value)) fail_at(start, "expected a finite number");
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            return bits;
        }
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Takes in the signed and the unsigned 32-bit range, so -1 and 4294967295 are both
        // accepted and give the same bits. Base 10 makes 010 mean 10 here, unlike in
        // `unsigned_number`.
        if (*end != '\0' || errno != 0 || value < -2147483648ll || value > 4294967295ll)
            fail_at(start, "expected a number");
        // A whole number is converted for instructions that read floats: l(1) becomes 0x3F800000.
        // For other kinds it stays an integer.
        if (info.kind == ValueKind::floating) {
            const float as_float = float(value);
            std::uint32_t bits;
            std::memcpy(&bits, &as_float, 4);
            return bits;
        }
        return std::uint32_t(value);
    }

    // Checks a register against the declarations, and notes which signature
    // components the program reads and writes.
    void check_register(const Operand& operand, std::size_t at) {
        const std::uint32_t reg = operand.index[0];
        switch (operand.file) {
            case RegisterFile::temp:
                // Without dcl_temps no r register is valid, and the message then gives the limit
                // as 0.
                if (!temps_ || reg >= *temps_)
                    fail_at(at,
                            "r" + std::to_string(reg) + " is beyond dcl_temps " + std::to_string(temps_.value_or(0)));
                break;
            case RegisterFile::input:
            case RegisterFile::output: {
                const bool input = operand.file == RegisterFile::input;
                // For an input these are the components its swizzle reads, for an output those in
                // its mask. They are added to `read_` or `written_` below.
                const std::uint8_t used = input ? operand.components_read() : operand.mask;
                std::uint8_t declared = 0;
                // Joins all declarations of the register, so v1.xy and v1.zw declared apart allow
                // a read of v1.xyzw.
                for (const auto& [declared_reg, declaration] : input ? input_declarations_ : output_declarations_)
                    if (declared_reg == reg) declared |= declaration.mask;
                // Names just the components that are missing: with xyz used (7) and xy declared
                // (3), 4 is left and the message says z.
                if ((used & ~declared) != 0)
                    fail_at(at, register_text(input ? 'v' : 'o', reg, std::uint8_t(used & ~declared)) +
                                    " is not declared by a " + (input ? "dcl_input" : "dcl_output"));
                (input ? read_ : written_)[reg] |= used;
                break;
            }
            case RegisterFile::constant_buffer: {
                const auto found = constant_buffers_.find(reg);
                if (found == constant_buffers_.end())
                    fail_at(at, "cb" + std::to_string(reg) + " is not declared by a dcl_constantbuffer");
                // Rows count from 0, so a buffer declared with 4 rows ends at row 3.
                if (operand.index[1] >= found->second)
                    fail_at(at, "cb" + std::to_string(reg) + "[" + std::to_string(operand.index[1]) +
                                    "] is beyond the declared " + std::to_string(found->second) + " rows");
                break;
            }
            case RegisterFile::resource:
                if (!resources_.count(reg))
                    fail_at(at, "t" + std::to_string(reg) + " is not declared by a dcl_resource");
                break;
            case RegisterFile::immediate:
                break;
        }
    }

    // ---- the end: cross-checks and the container ----
    [[noreturn]] void fail_line(Location where, std::string message) const { throw Failure{where, std::move(message)}; }

    // One signature element must cover a declaration's whole mask: v1.xy fits an element with xyz,
    // as 7 & 3 is 3, but not two elements with x and y apart. Elements of a register do not
    // overlap, so at most one can match. An element without a declaration is accepted.
    void check_declarations(bool input) const {
        const auto& declared = input ? input_declarations_ : output_declarations_;
        const auto& elements = input ? inputs_ : outputs_;
        for (const auto& [reg, declaration] : declared) {
            const SignatureElement* match = nullptr;
            for (const auto& element : elements)
                if (element.reg == reg && (element.mask & declaration.mask) == declaration.mask) match = &element;
            const std::string text = register_text(input ? 'v' : 'o', reg, declaration.mask);
            if (!match) fail_line(declaration.where, text + " has no " + (input ? ".input" : ".output") + " element");
            if (match->system_value != declaration.system_value)
                fail_line(declaration.where, text + " is declared as " +
                                                 std::string(name_of(system_values(), declaration.system_value)) +
                                                 " but its signature element says " +
                                                 std::string(name_of(system_values(), match->system_value)));
        }
    }

    // Lays out a count, an offset, one 24-byte record per element and then the names. It needs the
    // complete `read_` and `written_` tables, so it has to run after the last instruction.
    std::vector<std::uint8_t> signature_chunk(const std::vector<SignatureElement>& elements, bool input) const {
        std::vector<std::uint8_t> names;
        std::map<std::string, std::uint32_t> name_offsets;
        // Name offsets count from the start of the chunk's data, so they can be set before the
        // records are written. With two elements the names start at 8 + 48 = 56.
        const std::uint32_t names_start = 8 + 24 * std::uint32_t(elements.size());
        for (const auto& element : elements) {
            // Elements with the same name share one copy of it and differ in their semantic index.
            // With names TEXCOORD and COLOR after two records, the first sits at 56, takes 9 bytes
            // with its closing zero, and the second sits at 65.
            if (name_offsets.count(element.name)) continue;
            name_offsets[element.name] = names_start + std::uint32_t(names.size());
            names.insert(names.end(), element.name.begin(), element.name.end());
            names.push_back(0);
        }
        while (names.size() % 4 != 0) names.push_back(0xAB);

        std::vector<std::uint8_t> data;
        // Writes the lowest byte first whatever the host's byte order, as the container requires.
        auto put = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) data.push_back(std::uint8_t(v >> (8 * i)));
        };
        put(std::uint32_t(elements.size()));
        put(8);
        for (const auto& element : elements) {
            const auto& usage = input ? read_ : written_;
            const auto found = usage.find(element.reg);
            // The register may hold several elements, so its usage is cut down to the components
            // of this one.
            const std::uint8_t used = std::uint8_t((found == usage.end() ? 0 : found->second) & element.mask);
            // A mask given with rw wins. Otherwise an input records the components read, and an
            // output those not written: with xyz written (7) the result is 0xF & ~7 = 8.
            const std::uint8_t rw = element.rw >= 0 ? std::uint8_t(element.rw)
                                    : input         ? used
                                                    : std::uint8_t(0xF & ~used);
            put(name_offsets[element.name]);
            put(element.semantic_index);
            put(element.system_value);
            put(element.component_type);
            put(element.reg);
            // The mask fills the lowest byte and the read-write mask the next: 0xF and 7 give
            // 0x70F.
            put(std::uint32_t(element.mask) | std::uint32_t(rw) << 8);
        }
        data.insert(data.end(), names.begin(), names.end());
        return data;
    }

    // Runs once all lines are read. Its checks concern the program as a whole, so they point at
    // the last line or at the declaration at fault, not at the cursor.
    std::vector<std::uint8_t> finish() {
        const Location end{line_, 1};
        if (!version_) fail_line({1, 1}, "expected vs_4_0 or ps_4_0");
        if (depth_ != 0) fail_line(end, "expected endif before the end of the program");
        // Also refuses a program without any instruction, since the flag starts as false.
        if (!last_is_ret_) fail_line(end, "expected ret at the end of the program");
        check_declarations(true);
        check_declarations(false);

        std::vector<std::uint8_t> program;
        auto put = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) program.push_back(std::uint8_t(v >> (8 * i)));
        };
        put(*version_);
        // The length counts the version word and itself, hence the 2 added to the tokens.
        put(std::uint32_t(tokens_.size() + 2));
        for (std::uint32_t token : tokens_) put(token);

        return build_container({{{'I', 'S', 'G', 'N'}, signature_chunk(inputs_, true)},
                                {{'O', 'S', 'G', 'N'}, signature_chunk(outputs_, false)},
                                {{'S', 'H', 'D', 'R'}, std::move(program)}});
    }

    std::string_view source_;
    std::span<const std::string> defines_;
    std::vector<OpenCondition> open_;  // the .ifdefs not yet closed, outermost first
    // The current line without its comment. It begins at the line's first character, so `pos_` in
    // it is also the column counted from 0.
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 0;

    // Empty until the version line has been read, which is how `statement` knows that it is still
    // due.
    std::optional<std::uint32_t> version_;
    std::vector<SignatureElement> inputs_, outputs_;
    std::multimap<std::uint32_t, RegisterDeclaration> input_declarations_, output_declarations_;
    std::optional<std::uint32_t> temps_;
    // Number of rows by slot.
    std::map<std::uint32_t, std::uint32_t> constant_buffers_;
    std::set<std::uint32_t> resources_;
    // Masks of the components used, by register number. `check_register` fills them and
    // `signature_chunk` reads them.
    std::map<std::uint32_t, std::uint8_t> read_, written_;
    // The program without its version and length words, which `finish` writes in front once the
    // size is known.
    std::vector<std::uint32_t> tokens_;
    int instruction_count_ = 0;
    int depth_ = 0;
    bool last_is_ret_ = false;
};

}  // namespace

// Does not throw a `Failure` to its caller: on an error the bytecode is empty and `error` holds
// the first problem met, since assembly stops there. The file name serves only for that
// diagnostic; nothing is opened.
Assembly assemble(std::string_view source, std::string_view file_name, std::span<const std::string> defines) {
    Assembly result;
    Assembler assembler(source, defines);
    try {
        result.bytecode = assembler.run();
        // Read after `run`, when the count is complete. Declarations and signature elements are
        // not in it.
        result.instruction_count = assembler.instruction_count();
    } catch (const Failure& failure) {
        result.bytecode.clear();
        result.error = Diagnostic{std::string(file_name), failure.at.line, failure.at.column, failure.message};
    }
    return result;
}

}  // namespace mistveil::sm4asm
