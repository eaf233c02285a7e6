// The command that keeps every row of a database file of several names
// (hard links), run by the engine itself when the user runs it: it decides
// from the files as they are then, under the locks that keep every program
// out of what it changes, and says what it did name by name. Not the refusal
// that gives the command (two_names_text.hpp), nor the plan of which name
// keeps the file (two_names_plan.hpp).
#pragma once

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace velmora::db {

// Keeps the rows of every name of the database file at `path`, the names in
// other directories given as `others` (each checked to be a name of that
// file). The name that keeps the file keeps it with its own log; every other
// name is given a file of its own, made from the file's bytes and that name's
// own log, checked whole and given that name's owner, group, mode and ACL
// before it takes the name. Where a program opened the database file while
// this ran (its open waits on the lease; without one, it shows in /proc
// under a name given a file of its own), or SIGINT or SIGTERM came, every
// rename is taken back while the locks and the leases are held, and it
// fails, saying why: nothing waits on another process. A name whose file of
// its own a program opened keeps it. A killed run's work is finished or
// removed first. Returns what it did, a line a name; fails, changing nothing, with
// the text that says why (the programs to close among it).
core::Result<std::string> keep_names(const std::string& path, const std::vector<std::string>& others);

}  // namespace velmora::db
