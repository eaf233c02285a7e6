// An allocation that fails inside the engine's code where a C library called it: SQLite's SQL
// functions, the image overlay's VFS, the guarded VFS and the system calls it supplies, libcurl's
// body callback, and the making of a database that runs through them; and in the walk that holds
// a database's directory. Every call is run once for each allocation it makes, failing from that one
// on: it reports an error to its caller (never an exception through the library's frames),
// leaves no descriptor open, and the same call succeeds once its allocations do.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <expected>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/c_callback.hpp"
#include "core/owned_fd.hpp"
#include "db/connection_setup.hpp"
#include "db/files/database_file.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/image_overlay.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/new_database.hpp"
#include "db/sqlite.hpp"
#include "failing_allocations.hpp"
#include "net/http_exchange.hpp"
#include "scripted_http_server.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::each_failure_point;
using velmora::testing::FailingAllocations;
using velmora::testing::FailurePoint;

// The operator itself is called, not a new-expression: the compiler may leave out an allocation
// that a new-expression makes and frees again.
TEST(FailingAllocations, FailsTheNthAllocationOfItsThreadAndEveryOneAfterWhileItLives) {
    void* first = nullptr;
    void* second = nullptr;
    bool third_thrown = false;
    int sentinel = 0;
    void* nothrow = &sentinel;  // not null, to see it set
    std::size_t refused = 0;
    {
        FailingAllocations failing(2);
        first = ::operator new(16);
        second = ::operator new[](16);
        try {
            ::operator delete(::operator new(16));
        } catch (const std::bad_alloc&) {
            third_thrown = true;
        }
        nothrow = ::operator new(16, std::nothrow);
        refused = failing.refused();
    }
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(third_thrown);
    EXPECT_EQ(nothrow, nullptr);
    EXPECT_EQ(refused, 2u);
    void* after = ::operator new(16);
    EXPECT_NE(after, nullptr);
    ::operator delete(after);
    ::operator delete[](second);
    ::operator delete(first);
}

