// The settings file on disk. A save writes a temporary file of its own beside
// settings.json and moves it over the file in one step, so that a crash, a
// full disk or another process saving at the same time never leaves the file
// empty, cut or mixed; a read takes at most a bounded amount of text.
// settings_file.cpp holds the portable half, settings_file_<platform>.cpp the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mistveil {

// What one try of a step on the file gave.
enum class FileStep {
    done,
    busy,        // another program holds the file (a sharing violation, or access denied): try again soon
    missing,     // nothing by that name
    taken,       // the new name is in use
    not_a_file,  // a folder, a pipe or a device
    failed,
};

// A moment of the monotonic clock (ns) past which a save stops trying again;
// an unload moves it nearer while a save runs.
using GiveUpAt = std::atomic<std::int64_t>;

// How long one step is tried again while another program holds the file.
inline constexpr std::int64_t busy_retry_ns = 200'000'000;

// Writes `text` in text mode (CR LF line ends on Windows) to a new temporary
// file in `target`'s directory and moves it over `target`. A target that cannot
// be written (read-only, or a directory) is left as it is. Each step that finds
// the file held by another program is tried again for about 200 ms (never past
// `give_up_at`). On any failure the previous file is left as it was, the
// temporary file is removed, and false is returned. Temporary files that
// earlier saves left behind (a crash) are removed.
bool replace_file_with_text(const std::filesystem::path& target, const std::string& text, const GiveUpAt& give_up_at);

// Moves `target` beside it to the file name `name`, or to the first free
// name after it when that is taken (`name` then says which), with each step
// tried again like a save's: done, missing (no file, nothing kept), or a
// failure. A target that a save may not replace is not moved either.
FileStep keep_file_aside(const std::filesystem::path& target, std::string& name, const GiveUpAt& give_up_at);

// "settings.unreadable.json", else "settings.unreadable.2.json", ".3" and on:
// the first of them that is free beside `target`; empty when none is.
std::string free_aside_name(const std::filesystem::path& target);

// The text of `file` from where it stands, but no more than `limit` + 1
// characters: more than `limit` of them means that there is more.
std::string read_text_at_most(std::FILE* file, std::size_t limit);

// The platform's path for UTF-8 text. On Windows this converts with the system
// rather than the runtime's codecvt, whose one-time set-up leaves kernel
// objects behind in the host at each unload of the DLL.
std::filesystem::path path_from_utf8(const std::string& utf8);

// Opens a file for reading its bytes as they are (no text mode anywhere),
// shared with other readers and writers and with a save that replaces it
// meanwhile; null when it cannot be opened, with `step` saying why. What is
// not a regular file is refused without waiting on it (a FIFO, a device).
// (C streams, not iostreams: the DLL starts no locale machinery of the runtime's.)
std::FILE* open_for_reading(const std::filesystem::path& path, FileStep& step);

// As open_for_reading, tried again for about 200 ms while another program holds the file.
std::FILE* open_for_reading_held(const std::filesystem::path& path, FileStep& step);

// The size of an open file in bytes; -1 when it has none (a pipe, a device).
std::int64_t open_file_size(std::FILE* file);

// Whether a save may replace `target`: done when it does not exist or is a
// file that opens for writing and is not marked read-only; busy while another
// program holds it; failed otherwise.
FileStep may_replace(const std::filesystem::path& target);

// One try of moving `from` to `to`, where nothing may stand.
FileStep rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

std::uint64_t current_process_id();

// A file made for one save at `path`, where nothing may exist yet. It stays
// open, and so held that no other save takes it for one left behind, until it
// has replaced its target; otherwise it is removed when dropped.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool is_open() const { return handle_ != closed; }
    // Not made because the name is in use (another save's file, or one left behind).
    bool name_taken() const { return name_taken_; }
    // Not made because another program held the folder's entry for a moment.
    bool busy() const { return busy_; }
    // Writes `text` in text mode and flushes it to the disk.
    bool write_text(const std::string& text);
    // One try of moving the file over `target` in one step, whatever stood there.
    FileStep move_over(const std::filesystem::path& target);

private:
    static constexpr std::intptr_t closed = -1;
    std::filesystem::path path_;
    std::intptr_t handle_ = closed;  // a file descriptor, or a HANDLE on Windows
    bool name_taken_ = false;
    bool busy_ = false;
    bool moved_ = false;
};

// Removes `path`, a temporary file of an earlier save, unless a save still holds it.
void remove_if_abandoned(const std::filesystem::path& path);

// The names in `folder`; none when it cannot be listed. (The library's
// directory iterator ends the program when memory runs out while it opens.)
std::vector<std::filesystem::path::string_type> names_in_folder(const std::filesystem::path& folder);

}  // namespace mistveil
