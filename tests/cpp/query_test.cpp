// Query building helpers: pagination, placeholders, parameters, LIKE escaping and patterns
// (checked against SQLite itself) and the exact decimal column sum.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "core/validation.hpp"
#include "db/query.hpp"
#include "primitives/decimal.hpp"

using namespace velmora;

namespace {

// Pins the exact SQL text and bound values that the query helpers produce, then runs some of that
// SQL in an in-memory SQLite database to show it selects the intended rows. Text and parameters
// are built separately but meet by position, so the tests check the order of both. Pagination and
// partial updates are table driven: a case struct holds the input and the expected output, and one
// test body serves every case. The decimal sum tests use a fixture with its own connection and
// table, and check failures by their full message.
struct PageCase {
    std::optional<std::uint32_t> limit, offset;
    const char* expected;
};

class Pagination : public ::testing::TestWithParam<PageCase> {};

// The clause is appended in place, so the statement already in the string must survive unchanged.
// A missing limit becomes 500 and a limit above 1000 is cut to 1000, while OFFSET is written only
// when an offset is given.
TEST_P(Pagination, AppendsClause) {
    std::string sql = "SELECT * FROM t ORDER BY id";
    db::append_pagination(sql, GetParam().limit, GetParam().offset);
    EXPECT_EQ(sql, std::string("SELECT * FROM t ORDER BY id") + GetParam().expected);
}

// 1000 and 1001 stand on either side of the cap and both give 1000. Zero is a real value, not an
// absent one: limit 0 stays 0 and offset 0 still writes its clause. The last case shows that the
// offset has no cap, since 4294967295 passes through whole.
INSTANTIATE_TEST_SUITE_P(Cases, Pagination,
                         ::testing::Values(PageCase{std::nullopt, std::nullopt, " LIMIT 500"},
                                           PageCase{20, 40, " LIMIT 20 OFFSET 40"},
                                           PageCase{5000, std::nullopt, " LIMIT 1000"},
                                           PageCase{1000, std::nullopt, " LIMIT 1000"},
                                           PageCase{1001, std::nullopt, " LIMIT 1000"},
                                           PageCase{0, std::nullopt, " LIMIT 0"},
                                           PageCase{std::nullopt, 10, " LIMIT 500 OFFSET 10"},
                                           PageCase{std::nullopt, 0, " LIMIT 500 OFFSET 0"},
                                           PageCase{4294967295u, 4294967295u, " LIMIT 1000 OFFSET 4294967295"}));

TEST(SqlPlaceholders, Counts) {
    // With no values the helper gives NULL, because a comparison with NULL is never true: id IN
    // (NULL) is valid SQL that selects no row.
    EXPECT_EQ(db::sql_placeholders(0), "NULL");
    EXPECT_EQ(db::sql_placeholders(1), "?");
    EXPECT_EQ(db::sql_placeholders(2), "?, ?");
    EXPECT_EQ(db::sql_placeholders(4), "?, ?, ?, ?");
}

TEST(SqlParams, UuidsAreHyphenatedLowerCaseInOrder) {
    // One id is upper case with hyphens, the other 32 bare digits. Both must come out in the same
    // hyphenated lower case form, since SQLite compares ids stored as text character by character.
    std::vector<core::Uuid> ids = {*core::Uuid::parse("FFFFFFFF-0000-4000-8000-00000000000A"),
                                   *core::Uuid::parse("00000000000040008000000000000001")};
    auto params = db::uuids_to_sql_params(ids);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(std::get<std::string>(params[0]), "ffffffff-0000-4000-8000-00000000000a");
    EXPECT_EQ(std::get<std::string>(params[1]), "00000000-0000-4000-8000-000000000001");
    // The values are deliberately out of alphabetical order, so a helper that sorted them would
    // put "a" first and fail.
    std::vector<std::string> texts = {"b", "a"};
    auto sp = db::strings_to_sql_params(texts);
    ASSERT_EQ(sp.size(), 2u);
    EXPECT_EQ(std::get<std::string>(sp[0]), "b");
}

TEST(InList, PlaceholdersAndParamsMatchInSqlite) {
    auto conn = *db::Connection::open(":memory:");
    ASSERT_TRUE(conn.exec("CREATE TABLE t (id TEXT); INSERT INTO t VALUES ('a'), ('b'), ('c');"));
    // Three values need three placeholders. "zz" matches no row and is simply absent from the
    // result, and the rows come back as a, c because of ORDER BY, not because of the order of this
    // list.
    std::vector<std::string> wanted = {"c", "a", "zz"};
    std::string sql = "SELECT id FROM t WHERE id IN (" + db::sql_placeholders(wanted.size()) + ") ORDER BY id";
    auto rows = conn.query_map(sql, db::strings_to_sql_params(wanted),
                               [](const db::Statement& r) { return r.get_text(0); });
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<std::string>{"a", "c"}));
    // The empty list stays valid SQL and matches nothing.
    auto none = conn.query_map("SELECT id FROM t WHERE id IN (" + db::sql_placeholders(0) + ")", {},
                               [](const db::Statement& r) { return r.get_text(0); });
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(EscapeLikePattern, EscapesOnlyTheThreeSpecials) {
    // The two empty strings replace the default prefix and suffix, so the result shows the
    // escaping alone without the surrounding percent signs.
    auto escaped = [](std::string_view text) { return *db::like_pattern("search", text, db::LikeText::Literal, "", ""); };
    // Each percent sign, underscore and backslash gains one backslash in front. Backslash has to
    // be among them because it is the escape character itself, and a bare one would change the
    // meaning of the character after it.
    EXPECT_EQ(escaped("50%_off\\now"), "50\\%\\_off\\\\now");
    EXPECT_EQ(escaped("Plain Text é"), "Plain Text é");
    EXPECT_EQ(escaped(""), "");
}

