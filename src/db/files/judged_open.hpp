// How the engine opens a file it judges: what stands at a name is looked at
// through a descriptor that reads, writes and locks nothing before anything
// opens it for reading or writing, and only a regular file is so opened,
// the very file looked at. Not what a policy then judges on the descriptor
// (database_open.hpp, companion_open.hpp), nor when a descriptor may be
// closed (process_descriptors.hpp).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

struct stat;

namespace velmora::db {

// The link by which /proc reaches the file open at a descriptor
// (/proc/self/fd/<fd>): a call that takes a path and follows it reaches that
// very file, whatever has become of its name since, and wherever a descriptor
// of its kind (O_PATH) is refused. Where /proc is not mounted the link is
// missing (ENOENT), and the file is reached only by its name, while that is
// still the file (reopen_judged).
class FdLink {
public:
    explicit FdLink(int fd) noexcept;
    const char* c_str() const noexcept { return path_; }

private:
    char path_[32];
};

// Whether a call through an FdLink failed because /proc is not mounted: the
// link of a descriptor that is open is missing only then.
inline bool proc_unmounted(int err) noexcept { return err == ENOENT; }

// The errno of an open whose name no longer names the file judged at it:
// another file was put in its place meanwhile. It asks for another open, as
// the kernel's own stale handle does.
inline constexpr int kReplacedMeanwhile = ESTALE;

// How every look at a file and every open a policy judges (open_state.hpp)
// opens it: never through a link at the name, never waiting on a FIFO, never
// as a controlling terminal.
inline constexpr int kLookFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The file `name` in the directory open at `dir`, opened with `flags` (an
// access mode; with O_CREAT, a new file of mode `mode`) and kLookFlags. What
// stands at the name is judged before anything opens it for reading or
// writing: an O_PATH descriptor of it, which reads, writes and locks
// nothing, shows its status, and only a regular file is opened, again
// through that descriptor (reopen_judged), so the file opened is the very
// file judged. Anything else is never opened so (an open of a FIFO for
// writing reaches its reader, a device's open acts on the device): its
// O_PATH descriptor is returned instead, for its status alone, and a link at
// the name fails with ELOOP, as O_NOFOLLOW does. With O_CREAT the file is
// made only where the name is free (O_EXCL). Never a standard stream's
// number; -1 with errno.
int open_judged(int dir, const char* name, int flags, mode_t mode = 0) noexcept;

// The directory open at `dir` (an O_PATH descriptor will do), opened for
// reading through itself: for its entries, its sync, or its ACL without
// /proc. A directory carries no lock of the process's, and its close drops
// none. Never a standard stream's number; -1 with errno.
int open_directory_to_read(int dir) noexcept;

// The regular file judged on the descriptor `judged` (of status `was`),
// `name` in `dir`, opened again with `flags` and kLookFlags through its link
// in /proc (FdLink, followed: no O_NOFOLLOW). Only where /proc is not mounted
// is the name opened. Either way the descriptor is kept only while the name
// still names the file judged: where another file was put there meanwhile,
// the descriptor is closed as a look's is (it may be a file of the process's
// with its locks), and the open fails with kReplacedMeanwhile.
int reopen_judged(int judged, const struct stat& was, int dir, const char* name, int flags) noexcept;

}  // namespace velmora::db
