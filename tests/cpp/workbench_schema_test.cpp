// Tests of the workbench's schema: the one the build carries is the one the
// image gives, holds every table a renewal writes with all of its indexes,
// and renews to the bytes the whole schema renews to; the check finds a schema
// that lacks what a renewal writes; an overlay never writes such a schema out
// and refuses to change it; a carried one that does not fit is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/files/image_overlay.hpp"
#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "db/files/workbench_schema.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::ImageOverlay;
using velmora::db::MigratedImage;
using velmora::db::PrebuiltImage;
using velmora::db::Renewal;
using velmora::db::SchemaPages;
using velmora::db::SqlResult;
using velmora::db::Statement;

using Entry = std::tuple<std::string, std::string, std::string>;  // type, name, table

// `where` is pasted into the SQL as it stands, and the default "1" selects every row. Rows come in
// rowid order, so comparing two results also compares the order of their schema entries. A failed
// query is recorded as a test failure and yields an empty list.
std::vector<Entry> entries_of(Connection& conn, const std::string& where = "1") {
    auto rows = conn.query_map("SELECT type, name, tbl_name FROM sqlite_schema WHERE " + where + " ORDER BY rowid", {},
                               [](const Statement& st) -> SqlResult<Entry> {
                                   return Entry{std::string(st.column_text(0)), std::string(st.column_text(1)),
                                                std::string(st.column_text(2))};
                               });
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().text());
    return rows ? *rows : std::vector<Entry>{};
}

// Sends the overlay's database to a new file and returns that file's bytes, so two states can be
// compared as strings. O_EXCL makes the open fail if the file already exists, so no older content
// can mix in.
std::string written_out(const ImageOverlay& overlay) {
    velmora::testing::TempDir dir;
    const std::string path = dir.file("out.db");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(overlay.write_to(fd), 0);
    ::close(fd);
    return velmora::testing::read_file(path);
}

const MigratedImage& process_image() {
    auto image = velmora::db::migrated_image();
    EXPECT_TRUE(image) << image.error().message();
    return **image;
}

// The renewal's values of `table` alone: drawn values and the copies of them
// within the table.
Renewal of_one_table(const Renewal& whole, const std::string& table) {
    // The list of names is kept whole because each value refers to its table by an index into it;
    // shortening the list would shift those indexes.
    Renewal part{whole.names, {}};
    // Maps a value's place in the whole list to its place in the part, which copies need because
    // skipped values close up the numbering.
    std::vector<std::uint32_t> index_in_part(whole.values.size(), 0);
    for (std::size_t i = 0; i < whole.values.size(); ++i) {
        velmora::db::RenewedValue v = whole.values[i];
        if (whole.names[v.table] != table) continue;
        // A copy is kept only if its source is in the same table, and is then pointed at the
        // source's new place. With values 0 in table A, 1 in B, 2 in B copying 1 and 3 in B
        // copying 0, the part for B holds 1 and 2 as its values 0 and 1, the latter copying 0, and
        // drops 3. The source has to come before its copy in the list for its new place to be
        // known here.
        if (v.form == velmora::db::FreshValue::Copy) {
            if (whole.names[whole.values[v.copy_of].table] != table) continue;
            v.copy_of = index_in_part[v.copy_of];
        }
        index_in_part[i] = static_cast<std::uint32_t>(part.values.size());
        part.values.push_back(v);
    }
    return part;
}

TEST(WorkbenchSchema, CarriedOneIsTheImagesAndRenewsToTheBytesOfTheWholeSchema) {
    const MigratedImage& image = process_image();
    ASSERT_FALSE(image.workbench_schema.empty()) << "the build carries a workbench schema";
    // Built afresh from the image and its renewal, so a carried schema that no longer matches
    // either of them shows up in the two comparisons below.
    auto made = velmora::db::workbench_schema(image.image, *image.renewal);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->numbers, image.workbench_schema.numbers);
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole pages of binary data.
    EXPECT_TRUE(made->bytes == image.workbench_schema.bytes);
    auto same = velmora::db::check_workbench_schema(image.image, *image.renewal, image.workbench_schema);
    EXPECT_TRUE(same) << same.error();
}