TEST(EscapeLikePattern, MatchesLiterallyInSqlite) {
    auto conn = *db::Connection::open(":memory:");
    ASSERT_TRUE(conn.exec("CREATE TABLE t (name TEXT);"
                          "INSERT INTO t VALUES ('50% off'), ('500 off'), ('a_b'), ('axb'), ('c\\d');"));
    auto count = [&](std::string_view search) {
        std::string pattern = *db::like_pattern("search", search, db::LikeText::Literal);
        // SQLite's LIKE has no escape character unless the ESCAPE clause names one. Without it the
        // added backslashes would be matched as ordinary text and these searches would miss their
        // rows.
        return *conn.query_row("SELECT COUNT(*) FROM t WHERE name LIKE ? ESCAPE '\\'",
                               std::vector<db::SqlValue>{pattern},
                               [](const db::Statement& r) { return r.get_int64(0); });
    };
    // Unescaped, the pattern would also match '500 off' and the count would be 2. In the same way
    // a_b would also find 'axb', as an underscore stands for any one character.
    EXPECT_EQ(count("50%"), 1);
    EXPECT_EQ(count("a_b"), 1);
    EXPECT_EQ(count("c\\d"), 1);
    EXPECT_EQ(count("OFF"), 2);  // LIKE ignores ASCII case; escaping keeps that
}

TEST(LikePattern, WrapsTheTextWildcardsKeptOrEscaped) {
    using db::LikeText;
    // In this mode the text goes in untouched, so the caller's own percent signs and underscores
    // keep working as wildcards inside the default wrapping.
    EXPECT_EQ(*db::like_pattern("search", "50%_off\\", LikeText::Wildcards), "%50%_off\\%");
    EXPECT_EQ(*db::like_pattern("search", "50%_off\\", LikeText::Literal), "%50\\%\\_off\\\\%");
    // An empty prefix anchors the match at the start of the column: SN-% finds values that begin
    // with SN-, not those that merely contain it.
    EXPECT_EQ(*db::like_pattern("serial_prefix", "SN-", LikeText::Wildcards, "", "%"), "SN-%");
    // The double quotes are part of the pattern, so US is found only as a complete quoted word and
    // not inside a longer one such as "USA".
    EXPECT_EQ(*db::like_pattern("country", "US", LikeText::Wildcards, "%\"", "\"%"), "%\"US\"%");
    // An empty search gives a pattern that matches any text, though not NULL.
    EXPECT_EQ(*db::like_pattern("search", "", LikeText::Literal), "%%");
}

TEST(LikePattern, RefusesATextHoldingANulWhereverItStands) {
    // The explicit lengths are needed because building a string from a plain literal stops at the
    // first NUL, which would turn the first two cases into empty strings. The four texts put the
    // NUL alone, first, in the middle and last.
    for (const std::string& text : {std::string("\0", 1), std::string("\0a", 2), std::string("a\0b", 3),
                                    std::string("a\0", 2)}) {
        // The same fault the Python layer raises as its ValueError.
        EXPECT_EQ(velmora::core::search_text_fault("name", text), "name cannot contain a NUL character");
        for (db::LikeText kind : {db::LikeText::Wildcards, db::LikeText::Literal}) {
            auto refused = db::like_pattern("name", text, kind);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().message(), "Validation error: name cannot contain a NUL character");
        }
    }
    // Wildcards, backslashes and the empty text are not faults; only the NUL is refused.
    EXPECT_EQ(velmora::core::search_text_fault("name", "50%_off\\"), std::nullopt);
    EXPECT_EQ(velmora::core::search_text_fault("name", ""), std::nullopt);
}