// A system call the engine supplies in a library's place fails as the library reads any failed
// call: -1, with ENOMEM where an allocation failed and EIO for another exception.
TEST(SeamAllocation, ASystemCallWhoseBodyThrowsReturnsMinusOneWithItsErrno) {
    errno = 0;
    int rc = 0;
    {
        FailingAllocations failing(0);
        rc = velmora::core::system_call([] {
            ::operator delete(::operator new(64));
            return 0;
        });
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(velmora::core::system_call([]() -> ssize_t { throw std::runtime_error("no"); }), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(velmora::core::system_call([] { return 7; }), 7);
}

// ---------------------------------------------------------------------------
// SQL functions

// A statement's first step as SQLite reports it: its code, and the text of the first column or
// the error message.
struct Stepped {
    int rc;
    std::string text;
    friend bool operator==(const Stepped&, const Stepped&) = default;
};

Stepped stepped(sqlite3* db, sqlite3_stmt* st, int rc) {
    const auto* column = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
    return {rc, rc == SQLITE_ROW ? std::string(column ? reinterpret_cast<const char*>(column) : "NULL")
                                 : std::string(sqlite3_errmsg(db))};
}

struct FunctionCase {
    const char* name;
    const char* sql;
    friend void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.name; }
};

class SqlFunctionUnderFailingAllocations : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(SqlFunctionUnderFailingAllocations, FailsItsStatementWithNoMemoryAndSucceedsAfterwards) {
    auto conn = velmora::db::Connection::open(":memory:");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(velmora::db::configure_connection(*conn));
    sqlite3* db = conn->handle();
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES "
                           "('123456789012345678.25', '2'), ('987654321098765432.5', '3'), ('abc', 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, GetParam().sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const Stepped expected = stepped(db, st, sqlite3_step(st));
    sqlite3_reset(st);

    const std::size_t allocations =
        each_failure_point([&] { return sqlite3_step(st); },
                           [&](const FailurePoint<int>& at) {
                               ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
                               const Stepped got = stepped(db, st, *at.result);
                               if (at.refused) {
                                   EXPECT_EQ(got, (Stepped{SQLITE_NOMEM, "out of memory"})) << "at " << at.n;
                               } else {
                                   EXPECT_EQ(got, expected) << "at " << at.n;
                               }
                               sqlite3_reset(st);
                           });
    EXPECT_GT(allocations, 0u) << "the statement reached no allocation of the function's";
    sqlite3_finalize(st);
}

INSTANTIATE_TEST_SUITE_P(
    SeamAllocation, SqlFunctionUnderFailingAllocations,
    ::testing::Values(
        // The sum's text is longer than a string keeps in place: its final step allocates.
        FunctionCase{"SumFinal", "SELECT decimal_sum(a) FROM t WHERE b <> 'x'"},
        FunctionCase{"SumProductFinal", "SELECT decimal_sum_product(a, b) FROM t WHERE b <> 'x'"},
        // A value that is no decimal: the step's message allocates.
        FunctionCase{"SumStepRefusal", "SELECT decimal_sum(a) FROM t"},
        FunctionCase{"SumProductStepRefusal", "SELECT decimal_sum_product(a, b) FROM t"},
        FunctionCase{"CompareRefusal", "SELECT decimal_compare(a, b) FROM t WHERE b = 'x'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The image overlay's file

std::string applied_at(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT applied_at FROM _migrations WHERE id = 1", -1, &st, nullptr);
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                     : std::string("(no row: ") + sqlite3_errmsg(db) + ")";
    sqlite3_finalize(st);
    return out;
}

std::string integrity(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                     : std::string(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return out;
}

TEST(SeamAllocation, AWriteTheOverlayHasNoMemoryForFailsWithNoMemoryAndLeavesTheDatabaseAsItWas) {
    auto image = velmora::db::migrated_image();
    ASSERT_TRUE(image) << image.error().message();
    velmora::db::ImageOverlay overlay((*image)->image);
    auto conn = overlay.open();
    ASSERT_TRUE(conn) << conn.error().text();
    sqlite3* db = conn->handle();
    const std::string before = applied_at(db);
    // SQLite seeds its generator (for a journal's nonce) once, from the default VFS, through the
    // system calls the guarded VFS supplies: seeded first, so that what fails is the overlay.
    unsigned char seed[1];
    sqlite3_randomness(sizeof seed, seed);

    const std::size_t allocations = each_failure_point(
        [&] {
            return sqlite3_exec(db, "UPDATE _migrations SET applied_at = 'renewed' WHERE id = 1", nullptr, nullptr,
                                nullptr);
        },
        [&](const FailurePoint<int>& at) {
            ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
            EXPECT_EQ(integrity(db), "ok") << "at " << at.n;
            if (at.refused) {
                EXPECT_EQ(*at.result, SQLITE_NOMEM) << "at " << at.n << ": " << sqlite3_errmsg(db);
                EXPECT_EQ(applied_at(db), before) << "at " << at.n;
            } else {
                EXPECT_EQ(*at.result, SQLITE_OK) << "at " << at.n << ": " << sqlite3_errmsg(db);
                EXPECT_EQ(applied_at(db), "renewed") << "at " << at.n;
            }
        });
    EXPECT_GT(allocations, 0u);
}

// ---------------------------------------------------------------------------
// A new database made from the image: the renewal on the overlay, the file written

// Every renewal seeds SQLite's generator again, and its open of /dev/urandom passes through the
// open the guarded VFS supplies, which allocates the descriptor's record.
class MakingUnderFailingAllocations : public ::testing::TestWithParam<bool> {};

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') out.insert(e->d_name);
        }
        ::closedir(d);
    }
    return out;
}

TEST_P(MakingUnderFailingAllocations, LeavesNoDescriptorAndMakesTheDatabaseOnceItsAllocationsSucceed) {
    const bool unnamed_files = GetParam();
    velmora::testing::TempDir dir;
    const velmora::core::OwnedFd held(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    const velmora::db::NameIn path{held.get(), "new.db"};

    each_failure_point(
        [&] { return velmora::db::create_from_image(path, unnamed_files, std::chrono::milliseconds(0)); },
        [&](const FailurePoint<velmora::db::MadeDatabase>& at) {
            EXPECT_EQ(at.leaked_descriptors, 0) << "at " << at.n;
            if (at.refused) {
                // Whatever the failed attempt left at the name (an empty file in its stead) goes, so
                // that the next attempt makes it again.
                ::unlinkat(held.get(), "new.db", 0);
                return;
            }
            ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
            EXPECT_TRUE(at.result->copied) << "at " << at.n;
        });
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.db"});
    auto made = velmora::db::Connection::open(dir.file("new.db"));
    ASSERT_TRUE(made);
    EXPECT_EQ(integrity(made->handle()), "ok");
}

INSTANTIATE_TEST_SUITE_P(SeamAllocation, MakingUnderFailingAllocations, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Staged"; });

// ---------------------------------------------------------------------------
// The walk, the held directory, and the guarded VFS

// The walk's descriptors are each under a guard from their open on: wherever an allocation fails
// (a name, the held directory's entry), none stays open, and the walk holds the directory once it
// has room for it.
TEST(SeamAllocation, TheWalkLeavesNoDescriptorWhereverAnAllocationFails) {
    velmora::testing::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("shop").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("shop", dir.file("link").c_str()), 0);
    const std::string path = dir.file("link/shop.db");
    each_failure_point([&] { return velmora::db::judge_path(path); },
                       [&](const FailurePoint<std::expected<velmora::db::HeldDatabase, std::string>>& at) {
                           // Once it had every allocation, the directory it holds.
                           EXPECT_EQ(at.leaked_descriptors, at.refused ? 0 : 1) << "at " << at.n;
                           if (at.refused) return;
                           ASSERT_TRUE(at.result && *at.result) << "at " << at.n;
                           EXPECT_EQ((*at.result)->directory_shown, dir.file("shop"));
                       });
}

// A connection of the engine's opened with SQLite's own calls alone, so that an exception out of
// any of them could only have come through SQLite's frames: the name, the database and its log
// and index, each judged by the guarded VFS. Its result code.
int open_and_read(const velmora::db::DatabaseFile& file, const char* sql) {
    const velmora::db::ConnectionFor opening(file.held);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.sqlite_name.c_str(), &db, SQLITE_OPEN_READWRITE, velmora::db::guarded_vfs());
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
}

// Every call SQLite makes into the guarded VFS for an open and a read of an engine database (its
// methods, and the open, stat, access and close it supplies in the unix VFS's place) gives
// SQLite a failure it reports, wherever an allocation fails, and leaves no descriptor open.
TEST(SeamAllocation, AnEngineConnectionTheGuardedVfsHasNoMemoryForFailsAndLeavesNoDescriptor) {
    velmora::testing::TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(path, 1)); }
    auto file = velmora::db::find_database_file(path);
    ASSERT_TRUE(file) << file.error().message();
    const std::size_t allocations = each_failure_point(
        [&] { return open_and_read(*file, "SELECT count(*) FROM _migrations"); },
        [&](const FailurePoint<int>& at) {
            ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
            EXPECT_EQ(at.leaked_descriptors, 0) << "at " << at.n;
            if (!at.refused) {
                EXPECT_EQ(*at.result, SQLITE_OK) << "at " << at.n;
            }
        });
    EXPECT_GT(allocations, 0u);
    EXPECT_FALSE(velmora::testing::file_exists(path + "-wal"));
}

