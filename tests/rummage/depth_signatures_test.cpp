// The two depth-hiding records cell by cell and step by step against their
// expected bytes and steps, and lookups of them in images that hold the functions.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>

#include "rummage/depth_signatures.h"
#include "tests/support/rummage/pe_builder.h"
#include "tests/support/rummage/test_image.h"

namespace mistveil {
namespace {

using testing::Bytes;

// Each record's expected cells, written out independently of the record's
// own text, sixteen cells a row.
const char* const names_rows[] = {
    "48 8B C4 48 89 58 18 48 89 70 20 55 57 41 57 48", "8D 68 A1 48 81 EC 90 00 00 00 48 83 B9 ?? ?? ??",
    "?? 00 0F 57 C0 4C 89 70 10 4C 8B F9 0F 29 78 C8", "0F 57 FF 0F 11 45 0F C7 45 E7 00 00 00 00 0F 84",
    "?? ?? ?? ?? 0F 29 70 D8 E8 ?? ?? ?? ?? 48 8B F8", "48 8B 08 48 8B 99 ?? ?? ?? ?? 49 8B 8F ?? ?? ??",
    "?? 48 8B 11 4C 8B 82 ?? ?? ?? ?? 48 8D 55 EF 41", "FF D0 4C 8D 4D E7 48 8B D0 4C 8D 45 1F 48 8B CF",
    "FF D3 E8 ?? ?? ?? ?? F3 0F 10 75 E7 48 8B F8 41", "8B 9F ?? ?? ?? ?? 48 8B 08 48 8B 71 60 E8 ?? ??",
    "?? ?? 8B D3 48 8B 08 4C 8B 41 40 48 8B C8 41 FF", "D0 85 C0 74",
};
// Eleven full rows and a last one of 13 cells make the 189 cells the test expects. A cell added or
// dropped here shows up as a text mismatch against the record.
const char* const marks_rows[] = {
    "40 53 55 56 57 41 54 41 55 41 56 41 57 48 81 EC", "B8 01 00 00 0F 29 B4 24 A0 01 00 00 48 8B 05 ??",
    "?? ?? ?? 48 33 C4 48 89 84 24 90 01 00 00 4C 8B", "B4 24 20 02 00 00 4D 8B E1 48 8B BC 24 28 02 00",
    "00 4D 8B F8 48 8B B4 24 30 02 00 00 8B EA 48 8B", "9C 24 38 02 00 00 44 8B E9 F3 0F 10 B4 24 40 02",
    "00 00 E8 ?? ?? ?? ?? 4C 8D 4C 24 30 48 8B D3 4C", "8D 44 24 38 48 8B 08 4C 8B 91 88 02 00 00 48 8B",
    "C8 41 FF D2 E8 ?? ?? ?? ?? F3 0F 10 05 ?? ?? ??", "?? 48 8D 54 24 50 F3 0F 10 1D ?? ?? ?? ?? F3 0F",
    "10 54 24 30 48 8B 08 F3 0F 11 74 24 28 F3 0F 11", "44 24 20 4C 8B 41 60 48 8B C8 41 FF D0",
};

// Writes the cells in the same form as the rows above, so that one string comparison covers
// literals and wildcards together and a failure prints both patterns in full.
std::string cells_text(const Signature& s) {
    std::ostringstream out;
    for (std::uint64_t i = 0; i < s.length; ++i) {
        // Two hex digits and the terminating NUL need three chars, so the widest byte, FF, fits.
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X", s.cells[i].byte);
        out << (i == 0 ? "" : " ") << (s.cells[i].wildcard != 0 ? "??" : cell);
        EXPECT_TRUE(s.cells[i].wildcard == 0 || (s.cells[i].wildcard == 1 && s.cells[i].byte == 0)) << "cell " << i;
    }
    return out.str();
}

// N is deduced from the array, so both tables can be passed without their row counts.
template <std::size_t N>
std::string joined(const char* const (&rows)[N]) {
    std::string out;
    for (const char* row : rows) {
        // The separator is added only once something has been written, which keeps the result free
        // of a leading space that cells_text would not produce.
        out += (out.empty() ? "" : " ") + std::string(row);
    }
    return out;
}

// Gives each run of adjacent wildcards as its first and last cell, both inclusive. Cells 29 to 32
// open a run as {29, 29}, and the next three cells raise its end until it reads {29, 32}.
std::vector<std::pair<std::uint64_t, std::uint64_t>> wildcard_runs(const Signature& s) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::uint64_t i = 0; i < s.length; ++i) {
        // The test for i == 0 has to come first: the index is unsigned, and i - 1 would wrap at
        // the first cell.
        if (s.cells[i].wildcard != 0 && (i == 0 || s.cells[i - 1].wildcard == 0)) {
            runs.emplace_back(i, i);
        }
        if (s.cells[i].wildcard != 0) {
            // There is always a run to extend, because the first wildcard of a run has just added
            // it in this same pass.
            runs.back().second = i;
        }
    }
    return runs;
}

