// Signature lookups over real x64 code: the executable sections of the x64
// PE files that Wine installs, concatenated, with both functions planted
// once. Every yardstick is memchr's work over the very bytes the lookup
// reads: a memchr loop for a byte condition that never holds, so that it
// runs to the end as a failed memchr does.
//
// First the kernels' speed on data hot in cache: each lookup and both in one
// sweep over 256 KiB of code, in GB/s, and beside them the sweep that tests
// every block, which no build uses now (it was the slower from memory too).
//
// Then over 64 MiB in memory, per signature: our lookup, the first-literal
// search (memchr on the first literal cell, then a compare) and memchr's
// pass over the same bytes, with their ratios; then both lookups in one
// sweep against the same pass.
//
// Then the scanner's whole job on a file of 64 MiB and of 256 MiB of that
// code, from the page cache: open, map, the header checks and both lookups,
// against mapping the same file and one memchr pass over it. Each file is
// written twice: 4 KiB at a time, so that the page cache holds it in 4 KiB
// pages as Windows maps a file, and in one piece, which lets the kernel keep
// it in larger pages. Neither side is timed with its unmapping, and before
// each run other memory is read, so that none starts with the file in the
// processor's caches. Beside them:
// mapping and touching each 4 KiB page once, and the whole load with the two
// lookups one after the other.
//
// Every ratio to a yardstick is taken as bracketed() below says: each run
// between a run of the yardstick right before and one right after, the
// median over the rounds in which those two agreed.
//
//   rummage_bench [FOLDER...]   folders of x64 PE files (default: Wine's)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "bench/support/median.h"
#include "rummage/cpu_features.h"
#include "rummage/depth_signatures.h"
#include "rummage/pattern_search.h"
#include "platform/text.h"
#include "rummage/platform/image_file.h"
#include "bench/support/goal_line.h"
#include "bench/support/other_memory.h"
#include "tests/support/rummage/pe_builder.h"
#include "tests/support/rummage/reference_search.h"

namespace mistveil {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr std::uint64_t kib = 1ull << 10;
constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t hot_bytes = 256 * kib;
constexpr std::uint64_t lookup_bytes = 64 * mib;
constexpr std::uint64_t load_sizes[] = {64 * mib, 256 * mib};
constexpr std::uint32_t code_rva = 0x1000;
constexpr int hot_rounds = 401;
constexpr int rounds = 21;
constexpr int load_rounds = 21;
// Read before each timed whole load, so that it starts from the page cache
// with nothing of the file in the processor's caches, as the addon's one
// load at start-up does: larger than the last-level cache of today's
// processors. Without it the last part of the file that the run before read
// is still there, and a 64 MiB file comes half from memory and half from
// the cache.
constexpr std::uint64_t load_other_memory_bytes = 128 * mib;

constexpr double hot_goal = 60;       // GB/s, each lookup and both in one sweep
constexpr double lookup_goal = 1.25;  // each lookup, of memchr's pass
constexpr double sweep_goal = 1.10;   // both in one sweep, of memchr's pass
constexpr double load_goal = 1.10;    // the whole load, of mapping the file and memchr's pass

std::vector<fs::path> default_folders() {
#if defined(_WIN32)
    // Under Wine the machine's root is drive Z:.
    std::vector<fs::path> folders = {"Z:/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                                     "Z:/usr/lib/wine/x86_64-windows", "C:/windows/system32"};
#else
    std::vector<fs::path> folders = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"};
#endif
    std::error_code error;
    for (const fs::directory_entry& build : fs::directory_iterator("build", error)) {
        folders.push_back(build.path() / "wineprefix/drive_c/windows/system32");
    }
    return folders;
}

// The executable sections of every x64 PE file in the first folder that has any.
struct Sections {
    Bytes bytes;
    std::size_t files = 0;
    fs::path folder;
};

Sections gather(const std::vector<fs::path>& folders) {
    Sections code;
    for (const fs::path& folder : folders) {
        std::error_code error;
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
            if (e.is_regular_file(error)) {
                files.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::optional<ImageView> view = map_image_file(file.wstring());
            if (!view || parse_headers(view->mapped, view->mapped_size).machine() != 0x8664) {
                continue;
            }
            bool used = false;
            for (const ImageRegion& r : view->regions) {
                if (r.executable && code.bytes.size() < load_sizes[1]) {
                    const std::uint64_t n = std::min<std::uint64_t>(r.file_size, load_sizes[1] - code.bytes.size());
                    code.bytes.insert(code.bytes.end(), r.bytes, r.bytes + n);
                    used = true;
                }
            }
            code.files += used ? 1 : 0;
        }
        if (!code.bytes.empty()) {
            code.folder = folder;
            break;
        }
    }
    return code;
}

// `size` bytes of the gathered code, going round it again when it holds
// fewer, with both functions planted once, in the first and the second half.
struct Image {
    Bytes code;
    std::uint64_t names_at = 0;
    std::uint64_t marks_at = 0;
};

Image make_image(const Sections& sections, std::uint64_t size) {
    Image image;
    image.code.resize(size);
    const std::uint64_t distinct = sections.bytes.size();
    for (std::uint64_t i = 0; i < size; i += distinct) {
        const std::uint64_t n = std::min(distinct, size - i);
        std::memcpy(image.code.data() + i, sections.bytes.data(), n);
    }
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::uint64_t> where(0, size / 2 - 4096);
    image.names_at = where(rng);
    image.marks_at = size / 2 + where(rng);
    testing::plant(image.code, image.names_at, testing::names_function(rng));
    testing::plant(image.code, image.marks_at, testing::marks_function(rng));
    return image;
}

template <class F>
double milliseconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

using bench::median;

// The fastest run of a over the fastest of b, beside the goals' ratios with
// no goal of its own: the fastest runs are the ones that other work on the
// machine left alone.
double fastest_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    return *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end());
}

