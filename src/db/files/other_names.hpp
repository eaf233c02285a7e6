// Where the other names of a database file of several names lie: those in
// its own directory, each with what lies beside it, how a log there stands
// against the file and which programs have the file open under it, and the
// directories from which find reaches the rest. Only for the text of the refusal
// (two_names_text.hpp); not the rule that refuses such a file
// (database_open.hpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/database_holders.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/log_fits.hpp"

namespace velmora::db {

// A name of the database file in its directory.
struct NameHere {
    std::string entry;  // its entry in the directory
    // The suffix of the log with content beside it ("-wal", "-journal"), if
    // one lies there (logs_beside.hpp).
    std::optional<std::string_view> log;
    // How that log stands against the file (log_fits.hpp), where nothing
    // has the file open under this name; a log in use may hold rows.
    LogAgainstFile fit = LogAgainstFile::MayHoldRows;
    // The suffixes of what else beside it SQLite made and nothing needs once
    // the name is gone: an empty "-wal" or "-journal", a "-shm" proven
    // SQLite's index.
    std::vector<std::string_view> leftovers;
    // The processes that have the file open under this name
    // (database_holders.hpp).
    Holders held;
};

// The name `entry` of a database file in the directory open at `dir`, with
// what lies beside it and who has the file open under it, as they are now.
NameHere name_here(int dir, std::string entry);

// The names of a database file.
struct NamesOfTheFile {
    // Its names in its own directory, the one it was opened by first.
    std::vector<NameHere> here;
    // How many lie elsewhere.
    nlink_t elsewhere = 0;
    // The processes that have the file open under any name.
    Holders holders;
    // Whether every program that has it open shows (database_holders.hpp).
    bool holders_show = false;
    // The processes that hold it in exclusive locking mode, as the confirming
    // wait names them (database_holders.hpp).
    Holders exclusive;
};

// The names of the database file of `db`, which has `names` in all, found
// among the entries of its held directory by their device and inode, once a
// program that holds the file as exclusive locking mode does has closed it,
// or is named.
NamesOfTheFile names_of_the_file(const HeldDatabase& db, nlink_t names);

// Where find looks for the names of a file of `db`'s file system.
struct FindScope {
    // The directories to start from: where the whole file system is mounted,
    // else every part of it that is.
    std::vector<std::string> tops;
    // Where only parts of the file system are mounted, those parts, each as
    // a directory of the file system: find cannot look outside them.
    std::vector<std::string> parts;
};

// From which directories `find <tops> -xdev` reaches every name of a file
// that lies where the database of `db` lies, as this process's mounts show
// the file system.
FindScope find_scope(const HeldDatabase& db);

}  // namespace velmora::db
