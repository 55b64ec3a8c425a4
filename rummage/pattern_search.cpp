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
    for (std::uint32_t k = plan.literal_count; k-- > 0;) {
        sorted.literal_of_byte[sorted.literal_byte[k]] = static_cast<std::uint16_t>(k + 1);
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

// One pattern's filter in the frame of its rarest literal cell, the anchor:
// candidate o passes when data[o + anchor] == x and data[o + anchor + step]
// == y. In that frame both patterns of a sweep test the same anchor bytes,
// so they share its loads, and those loads can be aligned.
struct Filter {
    std::int64_t anchor;
    std::int64_t step;
    std::uint8_t x;
    std::uint8_t y;
};

Filter filter_of(const PatternPlan& plan) {
    return {static_cast<std::int64_t>(plan.filter_index[0]),
            static_cast<std::int64_t>(plan.filter_index[1]) - static_cast<std::int64_t>(plan.filter_index[0]),
            plan.filter_byte[0], plan.filter_byte[1]};
}

// The filter anchored on literal k (rarest first), with the rarest other
// literal as its second cell; k = 0 is the plan's own filter.
Filter filter_at(const PatternPlan& plan, std::uint32_t k) {
    if (k == 0) {
        return filter_of(plan);
    }
    const auto anchor = static_cast<std::int64_t>(plan.literal_index[k]);
    return {anchor, static_cast<std::int64_t>(plan.literal_index[0]) - anchor, plan.literal_byte[k],
            plan.literal_byte[0]};
}

// The two patterns' filters for a sweep of both. Two anchor bytes cost the
// sweep a second compare and its merge in every vector, which makes it
// bound by instructions well below memchr's pace; one anchor byte that both
// patterns hold costs what one pattern's sweep does. So a shared byte is
// taken when it is at most half again as frequent as the two rarest cells
// together (its few more blocks to test in full cost less than the second
// compare). True when the filters share their anchor byte.
bool sweep_filters(const PatternPlan& first, const PatternPlan& second, Filter* filters) {
    filters[0] = filter_of(first);
    filters[1] = filter_of(second);
    if (first.literal_count < 2 || second.literal_count < 2) {
        return false;
    }
    const std::uint32_t rarest =
        x64_code_byte_frequency[first.literal_byte[0]] + x64_code_byte_frequency[second.literal_byte[0]];
    // The first pattern's literals rarest first, so the first shared byte is the rarest one.
    for (std::uint32_t i = 0; i < first.literal_count; ++i) {
        const std::uint8_t a = first.literal_byte[i];
        if (2 * x64_code_byte_frequency[a] > 3 * rarest) {
            break;
        }
        const std::uint32_t j = second.literal_of_byte[a];
        if (j != 0) {
            filters[0] = filter_at(first, i);
            filters[1] = filter_at(second, j - 1);
            return filters[0].x == filters[1].x;
        }
    }
    return filters[0].x == filters[1].x;
}

// Anchor bytes come in blocks of 64 at 64-byte aligned addresses: bit k of
// masks[i] is set when data[p + k] == x and data[p + k + step] == y of filter
// i. A kernel sweeps the blocks [p, end) for N patterns at once and returns
// the first block start where a mask is nonzero, with the masks, or `end`.
// It tests the anchor bytes first and the second cells only in a block where
// an anchor byte occurs: the anchor is the rarest byte, so that second test
// is seldom needed and the sweep does little more than memchr's work. The
// caller keeps every read inside the data. The kernels keep their vectors in
// named locals, never in arrays, so that no vector goes to the stack at any
// optimisation level (MinGW's GCC does not align the stack for 32-byte vectors).
constexpr std::uint64_t block = 64;

using BlockScan = std::uint64_t (*)(const std::uint8_t* data, const Filter* filters, std::uint64_t p, std::uint64_t end,
                                    std::uint64_t* masks);

template <int N>
std::uint64_t scan_blocks_scalar(const std::uint8_t* data, const Filter* f, std::uint64_t p, std::uint64_t end,
                                 std::uint64_t* masks) {
    for (; p < end; p += block) {
        std::uint64_t any = 0;
        for (int i = 0; i < N; ++i) {
            const std::uint8_t* a = data + p;
            const std::uint8_t* b = a + f[i].step;
            std::uint64_t m = 0;
            for (std::uint64_t k = 0; k < block; ++k) {
                m |= static_cast<std::uint64_t>(a[k] == f[i].x && b[k] == f[i].y) << k;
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
inline std::uint64_t bits_of(int mask, int shift) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(mask)) << shift;
}

// The full test of the block at p for each filter, after its anchor bytes
// matched somewhere: true when a mask is nonzero.
template <int N>
MISTVEIL_KERNEL_INLINE bool block_masks_sse2(const std::uint8_t* data, const Filter* f, std::uint64_t p,
                                             std::uint64_t* masks) {
    std::uint64_t any = 0;
    for (int i = 0; i < N; ++i) {
        const __m128i x = _mm_set1_epi8(static_cast<char>(f[i].x));
        const __m128i y = _mm_set1_epi8(static_cast<char>(f[i].y));
        std::uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t* a = data + p + 16 * k;
            const __m128i hit =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(a)), x),
                              _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + f[i].step)), y));
            m |= bits_of(_mm_movemask_epi8(hit), 16 * k);
        }
        masks[i] = m;
        any |= m;
    }
    return any != 0;
}

