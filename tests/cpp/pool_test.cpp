// Tests of database opening and the connection pool against real files: the
// file chosen for each path (":memory:" and TMPDIR included), sharing and
// removal of the temporary database, checkout waits, replacement of idle and
// old connections, and that no pool thread outlives its pool.
#include "db/pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::db::ConnectionPool;
using velmora::db::PooledConnection;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::file_exists;
using velmora::testing::open_or_fail;
using velmora::testing::ScopedCwd;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::test_config;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t count_rows(velmora::db::Connection& c, const std::string& table) {
    auto n = c.query_row("SELECT COUNT(*) FROM " + table, {},
                         [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    EXPECT_TRUE(n) << n.error().text();
    return n ? *n : -1;
}

PooledConnection checkout_or_die(const ConnectionPool& pool) {
    auto c = velmora::db::get_connection(pool);
    if (!c) {
        ADD_FAILURE() << c.error().message();
        std::abort();
    }
    return std::move(*c);
}

// The counter value in "velmora_memdb_<pid>_<counter>.db".
std::uint64_t memdb_counter(const std::string& path) {
    const std::string prefix = "velmora_memdb_" + std::to_string(::getpid()) + "_";
    const auto at = path.rfind(prefix);
    EXPECT_NE(at, std::string::npos) << path;
    return std::stoull(path.substr(at + prefix.size()));
}

TEST(OpenDatabase, OpensEveryConnectionAtOnce) {
    TempDir dir;
    auto pool = open_or_fail(test_config(dir.file("shop.db"), 5));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(pool.max_size(), 5u);
    EXPECT_EQ(pool.state().connections, 5u);
    EXPECT_EQ(pool.state().idle_connections, 5u);
    EXPECT_EQ(pool.file_path(), dir.file("shop.db"));
    EXPECT_FALSE(pool.is_temporary());
    EXPECT_TRUE(file_exists(dir.file("shop.db")));
}

TEST(OpenDatabase, MemoryWithZeroConnectionsGetsOne) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto pool = open_or_fail(test_config(":memory:", 0));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(pool.max_size(), 1u);
    EXPECT_EQ(pool.state().connections, 1u);
}

TEST(MemoryDatabase, IsSharedByItsConnectionsAndPrivateToItsPool) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto first = open_or_fail(test_config(":memory:", 4));
    auto second = open_or_fail(test_config(":memory:", 4));
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_TRUE(first.is_temporary());
    EXPECT_NE(first.file_path(), second.file_path());
    EXPECT_EQ(memdb_counter(second.file_path()), memdb_counter(first.file_path()) + 1);

    auto writer = checkout_or_die(first);
    auto reader = checkout_or_die(first);
    ASSERT_TRUE(writer->exec("CREATE TABLE shared_probe (x); INSERT INTO shared_probe VALUES (1), (2);"));
    EXPECT_EQ(count_rows(reader.get(), "shared_probe"), 2);

    auto other = checkout_or_die(second);
    EXPECT_FALSE(other->exec("SELECT * FROM shared_probe"));
}

TEST(MemoryDatabase, FilesArePrivateAndGoWithTheLastHolder) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    std::string path;
    std::optional<PooledConnection> still_held;
    {
        auto pool = open_or_fail(test_config(":memory:", 4));
        ASSERT_TRUE(pool.valid());
        path = pool.file_path();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((path + suffix).c_str(), &st), 0) << suffix;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
        still_held.emplace(checkout_or_die(pool));
    }
    // The checked-out connection keeps the pool, and so the file, alive.
    ASSERT_TRUE((*still_held)->exec("CREATE TABLE after_release (x)"));
    EXPECT_TRUE(file_exists(path));
    still_held.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(file_exists(path + suffix)) << suffix;
}

