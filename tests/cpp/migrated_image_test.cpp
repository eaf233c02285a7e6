// Tests of the migrated image: a database made from the one the build carries
// holds exactly what the runner gives at its open, its seeded clock values
// and random draws made afresh; the carried renewal is the one the runner
// finds; and a process whose SQLite does not fit the image (another release,
// FTS5 where the image has none or the other way round) or an image that does
// not hold together gets the runner's image instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "db/connection_setup.hpp"
#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "db/migrations.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::DatabaseImage;
using velmora::db::ImageExtent;
using velmora::db::ImageOrigin;
using velmora::db::MigratedImage;
using velmora::db::PrebuiltImage;
using velmora::db::Renewal;
using velmora::db::RenewedValue;
using velmora::db::SqlResult;
using velmora::db::SqlValue;
using velmora::db::Statement;
using velmora::testing::TempDir;

// What a database holds that an open compares: its schema objects, its history
// without the dates, the rows of every table, and those rows themselves with
// the renewed values left out.
struct Contents {
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> objects;
    std::vector<std::tuple<std::int64_t, std::string, std::string>> history;
    std::vector<std::pair<std::string, std::int64_t>> row_counts;
    std::map<std::string, std::vector<std::vector<SqlValue>>> rows;
};

std::string text_or_null(const Statement& st, int col) {
    return st.column_is_null(col) ? "<null>" : std::string(st.column_text(col));
}

// A database file that `image` makes, as the pool writes it.
std::string written(const MigratedImage& image, const std::string& path) {
    velmora::testing::write_fresh_database(image, path);
    return velmora::testing::read_file(path);
}

// The contents of the database file at `path`; the cells `renewed` names read
// as NULL.
Contents contents_of(const std::string& path, const Renewal& renewed) {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error().text();
    if (!conn) return {};
    // Set up as the pool sets a connection up: the FTS5 tables need nothing
    // more, and the header says WAL.
    EXPECT_TRUE(velmora::db::configure_connection(*conn));
    Contents out;
    auto objects = conn->query_map(
        "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", {},
        [](const Statement& st) -> SqlResult<std::tuple<std::string, std::string, std::string, std::string>> {
            return std::tuple{text_or_null(st, 0), text_or_null(st, 1), text_or_null(st, 2), text_or_null(st, 3)};
        });
    EXPECT_TRUE(objects);
    if (objects) out.objects = *objects;
    auto history = conn->query_map(
        "SELECT id, name, checksum FROM _migrations ORDER BY id", {},
        [](const Statement& st) -> SqlResult<std::tuple<std::int64_t, std::string, std::string>> {
            return std::tuple{st.column_int64(0), text_or_null(st, 1), text_or_null(st, 2)};
        });
    EXPECT_TRUE(history);
    if (history) out.history = *history;
    std::set<std::tuple<std::string, std::int64_t, std::string>> left_out;  // table, rowid, column
    for (const auto& v : renewed.values) {
        left_out.emplace(renewed.names[v.table], v.rowid, renewed.names[v.column]);
    }
    for (const auto& [type, name, table, sql] : out.objects) {
        if (type != "table" || sql.find("VIRTUAL TABLE") != std::string::npos) continue;
        auto st = conn->prepare("SELECT rowid, * FROM \"" + name + "\" ORDER BY rowid");
        const bool has_rowid = st.has_value();
        if (!has_rowid) st = conn->prepare("SELECT * FROM \"" + name + "\" ORDER BY 1");
        EXPECT_TRUE(st) << name;
        if (!st) continue;
        auto& rows = out.rows[name];
        while (st->step().value_or(false)) {
            std::vector<SqlValue> row;
            for (int c = 0; c < st->column_count(); ++c) {
                const bool renewed_cell =
                    has_rowid && left_out.contains({name, st->column_int64(0), std::string(st->column_name(c))});
                row.push_back(renewed_cell ? SqlValue() : st->column_value(c));
            }
            rows.push_back(std::move(row));
        }
        out.row_counts.emplace_back(name, static_cast<std::int64_t>(rows.size()));
    }
    return out;
}

SqlValue evaluated(const std::string& expression) {
    auto conn = Connection::open(":memory:");
    auto v = conn->query_row("SELECT " + expression, {},
                             [](const Statement& st) -> SqlResult<SqlValue> { return st.column_value(0); });
    return v ? *v : SqlValue();
}

std::string sqlite_now() { return std::get<std::string>(evaluated("datetime('now')")); }

ImageOrigin origin_here() {
    auto conn = Connection::open(":memory:");
    return velmora::db::running_origin(*conn);
}

bool is_clock(velmora::db::FreshValue form) {
    using velmora::db::FreshValue;
    return form >= FreshValue::Datetime && form <= FreshValue::UnixEpoch;
}

