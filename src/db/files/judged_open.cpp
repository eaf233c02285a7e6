// Opening the very file judged at a name; see judged_open.hpp.
#include "db/files/judged_open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "db/files/process_descriptors.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

int reopen_judged(int judged, int dir, const char* name, int flags) noexcept {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", judged);
    const int fd = ::openat(AT_FDCWD, link, (flags | kLookFlags) & ~O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int by_name = ::openat(dir, name, flags | kLookFlags);
    if (by_name < 0) return -1;
    struct stat was {};
    struct stat now {};
    if (::fstat(judged, &was) == 0 && ::fstat(by_name, &now) == 0 && was.st_dev == now.st_dev &&
        was.st_ino == now.st_ino) {
        return by_name;
    }
    close_look(by_name);
    errno = EAGAIN;
    return -1;
}

int open_judged(int dir, const char* name, int flags, mode_t mode) noexcept {
    fill_standard_streams();
    // A new file: made only where the name is free, so that no file already
    // standing there is ever reached through it.
    if ((flags & O_CREAT) != 0) {
        return beyond_standard_streams(::openat(dir, name, flags | O_EXCL | kLookFlags, mode), Opened::NewFile);
    }
    const int judged = beyond_standard_streams(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (judged < 0) return -1;
    struct stat st {};
    if (::fstat(judged, &st) != 0 || S_ISLNK(st.st_mode)) {
        const int err = S_ISLNK(st.st_mode) ? ELOOP : errno;
        ::close(judged);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return judged;
    const int fd = reopen_judged(judged, dir, name, flags);
    const int err = errno;
    // An O_PATH descriptor holds no lock, and its close drops none.
    ::close(judged);
    errno = err;
    return beyond_standard_streams(fd);
}

}  // namespace velmora::db
