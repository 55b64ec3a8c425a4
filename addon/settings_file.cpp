#include "addon/settings_file.h"

#include <algorithm>
#include <atomic>

#include "addon/addon.h"

namespace mistveil {

namespace {

// Taken names in a row before a save gives up (each try makes a new name).
constexpr int name_tries = 16;

// Atomic, so that saves on different threads draw different numbers. Each temporary name takes
// one, retries included.
std::atomic<std::uint64_t> saves_begun{0};

std::string hex(std::uint64_t value) {
    // Sixteen hex digits hold any 64-bit value; the last place is for the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    return digits;
}

// `target` with ".<process>-<save>-<clock>.tmp" appended: no other save, of this
// process or of another one (another game client on the same folder), uses it.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += path_from_utf8("." + hex(current_process_id()) + "-" + hex(saves_begun++) + "-" +
                                hex(static_cast<std::uint64_t>(monotonic_ns())) + ".tmp");
    return temporary;
}

// "<target>.<anything>.tmp", and "<target>.tmp" of the saves before names were unique.
bool is_temporary_of(const std::filesystem::path::string_type& name,
                     const std::filesystem::path::string_type& target_name) {
    const std::filesystem::path::string_type suffix = path_from_utf8(".tmp").native();
    // The length test must come first: it keeps the index after the target's name in range and the
    // two parts from overlapping. For "settings.json" (13) and ".tmp" (4), a name needs at least
    // 17 characters, which "settings.json.tmp" just meets.
    return name.size() >= target_name.size() + suffix.size() && name.compare(0, target_name.size(), target_name) == 0 &&
           name[target_name.size()] == '.' && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Swallows every exception, so tidying up cannot change the result of the save before it.
void remove_abandoned_temporaries(const std::filesystem::path& target) noexcept {
    try {
        const std::filesystem::path::string_type target_name = target.filename().native();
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

bool replace_file_with_text(const std::filesystem::path& target, const std::string& text) {
    bool replaced = false;
    if (may_replace(target)) {
        for (int attempt = 0; attempt < name_tries; ++attempt) {
            TemporaryFile file(temporary_path(target));
            if (file.name_taken()) {
                continue;
            }
            replaced = file.is_open() && file.write_text(text) && file.replace(target);
            break;
        }
    }
    remove_abandoned_temporaries(target);
    return replaced;
}

// Reads up to one byte more than `limit`, so the caller can tell a file that is too long from one
// that just fits: with a limit of 10, a result of 11 bytes means there was more.
std::string read_text_at_most(std::FILE* file, std::size_t limit) {
    std::string text;
    char buffer[4096];
    while (text.size() <= limit) {
        const std::size_t n = std::fread(buffer, 1, std::min(sizeof buffer, limit + 1 - text.size()), file);
        if (n == 0) {
            break;
        }
        text.append(buffer, n);
    }
    return text;
}

}  // namespace mistveil
