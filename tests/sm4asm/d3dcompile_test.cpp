// Wine's D3DCompile as an independent oracle: its containers carry checksums
// that ours must reproduce, and its programs must read back through our
// disassembler and reassemble to the very same chunks.
#include <windows.h>

#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "disassembler.h"
#include "dxbc.h"

namespace mistveil::sm4asm {
namespace {

// Compiles small HLSL programs with D3DCompile and uses the resulting containers as reference data
// for the project's own code. One test recomputes each container's checksum and compares it with
// the stored one. The other runs each program through disassemble, assemble and parse_container
// and compares the chunks. Both draw on the same table of sources, and the checksum test adds
// generated ones to vary the container size.
struct Source {
    const char* profile;
    const char* hlsl;
};

// Programs of different lengths, so that the checksum's last block takes both paths.
const Source sources[] = {
    {"ps_4_0", "void main(out float4 o : SV_Target) { o = float4(1, 0, 0, 1); }"},
    {"ps_4_0", "float4 main(float4 p : SV_Position) : SV_Target { return p * 0.5 + 0.25; }"},
    {"vs_4_0", "float4 main(float4 p : POSITION) : SV_Position { return p.yxzw; }"},
    {"ps_4_0",
     "cbuffer c : register(b0) { float4 a; float4 b; };\n"
     "float4 main(float4 p : SV_Position) : SV_Target { return a * p + b * dot(a.xyz, b.xyz); }"},
    {"ps_4_0",
     "cbuffer c : register(b0) { float4 a; float4 b; float4 k; };\n"
     "float4 main(float4 p : SV_Position) : SV_Target {\n"
     "  float4 x = max(a * p, b) - min(k, a); return x * x + abs(-p.wzyx); }"},
};

// Returns the container bytes, or an empty vector when no code came back. Both blobs belong to the
// caller, so each is copied out and then released.
std::vector<std::uint8_t> compile(const Source& source) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = D3DCompile(source.hlsl, std::strlen(source.hlsl), "test.hlsl", nullptr, nullptr, "main",
                                  source.profile, 0, 0, &code, &errors);
    std::string message;
    if (errors) {
        message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        errors->Release();
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return one. Callers therefore still run after a failed compile.
    EXPECT_EQ(hr, S_OK) << message;
    std::vector<std::uint8_t> bytes;
    if (code) {
        const auto* data = static_cast<const std::uint8_t*>(code->GetBufferPointer());
        bytes.assign(data, data + code->GetBufferSize());
        code->Release();
    }
    return bytes;
}

// Gives the first chunk with that code, or null. The pointer refers into the caller's vector, so
// that vector must outlive it.
const Chunk* find(const std::vector<Chunk>& chunks, const char* fourcc) {
    for (const Chunk& chunk : chunks)
        if (std::memcmp(chunk.fourcc.data(), fourcc, 4) == 0) return &chunk;
    return nullptr;
}

TEST(D3DCompile, ChecksumsAgree) {
    // Semantic names of 3, 7, 11, ... letters move the container's size 4 bytes
    // at a time, so the checksum's last block takes both of its paths.
    std::vector<std::string> padded;
    // Three letters and their terminating NUL fill 4 bytes, seven fill 8, so no step is lost to
    // alignment padding. Sixteen steps of 4 bytes span one whole 64-byte checksum block.
    for (int letters = 3; letters <= 63; letters += 4)
        padded.push_back("float4 main(float4 p : " + std::string(std::size_t(letters), 'N') +
                         ") : SV_Target { return p; }");
    std::vector<Source> all(std::begin(sources), std::end(sources));
    // Source holds only a borrowed pointer, so padded must be complete before this loop and stay
    // alive until the last compile.
    for (const std::string& hlsl : padded) all.push_back({"ps_4_0", hlsl.c_str()});

    std::vector<std::size_t> remainders;
    for (const Source& source : all) {
        SCOPED_TRACE(source.hlsl);
        const auto bytes = compile(source);
        // The fixed header takes 32 bytes, so this also keeps the slice of bytes 4 to 19, where
        // the checksum is stored, within the vector.
        ASSERT_GT(bytes.size(), 32u);
        const auto sum = dxbc_checksum(bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(sum.begin(), sum.end()),
                  std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 20));
        // The sum covers the bytes from 20 on in blocks of 64. A remainder under 56 fits in one
        // padded last block, while 56 or more needs a second one.
        remainders.push_back((bytes.size() - 20) % 64);
    }
    const bool short_tail = std::any_of(remainders.begin(), remainders.end(), [](std::size_t r) { return r < 56; });
    const bool long_tail = std::any_of(remainders.begin(), remainders.end(), [](std::size_t r) { return r >= 56; });
    EXPECT_TRUE(short_tail && long_tail) << "the sources no longer cover both padding paths: "
                                         << testing::PrintToString(remainders);
}

TEST(D3DCompile, ProgramsReassembleToTheSameChunks) {
    for (const Source& source : sources) {
        SCOPED_TRACE(source.hlsl);
        const auto bytes = compile(source);
        const Disassembly text = disassemble(bytes);
        ASSERT_TRUE(text.error.empty()) << text.error;
        EXPECT_TRUE(text.checksum_ok);
        const Assembly ours = assemble(text.text, "from_d3dcompile.asm");
        ASSERT_FALSE(ours.error) << ours.error->to_string() << "\n" << text.text;

        std::string error;
        const auto theirs_chunks = parse_container(bytes, error);
        const auto our_chunks = parse_container(ours.bytecode, error);
        ASSERT_TRUE(theirs_chunks && our_chunks) << error;
        // Only the signatures and the program are compared. A compiler's container can hold
        // further chunks, such as reflection data, so the whole files need not match.
        for (const char* fourcc : {"ISGN", "OSGN", "SHDR"}) {
            const Chunk* theirs = find(*theirs_chunks, fourcc);
            const Chunk* mine = find(*our_chunks, fourcc);
            ASSERT_TRUE(theirs && mine) << fourcc;
            EXPECT_EQ(mine->data, theirs->data) << fourcc << "\n" << text.text;
        }
    }
}

}  // namespace
}  // namespace mistveil::sm4asm
