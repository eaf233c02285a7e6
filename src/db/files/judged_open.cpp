// Opening the very file judged at a name; see judged_open.hpp.
#include "db/files/judged_open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "db/files/process_descriptors.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

FdLink::FdLink(int fd) noexcept { std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd); }

int reopen_judged(int judged, const struct stat& was, int dir, const char* name, int flags) noexcept {
    int fd = ::openat(AT_FDCWD, FdLink(judged).c_str(), (flags | kLookFlags) & ~O_NOFOLLOW);
    // By the name, which may reach another file by now: the check below
    // tells.
    if (fd < 0 && proc_unmounted(errno)) fd = ::openat(dir, name, flags | kLookFlags);
    if (fd < 0) return -1;
    struct stat opened {};
    struct stat at_name {};
    if (::fstat(fd, &opened) == 0 && ::fstatat(dir, name, &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == was.st_dev && opened.st_ino == was.st_ino && at_name.st_dev == was.st_dev &&
        at_name.st_ino == was.st_ino) {
        return fd;
    }
    close_look(fd);
    errno = kReplacedMeanwhile;
    return -1;
}

int open_directory_to_read(int dir) noexcept {
    return open_beyond_standard_streams([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

int open_judged(int dir, const char* name, int flags, mode_t mode) noexcept {
    // A new file: made only where the name is free, so that no file already
    // standing there is ever reached through it.
    if ((flags & O_CREAT) != 0) {
        return open_beyond_standard_streams([&] { return ::openat(dir, name, flags | O_EXCL | kLookFlags, mode); },
                                            Opened::NewFile);
    }
    const int judged = open_beyond_standard_streams([&] { return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (judged < 0) return -1;
    struct stat st {};
    if (::fstat(judged, &st) != 0 || S_ISLNK(st.st_mode)) {
        const int err = S_ISLNK(st.st_mode) ? ELOOP : errno;
        ::close(judged);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return judged;
    const int fd = open_beyond_standard_streams([&] { return reopen_judged(judged, st, dir, name, flags); });
    const int err = errno;
    // An O_PATH descriptor (holds_no_lock).
    ::close(judged);
    errno = err;
    return fd;
}

}  // namespace velmora::db
