/*
 * Looks in a game executable for two functions by their signatures and prints, for a player to
 * read, where each was found or why it was not. Control runs from `run`, which settles on a path
 * and maps the file, to `check_mapped`, which has `read_file` parse the headers and search under a
 * read guard, then prints from the copied results. Those travel in one `FileReading`, whose
 * reports stand in the same order as the `targets` table. The returned code is 0 when both are
 * found, 1 when either is missing and 2 when the file cannot be used.
 */
#include "tools/rummage_check/check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/text.h"
#include "records/support.h"
#include "rummage/depth_signatures.h"
#include "rummage/pe_format.h"
#include "rummage/pe_image.h"
#include "rummage/platform/read_guard.h"
#include "rummage/signature.h"

namespace mistveil::check {
namespace {

namespace fs = std::filesystem;

struct Target {
    const char* label;
    const char* hides;
    const Signature* signature;
};

// The order matters: `read_file` passes entries 0 and 1 to one search, and `check_mapped` pairs
// report k with entry k. A third entry would need a wider search as well as a longer reports
// array.
const Target targets[] = {
    {"names", "the names of the party and the squad", &names_signature},
    {"marks", "the commander's tag and other marks", &marks_signature},
};

// Ends with where to report, which the build was given.
const char* const help_text =
    "Usage: rummage_check [PATH]\n"
    "\n"
    "Checks whether Mistveil can find, in a build of the game, the two game functions\n"
    "on which it hides names and marks past the range: the one that draws the names\n"
    "of the party and the squad, and the one that draws the commander's tag and other\n"
    "marks. It reads the game's executable file (it changes nothing) and reports, for\n"
    "each, where it was found, or why it was not.\n"
    "\n"
    "PATH is the game's executable. Run it from the folder you unzipped Mistveil to,\n"
    "and keep what it prints in a file there:\n"
    "\n"
    "  rummage_check.exe \"C:\\path\\to\\the game's executable.exe\" > rummage_check.txt\n"
    "\n"
    "Under Wine: wine rummage_check.exe \"/path/to/the game's executable.exe\".\n"
    "Without PATH, on Windows, rummage_check looks for it in its own folder (the\n"
    "largest 64-bit .exe there).\n"
    "\n"
    "Exit status: 0 when both functions are found, 1 when either is not, 2 when the\n"
    "file cannot be used.\n"
    "\n"
    "If the addon's log said \"Run rummage_check, see docs/testing.md.\", report the\n"
    "whole output of this program ";

const char* const help_end =
    ".\n"
    "README.txt, beside rummage_check.exe in Mistveil's zip, says what else to send.\n";

void print_help(std::ostream& out) { out << help_text << report_place << help_end; }

// `digits` is a minimum width, padded with zeros: hex(0x1A2B, 8) gives 0x00001A2B, and a longer
// value is not cut. The widest result, 0x and 16 digits with the closing zero, takes 19 of the 24
// bytes.
std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

std::string step_words(const Signature& s, std::uint64_t index) {
    // This marker is no index into the steps, so it must be caught before `s.steps[index]` is
    // read.
    if (index == SearchReport::final_position) {
        return "its steps ended outside the image";
    }
    const Step& step = s.steps[index];
    const auto kind = static_cast<unsigned>(step.kind);
    std::string words = "step " + std::to_string(index + 1) + " of " + std::to_string(s.step_count) + " (";
    // A kind with no entry in the name table is printed as its number instead of reading past the
    // table's end.
    words += kind < std::size(step_kind_names) ? step_kind_names[kind] : "kind " + std::to_string(kind);
    // The range test relies on the check kinds standing side by side in the enumeration, from
    // CheckU8 to CheckU64.
    if (step.kind >= StepKind::CheckU8 && step.kind <= StepKind::CheckU64) {
        words += " " + std::to_string(step.value) + ", the displacement is another number in this build";
    }
    return words + ")";
}

// Everything the check reads of the mapped file, read under the read guard:
// plain values only, since a fault abandons the reading where it is.
struct FileReading {
    const ImageView* view = nullptr;
    bool headers_valid = false;
    std::uint16_t machine = 0;
    std::uint16_t section_count = 0;
    std::uint32_t time_date_stamp = 0;
    std::array<SearchReport, 2> reports;
};
static_assert(std::size(targets) == 2, "both signatures are searched in one sweep");

// Runs as the read guard's callback, hence the untyped context, which must be a `FileReading` with
// `view` already set. The results go into that object because a callback without a return value
// has no other way to hand them back.
void read_file(void* context) {
    auto* reading = static_cast<FileReading*>(context);
    const ImageView& view = *reading->view;
    const PeHeaders h = parse_headers(view.mapped, view.mapped_size);
    reading->headers_valid = h.valid;
    if (!h.valid) {
        return;  // rewritten since it was mapped
    }
    reading->machine = h.machine();
    reading->section_count = h.section_count();
    reading->time_date_stamp = h.time_date_stamp();
    reading->reports = search_both(view, *targets[0].signature, *targets[1].signature);
}

// Sets `found` to false on a miss and leaves it alone on success, so the caller starts with true
// and one miss among several targets is remembered.
void report_signature(const Target& target, const SearchReport& r, const ImageView& view, std::ostream& out,
                      bool& found) {
    out << target.label << " (" << target.hides << "): ";
    if (r.rva && !r.ambiguous) {
        out << "found at RVA " << hex(*r.rva, 8) << ", address " << hex(view.preferred_base + *r.rva, 16)
            << " at the preferred base\n";
        return;
    }
    found = false;
    out << "NOT FOUND: ";
    // Ambiguity is told before the match count is looked at, since the failure counts below would
    // not explain why two places were left over.
    if (r.ambiguous) {
        out << "ambiguous, it designates two places: RVA " << hex(r.first_rva, 8) << " (address "
            << hex(view.preferred_base + r.first_rva, 16) << ") and RVA " << hex(r.second_rva, 8) << " (address "
            << hex(view.preferred_base + r.second_rva, 16) << ")\n";
        return;
    }
    if (r.matches == 0) {
        out << "no match: its byte pattern occurs nowhere in the executable's code\n";
        return;
    }
    out << "its byte pattern occurs " << r.matches << (r.matches == 1 ? " time" : " times")
        << ", but the checks that follow failed at " << (r.matches == 1 ? "it" : "every one") << ":\n";
    // Steps at which nothing failed are skipped, so the player sees just the points where matches
    // dropped out. The index is passed on unchanged, and `step_words` turns it into a number
    // counted from 1.
    for (std::uint64_t k = 0; k < r.failures_at_step.size(); ++k) {
        if (r.failures_at_step[k] != 0) {
            out << "  " << r.failures_at_step[k] << (r.failures_at_step[k] == 1 ? " match" : " matches")
                << " failed at " << step_words(*target.signature, k) << "\n";
        }
    }
}

std::string describe_file(const FileReading& file) {
    const std::uint16_t machine = file.machine;
    // A machine other than the two named ones is shown as a four-digit hexadecimal code, so the
    // report still tells what the file is.
    std::string kind = machine == machine_x64 ? "x64" : machine == machine_x86 ? "x86" : "machine " + hex(machine, 4);
    return kind + " executable, " + std::to_string(file.section_count) + " sections, preferred base " +
           hex(file.view->preferred_base, 16) + ", time stamp " + hex(file.time_date_stamp, 8) + ", size of image " +
           hex(file.view->image_size, 8);
}

// Among the executables beside this program, the largest x64 one that is
// not a DLL: the game's executable is by far the largest in its folder.
std::optional<fs::path> game_beside(const fs::path& folder, const fs::path& self, std::ostream& out) {
    std::optional<fs::path> best;
    std::uintmax_t best_size = 0;
    std::error_code error;
    // A folder that cannot be opened sets `error` and yields an end iterator, so the loop is not
    // entered and the message after it is printed.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const fs::path& p = entry.path();
        std::string extension = p.extension().string();
        // Lower case lets GAME.EXE match as well. The lambda takes an unsigned char because
        // tolower is undefined for negative values other than EOF.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // equivalent compares the files themselves, not the spelling of their paths, so this
        // program does not pick itself.
        if (extension != ".exe" || fs::equivalent(p, self, error) || !entry.is_regular_file(error)) {
            continue;
        }
        const std::optional<ImageView> view = map_image_file(p.wstring());
        if (!view) {
            continue;
        }
        const PeHeaders h = parse_headers(view->mapped, view->mapped_size);
        const bool dll = (h.characteristics() & file_characteristic_dll) != 0;
        const std::uintmax_t size = entry.file_size(error);
        // With a strict comparison, the first of two files of equal size stays chosen, and an
        // empty file is not taken.
        if (h.machine() == machine_x64 && !dll && size > best_size) {
            best = p;
            best_size = size;
        }
    }
    if (error) {
        out << "rummage_check: cannot list the folder " << platform::to_utf8(folder.wstring()) << "\n";
    }
    return best;
}

}  // namespace

