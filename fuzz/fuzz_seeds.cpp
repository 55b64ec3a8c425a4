// Writes the seed corpora of the fuzz targets, made with the tests' PE builder.
//   fuzz_seeds DIR   makes DIR/parse_headers/ and DIR/find/
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "rummage/depth_signatures.h"
#include "tests/rummage/support/pe_builder.h"

namespace {

namespace fs = std::filesystem;
using mistveil::testing::Bytes;
using mistveil::testing::PeBuilder;

void write(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fuzz_find record form of a signature (lengths above 255 are cut).
Bytes record(const mistveil::Signature& s) {
    Bytes b = {static_cast<std::uint8_t>(s.length > 255 ? 255 : s.length), static_cast<std::uint8_t>(s.step_count),
               s.invalid};
    for (std::uint64_t i = 0; i < b[0]; ++i) {
        b.push_back(s.cells[i].wildcard);
        b.push_back(s.cells[i].byte);
    }
    for (std::uint64_t i = 0; i < s.step_count; ++i) {
        b.push_back(static_cast<std::uint8_t>(s.steps[i].kind));
        for (int k = 0; k < 8; ++k) {
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(s.steps[i].value) >> (8 * k)));
        }
    }
    return b;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir / "parse_headers");
    fs::create_directories(dir / "find");
    std::mt19937 rng(1);

    Bytes code(0x600, 0xCC);
    mistveil::testing::plant(code, 0x10, mistveil::testing::names_function(rng));
    mistveil::testing::plant(code, 0x300, mistveil::testing::marks_function(rng));
    PeBuilder game;
    game.add_section(code);
    const std::uint32_t pdata =
        game.add_section(mistveil::testing::unwind_entries({{0x1000, 0x1100}, {0x1300, 0x1400}}),
                         mistveil::testing::data_characteristics, ".pdata");
    game.set_exception_directory(pdata, 24);
    PeBuilder pe32;
    pe32.pe32 = true;
    pe32.image_base = 0x400000;
    pe32.add_section(Bytes(0x80, 0x90));
    PeBuilder bss;
    bss.add_section(Bytes(0x40, 0xC3));
    bss.add_section(Bytes{}, mistveil::testing::data_characteristics, ".bss");
    bss.sections[1].virtual_size = 0x2000;

    write(dir / "parse_headers" / "game", game.build());
    write(dir / "parse_headers" / "pe32", pe32.build());
    write(dir / "parse_headers" / "bss", bss.build());
    PeBuilder cut = game;
    cut.file_size = 0x500;
    write(dir / "parse_headers" / "cut", cut.build());

    write(dir / "find" / "names", joined(record(mistveil::names_signature), game.build()));
    write(dir / "find" / "marks", joined(record(mistveil::marks_signature), game.build()));
    write(dir / "find" / "names_raw", joined(record(mistveil::names_signature), code));
    const mistveil::Signature follow = mistveil::make_signature("E8 ?? ?? ?? ??", {{mistveil::StepKind::AdvWcard, 1},
                                                                                   {mistveil::StepKind::FollowRel32, 0},
                                                                                   {mistveil::StepKind::FuncStart, 0},
                                                                                   {mistveil::StepKind::NamesText, 0}});
    write(dir / "find" / "follow", joined(record(follow), game.build()));
    return 0;
}