TEST(WorkbenchSchema, HoldsEveryTableARenewalWritesWithAllOfItsIndexesAndNothingElse) {
    const MigratedImage& image = process_image();
    std::set<std::string> tables;
    // Many values can belong to one table; the set reduces them to the distinct table names.
    for (const auto& v : image.renewal->values) tables.insert(image.renewal->names[v.table]);
    // Opened without a workbench schema, this overlay shows the image's full schema, from which
    // the expected entries are picked.
    ImageOverlay whole_overlay(image.image);
    auto whole = whole_overlay.open();
    ASSERT_TRUE(whole);
    std::vector<Entry> expected;
    for (const Entry& e : entries_of(*whole)) {
        const auto& [type, name, table] = e;
        // Selecting by the table an entry belongs to brings in its indexes, whatever they are
        // called. Views and triggers are left out, even those on a renewed table, and SQLite's own
        // tables are kept by their reserved prefix.
        if ((type == "table" || type == "index") && (tables.contains(table) || table.starts_with("sqlite_"))) {
            expected.push_back(e);
        }
    }
    ImageOverlay overlay(image.image, &image.workbench_schema);
    auto conn = overlay.open();
    ASSERT_TRUE(conn);
    const std::vector<Entry> got = entries_of(*conn);
    EXPECT_EQ(got, expected);
    // Indexes of every kind: the ones of UNIQUE constraints SQLite makes, and declared ones.
    EXPECT_FALSE(entries_of(*conn, "type = 'index' AND sql IS NULL").empty());
    EXPECT_FALSE(entries_of(*conn, "type = 'index' AND sql IS NOT NULL").empty());
    // Keeps the schema small as well as complete: with 500 entries in the whole schema it would
    // have to hold fewer than 50.
    EXPECT_LT(got.size(), entries_of(*whole).size() / 10);
}

TEST(WorkbenchSchema, CheckFindsASchemaThatLacksWhatARenewalWrites) {
    const MigratedImage& image = process_image();
    const Renewal part = of_one_table(*image.renewal, "_migrations");
    ASSERT_FALSE(part.values.empty());
    // Makes sure that cutting the renewal down left it consistent, so that a failure further on
    // comes from the schema and not from a broken list of values.
    ASSERT_TRUE(velmora::db::holds_together(part));
    auto narrow = velmora::db::workbench_schema(image.image, part);
    ASSERT_TRUE(narrow) << narrow.error();
    // Enough for the renewal it was made for, not for the whole one.
    EXPECT_TRUE(velmora::db::check_workbench_schema(image.image, part, *narrow));
    auto same = velmora::db::check_workbench_schema(image.image, *image.renewal, *narrow);
    ASSERT_FALSE(same);
    // Pins down where the check failed: the renewal has to break on the narrow schema, not on the
    // whole one.
    EXPECT_NE(same.error().find("through the workbench's schema: the renewal failed"), std::string::npos) << same.error();
}

