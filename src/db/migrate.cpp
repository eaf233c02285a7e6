// The migration runner declared in migrate.hpp; not the migration texts.
#include "db/migrate.hpp"

#include <optional>

#include "crypto/digest.hpp"

namespace velmora::db {
namespace {

// "Database error: " + SQLite's text, inside a DatabaseError (so the user
// reads the prefix twice: the runner's kind, then the error's own).
core::CommerceError sqlite_failed(const SqliteFailure& failure) {
    return core::CommerceError::database("Database error: " + failure.text());
}

core::CommerceError checksum_mismatch(std::string_view name, std::string_view expected, std::string_view found) {
    std::string text = "Migration failed: migration checksum mismatch for ";
    text.append(name);
    text.append(": expected ");
    text.append(expected);
    text.append(", found ");
    text.append(found);
    return core::CommerceError::database(std::move(text));
}

SqlResult<bool> has_checksum_column(Connection& conn) {
    auto names = conn.query_map("PRAGMA table_info(_migrations)", {},
                                [](const Statement& st) -> SqlResult<std::string> { return st.get_text(1); });
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& n : *names) {
        if (n == "checksum") return true;
    }
    return false;
}

// Only a successful query that yields exactly the integer 1 counts; any
// failure of the probe just means "no FTS5" and is not reported.
bool fts5_available(Connection& conn) {
    auto st = conn.prepare("SELECT sqlite_compileoption_used('ENABLE_FTS5')");
    if (!st) return false;
    auto row = st->step();
    if (!row || !*row) return false;
    return st->column_type(0) == ColumnType::Integer && st->column_int64(0) == 1;
}

// The stored checksum of `name`: absent when the migration is not recorded;
// a recorded row with a NULL checksum gives an empty text.
SqlResult<std::optional<std::string>> stored_checksum(Connection& conn, std::string_view name) {
    auto st = conn.prepare_cached("SELECT checksum FROM _migrations WHERE name = ?");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->bind_text(1, name); !b) return std::unexpected(std::move(b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    auto value = st->get_optional_text(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::string>(value->value_or(std::string()));
}

SqlResult<void> apply_one(Connection& conn, const EmbeddedMigration& m, const std::string& checksum) {
    if (auto r = conn.exec("BEGIN DEFERRED"); !r) return r;
    auto body = [&]() -> SqlResult<void> {
        if (auto r = conn.exec(m.sql); !r) return r;
        const SqlValue params[] = {std::string(m.name), checksum};
        if (auto r = conn.execute("INSERT INTO _migrations (name, checksum) VALUES (?, ?)", params); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return conn.exec("COMMIT");
    };
    auto r = body();
    if (!r && conn.in_transaction()) {
        // The failure that caused the rollback is the one reported.
        (void)conn.exec("ROLLBACK");
    }
    return r;
}

}  // namespace

std::string migration_checksum(std::string_view sql) { return crypto::hex_encode(crypto::sha256(sql)); }

core::Result<void> apply_migrations(Connection& conn) { return apply_migrations(conn, embedded_migrations()); }

core::Result<void> apply_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    if (auto r = conn.exec(kCreateMigrationsTable); !r) return std::unexpected(sqlite_failed(r.error()));

    auto has_column = has_checksum_column(conn);
    if (!has_column) return std::unexpected(sqlite_failed(has_column.error()));
    if (!*has_column) {
        if (auto r = conn.exec("ALTER TABLE _migrations ADD COLUMN checksum TEXT"); !r) {
            return std::unexpected(sqlite_failed(r.error()));
        }
    }

    for (const EmbeddedMigration& m : migrations) {
        if (m.name == kFts5MigrationName && !fts5_available(conn)) continue;

        const std::string checksum = migration_checksum(m.sql);
        auto stored = stored_checksum(conn, m.name);
        if (!stored) return std::unexpected(sqlite_failed(stored.error()));

        if (!*stored) {
            if (auto r = apply_one(conn, m, checksum); !r) return std::unexpected(sqlite_failed(r.error()));
        } else if ((*stored)->empty()) {
            // Recorded before checksums existed: adopt the program's copy.
            const SqlValue params[] = {checksum, std::string(m.name)};
            if (auto r = conn.execute("UPDATE _migrations SET checksum = ? WHERE name = ?", params); !r) {
                return std::unexpected(sqlite_failed(r.error()));
            }
        } else if (**stored != checksum) {
            return std::unexpected(checksum_mismatch(m.name, checksum, **stored));
        }
    }
    return {};
}

}  // namespace velmora::db