// A goal's ratio to its yardstick, robust to other work on the machine. That
// work takes the memory's bandwidth in bursts, so that a run over 64 MiB
// takes about 4 or about 8 ms by whether one hit it, and a ratio of two runs
// that fell on different speeds is near 0.5 or 2. So every run of a lookup
// (a "subject") is bracketed by a run of the yardstick right before it and
// one right after it, each yardstick run shared by the subjects on either
// side of it: y s0 y s1 y ... y. A subject's ratio in a round is its time
// over the mean of its two yardstick runs, which also cancels a steady drift
// of the machine's speed, and the two sides take turns in the same state:
// each run starts right after a run over the same bytes. A round counts when
// its two yardstick runs agree within a tenth: then the machine's speed held
// through it. The ratio reported is the median of the counted rounds' (of
// all rounds when fewer than a third count, which the line then says).
struct Bracketed {
    std::vector<double> runs;        // the subject's times
    std::vector<double> yardsticks;  // the mean of the two yardstick runs around each
    std::vector<double> ratios;      // of the rounds that count
    std::size_t rounds = 0;
    std::size_t steady = 0;
    double ratio() const { return median(ratios); }
};

constexpr double steady_spread = 0.10;

// `rounds` rounds of every subject, after one round that is not counted;
// `prepare` runs before each timed run, untimed. Each callable times its own
// run and returns its milliseconds.
template <class Prepare, class Yardstick, class Subject>
std::vector<Bracketed> bracketed(int rounds, Prepare&& prepare, Yardstick&& yardstick,
                                 const std::vector<Subject>& subjects) {
    std::vector<Bracketed> results(subjects.size());
    std::vector<std::vector<double>> all_ratios(subjects.size());
    prepare();
    double before = yardstick();
    for (int r = -1; r < rounds; ++r) {
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            prepare();
            const double run = subjects[i]();
            prepare();
            const double after = yardstick();
            if (r >= 0) {
                const double mean = (before + after) / 2;
                Bracketed& result = results[i];
                result.runs.push_back(run);
                result.yardsticks.push_back(mean);
                all_ratios[i].push_back(run / mean);
                if (std::max(before, after) <= (1 + steady_spread) * std::min(before, after)) {
                    result.ratios.push_back(run / mean);
                }
            }
            before = after;
        }
    }
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        results[i].rounds = static_cast<std::size_t>(rounds);
        results[i].steady = results[i].ratios.size();
        if (3 * results[i].steady < results[i].rounds) {
            results[i].ratios = all_ratios[i];
        }
    }
    return results;
}

