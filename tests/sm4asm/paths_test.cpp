// Paths through a program with nested branches and a return inside one,
// counted from the assembled bytecode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler.h"
#include "paths.h"

namespace mistveil::sm4asm {
namespace {

const std::string header =
    "ps_4_0\n"
    ".input SV_Position 0 v0.xyzw float position\n"
    ".output SV_Target 0 o0.x float none\n"
    "dcl_input_ps_siv linear noperspective v0.xy, position\n"
    "dcl_output o0.x\n"
    "dcl_temps 1\n";

const std::string branches = header +
                             "mov r0.x, v0.x\n"  // 1
                             "if_nz r0.x\n"      // 2
                             "mov r0.y, r0.x\n"  // 3
                             "if_z r0.y\n"       // 4
                             "mov o0.x, r0.y\n"  // 5
                             "ret\n"             // 6
                             "endif\n"           // 7
                             "mov r0.z, r0.x\n"  // 8
                             "else\n"            // 9
                             "mov r0.w, r0.x\n"  // 10
                             "mov r0.w, r0.y\n"  // 11
                             "endif\n"           // 12
                             "mov o0.x, r0.x\n"  // 13
                             "ret\n";            // 14

std::vector<std::uint8_t> bytecode(const std::string& source) {
    const Assembly assembly = assemble(source, "paths.asm");
    EXPECT_FALSE(assembly.error) << assembly.error->to_string();
    return assembly.bytecode;
}

struct PathCase {
    std::vector<bool> enters;  // vector<bool> has no data(): copied into an array below
    int instructions;
    const char* error;
};

class Paths : public testing::TestWithParam<PathCase> {};

TEST_P(Paths, CountWhatThePathReaches) {
    const PathCase& c = GetParam();
    const auto program = bytecode(branches);
    const std::unique_ptr<bool[]> enters(new bool[c.enters.size() + 1]);
    for (std::size_t i = 0; i < c.enters.size(); ++i) enters[i] = c.enters[i];
    const PathCount count = count_path(program, {enters.get(), c.enters.size()});
    EXPECT_EQ(count.instructions, c.instructions);
    EXPECT_EQ(count.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, Paths,
                         testing::Values(PathCase{{true, true}, 6, ""},    // 1-6: out through the inner ret
                                         PathCase{{true, false}, 10, ""},  // 1-4, 7-9, 12-14
                                         PathCase{{false}, 7, ""},         // 1-2, 10-14
                                         PathCase{{}, 0, "more ifs on the path than branch choices"},
                                         PathCase{{true}, 0, "more ifs on the path than branch choices"},
                                         PathCase{{false, true}, 0, "1 branch choices left over"}));

TEST(Paths, AStraightProgramRunsEveryInstruction) {
    const std::string source = header + "mov r0.x, v0.x\nadd r0.x, r0.x, v0.y\nmov o0.x, r0.x\nret\n";
    const Assembly assembly = assemble(source, "straight.asm");
    ASSERT_FALSE(assembly.error);
    const PathCount count = count_path(assembly.bytecode, {});
    EXPECT_EQ(count.error, "");
    EXPECT_EQ(count.instructions, assembly.instruction_count);
    EXPECT_EQ(count.instructions, 4);
}

TEST(Paths, ANonContainerIsRefused) {
    const std::vector<std::uint8_t> junk(40, 0x11);
    const PathCount count = count_path(junk, {});
    EXPECT_EQ(count.instructions, 0);
    EXPECT_EQ(count.error, "not a DXBC container");
}

}  // namespace
}  // namespace mistveil::sm4asm