// Holds for both records: they are marked valid, none of their step slots carries a text pointer,
// and the cells past the pattern's length are still zero.
void expect_plain_record(const Signature& s) {
    EXPECT_EQ(s.invalid, 0);
    for (const Step& step : s.steps) {
        EXPECT_EQ(step.text, nullptr);
        EXPECT_EQ(step.wide_text, nullptr);
    }
    for (std::uint64_t i = s.length; i < max_pattern_cells; ++i) {
        EXPECT_TRUE(s.cells[i].wildcard == 0 && s.cells[i].byte == 0) << "unused cell " << i;
    }
}

TEST(DepthSignatures, NamesRecordHasTheExpectedCellsWildcardsAndSteps) {
    const Signature& s = names_signature;
    EXPECT_EQ(s.length, 180u);
    EXPECT_EQ(cells_text(s), joined(names_rows));
    using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The runs repeat what the text comparison covers, but as indexes, which are what the AdvWcard
    // steps count by.
    EXPECT_EQ(wildcard_runs(s),
              (Runs{{29, 32}, {64, 67}, {73, 76}, {86, 89}, {93, 96}, {103, 106}, {131, 134}, {146, 149}, {158, 161}}));
    EXPECT_EQ(s.cells[0].wildcard, 0);  // the anchor
    EXPECT_EQ(s.cells[0].byte, 0x48);
    expect_plain_record(s);
    ASSERT_EQ(s.step_count, 10u);
    // PushAddr saves the match start and the closing PopAddr brings it back, so the lookup gives
    // the function's entry and not the last tested displacement. In between, the AdvWcard counts
    // pick the runs at 29, 93, 103 and 146; for instance, 4 from cell 29 goes by way of 64, 73 and
    // 86 to 93.
    const std::pair<StepKind, std::int64_t> steps[] = {
        {StepKind::PushAddr, 0},   {StepKind::AdvWcard, 1}, {StepKind::CheckU32, 168}, {StepKind::AdvWcard, 4},
        {StepKind::CheckU32, 168}, {StepKind::AdvWcard, 1}, {StepKind::CheckU32, 464}, {StepKind::AdvWcard, 2},
        {StepKind::CheckU32, 192}, {StepKind::PopAddr, 0}};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(s.steps[i].kind, steps[i].first) << "step " << i;
        EXPECT_EQ(s.steps[i].value, steps[i].second) << "step " << i;
    }
    // Slots past step_count must stay zero, so no stray step lies behind the ten.
    for (std::size_t i = 10; i < max_steps; ++i) {
        EXPECT_EQ(static_cast<int>(s.steps[i].kind), 0);
        EXPECT_EQ(s.steps[i].value, 0);
    }
}

TEST(DepthSignatures, MarksRecordHasTheExpectedCellsAndNoSteps) {
    const Signature& s = marks_signature;
    EXPECT_EQ(s.length, 189u);
    EXPECT_EQ(cells_text(s), joined(marks_rows));
    using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(wildcard_runs(s), (Runs{{31, 34}, {99, 102}, {133, 136}, {141, 144}, {154, 157}}));
    EXPECT_EQ(s.cells[0].byte, 0x40);
    expect_plain_record(s);
    // Without steps a match's own start is the result, so the pattern has to begin at the
    // function's first byte.
    EXPECT_EQ(s.step_count, 0u);
    for (const Step& step : s.steps) {
        EXPECT_EQ(static_cast<int>(step.kind), 0);
        EXPECT_EQ(step.value, 0);
    }
}

// The cursor after each AdvWcard of the names program stands at the start of
// the wildcard run that the next step tests: run the program only up to that
// step and see where the position is.
TEST(DepthSignatures, NamesStepsReachEachTestedWildcardRun) {
    std::mt19937 rng(3);
    testing::PeBuilder pe;
    // The section starts at RVA 0x1000, so the function planted at 0x100 is expected at 0x1100.
    Bytes text(0x400, 0xCC);
    testing::plant(text, 0x100, testing::names_function(rng));
    pe.add_section(text);
    testing::TestImage image(pe);
    const std::uint32_t match = 0x1100;
    // Each pair is the number of steps to run and the cell they must reach. Two steps stop just
    // before the first CheckU32, at cell 29, or RVA 0x111D.
    for (const auto& [steps, cursor] : {std::pair{2, 29}, {4, 93}, {6, 103}, {8, 146}}) {
        Signature prefix = names_signature;
        // Only the copy is shortened; the steps behind the new count stay in place but are not
        // run.
        prefix.step_count = static_cast<std::uint64_t>(steps);
        const StepResult r = run_steps(image.view(), prefix, match);
        ASSERT_TRUE(r.ok) << steps;
        EXPECT_EQ(r.rva, match + static_cast<std::uint64_t>(cursor)) << steps;
    }
    EXPECT_EQ(find(image.view(), names_signature), image.pointer(match));
}