TEST(MemoryDatabase, NamesTakenByAnyoneAreSkippedAndLeftAlone) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    std::uint64_t last = 0;
    {
        auto probe = open_or_fail(test_config(":memory:", 1));
        last = memdb_counter(probe.file_path());
    }
    const long pid = ::getpid();
    auto name = [&](std::uint64_t n) { return velmora::db::temporary_database_path(dir.path(), pid, n); };
    {
        std::ofstream(name(last + 1), std::ios::binary) << "planted database";
    }
    ASSERT_EQ(::symlink(dir.file("target").c_str(), name(last + 2).c_str()), 0);
    {
        std::ofstream(name(last + 3) + "-wal", std::ios::binary) << "planted wal";
    }
    {
        std::ofstream(name(last + 4) + "-shm", std::ios::binary) << "planted shm";
    }
    {
        auto pool = open_or_fail(test_config(":memory:", 1));
        ASSERT_TRUE(pool.valid());
        EXPECT_EQ(pool.file_path(), name(last + 5));
    }
    EXPECT_EQ(read_file(name(last + 1)), "planted database");
    struct stat st {};
    ASSERT_EQ(::lstat(name(last + 2).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(file_exists(dir.file("target")));
    EXPECT_EQ(read_file(name(last + 3) + "-wal"), "planted wal");
    EXPECT_FALSE(file_exists(name(last + 3)));
    EXPECT_EQ(read_file(name(last + 4) + "-shm"), "planted shm");
    EXPECT_FALSE(file_exists(name(last + 4)));
    EXPECT_FALSE(file_exists(name(last + 5)));
}

// ---------------------------------------------------------------------------
// Where the temporary file goes

struct TmpdirCase {
    const char* label;
    // TMPDIR relative to the test's directory: nullopt unset, "" empty,
    // "@" the directory itself, "@/" with a trailing slash.
    std::optional<std::string> tmpdir;
};

class TemporaryDirectory : public ::testing::TestWithParam<TmpdirCase> {};

TEST_P(TemporaryDirectory, FollowsTmpdir) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::optional<std::string> value = GetParam().tmpdir;
    std::string expected_dir;
    if (!value) {
        expected_dir = "/tmp/";
    } else if (value->empty()) {
        expected_dir = "";
    } else {
        *value = dir.path() + value->substr(1);
        expected_dir = dir.path() + "/";
    }
    ScopedEnv tmp("TMPDIR", value);
    std::string path;
    {
        auto pool = open_or_fail(test_config(":memory:", 4));
        ASSERT_TRUE(pool.valid());
        path = pool.file_path();
        const std::string name = "velmora_memdb_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(memdb_counter(path)) + ".db";
        EXPECT_EQ(path, expected_dir + name);
        EXPECT_TRUE(file_exists(value && value->empty() ? dir.file(name) : path));
    }
    EXPECT_FALSE(file_exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, TemporaryDirectory,
                         ::testing::Values(TmpdirCase{"Directory", "@"}, TmpdirCase{"TrailingSlash", "@/"},
                                           TmpdirCase{"Unset", std::nullopt}, TmpdirCase{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

class NearlyMemoryPath : public ::testing::TestWithParam<const char*> {};

TEST_P(NearlyMemoryPath, IsAnOrdinaryFile) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        auto pool = open_or_fail(test_config(GetParam(), 5));
        ASSERT_TRUE(pool.valid());
        EXPECT_FALSE(pool.is_temporary());
        EXPECT_EQ(pool.file_path(), GetParam());
        EXPECT_EQ(pool.state().connections, 5u);
    }
    EXPECT_TRUE(file_exists(dir.file(GetParam())));  // a real path is never removed
}

INSTANTIATE_TEST_SUITE_P(Cases, NearlyMemoryPath, ::testing::Values(":MEMORY:", " :memory:", ":memory: "));

// ---------------------------------------------------------------------------
// Failures

TEST(OpenDatabase, UnopenablePathTimesOutNamingTheCause) {
    TempDir dir;
    const int threads_before = velmora::testing::thread_count();
    auto config = test_config(dir.file("missing/shop.db"));
    config.settings.fill_timeout = 200ms;
    auto pool = velmora::db::open_database(config);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "Database error: timed out waiting for connection: unable to open database file");
    EXPECT_EQ(velmora::testing::thread_count_settled(threads_before), threads_before);
}

TEST(OpenDatabase, FailedMemoryOpenLeavesNoFile) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    // Far more connections than three opener threads can set up in no time at all.
    auto config = test_config(":memory:", 500);
    config.settings.fill_timeout = 0ms;
    auto pool = velmora::db::open_database(config);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "Database error: timed out waiting for connection");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OpenDatabase, MissingTmpdirFailsAtOnce) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.file("missing"));
    auto pool = velmora::db::open_database(test_config(":memory:", 4));
    ASSERT_FALSE(pool);
    const std::string expected_path = velmora::db::temporary_database_path(dir.file("missing"), ::getpid(), 0);
    const std::string prefix = "Database error: unable to create temporary database file " +
                               expected_path.substr(0, expected_path.rfind('_') + 1);
    EXPECT_EQ(pool.error().message().rfind(prefix, 0), 0u) << pool.error().message();
    EXPECT_TRUE(pool.error().message().ends_with(".db: No such file or directory")) << pool.error().message();
}

