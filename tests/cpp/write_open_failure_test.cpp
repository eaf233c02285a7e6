// A read-write open of a database file that fails once for a passing reason (no descriptor free,
// no memory, an I/O error): the open that met it fails with the system's reason, and the pool's
// next connection writes. SQLite's unix VFS would try such a file again read-only and keep a
// connection that refuses every write for its life. A user the system denies writing (a
// read-only mount, a file it may only read) still opens as a reader.
//
// The failure is injected at the kernel's boundary: this program defines openat(2), which the
// engine's opens call, and fails SQLite's next read-write open of a file named "shop.db" once.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

// The errno the next read-write open of "shop.db" fails with (0: none), and how many failed so.
std::atomic<int> g_fail_with{0};
std::atomic<int> g_failed{0};

}  // namespace

extern "C" int openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // The engine's own looks at the file (opened with O_NOCTTY, for a question asked before
    // SQLite opens it) are not the open that fails here.
    if ((flags & O_ACCMODE) == O_RDWR && (flags & O_NOCTTY) == 0 && std::strcmp(name, "shop.db") == 0) {
        if (const int err = g_fail_with.exchange(0); err != 0) {
            g_failed.fetch_add(1);
            errno = err;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_openat, dir, name, flags, mode));
}

namespace {

using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

void fail_next_write_open(int err) {
    g_failed = 0;
    g_fail_with = err;
}

// Writes a row on each of two connections at once, `times` times: both of a pool of two.
int rows_written_on_two_connections(const velmora::db::ConnectionPool& pool, int times) {
    int written = 0;
    for (int i = 0; i < times; ++i) {
        std::vector<velmora::db::PooledConnection> held;
        for (int n = 0; n < 2; ++n) {
            auto c = velmora::db::get_connection(pool);
            if (!c) {
                ADD_FAILURE() << c.error().message();
                return written;
            }
            held.push_back(std::move(*c));
        }
        for (auto& c : held) {
            if (c->exec("INSERT INTO written VALUES (1)")) ++written;
        }
    }
    return written;
}

velmora::db::ConnectionPool made_database(const std::string& path) {
    auto pool = open_or_fail(test_config(path, 2));
    if (!pool.valid()) return pool;
    auto c = velmora::db::get_connection(pool);
    EXPECT_TRUE(c && (*c)->exec("CREATE TABLE written (x)"));
    return pool;
}

class PassingFailure : public ::testing::TestWithParam<int> {};

TEST_P(PassingFailure, OfTheFirstOpenFailsItAndTheNextOpenWrites) {
    const int err = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = made_database(path); }

    fail_next_write_open(err);
    auto refused = velmora::db::open_database(test_config(path, 2));
    ASSERT_EQ(g_failed, 1) << "no read-write open of the database was failed";
    ASSERT_FALSE(refused) << "the open kept a connection after its read-write open failed";
    EXPECT_EQ(refused.error().message(), "unable to open database file " + path + ": " + std::strerror(err));

    auto pool = open_or_fail(test_config(path, 2));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(rows_written_on_two_connections(pool, 10), 20);
}

TEST_P(PassingFailure, OfALaterConnectionRefusesItAndThePoolWritesOn) {
    const int err = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto pool = made_database(path);
    ASSERT_TRUE(pool.valid());
    {
        auto first = velmora::db::get_connection(pool);
        ASSERT_TRUE(first) << first.error().message();
        fail_next_write_open(err);
        // The pool's second connection, opened now: the failed attempt is not kept, the pool's
        // next attempt opens it.
        auto second = velmora::db::get_connection(pool);
        ASSERT_EQ(g_failed, 1) << "no read-write open of the database was failed";
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(sqlite3_db_readonly((*second)->handle(), "main"), 0);
    }
    EXPECT_EQ(rows_written_on_two_connections(pool, 10), 20);
}

INSTANTIATE_TEST_SUITE_P(Errors, PassingFailure, ::testing::Values(EMFILE, ENFILE, ENOMEM, EIO),
                         [](const auto& info) {
                             switch (info.param) {
                                 case EMFILE: return std::string("EMFILE");
                                 case ENFILE: return std::string("ENFILE");
                                 case ENOMEM: return std::string("ENOMEM");
                                 default: return std::string("EIO");
                             }
                         });

// The system denies the opener writing the file: the open goes on as a reader's, whose every
// write is refused, and nothing is written.
class DeniedWriting : public ::testing::TestWithParam<int> {};

TEST_P(DeniedWriting, OpensAsAReader) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = made_database(path); }

    fail_next_write_open(GetParam());
    auto pool = open_or_fail(test_config(path, 1));
    ASSERT_EQ(g_failed, 1) << "no read-write open of the database was failed";
    ASSERT_TRUE(pool.valid());
    auto c = velmora::db::get_connection(pool);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(sqlite3_db_readonly((*c)->handle(), "main"), 1);
    auto wrote = (*c)->exec("INSERT INTO written VALUES (1)");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().text(), "attempt to write a readonly database");
}

INSTANTIATE_TEST_SUITE_P(Errors, DeniedWriting, ::testing::Values(EACCES, EPERM, EROFS),
                         [](const auto& info) {
                             switch (info.param) {
                                 case EACCES: return std::string("EACCES");
                                 case EPERM: return std::string("EPERM");
                                 default: return std::string("EROFS");
                             }
                         });

}  // namespace
