// Byte-range locks on a file; see byte_locks.hpp.
#include "db/files/byte_locks.hpp"

namespace velmora::db {

namespace {

// Builds the request that the functions below hand to fcntl, with offsets counted from the file's
// start. Value-initialising leaves l_pid at 0, which Linux demands for the F_OFD_ commands: any
// other value fails with EINVAL.
struct flock lock_of(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

}  // namespace

bool lock_bytes(int fd, short type, off_t start, off_t length) {
    struct flock lock = lock_of(type, start, length);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::optional<struct flock> conflicting_lock(int fd, int command, off_t start, off_t length, short type) {
    struct flock lock = lock_of(type, start, length);
    // The kernel answers in the same struct: it overwrites it with the lock found, or only sets
    // l_type to F_UNLCK.
    if (::fcntl(fd, command, &lock) != 0) return std::nullopt;
    return lock;
}

std::optional<bool> bytes_locked(int fd, int command, off_t start, off_t length, short type) {
    const std::optional<struct flock> lock = conflicting_lock(fd, command, start, length, type);
    if (!lock) return std::nullopt;
    return lock->l_type != F_UNLCK;
}

std::optional<bool> byte_locked(int fd, int command, off_t at) { return bytes_locked(fd, command, at, 1); }

}  // namespace velmora::db
