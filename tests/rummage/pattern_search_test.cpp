// The filtered candidate search against the plain one: every offset, every
// literal cell. Each kernel this processor runs is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "rummage/depth_signatures.h"
#include "rummage/pattern_search.h"
#include "tests/support/rummage/pe_builder.h"
#include "tests/support/rummage/reference_search.h"
#include "tests/support/rummage/test_image.h"

namespace mistveil {
namespace {

using testing::Bytes;

// The plain search, where a pattern of no cells matches nowhere (as fast_matches has it).
std::vector<std::uint64_t> plain_matches(const Signature& s, const Bytes& data) {
    if (s.length == 0) {
        return {};
    }
    return testing::plain_matches(s, data.data(), data.size());
}

std::vector<std::uint64_t> fast_matches(const Signature& s, const Bytes& data, SearchKernel kernel) {
    std::vector<std::uint64_t> out;
    if (s.length == 0) {
        return out;
    }
    const PatternPlan plan = plan_pattern(s);
    for (std::uint64_t o = next_match(plan, data.data(), data.size(), 0, kernel); o != no_match;
         o = next_match(plan, data.data(), data.size(), o + 1, kernel)) {
        out.push_back(o);
    }
    return out;
}

void expect_same_matches(const Signature& s, const Bytes& data, const std::string& what, SearchKernel k) {
    ASSERT_EQ(fast_matches(s, data, k), plain_matches(s, data)) << what;
}

// What one sweep for two patterns visits: each pattern's offsets in order,
// and each pattern stopped after `limit` (at least 1) of them.
struct PairVisits {
    std::vector<std::uint64_t> offsets[2];
    std::size_t limit[2] = {SIZE_MAX, SIZE_MAX};
    bool visited_after_stop = false;
};

bool record_visit(void* context, std::uint32_t which, std::uint64_t offset) {
    auto* visits = static_cast<PairVisits*>(context);
    visits->visited_after_stop |= visits->offsets[which].size() >= visits->limit[which];
    visits->offsets[which].push_back(offset);
    return visits->offsets[which].size() < visits->limit[which];
}

// Both patterns in one sweep give each its own matches, also when one of
// them is stopped early (its visit gives false after `limit` matches).
void expect_same_pair_matches(const Signature& first, const Signature& second, const std::uint8_t* data,
                              std::size_t size, const std::string& what, SearchKernel k,
                              std::size_t first_limit = SIZE_MAX) {
    const std::vector<std::uint64_t> expected[2] = {testing::plain_matches(first, data, size),
                                                    testing::plain_matches(second, data, size)};
    const PatternPlan plans[2] = {plan_pattern(first), plan_pattern(second)};
    const std::size_t kept = std::min(first_limit, expected[0].size());
    for (const SweepTest test : {SweepTest::anchor_first, SweepTest::every_block}) {
        const char* how = test == SweepTest::anchor_first ? ", anchor first" : ", every block";
        PairVisits visits;
        visits.limit[0] = first_limit;
        visit_matches(plans[0], plans[1], data, size, &record_visit, &visits, k, test);
        ASSERT_EQ(visits.offsets[0], std::vector<std::uint64_t>(expected[0].begin(), expected[0].begin() + kept))
            << what << how << ", first pattern";
        ASSERT_EQ(visits.offsets[1], expected[1]) << what << how << ", second pattern";
        ASSERT_FALSE(visits.visited_after_stop) << what << how;
    }
}

void expect_same_pair_matches(const Signature& first, const Signature& second, const Bytes& data,
                              const std::string& what, SearchKernel k, std::size_t first_limit = SIZE_MAX) {
    expect_same_pair_matches(first, second, data.data(), data.size(), what, k, first_limit);
}

// A signature cut from bytes, with the cells at the given indexes wildcarded.
Signature cut(const Bytes& bytes, std::uint64_t at, std::uint64_t length, const std::vector<std::uint64_t>& wild) {
    Signature s;
    s.length = length;
    for (std::uint64_t i = 0; i < length; ++i) {
        s.cells[i] = PatternCell{0, bytes[at + i]};
    }
    for (std::uint64_t w : wild) {
        s.cells[w] = PatternCell{1, 0};
    }
    return s;
}

// Bytes drawn with x64 code's frequencies, so rare and common bytes mix.
Bytes skewed_code(std::mt19937& rng, std::size_t size) {
    std::discrete_distribution<int> byte_of_code(std::begin(x64_code_byte_frequency),
                                                 std::end(x64_code_byte_frequency));
    Bytes data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(byte_of_code(rng));
    }
    return data;
}

// Each test below runs once for each kernel, and says so when this processor
// cannot run it.
class KernelSearch : public ::testing::TestWithParam<SearchKernel> {
protected:
    void SetUp() override {
        if (!kernel_available(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(GetParam()) << " kernel";
        }
    }
    static const char* kernel_name(SearchKernel k) {
        return k == SearchKernel::avx2 ? "AVX2" : k == SearchKernel::sse2 ? "SSE2" : "scalar";
    }
    SearchKernel kernel() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSearch,
                         ::testing::Values(SearchKernel::scalar, SearchKernel::sse2, SearchKernel::avx2),
                         [](const ::testing::TestParamInfo<SearchKernel>& info) {
                             return std::string(info.param == SearchKernel::avx2   ? "Avx2"
                                                : info.param == SearchKernel::sse2 ? "Sse2"
                                                                                   : "Scalar");
                         });

TEST(PatternSearch, FilterTakesTheRarestLiteralCellsNeverJustTheFirst) {
    const Signature s = make_signature("48 8B 48 ?? A7 48 9B", {});
    const PatternPlan plan = plan_pattern(s);
    ASSERT_EQ(plan.filter_count, 2u);
    EXPECT_EQ(plan.literal_count, 6u);
    // 0xA7 and 0x9B are among the rarest bytes of x64 code; 0x48 the commonest.
    EXPECT_EQ(plan.filter_index[0] + plan.filter_index[1], 4u + 6u);
    EXPECT_LT(x64_code_byte_frequency[0xA7], x64_code_byte_frequency[0x48] / 50);
}

// Every buffer length up to a few hundred bytes against every match offset,
// in a filler that is full of the pattern's own bytes so that the filter
// passes often and the full check must reject.
TEST_P(KernelSearch, EveryLengthAndEveryOffset) {
    const Bytes pattern = {0x48, 0x8B, 0xA7, 0x00, 0x9B, 0x48, 0xA7, 0x9B, 0x01};
    Signature s = cut(pattern, 0, pattern.size(), {3});
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, pattern.size() - 1);
    for (std::size_t n = 0; n <= 300; ++n) {
        Bytes filler(n);
        for (auto& b : filler) {
            b = pattern[pick(rng)];
        }
        expect_same_matches(s, filler, "filler of " + std::to_string(n), kernel());
        for (std::size_t at = 0; at + pattern.size() <= n; ++at) {
            Bytes data = filler;
            testing::plant(data, at, pattern);
            expect_same_matches(s, data, "length " + std::to_string(n) + ", at " + std::to_string(at), kernel());
        }
    }
}

// The same for two patterns swept at once, of different lengths, so that
// the sweep of both ends at different last candidates; planted on their own,
// overlapping each other, and at every offset near the end of the data.
TEST_P(KernelSearch, PairsAtEveryLengthAndEveryOffset) {
    const Bytes first = {0x48, 0x8B, 0xA7, 0x00, 0x9B, 0x48, 0xA7, 0x9B, 0x01};
    const Bytes second = {0x9B, 0x33, 0xA7, 0xA7, 0x40, 0x53};
    const Signature s1 = cut(first, 0, first.size(), {3});
    const Signature s2 = cut(second, 0, second.size(), {1});
    std::mt19937 rng(8);
    std::uniform_int_distribution<std::size_t> pick(0, first.size() + second.size() - 1);
    for (std::size_t n = 0; n <= 200; ++n) {
        Bytes filler(n);
        for (auto& b : filler) {
            const std::size_t k = pick(rng);
            b = k < first.size() ? first[k] : second[k - first.size()];
        }
        expect_same_pair_matches(s1, s2, filler, "filler of " + std::to_string(n), kernel());
        for (std::size_t at = 0; at + first.size() <= n; ++at) {
            Bytes data = filler;
            testing::plant(data, at, first);
            testing::plant(data, n - second.size() - (at % 7 < n - second.size() ? at % 7 : 0), second);
            const std::string what = "length " + std::to_string(n) + ", at " + std::to_string(at);
            expect_same_pair_matches(s1, s2, data, what, kernel());
            expect_same_pair_matches(s2, s1, data, what + ", swapped", kernel());
        }
    }
}

// Random pairs of patterns, any lengths up to longer than the data, with
// wildcards (all wildcards too), each planted once or twice, and the first
// stopped after a few matches or not at all.
TEST_P(KernelSearch, RandomPairsInSkewedRandomCode) {
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < 400; ++round) {
        Bytes data = skewed_code(rng, std::uniform_int_distribution<std::size_t>(1, 6000)(rng));
        Signature pair[2];
        for (Signature& s : pair) {
            const std::uint64_t length =
                std::uniform_int_distribution<std::uint64_t>(1, std::min<std::uint64_t>(60, data.size()))(rng);
            const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, data.size() - length)(rng);
            std::vector<std::uint64_t> wild;
            for (std::uint64_t i = 0; i < length; ++i) {
                if (coin(rng) == 0 || round % 50 == 0) {
                    wild.push_back(i);
                }
            }
            s = cut(data, at, length, wild);
            const std::uint64_t again = std::uniform_int_distribution<std::uint64_t>(0, data.size() - length)(rng);
            const Bytes copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + length));
            testing::plant(data, again, copy);
        }
        if (round % 10 == 1) {
            // Longer than the data: no candidates.
            data.resize(std::min<std::size_t>(data.size(), max_pattern_cells - 1));
            pair[1].length = data.size() + 1;
        }
        const std::size_t limit = round % 3 == 0 ? SIZE_MAX : static_cast<std::size_t>(1 + round % 4);
        expect_same_pair_matches(pair[0], pair[1], data, "round " + std::to_string(round), kernel(), limit);
    }
}

