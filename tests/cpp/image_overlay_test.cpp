// Tests of the image overlay: what is written through it is in the database it
// writes out, even where the database grew, and a reset gives the image back
// exactly, to the file written and to the connection that wrote before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "db/files/image_overlay.hpp"
#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::ImageOverlay;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

template <class Write>
std::string written_to(const std::string& path, Write write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd), 0);
    ::close(fd);
    return velmora::testing::read_file(path);
}

std::string text_of(Connection& conn, const std::string& sql) {
    auto v = conn.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
        return std::string(st.column_text(0));
    });
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().text());
    return v ? *v : std::string();
}

TEST(ImageOverlay, WritesWhatWasWrittenThroughItAndGivesTheImageBackOnReset) {
    auto image = velmora::db::migrated_image();
    ASSERT_TRUE(image) << image.error().message();
    const velmora::db::DatabaseImage& bytes = (*image)->image;
    TempDir dir;
    const std::string pristine =
        written_to(dir.file("image.db"), [&](int fd) { return velmora::db::write_image(fd, bytes); });

    ImageOverlay overlay(bytes);
    auto conn = overlay.open();
    ASSERT_TRUE(conn) << conn.error().text();
    const std::string applied = text_of(*conn, "SELECT applied_at FROM _migrations WHERE id = 1");
    // Enough rows that the database grows past the image's last page.
    ASSERT_TRUE(conn->exec("BEGIN; UPDATE _migrations SET applied_at = 'changed' WHERE id = 1; "
                           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000) "
                           "INSERT INTO exchange_rates (id, base_currency, quote_currency, rate, rate_at) "
                           "SELECT printf('grown-%d', i), printf('B%d', i), 'QQQ', '1', '2020-01-01' FROM c; "
                           "COMMIT"));
    EXPECT_GT(overlay.size(), bytes.size);
    const std::string grown = written_to(dir.file("grown.db"), [&](int fd) { return overlay.write_to(fd); });
    EXPECT_EQ(grown.size(), overlay.size());
    EXPECT_EQ(grown[18], 2);  // marked for WAL
    {
        auto copy = Connection::open(dir.file("grown.db"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(text_of(*copy, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(text_of(*copy, "SELECT applied_at FROM _migrations WHERE id = 1"), "changed");
        EXPECT_EQ(text_of(*copy, "SELECT count(*) FROM exchange_rates WHERE id LIKE 'grown-%'"), "5000");
    }

    overlay.reset();
    EXPECT_EQ(overlay.size(), bytes.size);
    EXPECT_EQ(written_to(dir.file("reset.db"), [&](int fd) { return overlay.write_to(fd); }), pristine);
    // The connection reads the image again: nothing of what it wrote before lingers in its pages.
    EXPECT_EQ(text_of(*conn, "SELECT applied_at FROM _migrations WHERE id = 1"), applied);
    EXPECT_EQ(text_of(*conn, "SELECT count(*) FROM exchange_rates WHERE id LIKE 'grown-%'"), "0");
    EXPECT_EQ(text_of(*conn, "PRAGMA integrity_check"), "ok");
}

}  // namespace
