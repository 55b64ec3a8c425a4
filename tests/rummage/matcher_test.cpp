// The matcher: which regions and offsets are candidates, the first result and
// the stop on ambiguity, and every kind of step.
#include <gtest/gtest.h>

#include <cstring>

#include "rummage/signature.h"
#include "tests/support/rummage/pe_builder.h"
#include "tests/support/rummage/test_image.h"

namespace mistveil {
namespace {

using testing::Bytes;
using testing::PeBuilder;
using testing::TestImage;

// Filler for code sections. No literal cell in this file's patterns is 0xCC, so a literal can
// match only where a test has put bytes.
Bytes code(std::size_t size) { return Bytes(size, 0xCC); }

// Overwrites in place and does not grow the buffer: the caller must keep at plus the number of
// bytes within its size.
void put(Bytes& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Leaves both text pointers null. The NamesText and NamesWideText cases that need a text spell out
// the whole Step instead.
Step step(StepKind kind, std::int64_t value = 0) { return Step{kind, value, nullptr, nullptr}; }

// Where the builder places the first section added. Expected addresses are this plus an offset
// into the section's bytes.
constexpr std::uint32_t text_rva = 0x1000;

TEST(Find, NoStepsGivesTheMatchStartPlusTheLoadBase) {
    Bytes text = code(0x200);
    // The 0x99 stands under the wildcard cell, so its value must not matter.
    put(text, 0x40, {0x12, 0x34, 0x99, 0x56});
    PeBuilder pe;
    pe.add_section(text);
    TestImage image(pe);
    const Signature s = make_signature("12 34 ?? 56", {});
    EXPECT_EQ(find(image.view(), s), image.pointer(text_rva + 0x40));
    // The image's bytes stay where they are and only the base changes. The result must follow it,
    // to 0x7FF612341040, which shows that the lookup adds the view's base to the RVA.
    image.view().load_base = 0x7FF612340000;
    EXPECT_EQ(find(image.view(), s), reinterpret_cast<void*>(std::uintptr_t{0x7FF612340000 + text_rva + 0x40}));
}

TEST(Find, InvalidOrEmptySignaturesFindNothing) {
    Bytes text = code(0x100);
    put(text, 0x10, {0x12, 0x34});
    PeBuilder pe;
    pe.add_section(text);
    TestImage image(pe);
    Signature s = make_signature("12 34", {});
    // Proves that the pattern can be found here, so the null results below come from the flag and
    // from the length.
    ASSERT_NE(find(image.view(), s), nullptr);
    s.invalid = 1;
    EXPECT_EQ(find(image.view(), s), nullptr);
    // The flag is cleared again so that the empty length is tested on its own.
    s.invalid = 0;
    s.length = 0;
    EXPECT_EQ(find(image.view(), s), nullptr);
}

TEST(Find, SearchesOnlyExecutableRegionsThatHoldThePattern) {
    Bytes rdata(0x100, 0);
    put(rdata, 0x20, {0x12, 0x34, 0x56, 0x78});
    PeBuilder pe;
    pe.add_section(code(0x100));
    pe.add_section(rdata, testing::data_characteristics, ".rdata");
    // Two code sections back to back in the image: the pattern straddles them.
    Bytes left = code(0x1000);
    // The last two bytes of a section of exactly 0x1000 bytes. The next section follows without a
    // gap, so the four pattern bytes are adjacent in the image although no single region holds
    // them.
    put(left, 0xFFE, {0x12, 0x34});
    Bytes right = code(0x100);
    put(right, 0, {0x56, 0x78});
    pe.add_section(left);
    pe.add_section(right);
    pe.add_section(Bytes{0x12, 0x34, 0x56});  // shorter than the pattern
    TestImage image(pe);
    // Region 0 is the headers, so regions 3 and 4 are the left and right sections. If they were
    // not adjacent, the straddling case would pass without testing anything.
    ASSERT_EQ(image.view().regions[4].rva, image.view().regions[3].rva + 0x1000);
    const Signature s = make_signature("12 34 56 78", {});
    EXPECT_EQ(find(image.view(), s), nullptr);
    // An ambiguous search also gives null, so the count is needed to show that no candidate
    // matched at all.
    EXPECT_EQ(search(image.view(), s).matches, 0u);
}

TEST(Find, TwoPlacesAreAmbiguousAndTheSearchStopsAtTheSecond) {
    Bytes text = code(0x300);
    for (std::size_t at : {0x10, 0x100, 0x200}) {
        put(text, at, {0xAB, 0xCD, 0xEF});
    }
    PeBuilder pe;
    pe.add_section(text);
    TestImage image(pe);
    const Signature s = make_signature("AB CD EF", {});
    EXPECT_EQ(find(image.view(), s), nullptr);
    const SearchReport report = search(image.view(), s);
    EXPECT_TRUE(report.ambiguous);
    // With no steps every match is also a result, so the second one at another place settles the
    // ambiguity.
    EXPECT_EQ(report.matches, 2u);  // the third is never visited
    EXPECT_EQ(report.first_rva, text_rva + 0x10);
    EXPECT_EQ(report.second_rva, text_rva + 0x100);
}

// Two call sites of one function: both arrive at the function.
TEST(Find, MatchesArrivingAtOnePlaceAgree) {
    Bytes text = code(0x300);
    auto call = [&](std::uint32_t at, std::uint32_t target) {
        // The displacement counts from the end of the five-byte call. For the call at 0x40 it is
        // 0x1200 - 0x1045 = 0x1BB, stored low byte first.
        const auto rel = static_cast<std::uint32_t>(target - (text_rva + at + 5));
        put(text, at,
            {0xE8, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
             static_cast<std::uint8_t>(rel >> 16), static_cast<std::uint8_t>(rel >> 24), 0x84, 0xC0});
    };
    call(0x40, text_rva + 0x200);
    call(0x80, text_rva + 0x200);
    PeBuilder pe;
    pe.add_section(text);
    {
        TestImage image(pe);
        const Signature s =
            make_signature("E8 ?? ?? ?? ?? 84 C0", {step(StepKind::AdvBytes, 1), step(StepKind::FollowRel32)});
        // AdvBytes 1 passes the E8 opcode and lands on the displacement, and FollowRel32 goes on
        // to the target. There are two matches but one result, 0x1200, so the lookup is not
        // ambiguous.
        EXPECT_EQ(find(image.view(), s), image.pointer(text_rva + 0x200));
    }
    // A third call to another function. Its result, 0x1280, differs from that of the first two, so
    // the same signature is now ambiguous.
    call(0x100, text_rva + 0x280);
    pe.sections[0].data = text;
    TestImage image(pe);
    const Signature s =
        make_signature("E8 ?? ?? ?? ?? 84 C0", {step(StepKind::AdvBytes, 1), step(StepKind::FollowRel32)});
    EXPECT_EQ(find(image.view(), s), nullptr);
}

TEST(Find, FailedStepsDoNotCountAgainstAMatch) {
    Bytes text = code(0x300);
    put(text, 0x10, {0x5A, 0x01});
    put(text, 0x50, {0x5A, 0x02});
    put(text, 0x90, {0x5A, 0x03});
    PeBuilder pe;
    pe.add_section(text);
    TestImage image(pe);
    // The second cell is a wildcard, so all three places match and only the one holding 0x02
    // passes the check. PopAddr then returns from the checked byte to the match start.
    const Signature s = make_signature("5A ??", {step(StepKind::PushAddr), step(StepKind::AdvWcard, 1),
                                                 step(StepKind::CheckU8, 2), step(StepKind::PopAddr)});
    EXPECT_EQ(find(image.view(), s), image.pointer(text_rva + 0x50));
    const SearchReport report = search(image.view(), s);
    EXPECT_EQ(report.matches, 3u);
    EXPECT_EQ(report.failed_matches, 2u);
    // Failures are counted by the index of the failing step: CheckU8 is the third step, index 2.
    EXPECT_EQ(report.failures_at_step[2], 2u);
}

TEST(Find, OverlappingMatchesAreAllCandidates) {
    Bytes text = code(0x100);
    put(text, 0x20, {0xAA, 0xAA, 0xAA, 0xBB});
    PeBuilder pe;
    pe.add_section(text);
    TestImage image(pe);
    // The pair matches at 0x20 and again at 0x21. A search that skipped a whole pattern length
    // after a match would miss the second and report the first as unique.
    EXPECT_EQ(find(image.view(), make_signature("AA AA", {})), nullptr);
    // Only the second of the overlapping matches is followed by 0xBB.
    const Signature s = make_signature("AA AA", {step(StepKind::PushAddr), step(StepKind::AdvBytes, 2),
                                                 step(StepKind::CheckU8, 0xBB), step(StepKind::PopAddr)});
    // From 0x20 the check reads the third 0xAA and fails; from 0x21 it reads the 0xBB at 0x23.
    EXPECT_EQ(find(image.view(), s), image.pointer(text_rva + 0x21));
}

TEST(Find, AllWildcardPatternsTakeEveryOffsetUpToTheLastWhole) {
    Bytes text = code(0x100);
    // In a section of 0x100 bytes a two-cell pattern can start no later than 0x100 - 2 = 0xFE.
    // With no literal cell to filter by, every offset up to there must be tried.
    text[0xFE] = 0xAB;  // the last offset at which two cells fit
    PeBuilder pe;
    pe.add_section(text);
    const Signature s = make_signature("?? ??", {step(StepKind::CheckU8, 0xAB)});
    {
        TestImage image(pe);
        EXPECT_EQ(find(image.view(), s), image.pointer(text_rva + 0xFE));
    }
    pe.sections[0].data[0xFE] = 0xCC;
    // A start at 0xFF would leave room for one cell only, although the check alone could read its
    // byte.
    pe.sections[0].data[0xFF] = 0xAB;  // no candidate starts here
    TestImage image(pe);
    EXPECT_EQ(find(image.view(), s), nullptr);
}

// One image for the step table: code with fields to follow, text, data
// without file bytes and an unwind table.
class Steps : public ::testing::Test {
public:
    // The place at which the table's programs start. These constants repeat what layout()
    // produces, one 0x1000 page for the headers and for each section, and must change along with
    // it.
    static constexpr std::uint32_t match = text_rva + 0x100;
    static constexpr std::uint32_t rdata_rva = 0x2000;
    static constexpr std::uint32_t bss_rva = 0x3000;
    static constexpr std::uint32_t image_size = 0x5000;

protected:
    // Writes a displacement that counts from the end of its own four bytes. The target is signed
    // so that it can lie below RVA 0; at 0x120, the way back to 0x1008 is -0x11C, kept as its low
    // 32 bits.
    static void rel32(Bytes& text, std::uint32_t at, std::int64_t target) {
        const auto rel = static_cast<std::uint32_t>(target - (text_rva + at + 4));
        std::memcpy(text.data() + at, &rel, 4);
    }

    static PeBuilder layout() {
        Bytes text = code(0x200);
        // The bytes under the match: literals at cells 0, 3, 4 and 6, and arbitrary values at the
        // wildcards 1, 2 and 5.
        put(text, 0x100, {0x11, 0xAA, 0xBB, 0x22, 0x33, 0xCC, 0x44});
        rel32(text, 0x120, text_rva + 0x8);
        // The next two targets lie just outside the image on either side: below its first byte,
        // and at its size, one past its last.
        rel32(text, 0x130, -0x10);
        rel32(text, 0x140, image_size);
        rel32(text, 0x150, bss_rva + 0x10);
        rel32(text, 0x160, rdata_rva);
        rel32(text, 0x170, rdata_rva + 0x10);
        put(text, 0x180, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
        Bytes rdata(0x40, 0);
        // Both copies include the terminator, six bytes each: five letters and a NUL, or three
        // two-byte units. The NUL is what lets "hell" be told from "hello".
        std::memcpy(rdata.data(), "hello", 6);
        std::memcpy(rdata.data() + 0x10, u"hi", 6);
        PeBuilder pe;
        pe.add_section(text);
        pe.add_section(rdata, testing::data_characteristics, ".rdata");
        pe.add_section(Bytes{}, testing::data_characteristics, ".bss");
        // The section takes up a page of the image but has no bytes in the file, so an address in
        // it can be reached and not read.
        pe.sections[2].virtual_size = 0x1000;
        // Two functions, each with an exclusive end. They leave a gap from 0x1040 to 0x1080, and
        // the match at 0x1100 lies in the second.
        const std::uint32_t pdata = pe.add_section(testing::unwind_entries({{0x1000, 0x1040}, {0x1080, 0x1110}}),
                                                   testing::data_characteristics, ".pdata");
        // An x64 unwind entry takes 12 bytes, so the two make 24.
        pe.set_exception_directory(pdata, 24);
        return pe;
    }

    TestImage image{layout()};
};

// One program and its outcome. A failing case leaves rva at 0, and the test does not look at it.
struct StepCase {
    const char* what;
    std::vector<Step> steps;
    bool ok;
    std::int64_t rva;  // with ok
};

// Steps already derives from ::testing::Test, so the parameter comes in through the interface;
// TestWithParam would bring in a second Test base.
class StepTable : public Steps, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTable, RunsFromTheMatch) {
    const StepCase& c = GetParam();
    // The cases at the image's edges are computed from the constant, so they would test other
    // places if the built image had another size.
    ASSERT_EQ(image.view().image_size, image_size);
    // Runs: cells 1-2 and 5.
    Signature s = make_signature("11 ?? ?? 22 33 ?? 44", {});
    // The steps are added by hand because a case holds them in a vector. A case must not have more
    // than the signature has room for.
    for (const Step& x : c.steps) {
        s.steps[s.step_count++] = x;
    }
    // The program starts at the match directly, without a search, so the result depends on the
    // steps alone.
    const StepResult r = run_steps(image.view(), s, match);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (c.ok && r.ok) {
        EXPECT_EQ(r.rva, static_cast<std::uint64_t>(c.rva)) << c.what;
    }
}

constexpr std::int64_t m = Steps::match;
// A Step keeps only a pointer to its text, so the arrays are at namespace scope and outlive the
// cases that refer to them.
const char16_t wide_hi[] = u"hi";
const char16_t wide_ho[] = u"ho";

// The cases rest on two values. AdvBytes moves position and cursor together, while FollowRel32 and
// PopAddr move the position alone; AdvWcard counts from the cursor and then sets the position from
// it. So moving by 0x20, following and moving by -0x1E leaves the cursor at 2, inside the first
// run, and AdvWcard 1 lands on cell 5. Only the final position must lie in the image: two moves of
// INT64_MAX and one of 2 add up to 2^64, which wraps to no move at all.
INSTANTIATE_TEST_SUITE_P(
    Matcher, StepTable,
    ::testing::Values(
        StepCase{"no steps", {}, true, m},
        StepCase{"AdvWcard 1 lands on the first wildcard", {step(StepKind::AdvWcard, 1)}, true, m + 1},
        StepCase{"AdvWcard 2 passes a whole run", {step(StepKind::AdvWcard, 2)}, true, m + 5},
        StepCase{"AdvWcard past the last run stops at the end and goes on",
                 {step(StepKind::AdvWcard, 9), step(StepKind::AdvBytes, -7)},
                 true,
                 m},
        StepCase{"AdvWcard inside a run passes its rest",
                 {step(StepKind::AdvBytes, 2), step(StepKind::AdvWcard, 1)},
                 true,
                 m + 5},
        StepCase{"AdvWcard 0 only sets the position from the cursor",
                 {step(StepKind::PushAddr), step(StepKind::AdvBytes, 3), step(StepKind::PopAddr),
                  step(StepKind::AdvWcard, 0)},
                 true,
                 m + 3},
        StepCase{"FollowRel32 moves the position alone: the cursor still counts from the match",
                 {step(StepKind::AdvBytes, 0x20), step(StepKind::FollowRel32), step(StepKind::AdvBytes, -0x1E),
                  step(StepKind::AdvWcard, 1)},
                 true,
                 m + 5},
        StepCase{
            "a cursor below 0 fails AdvWcard", {step(StepKind::AdvBytes, -1), step(StepKind::AdvWcard, 1)}, false, 0},
        StepCase{"a cursor past the length fails AdvWcard",
                 {step(StepKind::AdvBytes, 8), step(StepKind::AdvWcard, 1)},
                 false,
                 0},
        StepCase{
            "a cursor at the length is fine", {step(StepKind::AdvBytes, 7), step(StepKind::AdvWcard, 1)}, true, m + 7},
        StepCase{"PopAddr on an empty stack", {step(StepKind::PopAddr)}, false, 0},
        StepCase{"CheckU8", {step(StepKind::CheckU8, 0x11)}, true, m},
        StepCase{"CheckU8, other value", {step(StepKind::CheckU8, 0x12)}, false, 0},
        StepCase{"CheckU16 takes the low 16 bits of the value", {step(StepKind::CheckU16, 0x7777AA11)}, true, m},
        StepCase{"CheckU32", {step(StepKind::CheckU32, 0x22BBAA11)}, true, m},
        StepCase{
            "CheckU64", {step(StepKind::AdvBytes, 0x80), step(StepKind::CheckU64, 0x0102030405060708)}, true, m + 0x80},
        StepCase{"CheckU64 reaching past the file's bytes",
                 {step(StepKind::AdvBytes, 0x100 - 4), step(StepKind::CheckU64, 0)},
                 false,
                 0},
        StepCase{"FollowRel32", {step(StepKind::AdvBytes, 0x20), step(StepKind::FollowRel32)}, true, text_rva + 8},
        StepCase{"FollowRel32 below RVA 0", {step(StepKind::AdvBytes, 0x30), step(StepKind::FollowRel32)}, false, 0},
        StepCase{
            "FollowRel32 to the image's size", {step(StepKind::AdvBytes, 0x40), step(StepKind::FollowRel32)}, false, 0},
        StepCase{"FollowRel32 into data without file bytes",
                 {step(StepKind::AdvBytes, 0x50), step(StepKind::FollowRel32)},
                 true,
                 Steps::bss_rva + 0x10},
        StepCase{"a check there fails",
                 {step(StepKind::AdvBytes, 0x50), step(StepKind::FollowRel32), step(StepKind::CheckU8, 0)},
                 false,
                 0},
        StepCase{"NamesText",
                 {step(StepKind::AdvBytes, 0x60), Step{StepKind::NamesText, 0, "hello", nullptr}},
                 true,
                 m + 0x60},
        StepCase{"NamesText needs the NUL too",
                 {step(StepKind::AdvBytes, 0x60), Step{StepKind::NamesText, 0, "hell", nullptr}},
                 false,
                 0},
        StepCase{"NamesWideText",
                 {step(StepKind::AdvBytes, 0x70), Step{StepKind::NamesWideText, 0, nullptr, wide_hi}},
                 true,
                 m + 0x70},
        StepCase{"NamesWideText, other text",
                 {step(StepKind::AdvBytes, 0x70), Step{StepKind::NamesWideText, 0, nullptr, wide_ho}},
                 false,
                 0},
        StepCase{"NamesText without its text", {step(StepKind::AdvBytes, 0x60), step(StepKind::NamesText)}, false, 0},
        StepCase{"FuncStart inside an entry", {step(StepKind::FuncStart)}, true, 0x1080},
        StepCase{"FuncStart at an entry's first byte",
                 {step(StepKind::AdvBytes, -0x80), step(StepKind::FuncStart)},
                 true,
                 0x1080},
        StepCase{"FuncStart in a gap", {step(StepKind::AdvBytes, -0x90), step(StepKind::FuncStart)}, false, 0},
        StepCase{"FuncStart at an entry's end", {step(StepKind::AdvBytes, 0x10), step(StepKind::FuncStart)}, false, 0},
        StepCase{"FuncStart before the first entry",
                 {step(StepKind::AdvBytes, -0x900), step(StepKind::FuncStart)},
                 false,
                 0},
        StepCase{"FuncStart on a negative position",
                 {step(StepKind::AdvBytes, -0x2000), step(StepKind::FuncStart)},
                 false,
                 0},
        StepCase{"kinds above 11 do nothing",
                 {Step{static_cast<StepKind>(12), 5, nullptr, nullptr},
                  Step{static_cast<StepKind>(255), -3, nullptr, nullptr}},
                 true,
                 m},
        StepCase{"ending at the image's size", {step(StepKind::AdvBytes, Steps::image_size - m)}, false, 0},
        StepCase{"ending on its last byte",
                 {step(StepKind::AdvBytes, Steps::image_size - 1 - m)},
                 true,
                 Steps::image_size - 1},
        StepCase{"ending below 0", {step(StepKind::AdvBytes, -m - 1)}, false, 0},
        StepCase{
            "huge moves wrap instead of overflowing",
            {step(StepKind::AdvBytes, INT64_MAX), step(StepKind::AdvBytes, INT64_MAX), step(StepKind::AdvBytes, 2)},
            true,
            m}));

TEST_F(Steps, FuncStartWithoutAnUnwindTableFails) {
    // The pointer and the count are cleared together so that the view stays consistent. The match
    // lies inside an entry, so the same step succeeds while the table is there.
    image.view().unwind_table = nullptr;
    image.view().unwind_count = 0;
    EXPECT_FALSE(run_steps(image.view(), make_signature("11", {step(StepKind::FuncStart)}), match).ok);
}

TEST_F(Steps, LocateTakesTheFirstRegionThatHoldsTheRangeWhole) {
    const ImageView& v = image.view();
    EXPECT_EQ(locate(v, text_rva, 0x200), v.regions[1].bytes);
    // Only one byte is left at 0x11FF. The page goes on in the image, but the range has to lie
    // within the bytes that the file supplies.
    EXPECT_EQ(locate(v, text_rva + 0x1FF, 2), nullptr);  // runs past the section's file bytes
    EXPECT_EQ(locate(v, -1, 1), nullptr);
    EXPECT_EQ(locate(v, 0, 0x400), v.mapped);  // the headers
    EXPECT_EQ(locate(v, bss_rva, 1), nullptr);
    // The start plus this size wraps round to a small number, so an end computed by plain addition
    // would seem to lie inside the region.
    EXPECT_EQ(locate(v, text_rva + 0x10, UINT64_MAX), nullptr);
    // The field would need the bytes 0x1FE to 0x201, two more than the section has.
    EXPECT_FALSE(read_rel32(v, text_rva + 0x1FE).has_value());
    // A one-byte check compares the low eight bits only, so the high bits of the value do not
    // count.
    EXPECT_TRUE(check_value(v, match, 1, 0xFFFFFF11));
    EXPECT_FALSE(check_value(v, match, 3, 0));  // only 1, 2, 4 and 8 bytes are numbers
}

}  // namespace
}  // namespace mistveil
