// The SQLite wrapper: opening, binds and typed reads, statement caching,
// transactions and the busy test, against real SQLite databases.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/sqlite.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

using namespace velmora;
using db::ColumnType;
using db::SqliteFailure;

namespace {

// Each test builds its own connection, most of them through a fresh in-memory database, so no
// table, transaction or cached statement carries over between tests. Failures come back as values:
// a test first asserts whether a result holds a value, then either reads it or inspects the
// failure's kind, primary code and text. Statement tests follow the order the wrapper needs:
// prepare, bind, step to a row, read its columns. Parameters count from 1 and columns from 0. The
// lock test uses two connections on one temporary file instead, and the last test feeds hand-built
// failures to the busy check.
db::Connection memory() {
    auto c = db::Connection::open(":memory:");
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs this writable string rather than a
        // literal. The pointer it returns leads into the same buffer, and path_ takes a copy
        // before the buffer goes.
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora_sqlite_test_XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Only joins the path; the file comes into being when a connection opens it.
    std::string file(const char* name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

TEST(Connection, OpenFailureCarriesSqliteCodeAndText) {
    auto c = db::Connection::open("/nonexistent-dir/x.db", db::kOpenReadWrite);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind(), SqliteFailure::Kind::Sqlite);
    EXPECT_EQ(c.error().primary_code(), SQLITE_CANTOPEN);
    EXPECT_EQ(c.error().text(), "unable to open database file");
}

TEST(Connection, ExecRowidChangesAndTransactionState) {
    auto conn = memory();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('a'), ('b');"));
    // Rowids in a new table start at 1, so the second of the two inserted rows has rowid 2. The
    // change count is that of the INSERT alone, as CREATE TABLE does not touch it.
    EXPECT_EQ(conn.last_insert_rowid(), 2);
    EXPECT_EQ(conn.changes(), 2);
    EXPECT_FALSE(conn.in_transaction());
    ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
    EXPECT_TRUE(conn.in_transaction());
    auto n = conn.execute("UPDATE t SET v = ?", std::vector<db::SqlValue>{std::string("z")});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2);
    ASSERT_TRUE(conn.exec("ROLLBACK"));
    EXPECT_FALSE(conn.in_transaction());
    // Row 1 held 'z' inside the transaction, so reading 'a' shows the rollback undid the update
    // and not merely that the transaction flag was cleared.
    auto v = conn.query_row("SELECT v FROM t WHERE id = 1", {}, [](const db::Statement& r) { return r.get_text(0); });
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, "a");
}

TEST(Connection, ExecFailureKeepsTheStatementsMessage) {
    auto conn = memory();
    // The first statement succeeds, so the failure has to come from the second one in the same
    // script.
    auto r = conn.exec("CREATE TABLE t (x); INSERT INTO missing VALUES (1);");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().primary_code(), SQLITE_ERROR);
    EXPECT_EQ(r.error().text(), "no such table: missing");
}

