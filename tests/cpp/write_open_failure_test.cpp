// A read-write open of a database file, its log or its log index that fails once for a passing
// reason (no descriptor free, no memory, an I/O error): the open that met it fails with the
// system's reason, and the next open and the pool's next connection write. SQLite's unix VFS
// would try such a file again read-only and keep a connection that refuses every write for its
// life. A user the system denies writing the database (a read-only mount, a file it may only
// read) still opens as a reader.
//
// The failure is injected at the kernel's boundary: this program defines openat(2), which the
// engine's opens call, and fails SQLite's next read-write open of a file of the name asked for
// once: the open made inside the "open" system call SQLite makes, which this program wraps, of a
// file named so, or reached through the /proc link of a descriptor of one.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "child_process_support.hpp"
#include "db/files/guarded_open.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

// The errno the next read-write open of the file named g_fail_name fails with (0: none), and how
// many failed so.
std::atomic<int> g_fail_with{0};
std::atomic<int> g_failed{0};
std::atomic<const char*> g_fail_name{"shop.db"};

// Whether this thread is inside an "open" system call SQLite makes: the engine's own looks at a
// file outside it (for a question asked before SQLite opens it) are not the open that fails here.
thread_local bool t_in_sqlites_open = false;

// The name of the file `name` opens: the one its /proc link of a descriptor leads to, else itself.
std::string opened_name(const char* name) {
    if (std::string_view(name).starts_with("/proc/self/fd/")) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name, target, sizeof target - 1);
        if (n > 0) {
            const std::string_view path(target, static_cast<std::size_t>(n));
            return std::string(path.substr(path.rfind('/') + 1));
        }
    }
    return name;
}

}  // namespace

extern "C" int openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (t_in_sqlites_open && (flags & O_ACCMODE) == O_RDWR && opened_name(name) == g_fail_name.load()) {
        if (const int err = g_fail_with.exchange(0); err != 0) {
            g_failed.fetch_add(1);
            errno = err;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_openat, dir, name, flags, mode));
}

namespace {

using OpenCall = int (*)(const char*, int, int);
OpenCall g_engines_open = nullptr;

int sqlites_open(const char* file, int flags, int mode) {
    t_in_sqlites_open = true;
    const int fd = g_engines_open(file, flags, mode);
    const int err = errno;
    t_in_sqlites_open = false;
    errno = err;
    return fd;
}

// SQLite's "open" system call, as the engine supplies it to the unix VFS, wrapped once so that the
// opens made inside it are told.
void wrap_sqlites_open() {
    static const bool wrapped = [] {
        velmora::db::guarded_vfs();
        sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
        g_engines_open = reinterpret_cast<OpenCall>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
        return unix_vfs->xSetSystemCall(unix_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&sqlites_open)) ==
               SQLITE_OK;
    }();
    ASSERT_TRUE(wrapped);
}

using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

void fail_next_write_open(int err, const char* name = "shop.db") {
    wrap_sqlites_open();
    g_failed = 0;
    g_fail_name = name;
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

// The open of the database at `path` that meets the failure set up (of `what`, counted in
// `failed`): refused with `reason` after the frame, and the next open's pool writes on both its
// connections.
void refused_then_written(const std::string& path, const std::atomic<int>& failed, const std::string& what,
                          const std::string& reason) {
    auto refused = velmora::db::open_database(test_config(path, 2));
    ASSERT_EQ(failed, 1) << "no " << what << " was failed";
    ASSERT_FALSE(refused) << "the open kept a connection after its " << what << " failed";
    EXPECT_EQ(refused.error().message(), "unable to open database file " + path + ": " + reason);

    auto pool = open_or_fail(test_config(path, 2));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(rows_written_on_two_connections(pool, 10), 20);
}

std::string error_name(int err) {
    switch (err) {
        case EMFILE: return "EMFILE";
        case ENFILE: return "ENFILE";
        case ENOMEM: return "ENOMEM";
        default: return "EIO";
    }
}

class PassingFailure : public ::testing::TestWithParam<int> {};

TEST_P(PassingFailure, OfTheFirstOpenFailsItAndTheNextOpenWrites) {
    const int err = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = made_database(path); }

    fail_next_write_open(err);
    refused_then_written(path, g_failed, "read-write open of the database", std::strerror(err));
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
                         [](const auto& info) { return error_name(info.param); });

// Another process holding the database at `path` open through plain SQLite, its log index
// mapped, until the child goes: SQLite shares one log index a file within a process, so only
// beside another process is a log index that exists opened again. It says 'r' once it reads.
char plain_sqlite_reads(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM written; COMMIT", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 'r' : 'f';
}

// Which companion fails, and where the open meets it: at a first open, the file missing (SQLite's
// read-only retry then finds nothing, and was reported as "No such file or directory"), or beside
// another connection that has it (the retry then opened it, and kept a connection that refused
// every write).
struct CompanionCase {
    const char* file;
    bool beside_another;
};

class CompanionFailure : public ::testing::TestWithParam<std::tuple<CompanionCase, int>> {};

TEST_P(CompanionFailure, FailsTheOpenWithTheSystemsReasonAndTheNextOpenWrites) {
    const auto& [where, err] = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = made_database(path); }
    const std::string companion = dir.file(where.file);
    {
        // A log beside the other connection of this process; a log index beside another
        // process's.
        velmora::db::ConnectionPool neighbour;
        std::optional<velmora::testing::HoldingChild> other;
        std::vector<velmora::db::PooledConnection> held;
        if (where.beside_another && std::string_view(where.file).ends_with("-wal")) {
            neighbour = open_or_fail(test_config(path, 1));
            auto c = velmora::db::get_connection(neighbour);
            ASSERT_TRUE(c) << c.error().message();
            held.push_back(std::move(*c));
        } else if (where.beside_another) {
            other.emplace([&] { return plain_sqlite_reads(path); });
            ASSERT_EQ(other->said(), 'r');
        }
        ASSERT_EQ(::access(companion.c_str(), F_OK) == 0, where.beside_another) << companion;

        fail_next_write_open(err, where.file);
        refused_then_written(path, g_failed, std::string("read-write open of ") + where.file,
                             companion + ": " + std::strerror(err));
    }
    auto pool = open_or_fail(test_config(path, 2));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(rows_written_on_two_connections(pool, 10), 20);
}

INSTANTIATE_TEST_SUITE_P(Errors, CompanionFailure,
                         ::testing::Combine(::testing::Values(CompanionCase{"shop.db-wal", false},
                                                              CompanionCase{"shop.db-wal", true},
                                                              CompanionCase{"shop.db-shm", false},
                                                              CompanionCase{"shop.db-shm", true}),
                                            ::testing::Values(EMFILE, ENFILE, ENOMEM, EIO)),
                         [](const auto& info) {
                             const CompanionCase& where = std::get<0>(info.param);
                             std::string name = std::string_view(where.file).ends_with("-wal") ? "Log" : "LogIndex";
                             name += where.beside_another ? "BesideAnother" : "AtAFirstOpen";
                             return name + error_name(std::get<1>(info.param));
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