// Which rounds a ratio is the median of, for its line.
std::string rounds_counted(const Bracketed& result) {
    const std::string rounds = std::to_string(result.rounds);
    if (result.steady == result.rounds) {
        return "all " + rounds + " rounds steady";
    }
    if (result.ratios.size() == result.rounds) {
        return "all " + rounds + " rounds, only " + std::to_string(result.steady) + " steady";
    }
    return std::to_string(result.steady) + " of " + rounds + " rounds steady";
}

volatile std::uintptr_t sink;
// Read at run time, so that the compiler cannot know that no byte exceeds it.
volatile std::uint8_t greatest_signed_byte = 0x7F;

// memchr's work over n bytes, as glibc's memchr does it with the same
// vectors as the search kernel: 128 aligned bytes a round, one compare a
// vector, the compares or-ed into one test. The compare is "greater than
// 127 as a signed byte", which no byte is, so the loop finds nothing and
// reads to the end, whatever the bytes are.
const std::uint8_t* memchr_tail(const std::uint8_t* p, const std::uint8_t* end, std::int8_t limit) {
    for (; p < end; ++p) {
        if (static_cast<std::int8_t>(*p) > limit) {
            return p;
        }
    }
    return nullptr;
}

#if defined(__x86_64__) || defined(_M_X64)
MISTVEIL_TARGET_AVX2 const std::uint8_t* memchr_work_avx2(const std::uint8_t* p, const std::uint8_t* end,
                                                          std::int8_t limit) {
    const __m256i v = _mm256_set1_epi8(limit);
    for (; p + 128 <= end; p += 128) {
        const __m256i c0 = _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), v);
        const __m256i c1 = _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32)), v);
        const __m256i c2 = _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 64)), v);
        const __m256i c3 = _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 96)), v);
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3))) != 0) {
            return memchr_tail(p, p + 128, limit);
        }
    }
    return memchr_tail(p, end, limit);
}

const std::uint8_t* memchr_work_sse2(const std::uint8_t* p, const std::uint8_t* end, std::int8_t limit) {
    const __m128i v = _mm_set1_epi8(limit);
    for (; p + 64 <= end; p += 64) {
        const __m128i c0 = _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), v);
        const __m128i c1 = _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 16)), v);
        const __m128i c2 = _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 32)), v);
        const __m128i c3 = _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 48)), v);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) != 0) {
            return memchr_tail(p, p + 64, limit);
        }
    }
    return memchr_tail(p, end, limit);
}
#endif

