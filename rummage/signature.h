// Signatures: a byte pattern with wildcards plus a short step program, and
// the matcher that finds the one place a signature designates in an image.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include "rummage/pe_image.h"

namespace mistveil {

struct PatternCell {
    std::uint8_t wildcard = 0;  // nonzero: matches any byte
    std::uint8_t byte = 0;      // the literal byte; 0 in wildcard cells
};

enum class StepKind : std::uint8_t {
    AdvBytes = 0,
    FollowRel32 = 1,
    NamesText = 2,
    NamesWideText = 3,
    CheckU8 = 4,
    CheckU16 = 5,
    CheckU32 = 6,
    CheckU64 = 7,
    PushAddr = 8,
    PopAddr = 9,
    AdvWcard = 10,
    FuncStart = 11,
    // Any larger kind is a step that does nothing.
};

// The kinds' names as signatures spell them, by value.
inline constexpr const char* step_kind_names[] = {
    "AdvBytes", "FollowRel32", "NamesText", "NamesWideText", "CheckU8",  "CheckU16",
    "CheckU32", "CheckU64",    "PushAddr",  "PopAddr",       "AdvWcard", "FuncStart",
};
static_assert(std::size(step_kind_names) == static_cast<std::size_t>(StepKind::FuncStart) + 1);

struct Step {
    StepKind kind = StepKind::AdvBytes;
    std::int64_t value = 0;
    const char* text = nullptr;           // NamesText
    const char16_t* wide_text = nullptr;  // NamesWideText
};

inline constexpr std::uint64_t max_pattern_cells = 256;
inline constexpr std::uint64_t max_steps = 16;

struct Signature {
    PatternCell cells[max_pattern_cells] = {};
    std::uint64_t length = 0;
    std::uint8_t invalid = 0;
    Step steps[max_steps] = {};
    std::uint64_t step_count = 0;
};

struct StepResult {
    std::uint64_t rva = 0;
    bool ok = false;
};

namespace detail {
constexpr int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
}  // namespace detail

// A record from pattern text: "48 8B ?? ...", two upper-case hex digits a
// literal cell and "??" a wildcard, cells one blank apart.
constexpr Signature make_signature(std::string_view pattern, std::initializer_list<Step> steps) {
    Signature s{};
    for (std::size_t i = 0; i + 1 < pattern.size(); i += 3) {
        PatternCell& cell = s.cells[s.length++];
        if (pattern[i] == '?') {
            cell = PatternCell{1, 0};
        } else {
            cell = PatternCell{
                0, static_cast<std::uint8_t>(detail::hex_digit(pattern[i]) * 16 + detail::hex_digit(pattern[i + 1]))};
        }
    }
    for (const Step& step : steps) {
        s.steps[s.step_count++] = step;
    }
    return s;
}

// load_base + the RVA the signature designates, or null when no match's steps
// succeed or two matches arrive at different places.
void* find(const ImageView& view, const Signature& signature);

StepResult run_steps(const ImageView& view, const Signature& signature, std::uint32_t match_rva);

// The n file bytes at an RVA, from the first region that holds them whole, or null.
const std::uint8_t* locate(const ImageView& view, std::int64_t rva, std::uint64_t n);
std::optional<std::uint64_t> read_rel32(const ImageView& view, std::int64_t rva);
bool names_text(const ImageView& view, std::int64_t rva, const void* data, std::uint64_t n);
bool check_value(const ImageView& view, std::int64_t rva, std::uint64_t n, std::uint64_t value);

// What `find` saw on its way, for telling a user why a signature gave nothing.
struct SearchReport {
    static constexpr std::uint64_t final_position = max_steps;  // "ended outside the image"

    std::optional<std::uint64_t> rva;  // the designated RVA; empty when not found
    std::uint64_t matches = 0;         // pattern matches visited
    std::uint64_t failed_matches = 0;  // of which the steps failed
    // Failed matches by the index of the failing step; final_position counts
    // runs whose steps all succeeded but ended outside the image.
    std::array<std::uint64_t, max_steps + 1> failures_at_step{};
    bool ambiguous = false;
    std::uint64_t first_rva = 0;   // with `ambiguous`: the two places, and the
    std::uint64_t second_rva = 0;  // matches that led there
    std::uint64_t first_match_rva = 0;
    std::uint64_t second_match_rva = 0;
};

// The search of `find`, with the same order and the same stop on ambiguity.
SearchReport search(const ImageView& view, const Signature& signature);

// `find` and `search` for two signatures in one sweep of each code section:
// each answer is the one that `find` or `search` gives for its signature alone.
std::array<void*, 2> find_both(const ImageView& view, const Signature& first, const Signature& second);
std::array<SearchReport, 2> search_both(const ImageView& view, const Signature& first, const Signature& second);

}  // namespace mistveil
