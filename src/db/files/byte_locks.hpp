// Byte-range locks on a file, taken or asked about through one of its
// descriptors. Not what a lock means to the engine: the claim on a file it
// made (held_files.hpp), SQLite's own bytes (companions.hpp).
//
// A lock taken here belongs to the open file description. It stays while the
// description stays, whatever other descriptor of the file the process
// closes, and it meets the process's other descriptions as another process's
// lock would.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <optional>

namespace velmora::db {

// Takes a lock of `type` (F_RDLCK or F_WRLCK; F_UNLCK lets go) on `length`
// bytes from `start` (0: to the end and beyond), without waiting. False where
// another lock is in the way.
bool lock_bytes(int fd, short type, off_t start, off_t length);

// Whether a lock of somebody else's stands on any of `length` bytes from
// `start` (0: to the end and beyond). `command` says whose: F_GETLK asks about
// other processes, F_OFD_GETLK about every other description. Nothing where
// the question fails. Asked as a lock of `type` would be: a write lock meets
// every other lock, a read lock only write locks.
std::optional<bool> bytes_locked(int fd, int command, off_t start, off_t length, short type = F_WRLCK);
std::optional<bool> byte_locked(int fd, int command, off_t at);

// The lock of somebody else's that stands on any of `length` bytes from
// `start`, asked as bytes_locked asks, whole as the kernel gives it: its type
// (F_UNLCK where none stands there), its bytes (l_len 0: to the end and
// beyond), and its process (l_pid, not above 0 where the kernel does not tell
// it: a lock of an open file description, or of a process in another PID
// namespace). Nothing where the question fails. The kernel names one lock,
// the first it meets, of however many. Asked as a lock of `type` would be:
// F_RDLCK meets only write locks.
std::optional<struct flock> conflicting_lock(int fd, int command, off_t start, off_t length, short type = F_WRLCK);

}  // namespace velmora::db
