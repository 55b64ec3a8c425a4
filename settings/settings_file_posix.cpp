#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_file.h"

namespace mistveil {

namespace {

bool same_file(int descriptor, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(descriptor, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& utf8) { return std::filesystem::path(utf8); }

const char* write_problem_of_last_error() {
    switch (errno) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:  // past the size that the system lets this process write
            return write_problem::disk_full;
        case EROFS:
            return write_problem::disk_read_only;
        case EACCES:
        case EPERM:
            return write_problem::folder_denied;
        case ENOTDIR:
            return write_problem::folder_is_file;
        case ENOENT:
            return write_problem::folder_missing;
        case EISDIR:
            return write_problem::folder_in_place;
        case ENOMEM:
            return write_problem::out_of_memory;
        default:
            return write_problem::other;
    }
}

std::filesystem::path through_links(const std::filesystem::path& path) {
    // As the system follows them, to a bound: a loop of links is left as it is.
    std::filesystem::path at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return at;
        }
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return path;
        }
        const std::filesystem::path next(std::string(target, static_cast<std::size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

std::FILE* open_for_reading(const std::filesystem::path& path, FileStep& step) {
    // Not blocking, so that a FIFO without a writer does not keep the open waiting.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        step = errno == ENOENT ? FileStep::missing : FileStep::failed;
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        step = FileStep::not_a_file;
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        ::close(descriptor);
        step = FileStep::failed;
        return nullptr;
    }
    step = FileStep::done;
    return file;
}

std::int64_t open_file_size(std::FILE* file) {
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

FileStep may_replace(const std::filesystem::path& target, const char*& why) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        if (errno == ENOENT) return FileStep::done;
        why = write_problem_of_last_error();
        return FileStep::failed;
    }
    if (!S_ISREG(status.st_mode)) {
        why = S_ISDIR(status.st_mode) ? write_problem::folder_in_place : write_problem::not_a_file;
        return FileStep::failed;
    }
    // A file that no one may write was made read-only on purpose; a privileged
    // user's save, which could open it anyway, keeps to that as well.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        why = write_problem::read_only;
        return FileStep::failed;
    }
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        why = errno == EACCES || errno == EPERM ? write_problem::read_only : write_problem_of_last_error();
        return FileStep::failed;
    }
    ::close(descriptor);
    return FileStep::done;
}

FileStep rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return FileStep::done;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: the name is looked at first.
        struct stat status {};
        if (::lstat(to.c_str(), &status) == 0) {
            return FileStep::taken;
        }
        if (::rename(from.c_str(), to.c_str()) == 0) {
            return FileStep::done;
        }
    }
    return errno == EEXIST ? FileStep::taken : errno == ENOENT ? FileStep::missing : FileStep::failed;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

// The hold on a temporary file is an exclusive flock: a clean-up removes only
// files it can lock, and a crash lets go of the lock.
TemporaryFile::TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        name_taken_ = errno == EEXIST;
        problem_ = write_problem_of_last_error();
        return;
    }
    // Another save's clean-up may have locked it before this could (and then removes it).
    const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if ((!locked && errno == EWOULDBLOCK) || (locked && !same_file(descriptor, path_))) {
        ::close(descriptor);
        name_taken_ = true;
        return;
    }
    handle_ = descriptor;  // unlocked only where the file system has no locks
}

TemporaryFile::~TemporaryFile() {
    if (is_open()) {
        if (!moved_) {
            ::unlink(path_.c_str());
        }
        ::close(static_cast<int>(handle_));
    }
}

bool TemporaryFile::write_text(const std::string& text) {
    const int descriptor = static_cast<int>(handle_);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            problem_ = write_problem_of_last_error();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(descriptor) != 0) {
        problem_ = write_problem_of_last_error();
        return false;
    }
    written_ = stamp_of_bytes(text);
    return true;
}

FileStep TemporaryFile::move_over(const std::filesystem::path& target) {
    moved_ = ::rename(path_.c_str(), target.c_str()) == 0;
    if (!moved_) problem_ = write_problem_of_last_error();
    return moved_ ? FileStep::done : FileStep::failed;
}

void remove_if_abandoned(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    // Locked, it is a save in progress; a lock on a file that is no longer at
    // the name (it has just replaced its target) removes nothing.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && same_file(descriptor, path)) {
        ::unlink(path.c_str());
    }
    ::close(descriptor);
}

std::vector<std::filesystem::path::string_type> names_in_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path::string_type> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace mistveil