void memchr_pass(const std::uint8_t* bytes, std::uint64_t n) {
    const auto limit = static_cast<std::int8_t>(greatest_signed_byte);
    const std::uint8_t* end = bytes + n;
    // The bytes before the first aligned vector one by one, as memchr's own head.
    const std::uint8_t* aligned = bytes + (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
    const std::uint8_t* hit = memchr_tail(bytes, std::min(aligned, end), limit);
#if defined(__x86_64__) || defined(_M_X64)
    if (hit == nullptr && aligned < end) {
        hit = best_kernel() == SearchKernel::avx2 ? memchr_work_avx2(aligned, end, limit)
                                                  : memchr_work_sse2(aligned, end, limit);
    }
#else
    if (hit == nullptr && aligned < end) {
        hit = memchr_tail(aligned, end, limit);
    }
#endif
    sink = reinterpret_cast<std::uintptr_t>(hit);
}

// The C library's own memchr over a buffer of its own, for a byte that is not
// in it: what the loop above stands for. Only glibc's is worth the time:
// msvcrt's, which MinGW's programs use, reads a byte at a time.
#if defined(_WIN32)
constexpr bool libc_memchr_shown = false;
#else
constexpr bool libc_memchr_shown = true;
#endif
void libc_memchr_pass(const std::uint8_t* bytes, std::uint64_t n, int absent) {
    if constexpr (libc_memchr_shown) {
        sink = reinterpret_cast<std::uintptr_t>(std::memchr(bytes, absent, n));
    }
}

double gb_per_s(std::uint64_t bytes, double ms) { return static_cast<double>(bytes) / ms / 1e6; }

// An image view of one code region over `bytes`.
ImageView code_view(const Bytes& bytes) {
    ImageView view;
    view.image_size = code_rva + bytes.size();
    view.preferred_base = view.load_base = 0x140000000;
    view.regions.push_back(ImageRegion{code_rva, static_cast<std::uint32_t>(bytes.size()),
                                       static_cast<std::uint32_t>(bytes.size()), bytes.data(), true});
    return view;
}

bool count_match(void* context, std::uint32_t, std::uint64_t) {
    ++*static_cast<std::uint64_t*>(context);
    return true;
}

// The search kernels on code hot in cache: 256 KiB of it, swept again and
// again for every match of each pattern and of both in one sweep, as a
// lookup sweeps each code section once its patterns are planned.
void hot_in_cache(const Sections& sections) {
    const Bytes code(sections.bytes.begin(),
                     sections.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(hot_bytes, sections.bytes.size())));
    const Bytes zeros(code.size(), 0x00);
    const PatternPlan plans[2] = {plan_pattern(names_signature), plan_pattern(marks_signature)};
    const auto matches_of = [&](const PatternPlan& plan) {
        std::uint64_t n = 0;
        for (std::uint64_t o = next_match(plan, code.data(), code.size(), 0); o != no_match;
             o = next_match(plan, code.data(), code.size(), o + 1)) {
            ++n;
        }
        sink = n;
    };
    std::vector<double> names, marks, both, every_block, pass, libc;
    for (int r = 0; r < hot_rounds; ++r) {
        pass.push_back(milliseconds([&] { memchr_pass(code.data(), code.size()); }));
        names.push_back(milliseconds([&] { matches_of(plans[0]); }));
        marks.push_back(milliseconds([&] { matches_of(plans[1]); }));
        both.push_back(milliseconds([&] {
            std::uint64_t n = 0;
            visit_matches(plans[0], plans[1], code.data(), code.size(), &count_match, &n);
            sink = n;
        }));
        every_block.push_back(milliseconds([&] {
            std::uint64_t n = 0;
            visit_matches(plans[0], plans[1], code.data(), code.size(), &count_match, &n, best_kernel(),
                          SweepTest::every_block);
            sink = n;
        }));
        libc.push_back(milliseconds([&] { libc_memchr_pass(zeros.data(), zeros.size(), 0xFF); }));
    }
    const double n = gb_per_s(code.size(), median(names));
    const double m = gb_per_s(code.size(), median(marks));
    const double b = gb_per_s(code.size(), median(both));
    std::printf("\nhot in cache: %.0f KiB of the code swept %d times, median GB/s\n", code.size() / double(kib),
                hot_rounds);
    const double yardstick = gb_per_s(code.size(), median(pass));
    std::printf("names %.1f, marks %.1f, both in one sweep %.1f\n", n, m, b);
    std::printf("yardstick: memchr's pass over the same bytes %.1f; as its share: names %.2f, marks %.2f, both %.2f\n",
                yardstick, n / yardstick, m / yardstick, b / yardstick);
    const double every = gb_per_s(code.size(), median(every_block));
    if (streaming_size != ~std::uint64_t{0}) {
        std::printf(
            "both in one sweep testing every block, as regions of %llu MiB or more are swept: %.1f (no goal: "
            "such regions come from memory, at well under this)\n",
            static_cast<unsigned long long>(streaming_size / mib), every);
    } else {
        std::printf("both in one sweep testing every block: %.1f (not used in this build)\n", every);
    }
    if constexpr (libc_memchr_shown) {
        std::printf("the C library's memchr over a buffer of its own: %.1f\n", gb_per_s(code.size(), median(libc)));
    }
    bench::goal_line("hot in cache, names", n, bench::Bound::at_least, hot_goal, "GB/s");
    bench::goal_line("hot in cache, marks", m, bench::Bound::at_least, hot_goal, "GB/s");
    bench::goal_line("hot in cache, both in one sweep", b, bench::Bound::at_least, hot_goal, "GB/s");
}

struct Row {
    const char* name;
    const Signature* signature;
    void* planted;
};

