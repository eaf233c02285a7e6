// Who has a database file open, as the kernel's locks on its files show it:
// for a refusal's advice alone, which must not tell a user to remove or copy
// a file a program is writing. Not a rule of the engine's: anybody who may
// read a file may lock any byte of it, so a lock proves nothing and stops
// nothing (database_open.hpp judges the file itself). A lock seen here only
// makes the advice more careful.
//
// SQLite's locks are the process's own (POSIX record locks), so the kernel
// names the process that holds one. A connection in WAL mode holds a read lock
// on the database file's shared bytes, and on the "in use" byte of the log
// index beside the name it opened the file by, from its first read until it
// closes. Each name of a file has an index of its own, so the index shows
// under which name. A connection in rollback mode locks the file only inside a
// transaction, and holds no lock between them.
#pragma once

#include <sys/types.h>

#include <optional>

#include "db/files/held_files.hpp"

namespace velmora::db {

// The process that has the database file `database` open, by a lock on
// SQLite's lock bytes of it: its id, 0 where the kernel does not tell it.
// Nothing where no lock stands there. This process's own connections count.
std::optional<pid_t> holder_of_the_file(const NameIn& database);

// The process that has a database open under the name `name`, by a lock on
// the "in use" byte of the log index beside it, told as holder_of_the_file
// tells it.
std::optional<pid_t> holder_under(const NameIn& name);

// Whether every program that has the database file `database` open shows a
// lock on it: its header marks it for WAL, which every connection then uses.
// False for a file in rollback mode, whose connections show nothing between
// their transactions, and where the header cannot be read.
bool holders_show(const NameIn& database);

}  // namespace velmora::db
