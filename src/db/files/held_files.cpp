// Claiming the engine's own files by a lock, and telling and removing the
// ones a killed maker left; see held_files.hpp.
#include "db/files/held_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// Far beyond the bytes SQLite locks (512 bytes from 1 GiB on) and beyond any
// database this system makes: no SQLite connection ever locks it.
constexpr off_t kClaimOffset = off_t{1} << 40;

// Empty, or beginning with `mark`; without a mark, a database file header
// marked for WAL (what the engine writes).
bool content_of_ours(int fd, const struct stat& st, std::string_view mark) {
    if (st.st_size == 0) return true;
    if (!mark.empty()) return begins_with(fd, mark);
    unsigned char header[20];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    return std::memcmp(header, kDatabaseHeader.data(), kDatabaseHeader.size()) == 0 && header_marks_wal(header);
}

}  // namespace

LookFd::LookFd(const NameIn& name, int access) noexcept : fd_(open_to_look(name, access)) {}

LookFd::~LookFd() {
    if (fd_ < 0) return;
    if (unheld_) {
        ::close(fd_);
    } else {
        close_look(fd_);
    }
}

std::expected<Look, int> look_at(const NameIn& name, std::string_view mark) {
    const LookFd fd(name, O_RDONLY);
    if (!fd) return std::unexpected(errno);
    return Look{.claimed = claimed(fd.get()), .marked = begins_with(fd.get(), mark)};
}

int open_to_look(const NameIn& name, int access) noexcept {
    struct stat st {};
    if (::fstatat(name.dir, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const int kept = take_kept(st); kept >= 0) return kept;
    }
    // Opened for writing where this user may, whatever the look needs now:
    // a descriptor that has to be kept then serves every later look at the
    // file, one that locks it among them.
    int fd = open_judged(name.dir, name.name.c_str(), O_RDWR);
    if (fd < 0 && access == O_RDONLY && errno != ENOENT && errno != ELOOP) {
        fd = open_judged(name.dir, name.name.c_str(), O_RDONLY);
    }
    return fd;
}

bool private_file_of_ours(const struct stat& st, std::optional<uid_t> owner) {
    return S_ISREG(st.st_mode) && st.st_uid == owner.value_or(::geteuid()) && (st.st_mode & 077) == 0;
}

