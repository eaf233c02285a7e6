// The migration runner: records applied migrations in `_migrations`, applies
// the missing ones in order (each in its own transaction) and verifies the
// SHA-256 checksum of every recorded one against the program's copy. Not the
// migration texts (migrations.hpp) and not the opening of the database.
//
// Failures are DatabaseError with the text
//   "Database error: " + SQLite's text                     (any SQLite failure)
//   "Migration failed: migration checksum mismatch for " + name +
//       ": expected " + computed + ", found " + stored     (an edited migration)
// so the user reads "Database error: " in front of either.
#pragma once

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

// 64 lower-case hexadecimal digits of the SHA-256 of the text's bytes.
std::string migration_checksum(std::string_view sql);

// Brings the database on `conn` up to date with the embedded migrations.
core::Result<void> apply_migrations(Connection& conn);
// The same over an explicit list (tests use their own lists).
core::Result<void> apply_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations);

}  // namespace velmora::db
