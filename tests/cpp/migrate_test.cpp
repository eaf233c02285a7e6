// Tests of the migration runner against real database files: a fresh open
// applies everything, later opens verify, edited histories are refused, old
// histories gain checksums, and a failing migration leaves nothing behind.
#include "db/migrate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "db/connection_setup.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::EmbeddedMigration;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

struct Row {
    std::int64_t id;
    std::string name;
    std::string checksum;  // "<null>" for NULL
    std::string applied_at;
    friend bool operator==(const Row&, const Row&) = default;
};

Connection raw_connection(const std::string& path) {
    auto c = Connection::open(path);
    EXPECT_TRUE(c) << c.error().text();
    auto setup = velmora::db::configure_connection(*c);
    EXPECT_TRUE(setup) << setup.error().text();
    return std::move(*c);
}

std::vector<Row> migration_rows(const std::string& path) {
    Connection c = raw_connection(path);
    auto rows = c.query_map("SELECT id, name, checksum, applied_at FROM _migrations ORDER BY id", {},
                            [](const Statement& st) -> SqlResult<Row> {
                                return Row{st.column_int64(0), std::string(st.column_text(1)),
                                           st.column_is_null(2) ? "<null>" : std::string(st.column_text(2)),
                                           std::string(st.column_text(3))};
                            });
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? *rows : std::vector<Row>{};
}

bool sqlite_has_fts5() {
    auto c = Connection::open(":memory:");
    auto v = c->query_row("SELECT sqlite_compileoption_used('ENABLE_FTS5')", {},
                          [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    return v && *v == 1;
}

// The migrations an open on this SQLite build applies, in order.
std::vector<EmbeddedMigration> expected_migrations() {
    std::vector<EmbeddedMigration> out;
    const bool fts5 = sqlite_has_fts5();
    for (const auto& m : velmora::db::embedded_migrations()) {
        if (m.name == velmora::db::kFts5MigrationName && !fts5) continue;
        out.push_back(m);
    }
    return out;
}

velmora::core::Result<velmora::db::ConnectionPool> open(const std::string& path) {
    return velmora::db::open_database(velmora::testing::test_config(path, 1));
}

class Migrations : public ::testing::Test {
protected:
    TempDir dir_;
    std::string db_ = dir_.file("shop.db");
};

TEST(MigrationChecksum, IsLowerCaseHexOfSha256) {
    EXPECT_EQ(velmora::db::migration_checksum("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Migrations, FreshDatabaseGetsEveryMigrationWithItsChecksum) {
    ASSERT_TRUE(open(db_));
    const auto rows = migration_rows(db_);
    const auto expected = expected_migrations();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].checksum, velmora::db::migration_checksum(expected[i].sql)) << rows[i].name;
        EXPECT_EQ(rows[i].checksum.size(), 64u);
        EXPECT_EQ(rows[i].checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
        if (i > 0) {
            EXPECT_GT(rows[i].id, rows[i - 1].id);
        }
    }

    // The bookkeeping table is exactly the one the runner creates.
    Connection c = raw_connection(db_);
    auto ddl = c.query_row("SELECT sql FROM sqlite_master WHERE name = '_migrations'", {},
                           [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(ddl);
    std::string want(velmora::db::kCreateMigrationsTable);
    want.replace(want.find("IF NOT EXISTS "), 14, "");  // SQLite keeps the text without the clause
    EXPECT_EQ(*ddl, want);
}

TEST_F(Migrations, SecondOpenVerifiesAndChangesNothing) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    auto again = open(db_);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(migration_rows(db_), before);
}

TEST_F(Migrations, ChangedChecksumRefusesTheOpen) {
    ASSERT_TRUE(open(db_));
    const EmbeddedMigration& m = velmora::db::embedded_migrations()[4];
    const std::string good = velmora::db::migration_checksum(m.sql);
    std::string bad = good;
    bad[10] = bad[10] == '0' ? '1' : '0';
    {
        Connection c = raw_connection(db_);
        const velmora::db::SqlValue params[] = {bad, std::string(m.name)};
        ASSERT_TRUE(c.execute("UPDATE _migrations SET checksum = ? WHERE name = ?", params));
    }
    auto reopened = open(db_);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().message(), "Database error: Migration failed: migration checksum mismatch for " +
                                              std::string(m.name) + ": expected " + good + ", found " + bad);
}

TEST_F(Migrations, EmptyAndNullChecksumsAreBackfilled) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    {
        Connection c = raw_connection(db_);
        ASSERT_TRUE(c.exec("UPDATE _migrations SET checksum = '' WHERE id = (SELECT MIN(id) FROM _migrations);"
                           "UPDATE _migrations SET checksum = NULL WHERE id = (SELECT MAX(id) FROM _migrations);"));
    }
    ASSERT_TRUE(open(db_));
    EXPECT_EQ(migration_rows(db_), before);
}

TEST_F(Migrations, HistoryWithoutChecksumColumnGainsItAndItsChecksums) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    {
        Connection c = raw_connection(db_);
        ASSERT_TRUE(c.exec("ALTER TABLE _migrations DROP COLUMN checksum"));
    }
    auto reopened = open(db_);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(migration_rows(db_), before);
}

