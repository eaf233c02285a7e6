// Tests of the renewal of seeded values on migrations of the tests' own: every
// value a migration takes from the clock or draws at random is found by
// comparing two runs (a key stored again as a reference is found as its copy),
// a database made from the image gets them afresh with its references, indexes
// and triggers as a run at its open leaves them, and a seeded value of any
// other kind is named as one that cannot be renewed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "db/files/seed_renewal.hpp"
#include "child_process_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::EmbeddedMigration;
using velmora::db::FreshValue;
using velmora::db::MigratedImage;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

// Checks the renewal at three levels. Small migrations are first built into an image, and the list
// of values found to change is compared with what the SQL is known to draw; databases written from
// that image are then read back beside the image itself. Next, hand-made Renewal lists are passed
// to holds_together, one broken in a single way at a time. Last, PreparedRenewal is run on an
// in-memory table whose rows and renewal list are generated to match. This key expression is
// spliced into both the seeding migration and that table, so the two draw keys of the same form.
constexpr const char* kUuid4 =
    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
    "substr(lower(hex(randomblob(2))), 2) || '-' || "
    "substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || "
    "lower(hex(randomblob(6)))";

// Parents with drawn keys and three kinds of stamps, children that refer to
// them and hold draws of every other shape, an index over a drawn column and
// a trigger that would overwrite a stamp on any update.
const std::string kSeeding = std::string(R"(
CREATE TABLE parents (
    id TEXT PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    day TEXT NOT NULL,
    stamp TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE children (
    id TEXT PRIMARY KEY,
    parent_id TEXT NOT NULL REFERENCES parents(id) ON DELETE CASCADE,
    token TEXT NOT NULL,
    salt BLOB NOT NULL,
    lucky INTEGER NOT NULL,
    label TEXT NOT NULL
);
CREATE INDEX children_token ON children(token);
CREATE TRIGGER parents_touched AFTER UPDATE ON parents
BEGIN
    UPDATE parents SET stamp = 'touched' WHERE id = NEW.id;
END;
WITH seed(code) AS (VALUES ('A'), ('B'), ('C'))
INSERT INTO parents (id, code, day, stamp)
SELECT )") + kUuid4 + R"(, code, date('now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM seed;
INSERT INTO children (id, parent_id, token, salt, lucky, label)
SELECT )" + kUuid4 + R"(, p.id, lower(hex(randomblob(16))), randomblob(8), random(), 'child of ' || p.code
FROM parents AS p, (SELECT 1 UNION ALL SELECT 2) ORDER BY p.code;
)";

// The migration is recorded in _migrations when it runs, which is why the expected values below
// include one applied_at.
const EmbeddedMigration kSeedingList[] = {{"001_seeded", kSeeding}};

// Values come back as text whatever their column type, so integers are compared as strings such as
// "1".
std::vector<std::vector<std::string>> rows(Connection& c, const std::string& sql) {
    return velmora::testing::query_rows(c, sql);
}

// Asks SQLite itself for the time, so the result has the same clock and text format as the stored
// stamps. These formats have a fixed width with the largest unit first, so comparing them as
// strings compares them as times.
std::string now_by(const std::string& expression) {
    auto c = Connection::open(":memory:");
    auto v = c->query_row("SELECT " + expression, {},
                          [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    return v ? *v : std::string();
}

// A file database made from `image`, as the pool writes one.
Connection written(const MigratedImage& image, const std::string& path) {
    velmora::testing::write_fresh_database(image, path);
    auto c = Connection::open(path);
    EXPECT_TRUE(c);
    return std::move(*c);
}

TEST(SeedRenewal, FindsEveryClockValueAndDrawAndMakesThemAfreshForEachDatabase) {
    auto built = velmora::db::build_migrated_image(kSeedingList);
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_TRUE(built->renewal) << built->renewal.error();
    const velmora::db::Renewal& renewal = *built->renewal;

    // Which values are renewed, and how: column by column, the form and its count.
    std::map<std::tuple<std::string, std::string, FreshValue, std::uint32_t>, int> found;
    for (const auto& v : renewal.values) {
        // The table and column of a value are indexes into renewal.names, and copy_of is an index
        // into renewal.values. Counting by name, form and length leaves the order of the entries
        // out of the comparison.
        ++found[{renewal.names[v.table], renewal.names[v.column], v.form, v.bytes}];
        if (v.form == FreshValue::Copy) {
            const auto& source = renewal.values[v.copy_of];
            EXPECT_EQ(renewal.names[source.table] + "." + renewal.names[source.column], "parents.id");
        }
    }
    // Three parents with two children each give the counts of 3 and 6. The byte count is set for
    // the two forms whose length varies: a token is 16 random bytes written as 32 digits, a salt 8
    // raw bytes. A parent_id is a Copy although it reads as a UUID, because a fresh draw would cut
    // the child from its parent. The columns code and label are absent, as both runs write them
    // alike.
    const std::map<std::tuple<std::string, std::string, FreshValue, std::uint32_t>, int> expected = {
        {{"_migrations", "applied_at", FreshValue::Datetime, 0}, 1},
        {{"parents", "id", FreshValue::Uuid4, 0}, 3},
        {{"parents", "day", FreshValue::Date, 0}, 3},
        {{"parents", "stamp", FreshValue::IsoMillis, 0}, 3},
        {{"parents", "created_at", FreshValue::Datetime, 0}, 3},
        {{"children", "id", FreshValue::Uuid4, 0}, 6},
        {{"children", "parent_id", FreshValue::Copy, 0}, 6},
        {{"children", "token", FreshValue::LowerHex, 16}, 6},
        {{"children", "salt", FreshValue::RandomBlob, 8}, 6},
        {{"children", "lucky", FreshValue::RandomInteger, 0}, 6},
    };
    EXPECT_EQ(found, expected);

    const MigratedImage image{velmora::db::sparse_image(built->bytes), renewal};
    TempDir dir;
    const std::string image_path = dir.file("image.db");
    {
        // The image's bytes are written out unrenewed, so this database keeps the values of the
        // build and serves as the baseline for the two renewed ones. O_EXCL makes the open fail if
        // the file already exists.
        const int fd = ::open(image_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, built->bytes.data(), built->bytes.size()), static_cast<ssize_t>(built->bytes.size()));
        ::close(fd);
    }
    auto original = Connection::open(image_path);
    ASSERT_TRUE(original);

    // The clock is read before and after both databases are written, so a renewed stamp must lie
    // between the two readings, ends included. A stamp kept from the build could still fall in the
    // same second, so the millisecond form gives the sharper check.
    const std::string before = now_by("datetime('now')");
    const std::string before_iso = now_by("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    Connection first = written(image, dir.file("first.db"));
    Connection second = written(image, dir.file("second.db"));
    const std::string after = now_by("datetime('now')");
    const std::string after_iso = now_by("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");

    // Gives 27 values for each database: 3 parent ids, 6 child ids, 6 tokens, 6 salts and 6
    // integers. UNION ALL is needed because UNION would drop duplicates before they could be
    // counted. The parent_id column is left out, since it repeats parent ids by design.
    const std::string drawn =
        "SELECT id FROM parents UNION ALL SELECT id FROM children UNION ALL SELECT token FROM children "
        "UNION ALL SELECT hex(salt) FROM children UNION ALL SELECT lucky FROM children";
    std::set<std::string> seen;
    std::size_t count = 0;
    for (Connection* c : {&*original, &first, &second}) {
        for (const auto& row : rows(*c, drawn)) {
            seen.insert(row[0]);
            ++count;
        }
    }
    // Three databases give 81 values, and the set must hold as many; a repeat inside one database
    // would fail this too.
    EXPECT_EQ(seen.size(), count) << "a drawn value is shared between databases";

    for (Connection* c : {&first, &second}) {
        SCOPED_TRACE(c == &first ? "first" : "second");
        EXPECT_EQ(rows(*c, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
        EXPECT_TRUE(rows(*c, "PRAGMA foreign_key_check").empty());
        // Every child still belongs to its own parent, found through the renewed keys.
        EXPECT_EQ(rows(*c, "SELECT c.label, p.code FROM children AS c JOIN parents AS p ON p.id = c.parent_id "
                           "ORDER BY c.rowid"),
                  (std::vector<std::vector<std::string>>{{"child of A", "A"}, {"child of A", "A"},
                                                         {"child of B", "B"}, {"child of B", "B"},
                                                         {"child of C", "C"}, {"child of C", "C"}}));
        for (const auto& row : rows(*c, "SELECT id, day, stamp, created_at FROM parents")) {
            // 32 digits and 4 dashes make 36. After groups of 8 and 4 digits with their dashes,
            // index 14 is the version digit, and index 19, after the next group, is the variant
            // digit.
            EXPECT_EQ(row[0].size(), 36u);
            EXPECT_EQ(row[0][14], '4') << row[0];
            EXPECT_NE(std::string("89ab").find(row[0][19]), std::string::npos) << row[0];
            // The first ten characters of a datetime are its date. Either reading is accepted, as
            // midnight may pass while the databases are written.
            EXPECT_TRUE(row[1] == before.substr(0, 10) || row[1] == after.substr(0, 10)) << row[1];
            EXPECT_GE(row[2], before_iso);  // the trigger did not fire on the renewal
            // A fired trigger would have left 'touched' here. That sorts after any text that
            // starts with a digit, so it passes the lower bound and it is this upper bound that
            // catches it.
            EXPECT_LE(row[2], after_iso);
            EXPECT_GE(row[3], before);
            EXPECT_LE(row[3], after);
        }
        for (const auto& row : rows(*c, "SELECT length(token), length(salt), typeof(lucky) FROM children")) {
            EXPECT_EQ(row, (std::vector<std::string>{"32", "8", "integer"}));
        }
        for (const auto& row : rows(*c, "SELECT applied_at FROM _migrations")) {
            EXPECT_GE(row[0], before);
            EXPECT_LE(row[0], after);
        }
        // The index finds every token by its new value.
        EXPECT_EQ(rows(*c, "SELECT COUNT(*) FROM children AS c WHERE c.token IN "
                           "(SELECT token FROM children INDEXED BY children_token)"),
                  (std::vector<std::vector<std::string>>{{"6"}}));
        // What no clock or chance made is as the migrations wrote it.
        const std::string codes = "SELECT code FROM parents ORDER BY rowid";
        // Read in rowid order, so this also shows that each code still sits in the same row order
        // as in the image.
        EXPECT_EQ(rows(*c, codes), rows(*original, codes));
    }
}

struct Unrenewable {
    const char* label;
    const char* sql;
    // The complete error text, with the table, and where there is one the column and row, at
    // fault.
    const char* reason;
};

class UnrenewableSeed : public ::testing::TestWithParam<Unrenewable> {};

TEST_P(UnrenewableSeed, IsNamedWithWhereItLies) {
    const EmbeddedMigration list[] = {{"001_seeded", GetParam().sql}};
    auto built = velmora::db::build_migrated_image(list);
    ASSERT_TRUE(built) << built.error().message();
    // Two results are nested here: the build itself succeeds and still yields bytes, while the
    // renewal inside it carries the reason why these values cannot be made afresh.
    ASSERT_FALSE(built->renewal);
    EXPECT_EQ(built->renewal.error(), GetParam().reason);

    // Such an image makes no database: the migrations are to run at the open instead.
    const MigratedImage image{velmora::db::sparse_image(built->bytes), std::nullopt};
    auto fresh = velmora::db::fresh_database(image);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message(),
              "Database error: Database error: the migrated image has no renewal of its seeded values");
}

// Each case departs from a known form in one respect. ShiftedClock has a valid datetime that lies
// a day off the clock, and its first row is the same in both runs, so row 2 is the one named. The
// first UUID case has version 1 with a valid variant digit, the second has version 4 with the
// variant digit 7, and the third differs in letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnrenewableSeed,
    ::testing::Values(
        Unrenewable{"ShiftedClock",
                    "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('fixed'), (datetime('now', '+1 day'));",
                    "the value of t.x of row 2 differs between the two runs and is neither a clock value nor a "
                    "random draw of a known form"},
        Unrenewable{"RandomReal", "CREATE TABLE t (x REAL); INSERT INTO t VALUES (abs(random()) / 3.0);",
                    "the value of t.x of row 1 differs between the two runs and is neither a clock value nor a "
                    "random draw of a known form"},
        // Keys that look like the migrations' but are not version-4 UUIDs in their text form.
        Unrenewable{"UuidOfAnotherVersion",
                    "CREATE TABLE t (x TEXT); INSERT INTO t VALUES (lower(hex(randomblob(4))) || '-' || "
                    "lower(hex(randomblob(2))) || '-1' || substr(lower(hex(randomblob(2))), 2) || '-a' || "
                    "substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))));",
                    "the value of t.x of row 1 differs between the two runs and is neither a clock value nor a "
                    "random draw of a known form"},
        Unrenewable{"UuidWithoutTheVariantBits",
                    "CREATE TABLE t (x TEXT); INSERT INTO t VALUES (lower(hex(randomblob(4))) || '-' || "
                    "lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-7' || "
                    "substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))));",
                    "the value of t.x of row 1 differs between the two runs and is neither a clock value nor a "
                    "random draw of a known form"},
        Unrenewable{"UuidInUpperCase",
                    "CREATE TABLE t (x TEXT); INSERT INTO t VALUES (hex(randomblob(4)) || '-' || "
                    "hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-A' || "
                    "substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)));",
                    "the value of t.x of row 1 differs between the two runs and is neither a clock value nor a "
                    "random draw of a known form"},
        Unrenewable{"DrawnKeyWithoutRowid",
                    "CREATE TABLE w (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID; "
                    "INSERT INTO w VALUES (lower(hex(randomblob(8))), 1);",
                    "table w holds values that differ between the two runs and has no rowid to renew them by"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SeedRenewal, OnlyARenewalThatHoldsTogetherIsUsed) {
    using velmora::db::Renewal;
    using velmora::db::RenewedValue;
    // The fields of an entry are table, column, rowid, form, bytes and copy_of. So the list draws
    // t.id of row 1 as a UUID, t.id of row 2 as 4 bytes in hex, and sets t.ref of row 1 to a copy
    // of entry 0. Copies come after the drawn values they are taken from.
    const Renewal good{{"t", "id", "ref"},
                       {{0, 1, 1, FreshValue::Uuid4, 0, 0}, {0, 1, 2, FreshValue::LowerHex, 4, 0},
                        {0, 2, 1, FreshValue::Copy, 0, 0}}};
    EXPECT_TRUE(velmora::db::holds_together(good));
    // Each change breaks one rule of the good list. Column 3 is one past the last of the three
    // names; copy_of 2 makes entry 2 refer to itself, where an earlier entry is required; and
    // rowid 1 in entry 1 names the same table, column and row as entry 0.
    struct Case {
        const char* label;
        std::function<void(Renewal&)> spoil;
    } cases[] = {
        {"a name it does not carry", [](Renewal& r) { r.values[0].column = 3; }},
        {"a copy of a later entry", [](Renewal& r) { r.values[2].copy_of = 2; }},
        {"a copy of a copy", [](Renewal& r) { r.values.push_back({0, 2, 2, FreshValue::Copy, 0, 2}); }},
        {"a drawn value after the copies", [](Renewal& r) { r.values.push_back({0, 1, 3, FreshValue::Date, 0, 0}); }},
        {"one value renewed twice", [](Renewal& r) { r.values[1].rowid = 1; }},
        {"a draw of no bytes", [](Renewal& r) { r.values[1].bytes = 0; }},
        {"a form that does not exist", [](Renewal& r) { r.values[0].form = static_cast<FreshValue>(99); }},
    };
    for (const Case& c : cases) {
        // Starts from the good list each time, so that a rejection is due to this one change.
        Renewal spoiled = good;
        c.spoil(spoiled);
        EXPECT_FALSE(velmora::db::holds_together(spoiled)) << c.label;
    }
}

// A table of `count` keys drawn as the migrations draw them, with a trigger
// that would stamp a row whose key changes and a column for references.
Connection keyed_table(int count) {
    auto c = Connection::open(":memory:");
    EXPECT_TRUE(c);
    // The recursive query inserts one row for each number from 1 to count, giving the rowids that
    // keys_renewal names; it starts with a row before it tests the limit, so count must be at
    // least 1. The trigger watches id alone, so setting the column other does not mark a row as
    // touched.
    EXPECT_TRUE(c->exec(std::string("CREATE TABLE keys (id TEXT PRIMARY KEY, touched INTEGER NOT NULL DEFAULT 0, "
                                    "other TEXT REFERENCES keys(id)); "
                                    "CREATE TRIGGER keys_touched AFTER UPDATE OF id ON keys "
                                    "BEGIN UPDATE keys SET touched = 1 WHERE rowid = NEW.rowid; END; "
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
                        std::to_string(count) + ") INSERT INTO keys (id) SELECT " + kUuid4 + " FROM n;"));
    return std::move(*c);
}

velmora::db::Renewal keys_renewal(int count) {
    velmora::db::Renewal renewal{{"keys", "id"}, {}};
    // Rowids start at 1, as in keyed_table, and both counts must agree for a renewal to find its
    // rows. The column other is not listed, so references held there are not renewed.
    for (int i = 1; i <= count; ++i) renewal.values.push_back({0, 1, i, FreshValue::Uuid4, 0, 0});
    return renewal;
}

int setting_of(Connection& c, int setting) {
    int on = -1;
    // A negative value asks SQLite to report the setting without changing it. The result starts at
    // -1, so a failed call cannot be taken for off or on.
    EXPECT_EQ(sqlite3_db_config(c.handle(), setting, -1, &on), SQLITE_OK);
    return on;
}

// Prepared once, renewed again and again: every key is a version-4 UUID in
// the migrations' text, each renewal's keys are its own, and all four variant
// digits turn up.
TEST(PreparedRenewal, DrawsKeysOfTheMigrationsFormAfreshAtEveryRenewal) {
    constexpr int kKeys = 200;
    Connection c = keyed_table(kKeys);
    auto prepared = velmora::db::PreparedRenewal::prepare(c, keys_renewal(kKeys));
    ASSERT_TRUE(prepared) << prepared.error().text();
    std::set<std::string> seen;
    std::set<char> variants;
    // The keys the table was made with go in first, so a renewal that left a key in place would be
    // noticed as well.
    for (const auto& row : rows(c, "SELECT id FROM keys")) seen.insert(row[0]);
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(prepared->renew());
        for (const auto& row : rows(c, "SELECT id FROM keys")) {
            const std::string& id = row[0];
            ASSERT_EQ(id.size(), 36u) << id;
            for (std::size_t i = 0; i < id.size(); ++i) {
                // With groups of 8, 4, 4, 4 and 12 digits, the dashes fall at 8, 13, 18 and 23.
                if (i == 8 || i == 13 || i == 18 || i == 23) {
                    ASSERT_EQ(id[i], '-') << id;
                } else {
                    ASSERT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
                }
            }
            ASSERT_EQ(id[14], '4') << id;
            ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
            variants.insert(id[19]);
            seen.insert(id);
        }
    }
    // 200 keys from the start and 5 rounds of 200 make 1200 different keys.
    EXPECT_EQ(seen.size(), 6u * kKeys) << "a renewal drew a key drawn before";
    // Gathered over 1000 draws of one digit out of four, so a missing digit points to the draw and
    // not to chance.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    // This is the index SQLite makes by itself for the text primary key. INDEXED BY makes the
    // query fail rather than fall back to a table scan, so the full count shows that the new keys
    // are in the index.
    EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM keys INDEXED BY sqlite_autoindex_keys_1 WHERE id IN (SELECT id FROM keys)"),
              (std::vector<std::vector<std::string>>{{std::to_string(kKeys)}}));
}

// On a connection that checks foreign keys and fires triggers, a renewal
// does neither, and leaves both on again, after a failed renewal too.
TEST(PreparedRenewal, KeepsTriggersAndForeignKeysOffOnlyWhileItRenews) {
    Connection c = keyed_table(3);
    // A reference that the renewal leaves behind: checked, the renewal of the key would fail.
    ASSERT_TRUE(c.exec("UPDATE keys SET other = (SELECT id FROM keys WHERE rowid = 1) WHERE rowid = 2; "
                       "PRAGMA foreign_keys = ON"));
    auto prepared = velmora::db::PreparedRenewal::prepare(c, keys_renewal(3));
    ASSERT_TRUE(prepared) << prepared.error().text();
    // The key of row 1 changes while row 2 still refers to the old one. With foreign keys enforced
    // SQLite would reject that update, so success shows that the checks were off.
    ASSERT_TRUE(prepared->renew());
    // The trigger sets touched to 1 on a change of id, so a sum of 0 means that it fired for none
    // of the three rows.
    EXPECT_EQ(rows(c, "SELECT SUM(touched) FROM keys"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(setting_of(c, SQLITE_DBCONFIG_ENABLE_TRIGGER), 1);
    EXPECT_EQ(setting_of(c, SQLITE_DBCONFIG_ENABLE_FKEY), 1);
    EXPECT_EQ(rows(c, "PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));

    // A row gone: nothing of the renewal stays, and the settings are back.
    ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF; DELETE FROM keys WHERE rowid = 3; PRAGMA foreign_keys = ON"));
    const auto before = rows(c, "SELECT id FROM keys ORDER BY rowid");
    // The same prepared renewal is used again, now with three rows named and two left in the
    // table.
    auto failed = prepared->renew();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "the database does not hold the rows of keys that its renewal names");
    // A failed renewal must end its own transaction; left open, it would hold up later work on the
    // connection and keep a partial change pending.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(rows(c, "SELECT id FROM keys ORDER BY rowid"), before);
    EXPECT_EQ(setting_of(c, SQLITE_DBCONFIG_ENABLE_TRIGGER), 1);
    EXPECT_EQ(setting_of(c, SQLITE_DBCONFIG_ENABLE_FKEY), 1);
}

TEST(PreparedRenewal, IsNotMadeOfARenewalThatDoesNotHoldTogether) {
    Connection c = keyed_table(1);
    velmora::db::Renewal spoiled = keys_renewal(1);
    // The names are keys and id, at indexes 0 and 1, so column 2 points past the end. The refusal
    // comes from prepare, before anything is renewed.
    spoiled.values[0].column = 2;
    auto prepared = velmora::db::PreparedRenewal::prepare(c, spoiled);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(), "the renewal does not hold together");
}

}  // namespace
