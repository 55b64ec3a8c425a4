// Bad input: the file, line and column of the fault and what was expected; no bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "assembler.h"

namespace mistveil::sm4asm {
namespace {

// Feeds faulty shader texts to the assembler and checks the exact place and wording of the error,
// first through assemble and then through the command-line program. Most cases append a faulty
// line to this valid seven-line prologue, so the reported line is usually 8, or later when the
// fault shows only further down. Adding or removing a prologue line shifts the expected line of
// each case built on it. The command test also checks which output files exist after a failed and
// a successful run.
const std::string header =
    "ps_4_0\n"                                                 // 1
    ".input SV_Position 0 v0.xyzw float position\n"            // 2
    ".output SV_Target 0 o0.xyzw float none\n"                 // 3
    "dcl_constantbuffer cb0[7], immediateIndexed\n"            // 4
    "dcl_input_ps_siv linear noperspective v0.xy, position\n"  // 5
    "dcl_output o0.xyzw\n"                                     // 6
    "dcl_temps 4\n";                                           // 7; the case's line is 8

// Lines and columns count from 1, so an empty source is reported at 1:1.
struct ErrorCase {
    std::string source;
    int line;
    int column;
    std::string message;  // a part of the message
};

class BadInput : public testing::TestWithParam<ErrorCase> {};

TEST_P(BadInput, NamesThePlaceAndWhatWasExpected) {
    const ErrorCase& c = GetParam();
    const Assembly assembly = assemble(c.source, "shaders/bad.asm");
    // Has to stop the test here, since the checks below dereference the error.
    ASSERT_TRUE(assembly.error) << c.source;
    // A failed assembly must hand back no partial program, so a caller cannot mistake it for a
    // result.
    EXPECT_TRUE(assembly.bytecode.empty());
    EXPECT_EQ(assembly.error->file, "shaders/bad.asm");
    EXPECT_EQ(assembly.error->line, c.line) << assembly.error->to_string();
    EXPECT_EQ(assembly.error->column, c.column) << assembly.error->to_string();
    EXPECT_NE(assembly.error->message.find(c.message), std::string::npos) << assembly.error->to_string();
    // Pins the full file:line:column form of the diagnostic, while the table itself holds only a
    // fragment of each message.
    EXPECT_EQ(assembly.error->to_string(), "shaders/bad.asm:" + std::to_string(c.line) + ":" +
                                               std::to_string(c.column) + ": error: " + assembly.error->message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    testing::Values(
        ErrorCase{"", 1, 1, "expected vs_4_0 or ps_4_0"},
        ErrorCase{"// a comment\n  ps_5_0\n", 2, 3, "expected vs_4_0 or ps_4_0"},
        ErrorCase{header + "mvo r0.x, r1.x\nret\n", 8, 1, "unknown instruction 'mvo'"},
        ErrorCase{header + "add r0.x r1.x, r2.x\nret\n", 8, 10, "expected ','"},
        ErrorCase{header + "mov r0.x, r1.xy\nret\n", 8, 14, "a swizzle of four components or a single component"},
        ErrorCase{header + "mov r0.yx, r1.x\nret\n", 8, 8, "component mask"},
        ErrorCase{header + "mov r4.x, r0.x\nret\n", 8, 5, "beyond dcl_temps 4"},
        ErrorCase{header + "mov r0.x, cb0[7].x\nret\n", 8, 11, "beyond the declared 7 rows"},
        ErrorCase{header + "mov r0.x, cb1[0].x\nret\n", 8, 11, "cb1 is not declared"},
        ErrorCase{header + "mov r0.x, v0.z\nret\n", 8, 11, "v0.z is not declared"},
        ErrorCase{header + "mov r0.x, v1.x\nret\n", 8, 11, "v1.x is not declared"},
        ErrorCase{header + "iadd r0.x, r0.x, l(1.5)\nret\n", 8, 20, "expected an integer"},
        ErrorCase{header + "mov r0.xy, l(1, 2)\nret\n", 8, 18, "1 or 4 values"},
        ErrorCase{header + "mov r0.x, l(1.0e99)\nret\n", 8, 13, "finite"},
        ErrorCase{header + "ieq_sat r0.x, r0.x, r0.y\nret\n", 8, 1, "ieq takes no _sat"},
        ErrorCase{header + "mov l(1), r0.x\nret\n", 8, 5, "expected a destination register"},
        ErrorCase{header + "mov -r0.x, r0.x\nret\n", 8, 5, "takes no modifier"},
        ErrorCase{header + "mov r0.x, |r0.x\nret\n", 8, 16, "expected '|'"},
        ErrorCase{header + "mov r0, t0.xyzw\nret\n", 8, 9, "t register"},
        ErrorCase{header + "ld r0.x, r1.xyzw, r2.xyzw\nret\n", 8, 19, "expected a t register"},
        ErrorCase{header + "mov r0.x, r1.x\ndcl_temps 5\nret\n", 9, 1, "declarations must come before"},
        ErrorCase{header + "ret ret\n", 8, 5, "expected the end of the line"},
        ErrorCase{header + "if_nz r0.x\nret\n", 10, 1, "expected endif"},
        ErrorCase{header + "endif\nret\n", 8, 1, "endif without if"},
        ErrorCase{header + ".else\nret\n", 8, 1, ".else without .ifdef"},
        ErrorCase{header + "  .endif\nret\n", 8, 3, ".endif without .ifdef"},
        ErrorCase{header + ".ifdef a\n.else\n.else\n.endif\nret\n", 10, 1, ".else given twice"},
        ErrorCase{header + ".ifdef a\nret\n", 8, 1, "expected .endif before the end"},
        ErrorCase{header + ".ifdef a b\n.endif\nret\n", 8, 10, "expected the end of the line"},
        ErrorCase{header + ".ifdef\n.endif\nret\n", 8, 7, "expected a name"},
        ErrorCase{header + "mov o0.xyzw, r0.xyzw\n", 9, 1, "expected ret"},
        ErrorCase{"vs_4_0\n.input SV_VertexID 0 v0.x uint vertex_id\n.output SV_Position 0 o0.xyzw float position\n"
                  "dcl_input_sgv v0.x, instance_id\ndcl_output_siv o0.xyzw, position\nret\n",
                  4, 15, "declared as instance_id but its signature element says vertex_id"},
        ErrorCase{"vs_4_0\n.input SV_VertexID 0 v0.x uint vertex_id\n"
                  "dcl_input_sgv v0.x, vertex_id\ndcl_output_siv o0.xyzw, position\nret\n",
                  4, 16, "o0.xyzw has no .output element"},
        ErrorCase{"vs_4_0\n.input SV_VertexID 0 v0.x uint vertex_idd\nret\n", 2, 32, "expected a system value"},
        ErrorCase{"vs_4_0\n.input SV_VertexID 0 o0.x uint vertex_id\nret\n", 2, 22, "expected a v register"},
        ErrorCase{"ps_4_0\ndcl_input_sgv v0.x, vertex_id\nret\n", 2, 1, "dcl_input_ps"},
        ErrorCase{"ps_4_0\ndcl_input_ps smooth v0.x\nret\n", 2, 14, "expected an interpolation mode"}));

TEST(Command, ReportsAndWritesNothingOnBadInput) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "sm4asm_command";
    fs::create_directories(dir);
    const fs::path source = dir / "bad.asm";
    const fs::path blob = dir / "bad.dxbc";
    const fs::path header_file = dir / "bad.h";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(source) << header << "mov r0.x, r9.x\nret\n";
    std::ofstream(blob) << "stale";  // an earlier build's output must not survive
    std::ofstream(header_file) << "stale";

    // popen captures standard output only, so the redirection is needed for diagnostics written to
    // standard error to reach the comparison.
    const std::string command = std::string(SM4ASM_COMMAND) + " " + source.string() + " -o " + blob.string() +
                                " --header " + header_file.string() + " --symbol bad_bytecode 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for the command and yields its exit status, so it comes after the output has
    // been read to its end.
    const int status = pclose(pipe);
    EXPECT_NE(status, 0);
    // An exact match, so additional output would fail too. The prologue has seven lines, and r9
    // starts at column 11 of the eighth.
    EXPECT_EQ(output, source.string() + ":8:11: error: r9 is beyond dcl_temps 4\n");
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_FALSE(fs::exists(header_file));

    // The same command line is run again on a corrected source. Its success shows that the files
    // were absent before because of the error and not because of wrong paths or options.
    std::ofstream(source) << header << "mov o0.xyzw, l(1.0, 0, 0, 1.0)\nret\n";
    pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_TRUE(fs::exists(blob));
    // More than the 32 bytes of a bare container header, so the file holds at least some chunk
    // data.
    EXPECT_GT(fs::file_size(blob), 32u);
    EXPECT_TRUE(fs::exists(header_file));
}

}  // namespace
}  // namespace mistveil::sm4asm