TEST(ImageOverlay, NeverWritesOutOrChangesTheSchemaItsConnectionsRead) {
    const MigratedImage& image = process_image();
    // An overlay without a workbench schema gives the baseline that the output of the other
    // overlay is held against.
    ImageOverlay plain(image.image);
    const std::string pristine = written_out(plain);

    ImageOverlay overlay(image.image, &image.workbench_schema);
    auto conn = velmora::db::open_renewing(overlay);
    ASSERT_TRUE(conn);
    // A schema change would have to rewrite the schema's pages: refused, and rolled back.
    auto refused = conn->exec("CREATE TABLE added (a)");
    ASSERT_FALSE(refused);
    // primary_code is compared because SQLite can report an I/O error under several extended
    // codes.
    EXPECT_EQ(refused.error().primary_code(), SQLITE_IOERR) << refused.error().text();
    EXPECT_EQ(written_out(overlay), pristine);

    // The same connection goes on to renew after the refused statement, so the refusal must not
    // have left it unusable.
    overlay.reset();
    ASSERT_TRUE(velmora::db::renew_values(*conn, *image.renewal));
    const std::string renewed = written_out(overlay);
    const std::size_t page = static_cast<std::size_t>(overlay.page_size());
    ASSERT_EQ(renewed.size(), pristine.size());
    // The image's own schema, after the header of a database that was written to.
    EXPECT_TRUE(renewed.compare(100, page - 100, pristine, 100, page - 100) == 0);
    for (const std::uint32_t number : image.workbench_schema.numbers) {
        // Page numbers start at 1, so page n begins at (n - 1) * page. On the first page the 100
        // bytes of the file header are skipped: with pages of 4096 bytes, page 1 is compared from
        // 100 for 3996 bytes and page 3 from 8192 for 4096.
        const std::size_t at = static_cast<std::size_t>(number - 1) * page + (number == 1 ? 100 : 0);
        EXPECT_TRUE(renewed.compare(at, page * number - at, pristine, at, page * number - at) == 0) << number;
    }
    velmora::testing::TempDir dir;
    const std::string path = dir.file("renewed.db");
    {
        // The inner scope closes the stream, which flushes it, before SQLite opens the file.
        std::ofstream out(path, std::ios::binary);
        out << renewed;
    }
    // An ordinary connection reads the schema from the file itself, with no overlay in between, so
    // the comparison below shows that the full schema was written out.
    auto copy = Connection::open(path);
    ASSERT_TRUE(copy);
    ImageOverlay whole_overlay(image.image);
    auto whole = whole_overlay.open();
    ASSERT_TRUE(whole);
    EXPECT_EQ(entries_of(*copy), entries_of(*whole));
    auto check = copy->query_row("PRAGMA integrity_check", {},
                                 [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(check);
    // SQLite answers a sound database with the single row "ok"; otherwise the first row describes
    // a problem.
    EXPECT_EQ(*check, "ok");
}

TEST(WorkbenchSchema, ACarriedOneThatDoesNotFitIsLeft) {
    const PrebuiltImage carried = velmora::db::prebuilt_image();
    ASSERT_FALSE(carried.workbench_schema_pages.empty());
    const std::vector<std::uint32_t> numbers(carried.workbench_schema_pages.begin(), carried.workbench_schema_pages.end());
    std::vector<std::uint32_t> not_first = numbers;
    // The schema's root is on page 1, so a list that starts with any other page cannot be used.
    not_first.front() = 2;
    std::vector<std::uint32_t> out_of_order = numbers;
    std::swap(out_of_order[0], out_of_order.back());
    std::vector<std::uint32_t> past_the_end = numbers;
    // The image's size divided by the page size is its last page number, so one more is the first
    // page beyond it: 40960 bytes make 10 pages, and 11 is past the end.
    past_the_end.back() = static_cast<std::uint32_t>(carried.size / 4096 + 1);
    // Dropping one byte leaves a length that is no multiple of the page size, while the page
    // numbers stay correct.
    const std::string_view short_bytes = carried.workbench_schema.substr(1);
    struct Case {
        const char* label;
        std::vector<std::uint32_t> numbers;
        std::string_view bytes;
    } cases[] = {
        {"not the first page first", not_first, carried.workbench_schema},
        {"pages out of order", out_of_order, carried.workbench_schema},
        {"a page past the image", past_the_end, carried.workbench_schema},
        {"bytes that are not whole pages", numbers, short_bytes},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy of what the build carries, so its one misfit is the
        // only difference.
        PrebuiltImage p = carried;
        p.workbench_schema_pages = c.numbers;
        p.workbench_schema = c.bytes;
        auto taken = velmora::db::image_for_process(p);
        // A misfit is not an error: the image is taken all the same, with its workbench schema
        // left empty.
        ASSERT_TRUE(taken) << c.label << ": " << taken.error().message();
        EXPECT_TRUE(taken->workbench_schema.empty()) << c.label;
        // The image itself is still taken up, and still makes databases.
        EXPECT_EQ(taken->image.size, carried.size) << c.label;
        auto fresh = velmora::db::fresh_database(*taken);
        EXPECT_TRUE(fresh) << c.label;
    }
}

}  // namespace
