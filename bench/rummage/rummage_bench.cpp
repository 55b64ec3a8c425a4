// Signature lookups over 64 MiB of real x64 code: the executable sections of
// the x64 PE files that Wine installs, concatenated, with both functions
// planted once. Prints, per signature, our lookup, the first-literal search
// (memchr on the first literal cell, then a compare) and one memchr pass
// over as many bytes for a byte that is not there, and their ratios.
//
//   rummage_bench [FOLDER...]   folders of x64 PE files (default: Wine's)
#include <algorithm>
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
#include "tests/rummage/support/pe_builder.h"
#include "tests/rummage/support/reference_search.h"

namespace mistveil {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr std::uint64_t image_bytes = 64ull << 20;
constexpr std::uint32_t code_rva = 0x1000;
constexpr int rounds = 15;

std::vector<fs::path> default_folders() {
    std::vector<fs::path> folders = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"};
    std::error_code error;
    for (const fs::directory_entry& build : fs::directory_iterator("build", error)) {
        folders.push_back(build.path() / "wineprefix/drive_c/windows/system32");
    }
    return folders;
}

struct Code {
    Bytes bytes;
    std::size_t files = 0;
    std::uint64_t distinct = 0;  // bytes taken from the files before wrapping around
};

// The executable sections of every x64 PE file in the first folder that has any.
Code gather(const std::vector<fs::path>& folders) {
    Code code;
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
                if (r.executable && code.bytes.size() < image_bytes) {
                    const std::uint64_t n = std::min<std::uint64_t>(r.file_size, image_bytes - code.bytes.size());
                    code.bytes.insert(code.bytes.end(), r.bytes, r.bytes + n);
                    used = true;
                }
            }
            code.files += used ? 1 : 0;
        }
        if (!code.bytes.empty()) {
            std::printf("code from %zu x64 PE files in %s\n", code.files, folder.string().c_str());
            break;
        }
    }
    code.distinct = code.bytes.size();
    // Fewer than 64 MiB of code: go round the same code again.
    for (std::uint64_t i = 0; code.bytes.size() < image_bytes && code.distinct != 0; ++i) {
        code.bytes.push_back(code.bytes[i % code.distinct]);
    }
    return code;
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

struct Row {
    const char* name;
    const Signature* signature;
    void* planted;
    std::vector<double> ours, first_literal, memchr_same_run;
};

int run(int argc, char** argv) {
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        folders.emplace_back(argv[i]);
    }
    if (folders.empty()) {
        folders = default_folders();
    }
    Code code = gather(folders);
    if (code.bytes.size() < image_bytes) {
        std::printf("rummage_bench: no x64 PE files found (install wine64, or name a folder)\n");
        return 1;
    }
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::uint64_t> where(0, image_bytes / 2 - 4096);
    const std::uint64_t names_at = where(rng);
    const std::uint64_t marks_at = image_bytes / 2 + where(rng);
    testing::plant(code.bytes, names_at, testing::names_function(rng));
    testing::plant(code.bytes, marks_at, testing::marks_function(rng));

    ImageView view;
    view.image_size = code_rva + image_bytes;
    view.preferred_base = view.load_base = 0x140000000;
    view.regions.push_back(ImageRegion{code_rva, static_cast<std::uint32_t>(image_bytes),
                                       static_cast<std::uint32_t>(image_bytes), code.bytes.data(), true});

    // memchr needs a byte that never occurs. Real code holds every byte value,
    // so the pass runs over a buffer of the same size that lacks it: memchr's
    // work does not depend on the other bytes' values.
    Bytes no_hits(image_bytes, 0x00);
    const int absent = 0xFF;

    std::printf(
        "image: %.1f MiB of x64 code (%.1f MiB distinct%s), names planted at RVA 0x%08llX, marks at 0x%08llX\n",
        image_bytes / 1048576.0, code.distinct / 1048576.0, code.distinct < image_bytes ? ", then repeated" : "",
        static_cast<unsigned long long>(code_rva + names_at), static_cast<unsigned long long>(code_rva + marks_at));
    const char* kernels[] = {"scalar", "SSE2", "AVX2"};
    std::printf("search kernel: %s\n", kernels[static_cast<int>(best_kernel())]);

    Row rows[] = {
        {"names", &names_signature, reinterpret_cast<void*>(view.load_base + code_rva + names_at), {}, {}, {}},
        {"marks", &marks_signature, reinterpret_cast<void*>(view.load_base + code_rva + marks_at), {}, {}, {}},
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
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (Row& row : rows) {
            row.memchr_same_run.push_back(milliseconds([&] { memchr_pass(no_hits.data(), image_bytes, absent); }));
            row.ours.push_back(
                milliseconds([&] { sink = reinterpret_cast<std::uintptr_t>(find(view, *row.signature)); }));
            row.first_literal.push_back(milliseconds([&] {
                sink = reinterpret_cast<std::uintptr_t>(
                    testing::reference_find(view, *row.signature, testing::Candidates::first_literal));
            }));
        }
    }
    std::printf("\nmedian of %d runs, milliseconds per lookup over %.0f MiB\n", rounds, image_bytes / 1048576.0);
    std::printf("%-6s %10s %14s %12s %16s %22s\n", "", "lookup", "first-literal", "memchr pass", "lookup / memchr",
                "first-literal / memchr");
    bool within = true;
    for (const Row& row : rows) {
        const double ours = median(row.ours);
        const double first = median(row.first_literal);
        const double pass = median(row.memchr_same_run);
        std::printf("%-6s %10.2f %14.2f %12.2f %16.2f %22.2f\n", row.name, ours, first, pass, ours / pass,
                    first / pass);
        within = within && ours / pass <= 1.25;
    }
    // The same pass over the image itself, for its rarest byte: memchr stops
    // at each occurrence and is called again after it.
    std::uint64_t counts[256] = {};
    for (const std::uint8_t b : code.bytes) {
        ++counts[b];
    }
    const int rarest = static_cast<int>(std::min_element(counts, counts + 256) - counts);
    std::vector<double> over_image;
    for (int r = 0; r < rounds; ++r) {
        over_image.push_back(milliseconds([&] {
            const std::uint8_t* p = code.bytes.data();
            const std::uint8_t* end = p + image_bytes;
            while (const void* hit = std::memchr(p, rarest, static_cast<std::size_t>(end - p))) {
                p = static_cast<const std::uint8_t*>(hit) + 1;
            }
            sink = reinterpret_cast<std::uintptr_t>(p);
        }));
    }
    std::printf(
        "memchr over the image itself for its rarest byte 0x%02X (%llu hits, called again after each): %.2f ms\n",
        rarest, static_cast<unsigned long long>(counts[rarest]), median(over_image));
    std::printf("\ntarget: each lookup within 1.25 x the memchr pass: %s\n", within ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace mistveil

int main(int argc, char** argv) { return mistveil::run(argc, argv); }