// N = 3: both patterns on the anchor byte they share.
template <int N>
std::uint64_t scan_blocks_sse2(const std::uint8_t* data, const Filter* f, std::uint64_t p, std::uint64_t end,
                               std::uint64_t* masks) {
    static_assert(N == 1 || N == 2 || N == 3);
    constexpr int patterns = N == 1 ? 1 : 2;
    const __m128i x0 = _mm_set1_epi8(static_cast<char>(f[0].x));
    const __m128i x1 = _mm_set1_epi8(static_cast<char>(f[patterns - 1].x));
    for (; p < end; p += block) {
        const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(data + p));
        const __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(data + p + 16));
        const __m128i v2 = _mm_load_si128(reinterpret_cast<const __m128i*>(data + p + 32));
        const __m128i v3 = _mm_load_si128(reinterpret_cast<const __m128i*>(data + p + 48));
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, x0), _mm_cmpeq_epi8(v1, x0)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v2, x0), _mm_cmpeq_epi8(v3, x0)));
        if constexpr (N == 2) {
            any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, x1), _mm_cmpeq_epi8(v1, x1)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v2, x1), _mm_cmpeq_epi8(v3, x1))));
        }
        if (_mm_movemask_epi8(any) != 0 && block_masks_sse2<patterns>(data, f, p, masks)) [[unlikely]] {
            return p;
        }
    }
    return end;
}

// Every block's full test for both patterns, with no branch on the anchor
// bytes (N = 3: the anchor byte shared). From memory this is the faster
// sweep: anchor bytes occur in about one block in thirteen, at random, and
// each mispredicted branch on one holds back the loads behind it.
template <int N>
std::uint64_t stream_blocks_sse2(const std::uint8_t* data, const Filter* f, std::uint64_t p, std::uint64_t end,
                                 std::uint64_t* masks) {
    static_assert(N == 2 || N == 3);
    const __m128i x0 = _mm_set1_epi8(static_cast<char>(f[0].x));
    const __m128i x1 = _mm_set1_epi8(static_cast<char>(f[1].x));
    const __m128i y0 = _mm_set1_epi8(static_cast<char>(f[0].y));
    const __m128i y1 = _mm_set1_epi8(static_cast<char>(f[1].y));
    const std::int64_t s0 = f[0].step;
    const std::int64_t s1 = f[1].step;
    for (; p < end; p += block) {
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t* a = data + p + 16 * k;
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
            const __m128i second0 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + s0)), y0);
            const __m128i second1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + s1)), y1);
            if constexpr (N == 3) {
                any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(v, x0), _mm_or_si128(second0, second1)));
            } else {
                any = _mm_or_si128(any, _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, x0), second0),
                                                     _mm_and_si128(_mm_cmpeq_epi8(v, x1), second1)));
            }
        }
        if (_mm_movemask_epi8(any) != 0 && block_masks_sse2<2>(data, f, p, masks)) [[unlikely]] {
            return p;
        }
    }
    return end;
}

