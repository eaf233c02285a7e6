// A lease on a file (F_SETLEASE): the kernel's own answer to whether
// anybody else has the file open, whoever and wherever (any user, any
// namespace, this process's other descriptors too), and its hold on every
// later open of it until the lease is let go. Not who has the file open
// (file_openers.hpp), nor what a command does with the answer
// (keep_names.cpp).
#pragma once

#include <utility>

#include "db/files/held_files.hpp"

namespace velmora::db {

// A write lease on one of this process's descriptors of a file. The kernel
// grants it, to the file's owner or a process with CAP_LEASE, only where no
// other open of the file exists: an O_PATH descriptor counts for none. From
// then on every open of the file, by any process under any name, this
// process's own too, waits in the kernel until the lease is let go, and the
// kernel signals the holder (SIGIO, which SignalsNoted lets be). After the
// machine's lease-break-time it ends the lease by force and the open goes
// on: a lease found gone counts as one an open waits on.
class FileLease {
public:
    enum class Taken {
        Granted,
        // Another open of the file exists.
        Refused,
        // None can be had on this file here: a file system without leases,
        // fs.leases-enable 0, a sandbox, a user without the right.
        Unavailable,
    };

    FileLease() = default;
    FileLease(const FileLease&) = delete;
    FileLease& operator=(const FileLease&) = delete;
    FileLease(FileLease&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLease& operator=(FileLease&& other) noexcept;
    ~FileLease() { let_go(); }

    // Asks for one on `fd`, which stays open while it is held.
    Taken take(int fd) noexcept;
    bool held() const noexcept { return fd_ >= 0; }
    // Whether an open of the file waits on it, or waited and the kernel
    // ended it; false where it is held undisturbed, or none is.
    bool opened() const noexcept;
    // Lets go: an open that waits on it goes on.
    void let_go() noexcept;

private:
    int fd_ = -1;
};

// Whether leases can be had on the file `file` here, asked of the kernel
// without ever taking one: a write lease is asked for on a second descriptor
// of it while a first stays open, which the kernel refuses (EAGAIN) wherever
// it has leases, that first one being another open. A process that meets a
// refusal is a user's program, which may not let a lease's break signal be
// (SIGIO ends a process by default), so it must hold none even for a moment.
enum class LeasesHere {
    Available,
    // Another process holds a lease on it (a keep at work): it has the file
    // open, and leases can be had.
    HeldElsewhere,
    // The file system has no leases (or they are off).
    Unavailable,
    // This user may not ask (a file of another owner's), or the file could
    // not be opened.
    Untold,
};
LeasesHere leases_here(const NameIn& file);

}  // namespace velmora::db
