// The workbench's schema and its check; see workbench_schema.hpp. The schema
// is made on a copy of the image seen through an overlay: every schema entry
// no renewal reads is deleted, and the pages SQLite lays the rest on are
// taken.
#include "db/files/workbench_schema.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/owned_fd.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/standard_streams.hpp"
#include "db/migrate.hpp"

namespace velmora::db {
namespace {

// The tables SQLite makes and reads for itself: the planner and AUTOINCREMENT
// see in the workbench what they see in the whole schema.
constexpr std::string_view kSqliteOwnTables[] = {"sqlite_sequence", "sqlite_stat1", "sqlite_stat4"};

std::string sqlite_failed(const SqliteFailure& f) { return "SQLite failed: " + f.text(); }

// The pages the schema's own b-tree occupies, in order.
SqlResult<std::vector<std::uint32_t>> schema_tree_pages(Connection& conn) {
    // dbstat gives one row for each page of a b-tree. The ascending order is relied on below, by
    // the removal of duplicates here and by the subset test in workbench_schema.
    auto pages = conn.query_map("SELECT pageno FROM dbstat WHERE name = 'sqlite_schema' ORDER BY pageno", {},
                                [](const Statement& st) -> SqlResult<std::uint32_t> {
                                    return static_cast<std::uint32_t>(st.column_int64(0));
                                });
    // std::unique drops only neighbours that are equal, which is enough once sorted: 1, 4, 4, 9
    // becomes 1, 4, 9.
    if (pages) pages->erase(std::unique(pages->begin(), pages->end()), pages->end());
    return pages;
}

// The bytes of the database on `conn`, as SQLite reads them.
std::expected<std::string, std::string> serialized(Connection& conn) {
    sqlite3_int64 size = 0;
    // With no flags SQLite hands over a buffer of its own allocation, so it is copied into the
    // string and then given back with sqlite3_free.
    unsigned char* bytes = sqlite3_serialize(conn.handle(), "main", &size, 0);
    if (bytes == nullptr) return std::unexpected(std::string("the database could not be serialized"));
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return out;
}

// What `overlay` writes out, read back from a file in memory.
std::expected<std::string, std::string> written_out(const ImageOverlay& overlay) {
    const core::OwnedFd fd(
        open_beyond_standard_streams([] { return ::memfd_create("velmora-renewed", MFD_CLOEXEC); }, Opened::NewFile));
    if (!fd.valid()) return std::unexpected(std::string("no file in memory: ") + std::strerror(errno));
    std::string out(overlay.size(), '\0');
    int err = overlay.write_to(fd.get());
    std::size_t done = 0;
    // Reads at explicit offsets, so where the write left the file position does not matter. A
    // short read goes on from `done`, and an interrupted one is tried again. An end of file before
    // the full size becomes EIO: otherwise the zeros `out` was filled with would pass for content.
    while (err == 0 && done < out.size()) {
        const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n == 0) err = EIO;
        else if (errno != EINTR) err = errno;
    }
    if (err != 0) return std::unexpected(std::string("the renewed database could not be written: ") + std::strerror(err));
    return out;
}

// The bytes of `image` renewed through `schema` (null: its whole schema).
std::expected<std::string, std::string> renewed_through(const DatabaseImage& image, const Renewal& renewal,
                                                        const SchemaPages* schema) {
    // Declared before the connection, so that it is destroyed after it.
    ImageOverlay overlay(image, schema);
    auto conn = open_renewing(overlay);
    if (!conn) return std::unexpected(sqlite_failed(conn.error()));
    if (auto r = renew_values(*conn, renewal); !r) return std::unexpected("the renewal failed: " + r.error().text());
    return written_out(overlay);
}

}  // namespace

