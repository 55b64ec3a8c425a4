// Text to tokens, checked against hand-encoded DXBC facts, and the container checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "disassembler.h"
#include "dxbc.h"

namespace mistveil::sm4asm {
namespace {

// Reads two digits a byte, so a lone digit at the end is dropped. Digits only, with no spaces or
// prefix: std::stoul throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The program tokens of an assembled container (after version and length).
std::vector<std::uint32_t> program_tokens(const std::string& source) {
    // The checks down to the return are EXPECTs because an ASSERT can only stand in a function
    // that returns void. After a failure the function goes on and gives its caller whatever it
    // has.
    const Assembly assembly = assemble(source, "test.asm");
    // The message is evaluated only when the check fails, so the error is dereferenced only when
    // there is one.
    EXPECT_FALSE(assembly.error) << assembly.error->to_string() << "\n" << source;
    std::string error;
    const auto chunks = parse_container(assembly.bytecode, error);
    EXPECT_TRUE(chunks) << error;
    std::vector<std::uint32_t> tokens;
    // Needed because the EXPECT above does not stop the function, and the loop below dereferences
    // the chunks.
    if (!chunks) return tokens;
    for (const Chunk& chunk : *chunks) {
        if (std::memcmp(chunk.fourcc.data(), "SHDR", 4) != 0) continue;
        tokens.resize(chunk.data.size() / 4);
        std::memcpy(tokens.data(), chunk.data.data(), chunk.data.size());
    }
    EXPECT_GE(tokens.size(), 2u);
    // The second token is the program's length in tokens, counting itself and the version before
    // it.
    EXPECT_EQ(tokens[1], tokens.size());
    return {tokens.begin() + 2, tokens.end()};
}

// A pixel shader that declares everything the table's lines touch.
const std::string ps_header =
    "ps_4_0\n"
    ".input SV_Position 0 v0.xyzw float position\n"
    ".output SV_Target 0 o0.xyzw float none\n";
// Kept apart from the header so that line_tokens can put a declaration under test between the two,
// ahead of all the others. The known tokens of these lines are checked in DeclarationsOfTheTable.
const std::string ps_declarations =
    "dcl_constantbuffer cb0[7], immediateIndexed\n"
    "dcl_resource_texture2d (float,float,float,float) t0\n"
    "dcl_input_ps_siv linear noperspective v0.xy, position\n"
    "dcl_output o0.xyzw\n"
    "dcl_temps 4\n";

// The tokens that one line adds, found by assembling with and without it.
std::vector<std::uint32_t> line_tokens(const std::string& line, bool declaration) {
    // The base program comes to 18 tokens, the last of them the single token of ret. An
    // instruction is inserted just before that ret, a declaration before everything else, and the
    // position decides which end of the longer program is cut away.
    const std::string before = ps_header + ps_declarations;
    const auto base = program_tokens(before + "ret\n");
    const auto with = declaration ? program_tokens(ps_header + line + "\n" + ps_declarations + "ret\n")
                                  : program_tokens(before + line + "\nret\n");
    // A line that fails to assemble can leave fewer tokens than the base, and the iterator
    // arithmetic below would then leave the vector. The empty result fails the comparison instead.
    if (with.size() < base.size()) return {};
    // The new tokens come first and the whole base follows: 19 tokens with dcl_globalFlags, less
    // 18, leaves the first one.
    if (declaration) return {with.begin(), with.end() - std::ptrdiff_t(base.size())};
    // Skips the base without its ret, and leaves out the ret that now ends the program. A mov of 5
    // tokens makes 23, and the range from 17 up to 22 is those 5.
    return {with.begin() + std::ptrdiff_t(base.size() - 1), with.end() - 1};
}

struct EncodingCase {
    const char* line;
    // Chooses where line_tokens inserts the line: true for before the shared declarations, false
    // for after them.
    bool declaration;
    // Only what the line itself adds, without the program around it.
    std::vector<std::uint32_t> tokens;
};

// The table's cases run under the name Table/Encoding, so the plain TESTs below can use Encoding
// as their suite too. A test filter has to name both.
class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, MatchesTheTokenFormat) {
    const auto& c = GetParam();
    EXPECT_EQ(line_tokens(c.line, c.declaration), c.tokens) << c.line;
}

// The top byte of each row's first token is the row's length in tokens, so a longer operand
// changes that token too: 0x05 for a plain mov, 0x07 once a negated constant buffer operand is
// read. The sign and absolute value go in an extra token: 0x41 for minus, 0x81 for bars, 0xC1 for
// both. In a mov the literal -1 keeps its integer bits, 0xFFFFFFFF, while -2.5 is stored as a
// float.
INSTANTIATE_TEST_SUITE_P(
    Table, Encoding,
    testing::Values(
        EncodingCase{"mov r0.xy, v0.xxxx", false, {0x05000036, 0x00100032, 0, 0x00101006, 0}},
        EncodingCase{"mov r0.x, v0.x", false, {0x05000036, 0x00100012, 0, 0x0010100A, 0}},
        EncodingCase{"mov r0.xy, cb0[6].xyxx", false, {0x06000036, 0x00100032, 0, 0x00208046, 0, 6}},
        EncodingCase{"mov o0.w, -cb0[0].w", false, {0x07000036, 0x00102082, 0, 0x8020803A, 0x41, 0, 0}},
        EncodingCase{"mov r0.x, |r3.z|", false, {0x06000036, 0x00100012, 0, 0x8010002A, 0x81, 3}},
        EncodingCase{"mov r0.x, -|r3.z|", false, {0x06000036, 0x00100012, 0, 0x8010002A, 0xC1, 3}},
        EncodingCase{"mov_sat r1.xyzw, r2.wzyx", false, {0x05002036, 0x001000F2, 1, 0x001001B6, 2}},
        EncodingCase{"mov r0.x, l(1.0)", false, {0x05000036, 0x00100012, 0, 0x00004001, 0x3F800000}},
        EncodingCase{"mov r0.xyzw, l(1.0, -2.5, 0, -1)",
                     false,
                     {0x08000036, 0x001000F2, 0, 0x00004002, 0x3F800000, 0xC0200000, 0, 0xFFFFFFFF}},
        // A float instruction reads a plain integer literal as that number.
        EncodingCase{"add r0.x, r0.x, l(2)", false, {0x07000000, 0x00100012, 0, 0x0010000A, 0, 0x00004001, 0x40000000}},
        EncodingCase{
            "and r0.x, r0.x, l(0x3f800000)", false, {0x07000001, 0x00100012, 0, 0x0010000A, 0, 0x00004001, 0x3F800000}},
        EncodingCase{
            "resinfo_uint r0.xy, l(0), t0.xyzw", false, {0x0700103D, 0x00100032, 0, 0x00004001, 0, 0x00107E46, 0}},
        EncodingCase{"ld r2.x, r1.xyzw, t0.xyzw", false, {0x0700002D, 0x00100012, 2, 0x00100E46, 1, 0x00107E46, 0}},
        EncodingCase{
            "mad r0.xy, r0.xyxx, l(2.0, -2.0, 0, 0), cb0[1].wwww",
            false,
            {0x0D000032, 0x00100032, 0, 0x00100046, 0, 0x00004002, 0x40000000, 0xC0000000, 0, 0, 0x00208FF6, 0, 1}},
        EncodingCase{"dcl_globalFlags refactoringAllowed", true, {0x0100086A}},
        EncodingCase{"dcl_globalFlags refactoringAllowed | forceEarlyDepthStencil", true, {0x0100286A}}),
    [](const auto& info) { return "line" + std::to_string(info.index); });

// The table above compares differences only, so an error in the shared declarations would cancel
// out there. Here whole programs are compared, the shared one included.
TEST(Encoding, DeclarationsOfTheTable) {
    // Each line of a program whose tokens are known word for word.
    const auto vs = program_tokens(
        "vs_4_0\n.input SV_VertexID 0 v0.x uint vertex_id\n.output SV_Position 0 o0.xyzw float position\n"
        "dcl_globalFlags refactoringAllowed\ndcl_input_sgv v0.x, vertex_id\ndcl_output_siv o0.xyzw, position\n"
        "dcl_temps 4\nret\n");
    EXPECT_EQ(vs, (std::vector<std::uint32_t>{0x0100086A, 0x04000060, 0x00101012, 0, 6, 0x04000067, 0x001020F2, 0, 1,
                                              0x02000068, 4, 0x0100003E}));
    const auto ps = program_tokens(ps_header + ps_declarations + "ret\n");
    EXPECT_EQ(ps,
              (std::vector<std::uint32_t>{0x04000059, 0x00208E46, 0, 7, 0x04001858, 0x00107000, 0, 0x5555, 0x04002064,
                                          0x00101032, 0, 1, 0x03000065, 0x001020F2, 0, 0x02000068, 4, 0x0100003E}));
    // One component instead of four: o0.x gives 0x00102012 where o0.xyzw gives 0x001020F2. It also
    // covers a program without dcl_temps, and the tokens of if_nz and endif.
    const auto scalar = program_tokens(
        "ps_4_0\n.input SV_Position 0 v0.xyzw float position\n.output SV_Target 0 o0.x float none\n"
        "dcl_input_ps_siv linear noperspective v0.xy, position\ndcl_output o0.x\nif_nz v0.x\nendif\nret\n");
    EXPECT_EQ(scalar, (std::vector<std::uint32_t>{0x04002064, 0x00101032, 0, 1, 0x03000065, 0x00102012, 0, 0x0304001F,
                                                  0x0010100A, 0, 0x01000015, 0x0100003E}));
}

TEST(Encoding, ConditionalLinesFollowTheGivenNames) {
    // Nested .ifdefs: each line's tokens appear exactly when its conditions hold.
    const std::string source = ps_header + ps_declarations +
                               ".ifdef a\n"
                               "mov r0.x, l(1.0)\n"
                               ".ifdef b\n"
                               "mov r0.x, l(2.0)\n"
                               ".else\n"
                               "mov r0.x, l(3.0)\n"
                               ".endif\n"
                               ".else\n"
                               "mov r0.x, l(4.0)\n"
                               ".endif\n"
                               "ret\n";
    // Finds out which lines were assembled by reading the literals back from the disassembly. Each
    // mov has its own number, and std::stof stops at the closing bracket. This works only while
    // nothing else in the source has a literal.
    auto values = [&](std::vector<std::string> defines) {
        const Assembly assembly = assemble(source, "conditional.asm", defines);
        EXPECT_FALSE(assembly.error) << assembly.error->to_string();
        std::vector<float> written;
        const std::string text = disassemble(assembly.bytecode).text;
        for (std::size_t at = text.find("l("); at != std::string::npos; at = text.find("l(", at + 1))
            written.push_back(std::stof(text.substr(at + 2)));
        return written;
    };
    EXPECT_EQ(values({}), (std::vector<float>{4.0f}));
    EXPECT_EQ(values({"a"}), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(values({"a", "b"}), (std::vector<float>{1.0f, 2.0f}));
    // With b alone the outer block is skipped, and the inner .ifdef and .else with it. If the
    // inner .else were taken for the outer one, 3 would show up here.
    EXPECT_EQ(values({"b"}), (std::vector<float>{4.0f}));
}

TEST(Encoding, SignaturesCarryTheDeclaredElementsAndTheUsage) {
    const Assembly assembly = assemble(
        "ps_4_0\n.input SV_Position 0 v0.xyzw float position\n.output SV_Target 0 o0.x float none\n"
        "dcl_input_ps_siv linear noperspective v0.xy, position\ndcl_output o0.x\n"
        "add o0.x, v0.x, v0.y\nret\n",
        "t.asm");
    ASSERT_FALSE(assembly.error) << assembly.error->to_string();
    std::string error;
    const auto chunks = parse_container(assembly.bytecode, error);
    ASSERT_TRUE(chunks) << error;
    ASSERT_EQ(chunks->size(), 3u);
    EXPECT_EQ(std::string(chunks->at(0).fourcc.data(), 4), "ISGN");
    EXPECT_EQ(std::string(chunks->at(1).fourcc.data(), 4), "OSGN");
    EXPECT_EQ(std::string(chunks->at(2).fourcc.data(), 4), "SHDR");
    // count, offset 8, then name offset 32, index 0, system value, type, register, masks; then the name.
    const auto isgn = from_hex(
        "010000000800000020000000000000000100000003000000000000000f030000"
        "53565f506f736974696f6e00");
    EXPECT_EQ(chunks->at(0).data, isgn);
    // For an output the second mask holds the components that are not written: 0f without the 01
    // of o0.x is 0e. The name takes 10 bytes with its zero, so two ab bytes fill it up to a
    // multiple of four.
    const auto osgn = from_hex(
        "01000000080000002000000000000000000000000300000000000000010e0000"
        "53565f54617267657400abab");
    EXPECT_EQ(chunks->at(1).data, osgn);
}

TEST(Checksum, KnownVectors) {
    // An empty container (the remainder of 12 bytes goes in one padded block).
    const auto empty = from_hex("44584243fe86074c402fc2e90e0f4fa3bf065bc0010000002000000000000000");
    EXPECT_EQ(build_container({}), empty);
    EXPECT_TRUE(checksum_matches(empty));
    // SHDR only (a remainder of 60 bytes needs a second padding block).
    const auto shdr = from_hex(
        "445842437331cd012961d9b5fdd6e12ce504710101000000500000000100000024000000534844522400000040000000090000"
        "006a08000165000003f22010000000000068000002010000003e000001");
    // The chunk's data starts at byte 44: 32 bytes of header, 4 for the one chunk offset, then 8
    // for the chunk's name and size.
    EXPECT_EQ(build_container({{{'S', 'H', 'D', 'R'}, {shdr.begin() + 44, shdr.end()}}}), shdr);
    // The container passed in already holds its checksum in bytes 4 to 19, and the sum still comes
    // out equal to it, so those bytes do not count towards it.
    const auto sum = dxbc_checksum(shdr);
    EXPECT_EQ(std::vector<std::uint8_t>(sum.begin(), sum.end()), from_hex("7331cd012961d9b5fdd6e12ce5047101"));

    auto corrupted = shdr;
    corrupted[60] ^= 1;  // one bit of the program
    EXPECT_FALSE(checksum_matches(corrupted));
}

// A container with one chunk is 44 bytes plus the data, of which all but the first 20 are summed.
// Data of 36 bytes leaves a remainder of 60, as in the vector above, 40 leaves none and 52 leaves
// 12, as in the empty container.
TEST(Checksum, CoversEveryByteAfterTheHeaderForEveryRemainder) {
    // Chunk sizes from 0 to 128 bytes walk the remainder through both padding paths;
    // a change anywhere from byte 20 on, and only there, shows.
    for (std::size_t size = 0; size <= 128; size += 4) {
        const std::vector<std::uint8_t> data(size, std::uint8_t(size));
        const auto container = build_container({{{'T', 'E', 'S', 'T'}, data}});
        // The first covered byte, one in the middle and the last. The smallest container has 44
        // bytes, so the middle is never below 22 and stays in the covered part.
        for (std::size_t at : {std::size_t(20), container.size() / 2, container.size() - 1}) {
            auto changed = container;
            // Flipping a bit changes the byte whatever it held, which writing a fixed value would
            // not ensure.
            changed[at] ^= 0x80;
            EXPECT_FALSE(checksum_matches(changed)) << size << " " << at;
        }
        // The other side of the rule: a byte before the covered part leaves the sum as it was.
        auto magic = container;
        magic[0] = 'X';
        EXPECT_EQ(dxbc_checksum(magic), dxbc_checksum(container));
    }
}

}  // namespace
}  // namespace mistveil::sm4asm
