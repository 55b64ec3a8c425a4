/*
 * Finds the address a signature stands for. It looks for the signature's byte pattern in the
 * executable regions, then runs the signature's steps from each match to turn that position into a
 * final RVA. Matches whose steps fail are counted and dropped; the others must all agree, and a
 * second, different RVA ends that signature's search as ambiguous. Only an agreed RVA becomes a
 * pointer. The paired search follows the same rules for each signature, but visits a region once
 * for both when both are searched there.
 */
#include "rummage/signature.h"

#include <cstring>

#include "rummage/little_endian.h"
#include "rummage/pattern_search.h"

namespace mistveil {
namespace {

// Positions and the cursor move by arbitrary record values: wrap instead of
// overflowing, and let the range tests reject what comes out.
std::int64_t moved(std::int64_t x, std::int64_t by) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(by));
}

struct StepTrace {
    StepResult result;
    std::uint64_t failed_step = 0;  // with !result.ok: the failing step, or final_position
};

// Counts 16-bit units before the terminator. std::wcslen would not do, since wchar_t is four bytes
// on Linux.
std::uint64_t wide_length(const char16_t* text) {
    std::uint64_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Each round leaves the wildcard run under the cursor, if it is on one, then skips fixed cells, so
// it stops at the start of the next run or at the pattern's end. With F for fixed and W for
// wildcard, F F W W F W from cursor 0 gives 2 for one round, 5 for two and 6, the length, for
// three. The cursor must not be negative, and a count of zero or less leaves it in place.
std::int64_t advance_wildcard_runs(const Signature& signature, std::int64_t cursor, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(signature.length);
    for (std::int64_t k = 0; k < count && cursor < length; ++k) {
        while (cursor < length && signature.cells[cursor].wildcard != 0) {
            ++cursor;
        }
        while (cursor < length && signature.cells[cursor].wildcard == 0) {
            ++cursor;
        }
    }
    return cursor;
}

// BeginAddress of the unwind entry that holds the low 32 bits of position.
std::optional<std::int64_t> function_start(const ImageView& view, std::int64_t position) {
    const auto p = static_cast<std::uint32_t>(position);
    std::uint64_t low = 0;
    std::uint64_t high = view.unwind_count;  // first entry whose BeginAddress > p
    // With BeginAddresses 0x1000, 0x2000 and 0x3000 and p = 0x2010, low ends at 2, so entry 1 is
    // the last that begins at or before p. If low stays 0, p lies before the first function.
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (u32_at(view.unwind_table + mid * 12) > p) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    if (low == 0) {
        return std::nullopt;
    }
    const std::uint8_t* entry = view.unwind_table + (low - 1) * 12;
    // The end address is exclusive, so a position in a gap between two functions belongs to
    // neither.
    if (p >= u32_at(entry + 4)) {
        return std::nullopt;
    }
    return u32_at(entry);
}

// Two values move through the steps: position, an RVA, and cursor, an index into the pattern's
// cells. AdvBytes moves both. Following a displacement, popping or going to a function's start
// moves position alone, so the two drift apart until AdvWcard sets position from the match and the
// cursor again.
StepTrace run_traced(const ImageView& view, const Signature& signature, std::uint32_t match_rva) {
    std::int64_t position = match_rva;
    std::int64_t cursor = 0;
    // At most one push a step, and there are at most 16 steps: no heap.
    std::uint64_t stack[max_steps];
    std::uint64_t depth = 0;
    for (std::uint64_t i = 0; i < signature.step_count; ++i) {
        const Step& step = signature.steps[i];
        const std::int64_t v = step.value;
        bool ok = true;
        switch (step.kind) {
            case StepKind::AdvBytes:
                // The position may leave the image between steps; the reads and the final test
                // check the range.
                position = moved(position, v);
                cursor = moved(cursor, v);
                break;
            case StepKind::FollowRel32: {
                const std::optional<std::uint64_t> target = read_rel32(view, position);
                ok = target.has_value();
                if (ok) {
                    position = static_cast<std::int64_t>(*target);
                }
                break;
            }
            // The length takes in the terminator, so "abc" compares four bytes and does not match
            // a longer text that merely begins with it.
            case StepKind::NamesText:
                // A record without its text can match nothing.
                ok = step.text != nullptr && names_text(view, position, step.text, std::strlen(step.text) + 1);
                break;
            case StepKind::NamesWideText:
                ok = step.wide_text != nullptr &&
                     names_text(view, position, step.wide_text, 2 * wide_length(step.wide_text) + 2);
                break;
            case StepKind::CheckU8:
                ok = check_value(view, position, 1, static_cast<std::uint64_t>(v));
                break;
            case StepKind::CheckU16:
                ok = check_value(view, position, 2, static_cast<std::uint64_t>(v));
                break;
            case StepKind::CheckU32:
                ok = check_value(view, position, 4, static_cast<std::uint64_t>(v));
                break;
            case StepKind::CheckU64:
                ok = check_value(view, position, 8, static_cast<std::uint64_t>(v));
                break;
            case StepKind::PushAddr:
                ok = depth < max_steps;
                if (ok) {
                    stack[depth++] = static_cast<std::uint64_t>(position);
                }
                break;
            case StepKind::PopAddr:
                ok = depth > 0;
                if (ok) {
                    position = static_cast<std::int64_t>(stack[--depth]);
                }
                break;
            case StepKind::AdvWcard:
                // AdvBytes can push the cursor outside the pattern, and the helper indexes cells
                // with it. A cursor equal to the length is allowed and stays there.
                ok = cursor >= 0 && static_cast<std::uint64_t>(cursor) <= signature.length;
                if (ok) {
                    cursor = advance_wildcard_runs(signature, cursor, v);
                    position = moved(match_rva, cursor);
                }
                break;
            case StepKind::FuncStart: {
                // function_start looks at the low 32 bits only, so a negative position has to be
                // refused first: -0xFFFFF000 would pass for 0x1000.
                const std::optional<std::int64_t> start = position < 0 ? std::nullopt : function_start(view, position);
                ok = start.has_value();
                if (ok) {
                    position = *start;
                }
                break;
            }
            default:
                break;  // kinds above FuncStart do nothing
        }
        if (!ok) {
            return StepTrace{StepResult{}, i};
        }
    }
    // The result needs to lie inside the image but not to have bytes in the file, so zero-filled
    // data can be an answer.
    if (position < 0 || static_cast<std::uint64_t>(position) >= view.image_size) {
        return StepTrace{StepResult{}, SearchReport::final_position};
    }
    return StepTrace{StepResult{static_cast<std::uint64_t>(position), true}, 0};
}

}  // namespace

