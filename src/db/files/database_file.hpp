// Finding the file a database path stands for: the checks that refuse a name
// or a file that can never be the database (or beside which a lost database
// left its log); a missing file is made from the migrated image
// (new_database.hpp), ":memory:" is a private temporary file
// (temporary_database.hpp). Not the texts of the refusals
// (database_refusals.hpp), the pool that opens connections to the file
// (pool.hpp) or the migrations (migrate.hpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/files/database_refusals.hpp"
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


}  // namespace velmora::db
