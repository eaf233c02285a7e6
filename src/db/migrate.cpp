// The migration runner declared in migrate.hpp and the dating of a copied
// history; not the migration texts and not the migrated image
// (migrated_image.cpp).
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

// The version a migration name starts with, as its digits without leading
// zeros ("0" for a run of zeros, empty for a name that starts with no digit),
// so that versions of any length compare without overflow.
std::string_view version_digits(std::string_view name) {
    std::size_t end = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    std::string_view digits = name.substr(0, end);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

bool version_less(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

SqlResult<bool> has_migrations_table(Connection& conn) {
    auto n = conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '_migrations'", {},
                            [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    if (!n) return std::unexpected(std::move(n.error()));
    return *n > 0;
}

// The highest version recorded in `_migrations` beyond the last one of
// `migrations`, or empty when the history holds none (or has no table yet).
// A database that a newer program migrated may depend on schema this one
// does not know; writing to it would break the newer program's data.
SqlResult<std::string> newer_recorded_version(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    auto has_table = has_migrations_table(conn);
    if (!has_table) return std::unexpected(std::move(has_table.error()));
    if (!*has_table) return std::string();
    std::string_view last_known;
    for (const EmbeddedMigration& m : migrations) {
        const std::string_view v = version_digits(m.name);
        if (version_less(last_known, v)) last_known = v;
    }
    auto names = conn.query_map("SELECT name FROM _migrations", {},
                                [](const Statement& st) -> SqlResult<std::string> {
                                    return std::string(st.column_text(0));
                                });
    if (!names) return std::unexpected(std::move(names.error()));
    std::string newest;
    for (const std::string& name : *names) {
        const std::string_view v = version_digits(name);
        if (!v.empty() && version_less(last_known, v) && version_less(newest, v)) newest = std::string(v);
    }
    return newest;
}

// The checksum of every embedded migration, in list order. The texts are part
// of the program, so their digests are taken once per process, not per open.
const std::vector<std::string>& embedded_checksums() {
    static const std::vector<std::string> checksums = [] {
        std::vector<std::string> out;
        for (const EmbeddedMigration& m : embedded_migrations()) out.push_back(migration_checksum(m.sql));
        return out;
    }();
    return checksums;
}

// `known_checksums`: the checksums of `migrations` in order, or empty to compute them here.
core::Result<void> run_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations,
                                  std::span<const std::string> known_checksums) {
    auto newer = newer_recorded_version(conn, migrations);
    if (!newer) return std::unexpected(sqlite_failed(newer.error()));
    if (!newer->empty()) {
        return std::unexpected(core::CommerceError::database(core::DbError::unusable_file(
            "database was written by a newer version (migration " + *newer + ")")));
    }
    if (auto r = conn.exec(kCreateMigrationsTable); !r) return std::unexpected(sqlite_failed(r.error()));

    auto has_column = has_checksum_column(conn);
    if (!has_column) return std::unexpected(sqlite_failed(has_column.error()));
    if (!*has_column) {
        if (auto r = conn.exec("ALTER TABLE _migrations ADD COLUMN checksum TEXT"); !r) {
            return std::unexpected(sqlite_failed(r.error()));
        }
    }

    for (std::size_t i = 0; i < migrations.size(); ++i) {
        const EmbeddedMigration& m = migrations[i];
        if (m.name == kFts5MigrationName && !fts5_available(conn)) continue;

        const std::string checksum = known_checksums.empty() ? migration_checksum(m.sql) : known_checksums[i];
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

}  // namespace

std::string migration_checksum(std::string_view sql) { return crypto::hex_encode(crypto::sha256(sql)); }

core::Result<void> apply_migrations(Connection& conn) {
    return run_migrations(conn, embedded_migrations(), embedded_checksums());
}

core::Result<void> apply_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    return run_migrations(conn, migrations, {});
}

SqlResult<DatabaseContents> inspect_contents(Connection& conn) {
    // Reading the schema takes a shared lock only; a file that is not a
    // database, or a damaged one, fails here before anything is written.
    auto counts = conn.query_row(
        "SELECT COUNT(*), COALESCE(SUM(type = 'table' AND name = '_migrations'), 0) FROM sqlite_master", {},
        [](const Statement& st) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
            return std::pair{st.column_int64(0), st.column_int64(1)};
        });
    if (!counts) return std::unexpected(std::move(counts.error()));
    if (counts->first == 0) return DatabaseContents::Empty;
    return counts->second > 0 ? DatabaseContents::Ours : DatabaseContents::Foreign;
}

bool sqlite_has_fts5(Connection& conn) { return fts5_available(conn); }

core::Result<void> stamp_copied_migrations(Connection& conn) {
    if (auto r = conn.exec("UPDATE _migrations SET applied_at = datetime('now')"); !r) {
        return std::unexpected(sqlite_failed(r.error()));
    }
    return {};
}

}  // namespace velmora::db
