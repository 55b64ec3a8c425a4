// Disassembly and reassembly give back the same bytes; the shipped headers hold
// exactly what the assembler makes of the shipped sources.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "disassembler.h"
#include "dxbc.h"
#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fog_no_mist_ps.h"
#include "fog_shaders/fog_ps.h"
#include "fog_shaders/fullscreen_vs.h"

namespace mistveil::sm4asm {
namespace {

// Checks that assembling and disassembling are inverse to each other, on a text written in the
// disassembler's own style and on the shipped shader sources. The shipped sources are read from
// disk and their assembly is compared with the byte arrays compiled in from the generated headers,
// so an edit to a source that changes its code needs a regenerated header. A last test damages a
// good container and checks how the disassembler reports it.
std::string read_source(const std::string& name) {
    std::ifstream in(std::string(FOG_SHADER_SOURCE_DIR) + "/" + name);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty. Assembling an empty text is an error, so
    // the callers stop at their ASSERT.
    text << in.rdbuf();
    return text.str();
}

TEST(RoundTrip, CanonicalTextComesBackWordForWord) {
    // The comparison is by whole text, so this must be spelled as the disassembler prints it, with
    // the rw masks written out. The literals cover forms that are easily lost: -0.0 has to keep
    // its sign, 0x7f800000 is infinity and has no finite decimal form, and 17.0 keeps its fraction
    // so that it is not read as an integer.
    const std::string text =
        "ps_4_0\n"
        ".input SV_Position 0 v0.xyzw float position rw 3\n"
        ".input TEXCOORD 2 v1.xy float none rw 1\n"
        ".output SV_Target 0 o0.xyzw float none rw 0\n"
        "dcl_globalFlags refactoringAllowed\n"
        "dcl_constantbuffer cb0[7], immediateIndexed\n"
        "dcl_resource_texture2d (float,float,float,float) t0\n"
        "dcl_input_ps_siv linear noperspective v0.xy, position\n"
        "dcl_input_ps linear v1.xy\n"
        "dcl_output o0.xyzw\n"
        "dcl_temps 2\n"
        "resinfo_uint r0.xy, l(0), t0.xyzw\n"
        "ftou r1.xy, v0.xyxx\n"
        "mov r1.zw, l(0, 0, 0, 0)\n"
        "ld r1.x, r1.xyzw, t0.xyzw\n"
        "mad_sat r0.z, -|cb0[3].w|, l(0.3183099), -v1.x\n"
        "movc r0.w, r0.z, l(-0.0), l(0x7f800000)\n"
        "ieq r1.y, r0.x, l(-7)\n"
        "if_nz r1.y\n"
        "frc o0.xyzw, r0.wzyx\n"
        "else\n"
        "mul o0.xyzw, r1.xxxx, l(1e+30, 1.5e-07, 17.0, -2.0)\n"
        "endif\n"
        "ret\n";
    const Assembly first = assemble(text, "canonical.asm");
    ASSERT_FALSE(first.error) << first.error->to_string();
    const Disassembly back = disassemble(first.bytecode);
    ASSERT_TRUE(back.error.empty()) << back.error;
    EXPECT_TRUE(back.checksum_ok);
    EXPECT_EQ(back.text, text);
    EXPECT_EQ(back.instruction_count, first.instruction_count);
    // Declarations are not counted, whereas if_nz, else, endif and ret are.
    EXPECT_EQ(first.instruction_count, 13);
}

TEST(RoundTrip, ShippedShadersReassembleToTheSameBytes) {
    const std::string no_mist[] = {"no_mist"};
    const struct {
        const char* source;
        std::span<const std::string> defines;
        const unsigned char* bytes;
        std::size_t size;
        int instructions;
    } shipped[] = {
        {"fullscreen_vs.asm",
         {},
         fullscreen_vs_bytecode,
         sizeof fullscreen_vs_bytecode,
         fullscreen_vs_instruction_count},
        {"fog_ps.asm", {}, fog_ps_bytecode, sizeof fog_ps_bytecode, fog_ps_instruction_count},
        {"fog_ps.asm", no_mist, fog_no_mist_ps_bytecode, sizeof fog_no_mist_ps_bytecode,
         fog_no_mist_ps_instruction_count},
        {"depth_limit_ps.asm",
         {},
         depth_limit_ps_bytecode,
         sizeof depth_limit_ps_bytecode,
         depth_limit_ps_instruction_count},
    };
    for (const auto& shader : shipped) {
        SCOPED_TRACE(std::string(shader.source) + (shader.defines.empty() ? "" : " with no_mist"));
        const Assembly assembly = assemble(read_source(shader.source), shader.source, shader.defines);
        ASSERT_FALSE(assembly.error) << assembly.error->to_string();
        EXPECT_EQ(assembly.bytecode, std::vector<std::uint8_t>(shader.bytes, shader.bytes + shader.size));
        EXPECT_EQ(assembly.instruction_count, shader.instructions);
        EXPECT_TRUE(checksum_matches(assembly.bytecode));

        const Disassembly text = disassemble(assembly.bytecode);
        ASSERT_TRUE(text.error.empty()) << text.error;
        const Assembly again = assemble(text.text, "disassembly");
        ASSERT_FALSE(again.error) << again.error->to_string() << "\n" << text.text;
        EXPECT_EQ(again.bytecode, assembly.bytecode);
    }
}

TEST(Disassembler, RefusesMalformedContainers) {
    const Assembly assembly = assemble(read_source("depth_limit_ps.asm"), "depth_limit_ps.asm");
    ASSERT_FALSE(assembly.error);
    auto truncated = assembly.bytecode;
    // Drops exactly one token, so the sizes recorded in the container no longer agree with its
    // real length.
    truncated.resize(truncated.size() - 4);
    EXPECT_NE(disassemble(truncated).error, "");

    auto wrong_length = assembly.bytecode;  // the last instruction's length runs past the end
    // Tokens are little-endian, so the last byte is the top byte of the final ret and holds its
    // length. It now claims five tokens where only one is left.
    wrong_length[wrong_length.size() - 1] = 0x05;
    EXPECT_NE(disassemble(wrong_length).error, "");

    auto flipped = assembly.bytecode;
    // Byte 40 lies in the range the checksum covers. A mismatch is reported through checksum_ok, a
    // field apart from error, and only that field is checked here.
    flipped[40] ^= 1;
    const Disassembly flipped_text = disassemble(flipped);
    EXPECT_FALSE(flipped_text.checksum_ok);
}

}  // namespace
}  // namespace mistveil::sm4asm
