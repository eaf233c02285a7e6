// A database file held still by SQLite's own locks, taken by a command that
// reads it and then writes from it (the put-back's copy): while it is held,
// no program can begin a transaction on it, reading or writing, in either
// journal mode, so what the command checks is what it reads. Not who holds
// the file otherwise (database_holders.hpp), nor the keep command's locks.
#pragma once

#include <sys/stat.h>

#include "db/files/held_files.hpp"

namespace velmora::db {

class HeldStill {
public:
    // Takes a write lock on every one of SQLite's lock bytes of the regular
    // file at `name`, without waiting, through a descriptor of its own opened
    // for writing (a write lock takes one). The lock is that open file
    // description's: no other close of the process drops it, and it goes
    // with the process.
    explicit HeldStill(const NameIn& name) noexcept;
    // Lets go, and closes the descriptor as a look's, so that no lock of
    // another connection of the process goes with it.
    ~HeldStill();
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;

    bool held() const noexcept { return held_; }
    // Where it is not held: whether a lock of somebody else's stands in the
    // way, else the open's errno (EINVAL: the name is no regular file).
    bool locked_by_another() const noexcept { return locked_; }
    int error() const noexcept { return error_; }
    // The file held, judged on the descriptor that holds it.
    const struct stat& status() const noexcept { return st_; }

private:
    int fd_ = -1;
    struct stat st_ {};
    bool held_ = false;
    bool locked_ = false;
    int error_ = 0;
};

}  // namespace velmora::db
