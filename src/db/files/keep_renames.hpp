// What the keep command moves out of a name's way (keep_names.hpp) before
// the file of its own made for it takes the name: the log and index beside
// that name, into its work directory or swapped for empty files, and back
// again. Not the file of its own (keep_made.hpp), nor a killed run's work
// (keep_work.hpp).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/files/keep_name.hpp"
#include "db/files/keep_work.hpp"

namespace velmora::db {

// Puts what `moved` lists back beside `name` from its work directory `work`.
void put_back(const KeepName& name, const WorkDirectory& work, const std::vector<std::string_view>& moved, int how);

// Moves what beside `name` nothing will need into its work directory `work`,
// before the file of its own takes the name: a log left beside that file
// would be played over a file it was not written against. Killed meanwhile,
// the run leaves them there for the next to put back (WorkDirectory). The
// suffixes moved; where one cannot be, those moved go back, and none is.
std::optional<std::vector<std::string_view>> move_aside(const KeepName& name, const WorkDirectory& work);

// Where somebody who may not write the database may make names beside it,
// the engine keeps a log, an index and a journal there for good, so that
// their names never come free: each of those beside `name` that nothing
// will need is swapped, in one step, with an empty file made in `work` with
// its owner, group, mode and ACL, before the file of its own takes the name.
// The suffixes swapped; nothing where one cannot be (its ACL unreadable, a
// file of another user's this user may not move), those swapped going back.
std::optional<std::vector<std::string_view>> swap_aside(const KeepName& name, const WorkDirectory& work);

// Where no swap could be made: what beside `name` nothing needs is emptied
// once the file of its own has the name, their names kept.
std::vector<std::string_view> empty_beside(const KeepName& name);

}  // namespace velmora::db