SqlResult<Connection> open_renewing(ImageOverlay& overlay) {
    auto conn = overlay.open();
    if (!conn) return conn;
    // The reduced schema has no triggers left. If they fired under the whole schema, they could
    // write rows the other renewal never writes, and the two results would differ.
    if (const int rc = sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr); rc != SQLITE_OK) {
        return std::unexpected(SqliteFailure::from_handle(conn->handle(), rc));
    }
    if (auto r = conn->exec("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(std::move(r.error()));
    return conn;
}

// Works in two passes over one overlay: the first connection notes the schema's pages and deletes
// the entries not needed, the second lists the pages the remaining schema lies on and takes their
// bytes. Any failure comes back as text, with no partial result.
std::expected<SchemaPages, std::string> workbench_schema(const DatabaseImage& image, const Renewal& renewal) {
    std::set<std::string, std::less<>> tables;
    for (const RenewedValue& v : renewal.values) tables.insert(renewal.names.at(v.table));
    tables.insert(std::begin(kSqliteOwnTables), std::end(kSqliteOwnTables));

    ImageOverlay copy(image);
    std::vector<std::uint32_t> whole;
    {
        auto conn = copy.open();
        if (!conn) return std::unexpected(sqlite_failed(conn.error()));
        auto pages = schema_tree_pages(*conn);
        if (!pages) return std::unexpected(sqlite_failed(pages.error()));
        whole = std::move(*pages);
        struct Entry {
            std::int64_t rowid;
            std::string type;
            std::string table;
        };
        // The entries are gathered before the first delete, so that no query is still walking the
        // table while its rows go.
        auto entries = conn->query_map("SELECT rowid, type, tbl_name FROM sqlite_schema", {},
                                       [](const Statement& st) -> SqlResult<Entry> {
                                           return Entry{st.column_int64(0), std::string(st.column_text(1)),
                                                        std::string(st.column_text(2))};
                                       });
        if (!entries) return std::unexpected(sqlite_failed(entries.error()));
        // Triggers are off on the workbench, and it reads no view.
        if (auto r = conn->exec("PRAGMA writable_schema = ON; BEGIN"); !r) return std::unexpected(sqlite_failed(r.error()));
        for (const Entry& e : *entries) {
            // tbl_name is the owning table for an index or trigger too. With table t wanted, t and
            // its indexes stay, while a trigger on t goes because of its type, and a view goes
            // likewise.
            if ((e.type == "table" || e.type == "index") && tables.contains(e.table)) continue;
            const SqlValue rowid[] = {e.rowid};
            // Deleting the row removes the entry alone. A DROP TABLE would also free the table's
            // pages, and the data would no longer lie as it does in the image.
            if (auto r = conn->execute("DELETE FROM sqlite_schema WHERE rowid = ?1", rowid); !r) {
                return std::unexpected(sqlite_failed(r.error()));
            }
        }
        if (auto r = conn->exec("COMMIT"); !r) return std::unexpected(sqlite_failed(r.error()));
    }
    // A new connection reads the schema that is left.
    auto conn = copy.open();
    if (!conn) return std::unexpected(sqlite_failed(conn.error()));
    auto pages = schema_tree_pages(*conn);
    if (!pages) return std::unexpected(sqlite_failed(pages.error()));
    // Page 1 is the root of the schema's tree in every SQLite database. The rest must be pages the
    // tree already had: from 1, 5, 9 a remainder of 1, 5 passes, but 1, 7 is refused, since page 7
    // may hold something else in the image. std::includes needs both lists ascending.
    if (pages->empty() || pages->front() != 1 ||
        !std::includes(whole.begin(), whole.end(), pages->begin(), pages->end())) {
        return std::unexpected(std::string("the workbench's schema would lie on pages the image's schema does not use"));
    }
    auto bytes = serialized(*conn);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto page_size = static_cast<std::size_t>(copy.page_size());
    // The last page is the highest, so this one test covers them all: with pages of 4096 bytes and
    // a last page 9, at least 36864 bytes are needed. Without it, append could throw or quietly
    // take less than a page.
    if (bytes->size() < static_cast<std::size_t>(pages->back()) * page_size) {
        return std::unexpected(std::string("the database is shorter than its schema's pages"));
    }
    SchemaPages schema;
    for (const std::uint32_t page : *pages) {
        schema.numbers.push_back(page);
        // Pages count from 1: page 5 of 4096 bytes starts at byte 16384. The bytes follow the
        // order of `numbers`, one full page for each.
        schema.bytes.append(*bytes, static_cast<std::size_t>(page - 1) * page_size, page_size);
    }
    return schema;
}

// Renews the image twice, through the whole schema and through the reduced one, with the same
// clock and the same random seed, and accepts the reduced schema only if both results are the same
// byte for byte.
std::expected<void, std::string> check_workbench_schema(const DatabaseImage& image, const Renewal& renewal,
                                                        const SchemaPages& schema) {
    // 2020-02-02T02:02:02.202Z. Any instant every clock form can show
    // serves; both renewals run at it.
    constexpr std::int64_t kJulianMs = 210866760000000 + 1580608922202;
    constexpr int kSeed = 0x5eed;
    // The sum is in milliseconds of the Julian day: the first term is the Unix epoch, day
    // 2440587.5 times 86400000, and the second is Unix time.
    StoppedOverlayClock clock(kJulianMs);
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, kSeed, static_cast<sqlite3*>(nullptr));
    auto whole = renewed_through(image, renewal, nullptr);
    // The first renewal may have drawn from the generator, so it is seeded anew: both must draw
    // the same sequence.
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, kSeed, static_cast<sqlite3*>(nullptr));
    auto reduced = renewed_through(image, renewal, &schema);
    // Chance again for whatever the program does next.
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 0, static_cast<sqlite3*>(nullptr));
    // Failures are looked at only after the seed is reset, so that an early return cannot leave
    // the process with predictable random numbers.
    if (!whole) return std::unexpected("through the whole schema: " + whole.error());
    if (!reduced) return std::unexpected("through the workbench's schema: " + reduced.error());
    ImageOverlay pristine(image);
    auto image_bytes = written_out(pristine);
    if (!image_bytes) return std::unexpected(std::move(image_bytes.error()));
    // Two renewals that change nothing would also be equal, and the comparison would then prove
    // nothing about the reduced schema.
    if (*whole == *image_bytes) return std::unexpected(std::string("the renewal left the image as it was"));
    // The sizes must agree first, because std::mismatch below is given no end for `reduced` and
    // would read past a shorter one.
    if (whole->size() != reduced->size()) {
        return std::unexpected("the renewed database is " + std::to_string(whole->size()) + " bytes through the whole " +
                               "schema and " + std::to_string(reduced->size()) + " through the workbench's");
    }
    const auto differ = std::mismatch(whole->begin(), whole->end(), reduced->begin());
    if (differ.first != whole->end()) {
        return std::unexpected("the renewed databases differ from byte " +
                               std::to_string(differ.first - whole->begin()) +
                               " on, through the whole schema and through the workbench's");
    }
    return {};
}

}  // namespace velmora::db
