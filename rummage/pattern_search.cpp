#include "rummage/pattern_search.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define MISTVEIL_X64 1
#endif

#include "rummage/cpu_features.h"

namespace mistveil {

// Measured over the code sections of Wine's x64 PE files, then raised for the
// bytes that MSVC's x64 code is richer in (REX.W, mov, call, rsp-relative
// operands, int3 padding). Only the order matters: it picks the filter cells.
const std::uint16_t x64_code_byte_frequency[256] = {
    9698, 1300, 528, 519, 496,  772, 253, 169, 594,  133,  95,  90,   126,  459,  75,  2297,  // 0x00
    494,  187,  50,  70,  96,   441, 49,  44,  164,  40,   34,  34,   53,   57,   30,  665,   // 0x10
    447,  37,   45,  29,  2600, 157, 28,  28,  366,  84,   41,  34,   56,   61,   147, 39,    // 0x20
    355,  397,  30,  45,  46,   55,  30,  31,  277,  167,  33,  51,   70,   71,   30,  33,    // 0x30
    421,  844,  77,  199, 1164, 312, 106, 67,  5200, 343,  52,  81,   1390, 147,  54,  43,    // 0x40
    250,  108,  41,  205, 297,  131, 178, 147, 170,  107,  43,  233,  192,  146,  220, 161,   // 0x50
    142,  28,   30,  70,  61,   84,  707, 27,  102,  37,   26,  32,   105,  28,   61,  59,    // 0x60
    99,   34,   57,  49,  392,  290, 52,  42,  94,   38,   30,  41,   110,  33,   56,  44,    // 0x70
    305,  163,  47,  988, 804,  647, 55,  51,  139,  2900, 27,  2400, 123,  1381, 39,  31,    // 0x80
    1303, 33,   26,  36,  145,  36,  29,  26,  66,   26,   24,  22,   55,   25,   23,  25,    // 0x90
    65,   25,   22,  25,  47,   36,  40,  22,  81,   27,   29,  28,   47,   25,   23,  37,    // 0xA0
    67,   28,   24,  26,  52,   25,  190, 150, 219,  247,  170, 42,   77,   34,   45,  43,    // 0xB0
    595,  260,  180, 479, 325,  79,  166, 327, 118,  203,  66,  100,  1800, 49,   68,  50,    // 0xC0
    152,  89,   201, 82,  39,   64,  89,  60,  136,  157,  89,  84,   33,   33,   35,  34,    // 0xD0
    151,  70,   77,  38,  50,   38,  36,  38,  1100, 450,  92,  209,  248,  75,   41,  76,    // 0xE0
    130,  132,  165, 323, 42,   42,  315, 77,  191,  129,  133, 80,   101,  130,  256, 2849,  // 0xF0
};

PatternPlan plan_pattern(const Signature& signature) {
    PatternPlan plan;
    plan.length = signature.length;
    for (std::uint64_t i = 0; i < signature.length; ++i) {
        if (signature.cells[i].wildcard == 0) {
            plan.literal_index[plan.literal_count] = static_cast<std::uint8_t>(i);
            plan.literal_byte[plan.literal_count] = signature.cells[i].byte;
            ++plan.literal_count;
        }
    }
    // Rarest first, so that the filter takes the two rarest cells and a
    // candidate that passes it fails its check as early as it can.
    std::uint32_t order[max_pattern_cells];
    for (std::uint32_t k = 0; k < plan.literal_count; ++k) {
        order[k] = k;
    }
    std::stable_sort(order, order + plan.literal_count, [&](std::uint32_t a, std::uint32_t b) {
        return x64_code_byte_frequency[plan.literal_byte[a]] < x64_code_byte_frequency[plan.literal_byte[b]];
    });
    PatternPlan sorted = plan;
    for (std::uint32_t k = 0; k < plan.literal_count; ++k) {
        sorted.literal_index[k] = plan.literal_index[order[k]];
        sorted.literal_byte[k] = plan.literal_byte[order[k]];
    }
    sorted.filter_count = std::min<std::uint32_t>(plan.literal_count, 2);
    for (std::uint32_t k = 0; k < sorted.filter_count; ++k) {
        sorted.filter_index[k] = sorted.literal_index[k];
        sorted.filter_byte[k] = sorted.literal_byte[k];
    }
    if (sorted.filter_count == 1) {
        sorted.filter_index[1] = sorted.filter_index[0];
        sorted.filter_byte[1] = sorted.filter_byte[0];
    }
    return sorted;
}

namespace {

// One pattern's filter: candidate o passes when a[o] == x and b[o] == y.
struct Filter {
    const std::uint8_t* a;
    const std::uint8_t* b;
    std::uint8_t x;
    std::uint8_t y;
};

// Candidates come in blocks of 64: bit k of masks[i] is set when candidate
// p + k passes filter i. A kernel sweeps the filters of N patterns at once
// and returns the first block start in [p, end) where a mask is nonzero,
// with the masks, or `end`. (end - p) is a multiple of 64. The kernels call
// nothing, so that no vector register is ever spilled around a call.
constexpr std::uint64_t block = 64;

using BlockScan = std::uint64_t (*)(const Filter* filters, std::uint64_t p, std::uint64_t end, std::uint64_t* masks);

template <int N>
std::uint64_t scan_blocks_scalar(const Filter* f, std::uint64_t p, std::uint64_t end, std::uint64_t* masks) {
    for (; p < end; p += block) {
        std::uint64_t any = 0;
        for (int i = 0; i < N; ++i) {
            std::uint64_t m = 0;
            for (std::uint64_t k = 0; k < block; ++k) {
                m |= static_cast<std::uint64_t>(f[i].a[p + k] == f[i].x && f[i].b[p + k] == f[i].y) << k;
            }
            masks[i] = m;
            any |= m;
        }
        if (any != 0) {
            return p;
        }
    }
    return end;
}

#if MISTVEIL_X64
template <int N>
std::uint64_t scan_blocks_sse2(const Filter* f, std::uint64_t p, std::uint64_t end, std::uint64_t* masks) {
    __m128i vx[N];
    __m128i vy[N];
    for (int i = 0; i < N; ++i) {
        vx[i] = _mm_set1_epi8(static_cast<char>(f[i].x));
        vy[i] = _mm_set1_epi8(static_cast<char>(f[i].y));
    }
    for (; p < end; p += block) {
        __m128i hit[N][4];
        __m128i any = _mm_setzero_si128();
        for (int i = 0; i < N; ++i) {
            for (int k = 0; k < 4; ++k) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[i].a + p + 16 * k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[i].b + p + 16 * k));
                hit[i][k] = _mm_and_si128(_mm_cmpeq_epi8(a, vx[i]), _mm_cmpeq_epi8(b, vy[i]));
                any = _mm_or_si128(any, hit[i][k]);
            }
        }
        if (_mm_movemask_epi8(any) != 0) {
            for (int i = 0; i < N; ++i) {
                std::uint64_t m = 0;
                for (int k = 0; k < 4; ++k) {
                    m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit[i][k])))
                         << (16 * k);
                }
                masks[i] = m;
            }
            return p;
        }
    }
    return end;
}

