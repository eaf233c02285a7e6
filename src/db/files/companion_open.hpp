// What a companion SQLite opens for an engine connection ("-wal", "-shm",
// "-journal") must be, judged on the descriptor SQLite then uses. Not the
// rules themselves (companions.hpp: what one must be, the proofs of its
// content), nor whether SQLite may read it alone after its open for writing
// failed (read_only_retry.hpp), nor the database file (database_open.hpp).
//
// A companion is opened without following a link or waiting on a FIFO, made
// only by a user who may write the database file (with O_EXCL, so that what
// is made here is told from what was there), and judged on the descriptor
// SQLite will use. What this open made gets the database file's mode (as
// root, its owner); what it found there is changed or used only once it has
// passed as it stands and plainly is a companion, so that another file
// renamed to a companion's name is left exactly as it was. A journal SQLite
// kept at a commit stays exactly as SQLite left it. Its proof reads the
// database's pages through the descriptor the connection has it open at.
#pragma once

#include "db/files/open_state.hpp"

namespace velmora::db {

// open(2) of the companion `file` (SQLite's name) of the database file the
// connection `o` is for, with SQLite's `flags` and `mode`: the descriptor,
// judged, or -1 with errno and the refusal left on the thread.
int open_companion(Opening& o, const char* file, int flags, int mode);

}  // namespace velmora::db
