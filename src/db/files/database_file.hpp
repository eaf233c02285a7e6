// Finding the file a database path stands for: the checks that refuse a name
// or a file that can never be the database (or beside which a lost database
// left its log), and the texts of the open's refusals; a missing file is
// made from the migrated image (new_database.hpp), ":memory:" is a private
// temporary file (temporary_database.hpp). Not the pool that opens
// connections to the file (pool.hpp) or the migrations (migrate.hpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/new_database.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class TempDatabaseFile;

// The file a database path stands for, ready for its first connection.
struct DatabaseFile {
    // The name made absolute once, at the open, or the temporary file.
    std::string path;
    // What every connection of the pool opens: the database's name through
    // its held directory.
    std::string sqlite_name;
    // The database in the directory the walk judged and holds (the temporary
    // file's private directory for ":memory:").
    HeldDatabase held;
    // The name as the caller gave it (the temporary file's path for
    // ":memory:"), for the texts of failures.
    std::string name;
    // The owner of the temporary file behind ":memory:" (it removes the file
    // when the last holder goes); empty for a file of the caller's.
    std::shared_ptr<TempDatabaseFile> temporary;
    // The file this open made (just now, from the migrated image where
    // `made.copied`), if it made one: a refused first open removes it again
    // (remove_made_database), so it leaves nothing of the opener's.
    MadeDatabase made;
};

// How find_database_file makes what it makes. The defaults are the system's;
// tests change them.
struct FileSettings {
    // A new database is written without a name until it is complete where the
    // system allows; false stages it beside its path, as where it does not.
    bool unnamed_files = true;
    // How long an opener that finds every staging slot taken waits for one of
    // the others to place the database, or for a slot.
    std::chrono::milliseconds staging_wait{30'000};
};

// The file for `name` (see open_database in pool.hpp): refused at once when
// it can never be the database, made from the migrated image when it does not
// exist yet, a new temporary file for ":memory:" or the empty path. The
// engine makes every new database file itself: nothing is ever made through a
// name that is a symbolic link to nothing (refused: "dangling symbolic
// link"), and every connection opens a file that exists.
core::Result<DatabaseFile> find_database_file(std::string name, const FileSettings& settings = {});

// The open's refusals of a file, a DbError UnusableFile with the bare text:
// `text` itself, or "unable to open database file " + path + ": " + reason.
core::CommerceError unusable_file_error(std::string text);
core::CommerceError cannot_open_error(const std::string& path, std::string_view reason);
// The bare text of cannot_open_error, for a connection's failure.
std::string cannot_open_text(const std::string& path, std::string_view reason);
// Why the database file of `db` (named as refusals show it) was refused:
// "not a regular file"; for a file of several names, how many, why that
// loses rows, which name to keep (this one, where a log with content lies
// beside it; else the one that has a log, or any) and how to make a copy
// once the other names are gone, in one text for two names and one for
// more (docs/database-files.md quotes them); "<name> was open in the process
// this one was forked from: open it where it was not open at the fork (fork
// before opening it, or start the process with spawn)"; the system's reason
// a failed open for writing gave; or the walk's text of an entry it must not
// use.
std::string database_refusal(const HeldDatabase& db, const DatabaseRefusal& refusal);
// "leftover log " + log + ": its database is missing" (or, beside an
// existing empty file, "is empty"): a "-wal" or "-journal" that may hold a
// lost database's pages beside a database that is missing or empty.
core::CommerceError leftover_log_error(const std::string& log, bool missing);
// Why SQLite could not open the database `db`: the system's reason where it recorded one, its own text otherwise;
// where the file's group keeps a user who shares the directory by a group
// out, how its owner shares it: "<db> is private to its owner, user <uid>
// (mode <mode>): its owner shares it with group <gid> by chmod g+rw and then
// opens it once, so that the companions kept beside it follow", or "<db>
// belongs to user <uid> and group <gid> (mode <mode>), and this user is not
// in group <gid>: its owner shares it by chgrp <dir gid> <db> and chmod g+rw
// and then opens it once", followed, where <dir> lacks the setgid bit, by
// "; the setgid bit on <dir> makes the databases made in it later take group
// <dir gid>". <db> and <dir> as refusals show them: where they lie.
std::string open_failure_reason(const HeldDatabase& db, const SqliteFailure& failure);

}  // namespace velmora::db