class Planted : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts from this same seed and
    // its bytes do not depend on which tests ran before.
    std::mt19937 rng{42};
};

TEST_F(Planted, BothFunctionsOnceGiveTheirTwoEntries) {
    Bytes text(0x2000, 0xCC);
    testing::plant(text, 0x230, testing::names_function(rng));
    testing::plant(text, 0x1010, testing::marks_function(rng));
    testing::PeBuilder pe;
    pe.add_section(text);
    testing::TestImage image(pe);
    image.view().load_base = 0x7FF7A0000000;
    EXPECT_EQ(find(image.view(), names_signature), image.pointer(0x1230));
    EXPECT_EQ(find(image.view(), marks_signature), image.pointer(0x2010));
    // The pair lookup must give the same entries as the two single ones, in the order of its
    // arguments.
    const std::array<void*, 2> both = find_both(image.view(), names_signature, marks_signature);
    EXPECT_EQ(both[0], image.pointer(0x1230));
    EXPECT_EQ(both[1], image.pointer(0x2010));
}

// In one sweep, one signature's ambiguity ends its own search only.
TEST_F(Planted, BothInOneSweepWithMarksTwiceGiveTheNamesAlone) {
    Bytes text(0x2000, 0xCC);
    testing::plant(text, 0x100, testing::marks_function(rng));
    testing::plant(text, 0x800, testing::marks_function(rng));
    testing::plant(text, 0x1400, testing::names_function(rng));
    testing::PeBuilder pe;
    pe.add_section(text);
    testing::TestImage image(pe);
    const std::array<void*, 2> both = find_both(image.view(), names_signature, marks_signature);
    // Both copies of the marks function lie before the names function, so a sweep that ended at
    // the second copy would never reach 0x2400.
    EXPECT_EQ(both[0], image.pointer(0x2400));
    EXPECT_EQ(both[1], nullptr);
    const std::array<SearchReport, 2> reports = search_both(image.view(), names_signature, marks_signature);
    EXPECT_TRUE(reports[1].ambiguous);
    EXPECT_EQ(reports[1].second_match_rva, 0x1800u);
    EXPECT_EQ(reports[0].matches, 1u);
}

TEST_F(Planted, EachCheckedDisplacementMustHoldItsValue) {
    for (const auto& [cell, value] : testing::names_checked_values()) {
        Bytes function = testing::names_function(rng);
        // The displacement lies under wildcards, so the pattern still matches and only the
        // CheckU32 can turn the place down. The function is made anew for each round, which leaves
        // one wrong value at a time.
        testing::put_u32(function, cell, value + 8);
        Bytes text(0x400, 0xCC);
        testing::plant(text, 0x40, function);
        testing::PeBuilder pe;
        pe.add_section(text);
        testing::TestImage image(pe);
        EXPECT_EQ(find(image.view(), names_signature), nullptr) << "cell " << cell;
        // One failed match shows that the pattern was found and its steps refused it; a null
        // result alone could also mean that nothing matched.
        EXPECT_EQ(search(image.view(), names_signature).failed_matches, 1u);
    }
}

TEST_F(Planted, MarksTwiceOrOnlyInDataIsNotFound) {
    {
        Bytes text(0x800, 0xCC);
        testing::plant(text, 0x40, testing::marks_function(rng));
        testing::plant(text, 0x400, testing::marks_function(rng));
        testing::PeBuilder pe;
        pe.add_section(text);
        testing::TestImage image(pe);
        EXPECT_EQ(find(image.view(), marks_signature), nullptr);
    }
    Bytes data(0x400, 0);
    testing::plant(data, 0x40, testing::marks_function(rng));
    testing::PeBuilder pe;
    // The code section is filler only, so the sole copy is in a section that is not executable.
    pe.add_section(Bytes(0x400, 0xCC));
    pe.add_section(data, testing::data_characteristics, ".rdata");
    testing::TestImage image(pe);
    EXPECT_EQ(find(image.view(), marks_signature), nullptr);
}

}  // namespace
}  // namespace mistveil
