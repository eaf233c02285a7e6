// The commands that copy a database and put a copy back, run by the engine
// itself when the user runs them (velmora_files copy, put-back): each decides
// from the files as they are then, changes nothing where it cannot finish,
// and says what it did. Not the refusals of an open (database_refusals.hpp).
#pragma once

#include <string>

#include "core/errors.hpp"

namespace velmora::db {

// Copies the database at `database`, the rows in its log among them, as it
// stands when the copy begins (no schema step: whatever its version), to
// `copy`: streamed into a private file (0600, no ACL) beside `copy`, checked
// whole there, and put at `copy` only then, where no file stands there or an
// empty one, or, with `replace`, any file of this user's nobody has open;
// beside no log, index or journal but the engine's own holding nothing, and
// only where no program has a database open under the name.
// Returns what it did, naming what it replaced; fails, changing nothing, with
// the text that says why.
core::Result<std::string> copy_database(const std::string& database, const std::string& copy, bool replace = false);

// Writes the copy at `copy` into the database file at `database`, which
// keeps its inode, owner, mode, group and ACL, while no program has either
// open: only a whole copy the engine's own open would take as its database,
// judged before the commit. Returns what it did, naming what it replaced;
// fails, changing nothing, with the text that says why.
core::Result<std::string> put_back(const std::string& copy, const std::string& database);

}  // namespace velmora::db