// The image itself as a database in memory.
Connection opened(const DatabaseImage& image) {
    auto conn = Connection::open(":memory:");
    EXPECT_TRUE(conn);
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(image.size));
    std::memset(bytes, 0, image.size);
    const char* data = image.data.data();
    for (const ImageExtent& e : image.extents) {
        std::memcpy(bytes + e.offset, data, e.length);
        data += e.length;
    }
    const auto size = static_cast<sqlite3_int64>(image.size);
    EXPECT_EQ(sqlite3_deserialize(conn->handle(), "main", bytes, size, size, SQLITE_DESERIALIZE_FREEONCLOSE), SQLITE_OK);
    return std::move(*conn);
}

// The value of the cell `v` names.
SqlValue cell(Connection& conn, const Renewal& r, const RenewedValue& v) {
    const velmora::db::SqlValue params[] = {v.rowid};
    auto value = conn.query_row("SELECT \"" + r.names[v.column] + "\" FROM \"" + r.names[v.table] + "\" WHERE rowid = ?",
                                params, [](const Statement& st) -> SqlResult<SqlValue> { return st.column_value(0); });
    EXPECT_TRUE(value) << r.names[v.table] << "." << r.names[v.column] << " " << v.rowid;
    return value ? *value : SqlValue();
}

TEST(CarriedImage, MakesWhatTheRunnerGivesWithSeededValuesOfItsOwn) {
    const PrebuiltImage carried = velmora::db::prebuilt_image();
    ASSERT_GT(carried.size, 0u) << "the build carries no migrated image";
    EXPECT_TRUE(velmora::db::image_fits(carried.origin, origin_here()));
    auto taken = velmora::db::image_for_process(carried);
    ASSERT_TRUE(taken) << taken.error().message();
    ASSERT_TRUE(taken->renewal);
    const Renewal& renewal = *taken->renewal;

    // A database whose migrations ran at its open, beside one made from the image.
    TempDir dir;
    const std::string migrated = dir.file("migrated.db");
    {
        auto conn = Connection::open(migrated);
        ASSERT_TRUE(conn && velmora::db::configure_connection(*conn));
        ASSERT_TRUE(velmora::db::apply_migrations(*conn));
    }
    // Each clock form the renewal holds, just before and just after the copy.
    std::map<velmora::db::FreshValue, std::pair<SqlValue, SqlValue>> clock;
    for (const auto& v : renewal.values) {
        if (is_clock(v.form)) clock[v.form].first = evaluated(velmora::db::fresh_value_expression(v.form, 0));
    }
    ASSERT_TRUE(clock.contains(velmora::db::FreshValue::Datetime));
    ASSERT_TRUE(clock.contains(velmora::db::FreshValue::Date));
    const std::string file = written(*taken, dir.file("copied.db"));
    for (auto& [form, range] : clock) range.second = evaluated(velmora::db::fresh_value_expression(form, 0));
    ASSERT_GE(file.size(), 100u);
    EXPECT_EQ(file[18], 2);  // WAL, as every pooled connection asks for
    EXPECT_EQ(file[19], 2);

    const Contents got = contents_of(dir.file("copied.db"), renewal);
    const Contents want = contents_of(migrated, renewal);
    EXPECT_EQ(got.objects, want.objects);
    EXPECT_EQ(got.history, want.history);
    EXPECT_EQ(got.row_counts, want.row_counts);
    EXPECT_EQ(got.rows, want.rows);
    ASSERT_FALSE(got.objects.empty());

    // Every embedded migration is there with its checksum (the search ones only with FTS5).
    std::size_t i = 0;
    for (const auto& m : velmora::db::embedded_migrations()) {
        if (velmora::db::needs_fts5(m.name) && !origin_here().fts5) continue;
        ASSERT_LT(i, got.history.size());
        EXPECT_EQ(std::get<1>(got.history[i]), m.name);
        EXPECT_EQ(std::get<2>(got.history[i]), velmora::db::migration_checksum(m.sql));
        ++i;
    }
    EXPECT_EQ(i, got.history.size());

    // The renewed values: the clock's are of the copy's moment, the drawn ones
    // differ from the image's, and each copy is its key's new value.
    auto copy = Connection::open(dir.file("copied.db"));
    ASSERT_TRUE(copy);
    Connection image = opened(taken->image);
    ASSERT_FALSE(renewal.values.empty());
    for (const auto& v : renewal.values) {
        SCOPED_TRACE(renewal.names[v.table] + "." + renewal.names[v.column] + " of row " + std::to_string(v.rowid));
        const SqlValue now = cell(*copy, renewal, v);
        if (v.form == velmora::db::FreshValue::Copy) {
            EXPECT_EQ(now, cell(*copy, renewal, renewal.values[v.copy_of]));
        } else if (auto range = clock.find(v.form); range != clock.end()) {
            EXPECT_GE(now, range->second.first);
            EXPECT_LE(now, range->second.second);
        } else {
            const SqlValue before = cell(image, renewal, v);
            EXPECT_EQ(now.index(), before.index());
            EXPECT_NE(now, before);
        }
    }
}