// Gives a pointer only when all n bytes lie in one region's file-backed part; a range that runs
// into the zero-filled tail or the next region gives null.
const std::uint8_t* locate(const ImageView& view, std::int64_t rva, std::uint64_t n) {
    if (rva < 0) {
        return nullptr;
    }
    const auto x = static_cast<std::uint64_t>(rva);
    for (const ImageRegion& region : view.regions) {
        if (x >= region.rva) {
            const std::uint64_t offset = x - region.rva;
            // Comparing n with what is left avoids an overflowing sum. For a region at 0x1000 with
            // file_size 0x200, x = 0x11FE leaves 2 bytes: n = 2 fits, n = 4 does not.
            if (offset <= region.file_size && n <= region.file_size - offset) {
                return region.bytes + offset;
            }
        }
    }
    return nullptr;
}

// The displacement counts from the end of its own four bytes: at 0x1000, a stored 0x20 gives
// 0x1024 and a stored -0x10 gives 0xFF4.
std::optional<std::uint64_t> read_rel32(const ImageView& view, std::int64_t rva) {
    const std::uint8_t* p = locate(view, rva, 4);
    if (p == nullptr) {
        return std::nullopt;
    }
    // rva lies below 2^33 here (a region's rva plus its size), so no overflow.
    const std::int64_t target = rva + 4 + static_cast<std::int32_t>(u32_at(p));
    if (target < 0 || static_cast<std::uint64_t>(target) >= view.image_size) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(target);
}

bool names_text(const ImageView& view, std::int64_t rva, const void* data, std::uint64_t n) {
    const std::optional<std::uint64_t> target = read_rel32(view, rva);
    if (!target) {
        return false;
    }
    const std::uint8_t* p = locate(view, static_cast<std::int64_t>(*target), n);
    return p != nullptr && std::memcmp(p, data, n) == 0;
}

bool check_value(const ImageView& view, std::int64_t rva, std::uint64_t n, std::uint64_t value) {
    const std::uint8_t* p = locate(view, rva, n);
    // The limit of 8 keeps the shifts below within 64 bits.
    if (p == nullptr || n == 0 || n > 8) {
        return false;
    }
    std::uint64_t held = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        held |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    }
    // Shifting by 64 is undefined, so eight bytes get their own mask. Masking the expected value
    // lets a step value of -1 match the single byte 0xFF.
    const std::uint64_t mask = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    return held == (value & mask);
}

StepResult run_steps(const ImageView& view, const Signature& signature, std::uint32_t match_rva) {
    return run_traced(view, signature, match_rva).result;
}