template <int N>
MISTVEIL_KERNEL_INLINE MISTVEIL_TARGET_AVX2 bool block_masks_avx2(const std::uint8_t* data, const Filter* f,
                                                                  std::uint64_t p, std::uint64_t* masks) {
    std::uint64_t any = 0;
    for (int i = 0; i < N; ++i) {
        const __m256i x = _mm256_set1_epi8(static_cast<char>(f[i].x));
        const __m256i y = _mm256_set1_epi8(static_cast<char>(f[i].y));
        std::uint64_t m = 0;
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* a = data + p + 32 * k;
            const __m256i hit = _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(a)), x),
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + f[i].step)), y));
            m |= bits_of(_mm256_movemask_epi8(hit), 32 * k);
        }
        masks[i] = m;
        any |= m;
    }
    return any != 0;
}

// One pattern's sweep: two blocks a round while at least two are left, one
// test of the anchor bytes for 128 of them, as memchr tests its bytes.
MISTVEIL_TARGET_AVX2 std::uint64_t scan_blocks_avx2(const std::uint8_t* data, const Filter* f, std::uint64_t p,
                                                    std::uint64_t end, std::uint64_t* masks) {
    const __m256i x = _mm256_set1_epi8(static_cast<char>(f[0].x));
    for (; end - p >= 2 * block; p += 2 * block) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p));
        const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 32));
        const __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 64));
        const __m256i v3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 96));
        const __m256i low = _mm256_or_si256(_mm256_cmpeq_epi8(v0, x), _mm256_cmpeq_epi8(v1, x));
        const __m256i high = _mm256_or_si256(_mm256_cmpeq_epi8(v2, x), _mm256_cmpeq_epi8(v3, x));
        // A movemask each and one test cost less than vptest here, and say
        // which of the two blocks needs its full test.
        const int low_hits = _mm256_movemask_epi8(low);
        const int high_hits = _mm256_movemask_epi8(high);
        if ((low_hits | high_hits) != 0) [[unlikely]] {
            if (low_hits != 0 && block_masks_avx2<1>(data, f, p, masks)) {
                return p;
            }
            if (high_hits != 0 && block_masks_avx2<1>(data, f, p + block, masks)) {
                return p + block;
            }
        }
    }
    if (p < end) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p));
        const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 32));
        const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(v0, x), _mm256_cmpeq_epi8(v1, x));
        if (_mm256_movemask_epi8(any) != 0 && block_masks_avx2<1>(data, f, p, masks)) {
            return p;
        }
    }
    return end;
}

// The full test of both patterns over `lanes` 32-byte lanes from a, as one
// vector: a byte is set where a pattern's anchor byte and its second byte
// both match. N = 3: both on the anchor byte they share, so one compare
// serves both. x and y are the filters' two bytes, broadcast.
template <int N, int lanes>
MISTVEIL_KERNEL_INLINE MISTVEIL_TARGET_AVX2 __m256i pair_hits_avx2(const std::uint8_t* a, const Filter* f, __m256i x0,
                                                                   __m256i x1, __m256i y0, __m256i y1) {
    __m256i hits = _mm256_setzero_si256();
    for (int k = 0; k < lanes; ++k, a += 32) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i second0 =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + f[0].step)), y0);
        const __m256i second1 =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + f[1].step)), y1);
        if constexpr (N == 3) {
            hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(v, x0), _mm256_or_si256(second0, second1)));
        } else {
            hits = _mm256_or_si256(hits, _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, x0), second0),
                                                         _mm256_and_si256(_mm256_cmpeq_epi8(v, x1), second1)));
        }
    }
    return hits;
}

