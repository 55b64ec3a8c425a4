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

// What settings.json held when the addon last read or wrote it, so that a
// change made on disk since (by hand, or by a sync tool) is told from the
// addon's own: whether it was there, its size and a hash of its bytes.
struct FileStamp {
    bool known = false;  // false: nothing read or written yet, or the bytes could not be read whole
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of_bytes(const std::string& bytes);
FileStamp stamp_of_no_file();

// Why a save could not write the file, as a sentence of its own after
// "settings.json could not be written."
namespace write_problem {
inline constexpr const char* disk_full = "The disk is full.";
inline constexpr const char* disk_read_only = "The disk is read-only.";
inline constexpr const char* folder_in_place = "A folder stands in its place.";
inline constexpr const char* not_a_file = "Something other than a file stands in its place.";
inline constexpr const char* read_only = "It is marked read-only.";
inline constexpr const char* held = "Another program holds it open.";
inline constexpr const char* folder_denied = "The addon's folder may not be written to.";
inline constexpr const char* folder_is_file = "A file stands in place of the addon's folder.";
inline constexpr const char* folder_missing = "The addon's folder is missing and could not be made.";
inline constexpr const char* out_of_memory = "Memory ran out.";
inline constexpr const char* other = "The system refused it.";
}  // namespace write_problem

// The platform's last error (errno, or GetLastError on Windows) as one of the
// sentences above, for a step that made or wrote a file.
const char* write_problem_of_last_error();

// Writes `text` in text mode (CR LF line ends on Windows) to a new temporary
// file in `target`'s directory and moves it over `target`. A target that cannot
// be written (read-only, or a directory) is left as it is. Each step that finds
// the file held by another program is tried again for about 200 ms (never past
// `give_up_at`). On any failure the previous file is left as it was, the
// temporary file is removed, and why is returned (write_problem); null when
// the file was replaced, with `written` the stamp of its bytes. Temporary
// files that earlier saves left behind (a crash) are removed.
const char* replace_file_with_text(const std::filesystem::path& target, const std::string& text,
                                   const GiveUpAt& give_up_at, FileStamp& written);

// `path` with every symbolic link along it followed (so that a save writes
// through a link to its target instead of replacing the link); `path` itself
// when it is no link, or the link cannot be followed.
std::filesystem::path through_links(const std::filesystem::path& path);

// Moves `target` beside it to the file name `name`, or to the first free
// name after it when that is taken (`name` then says which), with each step
// tried again like a save's: done, missing (no file, nothing kept), or a
// failure with `why` (write_problem). A target that a save may not replace
// is not moved either.
FileStep keep_file_aside(const std::filesystem::path& target, std::string& name, const GiveUpAt& give_up_at,
                         const char*& why);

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

// As open_for_reading, tried again for about 200 ms (never past `give_up_at`)
// while another program holds the file.
std::FILE* open_for_reading_held(const std::filesystem::path& path, FileStep& step, const GiveUpAt& give_up_at);

// The size of an open file in bytes; -1 when it has none (a pipe, a device).
std::int64_t open_file_size(std::FILE* file);

// Whether a save may replace `target`: done when it does not exist or is a
// file that opens for writing and is not marked read-only; busy while another
// program holds it; failed otherwise, with `why` (write_problem).
FileStep may_replace(const std::filesystem::path& target, const char*& why);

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
    // Why it was not made, or the last write or move failed (write_problem).
    const char* problem() const { return problem_; }
    // Writes `text` in text mode and flushes it to the disk.
    bool write_text(const std::string& text);
    // The stamp of the bytes that write_text wrote.
    const FileStamp& written() const { return written_; }
    // One try of moving the file over `target` in one step, whatever stood there.
    FileStep move_over(const std::filesystem::path& target);

private:
    static constexpr std::intptr_t closed = -1;
    std::filesystem::path path_;
    std::intptr_t handle_ = closed;  // a file descriptor, or a HANDLE on Windows
    bool name_taken_ = false;
    bool busy_ = false;
    bool moved_ = false;
    const char* problem_ = nullptr;
    FileStamp written_;
};

// Removes `path`, a temporary file of an earlier save, unless a save still holds it.
void remove_if_abandoned(const std::filesystem::path& path);

// The names in `folder`; none when it cannot be listed. (The library's
// directory iterator ends the program when memory runs out while it opens.)
std::vector<std::filesystem::path::string_type> names_in_folder(const std::filesystem::path& folder);

}  // namespace mistveil