// The process's image, written where the runner found its renewal, is the
// carried one's: the same values to renew, found the same way.
TEST(CarriedImage, CarriesTheRenewalTheRunnerFinds) {
    auto carried = velmora::db::image_for_process(velmora::db::prebuilt_image());
    auto made = velmora::db::image_for_process(PrebuiltImage{});
    ASSERT_TRUE(carried && made);
    ASSERT_TRUE(carried->renewal && made->renewal);
    EXPECT_EQ(*carried->renewal, *made->renewal);
}

TEST(CarriedImage, FitsOnlyTheSqliteThatMadeIt) {
    const ImageOrigin here = origin_here();
    const std::string other_release = std::string(here.sqlite_source_id) + "x";
    struct Case {
        const char* label;
        ImageOrigin built;
        bool fits;
    } cases[] = {
        {"same release and FTS5", here, true},
        {"another release", {other_release, here.fts5}, false},
        {"FTS5 differs", {here.sqlite_source_id, !here.fts5}, false},
        {"no release recorded", {"", here.fts5}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::db::image_fits(c.built, here), c.fits) << c.label;
    }
}

// A small database of its own, carried as the build carries its image with
// the renewal of its one dated row: where it is taken up, its marker table
// shows; where not, the runner's image comes instead.
class CarriedMarker : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = Connection::open(":memory:");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(velmora::db::kCreateMigrationsTable));
        ASSERT_TRUE(conn->exec("CREATE TABLE marker (x INTEGER)"));
        ASSERT_TRUE(conn->exec("INSERT INTO _migrations (name, checksum) VALUES ('001_x', 'c')"));
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(conn->handle(), "main", &size, 0);
        ASSERT_NE(bytes, nullptr);
        bytes_.assign(bytes, bytes + size);
        sqlite3_free(bytes);
        extents_.push_back({0, bytes_.size()});
    }

    PrebuiltImage carried(ImageOrigin origin) const {
        return PrebuiltImage{bytes_.size(), extents_,
                             std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()), kNames,
                             renewal_, origin};
    }

    static constexpr std::string_view kNames[] = {"_migrations", "applied_at"};
    std::vector<unsigned char> bytes_;
    std::vector<ImageExtent> extents_;
    std::vector<RenewedValue> renewal_ = {{0, 1, 1, velmora::db::FreshValue::Datetime, 0, 0}};
};

// The contents of a database made from `image`, with its renewed values.
Contents made_from(const MigratedImage& image) {
    TempDir dir;
    written(image, dir.file("made.db"));
    return contents_of(dir.file("made.db"), {});
}

bool has_marker(const Contents& c) {
    for (const auto& object : c.objects) {
        if (std::get<1>(object) == "marker") return true;
    }
    return false;
}

TEST_F(CarriedMarker, IsTakenUpWhereItFitsAndDatedWhenADatabaseIsMade) {
    auto taken = velmora::db::image_for_process(carried(origin_here()));
    ASSERT_TRUE(taken) << taken.error().message();
    const std::string before = sqlite_now();
    const Contents got = made_from(*taken);
    const std::string after = sqlite_now();
    EXPECT_TRUE(has_marker(got));
    const auto& history = got.rows.at("_migrations");
    ASSERT_EQ(history.size(), 1u);
    const auto& applied_at = std::get<std::string>(history[0].back());
    EXPECT_GE(applied_at, before);
    EXPECT_LE(applied_at, after);
}

TEST_F(CarriedMarker, GivesWayToTheRunnerWhereItDoesNotFitOrHoldTogether) {
    const ImageOrigin here = origin_here();
    const std::string other_release = std::string(here.sqlite_source_id) + "x";
    const std::vector<ImageExtent> past_the_end = {{0, bytes_.size() + 1}};
    const std::vector<RenewedValue> unknown_name = {{0, 2, 1, velmora::db::FreshValue::Datetime, 0, 0}};
    struct Case {
        const char* label;
        std::function<PrebuiltImage()> image;
    } cases[] = {
        {"another release", [&] { return carried({other_release, here.fts5}); }},
        {"FTS5 differs", [&] { return carried({here.sqlite_source_id, !here.fts5}); }},
        {"an extent past the end",
         [&] {
             PrebuiltImage p = carried(here);
             p.extents = past_the_end;
             return p;
         }},
        {"a renewal naming what it does not carry",
         [&] {
             PrebuiltImage p = carried(here);
             p.renewal = unknown_name;
             return p;
         }},
    };
    auto runner_image = velmora::db::image_for_process(PrebuiltImage{});
    ASSERT_TRUE(runner_image) << runner_image.error().message();
    const Contents runner = made_from(*runner_image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto made = velmora::db::image_for_process(c.image());
        ASSERT_TRUE(made) << made.error().message();
        const Contents got = made_from(*made);
        EXPECT_FALSE(has_marker(got));
        EXPECT_EQ(got.objects, runner.objects);
        EXPECT_EQ(got.history, runner.history);
    }
}

}  // namespace
