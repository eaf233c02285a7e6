// What the database file SQLite uses for an engine connection must be,
// judged on the very descriptor SQLite uses, so that nothing swapped in under
// the name between a check and the open is used. Not its companions
// (companion_open.hpp), nor whether SQLite may read it alone after its open
// for writing failed (read_only_retry.hpp).
//
// The database file must be:
// - a regular file, told on the descriptor (open_to_judge, open_state.hpp,
//   neither waits on a FIFO nor follows a link);
// - an entry the walk's rules allow (judged_path.hpp): somebody may have put
//   a file at a name the walk found free. Reached through another user's
//   link, it must be that user's own;
// - not a file SQLite had open in a process this one was forked from, at the
//   fork (process_descriptors.hpp);
// - of one name. Each name of a file has a log and a log index of its own,
//   so connections under two names never see each other's writes. A log
//   outlives every lock: a killed program's stays beside its name, and the
//   next open under that name plays it back over what was written under the
//   other. Only the file the pool judged at its first connection may have
//   more names by now, for its later connections.
#pragma once

#include <sys/stat.h>

#include "db/files/open_state.hpp"

namespace velmora::db {

// open(2) of the database file `file` (SQLite's name) for the engine
// connection opening on this thread, with SQLite's `flags` and `mode`. The
// descriptor once it passes; else -1 with errno, and the refusal left on the
// thread. Only the name of the database the connection is for opens.
int open_database(Opening& o, const char* file, int flags, int mode);

// Judges the descriptor `o.fd` (status `st`) of the database file `file`:
// one of the file's unused descriptors, which SQLite took again for an
// engine connection without an open (process_descriptors.hpp). True where it
// passes; else false, with the refusal left on the thread.
bool judge_kept_database(Opening& o, const char* file, const struct stat& st);

}  // namespace velmora::db
