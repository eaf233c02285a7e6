// How the texts about a database of several names name things in prose: a
// list of items, and the processes the kernel's locks show holding a file.
// Not who holds it (database_holders.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/files/database_holders.hpp"

namespace velmora::db {

// `items` joined as a list is in prose: "a", "a and b", "a, b and c" (or,
// with `last` " or ", "a, b or c").
std::string listed(const std::vector<std::string>& items, std::string_view last = " and ");

// The processes `holders` in parentheses: "(process <pid>)", "(this
// process)", "(at least process <pid>)" where the kernel does not name them
// all; nothing where it names none.
std::string processes(const Holders& holders);

// "A program has" or "Programs have", as many as `holders` name.
std::string programs_have(const Holders& holders);

// "the program under it (process <pid>)", or "the programs under it (...)",
// as many as `holders` name.
std::string the_programs_under_it(const Holders& holders);

// Why nothing can be done while `holders` hold the database in exclusive
// locking mode: "A program has <what> open in exclusive locking mode
// (process <pid>), which keeps every other program from reading it". Each
// command and text says it so, and then what follows for it.
std::string held_exclusive_text(const Holders& holders, std::string_view what = "the database");

}  // namespace velmora::db
