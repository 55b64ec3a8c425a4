// Candidate search for a signature's pattern: every offset at which all its
// literal cells match, in ascending order. Candidates are filtered on the
// pattern's rarest literal cells in x64 code, many positions at a time, and
// then checked against every literal cell.
#pragma once

#include <cstdint>

#include "rummage/signature.h"

namespace mistveil {

// How often each byte value occurs in x64 code, per 65536 bytes.
extern const std::uint16_t x64_code_byte_frequency[256];

struct PatternPlan {
    std::uint64_t length = 0;
    std::uint32_t literal_count = 0;  // literal cells, rarest first
    std::uint8_t literal_index[max_pattern_cells] = {};
    std::uint8_t literal_byte[max_pattern_cells] = {};
    std::uint32_t filter_count = 0;  // 0 (all wildcards), 1 or 2
    std::uint32_t filter_index[2] = {};
    std::uint8_t filter_byte[2] = {};
    // For each byte value, 1 + its first literal in rarest-first order, or 0
    // for none: how a sweep of two patterns finds an anchor byte they share.
    std::uint16_t literal_of_byte[256] = {};
};

// `signature.length` must be at most max_pattern_cells.
PatternPlan plan_pattern(const Signature& signature);

inline constexpr std::uint64_t no_match = ~std::uint64_t{0};

// The filter's inner loop: plain C++, 16 bytes at a time, or 32 after a
// run-time check for AVX2. next_match takes the best one available.
enum class SearchKernel : std::uint8_t { scalar, sse2, avx2 };
bool kernel_available(SearchKernel kernel);
SearchKernel best_kernel();

// The first offset o with from <= o <= size - length at which every literal
// cell matches `data`, or no_match. Reads only data[0, size).
std::uint64_t next_match(const PatternPlan& plan, const std::uint8_t* data, std::uint64_t size, std::uint64_t from);
std::uint64_t next_match(const PatternPlan& plan, const std::uint8_t* data, std::uint64_t size, std::uint64_t from,
                         SearchKernel kernel);

// Called for each match of pattern `which` (0 or 1) at `offset`; false ends
// the search of that pattern.
using MatchVisitor = bool (*)(void* context, std::uint32_t which, std::uint64_t offset);

// Every match of both patterns in data[0, size) in one sweep, the filter
// testing the rare cells of both in each block: visit sees each pattern's
// matches in ascending order, the same offsets that next_match gives for it
// alone, up to where its visit returned false. Reads only data[0, size).
void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context);
// How the sweep of two patterns tests a block: the anchor bytes alone, and
// the rest only where one occurs, or everything with no branch on the
// anchor. The first does less work: it is the faster on data in the cache,
// between the page faults of a file mapped in 4 KiB pages, as Windows maps a
// data file, and, in the latest runs, on a long stream from memory too (a
// file of Linux's page cache in large folios), where the second was once
// ahead: there each mispredicted branch on an anchor byte (about one block in
// thirteen) holds back the loads behind it, but the second's three times the
// instructions a byte now cost more, and the AVX2 sweep acts on each anchor
// test 2 KiB after it, where such a branch costs little. The second stays for
// the benchmark's comparison and the tests.
enum class SweepTest : std::uint8_t { anchor_first, every_block };
// The regions that sweep_test_for gives every_block: none, on every platform.
inline constexpr std::uint64_t streaming_size = ~std::uint64_t{0};
SweepTest sweep_test_for(std::uint64_t size);
void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context, SearchKernel kernel, SweepTest test);

}  // namespace mistveil
