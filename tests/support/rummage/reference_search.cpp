/*
 * Goes through the executable regions offset by offset, compares the pattern's literal cells, and
 * runs the signature's steps on each match. The first address the steps yield is kept, and a
 * different one ends the search as ambiguous. Both ways of choosing candidates share the
 * comparison and the steps, so they should visit the same matches. reference_find reduces the
 * outcome to one address or null.
 */
#include "tests/support/rummage/reference_search.h"

#include <cstring>

namespace mistveil::testing {

// The caller must ensure that signature.length bytes can be read. A pattern without cells matches.
bool cells_match(const Signature& signature, const std::uint8_t* bytes) {
    for (std::uint64_t i = 0; i < signature.length; ++i) {
        if (signature.cells[i].wildcard == 0 && bytes[i] != signature.cells[i].byte) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint64_t> plain_matches(const Signature& signature, const std::uint8_t* data, std::uint64_t size,
                                         std::uint64_t from) {
    std::vector<std::uint64_t> matches;
    // The length is compared first because the subtraction is unsigned and would wrap for data
    // shorter than the pattern. With size 10 and length 4, the last offset tried is 6.
    for (std::uint64_t at = from; signature.length <= size && at <= size - signature.length; ++at) {
        if (cells_match(signature, data + at)) {
            matches.push_back(at);
        }
    }
    return matches;
}

ReferenceOutcome reference_search(const ImageView& view, const Signature& signature, Candidates candidates) {
    ReferenceOutcome outcome;
    if (signature.invalid != 0 || signature.length == 0) {
        return outcome;
    }
    // Ends up equal to signature.length when there is no literal cell.
    std::uint64_t anchor = 0;
    while (anchor < signature.length && signature.cells[anchor].wildcard != 0) {
        ++anchor;
    }
    for (const ImageRegion& region : view.regions) {
        if (!region.executable || region.file_size < signature.length) {
            continue;
        }
        const std::uint64_t last = region.file_size - signature.length;
        for (std::uint64_t o = 0; o <= last; ++o) {
            // Without an anchor (all wildcards) every offset is a candidate.
            if (candidates == Candidates::first_literal && anchor < signature.length) {
                // The count covers just the offsets still allowed. With 100 bytes, length 10 and
                // anchor 2, last is 90; from o = 0 it reads 91 bytes, 2 to 92, so a hit puts o at
                // 90 at most.
                const void* hit = std::memchr(region.bytes + o + anchor, signature.cells[anchor].byte, last - o + 1);
                if (hit == nullptr) {
                    break;
                }
                o = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - region.bytes) - anchor;
            }
            if (!cells_match(signature, region.bytes + o)) {
                continue;
            }
            const auto match_rva = static_cast<std::uint32_t>(region.rva + o);
            outcome.match_rvas.push_back(match_rva);
            const StepResult steps = run_steps(view, signature, match_rva);
            // A match whose steps fail stays in match_rvas but has no say in the result.
            if (!steps.ok) {
                continue;
            }
            if (!outcome.rva) {
                // Several matches may lead to the same address without being ambiguous. On a
                // conflict rva keeps the first address, so callers must look at ambiguous too.
                outcome.rva = steps.rva;
            } else if (*outcome.rva != steps.rva) {
                outcome.ambiguous = true;
                return outcome;
            }
        }
    }
    return outcome;
}

void* reference_find(const ImageView& view, const Signature& signature, Candidates candidates) {
    const ReferenceOutcome outcome = reference_search(view, signature, candidates);
    if (!outcome.rva || outcome.ambiguous) {
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(view.load_base + *outcome.rva));
}

}  // namespace mistveil::testing