TEST(Statement, BindsEveryTypeAndReadsItBack) {
    auto conn = memory();
    // Parameter n comes back as column n - 1: what is bound at ?6 is read at index 5.
    auto st = conn.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12");
    ASSERT_TRUE(st.has_value());
    // Given in upper case and expected in lower case below, so the bound text is the canonical
    // form, not the input.
    auto id = *core::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
    auto ts = *core::Timestamp::from_unix(1714564801, 500000000);
    auto date = *core::Date::from_ymd(2024, 2, 29);
    const std::uint8_t bytes[] = {0, 1, 2};
    ASSERT_TRUE(st->bind_null(1));
    // This is -(2^53 + 1), which a double cannot hold; a detour through one would come back ending
    // in 992.
    ASSERT_TRUE(st->bind_int64(2, -9007199254740993LL));
    ASSERT_TRUE(st->bind_double(3, 2.5));
    ASSERT_TRUE(st->bind_text(4, ""));
    ASSERT_TRUE(st->bind_blob(5, bytes));
    // Read back as the text "19.90": the trailing zero would be lost if the value were stored as a
    // number.
    ASSERT_TRUE(st->bind_decimal(6, *primitives::Decimal::parse("19.90")));
    ASSERT_TRUE(st->bind_uuid(7, id));
    ASSERT_TRUE(st->bind_timestamp(8, ts));
    ASSERT_TRUE(st->bind_date(9, date));
    ASSERT_TRUE(st->bind_currency(10, *primitives::parse_currency_code("eur")));
    ASSERT_TRUE(st->bind_bool(11, true));
    ASSERT_TRUE(st->bind(12, std::optional<std::string>()));
    auto row = st->step();
    // Two checks in one: the step did not fail, and it produced a row. A finished statement also
    // steps successfully but yields false, as the last line of this test expects.
    ASSERT_TRUE(row.has_value() && *row);

    EXPECT_EQ(st->column_type(0), ColumnType::Null);
    EXPECT_EQ(*st->get_int64(1), -9007199254740993LL);
    EXPECT_EQ(*st->get_double(2), 2.5);
    // The empty text stays TEXT, not NULL.
    EXPECT_EQ(st->column_type(3), ColumnType::Text);
    EXPECT_EQ(*st->get_text(3), "");
    EXPECT_EQ(*st->get_blob(4), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(*st->get_text(5), "19.90");
    EXPECT_EQ(*st->get_text(6), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(*st->get_text(7), "2024-05-01T12:00:01.500+00:00");
    EXPECT_EQ(*st->get_text(8), "2024-02-29");
    EXPECT_EQ(*st->get_text(9), "EUR");
    EXPECT_EQ(*st->get_bool(10), true);
    EXPECT_EQ(*st->get_optional_text(11), std::nullopt);
    EXPECT_EQ(*st->get_optional_int64(0), std::nullopt);
    EXPECT_FALSE(*st->step());
}

TEST(Statement, CheckedReadsNameTheProblem) {
    auto conn = memory();
    // One row with an Integer, a Text and a Text whose single byte FF can never occur in valid
    // UTF-8.
    auto st = conn.prepare("SELECT 7 AS qty, 'x' AS name, CAST(X'FF' AS TEXT) AS bad");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_count(), 3);
    EXPECT_EQ(st->column_name(1), "name");
    EXPECT_EQ(*st->column_index("bad"), 2);

    struct Case {
        SqliteFailure failure;
        SqliteFailure::Kind kind;
        const char* text;
    };
    // The failures are gathered while the row is current. Index 3 is one past the last of the
    // three columns, so it fails as an index and not as a type.
    const Case cases[] = {
        {st->get_text(0).error(), SqliteFailure::Kind::InvalidColumnType,
         "Invalid column type Integer at index: 0, name: qty"},
        {st->get_int64(1).error(), SqliteFailure::Kind::InvalidColumnType,
         "Invalid column type Text at index: 1, name: name"},
        {st->get_text(2).error(), SqliteFailure::Kind::Conversion,
         "Conversion error from type Text at index: 2, invalid utf-8 sequence"},
        {st->get_text(3).error(), SqliteFailure::Kind::InvalidColumnIndex, "Invalid column index: 3"},
        {st->column_index("nope").error(), SqliteFailure::Kind::InvalidColumnName, "Invalid column name: nope"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.kind(), c.kind);
        EXPECT_EQ(c.failure.text(), c.text);
        EXPECT_FALSE(db::is_busy(c.failure));
    }
    // Integers read as doubles; text does not.
    EXPECT_EQ(*st->get_double(0), 7.0);
    EXPECT_FALSE(st->get_double(1).has_value());
}

TEST(Statement, BindAllChecksTheParameterCount) {
    auto conn = memory();
    auto st = conn.prepare("SELECT ? + ?");
    ASSERT_TRUE(st.has_value());
    std::vector<db::SqlValue> one{std::int64_t{1}};
    auto r = st->bind_all(one);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SqliteFailure::Kind::ParameterCount);
    EXPECT_EQ(r.error().text(), "Wrong number of parameters passed to query. Got 1, needed 2");
    // An integer and a double in one list: 1 + 2.5 gives the 3.5 read below.
    std::vector<db::SqlValue> two{std::int64_t{1}, 2.5};
    ASSERT_TRUE(st->bind_all(two));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->get_double(0), 3.5);
    // A bind past the last parameter is SQLite's range error.
    st->reset();
    auto range = st->bind_int64(3, 1);
    ASSERT_FALSE(range.has_value());
    EXPECT_EQ(range.error().primary_code(), SQLITE_RANGE);
}

TEST(Statement, BindManyBindsInOrder) {
    auto conn = memory();
    auto st = conn.prepare("SELECT ?1 || ?2 || ?3");
    ASSERT_TRUE(st.has_value());
    // Mixed argument types in one call; the || operator turns the integer 3 into text, and any
    // swap in the order would change "ab3".
    ASSERT_TRUE(st->bind_many(std::string("a"), "b", std::int64_t{3}));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->get_text(0), "ab3");
}

