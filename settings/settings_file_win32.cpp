#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>

#include "settings/settings_file.h"
#include "platform/text.h"

namespace mistveil {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program holds the file (opened without sharing, or being deleted or
// scanned): a moment later it may be free.
bool held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether a file stands where `path`'s folder should be: the path is then
// no missing file but one that cannot be, as the POSIX build finds it.
bool parent_is_a_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.parent_path().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A save holds its temporary file by an exclusive lock on one byte far past
// its end, which no reader or writer of the text meets; a crash lets go of it.
bool hold(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Whether `path` still names the open `file`.
bool same_file(HANDLE file, const std::filesystem::path& path) {
    HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& utf8) {
    return std::filesystem::path(platform::from_utf8(utf8));
}

const char* write_problem_of_last_error() {
    switch (GetLastError()) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return write_problem::disk_full;
        case ERROR_WRITE_PROTECT:
            return write_problem::disk_read_only;
        case ERROR_ACCESS_DENIED:
            return write_problem::folder_denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return write_problem::held;
        case ERROR_PATH_NOT_FOUND:
            return write_problem::folder_missing;
        case ERROR_DIRECTORY:
            return write_problem::folder_is_file;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return write_problem::out_of_memory;
        default:
            return write_problem::other;
    }
}

std::filesystem::path through_links(const std::filesystem::path& path) {
    // The name that the system opens through every link; the path as given
    // when it cannot tell (no file yet, or no final name).
    std::wstring name(1024, L'\0');  // before the handle, which nothing may leak: it would hold the file
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
    CloseHandle(file);
    if (length == 0 || length >= name.size()) {
        return path;
    }
    name.resize(length);
    // "\\?\C:\..." as a plain path; any other form (a share) is kept as the system gave it.
    if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() > 6 && name[5] == L':') {
        name.erase(0, 4);
    }
    return std::filesystem::path(name);
}

std::FILE* open_for_reading(const std::filesystem::path& path, FileStep& step) {
    // Shared for deletion too, so that a save can replace the file while it is read.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_PATH_NOT_FOUND && !parent_is_a_file(path))) {
            step = FileStep::missing;
        } else if (is_folder(path)) {
            step = FileStep::not_a_file;
        } else {
            step = held(error) ? FileStep::busy : FileStep::failed;
        }
        return nullptr;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        step = FileStep::not_a_file;
        return nullptr;
    }
    step = FileStep::failed;
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) {
        _close(descriptor);
        return nullptr;
    }
    step = FileStep::done;
    return stream;
}

std::int64_t open_file_size(std::FILE* file) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
        return -1;
    }
    return size.QuadPart;
}

FileStep may_replace(const std::filesystem::path& target, const char*& why) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return FileStep::done;
        if (held(error)) return FileStep::busy;
        why = write_problem_of_last_error();
        return FileStep::failed;
    }
    // A rename would go over the read-only attribute (Wine's does), so it is asked for here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = write_problem::folder_in_place;
        return FileStep::failed;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        why = write_problem::read_only;
        return FileStep::failed;
    }
    HANDLE file =
        CreateFileW(target.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return FileStep::done;
        if (held(error)) return FileStep::busy;
        why = write_problem_of_last_error();
        return FileStep::failed;
    }
    CloseHandle(file);
    return FileStep::done;
}

FileStep rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
        return FileStep::done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return FileStep::taken;
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        return FileStep::missing;
    }
    return held(error) ? FileStep::busy : FileStep::failed;
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

// Every handle of a save shares everything, so that saves in other processes
// can replace the file at any moment; the temporary file is held by its lock
// (see hold), and moved and deleted through its own handle.
TemporaryFile::TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        name_taken_ = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        busy_ = error == ERROR_SHARING_VIOLATION;
        problem_ = write_problem_of_last_error();
        return;
    }
    // Another save's clean-up may have taken it before the lock (and deletes it).
    if (!hold(file) || !same_file(file, path_)) {
        CloseHandle(file);
        name_taken_ = true;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

TemporaryFile::~TemporaryFile() {
    if (is_open()) {
        if (!moved_) {
            delete_on_close(handle_of(handle_));
        }
        CloseHandle(handle_of(handle_));
    }
}

bool TemporaryFile::write_text(const std::string& text) {
    // Text mode: each line end as CR LF.
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(handle_of(handle_), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            if (written == 0 && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DISK_FULL);
            problem_ = write_problem_of_last_error();
            return false;
        }
        done += written;
    }
    if (!FlushFileBuffers(handle_of(handle_))) {
        problem_ = write_problem_of_last_error();
        return false;
    }
    written_ = stamp_of_bytes(bytes);
    return true;
}

FileStep TemporaryFile::move_over(const std::filesystem::path& target) {
    std::error_code error;
    const std::wstring name = std::filesystem::absolute(target, error).native();
    if (error) {
        return FileStep::failed;
    }
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, name.data(), name_bytes);
    // Wine (like Windows for a file opened without sharing its deletion) does
    // not replace a file that is open: a read, or another save just done with
    // it, holds it for a moment, and the caller tries again.
    moved_ = SetFileInformationByHandle(handle_of(handle_), FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
    if (!moved_) {
        if (held(GetLastError())) return FileStep::busy;
        problem_ = write_problem_of_last_error();
        return FileStep::failed;
    }
    // Closed at once: while open, it keeps other saves from replacing it.
    CloseHandle(handle_of(handle_));
    handle_ = closed;
    return FileStep::done;
}

void remove_if_abandoned(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    // Locked, it is a save in progress; a lock on a file that is no longer at
    // the name (it has just replaced its target) deletes nothing.
    if (hold(file) && same_file(file, path)) {
        delete_on_close(file);
    }
    CloseHandle(file);
}

std::vector<std::filesystem::path::string_type> names_in_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path::string_type> names;
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileW((folder / L"*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return names;
    }
    struct Closer {
        HANDLE listing;
        ~Closer() { FindClose(listing); }
    } closer{listing};
    do {
        names.emplace_back(found.cFileName);
    } while (FindNextFileW(listing, &found));
    return names;
}

}  // namespace mistveil
