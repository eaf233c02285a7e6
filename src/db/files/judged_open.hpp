// How the engine opens a file it judges: what stands at a name is looked at
// through a descriptor that reads, writes and locks nothing before anything
// opens it for reading or writing, and only a regular file is so opened,
// the very file looked at. Not what a policy then judges on the descriptor
// (database_open.hpp, companion_open.hpp), nor when a descriptor may be
// closed (process_descriptors.hpp).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace velmora::db {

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

// The regular file judged on the O_PATH descriptor `judged`, `name` in
// `dir`, opened with `flags` and kLookFlags through its link in /proc, which
// reaches that very file and is followed (no O_NOFOLLOW). Only where /proc
// is not mounted (the link is missing) is the name opened, and then kept only
// while it is still the file judged: another is closed as a look's is, and
// the open fails with EAGAIN, since something stands there that may hold
// rows or locks.
int reopen_judged(int judged, int dir, const char* name, int flags) noexcept;

}  // namespace velmora::db