// A pattern of common bytes whose two rarest cells lie `first` and `second`
// cells into it, with a wildcard between them.
Bytes far_apart(std::size_t length, std::size_t first, std::size_t second, std::uint8_t rare) {
    Bytes p(length);
    for (std::size_t i = 0; i < length; ++i) {
        p[i] = i % 3 == 0 ? 0x48 : i % 3 == 1 ? 0x8B : 0x89;
    }
    p[first] = rare;
    p[second] = static_cast<std::uint8_t>(rare + 1);
    return p;
}

// The sweep reads its anchor bytes at aligned addresses and each second cell
// from there, up to hundreds of bytes before or after: at every alignment of
// the data, with matches at its very start and end and the filter's bytes
// sprinkled everywhere, the matches are the plain search's.
TEST_P(KernelSearch, EveryAlignmentAndFarApartFilterCells) {
    const Bytes before = far_apart(200, 190, 3, 0xA2);  // the second cell 187 bytes before the anchor
    const Bytes after = far_apart(150, 5, 140, 0x9A);   // and 135 bytes after it
    Signature s1 = cut(before, 0, before.size(), {100});
    Signature s2 = cut(after, 0, after.size(), {70});
    ASSERT_EQ(plan_pattern(s1).filter_count, 2u);
    std::mt19937 rng(64);
    for (std::size_t n : {std::size_t{150}, std::size_t{200}, std::size_t{263}, std::size_t{400}, std::size_t{777}}) {
        for (std::size_t shift = 0; shift < 64; ++shift) {
            // The data ends where its allocation ends, so that a read past it is seen.
            const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[shift + n]);
            std::uint8_t* data = buffer.get() + shift;
            for (std::size_t i = 0; i < n; ++i) {
                const int r = std::uniform_int_distribution<int>(0, 15)(rng);
                data[i] = r == 0 ? 0xA2 : r == 1 ? 0xA3 : r == 2 ? 0x9A : r == 3 ? 0x9B : before[i % before.size()];
            }
            // Planted at the first and the last candidate; the one planted
            // last stays whole where they overlap, each in turn.
            Bytes bytes(data, data + n);
            for (int k = 0; k < 2; ++k) {
                const Bytes& p = (k + shift) % 2 == 0 ? before : after;
                if (n >= p.size()) {
                    testing::plant(bytes, (n - p.size()) / 2, p);
                    testing::plant(bytes, 0, p);
                    testing::plant(bytes, n - p.size(), p);
                }
            }
            // Every fourth time, one of them at the candidate just past the
            // last, as far as it fits: its full check would read past the data.
            const Bytes& cut_short = shift % 8 == 3 ? before : after;
            if (shift % 4 == 3 && n >= cut_short.size()) {
                const Bytes& p = cut_short;
                const std::size_t o = n - p.size() + 1;
                std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n - o),
                          bytes.begin() + static_cast<std::ptrdiff_t>(o));
            }
            std::copy(bytes.begin(), bytes.end(), data);
            const std::string what = "size " + std::to_string(n) + ", shift " + std::to_string(shift);
            for (const Signature* s : {&s1, &s2}) {
                const PatternPlan plan = plan_pattern(*s);
                std::vector<std::uint64_t> got;
                for (std::uint64_t o = next_match(plan, data, n, 0, kernel()); o != no_match;
                     o = next_match(plan, data, n, o + 1, kernel())) {
                    got.push_back(o);
                }
                ASSERT_EQ(got, testing::plain_matches(*s, data, n)) << what;
            }
            expect_same_pair_matches(s1, s2, data, n, what, kernel());
            expect_same_pair_matches(s2, s1, data, n, what + ", swapped", kernel());
            expect_same_pair_matches(s1, s2, data, n, what + ", first stopped", kernel(), 1);
        }
    }
}

