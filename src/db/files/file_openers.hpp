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
// given meanwhile. Nothing where who has it open cannot be known.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file);

// The descriptors of `pid` of the file `file` opened through an entry that no
// longer names it, by their paths: the kernel shows such a path with "
// (deleted)", as this process sees it, and one that still leads to the file
// was opened through the name it has. While the file has more than its one
// name, that proves nothing, and every path counts.
std::vector<std::string> through_replaced_names(pid_t pid, const struct stat& file);

}  // namespace velmora::db
