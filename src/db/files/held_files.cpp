// Claiming the engine's own files by a lock, and telling and removing the
// ones a killed maker left; see held_files.hpp.
#include "db/files/held_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/owned_fd.hpp"
#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// Far beyond the bytes SQLite locks (512 bytes from 1 GiB on) and beyond any
// database this system makes: no SQLite connection ever locks it.
constexpr off_t kClaimOffset = off_t{1} << 40;

// The descriptors kept open (close_look, close_new_file) because another
// descriptor of the process had the file: a later look at that file takes one
// out and asks through it instead of opening (and so having to keep) another,
// and gives it back when it is done, so no descriptor is ever used by two
// looks at once nor closed under one. Looks in turn keep one a file; opens
// refused at one instant may keep one each, until release_kept.
struct Kept {
    dev_t dev;
    ino_t ino;
    int fd;
};
std::mutex g_kept_mutex;
core::NeverDestroyed<std::vector<Kept>> g_kept;
[[maybe_unused]] const bool g_kept_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::KeptLooks, g_kept_mutex), true);

// Takes the descriptor kept of the file that `name` is now out of the kept
// ones, or -1.
int take_kept(const NameIn& name) {
    struct stat st {};
    if (::fstatat(name.dir, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    std::lock_guard lock(g_kept_mutex);
    for (auto it = g_kept->begin(); it != g_kept->end(); ++it) {
        if (it->dev == st.st_dev && it->ino == st.st_ino) {
            const int fd = it->fd;
            g_kept->erase(it);
            return fd;
        }
    }
    return -1;
}

// The descriptors kept now: they hold no lock of their own.
std::vector<int> kept_descriptors() {
    std::vector<int> kept;
    std::lock_guard lock(g_kept_mutex);
    kept.reserve(g_kept->size());
    for (const Kept& k : *g_kept) kept.push_back(k.fd);
    return kept;
}

// Keeps `fd`, of the file `st`, until a later look or release_kept may close
// it; beside one kept of the file already too, since the descriptor that kept
// this one open has the file still, and closing either would drop its locks.
void keep(int fd, const struct stat& st) {
    std::lock_guard lock(g_kept_mutex);
    g_kept->push_back({st.st_dev, st.st_ino, fd});
}

// Closes each of `taken` (kept descriptors taken out of the kept ones) whose
// file no other descriptor of the process has open, kept ones aside: they
// hold no lock of their own, those of `taken` not yet closed among them (one
// closed already may have had its number given to another file since). The
// others are kept again. Only where the process's descriptors can be listed.
void close_unshared(std::vector<Kept> taken) noexcept {
    while (!taken.empty()) {
        const Kept k = taken.back();
        taken.pop_back();
        try {
            std::vector<int> ignored = kept_descriptors();
            for (const Kept& other : taken) ignored.push_back(other.fd);
            if (close_unless_shared(k.fd, ignored) == LookClosed::Closed) continue;
            std::lock_guard lock(g_kept_mutex);
            g_kept->push_back(k);
        } catch (...) {
            // Left open untracked: closing it might drop a lock of this process's.
        }
    }
}

// Takes the kept descriptors of the files for which `pick` holds out of the
// kept ones.
template <class Pick>
std::vector<Kept> take_kept_if(Pick pick) {
    std::vector<Kept> taken;
    std::lock_guard lock(g_kept_mutex);
    for (auto it = g_kept->begin(); it != g_kept->end();) {
        if (pick(*it)) {
            taken.push_back(*it);
            it = g_kept->erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Closes the kept descriptors of files that have no name any more, where no
// other descriptor of the process has the file: no later look could reach
// them through a name.
void close_nameless_kept() {
    close_unshared(take_kept_if([](const Kept& k) {
        struct stat st {};
        return ::fstat(k.fd, &st) == 0 && st.st_nlink == 0;
    }));
}

// The first lock anyone holds on any byte of `fd`'s file (l_type F_UNLCK:
// none). An open-file-description lock reports l_pid -1, a process's lock the
// owner's pid. When the question cannot be asked, a lock of unknown owner.
struct flock first_lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        lock.l_type = F_WRLCK;
        lock.l_pid = 0;
    }
    return lock;
}

// Empty, or beginning with `mark`; without a mark, a database file header
// marked for WAL (what the engine writes).
bool content_of_ours(int fd, const struct stat& st, std::string_view mark) {
    if (st.st_size == 0) return true;
    if (!mark.empty()) return begins_with(fd, mark);
    unsigned char header[20];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    return std::memcmp(header, kDatabaseHeader.data(), kDatabaseHeader.size()) == 0 && header[18] == 2 &&
           header[19] == 2;
}

// Whether the process holds a lock on a file is told by the descriptors it
// has open, whoever opened them, never by the locks the kernel reports: the
// question shows one lock only, and another user's lock through a descriptor
// of its own can hide this process's.
void close_or_keep(int fd, OtherOpeners others) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    try {
        // A kept look holds no lock of its own: it does not count.
        const LookClosed closed = others == OtherOpeners::Any ? close_unless_shared(fd, kept_descriptors())
                                                              : close_unless_shared(fd, {}, others);
        if (closed == LookClosed::Closed) return;
        keep(fd, st);
        if (closed == LookClosed::Shared && others == OtherOpeners::Any) close_nameless_kept();
    } catch (...) {
        // Left open: closing it might drop a lock of this process's.
    }
}

}  // namespace

void close_look(int fd) noexcept { close_or_keep(fd, OtherOpeners::Any); }

void close_new_file(int fd) noexcept { close_or_keep(fd, OtherOpeners::Sqlite); }

void release_kept(const struct stat& file) noexcept {
    auto of_file = [&](const Kept& k) { return k.dev == file.st_dev && k.ino == file.st_ino; };
    {
        std::lock_guard lock(g_kept_mutex);
        if (std::none_of(g_kept->begin(), g_kept->end(), of_file)) return;
    }
    try {
        // A connection's descriptor is found without a listing.
        if (opened_by_sqlite(file)) return;
        close_unshared(take_kept_if(of_file));
    } catch (...) {
        // Whatever was not taken out stays kept.
    }
}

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

int beyond_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

int open_to_look(const NameIn& name, int access) noexcept {
    if (const int kept = take_kept(name); kept >= 0) return kept;
    constexpr int kLook = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // Opened for writing where this user may, whatever the look needs now:
    // a descriptor that has to be kept then serves every later look at the
    // file, one that locks it among them.
    int fd = ::openat(name.dir, name.name.c_str(), O_RDWR | kLook);
    if (fd < 0 && access == O_RDONLY && errno != ENOENT && errno != ELOOP) {
        fd = ::openat(name.dir, name.name.c_str(), O_RDONLY | kLook);
    }
    return beyond_standard_streams(fd);
}

bool private_file_of_ours(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool name_present(const NameIn& name) {
    struct stat st {};
    return ::fstatat(name.dir, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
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
    const core::OwnedFd fd(::openat(name.dir, name.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    bool changed = false;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        changed = ::chmod(self.c_str(), mode) == 0;
        if (!changed && errno == ENOENT) changed = ::fchmodat(name.dir, name.name.c_str(), mode, 0) == 0;
    }
    return changed;
}

int create_claimed(const NameIn& name, int access) {
    const int fd = beyond_standard_streams(
        ::openat(name.dir, name.name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0) return -1;
    // Between its creation and the claim a sweep may have found the file
    // unheld and removed it: then the name is not this file's any more. Its
    // mode is set whatever the umask: its owner opens it again by name.
    if (::fchmod(fd, 0600) != 0 || !lock_bytes(fd, F_WRLCK, kClaimOffset, 1) || !same_file(fd, name)) {
        ::close(fd);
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
    return first_lock(fd.get()).l_type != F_UNLCK;
}

bool remove_abandoned(const NameIn& name, Companions companions, std::string_view mark) {
    LookFd look(name, O_RDWR);
    if (!look) return false;
    const int fd = look.get();
    struct stat st {};
    // Locked whole by this look: that fails while anyone holds any byte of the
    // file, and keeps anyone from taking one until the name is gone.
    if (::fstat(fd, &st) != 0 || !private_file_of_ours(st) || !content_of_ours(fd, st, mark) ||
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
    if (beside) return false;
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