// Two patterns whose rarest cells differ but which share a byte nearly as
// rare, at other cells of each (0x9C at 30 and at 60): the sweep of both
// tests that one byte for both, each from its own cell.
struct SharedAnchorPair {
    Bytes first, second;
    Signature s1, s2;
};
SharedAnchorPair shared_anchor_pair() {
    SharedAnchorPair pair{far_apart(120, 100, 7, 0xA2), far_apart(90, 10, 80, 0x9A), {}, {}};
    pair.first[30] = 0x9C;
    pair.second[60] = 0x9C;
    pair.s1 = cut(pair.first, 0, pair.first.size(), {50});
    pair.s2 = cut(pair.second, 0, pair.second.size(), {40});
    return pair;
}

// Such a pair at every alignment, with the bytes of both filters sprinkled
// and matches at the ends.
TEST_P(KernelSearch, PairsSharingAnAnchorByteAtDifferentCells) {
    const auto [first, second, s1, s2] = shared_anchor_pair();
    const std::uint8_t sprinkled[] = {0xA2, 0xA3, 0x9A, 0x9B, 0x9C, 0x9C};
    std::mt19937 rng(65);
    for (std::size_t n : {std::size_t{120}, std::size_t{263}, std::size_t{400}}) {
        for (std::size_t shift = 0; shift < 64; ++shift) {
            const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[shift + n]);
            std::uint8_t* data = buffer.get() + shift;
            Bytes bytes(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto r = std::uniform_int_distribution<std::size_t>(0, 23)(rng);
                bytes[i] = r < std::size(sprinkled) ? sprinkled[r] : first[i % first.size()];
            }
            testing::plant(bytes, 0, (shift % 2 == 0 ? first : second));
            if (n >= first.size() + second.size()) {
                testing::plant(bytes, n - second.size(), second);
                testing::plant(bytes, (n - first.size()) / 2, first);
            }
            std::copy(bytes.begin(), bytes.end(), data);
            const std::string what = "size " + std::to_string(n) + ", shift " + std::to_string(shift);
            expect_same_pair_matches(s1, s2, data, n, what, kernel());
            expect_same_pair_matches(s2, s1, data, n, what + ", swapped", kernel());
            expect_same_pair_matches(s1, s2, data, n, what + ", first stopped", kernel(), 1);
        }
    }
}

