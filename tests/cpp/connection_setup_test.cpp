// Tests of the per-connection setup: the pragmas as every pooled connection
// reports them, the decimal_sum / decimal_sum_product aggregates and decimal_compare.
#include "db/connection_setup.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

SqlResult<std::string> pragma_text(Connection& c, const std::string& pragma) {
    return c.query_row("PRAGMA " + pragma, {}, [](const Statement& st) -> SqlResult<std::string> {
        return std::string(st.column_text(0));
    });
}

TEST(ConnectionSetup, EveryPooledConnectionReportsThePragmas) {
    TempDir dir;
    auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(dir.file("shop.db"), 5));
    ASSERT_TRUE(pool.valid());

    // Hold all five at once so each one is a different connection.
    std::vector<velmora::db::PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto c = velmora::db::get_connection(pool);
        ASSERT_TRUE(c) << c.error().message();
        held.push_back(std::move(*c));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"journal_mode", "wal"},       {"foreign_keys", "1"},        {"busy_timeout", "30000"},
        {"synchronous", "1"},          {"cache_size", "-16000"},     {"temp_store", "2"},
        {"mmap_size", "268435456"},    {"wal_autocheckpoint", "10000"},
    };
    // WAL mode is recorded in the database file, but settings such as foreign_keys and
    // busy_timeout belong to one connection, so checking a single connection would not show that
    // the others were set up.
    for (auto& c : held) {
        for (const auto& [pragma, value] : expected) {
            auto got = pragma_text(c.get(), pragma);
            ASSERT_TRUE(got) << pragma << ": " << got.error().text();
            EXPECT_EQ(*got, value) << pragma;
        }
    }
}

// ---------------------------------------------------------------------------
// Aggregates

struct AggregateCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only characters
    // GoogleTest accepts in a name.
    const char* label;
    // An empty string inserts nothing and leaves the table empty.
    const char* rows;   // INSERT INTO t (a, b) VALUES ...
    const char* query;  // over table t
    // Each case sets exactly one of result and error. The test looks at error first and
    // dereferences result when there is none.
    std::optional<std::string> result;  // the TEXT result, or
    std::optional<std::string> error;   // the statement's failure text
};

class DecimalAggregates : public ::testing::TestWithParam<AggregateCase> {
protected:
    // The connection is opened directly, without a pool, so configure_connection has to run here
    // before any statement uses the decimal functions.
    void SetUp() override {
        auto c = Connection::open(dir_.file("agg.db"));
        ASSERT_TRUE(c) << c.error().text();
        conn_ = std::move(*c);
        auto setup = velmora::db::configure_connection(conn_);
        ASSERT_TRUE(setup) << setup.error().text();
        // Columns a and b have no declared type, so SQLite keeps each value in the storage class
        // it was inserted with. With a numeric affinity '10.50' would be stored as a number and
        // lose its trailing zero before the aggregate saw it.
        ASSERT_TRUE(conn_.exec("CREATE TABLE t (g INTEGER, a, b)"));
    }

    // Declared before conn_, because members are destroyed in reverse order and the connection
    // must go before the directory that holds its file.
    TempDir dir_;
    Connection conn_;
};

TEST_P(DecimalAggregates, GivesExactTextOrFailsTheStatement) {
    const AggregateCase& c = GetParam();
    if (c.rows[0] != '\0') {
        auto ins = conn_.exec(std::string("INSERT INTO t (a, b) VALUES ") + c.rows);
        ASSERT_TRUE(ins) << ins.error().text();
    }
    auto st = conn_.prepare(c.query);
    ASSERT_TRUE(st) << st.error().text();
    // Preparing must succeed even for the failing cases: the values are only read, and refused,
    // when the aggregate runs in this step.
    auto row = st->step();
    if (c.error) {
        // The column is read for the message only if the step really gave a row.
        ASSERT_FALSE(row) << "expected a failure, got " << (row && *row ? st->column_text(0) : "no row");
        EXPECT_EQ(row.error().text(), *c.error);
        EXPECT_EQ(row.error().primary_code(), 1);  // SQLITE_ERROR
        return;
    }
    ASSERT_TRUE(row) << row.error().text();
    // An aggregate without GROUP BY gives one row even over an empty table, so the NoRows cases
    // pass here too.
    ASSERT_TRUE(*row);
    // A numeric result could not carry the scale or all the digits, so the storage class is
    // checked as well as the text.
    EXPECT_EQ(st->column_type(0), velmora::db::ColumnType::Text);
    EXPECT_EQ(st->column_text(0), *c.result);
}