struct RecordedCase {
    const char* label;
    const char* name;      // the row planted in `_migrations`; none: the version after the last one
    const char* refusal;   // the open's message, or "" when the open succeeds
};

// The version right after the program's last migration, as a name and as the refusal shows it.
std::pair<std::string, std::string> next_version() {
    const std::string_view last = velmora::db::embedded_migrations().back().name;
    const int next = std::stoi(std::string(last.substr(0, last.find('_')))) + 1;
    std::string digits = std::to_string(next);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return {digits + "_from_a_later_version",
            "database was written by a newer version (migration " + std::to_string(next) + ")"};
}

class RecordedMigration : public Migrations, public ::testing::WithParamInterface<RecordedCase> {};

// A version beyond the last one this program has means a newer program migrated the file:
// the open is refused and writes nothing. A name this program does not know, at a version it
// does know, is not its business and is ignored.
TEST_P(RecordedMigration, BeyondTheLastKnownVersionIsRefused) {
    const auto [name, refusal] =
        GetParam().name ? std::pair<std::string, std::string>{GetParam().name, GetParam().refusal} : next_version();
    ASSERT_TRUE(open(db_));
    {
        Connection c = raw_connection(db_);
        const velmora::db::SqlValue params[] = {name};
        ASSERT_TRUE(c.execute("INSERT INTO _migrations (name, checksum) VALUES (?, 'zz')", params));
    }
    const auto before = migration_rows(db_);
    auto reopened = open(db_);
    if (refusal.empty()) {
        EXPECT_TRUE(reopened) << reopened.error().message();
    } else {
        ASSERT_FALSE(reopened);
        EXPECT_EQ(reopened.error().message(), refusal);
    }
    EXPECT_EQ(migration_rows(db_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedMigration,
    ::testing::Values(
        RecordedCase{"NextVersion", nullptr, nullptr},
        RecordedCase{"FarLaterVersion", "00999_far_later", "database was written by a newer version (migration 999)"},
        RecordedCase{"HugeVersion", "123456789012345678901234567890_x",
                     "database was written by a newer version (migration 123456789012345678901234567890)"},
        RecordedCase{"UnknownNameAtAKnownVersion", "012_from_another_branch", ""},
        RecordedCase{"NoVersion", "manual_fixup", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MigratedImage, IsBuiltOnceAndHoldsEveryMigration) {
    auto first = velmora::db::migrated_image();
    auto second = velmora::db::migrated_image();
    ASSERT_TRUE(first && second) << (first ? second.error().message() : first.error().message());
    EXPECT_EQ(first->get(), second->get());

    // The bytes are a database of their own with every migration recorded, and a connection
    // set up as the pool sets one up verifies them without applying anything.
    TempDir dir;
    const std::string path = dir.file("image.db");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>((*first)->data()), static_cast<std::streamsize>((*first)->size()));
    const auto rows = migration_rows(path);
    const auto expected = expected_migrations();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].checksum, velmora::db::migration_checksum(expected[i].sql));
    }
    Connection c = raw_connection(path);
    ASSERT_TRUE(velmora::db::apply_migrations(c));
    EXPECT_EQ(migration_rows(path), rows);
}

TEST_F(Migrations, FailingMigrationLeavesNothingOfItself) {
    Connection c = raw_connection(db_);
    const EmbeddedMigration list[] = {
        {"001_first", "CREATE TABLE first_table (x INTEGER);"},
        {"002_broken", "CREATE TABLE half_done (x INTEGER);\nINSERT INTO no_such_table VALUES (1);"},
        {"003_never", "CREATE TABLE never_made (x INTEGER);"},
    };
    auto r = velmora::db::apply_migrations(c, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Database error: Database error: no such table: no_such_table");
    EXPECT_FALSE(c.in_transaction());

    auto tables = c.query_map("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
                              [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(tables);
    EXPECT_EQ(*tables, (std::vector<std::string>{"_migrations", "first_table"}));
    auto names = c.query_map("SELECT name FROM _migrations ORDER BY id", {},
                             [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"001_first"}));

    // The next run continues where this one stopped.
    const EmbeddedMigration mended[] = {list[0], {"002_broken", "CREATE TABLE half_done (x INTEGER);"}, list[2]};
    ASSERT_TRUE(velmora::db::apply_migrations(c, mended));
    auto count = c.query_row("SELECT COUNT(*) FROM _migrations", {},
                             [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    EXPECT_EQ(*count, 3);
}

TEST_F(Migrations, Fts5MigrationIsAppliedWhenSqliteHasFts5) {
    if (!sqlite_has_fts5()) GTEST_SKIP() << "this SQLite has no FTS5";
    ASSERT_TRUE(open(db_));
    Connection c = raw_connection(db_);
    auto n = c.query_row("SELECT COUNT(*) FROM sqlite_master WHERE name = 'customer_fts'", {},
                         [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
}

}  // namespace
