// Writes the seed corpora of the fuzz targets, made with the tests' PE builder
// and from known texts.
//   fuzz_seeds DIR   makes DIR/<target>/ for each target, without its "fuzz_"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "rummage/depth_signatures.h"
#include "tests/support/rummage/pe_builder.h"

namespace {

namespace fs = std::filesystem;
using mistveil::testing::Bytes;
using mistveil::testing::PeBuilder;

// Binary mode keeps the bytes as they are; in text mode Windows would turn each 0x0A into CR LF. A
// file already there is replaced.
void write(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fuzz_find record form of a signature (lengths above 255 are cut).
Bytes record(const mistveil::Signature& s) {
    Bytes b = {static_cast<std::uint8_t>(s.length > 255 ? 255 : s.length), static_cast<std::uint8_t>(s.step_count),
               s.invalid};
    // Runs to the length byte just written, not to s.length, so a signature of 300 cells gives 255
    // in the header and exactly 255 cells after it.
    for (std::uint64_t i = 0; i < b[0]; ++i) {
        b.push_back(s.cells[i].wildcard);
        b.push_back(s.cells[i].byte);
    }
    for (std::uint64_t i = 0; i < s.step_count; ++i) {
        b.push_back(static_cast<std::uint8_t>(s.steps[i].kind));
        // Lowest byte first: 0x1234 becomes 34 12 and six zeros. The value is widened to 64 bits
        // before the shift, which goes up to 56 and would be undefined on a narrower type.
        for (int k = 0; k < 8; ++k) {
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(s.steps[i].value) >> (8 * k)));
        }
    }
    return b;
}

