// Tests of the migrated image: the one the build carries holds exactly what the
// runner gives at run time, dated by the process that takes it up, and a
// process whose SQLite does not fit it (another release, FTS5 where the image
// has none or the other way round) or an image that does not hold together
// gets the runner's image instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "db/connection_setup.hpp"
#include "db/migrate.hpp"
#include "db/migrations.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::DatabaseImage;
using velmora::db::ImageExtent;
using velmora::db::ImageOrigin;
using velmora::db::PrebuiltImage;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

// What a database holds that an open compares: its schema objects, its history
// without the dates, the dates on their own, and the rows of every table.
struct Contents {
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> objects;
    std::vector<std::tuple<std::int64_t, std::string, std::string>> history;
    std::set<std::string> applied_at;
    std::vector<std::pair<std::string, std::int64_t>> row_counts;
};

std::string text_or_null(const Statement& st, int col) {
    return st.column_is_null(col) ? "<null>" : std::string(st.column_text(col));
}

// The file `image` makes, as the pool writes it.
std::string written(const DatabaseImage& image, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(velmora::db::write_image(fd, image), 0);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Contents contents_of(const DatabaseImage& image) {
    TempDir dir;
    const std::string path = dir.file("image.db");
    EXPECT_EQ(written(image, path).size(), image.size);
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
    auto dates = conn->query_map("SELECT DISTINCT applied_at FROM _migrations", {},
                                 [](const Statement& st) -> SqlResult<std::string> { return text_or_null(st, 0); });
    EXPECT_TRUE(dates);
    if (dates) out.applied_at = std::set<std::string>(dates->begin(), dates->end());
    for (const auto& [type, name, table, sql] : out.objects) {
        if (type != "table" || sql.find("VIRTUAL TABLE") != std::string::npos) continue;
        auto n = conn->query_row("SELECT COUNT(*) FROM \"" + name + "\"", {},
                                 [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
        EXPECT_TRUE(n) << name;
        out.row_counts.emplace_back(name, n ? *n : -1);
    }
    return out;
}

std::string sqlite_now() {
    auto conn = Connection::open(":memory:");
    auto now = conn->query_row("SELECT datetime('now')", {},
                               [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    return now ? *now : std::string();
}

ImageOrigin origin_here() {
    auto conn = Connection::open(":memory:");
    return velmora::db::running_origin(*conn);
}

// The runner's image, made as a process without a fitting carried one makes it.
const DatabaseImage& runner_image() {
    static const DatabaseImage image = [] {
        auto made = velmora::db::image_for_process(PrebuiltImage{});
        EXPECT_TRUE(made) << made.error().message();
        return made ? std::move(*made) : DatabaseImage{};
    }();
    return image;
}

TEST(CarriedImage, HoldsExactlyWhatTheRunnerGivesDatedWhenTakenUp) {
    const PrebuiltImage carried = velmora::db::prebuilt_image();
    ASSERT_GT(carried.size, 0u) << "the build carries no migrated image";
    EXPECT_TRUE(velmora::db::image_fits(carried.origin, origin_here()));

    const std::string before = sqlite_now();
    auto taken = velmora::db::image_for_process(carried);
    const std::string after = sqlite_now();
    ASSERT_TRUE(taken) << taken.error().message();
    TempDir dir;
    const std::string file = written(*taken, dir.file("taken.db"));
    ASSERT_GE(file.size(), 100u);
    EXPECT_EQ(file[18], 2);  // WAL, as every pooled connection asks for
    EXPECT_EQ(file[19], 2);

    const Contents got = contents_of(*taken);
    const Contents want = contents_of(runner_image());
    EXPECT_EQ(got.objects, want.objects);
    EXPECT_EQ(got.history, want.history);
    EXPECT_EQ(got.row_counts, want.row_counts);
    ASSERT_FALSE(got.objects.empty());

    // Every embedded migration is there with its checksum (the search one only with FTS5).
    std::size_t i = 0;
    for (const auto& m : velmora::db::embedded_migrations()) {
        if (m.name == velmora::db::kFts5MigrationName && !origin_here().fts5) continue;
        ASSERT_LT(i, got.history.size());
        EXPECT_EQ(std::get<1>(got.history[i]), m.name);
        EXPECT_EQ(std::get<2>(got.history[i]), velmora::db::migration_checksum(m.sql));
        ++i;
    }
    EXPECT_EQ(i, got.history.size());

    ASSERT_FALSE(got.applied_at.empty());
    for (const std::string& at : got.applied_at) {
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
    }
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

// A small database of its own, carried as the build carries its image: where it
// is taken up, its marker table shows; where not, the runner's image comes instead.
class CarriedMarker : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = Connection::open(":memory:");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(velmora::db::kCreateMigrationsTable));
        ASSERT_TRUE(conn->exec("CREATE TABLE marker (x INTEGER)"));
        const velmora::db::SqlValue params[] = {std::string(velmora::db::kImageAppliedAt)};
        ASSERT_TRUE(conn->execute("INSERT INTO _migrations (name, checksum, applied_at) VALUES ('001_x', 'c', ?)",
                                  params));
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(conn->handle(), "main", &size, 0);
        ASSERT_NE(bytes, nullptr);
        bytes_.assign(bytes, bytes + size);
        sqlite3_free(bytes);
        const std::string_view all(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        const std::size_t at = all.find(velmora::db::kImageAppliedAt);
        ASSERT_NE(at, std::string_view::npos);
        offsets_.push_back(at);
        extents_.push_back({0, bytes_.size()});
    }

    PrebuiltImage carried(ImageOrigin origin) const {
        return PrebuiltImage{bytes_.size(), extents_,
                             std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()), offsets_,
                             origin};
    }

    std::vector<unsigned char> bytes_;
    std::vector<ImageExtent> extents_;
    std::vector<std::uint64_t> offsets_;
};

bool has_marker(const Contents& c) {
    for (const auto& object : c.objects) {
        if (std::get<1>(object) == "marker") return true;
    }
    return false;
}

TEST_F(CarriedMarker, IsTakenUpWhereItFitsAndDatedNow) {
    const std::string before = sqlite_now();
    auto taken = velmora::db::image_for_process(carried(origin_here()));
    const std::string after = sqlite_now();
    ASSERT_TRUE(taken) << taken.error().message();
    const Contents got = contents_of(*taken);
    EXPECT_TRUE(has_marker(got));
    ASSERT_EQ(got.applied_at.size(), 1u);
    EXPECT_GE(*got.applied_at.begin(), before);
    EXPECT_LE(*got.applied_at.begin(), after);
}

TEST_F(CarriedMarker, GivesWayToTheRunnerWhereItDoesNotFitOrHoldTogether) {
    const ImageOrigin here = origin_here();
    const std::string other_release = std::string(here.sqlite_source_id) + "x";
    const std::vector<ImageExtent> past_the_end = {{0, bytes_.size() + 1}};
    const std::vector<std::uint64_t> date_past_the_end = {bytes_.size() - 1};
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
        {"a date past the end",
         [&] {
             PrebuiltImage p = carried(here);
             p.applied_at_offsets = date_past_the_end;
             return p;
         }},
    };
    const Contents runner = contents_of(runner_image());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto made = velmora::db::image_for_process(c.image());
        ASSERT_TRUE(made) << made.error().message();
        const Contents got = contents_of(*made);
        EXPECT_FALSE(has_marker(got));
        EXPECT_EQ(got.objects, runner.objects);
        EXPECT_EQ(got.history, runner.history);
    }
}

}  // namespace
