// The commands that copy a database and put a copy back, run by the engine
// itself when the user runs them (velmora_files copy, put-back): each decides
// from the files as they are then, changes nothing where it cannot finish,
// and says what it did. Not the refusals of an open (database_refusals.hpp).
#pragma once

#include <string>

#include "core/errors.hpp"

namespace velmora::db {

// Copies the database at `database`, the rows in its log among them, to
// `copy`: made private (0600, no ACL) beside `copy`, checked whole, and put
// at `copy` only then. Returns what it did; fails, changing nothing, with
// the text that says why.
core::Result<std::string> copy_database(const std::string& database, const std::string& copy);

// Writes the copy at `copy` into the database file at `database`, which
// keeps its inode, owner, mode, group and ACL, while no program has the
// database open. Returns what it did; fails, changing nothing, with the text
// that says why.
core::Result<std::string> put_back(const std::string& copy, const std::string& database);

}  // namespace velmora::db