// ---------------------------------------------------------------------------
// Checkout

TEST(GetConnection, TimesOutWhenEveryConnectionIsOut) {
    TempDir dir;
    // One connection: two openers racing to switch a new file to WAL can record a transient
    // "database is locked" as the pool's last failure, which the message would then carry.
    auto config = test_config(dir.file("shop.db"), 1);
    config.settings.checkout_timeout = 100ms;
    auto pool = open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    auto a = checkout_or_die(pool);
    auto c = velmora::db::get_connection(pool);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "Database error: timed out waiting for connection");
    a.release();
    EXPECT_TRUE(velmora::db::get_connection(pool));
}

TEST(GetConnection, WaiterGetsTheConnectionThatComesBack) {
    TempDir dir;
    auto pool = open_or_fail(test_config(dir.file("shop.db"), 1));
    ASSERT_TRUE(pool.valid());
    auto held = checkout_or_die(pool);
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = velmora::db::get_connection(pool).has_value(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got.load());
    held.release();
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(GetConnection, ConnectionReturnedInsideATransactionIsRolledBack) {
    TempDir dir;
    auto pool = open_or_fail(test_config(dir.file("shop.db"), 1));
    ASSERT_TRUE(pool.valid());
    {
        auto c = checkout_or_die(pool);
        ASSERT_TRUE(c->exec("CREATE TABLE probe (x)"));
        ASSERT_TRUE(c->exec("BEGIN IMMEDIATE; INSERT INTO probe VALUES (1);"));
    }
    auto c = checkout_or_die(pool);
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(count_rows(c.get(), "probe"), 0);
}

// ---------------------------------------------------------------------------
// Threads and maintenance

TEST(Pool, NoThreadOutlivesThePool) {
    TempDir dir;
    const int before = velmora::testing::thread_count();
    std::optional<PooledConnection> held;
    {
        auto pool = open_or_fail(test_config(dir.file("shop.db"), 5));
        ASSERT_TRUE(pool.valid());
        EXPECT_EQ(velmora::testing::thread_count(), before + 3);
        held.emplace(checkout_or_die(pool));
    }
    EXPECT_EQ(velmora::testing::thread_count(), before + 3);  // the checkout holds the pool
    EXPECT_TRUE((*held)->exec("CREATE TABLE still_usable (x)"));
    held.reset();
    EXPECT_EQ(velmora::testing::thread_count_settled(before), before);
}

struct ExpiryCase {
    const char* label;
    std::chrono::milliseconds idle_timeout;
    std::chrono::milliseconds max_lifetime;
};

class ConnectionExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// Idle connections past a limit are closed and replaced; a checked-out one is
// never touched. On ":memory:" the data and the "-wal" and "-shm" files stay.
TEST_P(ConnectionExpiry, IdleConnectionsAreReplaced) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto config = test_config(":memory:", 2);
    config.settings.idle_timeout = GetParam().idle_timeout;
    config.settings.max_lifetime = GetParam().max_lifetime;
    config.settings.maintenance_interval = 5ms;
    auto pool = open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    const std::string path = pool.file_path();

    // A TEMP table lives in one connection only: it marks the connections seen so far.
    auto held = checkout_or_die(pool);
    ASSERT_TRUE(held->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (1); CREATE TEMP TABLE marker (x);"));
    {
        auto other = checkout_or_die(pool);
        ASSERT_TRUE(other->exec("CREATE TEMP TABLE marker (x)"));
    }
    bool replaced = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
        auto c = checkout_or_die(pool);
        replaced = !c->exec("SELECT * FROM temp.marker");
        if (!replaced) {
            c.release();
            std::this_thread::sleep_for(2ms);
        } else {
            EXPECT_EQ(count_rows(c.get(), "kept"), 1);
        }
    }
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(held->exec("SELECT * FROM temp.marker")) << "a checked-out connection was closed";
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_TRUE(file_exists(path + suffix)) << suffix;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionExpiry,
                         ::testing::Values(ExpiryCase{"IdleTimeout", 0ms, 3'600'000ms},
                                           ExpiryCase{"MaxLifetime", 3'600'000ms, 0ms}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
