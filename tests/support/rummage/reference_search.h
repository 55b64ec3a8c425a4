// The matcher's search written the plain way, as the yardstick for the fast one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rummage/pe_image.h"
#include "rummage/signature.h"

namespace mistveil::testing {

enum class Candidates {
    every_offset,   // compare every literal cell at every offset
    first_literal,  // skip to the first literal cell's byte with memchr, then compare
};

struct ReferenceOutcome {
    std::optional<std::uint64_t> rva;  // as find would designate it
    bool ambiguous = false;
    std::vector<std::uint64_t> match_rvas;  // every pattern match visited, in order
};

// Whether the bytes at `bytes` match every literal cell of the pattern.
bool cells_match(const Signature& signature, const std::uint8_t* bytes);

// Every offset from `from` at which the whole pattern lies in the data and
// matches, in order; for a pattern of no cells, every offset up to the end.
std::vector<std::uint64_t> plain_matches(const Signature& signature, const std::uint8_t* data, std::uint64_t size,
                                         std::uint64_t from = 0);

ReferenceOutcome reference_search(const ImageView& view, const Signature& signature, Candidates candidates);

// find's result computed from a reference outcome.
void* reference_find(const ImageView& view, const Signature& signature, Candidates candidates);

}  // namespace mistveil::testing