TEST(Connection, CachedStatementsAreReusedAndNeverShared) {
    auto conn = memory();
    sqlite3_stmt* first = nullptr;
    {
        // Both statements live only inside these braces, so both are back in the cache before the
        // next request. This one is returned bound to 5 and stopped on its row, the state that has
        // to be cleared.
        auto a = conn.prepare_cached("SELECT ?");
        ASSERT_TRUE(a.has_value());
        first = a->handle();
        ASSERT_TRUE(a->bind_int64(1, 5));
        ASSERT_TRUE(*a->step());
        // The same SQL while the first is in use gets its own handle.
        auto b = conn.prepare_cached("SELECT ?");
        ASSERT_TRUE(b.has_value());
        EXPECT_NE(b->handle(), first);
    }
    auto again = conn.prepare_cached("SELECT ?");
    ASSERT_TRUE(again.has_value());
    // Returned statements come back reset with their bindings cleared.
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->column_type(0), ColumnType::Null);
    // Two handles were returned and either may be handed out first. Holding one while taking the
    // other draws both, so one of them must be the first handle.
    bool reused = again->handle() == first;
    auto other = conn.prepare_cached("SELECT ?");
    EXPECT_TRUE(reused || other->handle() == first);
}

TEST(Connection, PrepareRefusesEmptySql) {
    auto conn = memory();
    // SQLite itself reports success for text with no statement in it and gives no handle, so the
    // failure comes from the wrapper and carries no SQLite kind.
    auto st = conn.prepare("  -- nothing\n");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), SqliteFailure::Kind::Other);
}

TEST(Connection, QueryMapReadsEveryRowInOrder) {
    auto conn = memory();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (3), (1), (2);"));
    auto rows = conn.query_map("SELECT v FROM t ORDER BY v", {}, [](const db::Statement& r) { return r.get_int64(0); });
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(BusyTest, ASecondWriterIsBusyAndCounts) {
    // A file is needed because two ":memory:" connections would each get a database of their own.
    // Declared before the connections, the directory is destroyed after they have closed.
    TempDir dir;
    auto a = db::Connection::open(dir.file("shared.db"));
    auto b = db::Connection::open(dir.file("shared.db"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->exec("CREATE TABLE t (x)"));
    // With no waiting time, the second writer fails at once instead of retrying while the first
    // holds the lock.
    ASSERT_TRUE(b->set_busy_timeout(0));
    // IMMEDIATE takes the write lock at BEGIN, so the conflict arises without either side writing
    // a row.
    ASSERT_TRUE(a->exec("BEGIN IMMEDIATE"));
    auto r = b->exec("BEGIN IMMEDIATE");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().primary_code(), SQLITE_BUSY);
    EXPECT_EQ(r.error().text(), "database is locked");
    EXPECT_TRUE(db::is_busy(r.error()));
    ASSERT_TRUE(a->exec("COMMIT"));
    EXPECT_TRUE(b->exec("BEGIN IMMEDIATE; COMMIT;"));
}

TEST(BusyTest, Classification) {
    struct Case {
        SqliteFailure failure;
        bool busy;
    };
    // The first two rows have texts that say nothing of a lock, so their codes alone decide. The
    // text match is case-sensitive and counts only for SQLite failures: the same words in an
    // "other" failure are not busy.
    const Case cases[] = {
        {SqliteFailure::sqlite(SQLITE_BUSY, SQLITE_BUSY, "timed out waiting for connection"), true},
        {SqliteFailure::sqlite(SQLITE_LOCKED, SQLITE_LOCKED_SHAREDCACHE, "x"), true},
        // The text alone is enough, whatever the code.
        {SqliteFailure::sqlite(SQLITE_ERROR, SQLITE_ERROR, "database table is locked: t"), true},
        {SqliteFailure::sqlite(SQLITE_ERROR, SQLITE_ERROR, "the database is locked now"), true},
        {SqliteFailure::sqlite(SQLITE_ERROR, SQLITE_ERROR, "Database Is Locked"), false},
        {SqliteFailure::sqlite(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.x"), false},
        {db::core_error_to_sqlite(core::CommerceError::email_already_exists("a@b.co")), false},
        {SqliteFailure::other("database is locked"), false},
        {SqliteFailure::no_rows(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(db::is_busy(c.failure), c.busy) << c.failure.text();
}

}  // namespace