// Scale follows exact decimal arithmetic: 10.50 + 2 gives 12.50, and 2.5 * 4 gives 10.0. The REALs
// 0.1 and 0.2 must give 0.3, where adding doubles gives 0.30000000000000004. The 29-digit value is
// 2^96 - 1, and adding 1 to it overflows. In ProductSumOverflow each product fits and only their
// sum does not. A NULL on one side skips the row, but the other side is still checked, so 'x'
// beside NULL fails.
const AggregateCase kAggregateCases[] = {
    {"NoRows", "", "SELECT decimal_sum(a) FROM t", "0", std::nullopt},
    {"AllNull", "(NULL, NULL), (NULL, NULL)", "SELECT decimal_sum(a) FROM t", "0", std::nullopt},
    {"KeepsLargerScale", "('10.50', NULL), ('2', NULL)", "SELECT decimal_sum(a) FROM t", "12.50", std::nullopt},
    {"TrimsText", "(' 3.25 ', NULL), ('-1', NULL)", "SELECT decimal_sum(a) FROM t", "2.25", std::nullopt},
    {"NullsSkipped", "('1.5', NULL), (NULL, NULL), (2, NULL)", "SELECT decimal_sum(a) FROM t", "3.5", std::nullopt},
    {"RealShortened", "(0.1, NULL), (0.2, NULL)", "SELECT decimal_sum(a) FROM t", "0.3", std::nullopt},
    {"RealThird", "(1.0 / 3.0, NULL)", "SELECT decimal_sum(a) FROM t", "0.3333333333333333", std::nullopt},
    {"IntegerBeyond64Bits", "(9223372036854775807, NULL), (1, NULL)", "SELECT decimal_sum(a) FROM t",
     "9223372036854775808", std::nullopt},
    {"NegativeTotal", "('-5.125', NULL), ('2', NULL)", "SELECT decimal_sum(a) FROM t", "-3.125", std::nullopt},
    {"Blob", "(X'3130', NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt,
     "decimal_sum: BLOB is not a valid money value"},
    {"NotANumber", "('abc', NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt, "Invalid decimal: unknown character"},
    {"EmptyText", "('', NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt, "Invalid decimal: empty"},
    {"BlankText", "('   ', NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt, "Invalid decimal: empty"},
    {"TwoPoints", "('1.2.3', NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt,
     "Invalid decimal: two decimal points"},
    {"InvalidUtf8", "(CAST(X'31FF32' AS TEXT), NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt,
     "invalid UTF-8 sequence at byte index 1"},
    {"Infinity", "(9e999, NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt, "Error while converting to Decimal"},
    {"NegativeInfinity", "(-9e999, NULL)", "SELECT decimal_sum(a) FROM t", std::nullopt,
     "Error while converting to Decimal"},
    {"SumOverflow", "('79228162514264337593543950335', NULL), ('1', NULL)", "SELECT decimal_sum(a) FROM t",
     std::nullopt, "decimal_sum: decimal overflow"},
    {"ProductSkipsNullRows", "('2.5', '4'), ('1', NULL)", "SELECT decimal_sum_product(a, b) FROM t", "10.0",
     std::nullopt},
    {"ProductNoRows", "", "SELECT decimal_sum_product(a, b) FROM t", "0", std::nullopt},
    {"ProductMixedClasses", "(3, '0.25'), (0.5, 2)", "SELECT decimal_sum_product(a, b) FROM t", "1.75",
     std::nullopt},
    {"ProductBadAWithNullB", "('x', NULL)", "SELECT decimal_sum_product(a, b) FROM t", std::nullopt,
     "Invalid decimal: unknown character"},
    {"ProductNullAWithBlobB", "(NULL, X'00')", "SELECT decimal_sum_product(a, b) FROM t", std::nullopt,
     "decimal_sum_product: BLOB is not a valid money value"},
    {"ProductOverflow", "('79228162514264337593543950335', '2')", "SELECT decimal_sum_product(a, b) FROM t",
     std::nullopt, "decimal_sum_product: decimal overflow"},
    {"ProductSumOverflow", "('79228162514264337593543950335', '1'), ('1', '1')",
     "SELECT decimal_sum_product(a, b) FROM t", std::nullopt, "decimal_sum_product: decimal overflow"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecimalAggregates, ::testing::ValuesIn(kAggregateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Group 1 sums 1.10 + 0.9 = 2.00 and 1.10 * 2 + 0.9 * 1 = 3.10. Group 2 has only a NULL in a and
// gives 0 for both, which would show a total carried over from group 1.
TEST_F(DecimalAggregates, GroupsAreSummedApart) {
    ASSERT_TRUE(conn_.exec("INSERT INTO t (g, a, b) VALUES (1, '1.10', '2'), (1, '0.9', '1'), (2, NULL, '5'),"
                           " (3, '7', '0.5')"));
    auto rows = conn_.query_map(
        "SELECT g, decimal_sum(a), decimal_sum_product(a, b) FROM t GROUP BY g ORDER BY g", {},
        [](const Statement& st) -> SqlResult<std::string> {
            return std::to_string(st.column_int64(0)) + " " + std::string(st.column_text(1)) + " " +
                   std::string(st.column_text(2));
        });
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(*rows, (std::vector<std::string>{"1 2.00 3.10", "2 0 0", "3 7 3.5"}));
}

// decimal_compare orders by exact value where SQL's text comparison goes by bytes and a cast to
// a number rounds past a double's digits or reads a corrupt text as 0.
TEST_F(DecimalAggregates, CompareGoesByExactValueAndRefusesWhatTheSumsRefuse) {
    // Operands are SQL literals with their own quotes, so a case chooses between text, integer,
    // NULL and BLOB. With neither order nor error set, the expected result is NULL.
    struct Case {
        const char* a;
        const char* b;
        std::optional<std::int64_t> order;  // none: NULL
        std::optional<std::string> error;
    };
    // By bytes '5' would sort after '10', and as doubles 10.000000000000000001 and 10 would be
    // equal. NULL beside an empty text is an error, not NULL: a NULL operand doesn't excuse a bad
    // one.
    const Case cases[] = {
        {"'10.000000000000000001'", "10", 1, std::nullopt},
        {"'10'", "'10.000000000000000001'", -1, std::nullopt},
        {"'10.00'", "10", 0, std::nullopt},
        {"'5'", "'10'", -1, std::nullopt},
        {"'-0.000000000000000000000000001'", "0", -1, std::nullopt},
        {"NULL", "'1'", std::nullopt, std::nullopt},
        {"'1'", "NULL", std::nullopt, std::nullopt},
        {"'abc'", "0", std::nullopt, "Invalid decimal: unknown character"},
        {"NULL", "''", std::nullopt, "Invalid decimal: empty"},
        {"X'00'", "0", std::nullopt, "decimal_compare: BLOB is not a valid money value"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT decimal_compare(") + c.a + ", " + c.b + ")";
        auto st = conn_.prepare(sql);
        ASSERT_TRUE(st) << st.error().text();
        auto row = st->step();
        if (c.error) {
            ASSERT_FALSE(row) << sql;
            EXPECT_EQ(row.error().text(), *c.error) << sql;
            continue;
        }
        ASSERT_TRUE(row && *row) << sql;
        if (!c.order) {
            EXPECT_TRUE(st->column_is_null(0)) << sql;
            continue;
        }
        EXPECT_EQ(st->column_type(0), velmora::db::ColumnType::Integer) << sql;
        EXPECT_EQ(st->column_int64(0), *c.order) << sql;
    }
}

// The table stays empty here: the argument count is checked while the statement is compiled,
// before any row is read.
TEST_F(DecimalAggregates, WrongArgumentCountIsRefusedAtPrepare) {
    EXPECT_FALSE(conn_.prepare("SELECT decimal_sum(a, b) FROM t"));
    EXPECT_FALSE(conn_.prepare("SELECT decimal_sum_product(a) FROM t"));
}

}  // namespace
