// Keeping descriptors off the standard streams' numbers; see
// standard_streams.hpp.
#include "db/files/standard_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "db/files/process_descriptors.hpp"

namespace velmora::db {

namespace {

// Whether one of 0, 1 and 2 may be free: it cannot be told where poll fails.
bool a_slot_free() noexcept {
    pollfd slots[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (::poll(slots, 3, 0) < 0) return true;
    for (const pollfd& slot : slots) {
        if ((slot.revents & POLLNVAL) != 0) return true;
    }
    return false;
}

}  // namespace

void fill_standard_streams() noexcept {
    const int err = errno;
    if (!a_slot_free()) return;
    // Closed on exec until it is a standard stream, so that a program another
    // thread starts meanwhile gets no end of the pipe.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        errno = err;
        return;
    }
    ::close(ends[1]);
    // The read end took the lowest free number; each copy takes the lowest one
    // then, until one lands beyond the standard streams' numbers.
    int fill = ends[0];
    if (fill <= STDERR_FILENO) ::fcntl(fill, F_SETFD, 0);
    while (fill >= 0 && fill <= STDERR_FILENO) fill = ::fcntl(ends[0], F_DUPFD, 0);
    if (fill > STDERR_FILENO) ::close(fill);
    errno = err;
}

namespace {

// Lets go of the descriptor `fd` left on a standard stream's number, beside
// `moved` (-1: none), its duplicate.
void let_go(int fd, int moved, Opened opened) noexcept {
    const int access = ::fcntl(fd, F_GETFL);
    if (holds_no_lock(fd)) {
        ::close(fd);
    } else if (access < 0 || (access & O_ACCMODE) != O_RDONLY) {
        close_off_standard_stream(fd);
    } else if (opened == Opened::NewFile) {
        close_new_file(fd);
    } else {
        close_look(fd, moved);
    }
}

}  // namespace

int beyond_standard_streams(int fd, Opened opened) noexcept {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    let_go(fd, moved, opened);
    fill_standard_streams();
    errno = err;
    return moved;
}

}  // namespace velmora::db