// Beside a database without a page SQLite removes the log without opening it: the guarded VFS
// looks first, and a look that has no memory leaves the file as it is, its descriptor closed.
TEST(SeamAllocation, ALookBeforeSqliteRemovesALogThatHasNoMemoryLeavesTheLogAndNoDescriptor) {
    velmora::testing::TempDir dir;
    const std::string path = dir.file("shop.db");
    { std::ofstream(path, std::ios::binary); }
    auto file = velmora::db::find_database_file(path);
    ASSERT_TRUE(file) << file.error().message();
    const std::string notes(70'000, 'n');
    { std::ofstream(path + "-wal", std::ios::binary) << notes; }
    each_failure_point([&] { return open_and_read(*file, "SELECT count(*) FROM sqlite_schema"); },
                       [&](const FailurePoint<int>& at) {
                           ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
                           EXPECT_EQ(at.leaked_descriptors, 0) << "at " << at.n;
                           EXPECT_TRUE(velmora::testing::read_file(path + "-wal") == notes) << "at " << at.n;
                       });
}

// ---------------------------------------------------------------------------
// libcurl's body callback

TEST(SeamAllocation, ABodyTheCollectorHasNoMemoryForStopsTheTransferAndTheNextOneReadsIt) {
    const std::string body(200, 'b');
    const int before = velmora::testing::open_descriptors();
    {
        velmora::test_http::ScriptedServer server(
            [&](const velmora::test_http::Request&, std::size_t) { return velmora::test_http::Reply{.body = body}; });
        const std::string url = server.url();
        // The handle and the collector are made before the failure: only the transfer runs under it.
        auto prepared = [&] {
            auto collector = std::make_unique<velmora::net::ResponseCollector>();
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            collector->install(h);
            return collector;
        };
        std::unique_ptr<velmora::net::ResponseCollector> collector = prepared();
        const std::size_t allocations = each_failure_point(
            [&] { return curl_easy_perform(collector->handle); },
            [&](const FailurePoint<CURLcode>& at) {
                ASSERT_FALSE(at.exception) << "at " << at.n << ": " << at.exception_text();
                if (at.refused) {
                    EXPECT_EQ(*at.result, CURLE_WRITE_ERROR) << "at " << at.n;
                } else {
                    EXPECT_EQ(*at.result, CURLE_OK) << "at " << at.n;
                    EXPECT_EQ(collector->body, body);
                }
                curl_easy_cleanup(collector->handle);
                collector = prepared();
            });
        curl_easy_cleanup(collector->handle);
        EXPECT_GT(allocations, 0u);
    }
    EXPECT_EQ(velmora::testing::open_descriptors(), before);
}

}  // namespace