// Takes its first part by value and appends to that copy, so a caller's own buffer stays
// unchanged.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// UTF-16, little-endian: the identity record's form.
Bytes utf16_bytes(std::u16string_view text) {
    // U+1F409 is the pair D83D DC09 and comes out as 3D D8 09 DC. No terminator is added: the
    // identity target copies the bytes into a zeroed record and stops at the first zero unit.
    Bytes b;
    for (const char16_t unit : text) {
        b.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        b.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return b;
}

// The fuzz_pattern_search record: length, start, shift, cells.
Bytes search_record(const mistveil::Signature& s, std::uint16_t from, std::uint8_t shift) {
    // The start goes low byte first, so 0x20 is 20 00. Its lowest bit also matters to the target:
    // an odd start stops the first pattern of the pair after one match.
    Bytes b = {static_cast<std::uint8_t>(s.length > 255 ? 255 : s.length), static_cast<std::uint8_t>(from & 0xFF),
               static_cast<std::uint8_t>(from >> 8), shift};
    for (std::uint64_t i = 0; i < b[0]; ++i) {
        b.push_back(s.cells[i].wildcard);
        b.push_back(s.cells[i].byte);
    }
    return b;
}

// Settings texts: the file as saved with the defaults, the kinds of value the
// reader tells apart, and hand edits (comments, trailing commas, a UTF-8 mark).
constexpr std::string_view settings_texts[] = {
    "{\n    \"colour\": [\n        0.10000000149011612,\n        0.10999999940395355,\n        0.12999999523162842\n"
    "    ],\n    \"edge\": 300.0,\n    \"enabled\": true,\n    \"map_kinds_off\": [],\n    \"maps_off\": [],\n"
    "    \"minimap_opacity\": 1.0,\n"
    "    \"mist\": 0.3499999940395355,\n    \"range\": 900.0,\n    \"toggle_key\": \"none\",\n"
    "    \"transition\": 0.6000000238418579\n}",
    R"({"range": 50, "edge": -1, "enabled": false, "mist": true, "minimap_opacity": 1e300})",
    R"({"colour": [2, -1, 0.5, 9], "range": "1200", "edge": null})",
    R"({"range": 2000, "range": [], "colour": [0.5, [0.5], 0.5], "other": {"range": 100}})",
    R"({"range": 1e400})",
    R"([1, 2, 3])",
    R"({"map_kinds_off": ["pvp", "PvP", "moon", 2, ["pvp"]], "maps_off": [1155, 7, 1155, 0, 2147483648, 5.0, "3"]})",
    "// mine\n{\"range\": 1500, /* far */ \"colour\": [0.5, 0.25, 1,], \"toggle_key\": \"Ctrl+F8\",}",
    "\xEF\xBB\xBF{\"x\": \"/* // */\", \"edge\": 100}",
    // Line ends of every kind after a line comment: LF, CR alone (old editors) and CR LF.
    "{ \"range\": 1500, // my fog\r\"edge\": 100, \"toggle_key\": \"Ctrl+F8\"\n}",
    "{\r\n// mine\r\n\"range\": 2000, // far\r\"edge\": 100 // end\n}",
};

// A plain record, then characters outside ASCII with a surrogate pair, a negative size beside an
// escaped pair, and a fraction, for which the reference answers 1 because it takes integers alone.
constexpr std::u16string_view identities[] = {
    u"{\"name\":\"Tarnwick\",\"profession\":4,\"spec\":0,\"race\":3,\"map_id\":1452,\"world_id\":0,"
    u"\"team_color_id\":0,\"commander\":false,\"map\":1452,\"fov\":0.873,\"uisz\":1}",
    u"{\"name\":\"Zo\u00eb \u00c6rwyn \U0001F409\",\"uisz\":3}",
    u"{\"uisz\":-2,\"name\":\"\\ud83d\\udc09\"}",
    u"{\"uisz\":2.5}",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    // The directories must exist before the first write, as an ofstream creates a file but not its
    // parents. Ones left from an earlier run are accepted.
    for (const char* target : {"parse_headers", "find", "pattern_search", "settings", "identity"}) {
        fs::create_directories(dir / target);
    }
    // A fixed seed, so that the generator gives the same sequence on every run.
    std::mt19937 rng(1);

    // The offsets of the planted functions belong with the unwind ranges below: counted from
    // 0x1000, 0x10 lies in the first range and 0x300 starts the second. Move them together.
    Bytes code(0x600, 0xCC);
    mistveil::testing::plant(code, 0x10, mistveil::testing::names_function(rng));
    mistveil::testing::plant(code, 0x300, mistveil::testing::marks_function(rng));
    PeBuilder game;
    game.add_section(code);
    const std::uint32_t pdata =
        game.add_section(mistveil::testing::unwind_entries({{0x1000, 0x1100}, {0x1300, 0x1400}}),
                         mistveil::testing::data_characteristics, ".pdata");
    // Two entries of 12 bytes each, the size of an x64 unwind entry; a third would make this 36.
    game.set_exception_directory(pdata, 24);
    PeBuilder pe32;
    pe32.pe32 = true;
    pe32.image_base = 0x400000;
    pe32.add_section(Bytes(0x80, 0x90));
    PeBuilder bss;
    bss.add_section(Bytes(0x40, 0xC3));
    bss.add_section(Bytes{}, mistveil::testing::data_characteristics, ".bss");
    // The section has no bytes in the file but 0x2000 in memory. The index is valid only once both
    // sections have been added.
    bss.sections[1].virtual_size = 0x2000;

    write(dir / "parse_headers" / "game", game.build());
    write(dir / "parse_headers" / "pe32", pe32.build());
    write(dir / "parse_headers" / "bss", bss.build());
    // Works on a copy, because the find seeds below still need the whole image. 0x500 bytes are
    // fewer than the 0x600 of the code section alone, so a file of that size can't hold it.
    PeBuilder cut = game;
    cut.file_size = 0x500;
    write(dir / "parse_headers" / "cut", cut.build());

    write(dir / "find" / "names", joined(record(mistveil::names_signature), game.build()));
    write(dir / "find" / "marks", joined(record(mistveil::marks_signature), game.build()));
    // The same signature over the bare code, with no PE headers in front of it.
    write(dir / "find" / "names_raw", joined(record(mistveil::names_signature), code));
    // Five cells and four steps, so its record takes 3 + 5 * 2 + 4 * 9 = 49 bytes before the image
    // begins.
    const mistveil::Signature follow = mistveil::make_signature("E8 ?? ?? ?? ??", {{mistveil::StepKind::AdvWcard, 1},
                                                                                   {mistveil::StepKind::FollowRel32, 0},
                                                                                   {mistveil::StepKind::FuncStart, 0},
                                                                                   {mistveil::StepKind::NamesText, 0}});
    write(dir / "find" / "follow", joined(record(follow), game.build()));

    write(dir / "pattern_search" / "names", joined(search_record(mistveil::names_signature, 0, 0), code));
    // Starts past the function planted at 0x10 and before the one at 0x300, with the data 7 bytes
    // off a 64-byte boundary.
    write(dir / "pattern_search" / "marks", joined(search_record(mistveil::marks_signature, 0x20, 7), code));
    // In 256 equal bytes this matches at every offset from 0 to 253, so overlapping matches are
    // covered. The pattern is its own mirror image, and the odd start 3 limits the first of the
    // pair to one match.
    write(dir / "pattern_search" / "two_cells",
          joined(search_record(mistveil::make_signature("CC ?? CC", {}), 3, 31), Bytes(0x100, 0xCC)));
    // The index is the file name, so an entry put in the middle of the array renames the seeds
    // after it.
    for (std::size_t i = 0; i < std::size(settings_texts); ++i) {
        write(dir / "settings" / std::to_string(i), text_bytes(settings_texts[i]));
    }
    for (std::size_t i = 0; i < std::size(identities); ++i) {
        write(dir / "identity" / std::to_string(i), utf16_bytes(identities[i]));
    }
    return 0;
}