// Over the two blocks at p: nonzero when block_masks_avx2<2> would find a bit
// in either block.
template <int N>
MISTVEIL_KERNEL_INLINE MISTVEIL_TARGET_AVX2 bool pair_of_blocks_hit_avx2(const std::uint8_t* data, const Filter* f,
                                                                         std::uint64_t p) {
    const __m256i hits = pair_hits_avx2<N, 4>(
        data + p, f, _mm256_set1_epi8(static_cast<char>(f[0].x)), _mm256_set1_epi8(static_cast<char>(f[1].x)),
        _mm256_set1_epi8(static_cast<char>(f[0].y)), _mm256_set1_epi8(static_cast<char>(f[1].y)));
    return !_mm256_testz_si256(hits, hits);
}

// The sweep of two patterns (N = 3: on the anchor byte they share), two
// blocks a round as above, but a round's anchor test is acted on `lag`
// rounds later. From memory, a branch on bytes just loaded waits for them,
// and when it was mispredicted (about one round in eight has an anchor
// byte, at random) everything the processor ran ahead of it, loads
// included, is thrown away and done again; a branch on bytes loaded 2 KiB
// earlier is settled as soon as it is reached. The rounds that have an
// anchor byte then get one full test of both blocks with no branch between,
// and the masks only where it finds something. Each round also asks for the
// two lines 512 bytes ahead: a request made before a mispredicted branch
// stays made, where a load behind it is thrown away and made again (over
// 64 MiB in memory a sixteenth of the sweep's time; 256 bytes ahead gained
// less, 1 KiB and more lost).
constexpr std::uint64_t lag = 16;
constexpr std::uint64_t ahead = 512;

// Of the two blocks at q, the first in which a filter of the two finds a
// candidate, with its masks, or no_block.
constexpr std::uint64_t no_block = ~std::uint64_t{0};
MISTVEIL_KERNEL_INLINE MISTVEIL_TARGET_AVX2 std::uint64_t first_of_pair_avx2(const std::uint8_t* data, const Filter* f,
                                                                             std::uint64_t q, std::uint64_t* masks) {
    if (block_masks_avx2<2>(data, f, q, masks)) {
        return q;
    }
    return block_masks_avx2<2>(data, f, q + block, masks) ? q + block : no_block;
}

template <int N>
MISTVEIL_TARGET_AVX2 std::uint64_t sweep_blocks_avx2(const std::uint8_t* data, const Filter* f, std::uint64_t p,
                                                     std::uint64_t end, std::uint64_t* masks) {
    static_assert(N == 2 || N == 3);
    const __m256i x0 = _mm256_set1_epi8(static_cast<char>(f[0].x));
    const __m256i x1 = _mm256_set1_epi8(static_cast<char>(f[1].x));
    // Whether round r had an anchor byte, at anchored[r % lag], kept until round r + lag.
    std::uint32_t anchored[lag] = {};
    std::uint64_t round = 0;
    for (; end - p >= 2 * block; p += 2 * block, ++round) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p));
        const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 32));
        const __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 64));
        const __m256i v3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + p + 96));
        __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, x0), _mm256_cmpeq_epi8(v1, x0)),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(v2, x0), _mm256_cmpeq_epi8(v3, x0)));
        if constexpr (N == 2) {
            any = _mm256_or_si256(
                any, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, x1), _mm256_cmpeq_epi8(v1, x1)),
                                     _mm256_or_si256(_mm256_cmpeq_epi8(v2, x1), _mm256_cmpeq_epi8(v3, x1))));
        }
        // As an address, not a pointer: it may lie past the data, which a
        // prefetch never reads.
        const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(data) + p + ahead;
        _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next + block), _MM_HINT_T0);
        const std::uint32_t earlier = anchored[round % lag];
        anchored[round % lag] = static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
        if (earlier != 0) [[unlikely]] {
            const std::uint64_t q = p - lag * 2 * block;
            const std::uint64_t found =
                pair_of_blocks_hit_avx2<N>(data, f, q) ? first_of_pair_avx2(data, f, q, masks) : no_block;
            if (found != no_block) [[unlikely]] {
                return found;
            }
        }
    }
    // The last rounds' anchor tests, in order, then a last single block.
    for (std::uint64_t r = round - std::min(round, lag); r < round; ++r) {
        const std::uint64_t found =
            anchored[r % lag] != 0 ? first_of_pair_avx2(data, f, p - (round - r) * 2 * block, masks) : no_block;
        if (found != no_block) {
            return found;
        }
    }
    if (p < end && block_masks_avx2<2>(data, f, p, masks)) {
        return p;
    }
    return end;
}

