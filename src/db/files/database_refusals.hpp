// The texts of an open's refusals of a database file: what is wrong, and
// what the user does about it. Not the checks that find the fault
// (database_file.hpp, database_open.hpp, companions.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_directory.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

struct ExclusiveWaits;

// The open's refusals of a file, a DbError UnusableFile with the bare text:
// `text` itself, or "unable to open database file " + path + ": " + reason.
core::CommerceError unusable_file_error(std::string text);
core::CommerceError cannot_open_error(const std::string& path, std::string_view reason);
// The open's refusal of a file that holds another program's schema: "not a
// velmora database: " + the file as refusals show it.
core::CommerceError not_ours_error(const HeldDatabase& db);
// The bare text of cannot_open_error, for a connection's failure.
std::string cannot_open_text(const std::string& path, std::string_view reason);
// Why the database file of `db` (named as refusals show it) was refused:
// "not a regular file"; for a file of several names, two_names_text's text
// (two_names_text.hpp); "<name> was open in the process this one was forked
// from: open it where it was not open at the fork (fork before opening it, or
// start the process with spawn)"; the system's reason a failed open for
// writing gave; or the walk's text of an entry it must not use.
std::string database_refusal(const HeldDatabase& db, const DatabaseRefusal& refusal);
// Why no database is made at the name of `db`, whose new file the system
// would not let go of the ACL its directory's default ACL may have given it
// (`error`, the system's answer): "a new database file in <directory> may
// carry entries of that directory's default ACL, and the system refused to
// remove them (<reason>): no database is made that is not private to its
// owner".
std::string kept_acl_text(const HeldDatabase& db, int error);
// The refusal of the log `suffix` ("-wal", "-journal") beside the database
// of `db`, which may hold a lost database's pages where the database is
// missing (or, beside an existing empty file, "is empty"): "leftover log
// <log>: its database is missing: put back as <db> the very file that stood
// beside this log, unchanged since it was moved away, and open it, or move
// the log away where its rows are not wanted; SQLite plays the log over
// whatever file lies there, so any other copy (an older backup, the file
// written to since it was moved away) goes there only once the log is moved
// away, its rows then lost" (docs/database-files.md quotes both).
core::CommerceError leftover_log_error(const HeldDatabase& db, std::string_view suffix, bool missing);
// Why the database of `db` is busy, where a program holds it in exclusive
// locking mode, confirmed over `waits` (confirmed_exclusive_mode_holders in
// database_holders.hpp), which keeps every other connection out until it
// closes: "A program has <db> open in exclusive locking mode (process <pid>),
// which keeps every other program from reading it: open it again once it has
// closed it". Nothing where no program is seen to hold it so, once a closing
// one has let go: the open waits as for any busy database.
std::optional<std::string> held_exclusive_refusal(const HeldDatabase& db, const ExclusiveWaits& waits);
// Why SQLite could not open the database `db`: the system's reason where it
// recorded one, its own text otherwise; where a file could not be made and
// SQLite's read-only retry then found none, the kernel's reason it could not
// be made (a read-only file system, else what the open for writing met,
// take_unmade_because in guarded_open.hpp); where the file's group keeps a user
// who shares the directory by a group out, how its owner shares it: "<db> is
// private to its owner, user <uid> (mode <mode>): its owner shares it with
// group <gid> by `chmod g+rw <db>` and then opens it once, so that the
// companions kept beside it follow", or "<db> belongs to user <uid> and group
// <gid> (mode <mode>), and this user is not in group <gid>: its owner shares
// it by `chgrp <dir gid> <db> && chmod g+rw <db>` and then opens it once",
// followed, where <dir> lacks the setgid bit, by "; the setgid bit on <dir>,
// which its owner gives it by `chmod g+s <dir>`, makes the databases made in
// it later take group <dir gid>". Where the file's ACL names users or groups,
// which its owner shared it with alone, no command: "... (mode <mode>, whose
// group bits are the ACL's mask): it shares it with user <uid> alone" (each
// named party its entry lets read; "nobody but its owner" where none), or,
// outside its group, "...: its ACL shares it with ...". <db> and <dir> as
// refusals show them: where they lie.
std::string open_failure_reason(const HeldDatabase& db, const SqliteFailure& failure);

}  // namespace velmora::db