// The lookups over 64 MiB of code in memory, each goal with its line.
// False when the functions are not found where they were planted.
bool lookups_in_memory(const Sections& sections) {
    const Image image = make_image(sections, lookup_bytes);
    const ImageView view = code_view(image.code);

    std::printf("image: %.1f MiB of x64 code (%.1f MiB distinct%s), names planted at RVA 0x%08llX, marks at 0x%08llX\n",
                lookup_bytes / double(mib), std::min<std::uint64_t>(sections.bytes.size(), lookup_bytes) / double(mib),
                sections.bytes.size() < lookup_bytes ? ", then repeated" : "",
                static_cast<unsigned long long>(code_rva + image.names_at),
                static_cast<unsigned long long>(code_rva + image.marks_at));

    Row rows[] = {
        {"names", &names_signature, reinterpret_cast<void*>(view.load_base + code_rva + image.names_at)},
        {"marks", &marks_signature, reinterpret_cast<void*>(view.load_base + code_rva + image.marks_at)},
    };
    for (Row& row : rows) {
        const PatternPlan plan = plan_pattern(*row.signature);
        std::printf("%s: filtered on cells %u (0x%02X) and %u (0x%02X)\n", row.name, plan.filter_index[0],
                    plan.filter_byte[0], plan.filter_index[1], plan.filter_byte[1]);
        void* ours = find(view, *row.signature);
        void* reference = testing::reference_find(view, *row.signature, testing::Candidates::first_literal);
        if (ours != row.planted || reference != row.planted) {
            std::printf(
                "rummage_bench: %s was not found where it was planted (ours %p, first-literal %p, planted %p)\n",
                row.name, ours, reference, row.planted);
            return false;
        }
    }
    const std::array<void*, 2> both = find_both(view, names_signature, marks_signature);
    if (both[0] != rows[0].planted || both[1] != rows[1].planted) {
        std::printf("rummage_bench: the sweep for both did not find them where they were planted\n");
        return false;
    }
    // Each lookup, both in one sweep, then the first-literal search of each,
    // bracketed by memchr's pass over the same bytes.
    const auto pass = [&] { return milliseconds([&] { memchr_pass(image.code.data(), lookup_bytes); }); };
    const auto lookup = [&](const Signature& signature) {
        return milliseconds([&] { sink = reinterpret_cast<std::uintptr_t>(find(view, signature)); });
    };
    const auto first_literal = [&](const Signature& signature) {
        return milliseconds([&] {
            sink = reinterpret_cast<std::uintptr_t>(
                testing::reference_find(view, signature, testing::Candidates::first_literal));
        });
    };
    const std::vector<std::function<double()>> subjects = {
        [&] { return lookup(names_signature); },
        [&] { return lookup(marks_signature); },
        [&] {
            return milliseconds(
                [&] { sink = reinterpret_cast<std::uintptr_t>(find_both(view, names_signature, marks_signature)[1]); });
        },
        [&] { return first_literal(names_signature); },
        [&] { return first_literal(marks_signature); },
    };
    const std::vector<Bracketed> runs = bracketed(
        rounds, [] {}, pass, subjects);
    const Bracketed* ours[2] = {&runs[0], &runs[1]};
    const Bracketed& both_runs = runs[2];
    const Bracketed* first_literals[2] = {&runs[3], &runs[4]};
    // memchr over a buffer of its own, only to show that the pass stands for it.
    const Bytes zeros(lookup_bytes, 0x00);
    std::vector<double> libc;
    for (int r = 0; libc_memchr_shown && r < rounds; ++r) {
        libc.push_back(milliseconds([&] { libc_memchr_pass(zeros.data(), lookup_bytes, 0xFF); }));
    }
    std::printf(
        "\nmedian of %d rounds, milliseconds per lookup over %.0f MiB; the pass is memchr's over the same bytes, "
        "taken right before and right after each run; a ratio is the median of the steady rounds' ratios\n",
        rounds, lookup_bytes / double(mib));
    std::printf("%-6s %10s %14s %12s %16s %22s %16s\n", "", "lookup", "first-literal", "memchr pass", "lookup / pass",
                "first-literal / pass", "fastest / pass");
    for (int i = 0; i < 2; ++i) {
        std::printf("%-6s %10.2f %14.2f %12.2f %16.2f %22.2f %16.2f   (%s)\n", rows[i].name, median(ours[i]->runs),
                    median(first_literals[i]->runs), median(ours[i]->yardsticks), ours[i]->ratio(),
                    first_literals[i]->ratio(), fastest_ratio(ours[i]->runs, ours[i]->yardsticks),
                    rounds_counted(*ours[i]).c_str());
    }
    const double both_pass = median(both_runs.yardsticks);
    const double separate = median(ours[0]->runs) + median(ours[1]->runs);
    std::printf("both in one sweep: %.2f ms, memchr pass %.2f ms, the fastest of each %.2f x the pass (%s)\n",
                median(both_runs.runs), both_pass, fastest_ratio(both_runs.runs, both_runs.yardsticks),
                rounds_counted(both_runs).c_str());
    std::printf("the two lookups one after the other: %.2f ms, %.2f x the pass\n", separate, separate / both_pass);
    if constexpr (libc_memchr_shown) {
        std::printf("the C library's memchr over a buffer of its own: %.2f ms\n", median(libc));
    }
    for (int i = 0; i < 2; ++i) {
        bench::goal_line(std::string("64 MiB in memory, ") + rows[i].name + " lookup", ours[i]->ratio(),
                         bench::Bound::at_most, lookup_goal, "x the pass");
    }
    bench::goal_line("64 MiB in memory, both in one sweep", both_runs.ratio(), bench::Bound::at_most, sweep_goal,
                     "x the pass");
    return true;
}

