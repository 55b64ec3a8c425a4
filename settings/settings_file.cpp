/*
 * Replaces the settings file in one step, renames an unusable one aside, and reads text up to a
 * bound. A save asks may_replace first, then fills a temporary file under a new name, moves it
 * over the target, and last sweeps up temporaries that no save holds. The checks, moves and opens
 * for reading share one retry loop, limited by a fixed span and by the caller's deadline. Results
 * come back as a FileStep or as a write_problem sentence, where null means success.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/sync.h"

namespace mistveil {

namespace {

// Taken names in a row before a save gives up (each try makes a new name).
constexpr int name_tries = 16;

// Goes up with each temporary name made, so two names from the same clock tick in this process
// still differ.
std::atomic<std::uint64_t> saves_begun{0};

// Names tried for a file kept aside.
constexpr int aside_names = 999;

// The pause between tries of a step while another program holds the file.
constexpr std::uint32_t busy_pause_ms = 2;

// `step()` tried again while it is busy, for about 200 ms and never past `give_up_at`.
template <typename Step>
FileStep retried(const GiveUpAt& give_up_at, Step step) {
    const std::int64_t until = monotonic_ns() + busy_retry_ns;
    for (;;) {
        const FileStep result = step();
        const std::int64_t now = monotonic_ns();
        // The step has run once by now, even if the deadline had passed before the call. The
        // deadline is loaded on each pass, so an unload can cut short a wait in progress.
        if (result != FileStep::busy || now >= until || now >= give_up_at.load()) {
            return result;
        }
        sleep_ms(busy_pause_ms);
    }
}

std::string hex(std::uint64_t value) {
    // 64 bits take at most 16 hex digits, plus the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    return digits;
}

// `target` with ".<process>-<save>-<clock>.tmp" appended: no other save, of this
// process or of another one (another game client on the same folder), uses it.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    // Process 255 making its first name for settings.json gets "settings.json.ff-0-<clock>.tmp".
    temporary += path_from_utf8("." + hex(current_process_id()) + "-" + hex(saves_begun++) + "-" +
                                hex(static_cast<std::uint64_t>(monotonic_ns())) + ".tmp");
    return temporary;
}

// "<target>.<anything>.tmp", and "<target>.tmp" of the saves before names were unique.
bool is_temporary_of(const std::filesystem::path::string_type& name,
                     const std::filesystem::path::string_type& target_name) {
    const std::filesystem::path::string_type suffix = path_from_utf8(".tmp").native();
    // The size test comes first, as it keeps the index and the subtraction in range. In
    // "settings.json.tmp" one dot serves as both the separator and the start of the suffix.
    return name.size() >= target_name.size() + suffix.size() && name.compare(0, target_name.size(), target_name) == 0 &&
           name[target_name.size()] == '.' && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void remove_abandoned_temporaries(const std::filesystem::path& target) noexcept {
    try {
        const std::filesystem::path::string_type target_name = target.filename().native();
        // A bare file name has no parent path, and an empty path could not be listed.
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : path_from_utf8(".");
        for (const std::filesystem::path::string_type& name : names_in_folder(folder)) {
            if (is_temporary_of(name, target_name)) {
                remove_if_abandoned(folder / name);
            }
        }
    } catch (...) {
        // Out of memory: a later save removes them.
    }
}

}  // namespace

FileStamp stamp_of_bytes(const std::string& bytes) {
    // FNV-1a: any change of a byte shows; no one forges a settings file against it.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        // Without the cast, a char above 0x7F would be sign-extended where char is signed and
        // change the upper bits of the hash.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    return FileStamp{true, true, bytes.size(), hash};
}

// Known but absent, so it compares unequal both to a default stamp and to the stamp of an empty
// file.
FileStamp stamp_of_no_file() { return FileStamp{true, false, 0, 0}; }

const char* replace_file_with_text(const std::filesystem::path& target, const std::string& text,
                                   const GiveUpAt& give_up_at, FileStamp& written) {
    const char* problem = write_problem::other;
    const FileStep replaceable = retried(give_up_at, [&] { return may_replace(target, problem); });
    if (replaceable == FileStep::busy) {
        problem = write_problem::held;
    } else if (replaceable == FileStep::done) {
        // Making the temporary file has its own time limit, since each try needs a new object and
        // a new name and so cannot go through retried.
        const std::int64_t busy_until = monotonic_ns() + busy_retry_ns;
        problem = write_problem::other;  // names taken in every try
        // Only taken names count as attempts; busy tries are bounded by the clock instead.
        for (int attempt = 0; attempt < name_tries;) {
            TemporaryFile file(temporary_path(target));
            if (file.name_taken()) {
                ++attempt;
                continue;
            }
            const std::int64_t now = monotonic_ns();
            if (file.busy() && now < busy_until && now < give_up_at.load()) {
                sleep_ms(busy_pause_ms);
                continue;
            }
            // A file still busy when time runs out also lands here, as it was never opened.
            if (!file.is_open() || !file.write_text(text)) {
                problem = file.problem() != nullptr ? file.problem() : write_problem::other;
            } else {
                const FileStep moved = retried(give_up_at, [&] { return file.move_over(target); });
                problem = moved == FileStep::done ? nullptr
                          : moved == FileStep::busy
                              ? write_problem::held
                              : (file.problem() != nullptr ? file.problem() : write_problem::other);
                // Set only after the move, so a failed save leaves the caller's stamp untouched.
                if (moved == FileStep::done) written = file.written();
            }
            break;
        }
    }
    // Runs after failures too. This save's own temporary has been moved or dropped by now, because
    // its object ended with the loop body.
    remove_abandoned_temporaries(target);
    return problem;
}

std::string free_aside_name(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : path_from_utf8(".");
    for (int number = 1; number <= aside_names; ++number) {
        const std::string name =
            number == 1 ? "settings.unreadable.json" : "settings.unreadable." + std::to_string(number) + ".json";
        std::error_code error;
        // The link itself is looked at, so a dangling link counts as taken. So does a name whose
        // status cannot be read, as its type is not not_found.
        if (std::filesystem::symlink_status(folder / path_from_utf8(name), error).type() ==
            std::filesystem::file_type::not_found) {
            return name;
        }
    }
    return {};
}

FileStep keep_file_aside(const std::filesystem::path& target, std::string& name, const GiveUpAt& give_up_at,
                         const char*& why) {
    // Set up front for failures that give no closer reason; it means nothing when the result is
    // done or missing.
    why = write_problem::other;
    const FileStep replaceable = retried(give_up_at, [&] { return may_replace(target, why); });
    if (replaceable != FileStep::done) {
        if (replaceable == FileStep::busy) why = write_problem::held;
        return replaceable;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : path_from_utf8(".");
    for (int attempt = 0; attempt < aside_names; ++attempt) {
        if (name.empty()) {
            name = free_aside_name(target);
        }
        if (name.empty()) {
            return FileStep::failed;  // every kept-aside name is taken
        }
        // The name may be taken between the look and this rename, which refuses to overwrite; the
        // loop then picks another. A missing target passes may_replace and is first noticed here.
        const FileStep moved =
            retried(give_up_at, [&] { return rename_no_replace(target, folder / path_from_utf8(name)); });
        if (moved != FileStep::taken) {
            if (moved == FileStep::busy) why = write_problem::held;
            return moved;
        }
        name.clear();  // taken since it was chosen
    }
    return FileStep::failed;
}

std::FILE* open_for_reading_held(const std::filesystem::path& path, FileStep& step, const GiveUpAt& give_up_at) {
    std::FILE* file = nullptr;
    // Each try overwrites both results, so the stream and the step come from the last one. The
    // caller closes the stream.
    step = retried(give_up_at, [&] {
        FileStep tried = FileStep::failed;
        file = open_for_reading(path, tried);
        return tried;
    });
    return file;
}

std::string read_text_at_most(std::FILE* file, std::size_t limit) {
    std::string text;
    char buffer[4096];
    while (text.size() <= limit) {
        // With a limit of 10000 the reads ask for 4096, 4096 and 1809 characters, ending at 10001,
        // which tells the caller that the text is too long.
        const std::size_t n = std::fread(buffer, 1, std::min(sizeof buffer, limit + 1 - text.size()), file);
        // Zero means the end of the file or a read error; the text so far is returned either way.
        if (n == 0) {
            break;
        }
        text.append(buffer, n);
    }
    return text;
}

}  // namespace mistveil
