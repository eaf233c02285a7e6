// Keeping descriptors off the standard streams' numbers; see
// standard_streams.hpp.
#include "db/files/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/files/process_descriptors.hpp"

namespace velmora::db {

void fill_standard_streams() noexcept {
    const int err = errno;
    for (int slot = STDIN_FILENO; slot <= STDERR_FILENO; ++slot) {
        if (::fcntl(slot, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: this slot, the ones below it being filled,
        // unless another thread filled it meanwhile. Not closed on exec, as a
        // standard stream is not.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null > STDERR_FILENO) ::close(null);
    }
    errno = err;
}

namespace {

// Lets go of the descriptor `fd` left on a standard stream's number, beside
// `moved` (-1: none), its duplicate.
void let_go(int fd, int moved, Opened opened) noexcept {
    const int access = ::fcntl(fd, F_GETFL);
    // An O_PATH descriptor holds no lock, and its close drops none.
    if (access >= 0 && (access & O_PATH) != 0) {
        ::close(fd);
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