bool name_present(const NameIn& name) {
    struct stat st {};
    return ::fstatat(name.dir, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int refused_for_writing(const NameIn& name) noexcept {
    // A yes is confirmed by SQLite's own open, which is judged.
    if (::faccessat(name.dir, name.name.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return 0;
    const LookFd look(name, O_RDWR);
    if (!look) return errno;
    const int access = ::fcntl(look.get(), F_GETFL);
    if (access < 0) return errno;
    // No regular file: its look was never opened for reading or writing.
    if ((access & O_PATH) != 0) return EINVAL;
    if ((access & O_ACCMODE) == O_RDWR) return 0;
    // The descriptor kept of the file reads it alone, which says nothing of
    // what the kernel answers an open for writing now: that very file is
    // opened again.
    struct stat st {};
    if (::fstat(look.get(), &st) != 0) return errno;
    const int fd = open_beyond_standard_streams(
        [&] { return reopen_judged(look.get(), st, name.dir, name.name.c_str(), O_RDWR); });
    if (fd < 0) return errno;
    close_look(fd);
    return 0;
}

std::optional<std::vector<std::string>> entries_of(int dir) {
    std::vector<std::string> names;
    const int fd = open_directory_to_read(dir);
    if (fd < 0) return std::nullopt;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return std::nullopt;
    }
    int err = 0;
    {
        // The listing is closed whatever the names' copies throw.
        const std::unique_ptr<DIR, int (*)(DIR*)> closed(listing, &::closedir);
        for (;;) {
            // readdir tells its end from its failure by errno alone.
            errno = 0;
            const struct dirent* entry = ::readdir(listing);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        err = errno;
    }
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return names;
}

std::vector<std::string> entries_found(int dir) { return entries_of(dir).value_or(std::vector<std::string>{}); }

std::vector<std::string> other_names_in(int dir, const struct stat& file, const std::string& name) {
    std::vector<std::string> found;
    // Fewer names found than the file has refuses where this serves.
    for (std::string& entry : entries_found(dir)) {
        struct stat st {};
        if (entry != name && ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            found.push_back(std::move(entry));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool begins_with(int fd, std::string_view mark) {
    std::string start(mark.size(), '\0');
    return ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) && start == mark;
}

bool same_file(int fd, const NameIn& name) {
    struct stat by_fd {};
    struct stat by_name {};
    return ::fstat(fd, &by_fd) == 0 && ::fstatat(name.dir, name.name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           by_fd.st_dev == by_name.st_dev &&
           by_fd.st_ino == by_name.st_ino;
}

bool chmod_same_file(const NameIn& name, dev_t dev, ino_t ino, mode_t mode) {
    const core::OwnedFd fd(
        open_beyond_standard_streams([&] { return ::openat(name.dir, name.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return false;
    struct stat st {};
    bool changed = false;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino) {
        changed = ::chmod(FdLink(fd.get()).c_str(), mode) == 0;
        if (!changed && proc_unmounted(errno)) {
            // Without /proc the file is opened by its name, while that is
            // still this file, and changed through that descriptor.
            const int by_name = open_beyond_standard_streams(
                [&] { return reopen_judged(fd.get(), st, name.dir, name.name.c_str(), O_RDONLY); });
            changed = by_name >= 0 && ::fchmod(by_name, mode) == 0;
            if (by_name >= 0) close_look(by_name);
        }
    }
    return changed;
}

int create_claimed(const NameIn& name, int access) {
    const int fd = open_beyond_standard_streams(
        [&] { return ::openat(name.dir, name.name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); },
        Opened::NewFile);
    if (fd < 0) return -1;
    // Between its creation and the claim a sweep may have found the file
    // unheld and removed it: then the name is not this file's any more. Its
    // mode is set whatever the umask: its owner opens it again by name.
    if (::fchmod(fd, 0600) != 0 || !lock_bytes(fd, F_WRLCK, kClaimOffset, 1) || !same_file(fd, name)) {
        close_new_file(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

bool claimed(int fd) { return byte_locked(fd, F_OFD_GETLK, kClaimOffset).value_or(true); }

bool claimed(const NameIn& name) {
    const LookFd fd(name, O_RDONLY);
    if (!fd) return errno != ENOENT;
    return claimed(fd.get());
}

bool held_by_anyone(const NameIn& name) {
    const LookFd fd(name, O_RDONLY);
    if (!fd) return errno != ENOENT;
    return bytes_locked(fd.get(), F_OFD_GETLK, 0, 0).value_or(true);
}

bool remove_abandoned(const NameIn& name, Companions companions, std::string_view mark,
                      const std::function<bool(int fd)>& first, std::optional<uid_t> owner) {
    LookFd look(name, O_RDWR);
    if (!look) return false;
    const int fd = look.get();
    struct stat st {};
    // Locked whole by this look: that fails while anyone holds any byte of the
    // file, and keeps anyone from taking one until the name is gone.
    if (::fstat(fd, &st) != 0 || !private_file_of_ours(st, owner) || !content_of_ours(fd, st, mark) ||
        !lock_bytes(fd, F_WRLCK, 0, 0)) {
        return false;
    }
    // Nobody, this process included, held a lock on it.
    look.unheld();
    if (!same_file(fd, name)) return false;
    bool beside = false;
    for (std::string_view suffix : kCompanionSuffixes) {
        const NameIn other = name.with(suffix);
        beside = beside || (companions == Companions::None ? name_present(other) : held_by_anyone(other));
    }
    if (beside || (first && !first(fd))) return false;
    const bool removed = ::unlinkat(name.dir, name.name.c_str(), 0) == 0;
    if (removed && companions == Companions::LogAndShared) remove_abandoned_companions(name);
    return removed;
}

void remove_abandoned_companions(const NameIn& name) {
    for (std::string_view suffix : {kLogSuffix, kSharedSuffix}) {
        const NameIn other = name.with(suffix);
        struct stat st {};
        if (::fstatat(other.dir, other.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !private_file_of_ours(st) ||
            held_by_anyone(other)) {
            continue;
        }
        ::unlinkat(other.dir, other.name.c_str(), 0);
    }
}

}  // namespace velmora::db