template <int N>
MISTVEIL_TARGET_AVX2 std::uint64_t scan_blocks_avx2(const Filter* f, std::uint64_t p, std::uint64_t end,
                                                    std::uint64_t* masks) {
    __m256i vx[N];
    __m256i vy[N];
    for (int i = 0; i < N; ++i) {
        vx[i] = _mm256_set1_epi8(static_cast<char>(f[i].x));
        vy[i] = _mm256_set1_epi8(static_cast<char>(f[i].y));
    }
    for (; p < end; p += block) {
        __m256i hit[N][2];
        __m256i any = _mm256_setzero_si256();
        for (int i = 0; i < N; ++i) {
            for (int k = 0; k < 2; ++k) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f[i].a + p + 32 * k));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f[i].b + p + 32 * k));
                hit[i][k] = _mm256_and_si256(_mm256_cmpeq_epi8(a, vx[i]), _mm256_cmpeq_epi8(b, vy[i]));
                any = _mm256_or_si256(any, hit[i][k]);
            }
        }
        if (!_mm256_testz_si256(any, any)) {
            for (int i = 0; i < N; ++i) {
                masks[i] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit[i][0]))) |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit[i][1])))
                               << 32;
            }
            return p;
        }
    }
    return end;
}
#endif

template <int N>
BlockScan block_scan(SearchKernel kernel) {
#if MISTVEIL_X64
    switch (kernel) {
        case SearchKernel::avx2:
            return &scan_blocks_avx2<N>;
        case SearchKernel::sse2:
            return &scan_blocks_sse2<N>;
        case SearchKernel::scalar:
            break;
    }
#else
    (void)kernel;
#endif
    return &scan_blocks_scalar<N>;
}

// The filter of a plan that has one, over candidates counted from `data`.
Filter filter_of(const PatternPlan& plan, const std::uint8_t* data) {
    return {data + plan.filter_index[0], data + plan.filter_index[1], plan.filter_byte[0], plan.filter_byte[1]};
}