template <int N>
MISTVEIL_TARGET_AVX2 std::uint64_t stream_blocks_avx2(const std::uint8_t* data, const Filter* f, std::uint64_t p,
                                                      std::uint64_t end, std::uint64_t* masks) {
    static_assert(N == 2 || N == 3);
    const __m256i x0 = _mm256_set1_epi8(static_cast<char>(f[0].x));
    const __m256i x1 = _mm256_set1_epi8(static_cast<char>(f[1].x));
    const __m256i y0 = _mm256_set1_epi8(static_cast<char>(f[0].y));
    const __m256i y1 = _mm256_set1_epi8(static_cast<char>(f[1].y));
    for (; p < end; p += block) {
        const __m256i any = pair_hits_avx2<N, 2>(data + p, f, x0, x1, y0, y1);
        if (!_mm256_testz_si256(any, any) && block_masks_avx2<2>(data, f, p, masks)) [[unlikely]] {
            return p;
        }
    }
    return end;
}
#endif

// The kernel for N filters (3: two sharing their anchor byte) and the test
// of a block; only a sweep of two tests every block. The scalar kernel tests
// every block in full already.
template <int N>
BlockScan block_scan(SearchKernel kernel, SweepTest test = SweepTest::anchor_first) {
#if MISTVEIL_X64
    const bool every_block = test == SweepTest::every_block;
    switch (kernel) {
        case SearchKernel::avx2:
            if constexpr (N != 1) {
                return every_block ? &stream_blocks_avx2<N> : &sweep_blocks_avx2<N>;
            } else {
                return &scan_blocks_avx2;
            }
        case SearchKernel::sse2:
            if constexpr (N != 1) {
                if (every_block) return &stream_blocks_sse2<N>;
            }
            return &scan_blocks_sse2<N>;
        case SearchKernel::scalar:
            break;
    }
#else
    (void)kernel;
    (void)test;
#endif
    return &scan_blocks_scalar < N == 1 ? 1 : 2 > ;
}

// The blocks of anchor bytes that a sweep may read from: their starts are
// 64-byte aligned addresses in `data`, and the block with its second cells
// [start + step, start + step + 64) lies inside the data for each filter.
struct Blocks {
    std::int64_t first = 0;  // offset of the first block
    std::int64_t end = 0;    // offset past the last block; first == end when there is none
};

// The smallest offset >= v whose address in `data` is 64-byte aligned, and
// the largest <= v.
std::int64_t aligned_up(const std::uint8_t* data, std::int64_t v) {
    const auto misalignment = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(data) % block);
    return v + ((-misalignment - v) & static_cast<std::int64_t>(block - 1));
}
std::int64_t aligned_down(const std::uint8_t* data, std::int64_t v) {
    const auto misalignment = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(data) % block);
    return v - ((v + misalignment) & static_cast<std::int64_t>(block - 1));
}