// Writes `bytes` to a new file, in pieces of `piece` bytes each written by a
// call of its own (0: all in one), and removes it at the end.
class BenchFile {
public:
    BenchFile(const Bytes& bytes, std::uint64_t piece, const std::string& name)
        : path_(fs::temp_directory_path() / name) {
        std::ofstream out;
        out.rdbuf()->pubsetbuf(nullptr, 0);  // unbuffered: each write reaches the system as it is
        out.open(path_, std::ios::binary | std::ios::trunc);
        const std::uint64_t step = piece == 0 ? bytes.size() : piece;
        for (std::uint64_t at = 0; at < bytes.size() && out; at += step) {
            out.write(reinterpret_cast<const char*>(bytes.data() + at),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(step, bytes.size() - at)));
        }
        written_ = static_cast<bool>(out);
    }
    ~BenchFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    bool written() const { return written_; }
    std::wstring path() const { return path_.wstring(); }

private:
    fs::path path_;
    bool written_ = false;
};

// Maps the file as the scanner does, then reads one byte every 4 KiB or makes
// memchr's pass over it; timed up to there, the unmapping after.
double map_and_read(const std::wstring& path, bool whole_pass) {
    platform::MappedFile file;
    bool mapped = false;
    const double ms = milliseconds([&] {
        mapped = platform::map_file_read_only(path, &file) == ImageFailure::none;
        if (mapped && whole_pass) {
            memchr_pass(file.bytes, file.size);
        } else if (mapped) {
            std::uint8_t sum = 0;
            for (std::uint64_t i = 0; i < file.size; i += 4096) {
                sum = static_cast<std::uint8_t>(sum + file.bytes[i]);
            }
            sink = sum;
        }
    });
    if (!mapped) {
        return -1;
    }
    platform::unmap_file(file.bytes, file.size);
    return ms;
}

