// The text of the refusal of a database file of several names: the words of
// its plan (which name to keep, and the commands, with the real names, that
// keep every row committed under any of them, and when they run). Not the
// rule that refuses such a file (database_open.hpp), the finding of its other
// names (other_names.hpp), nor the plan itself (two_names_plan.hpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "db/files/held_directory.hpp"

namespace velmora::db {

// Why the database file of `db`, which has `names` names, was refused: how
// many names it has, which of them lie in its directory and beside which a
// log with content lies, which programs have it open and under which name,
// when the commands run, which name to keep and the commands that keep every
// row (where names lie elsewhere, the find that lists them and the rule in
// words; docs/database-files.md quotes the forms). Every command is set apart
// in backquotes, its paths quoted for the shell, and no backquote of a name in
// the prose around them opens a span (shell_words.hpp).
std::string two_names_text(const HeldDatabase& db, nlink_t names);

}  // namespace velmora::db