// The blocks that cover anchors from `from_anchor` on, for the filters given.
Blocks readable_blocks(const std::uint8_t* data, std::uint64_t size, std::int64_t from_anchor, const Filter* f, int n) {
    std::int64_t below = 0;  // how far the second cells reach before the anchors
    std::int64_t above = 0;  // and after them
    for (int i = 0; i < n; ++i) {
        below = std::max(below, -f[i].step);
        above = std::max(above, f[i].step);
    }
    Blocks blocks;
    blocks.first = aligned_down(data, from_anchor);
    if (blocks.first < below) {
        blocks.first = aligned_up(data, below);
    }
    const std::int64_t last_start = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(block) - above;
    blocks.end =
        last_start < blocks.first ? blocks.first : aligned_down(data, last_start) + static_cast<std::int64_t>(block);
    return blocks;
}

// The bits of a block's mask whose candidates (first + k for bit k) lie in [lo, hi].
std::uint64_t candidates_in(std::int64_t first, std::int64_t lo, std::int64_t hi) {
    std::uint64_t bits = ~std::uint64_t{0};
    if (lo > first) {
        bits = lo - first >= static_cast<std::int64_t>(block) ? 0 : bits << (lo - first);
    }
    if (hi < first + static_cast<std::int64_t>(block) - 1) {
        bits = hi < first ? 0 : bits & (~std::uint64_t{0} >> (static_cast<std::int64_t>(block) - 1 - (hi - first)));
    }
    return bits;
}

bool literals_match(const PatternPlan& plan, const std::uint8_t* at) {
    for (std::uint32_t k = 0; k < plan.literal_count; ++k) {
        if (at[plan.literal_index[k]] != plan.literal_byte[k]) {
            return false;
        }
    }
    return true;
}

// The first match in candidates [lo, hi], one candidate at a time, or no_match.
std::uint64_t match_one_by_one(const PatternPlan& plan, const std::uint8_t* data, std::int64_t lo, std::int64_t hi) {
    const std::uint8_t* a = data + plan.filter_index[0];
    const std::uint8_t* b = data + plan.filter_index[1];
    for (std::int64_t o = lo; o <= hi; ++o) {
        if (a[o] == plan.filter_byte[0] && b[o] == plan.filter_byte[1] && literals_match(plan, data + o)) {
            return static_cast<std::uint64_t>(o);
        }
    }
    return no_match;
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
    const auto last = static_cast<std::int64_t>(size - plan.length);  // the last candidate
    const auto start = static_cast<std::int64_t>(from);
    if (plan.filter_count == 0) {
        return from;  // all wildcards: every offset is a match
    }
    const Filter filter = filter_of(plan);
    const Blocks blocks = readable_blocks(data, size, start + filter.anchor, &filter, 1);
    // Candidates before the first block and after the last are taken one by one.
    std::int64_t next = start;
    if (blocks.first < blocks.end) {
        const std::uint64_t head =
            match_one_by_one(plan, data, start, std::min(last, blocks.first - filter.anchor - 1));
        if (head != no_match) {
            return head;
        }
        const BlockScan scan_blocks = block_scan<1>(kernel);
        const auto end = static_cast<std::uint64_t>(blocks.end);
        for (auto p = static_cast<std::uint64_t>(blocks.first);; p += block) {
            std::uint64_t mask = 0;
            p = scan_blocks(data, &filter, p, end, &mask);
            if (p == end) {
                break;
            }
            const std::int64_t first = static_cast<std::int64_t>(p) - filter.anchor;
            for (mask &= candidates_in(first, start, last); mask != 0; mask &= mask - 1) {
                const std::int64_t o = first + std::countr_zero(mask);
                if (literals_match(plan, data + o)) {
                    return static_cast<std::uint64_t>(o);
                }
            }
        }
        next = std::max(start, blocks.end - filter.anchor);
    }
    return match_one_by_one(plan, data, next, last);
}