// The AVX2 sweep of two patterns acts on a round's anchor bytes 16 rounds
// (2 KiB) after reading them, and tests the rounds still pending where the
// region ends. Over a region several times that long, with the shared anchor
// byte in most rounds, one pattern planted in turn at offsets that pass
// through every block and every place in a block, the other near the end.
TEST_P(KernelSearch, PairsInEveryBlockOfALongRegion) {
    const auto [first, second, s1, s2] = shared_anchor_pair();
    constexpr std::size_t n = 6000;
    std::mt19937 rng(66);
    Bytes filler(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = std::uniform_int_distribution<std::size_t>(0, 63)(rng);
        filler[i] = r == 0 ? 0x9C : r == 1 ? 0xA2 : r == 2 ? 0x9A : first[i % first.size()];
    }
    for (std::size_t at = 0; at + first.size() <= n; at += 61) {
        Bytes data = filler;
        testing::plant(data, at, first);
        testing::plant(data, n - second.size() - at % 300, second);
        const std::string what = "at " + std::to_string(at);
        expect_same_pair_matches(s1, s2, data, what, kernel());
        expect_same_pair_matches(s2, s1, data, what + ", swapped", kernel());
    }
}

TEST_P(KernelSearch, OverlappingAndPeriodicMatches) {
    expect_same_matches(make_signature("A7 A7", {}), Bytes(200, 0xA7), "a run of one byte", kernel());
    expect_same_matches(make_signature("A7 ?? A7", {}), Bytes(131, 0xA7), "with a wildcard", kernel());
    Bytes alternating(257);
    for (std::size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = i % 2 == 0 ? 0x9B : 0xA7;
    }
    expect_same_matches(make_signature("9B A7 9B", {}), alternating, "alternating", kernel());
    expect_same_matches(make_signature("A7", {}), alternating, "one literal cell", kernel());
}