// Gives each test a fresh in-memory table. Rows are grouped by grp, and amount is text so that
// decimals are stored digit for digit.
class SumDecimalColumn : public ::testing::Test {
protected:
    void SetUp() override {
        conn = std::move(*db::Connection::open(":memory:"));
        ASSERT_TRUE(conn.exec("CREATE TABLE lines (grp TEXT, amount TEXT, n INTEGER)"));
    }
    // An absent amount is bound as SQL NULL through std::monostate, which keeps it distinct from
    // an empty string.
    void insert(const char* grp, std::optional<std::string> amount) {
        std::vector<db::SqlValue> p{std::string(grp)};
        if (amount) p.emplace_back(*amount);
        else p.emplace_back(std::monostate{});
        ASSERT_TRUE(conn.execute("INSERT INTO lines (grp, amount, n) VALUES (?, ?, 1)", p));
    }
    // The column name is joined into the SQL because an identifier cannot be bound, while the
    // group is bound as a value. The table and column names are passed again as the label for
    // error messages.
    core::Result<primitives::Decimal> sum(const char* grp, const char* column = "amount") {
        std::string sql = std::string("SELECT ") + column + " FROM lines WHERE grp = ?";
        return db::sum_decimal_column(conn, sql, std::vector<db::SqlValue>{std::string(grp)}, "lines", column);
    }
    db::Connection conn;
};

TEST_F(SumDecimalColumn, NoRowsIsZero) {
    auto s = sum("none");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->is_zero());
}

TEST_F(SumDecimalColumn, AddsExactlySkippingNullAndEmpty) {
    insert("a", "1.10");
    insert("a", std::nullopt);
    insert("a", "");
    insert("a", "2.205");
    auto s = sum("a");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    // 1.10 + 2.205 is exactly 3.305; binary floating point could not hold these amounts exactly.
    EXPECT_EQ(s->to_string(), "3.305");
}

// The sum stops at the first text it cannot parse, so the message names 'abc' and not the later
// 'also bad'. The valid 1 before it does not produce a partial result.
TEST_F(SumDecimalColumn, FailuresAreExact) {
    insert("bad", "1");
    insert("bad", "abc");
    insert("bad", "also bad");
    auto s = sum("bad");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Database error: Invalid decimal for lines.amount: 'abc' - Invalid decimal: unknown character");

    // A number computed in SQL is not stored decimal text.
    auto n = sum("bad", "n");
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message(), "Database error: Invalid column type Integer at index: 0, name: n");

    // The statement has one placeholder and gets no values. SQLite treats an unbound placeholder
    // as NULL, so without this check the query would match nothing and look like a sum of zero.
    auto count = db::sum_decimal_column(conn, "SELECT amount FROM lines WHERE grp = ?", {}, "lines", "amount");
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message(),
              "Database error: Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(SumDecimalColumn, OverflowIsReportedNotWrapped) {
    // This value is 2^96 - 1. It is readable on its own, and so is 1, but their sum no longer
    // fits, so the failure comes from the addition and not from parsing.
    insert("big", "79228162514264337593543950335");
    insert("big", "1");
    auto s = sum("big");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Database error: lines.amount: decimal overflow");
}

TEST(PartialUpdate, PutsUpdatedAtFirstAndTheIdLast) {
    // The second argument is bound to updated_at, the first assignment. Later values must follow
    // in the order of their calls, because the placeholders are matched by position.
    db::PartialUpdate update("production_batches", "T");
    update.set("name = ?", std::string("B"));
    update.set("status = ?", std::string("completed"));
    const core::Uuid id = *core::Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    update.where_id(id);
    EXPECT_EQ(update.sql(), "UPDATE production_batches SET updated_at = ?, name = ?, status = ? WHERE id = ?");
    EXPECT_EQ(update.params(), (db::SqlParams{std::string("T"), std::string("B"), std::string("completed"),
                                             std::string("7d444840-9dc0-11d1-b245-5ffdce74fad2")}));
}

// The build member is a plain function pointer, which only lambdas without captures convert to.
// They can still use kRowId because it lives at namespace scope.
struct UpdateShapeCase {
    const char* name;
    void (*build)(db::PartialUpdate&);
    const char* sql;
    db::SqlParams params;
};