void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context) {
    visit_matches(first, second, data, size, visit, context, best_kernel(), sweep_test_for(size));
}

SweepTest sweep_test_for(std::uint64_t size) {
    return size >= streaming_size ? SweepTest::every_block : SweepTest::anchor_first;
}

void visit_matches(const PatternPlan& first, const PatternPlan& second, const std::uint8_t* data, std::uint64_t size,
                   MatchVisitor visit, void* context, SearchKernel kernel, SweepTest test) {
    const PatternPlan* plans[2] = {&first, &second};
    bool searching[2] = {first.length <= size, second.length <= size};
    // Each pattern's first candidate not yet searched.
    std::uint64_t resume[2] = {0, 0};
    // Visits pattern i's matches in candidates [resume[i], last] of data[0, size_i).
    const auto visit_alone = [&](std::uint32_t i, std::uint64_t size_i) {
        const PatternPlan& plan = *plans[i];
        for (std::uint64_t o = searching[i] ? next_match(plan, data, size_i, resume[i], kernel) : no_match;
             o != no_match; o = next_match(plan, data, size_i, o + 1, kernel)) {
            if (!visit(context, i, o)) {
                searching[i] = false;
                break;
            }
        }
    };
    // The sweep of both: the blocks of anchor bytes that both patterns can
    // read. A pattern without a filter (all wildcards) matches at every
    // offset and is left to the search of one below.
    if (searching[0] && searching[1] && first.filter_count != 0 && second.filter_count != 0) {
        Filter filters[2];
        const bool shared_anchor = sweep_filters(first, second, filters);
        const Blocks blocks = readable_blocks(data, size, std::min(filters[0].anchor, filters[1].anchor), filters, 2);
        if (blocks.first < blocks.end) {
            const std::int64_t last[2] = {static_cast<std::int64_t>(size - first.length),
                                          static_cast<std::int64_t>(size - second.length)};
            // First each pattern's candidates before the first block.
            for (std::uint32_t i = 0; i < 2; ++i) {
                const std::int64_t before = std::min(last[i] + 1, blocks.first - filters[i].anchor);
                if (before > 0) {
                    visit_alone(i, static_cast<std::uint64_t>(before - 1) + plans[i]->length);
                }
                resume[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(before, 0));
            }
            const BlockScan scan = shared_anchor ? block_scan<3>(kernel, test) : block_scan<2>(kernel, test);
            const auto end = static_cast<std::uint64_t>(blocks.end);
            for (auto p = static_cast<std::uint64_t>(blocks.first); searching[0] && searching[1];) {
                std::uint64_t masks[2] = {0, 0};
                p = scan(data, filters, p, end, masks);
                const auto next_block = static_cast<std::int64_t>(std::min(p + block, end));
                for (std::uint32_t i = 0; i < 2; ++i) {
                    const std::int64_t first_candidate = static_cast<std::int64_t>(p) - filters[i].anchor;
                    std::uint64_t mask = p == end ? 0 : masks[i] & candidates_in(first_candidate, 0, last[i]);
                    for (; mask != 0 && searching[i]; mask &= mask - 1) {
                        const std::int64_t o = first_candidate + std::countr_zero(mask);
                        if (literals_match(*plans[i], data + o)) {
                            searching[i] = visit(context, i, static_cast<std::uint64_t>(o));
                        }
                    }
                    resume[i] = static_cast<std::uint64_t>(
                        std::clamp<std::int64_t>(next_block - filters[i].anchor, 0, last[i] + 1));
                }
                if (p == end) {
                    break;
                }
                p += block;
            }
        }
    }
    // The rest for each pattern still searching alone: after the last block,
    // or everything after the other one stopped.
    for (std::uint32_t i = 0; i < 2; ++i) {
        visit_alone(i, size);
    }
}

}  // namespace mistveil