TEST_P(KernelSearch, AllWildcardPatternsMatchEveryWholeOffset) {
    const Bytes data(100, 0x33);
    const Signature s = make_signature("?? ?? ??", {});
    expect_same_matches(s, data, "all wildcards", kernel());
    EXPECT_EQ(fast_matches(s, data, kernel()).size(), 98u);
    expect_same_matches(s, Bytes(2, 0), "shorter than the pattern", kernel());
}

TEST_P(KernelSearch, RandomPatternsInSkewedRandomCode) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < 300; ++round) {
        Bytes data = skewed_code(rng, std::uniform_int_distribution<std::size_t>(1, 5000)(rng));
        const std::uint64_t length =
            std::uniform_int_distribution<std::uint64_t>(1, std::min<std::uint64_t>(40, data.size()))(rng);
        const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, data.size() - length)(rng);
        std::vector<std::uint64_t> wild;
        for (std::uint64_t i = 0; i < length; ++i) {
            if (coin(rng) == 0) {
                wild.push_back(i);
            }
        }
        // Short patterns of common bytes give many matches, long ones a few.
        const Signature s = cut(data, at, length, wild);
        expect_same_matches(s, data, "round " + std::to_string(round), kernel());
        // And a copy planted again further on, overlapping or not.
        const std::uint64_t again = std::uniform_int_distribution<std::uint64_t>(0, data.size() - length)(rng);
        const Bytes copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + length));
        testing::plant(data, again, copy);
        expect_same_matches(s, data, "round " + std::to_string(round) + " planted twice", kernel());
    }
}

void expect_same_report(const SearchReport& got, const SearchReport& want, const std::string& what) {
    EXPECT_EQ(got.rva, want.rva) << what;
    EXPECT_EQ(got.matches, want.matches) << what;
    EXPECT_EQ(got.failed_matches, want.failed_matches) << what;
    EXPECT_EQ(got.failures_at_step, want.failures_at_step) << what;
    EXPECT_EQ(got.ambiguous, want.ambiguous) << what;
    EXPECT_EQ(got.first_rva, want.first_rva) << what;
    EXPECT_EQ(got.second_rva, want.second_rva) << what;
    EXPECT_EQ(got.first_match_rva, want.first_match_rva) << what;
    EXPECT_EQ(got.second_match_rva, want.second_match_rva) << what;
}