// The scanner's whole job on a file of `size` bytes of code, written in
// pieces of `piece` bytes (0: in one), with its ratio to map and pass in
// `ratio`. False when the functions are not found.
bool whole_load(const Sections& sections, std::uint64_t size, std::uint64_t piece, testing::OtherMemory& other_memory,
                double* ratio) {
    void* planted[2] = {};
    Bytes contents;
    {
        Image image = make_image(sections, size);
        testing::PeBuilder pe;
        const std::uint32_t rva = pe.add_section(std::move(image.code));
        planted[0] = reinterpret_cast<void*>(pe.image_base + rva + image.names_at);
        planted[1] = reinterpret_cast<void*>(pe.image_base + rva + image.marks_at);
        contents = pe.build();
    }
    const BenchFile file(contents, piece,
                         "rummage-bench-" + std::to_string(size / mib) + (piece == 0 ? "-whole.exe" : "-pieces.exe"));
    contents = Bytes();
    const std::wstring path = file.path();
    std::array<void*, 2> found{};
    // Timed up to the answer, with both lookups in one sweep or one after the
    // other; the view is given back afterwards, as the addon keeps it until
    // it is unloaded.
    const auto job = [&](bool one_sweep) {
        std::optional<ImageView> view;
        const double ms = milliseconds([&] {
            view = map_image_file(path);
            if (view && one_sweep) {
                found = find_both(*view, names_signature, marks_signature);
            } else if (view) {
                found = {find(*view, names_signature), find(*view, marks_signature)};
            }
        });
        view.reset();
        return ms;
    };
    // From the page cache: everything read once before anything is timed.
    job(true);
    if (!file.written() || map_and_read(path, true) < 0 || found[0] != planted[0] || found[1] != planted[1]) {
        std::printf(
            "rummage_bench: the %llu MiB file could not be written or mapped, or its functions were not found\n",
            static_cast<unsigned long long>(size / mib));
        return false;
    }
    // The whole load, then touching the pages and the lookups one by one,
    // each bracketed by map and pass, each run after other memory is read.
    const std::vector<std::function<double()>> subjects = {
        [&] { return job(true); },
        [&] { return map_and_read(path, false); },
        [&] { return job(false); },
    };
    const std::vector<Bracketed> runs = bracketed(
        load_rounds, [&] { other_memory.read(); }, [&] { return map_and_read(path, true); }, subjects);
    const Bracketed& ours = runs[0];
    *ratio = ours.ratio();
    std::printf("%4llu MiB, %-13s %10.2f %17.2f %7.2f %8.2f %16.2f %19.2f   %zu/%zu%s\n",
                static_cast<unsigned long long>(size / mib), piece == 0 ? "in one piece" : "4 KiB a write",
                median(ours.runs), median(ours.yardsticks), *ratio, fastest_ratio(ours.runs, ours.yardsticks),
                median(runs[1].runs), median(runs[2].runs), ours.steady, ours.rounds,
                ours.ratios.size() == ours.rounds && ours.steady != ours.rounds ? " (all taken)" : "");
    return true;
}

int run(int argc, char** argv) {
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        folders.emplace_back(argv[i]);
    }
    if (folders.empty()) {
        folders = default_folders();
    }
    const Sections sections = gather(folders);
    if (sections.bytes.empty()) {
        std::printf("rummage_bench: no x64 PE files found (install wine64, or name a folder)\n");
        return 1;
    }
    std::printf("code from %zu x64 PE files in %s\n", sections.files, sections.folder.string().c_str());
    const char* kernels[] = {"scalar", "SSE2", "AVX2"};
    std::printf("search kernel: %s\n", kernels[static_cast<int>(best_kernel())]);

    hot_in_cache(sections);
    std::printf("\n");
    if (!lookups_in_memory(sections)) {
        return 1;
    }

    std::printf(
        "\nthe whole load from the page cache (open, map, header checks, both lookups), median of %d rounds, "
        "milliseconds; %llu MiB of other memory read before each run; map and pass taken right before and right "
        "after each run; a ratio is the median of the steady rounds' ratios\n",
        load_rounds, static_cast<unsigned long long>(load_other_memory_bytes / mib));
    std::printf("%-23s %10s %17s %7s %8s %16s %19s   %s\n", "file", "whole load", "map, memchr pass", "ratio",
                "fastest", "map, touch pages", "lookups one by one", "steady rounds");
    std::vector<std::string> loads;
    std::vector<double> ratios;
    testing::OtherMemory other_memory(load_other_memory_bytes);
    for (const std::uint64_t size : load_sizes) {
        for (const std::uint64_t piece : {std::uint64_t{4096}, std::uint64_t{0}}) {
            double ratio = 0;
            if (!whole_load(sections, size, piece, other_memory, &ratio)) {
                return 1;
            }
            loads.push_back("whole load, " + std::to_string(size / mib) + " MiB written " +
                            (piece == 0 ? "in one piece" : "4 KiB at a time"));
            ratios.push_back(ratio);
        }
    }
    for (std::size_t i = 0; i < loads.size(); ++i) {
        bench::goal_line(loads[i], ratios[i], bench::Bound::at_most, load_goal, "x map and pass");
    }
    return 0;
}

}  // namespace
}  // namespace mistveil

int main(int argc, char** argv) { return mistveil::run(argc, argv); }
