// What the database file SQLite opens for an engine connection must be, judged
// on the descriptor SQLite itself then uses, in the same step as its open, so
// that nothing swapped in under the name between a check and the open can be
// used. Not its companions (companion_open.hpp), nor whether SQLite may read
// it alone after its open for writing failed (read_only_retry.hpp), nor the
// name it may be used under (database_name.hpp), which this policy asks.
//
// The database file is only a regular file, told on the descriptor (a FIFO
// never blocks the open, since it is opened without waiting), and never a
// link: SQLite names the file with every link resolved, so one there now was
// put in after the name was judged. Nor a file the walk's rules for entries
// refuse (judged_path.hpp), which somebody may have put at a name the walk
// found free, nor one reached through another user's link that is not that
// user's own. Nor a file SQLite had open in the process this one was forked
// from, at the fork (process_descriptors.hpp). No file judged here gets a
// standard stream's number: SQLite would refuse it and fill the slot with a
// placeholder that would then be judged as the file, and a write meant for
// the stream would reach the database.
#pragma once

#include "db/files/open_state.hpp"

namespace velmora::db {

// open(2) of the database file `file` (SQLite's name) for the engine
// connection opening on this thread, with SQLite's `flags` and `mode`: the
// descriptor, judged, or -1 with errno and the refusal left on the thread.
// Only a name of the held directory of the database the connection is for:
// SQLite derives no other for an engine connection.
int open_database(Opening& o, const char* file, int flags, int mode);

}  // namespace velmora::db
