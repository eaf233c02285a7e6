// How a companion that SQLite opens for an engine connection ("-wal",
// "-shm", "-journal") is judged, on the descriptor SQLite then uses. Not the
// rules themselves (companions.hpp: what a companion must be, the proofs of
// its content), nor the read-only retry (read_only_retry.hpp), nor the
// database file (database_open.hpp).
//
// A companion is opened without following a link or waiting on a FIFO. Only
// a user who may write the database file makes one, with O_EXCL, so that
// what this open made is told from what was there. What it made gets the
// database file's mode (and owner, as root). What it found is changed or used
// only once it has passed as it stands and plainly is a companion: another
// file renamed to a companion's name is left exactly as it was. The opener's
// own companion that its mode lets it only read (left by a connection that
// read the database alone) gets the database file's mode and is opened for
// writing at once. A journal SQLite kept at a commit stays exactly as SQLite
// left it. A journal's proof reads the database's pages through the
// connection's own descriptor.
#pragma once

#include "db/files/open_state.hpp"

namespace velmora::db {

// open(2) of the companion `file` (SQLite's name) of `o`'s database file,
// with SQLite's `flags` and `mode`. The descriptor once it passes; else -1
// with errno, and the refusal left on the thread.
int open_companion(Opening& o, const char* file, int flags, int mode);

}  // namespace velmora::db