// Whole lookups: the same result, and the same matches visited up to the
// same stop, as the plain reference search (every offset, every cell), in
// images of several code sections with patterns at region ends and across them.
TEST(PatternSearch, LookupsAgreeWithTheReferenceSearch) {
    std::mt19937 rng(99);
    const Bytes pattern = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20};
    for (int round = 0; round < 60; ++round) {
        testing::PeBuilder pe;
        for (int k = 0; k < 3; ++k) {
            Bytes section = skewed_code(rng, std::uniform_int_distribution<std::size_t>(5, 3000)(rng));
            const int copies = std::uniform_int_distribution<int>(0, 2)(rng);
            for (int c = 0; c < copies && section.size() >= pattern.size(); ++c) {
                const std::size_t last = section.size() - pattern.size();
                const std::size_t at = c == 0 ? last : std::uniform_int_distribution<std::size_t>(0, last)(rng);
                testing::plant(section, at, pattern);
            }
            // The front of the pattern at the very end, its back at the start of the next.
            if (round % 3 == 0 && section.size() >= 4) {
                testing::plant(section, section.size() - 4, Bytes(pattern.begin(), pattern.begin() + 4));
            }
            pe.add_section(std::move(section), k == 1 ? testing::data_characteristics : testing::code_characteristics);
        }
        testing::TestImage image(pe);
        const std::vector<Signature> signatures = {
            cut(pattern, 0, pattern.size(), {}),
            cut(pattern, 0, pattern.size(), {0, 1, 2}),
            cut(pattern, 0, 4, {}),
            make_signature("?? ??", {Step{StepKind::CheckU16, 0x8948, nullptr, nullptr}}),
            make_signature("48 ?? 5C", {Step{StepKind::AdvBytes, 3, nullptr, nullptr},
                                        Step{StepKind::CheckU8, 0x24, nullptr, nullptr}}),
        };
        for (std::size_t k = 0; k < signatures.size(); ++k) {
            const Signature& s = signatures[k];
            const testing::ReferenceOutcome plain =
                testing::reference_search(image.view(), s, testing::Candidates::every_offset);
            const testing::ReferenceOutcome anchored =
                testing::reference_search(image.view(), s, testing::Candidates::first_literal);
            const SearchReport fast = search(image.view(), s);
            const std::string what = "round " + std::to_string(round) + ", signature " + std::to_string(k);
            EXPECT_EQ(anchored.match_rvas, plain.match_rvas) << what;
            EXPECT_EQ(fast.matches, plain.match_rvas.size()) << what;
            EXPECT_EQ(fast.ambiguous, plain.ambiguous) << what;
            EXPECT_EQ(fast.rva, plain.rva) << what;
            EXPECT_EQ(find(image.view(), s),
                      testing::reference_find(image.view(), s, testing::Candidates::every_offset))
                << what;
        }
        // Every pair in one sweep: each report is its signature's own.
        for (std::size_t i = 0; i < signatures.size(); ++i) {
            for (std::size_t j = 0; j < signatures.size(); ++j) {
                const std::array<SearchReport, 2> both = search_both(image.view(), signatures[i], signatures[j]);
                const std::string what =
                    "round " + std::to_string(round) + ", pair " + std::to_string(i) + " and " + std::to_string(j);
                expect_same_report(both[0], search(image.view(), signatures[i]), what + ", first");
                expect_same_report(both[1], search(image.view(), signatures[j]), what + ", second");
                const std::array<void*, 2> found = find_both(image.view(), signatures[i], signatures[j]);
                EXPECT_EQ(found[0],
                          testing::reference_find(image.view(), signatures[i], testing::Candidates::every_offset))
                    << what;
                EXPECT_EQ(found[1],
                          testing::reference_find(image.view(), signatures[j], testing::Candidates::every_offset))
                    << what;
            }
        }
    }
}

// A code section as large as the game's, swept as the scanner sweeps it (the
// test that its size picks): the game's two signatures, each planted near
// both ends and in the middle, give what the plain search gives.
TEST(PatternSearch, TheGamesSignaturesInARegionOfTheGamesSize) {
    std::mt19937 rng(2026);
    const std::size_t size = (std::size_t{9} << 20) + 123;
    const Bytes tile = skewed_code(rng, 64 << 10);
    Bytes data(size);
    for (std::size_t at = 0; at < size; ++at) {
        data[at] = tile[at % tile.size()];
    }
    const Signature* pair[2] = {&names_signature, &marks_signature};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t gap = 400 * i;
        for (const std::size_t at : {5 + gap, size / 3 + gap, size - pair[i]->length - 3 - gap}) {
            testing::plant(data, at, testing::pattern_bytes(*pair[i], rng));
        }
    }
    const std::vector<std::uint64_t> expected[2] = {testing::plain_matches(*pair[0], data.data(), data.size()),
                                                    testing::plain_matches(*pair[1], data.data(), data.size())};
    ASSERT_EQ(expected[0].size(), 3u);
    ASSERT_EQ(expected[1].size(), 3u);
    const PatternPlan plans[2] = {plan_pattern(*pair[0]), plan_pattern(*pair[1])};
    PairVisits visits;
    visit_matches(plans[0], plans[1], data.data(), data.size(), &record_visit, &visits);
    EXPECT_EQ(visits.offsets[0], expected[0]);
    EXPECT_EQ(visits.offsets[1], expected[1]);
}
}  // namespace
}  // namespace mistveil