namespace {

bool searchable(const Signature& signature) { return signature.invalid == 0 && signature.length != 0; }

bool searched_in(const ImageRegion& region, const Signature& signature) {
    return region.executable && region.file_size >= signature.length;
}

// One match of the search: its steps, and what they make of the report.
// False once the report is ambiguous, which ends the search.
bool record_match(const ImageView& view, const Signature& signature, std::uint32_t match_rva, SearchReport& report) {
    ++report.matches;
    const StepTrace trace = run_traced(view, signature, match_rva);
    // A failed match neither stops the search nor counts as disagreement: results 0x5000, failure,
    // 0x5000 still leave one answer, with three matches and one failure.
    if (!trace.result.ok) {
        ++report.failed_matches;
        ++report.failures_at_step[trace.failed_step];
        return true;
    }
    if (!report.rva) {
        report.rva = trace.result.rva;
        report.first_rva = trace.result.rva;
        report.first_match_rva = match_rva;
    } else if (*report.rva != trace.result.rva) {
        report.ambiguous = true;
        report.second_rva = trace.result.rva;
        report.second_match_rva = match_rva;
        return false;
    }
    return true;
}

// The search of one signature through one region; false once it is ambiguous.
bool search_region(const ImageView& view, const Signature& signature, const PatternPlan& plan,
                   const ImageRegion& region, SearchReport& report) {
    // Resuming one byte after a match, not after its whole length, also finds overlapping matches.
    for (std::uint64_t o = next_match(plan, region.bytes, region.file_size, 0); o != no_match;
         o = next_match(plan, region.bytes, region.file_size, o + 1)) {
        if (!record_match(view, signature, static_cast<std::uint32_t>(region.rva + o), report)) {
            return false;
        }
    }
    return true;
}

// The state behind record_pair_match. Offsets arrive relative to a region, so region must be set
// before each visit_matches call.
struct PairSearch {
    const ImageView& view;
    const Signature* signatures[2];
    const ImageRegion* region;
    std::array<SearchReport, 2> reports;
};

bool record_pair_match(void* context, std::uint32_t which, std::uint64_t offset) {
    auto* pair = static_cast<PairSearch*>(context);
    return record_match(pair->view, *pair->signatures[which], static_cast<std::uint32_t>(pair->region->rva + offset),
                        pair->reports[which]);
}

}  // namespace

SearchReport search(const ImageView& view, const Signature& signature) {
    SearchReport report;
    if (!searchable(signature)) {
        return report;
    }
    const PatternPlan plan = plan_pattern(signature);
    for (const ImageRegion& region : view.regions) {
        if (searched_in(region, signature) && !search_region(view, signature, plan, region, report)) {
            break;
        }
    }
    return report;
}

std::array<SearchReport, 2> search_both(const ImageView& view, const Signature& first, const Signature& second) {
    PairSearch pair{view, {&first, &second}, nullptr, {}};
    const PatternPlan plans[2] = {plan_pattern(first), plan_pattern(second)};
    // A signature stops being searched at its first ambiguity, as in search().
    bool searching[2] = {searchable(first), searchable(second)};
    for (const ImageRegion& region : view.regions) {
        const bool in_region[2] = {searching[0] && searched_in(region, first),
                                   searching[1] && searched_in(region, second)};
        if (in_region[0] && in_region[1]) {
            pair.region = &region;
            visit_matches(plans[0], plans[1], region.bytes, region.file_size, &record_pair_match, &pair);
        } else {
            // At most one signature is searched in this region, so the single search serves. Its
            // return value can be ignored because the loop below reads the ambiguity from the
            // report.
            for (int i = 0; i < 2; ++i) {
                if (in_region[i]) {
                    search_region(view, *pair.signatures[i], plans[i], region, pair.reports[i]);
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            searching[i] = searching[i] && !pair.reports[i].ambiguous;
        }
    }
    return pair.reports;
}

namespace {

void* found_at(const ImageView& view, const SearchReport& report) {
    // An ambiguous report still holds its first RVA, so testing rva alone would return one of
    // several candidates.
    if (!report.rva || report.ambiguous) {
        return nullptr;
    }
    // The pointer is based on load_base, not on the mapped file's bytes that were searched.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(view.load_base + *report.rva));
}

}  // namespace

void* find(const ImageView& view, const Signature& signature) { return found_at(view, search(view, signature)); }

std::array<void*, 2> find_both(const ImageView& view, const Signature& first, const Signature& second) {
    const std::array<SearchReport, 2> reports = search_both(view, first, second);
    return {found_at(view, reports[0]), found_at(view, reports[1])};
}

}  // namespace mistveil