class PartialUpdateShape : public ::testing::TestWithParam<UpdateShapeCase> {};

// Already in the hyphenated lower case form, so parsing it and binding the result gives back this
// same text in the expected parameters.
const char* const kRowId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

TEST_P(PartialUpdateShape, BuildsTheStatementAndBindsInOrder) {
    db::PartialUpdate update("t", "T");
    GetParam().build(update);
    EXPECT_EQ(update.sql(), GetParam().sql);
    EXPECT_EQ(update.params(), GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialUpdateShape,
    ::testing::Values(
        UpdateShapeCase{"NoFieldsStampsOnly",
                        [](db::PartialUpdate& u) { u.where_id(*core::Uuid::parse(kRowId)); },
                        "UPDATE t SET updated_at = ? WHERE id = ?",
                        {std::string("T"), std::string(kRowId)}},
        UpdateShapeCase{"ClearableAbsentPresentAndCleared",
                        [](db::PartialUpdate& u) {
                            // The three calls cover the three meanings: std::nullopt leaves the
                            // column out of the statement, a value is bound, and an empty optional
                            // string still assigns the column but binds NULL.
                            u.set_clearable("a = ?", std::nullopt);
                            u.set_clearable("b = ?", std::optional<std::string>("x"));
                            u.set_clearable("c = ?", std::optional<std::string>());
                            u.where_id(*core::Uuid::parse(kRowId));
                        },
                        "UPDATE t SET updated_at = ?, b = ?, c = ? WHERE id = ?",
                        {std::string("T"), std::string("x"), std::monostate{}, std::string(kRowId)}},
        UpdateShapeCase{"FixedAssignmentBindsNothing",
                        [](db::PartialUpdate& u) {
                            // A fixed assignment adds text but no parameter, so "open" must still
                            // land on the placeholder of status.
                            u.set_fixed("version = version + 1");
                            u.set("status = ?", std::string("open"));
                            u.where_id(*core::Uuid::parse(kRowId));
                        },
                        "UPDATE t SET updated_at = ?, version = version + 1, status = ? WHERE id = ?",
                        {std::string("T"), std::string("open"), std::string(kRowId)}},
        UpdateShapeCase{"VersionCheckedWrite",
                        [](db::PartialUpdate& u) {
                            u.set("name = ?", std::string("N"));
                            // Adds both the version increment and the version condition. If the
                            // stored version is not 4, the statement matches no row, so a stale
                            // write changes nothing.
                            u.where_id_at_version(*core::Uuid::parse(kRowId), 4);
                        },
                        "UPDATE t SET updated_at = ?, name = ?, version = version + 1 WHERE id = ? AND version = ?",
                        {std::string("T"), std::string("N"), std::string(kRowId), std::int64_t{4}}},
        UpdateShapeCase{"WhereOnOtherKeys",
                        [](db::PartialUpdate& u) {
                            u.set("flag = ?", std::int64_t{1});
                            // The condition brings its own values, which are added after those of
                            // the assignments, as its placeholders come last in the text.
                            u.where("id = ? AND parent_id = ?", db::SqlParams{std::string("L"), std::string("P")});
                        },
                        "UPDATE t SET updated_at = ?, flag = ? WHERE id = ? AND parent_id = ?",
                        {std::string("T"), std::int64_t{1}, std::string("L"), std::string("P")}}),
    [](const ::testing::TestParamInfo<UpdateShapeCase>& info) { return std::string(info.param.name); });

TEST(PartialUpdate, WithoutTimestampHoldsOnlyTheGivenFields) {
    // Without the timestamp there may be nothing to assign, and UPDATE with an empty SET list is
    // not valid SQL. The has_assignments call lets a caller find that out before running the
    // statement.
    db::PartialUpdate empty = db::PartialUpdate::without_timestamp("accounts");
    EXPECT_FALSE(empty.has_assignments());

    db::PartialUpdate update = db::PartialUpdate::without_timestamp("accounts");
    update.set("name = ?", std::string("Cash"));
    update.set("status = ?", std::string("active"));
    update.where_id(*core::Uuid::parse(kRowId));
    EXPECT_TRUE(update.has_assignments());
    EXPECT_EQ(update.sql(), "UPDATE accounts SET name = ?, status = ? WHERE id = ?");
    EXPECT_EQ(update.params(),
              (db::SqlParams{std::string("Cash"), std::string("active"), std::string(kRowId)}));
}

}  // namespace
