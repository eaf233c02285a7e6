// A database file held still by SQLite's locks; see held_still.hpp.
#include "db/files/held_still.hpp"

#include <fcntl.h>

#include <cerrno>

#include "db/files/byte_locks.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

// The status is read before the lock is tried, so the checks and the destructor work from the file
// actually opened.
HeldStill::HeldStill(const NameIn& name) noexcept : fd_(open_judged(name.dir, name.name.c_str(), O_RDWR)) {
    if (fd_ < 0 || ::fstat(fd_, &st_) != 0) {
        error_ = errno;
    } else if (!S_ISREG(st_.st_mode)) {
        error_ = EINVAL;
    } else if (lock_bytes(fd_, F_WRLCK, kSqliteLockBytes, kSqliteLockLength)) {
        held_ = true;
    } else {
        error_ = errno;
        // These two errnos are how fcntl reports a conflicting lock; with others, error() alone
        // tells the cause.
        locked_ = error_ == EAGAIN || error_ == EACCES;
    }
}

HeldStill::~HeldStill() {
    if (fd_ < 0) return;
    // Unlocked explicitly, since close_look may keep the descriptor open and the lock with it.
    if (held_) lock_bytes(fd_, F_UNLCK, kSqliteLockBytes, kSqliteLockLength);
    close_look(fd_);
    close_kept(st_);
}

}  // namespace velmora::db
