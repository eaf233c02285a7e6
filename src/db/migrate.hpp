// The migration runner: records applied migrations in `_migrations`, applies
// the missing ones in order (each in its own transaction) and verifies the
// SHA-256 checksum of every recorded one against the program's copy. Not the
// migration texts (migrations.hpp), the migrated image a new database is
// copied from (files/migrated_image.hpp), nor the opening of the database.
//
// Failures are DatabaseError with the text
//   "Database error: " + SQLite's text                     (any SQLite failure)
//   "Migration failed: migration checksum mismatch for " + name +
//       ": expected " + computed + ", found " + stored     (an edited migration)
// so the user reads "Database error: " in front of either. A recorded checksum
// of one of the interim texts (see migrate.cpp) counts as equal to the
// program's for that migration; nothing else does. A history that
// records a migration numbered beyond the last one this program has is
// refused, before anything is written, with the bare text (DbError
// UnusableFile) "database was written by a newer version (migration N)".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _migrations (\n"
    "            id INTEGER PRIMARY KEY,\n"
    "            name TEXT NOT NULL UNIQUE,\n"
    "            checksum TEXT,\n"
    "            applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    "        )";

// Applied only when SQLite has FTS5; otherwise skipped (not recorded, not
// checked) and tried again at the next open.
inline constexpr std::string_view kFts5MigrationName = "028_bm25_search";
// The later migration that rewrites the search triggers follows the same rule:
// it needs the search tables, so it is applied where they are, after them.
inline constexpr std::string_view kFts5TriggerMigrationName = "069_search_trigger_lookups";

// Whether `name` is one of the migrations applied only when SQLite has FTS5.
constexpr bool needs_fts5(std::string_view name) {
    return name == kFts5MigrationName || name == kFts5TriggerMigrationName;
}

// "Database error: " + SQLite's text, inside a DatabaseError (so the user reads
// the prefix twice: the runner's kind, then the error's own): what a SQLite
// failure of the runner, or of making the migrated image, reports.
core::CommerceError migration_database_error(const SqliteFailure& failure);
// The same for a failure described in words, not by SQLite.
core::CommerceError migration_database_error(std::string_view reason);

// 64 lower-case hexadecimal digits of the SHA-256 of the text's bytes.
std::string migration_checksum(std::string_view sql);

// Brings the database on `conn` up to date with the embedded migrations.
core::Result<void> apply_migrations(Connection& conn);
// The same over an explicit list (tests use their own lists).
core::Result<void> apply_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations);

// What a database file holds, read without writing anything: no schema at all,
// a `_migrations` table (this system's, at any stage), or a schema of some other
// program's.
enum class DatabaseContents : std::uint8_t { Empty, Ours, Foreign };
SqlResult<DatabaseContents> inspect_contents(Connection& conn);

// The refusals of apply_migrations that a history alone earns (a migration
// numbered beyond this program's, a recorded checksum not its own), read
// without writing anything: for a database a command judges as the open
// would, though it migrates nothing.
core::Result<void> check_history(Connection& conn);

// Whether SQLite on `conn` has FTS5, probed as the runner probes it.
bool sqlite_has_fts5(Connection& conn);

}  // namespace velmora::db
