// The pattern search's kernels (plain C++, SSE2, AVX2, each where it runs)
// against the plain search: every match from a start, in order, at any
// alignment of the data, and no read outside it; and the sweep of two
// patterns at once (the pattern and its mirror image), each stopped after
// its first match or not, against the plain search of each.
//
// Input: length (1 byte, 0 to 255), start (2 bytes, little-endian; odd
// stops the first pattern of the pair after one match), shift of the data
// (1 byte, mod 64), `length` cells of 2 bytes (wildcard, byte), then the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "rummage/pattern_search.h"
#include "tests/support/rummage/reference_search.h"

namespace {

using mistveil::no_match;
using mistveil::SearchKernel;
using mistveil::SweepTest;

std::vector<std::uint64_t> kernel_matches(const mistveil::PatternPlan& plan, const std::uint8_t* data,
                                          std::uint64_t size, std::uint64_t from, SearchKernel kernel) {
    std::vector<std::uint64_t> matches;
    for (std::uint64_t at = mistveil::next_match(plan, data, size, from, kernel); at != no_match;
         at = mistveil::next_match(plan, data, size, at + 1, kernel)) {
        if (!matches.empty() && at <= matches.back()) {
            std::fprintf(stderr, "fuzz_pattern_search: kernel %d went back to %llu\n", static_cast<int>(kernel),
                         static_cast<unsigned long long>(at));
            std::abort();
        }
        matches.push_back(at);
    }
    return matches;
}

struct PairVisits {
    std::vector<std::uint64_t> offsets[2];
    std::size_t limit[2] = {SIZE_MAX, SIZE_MAX};
};

bool record_visit(void* context, std::uint32_t which, std::uint64_t offset) {
    auto* visits = static_cast<PairVisits*>(context);
    if (visits->offsets[which].size() >= visits->limit[which]) {
        std::fprintf(stderr, "fuzz_pattern_search: pattern %u visited after it stopped\n", which);
        std::abort();
    }
    visits->offsets[which].push_back(offset);
    return visits->offsets[which].size() < visits->limit[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    mistveil::Signature s;
    s.length = data[0];
    const std::uint64_t from = data[1] | (data[2] << 8);
    const std::size_t shift = data[3] % 64;
    std::size_t at = 4;
    for (std::uint64_t i = 0; i < s.length; ++i, at += 2) {
        if (at + 2 > size) return 0;
        s.cells[i] = mistveil::PatternCell{static_cast<std::uint8_t>(data[at] & 1),
                                           static_cast<std::uint8_t>(data[at] & 1 ? 0 : data[at + 1])};
    }
    // The data at `shift` bytes past a 64-byte boundary, and its end at the
    // allocation's, so that any read past it is seen.
    const std::size_t length = size - at;
    constexpr std::align_val_t boundary{64};
    const std::unique_ptr<void, void (*)(void*)> buffer(::operator new(shift + length, boundary),
                                                        [](void* p) { ::operator delete(p, boundary); });
    std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer.get()) + shift;
    std::memcpy(bytes, data + at, length);

    const mistveil::PatternPlan plan = mistveil::plan_pattern(s);
    const std::vector<std::uint64_t> expected = mistveil::testing::plain_matches(s, bytes, length, from);
    for (SearchKernel kernel : {SearchKernel::scalar, SearchKernel::sse2, SearchKernel::avx2}) {
        if (!mistveil::kernel_available(kernel)) continue;
        if (kernel_matches(plan, bytes, length, from, kernel) != expected) {
            std::fprintf(stderr, "fuzz_pattern_search: kernel %d differs from the plain search\n",
                         static_cast<int>(kernel));
            std::abort();
        }
    }

    if (s.length == 0) return 0;
    mistveil::Signature mirror = s;
    for (std::uint64_t i = 0; i < s.length; ++i) {
        mirror.cells[i] = s.cells[s.length - 1 - i];
    }
    const mistveil::PatternPlan plans[2] = {plan, mistveil::plan_pattern(mirror)};
    std::vector<std::uint64_t> wanted[2] = {mistveil::testing::plain_matches(s, bytes, length),
                                            mistveil::testing::plain_matches(mirror, bytes, length)};
    const std::size_t first_limit = (from & 1) != 0 ? 1 : SIZE_MAX;
    if (wanted[0].size() > first_limit) {
        wanted[0].resize(first_limit);
    }
    for (SearchKernel kernel : {SearchKernel::scalar, SearchKernel::sse2, SearchKernel::avx2}) {
        if (!mistveil::kernel_available(kernel)) continue;
        for (const SweepTest test : {SweepTest::anchor_first, SweepTest::every_block}) {
            PairVisits visits;
            visits.limit[0] = first_limit;
            mistveil::visit_matches(plans[0], plans[1], bytes, length, &record_visit, &visits, kernel, test);
            if (visits.offsets[0] != wanted[0] || visits.offsets[1] != wanted[1]) {
                std::fprintf(stderr,
                             "fuzz_pattern_search: kernel %d's sweep of two (test %d) differs from the plain search\n",
                             static_cast<int>(kernel), static_cast<int>(test));
                std::abort();
            }
        }
    }
    return 0;
}
