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

ReferenceOutcome reference_search(const ImageView& view, const Signature& signature, Candidates candidates);

// find's result computed from a reference outcome.
void* reference_find(const ImageView& view, const Signature& signature, Candidates candidates);

}  // namespace mistveil::testing