bool literals_match(const PatternPlan& plan, const std::uint8_t* at) {
    for (std::uint32_t k = 0; k < plan.literal_count; ++k) {
        if (at[plan.literal_index[k]] != plan.literal_byte[k]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool kernel_available(SearchKernel kernel) {
    switch (kernel) {
        case SearchKernel::scalar:
            return true;
#if MISTVEIL_X64
        case SearchKernel::sse2:
            return true;  // every x64 processor has it
#else
        case SearchKernel::sse2:
            return false;
#endif
        case SearchKernel::avx2:
            return cpu_has_avx2();  // false off x64
    }
    return false;
}

// Chosen at load rather than on first use (no guarded local static in the DLL).
static const SearchKernel best_available = kernel_available(SearchKernel::avx2)   ? SearchKernel::avx2
                                           : kernel_available(SearchKernel::sse2) ? SearchKernel::sse2
                                                                                  : SearchKernel::scalar;

SearchKernel best_kernel() { return best_available; }

std::uint64_t next_match(const PatternPlan& plan, const std::uint8_t* data, std::uint64_t size, std::uint64_t from) {
    return next_match(plan, data, size, from, best_kernel());
}

std::uint64_t next_match(const PatternPlan& plan, const std::uint8_t* data, std::uint64_t size, std::uint64_t from,
                         SearchKernel kernel) {
    if (plan.length > size || from > size - plan.length) {
        return no_match;
    }
    const std::uint64_t last = size - plan.length;  // the last candidate
    if (plan.filter_count == 0) {
        return from;  // all wildcards: every offset is a match
    }
    const BlockScan scan_blocks = block_scan<1>(kernel);
    // Candidate o reads a[o] = data[o + filter_index[0]]; with o <= last that
    // stays below size, so whole blocks never read past the region.
    const Filter filter = filter_of(plan, data);
    const std::uint8_t* a = filter.a;
    const std::uint8_t* b = filter.b;
    const std::uint8_t x = filter.x;
    const std::uint8_t y = filter.y;
    std::uint64_t p = from;
    const std::uint64_t blocks_end = p + (last - p + 1) / block * block;
    while (p < blocks_end) {
        std::uint64_t mask = 0;
        p = scan_blocks(&filter, p, blocks_end, &mask);
        if (p == blocks_end) {
            break;
        }
        for (; mask != 0; mask &= mask - 1) {
            const std::uint64_t o = p + static_cast<std::uint64_t>(std::countr_zero(mask));
            if (literals_match(plan, data + o)) {
                return o;
            }
        }
        p += block;
    }
    for (; p <= last; ++p) {
        if (a[p] == x && b[p] == y && literals_match(plan, data + p)) {
            return p;
        }
    }
    return no_match;
}

void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context) {
    visit_matches(first, second, data, size, visit, context, best_kernel());
}

void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context, SearchKernel kernel) {
    const PatternPlan* plans[2] = {&first, &second};
    bool searching[2] = {first.length <= size, second.length <= size};
    std::uint64_t p = 0;
    // The sweep of both: whole blocks of candidates that both patterns have.
    // A pattern without a filter (all wildcards) matches at every offset and
    // is left to the sweep of one below.
    if (searching[0] && searching[1] && first.filter_count != 0 && second.filter_count != 0) {
        const std::uint64_t candidates = std::min(size - first.length, size - second.length) + 1;
        const std::uint64_t blocks_end = candidates / block * block;
        const Filter filters[2] = {filter_of(first, data), filter_of(second, data)};
        const BlockScan scan = block_scan<2>(kernel);
        while (searching[0] && searching[1] && p < blocks_end) {
            std::uint64_t masks[2] = {0, 0};
            p = scan(filters, p, blocks_end, masks);
            if (p == blocks_end) {
                break;
            }
            for (std::uint32_t i = 0; i < 2; ++i) {
                for (std::uint64_t mask = masks[i]; mask != 0 && searching[i]; mask &= mask - 1) {
                    const std::uint64_t o = p + static_cast<std::uint64_t>(std::countr_zero(mask));
                    if (literals_match(*plans[i], data + o)) {
                        searching[i] = visit(context, i, o);
                    }
                }
            }
            p += block;
        }
    }
    // The rest for each pattern still searching alone: the last part block,
    // or everything after the other one stopped.
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint64_t o = searching[i] ? next_match(*plans[i], data, size, p, kernel) : no_match; o != no_match;
             o = next_match(*plans[i], data, size, o + 1, kernel)) {
            if (!visit(context, i, o)) {
                break;
            }
        }
    }
}

}  // namespace mistveil
