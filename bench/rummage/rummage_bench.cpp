// Signature lookups over real x64 code: the executable sections of the x64
// PE files that Wine installs, concatenated, with both functions planted
// once.
//
// Over 64 MiB in memory it prints, per signature, our lookup, the
// first-literal search (memchr on the first literal cell, then a compare)
// and one memchr pass over as many bytes for a byte that is not there, with
// their ratios; then both lookups in one sweep against the same pass.
//
// Then the scanner's whole job on a file of 64 MiB and of 256 MiB of that
// code, from the page cache: open, map, the header checks and both lookups,
// against mapping the same file and touching each of its pages once. Beside
// them, the same mapping with each of its 64-byte lines touched once: the
// least that anything reading every byte of the code must do; and the whole
// load with the two lookups one after the other, as it was before the sweep
// for both.
//
//   rummage_bench [FOLDER...]   folders of x64 PE files (default: Wine's)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rummage/depth_signatures.h"
#include "rummage/pattern_search.h"
#include "platform/text.h"
#include "rummage/platform/image_file.h"
#include "tests/rummage/support/pe_builder.h"
#include "tests/rummage/support/reference_search.h"

namespace mistveil {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t lookup_bytes = 64 * mib;
constexpr std::uint64_t load_sizes[] = {64 * mib, 256 * mib};
constexpr std::uint32_t code_rva = 0x1000;
constexpr int rounds = 15;
constexpr int load_rounds = 11;

constexpr double lookup_goal = 1.25;  // of one memchr pass
constexpr double load_goal = 1.3;     // of mapping the file and touching its pages

std::vector<fs::path> default_folders() {
    std::vector<fs::path> folders = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"};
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

volatile std::uintptr_t sink;

// One memchr pass over n bytes for a byte that does not occur in them.
void memchr_pass(const std::uint8_t* bytes, std::uint64_t n, int absent) {
    sink = reinterpret_cast<std::uintptr_t>(std::memchr(bytes, absent, n));
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

struct Row {
    const char* name;
    const Signature* signature;
    void* planted;
    std::vector<double> ours, first_literal, memchr_same_run;
};

// The lookups over 64 MiB of code in memory, each goal with its verdict.
// False when the functions are not found where they were planted.
bool lookups_in_memory(const Sections& sections, bool* both_met) {
    const Image image = make_image(sections, lookup_bytes);
    ImageView view;
    view.image_size = code_rva + lookup_bytes;
    view.preferred_base = view.load_base = 0x140000000;
    view.regions.push_back(ImageRegion{code_rva, static_cast<std::uint32_t>(lookup_bytes),
                                       static_cast<std::uint32_t>(lookup_bytes), image.code.data(), true});

    // memchr needs a byte that never occurs. Real code holds every byte value,
    // so the pass runs over a buffer of the same size that lacks it: memchr's
    // work does not depend on the other bytes' values.
    Bytes no_hits(lookup_bytes, 0x00);
    const int absent = 0xFF;

    std::printf("image: %.1f MiB of x64 code (%.1f MiB distinct%s), names planted at RVA 0x%08llX, marks at 0x%08llX\n",
                lookup_bytes / double(mib), std::min(sections.bytes.size(), lookup_bytes) / double(mib),
                sections.bytes.size() < lookup_bytes ? ", then repeated" : "",
                static_cast<unsigned long long>(code_rva + image.names_at),
                static_cast<unsigned long long>(code_rva + image.marks_at));
    const char* kernels[] = {"scalar", "SSE2", "AVX2"};
    std::printf("search kernel: %s\n", kernels[static_cast<int>(best_kernel())]);

    Row rows[] = {
        {"names", &names_signature, reinterpret_cast<void*>(view.load_base + code_rva + image.names_at), {}, {}, {}},
        {"marks", &marks_signature, reinterpret_cast<void*>(view.load_base + code_rva + image.marks_at), {}, {}, {}},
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
    std::vector<double> both_runs, memchr_for_both;
    for (int r = 0; r < rounds; ++r) {
        for (Row& row : rows) {
            row.memchr_same_run.push_back(milliseconds([&] { memchr_pass(no_hits.data(), lookup_bytes, absent); }));
            row.ours.push_back(
                milliseconds([&] { sink = reinterpret_cast<std::uintptr_t>(find(view, *row.signature)); }));
            row.first_literal.push_back(milliseconds([&] {
                sink = reinterpret_cast<std::uintptr_t>(
                    testing::reference_find(view, *row.signature, testing::Candidates::first_literal));
            }));
        }
        memchr_for_both.push_back(milliseconds([&] { memchr_pass(no_hits.data(), lookup_bytes, absent); }));
        both_runs.push_back(milliseconds(
            [&] { sink = reinterpret_cast<std::uintptr_t>(find_both(view, names_signature, marks_signature)[1]); }));
    }
    std::printf("\nmedian of %d runs, milliseconds per lookup over %.0f MiB\n", rounds, lookup_bytes / double(mib));
    std::printf("%-6s %10s %14s %12s %16s %22s\n", "", "lookup", "first-literal", "memchr pass", "lookup / memchr",
                "first-literal / memchr");
    bool each_met = true;
    for (const Row& row : rows) {
        const double ours = median(row.ours);
        const double first = median(row.first_literal);
        const double pass = median(row.memchr_same_run);
        std::printf("%-6s %10.2f %14.2f %12.2f %16.2f %22.2f\n", row.name, ours, first, pass, ours / pass,
                    first / pass);
        each_met = each_met && ours / pass <= lookup_goal;
    }
    const double both_ms = median(both_runs);
    const double both_pass = median(memchr_for_both);
    const double separate = median(rows[0].ours) + median(rows[1].ours);
    std::printf(
        "both in one sweep: %.2f ms, memchr pass %.2f ms: %.2f x the pass (goal <= %.2f: %s); "
        "the two lookups one after the other: %.2f ms, %.2f x the pass\n",
        both_ms, both_pass, both_ms / both_pass, lookup_goal, verdict(both_ms / both_pass <= lookup_goal), separate,
        separate / both_pass);
    *both_met = both_ms / both_pass <= lookup_goal;

    // The same pass over the image itself, for its rarest byte: memchr stops
    // at each occurrence and is called again after it.
    std::uint64_t counts[256] = {};
    for (const std::uint8_t b : image.code) {
        ++counts[b];
    }
    const int rarest = static_cast<int>(std::min_element(counts, counts + 256) - counts);
    std::vector<double> over_image;
    for (int r = 0; r < rounds; ++r) {
        over_image.push_back(milliseconds([&] {
            const std::uint8_t* p = image.code.data();
            const std::uint8_t* end = p + lookup_bytes;
            while (const void* hit = std::memchr(p, rarest, static_cast<std::size_t>(end - p))) {
                p = static_cast<const std::uint8_t*>(hit) + 1;
            }
            sink = reinterpret_cast<std::uintptr_t>(p);
        }));
    }
    std::printf(
        "memchr over the image itself for its rarest byte 0x%02X (%llu hits, called again after each): %.2f ms\n",
        rarest, static_cast<unsigned long long>(counts[rarest]), median(over_image));
    std::printf("\ntarget: each lookup within %.2f x the memchr pass: %s\n", lookup_goal, verdict(each_met));
    return true;
}

// Maps the file as the scanner does and reads one byte every `stride` bytes.
bool map_and_touch(const std::wstring& path, std::uint64_t stride) {
    platform::MappedFile file;
    if (platform::map_file_read_only(path, &file) != ImageFailure::none) {
        return false;
    }
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < file.size; i += stride) {
        sum = static_cast<std::uint8_t>(sum + file.bytes[i]);
    }
    sink = sum;
    platform::unmap_file(file.bytes, file.size);
    return true;
}

// The scanner's whole job on a file of `size` bytes of code. False when a
// goal is not met or the functions are not found.
bool whole_load(const Sections& sections, std::uint64_t size, bool* met) {
    std::wstring path;
    void* planted[2] = {};
    std::optional<testing::TempFile> file;
    {
        Image image = make_image(sections, size);
        testing::PeBuilder pe;
        const std::uint32_t rva = pe.add_section(std::move(image.code));
        planted[0] = reinterpret_cast<void*>(pe.image_base + rva + image.names_at);
        planted[1] = reinterpret_cast<void*>(pe.image_base + rva + image.marks_at);
        file.emplace(pe.build());
        path = file->path();
    }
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
    if (!map_and_touch(path, 4096) || found[0] != planted[0] || found[1] != planted[1]) {
        std::printf("rummage_bench: the %llu MiB file could not be mapped, or its functions were not found\n",
                    static_cast<unsigned long long>(size / mib));
        return false;
    }
    std::vector<double> ours, separate, pages, lines;
    for (int r = 0; r < load_rounds; ++r) {
        pages.push_back(milliseconds([&] { map_and_touch(path, 4096); }));
        ours.push_back(job(true));
        lines.push_back(milliseconds([&] { map_and_touch(path, 64); }));
        separate.push_back(job(false));
    }
    const double o = median(ours);
    const double p = median(pages);
    const double l = median(lines);
    const double s = median(separate);
    *met = o / p <= load_goal;
    std::printf("%4llu MiB %12.2f %17.2f %8.2f %20.2f %9.2f %14.2f %20.2f   %s\n",
                static_cast<unsigned long long>(size / mib), o, p, o / p, l, l / p, o / l, s, verdict(*met));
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

    bool both_met = false;
    if (!lookups_in_memory(sections, &both_met)) {
        return 1;
    }
    std::printf("target: both lookups in one sweep within %.2f x the memchr pass: %s\n", lookup_goal,
                verdict(both_met));

    std::printf(
        "\nthe whole load from the page cache (open, map, header checks, both lookups), median of %d runs, "
        "milliseconds\n",
        load_rounds);
    std::printf("%-8s %12s %17s %8s %20s %9s %14s %20s   goal <= %.2f x map and touch\n", "file", "whole load",
                "map, touch pages", "ratio", "map, touch lines", "ratio", "load / lines", "lookups one by one",
                load_goal);
    bool load_met = true;
    for (const std::uint64_t size : load_sizes) {
        bool met = false;
        if (!whole_load(sections, size, &met)) {
            return 1;
        }
        load_met = load_met && met;
    }
    std::printf("target: the whole load within %.2f x mapping the file and touching its pages: %s\n", load_goal,
                verdict(load_met));
    return 0;
}

}  // namespace
}  // namespace mistveil

int main(int argc, char** argv) { return mistveil::run(argc, argv); }