int run(const Options& options, std::ostream& out) {
    // Help is looked for in the first argument alone and before the count is checked, so `--help`
    // followed by other words still prints the help and gives 0.
    if (!options.arguments.empty() &&
        (options.arguments[0] == L"--help" || options.arguments[0] == L"-h" || options.arguments[0] == L"/?")) {
        print_help(out);
        return both_found;
    }
    if (options.arguments.size() > 1) {
        out << "rummage_check: give at most one PATH, the game's executable.\n\n";
        print_help(out);
        return unusable;
    }
    std::wstring path;
    if (!options.arguments.empty()) {
        path = options.arguments[0];
    } else if (options.look_beside_itself) {
        const fs::path self(options.own_path);
        const fs::path folder = self.parent_path();
        out << "rummage_check: no PATH given, looking for the game's executable in "
            << platform::to_utf8(folder.wstring()) << "\n";
        const std::optional<fs::path> game = game_beside(folder, self, out);
        if (!game) {
            out << "rummage_check: found no 64-bit executable there besides rummage_check itself. Put "
                   "rummage_check.exe in the game's folder, or run it as: rummage_check PATH\n";
            return unusable;
        }
        path = game->wstring();
    } else {
        out << "rummage_check: give the game's executable as PATH.\n\n";
        print_help(out);
        return unusable;
    }

    out << "rummage_check: checking " << platform::to_utf8(path) << "\n";
    ImageFailure why = ImageFailure::none;
    const std::optional<ImageView> view = map_image_file(path, &why);
    if (!view) {
        out << "rummage_check: cannot use this file: " << failure_name(why) << " (" << failure_explanation(why)
            << ").\n";
        return unusable;
    }
    return check_mapped(*view, out);
}

int check_mapped(const ImageView& view, std::ostream& out) {
    FileReading file;
    file.view = &view;
    // The guarded call must stand first in this condition: when it reports a fault the reading may
    // be half filled, and `headers_valid` counts only after a completed one.
    if (!platform::run_with_read_guard(&read_file, &file, platform::GuardedView{view.mapped, view.mapped_size}) ||
        !file.headers_valid) {
        out << "rummage_check: cannot use this file: the file changed or became unreadable while it was read.\n";
        return unusable;
    }
    out << "  " << describe_file(file) << "\n";
    // Starts true and can only be cleared by `report_signature`. Both targets are reported even
    // when the first is missing, so the player's output is complete.
    bool found = true;
    for (std::size_t k = 0; k < std::size(targets); ++k) {
        report_signature(targets[k], file.reports[k], view, out, found);
    }
    if (found) {
        out << "Both functions were found: Mistveil can hide names and marks in this build.\n";
    } else {
        out << "Mistveil cannot hide what was not found in this build. Report this whole output " << report_place
            << ", with what README.txt in Mistveil's zip asks for.\n";
    }
    return found ? both_found : not_found;
}

}  // namespace mistveil::check
