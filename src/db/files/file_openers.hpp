// Which processes have a file open, as their descriptors in /proc show
// them, and through which of its names: for a command that must know who
// could still write a file whose names it changes. Not who holds SQLite's
// locks on it (database_holders.hpp), which a program between transactions
// in rollback mode does not.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct stat;

namespace velmora::db {

// The processes other than this one that have the file `file` open, as
// their descriptors in /proc show them (those of this user's, or everybody's
// for root): a program in rollback mode holds no lock between its
// transactions, yet writes into the file it has open, whatever name it is
// given meanwhile. None where that cannot be known: /proc, or the list of a
// process it shows, cannot be read.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file);

// The paths through which `pid` has the file `file` open by an entry that no
// longer names it; none where its descriptors cannot be read. The kernel
// shows the path of an entry since replaced or removed with " (deleted)",
// whatever other names the file has, and the path of one still there as it
// is: every name the file has now is one a program may go on using.
std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file);

}  // namespace velmora::db
