// The text of the refusal of a database file of several names: the words of
// its plan (which name to keep, and the commands, with the real names, that
// keep every row committed under any of them, and when they run). Not the
// rule that refuses such a file (database_open.hpp), the finding of its other
// names (other_names.hpp), nor the plan itself (two_names_plan.hpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "db/files/database_holders.hpp"
#include "db/files/held_directory.hpp"

namespace velmora::db {

// Why the database file of `db`, which has `names` names, was refused: how
// many names it has and which lie in its directory, what becomes of the rows
// under each (which name would lack which), which programs have it open and
// under which name, and the one command that keeps every row
// (keep_names.hpp), which decides again from the files as they are when it
// runs; where names lie elsewhere, the find that lists them and where they go
// in the command (docs/database-files.md quotes the forms). The command is set
// apart in backquotes, its paths quoted for the shell, and no backquote of a
// name in the prose around it opens a span (shell_words.hpp).
std::string two_names_text(const HeldDatabase& db, nlink_t names);

// A name programs have the database file open under, as a text names it
// ("this name", or the name in prose), and those programs.
struct HeldUnder {
    std::string name;
    Holders held;
};

// Where programs have the file open under each of `unders`, every name's log
// written by its own: the ways to let those under one name go on alone, a
// way a name, in the order of `unders`, each saying which programs it stops:
// "let every program close it but the one under <name>, which stops the
// programs under <other> (process <pid> and process <otherpid>)". Each way
// is followed by the command, or the words, that then keeps every row.
std::vector<std::string> ways_to_one_name(const std::vector<HeldUnder>& unders);

// Why the command could not keep the names of the file of `db`, which has
// `names` names, of which only `known` lie in its directory or were given:
// the find that lists them, and the command with them.
std::string names_missing_text(const HeldDatabase& db, nlink_t names, std::size_t known);

}  // namespace velmora::db
