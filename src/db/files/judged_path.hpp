// Whether somebody else may choose what a database's path reaches: the
// directories whose files anybody may rename. Not what the database file or
// a companion must be (guarded_open.hpp, companions.hpp).
#pragma once

#include <optional>
#include <string>

namespace velmora::db {

// Where somebody else may rename or remove the files in the directory the
// database file of `path` (absolute) lies in, the database itself included,
// no check of a file can hold: the refusal, naming the directory and the
// mend. Judged by the directory alone, never by a file found in it: one
// everybody may write is refused unless it has the sticky bit and belongs to
// root or the opener (the sticky bit does not hold against the directory's
// owner). Group directories are trusted to their members.
std::optional<std::string> unshielded_directory(const std::string& path);

}  // namespace velmora::db
