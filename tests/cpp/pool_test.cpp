// Tests of database opening and the connection pool against real files: the
// file chosen for each path (":memory:", the empty path and TMPDIR included),
// files refused at once with their cause, sharing and removal of the temporary
// database and the record of temporary databases, concurrent first opens of
// one new file and the removal of what killed ones left, connections opened as
// checkouts need them, checkout waits, replacement of idle and old
// connections, and that no pool thread outlives its pool.
#include "db/pool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/files/database_file.hpp"
#include "db/files/temporary_database.hpp"
#include "db/files/held_files.hpp"
#include "db/files/new_database.hpp"
#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "storage_test_support.hpp"

namespace {

// The file at `path` as the looks name it: the whole path, resolved by the kernel, as a test may
// name a file in a directory nobody else writes.
velmora::db::NameIn by_path(std::string path) { return {AT_FDCWD, std::move(path)}; }

using namespace std::chrono_literals;
using velmora::db::ConnectionPool;
using velmora::db::PooledConnection;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::file_exists;
using velmora::testing::open_or_fail;
using velmora::testing::read_file;
using velmora::testing::ScopedCwd;
using velmora::testing::descriptors_of;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::test_config;

std::int64_t count_rows(velmora::db::Connection& c, const std::string& table) {
    auto n = c.query_row("SELECT COUNT(*) FROM " + table, {},
                         [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    EXPECT_TRUE(n) << n.error().text();
    return n ? *n : -1;
}

// Runs `body(i)` for i in [0, n) on n threads that all start at once, and waits for them.
void at_once(int n, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            body(i);
        });
    }
    for (auto& t : threads) t.join();
}

PooledConnection checkout_or_die(const ConnectionPool& pool) {
    auto c = velmora::db::get_connection(pool);
    if (!c) {
        ADD_FAILURE() << c.error().message();
        std::abort();
    }
    return std::move(*c);
}

// Whether `name` is a temporary database's of this process: "velmora_memdb_" + pid + "_" + counter
// + "_" + 16 lower-case hexadecimal digits drawn at random + ".db".
bool is_temporary_name(const std::string& name) {
    const std::string prefix = "velmora_memdb_" + std::to_string(::getpid()) + "_";
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return false;
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 3);
    const auto underscore = rest.find('_');
    if (underscore == std::string::npos || underscore == 0) return false;
    const std::string counter = rest.substr(0, underscore);
    const std::string draw = rest.substr(underscore + 1);
    return std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           draw.size() == 16 &&
           std::all_of(draw.begin(), draw.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The counter value in "velmora_memdb_<pid>_<counter>_<draw>.db".
std::uint64_t memdb_counter(const std::string& path) {
    const std::string prefix = "velmora_memdb_" + std::to_string(::getpid()) + "_";
    const auto at = path.rfind(prefix);
    EXPECT_NE(at, std::string::npos) << path;
    return std::stoull(path.substr(at + prefix.size()));
}

TEST(OpenDatabase, OpensOneConnectionAndTheRestAsCheckoutsNeedThem) {
    TempDir dir;
    auto config = test_config(dir.file("shop.db"), 3);
    config.settings.checkout_timeout = 50ms;
    auto pool = open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(pool.max_size(), 3u);
    EXPECT_EQ(pool.state().connections, 1u);
    EXPECT_EQ(pool.state().idle_connections, 1u);
    EXPECT_EQ(pool.file_path(), dir.file("shop.db"));
    EXPECT_FALSE(pool.is_temporary());
    EXPECT_TRUE(file_exists(dir.file("shop.db")));

    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(checkout_or_die(pool));
        EXPECT_EQ(pool.state().connections, static_cast<std::uint32_t>(i + 1));
        // Each new connection is set up like the first: the aggregates exist, foreign keys are on.
        auto fk = held.back()->query_row("SELECT decimal_sum(x), (SELECT foreign_keys FROM pragma_foreign_keys) "
                                         "FROM (SELECT '1.5' AS x)", {},
                                         [](const Statement& st) -> SqlResult<std::string> {
                                             return std::string(st.column_text(0)) + "/" +
                                                    std::string(st.column_text(1));
                                         });
        ASSERT_TRUE(fk) << fk.error().text();
        EXPECT_EQ(*fk, "1.5/1");
    }
    // Never more than its size: the next checkout waits, and times out.
    auto c = velmora::db::get_connection(pool);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "Database error: timed out waiting for connection");
    held.clear();
    EXPECT_EQ(pool.state().connections, 3u);
    EXPECT_EQ(pool.state().idle_connections, 3u);
    held.push_back(checkout_or_die(pool));
    EXPECT_EQ(pool.state().connections, 3u);
}

TEST(OpenDatabase, MemoryWithZeroConnectionsGetsOne) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto pool = open_or_fail(test_config(":memory:", 0));
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(pool.max_size(), 1u);
    EXPECT_EQ(pool.state().connections, 1u);
}

// An empty path asks for the same private database as ":memory:", never one per connection.
class PrivateDatabase : public ::testing::TestWithParam<const char*> {};

TEST_P(PrivateDatabase, IsSharedByItsConnectionsAndPrivateToItsPool) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto first = open_or_fail(test_config(GetParam(), 4));
    auto second = open_or_fail(test_config(GetParam(), 4));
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
    // Every connection sees the schema, however many the pool has opened.
    EXPECT_EQ(count_rows(reader.get(), "_migrations"), count_rows(writer.get(), "_migrations"));
    EXPECT_GT(count_rows(reader.get(), "inventory_locations"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateDatabase, ::testing::Values(":memory:", ""),
                         [](const auto& info) { return std::string(*info.param ? "Memory" : "EmptyPath"); });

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

// Whatever anyone planted under the names a process's next temporary databases would have had, if
// their names followed from its process id and a counter alone (files, a link, logs without a
// database), is left as it is: a name carries a part drawn at random, which nobody can take ahead.
TEST(MemoryDatabase, NamesPlantedAheadAreNeverTakenAndLeftAlone) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    std::uint64_t last = 0;
    {
        auto probe = open_or_fail(test_config(":memory:", 1));
        last = memdb_counter(probe.file_path());
    }
    auto predictable = [&](std::uint64_t n) {
        return dir.file("velmora_memdb_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".db");
    };
    for (std::uint64_t n = last + 1; n < last + 1200; ++n) std::ofstream(predictable(n), std::ios::binary) << "planted";
    ASSERT_EQ(::symlink(dir.file("target").c_str(), (predictable(last + 1200)).c_str()), 0);
    std::ofstream(predictable(last + 1201) + "-wal", std::ios::binary) << "planted wal";
    std::ofstream(predictable(last + 1202) + "-shm", std::ios::binary) << "planted shm";
    std::vector<std::string> made;
    for (int i = 0; i < 3; ++i) {
        auto pool = open_or_fail(test_config(":memory:", 1));
        ASSERT_TRUE(pool.valid());
        auto c = checkout_or_die(pool);
        EXPECT_GT(count_rows(*c, "_migrations"), 60);
        made.push_back(pool.file_path());
        EXPECT_TRUE(is_temporary_name(made.back().substr(made.back().rfind('/') + 1))) << made.back();
    }
    EXPECT_NE(made[0], made[1]);
    for (std::uint64_t n = last + 1; n < last + 1200; ++n) ASSERT_EQ(read_file(predictable(n)), "planted") << n;
    struct stat st {};
    ASSERT_EQ(::lstat(predictable(last + 1200).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(file_exists(dir.file("target")));
    EXPECT_EQ(read_file(predictable(last + 1201) + "-wal"), "planted wal");
    EXPECT_EQ(read_file(predictable(last + 1202) + "-shm"), "planted shm");
    for (const std::string& path : made) EXPECT_FALSE(file_exists(path)) << path;
}

// Earlier versions made their temporary databases at the top of the temporary directory and named
// them in a record of this user's there. The first ":memory:" open of a process in that directory
// removes what killed holders left (a database nobody claims, with its logs; logs whose database is
// gone), leaves what a live holder claims, and removes the record once it names nothing that is
// left. A process stopped while it edits the record keeps its lock: the open neither waits for it
// nor touches what it names.
TEST(MemoryDatabase, WhatEarlierVersionsLeftAtTheTopGoesOnce) {
    TempDir dir;
    const std::string record = dir.file("velmora_memdb_" + std::to_string(::geteuid()) + ".list");
    auto earlier = [&](const std::string& name) { return dir.file(name); };
    const std::string abandoned = "velmora_memdb_4711_0.db";
    const std::string logs_only = "velmora_memdb_4711_1_00000000000000ff.db";
    const std::string live = "velmora_memdb_4711_2.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::ofstream(earlier(abandoned) + suffix, std::ios::binary);
    for (const char* suffix : {"-wal", "-shm"}) std::ofstream(earlier(logs_only) + suffix, std::ios::binary);
    for (const std::string& name : {abandoned, logs_only}) {
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((earlier(name) + suffix).c_str(), 0600);
    }
    std::ofstream(record, std::ios::binary) << abandoned << "\n" << logs_only << "\n" << live << "\n";
    ::chmod(record.c_str(), 0600);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The live holder claims its database; the editor holds the record's lock, stopped.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = velmora::db::create_claimed(by_path(earlier(live)), O_RDWR);
        const char byte = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    TempDir stopped_dir;
    const std::string stopped_record = stopped_dir.file("velmora_memdb_" + std::to_string(::geteuid()) + ".list");
    std::ofstream(stopped_dir.file(abandoned), std::ios::binary);
    ::chmod(stopped_dir.file(abandoned).c_str(), 0600);
    const pid_t editor = ::fork();
    ASSERT_GE(editor, 0);
    if (editor == 0) {
        const int fd = ::open(stopped_record.c_str(), O_RDWR | O_CREAT, 0600);
        const std::string line = abandoned + "\n";
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const bool held = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                          ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
        const char answer = held ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        ScopedEnv tmp("TMPDIR", stopped_dir.path());
        auto opening = std::async(std::launch::async, [&] { return velmora::db::open_database(test_config(":memory:", 1)); });
        // A generous bound: an open that waited for the stopped editor would wait for good.
        const bool finished = opening.wait_for(60s) == std::future_status::ready;
        ::kill(editor, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(editor, &status, 0), editor);
        ASSERT_TRUE(finished) << "the open waited for the stopped editor";
        ASSERT_TRUE(opening.get());
        EXPECT_TRUE(file_exists(stopped_dir.file(abandoned)));
    }
    {
        ScopedEnv tmp("TMPDIR", dir.path());
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(open_or_fail(test_config(":memory:", 1)).valid());
        for (const std::string& name : {abandoned, logs_only}) {
            for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(file_exists(earlier(name) + suffix)) << name << suffix;
        }
        EXPECT_TRUE(file_exists(earlier(live)));
        EXPECT_TRUE(file_exists(record));
    }
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    ::close(ready[1]);
    // With nothing of what it names left, the record goes too.
    TempDir clean_dir;
    const std::string clean_record = clean_dir.file("velmora_memdb_" + std::to_string(::geteuid()) + ".list");
    std::ofstream(clean_dir.file(abandoned), std::ios::binary);
    ::chmod(clean_dir.file(abandoned).c_str(), 0600);
    std::ofstream(clean_record, std::ios::binary) << abandoned << "\n";
    ::chmod(clean_record.c_str(), 0600);
    ScopedEnv tmp("TMPDIR", clean_dir.path());
    ASSERT_TRUE(open_or_fail(test_config(":memory:", 1)).valid());
    EXPECT_FALSE(file_exists(clean_dir.file(abandoned)));
    EXPECT_FALSE(file_exists(clean_record));
}

// ---------------------------------------------------------------------------
// A new database file

// The names in `dir`, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewDatabase, ConcurrentFirstOpensOfOnePathShareOneDatabase) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    constexpr int kOpeners = 6;
    std::vector<std::optional<velmora::core::Result<ConnectionPool>>> opened(kOpeners);
    at_once(kOpeners, [&](int i) { opened[i].emplace(velmora::db::open_database(test_config(path, 2))); });
    for (auto& result : opened) ASSERT_TRUE(*result) << (*result).error().message();

    // One wins; the others open its file: one history, and a write through one pool is seen by all.
    auto writer = checkout_or_die(**opened[0]);
    ASSERT_TRUE(writer->exec("CREATE TABLE seen_by_all (x); INSERT INTO seen_by_all VALUES (1)"));
    const std::int64_t history = count_rows(writer.get(), "_migrations");
    for (auto& result : opened) {
        auto c = checkout_or_die(**result);
        EXPECT_EQ(count_rows(c.get(), "seen_by_all"), 1);
        EXPECT_EQ(count_rows(c.get(), "_migrations"), history);
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"shop.db", "shop.db-shm", "shop.db-wal"}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever the umask of the process that makes it, a new database is its owner's to read and
// write and nobody else's, made without a name or staged beside its path alike: a umask that
// took the owner's write away would leave a file no later open can write to.
struct UmaskCase {
    const char* name;
    mode_t umask;
    bool unnamed;
};

void PrintTo(const UmaskCase& c, std::ostream* os) { *os << c.name; }

class NewDatabaseUnderUmask : public ::testing::TestWithParam<UmaskCase> {};

TEST_P(NewDatabaseUnderUmask, IsPrivateAndWritable) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto config = test_config(path, 1);
    config.settings.unnamed_new_files = GetParam().unnamed;
    const mode_t previous = ::umask(GetParam().umask);
    auto opened = velmora::db::open_database(std::move(config));
    ::umask(previous);
    ASSERT_TRUE(opened) << opened.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto c = checkout_or_die(*opened);
    EXPECT_TRUE(c->exec("CREATE TABLE written (x); INSERT INTO written VALUES (1)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NewDatabaseUnderUmask,
                         ::testing::Values(UmaskCase{"Unnamed0277", 0277, true}, UmaskCase{"Unnamed0777", 0777, true},
                                           UmaskCase{"Staged0277", 0277, false}, UmaskCase{"Staged0777", 0777, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that looks as a staging file a killed opener left: private, empty or the start of a
// database that still carries the staging mark in place of its header's first bytes, and
// nobody's lock on it.
std::string plant_abandoned(const TempDir& dir, const std::string& name, bool empty) {
    std::string bytes;
    if (!empty) {
        // The first pages of a database the engine made, as its maker writes them.
        auto pool = open_or_fail(test_config(dir.file("model.db"), 1));
        EXPECT_TRUE(pool.valid());
        bytes = read_file(dir.file("model.db")).substr(0, 8192);
        bytes.replace(0, velmora::db::kStagingMark.size(), velmora::db::kStagingMark);
    }
    const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return dir.file(name);
}

velmora::db::DatabaseConfig staging_config(const std::string& path) {
    auto config = test_config(path, 1);
    config.settings.unnamed_new_files = false;
    return config;
}

// Where a new database is staged beside its path, the staging files that killed openers left
// in its slots go with the open, and the new database takes a slot of its own; files in those
// slots that something holds, or that cannot be told from a database, stay as they are.
TEST(StagingLeftovers, AbandonedOnesGoWithTheNextStagedDatabaseOthersStay) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    const std::string slot = "shop.db.velmora-new-";
    const std::vector<std::string> abandoned = {plant_abandoned(dir, slot + "0", false),
                                                plant_abandoned(dir, slot + "1", true)};
    // A database in use under a staging file's name (SQLite's lock shows it).
    auto in_use = open_or_fail(test_config(dir.file(slot + "2"), 1));
    ASSERT_TRUE(in_use.valid());
    {
        auto c = checkout_or_die(in_use);
        ASSERT_TRUE(c->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (42)"));
    }
    // A staging file its maker still claims.
    const int claimed = velmora::db::create_claimed(by_path(dir.file(slot + "3")), O_WRONLY);
    ASSERT_GE(claimed, 0);
    // A database somebody left closed, with its log beside it.
    const std::string with_log = plant_abandoned(dir, slot + "4", false);
    std::ofstream(with_log + "-wal") << "frames";
    // Readable by others: not a file the engine made.
    const std::string shared = plant_abandoned(dir, slot + "5", true);
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    // Names the engine no longer chooses, and other databases' slots.
    const std::vector<std::string> other_names = {plant_abandoned(dir, slot + "1-0", true),
                                                  plant_abandoned(dir, "other.db.velmora-new-0", true)};
    const std::string with_log_bytes = read_file(with_log);
    // A database of somebody's, closed (no log, no lock), whose name happens to be a slot's.
    {
        auto closed = open_or_fail(test_config(dir.file(slot + "7"), 1));
        ASSERT_TRUE(closed.valid());
        auto c = checkout_or_die(closed);
        ASSERT_TRUE(c->exec("CREATE TABLE customers_kept (x); INSERT INTO customers_kept VALUES (1), (2)"));
    }
    ASSERT_FALSE(file_exists(dir.file(slot + "7-wal")));

    {
        auto pool = open_or_fail(staging_config(path));
        ASSERT_TRUE(pool.valid());
        auto c = checkout_or_die(pool);
        EXPECT_GT(count_rows(*c, "_migrations"), 0);
    }
    for (const std::string& gone : abandoned) EXPECT_FALSE(file_exists(gone)) << gone;
    EXPECT_FALSE(file_exists(dir.file(slot + "6")));  // the new database's staging file is gone too
    {
        auto c = checkout_or_die(in_use);
        EXPECT_EQ(count_rows(*c, "kept"), 1);
        EXPECT_TRUE(c->exec("INSERT INTO kept VALUES (43)"));  // its locks still work
    }
    in_use = ConnectionPool();
    {
        auto reopened = open_or_fail(test_config(dir.file(slot + "2"), 1));
        ASSERT_TRUE(reopened.valid());
        auto c = checkout_or_die(reopened);
        EXPECT_EQ(count_rows(*c, "kept"), 2);
    }
    EXPECT_TRUE(file_exists(dir.file(slot + "3")));
    {
        auto reopened = open_or_fail(test_config(dir.file(slot + "7"), 1));
        ASSERT_TRUE(reopened.valid());
        auto c = checkout_or_die(reopened);
        EXPECT_EQ(count_rows(*c, "customers_kept"), 2);
    }
    EXPECT_EQ(read_file(with_log), with_log_bytes);
    EXPECT_TRUE(file_exists(shared));
    for (const std::string& kept : other_names) EXPECT_TRUE(file_exists(kept)) << kept;
    ::close(claimed);
}

// The sweep belongs to staging a new database: the reopen of an existing one, and a new one
// written without a name, never look for staging files.
// A process-owned read lock on `byte` of `path`, taken through `fd`.
bool read_lock(int fd, off_t byte, int command) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, command, &lock) == 0;
}

// The engine asks whether anyone holds a file while this process's SQLite connection and another
// process both hold locks on it, the other's first and through an open file description of its
// own (which the kernel reports without an owner): closing the look would drop the connection's
// locks, so the look keeps its descriptor, and a second look asks through the kept one.
TEST(HeldFiles, ALookNeverDropsThisProcessesOwnLocks) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char byte = read_lock(fd, 0, F_OFD_SETLK) ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // A read transaction: SQLite's shared lock on the database file, a lock of this process's.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_TRUE(velmora::db::held_by_anyone(by_path(path)));
    EXPECT_TRUE(velmora::db::held_by_anyone(by_path(path)));
    EXPECT_FALSE(velmora::db::remove_abandoned(by_path(path), velmora::db::Companions::None));
    (void)velmora::db::claimed(by_path(path));  // the look for a claim closes the same way

    // Whether the connection's shared lock still stands, as a third process sees it.
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;  // SQLite's shared bytes
        lock.l_len = 510;
        ::_exit(::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_RDLCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the connection's lock was dropped";
    (void)!::write(release[1], &byte, 1);
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A file of the opener's own at a companion's name that SQLite did not make: another name of a
// private file of the opener's (linked there), or that file itself (renamed there by whoever may
// rename the directory's entries, so that one link and the opener's ownership tell nothing). The
// open is refused saying what frees it, and the file keeps its mode, links and bytes: never given
// the database file's mode, overwritten or removed.
class ForeignFileAtACompanionsName : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ForeignFileAtACompanionsName, IsRefusedAndLeftAsItWas) {
    const auto [suffix, linked] = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { ASSERT_TRUE(open_or_fail(test_config(path, 1)).valid()); }
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string mine = dir.file("key");
    const std::string secret = "a private key of the owner's, not a log";
    {
        std::ofstream out(mine, std::ios::binary);
        out << secret;
    }
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    const std::string companion = path + suffix;
    ASSERT_EQ(linked ? ::link(mine.c_str(), companion.c_str()) : ::rename(mine.c_str(), companion.c_str()), 0);
    std::string answer = "opened";
    {
        auto refused = velmora::db::open_database(test_config(path, 1));
        if (!refused) answer = refused.error().message();
    }
    EXPECT_EQ(answer, "unable to open database file " + path + ": " + companion +
                          (linked ? " has more than one link: remove its other link (the rows in it stay the "
                                    "database's)"
                                  : " holds something other than SQLite's own content: move it away (it is left as "
                                    "it was)"));
    struct stat st {};
    EXPECT_EQ(::lstat(companion.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, linked ? 2u : 1u);
    EXPECT_EQ(read_file(companion), secret);
}

INSTANTIATE_TEST_SUITE_P(Companions, ForeignFileAtACompanionsName,
                         ::testing::Combine(::testing::Values("-wal", "-shm", "-journal"), ::testing::Bool()),
                         [](const auto& info) {
                             std::string suffix = std::get<0>(info.param) + 1;
                             suffix[0] = static_cast<char>(suffix[0] - 'a' + 'A');
                             return (std::get<1>(info.param) ? "Linked" : "Renamed") + suffix;
                         });

// What a stager killed after it linked the database into place leaves under the path itself:
// still marked (it never was a database anybody opened: it goes, and the next open makes the
// database anew, removing the slot's second name of it), or whole with the hint left in its mode
// (it stays as it is, and only the hint goes). A file still claimed by its maker stays, marked.
struct LeftUnderThePath {
    const char* label;
    bool marked;
    bool slot_name;  // a slot's name of it is left too
    bool claimed;
};

class StagerKilledAfterTheLink : public ::testing::TestWithParam<LeftUnderThePath> {};

TEST_P(StagerKilledAfterTheLink, TheNextOpenSettlesWhatItLeft) {
    const LeftUnderThePath& left = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    {
        auto made = open_or_fail(test_config(path, 1));
        ASSERT_TRUE(made.valid());
        auto c = checkout_or_die(made);
        ASSERT_TRUE(c->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (7)"));
        ASSERT_TRUE(c->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
    if (left.marked) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, velmora::db::kStagingMark.data(), velmora::db::kStagingMark.size(), 0),
                  static_cast<ssize_t>(velmora::db::kStagingMark.size()));
        ::close(fd);
    }
    ASSERT_EQ(::chmod(path.c_str(), velmora::db::kStagingHint | 0600), 0);
    const std::string slot = path + ".velmora-new-0";
    if (left.slot_name) {
        ASSERT_EQ(::link(path.c_str(), slot.c_str()), 0);
    }
    int claim = -1;
    if (left.claimed) {
        claim = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t{1} << 40;
        lock.l_len = 1;
        ASSERT_EQ(::fcntl(claim, F_OFD_SETLK, &lock), 0);
    }
    auto config = staging_config(path);
    config.settings.fill_timeout = 200ms;  // how long a claimed file is waited for
    auto pool = velmora::db::open_database(config);
    if (left.claimed) {
        ASSERT_FALSE(pool);
        EXPECT_TRUE(file_exists(path));
        EXPECT_EQ(read_file(path).substr(0, velmora::db::kStagingMark.size()), velmora::db::kStagingMark);
        ::close(claim);
        return;
    }
    ASSERT_TRUE(pool) << pool.error().message();
    {
        auto c = checkout_or_die(*pool);
        EXPECT_GT(count_rows(*c, "_migrations"), 60);
        // A marked file is made anew; a whole one is the database it was.
        EXPECT_EQ(c->exec("SELECT x FROM kept").has_value(), !left.marked);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(file_exists(slot));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagerKilledAfterTheLink,
    ::testing::Values(LeftUnderThePath{"MarkedWithItsSlotName", true, true, false},
                      LeftUnderThePath{"Marked", true, false, false},
                      LeftUnderThePath{"WholeWithTheHint", false, false, false},
                      LeftUnderThePath{"MarkedAndStillClaimed", true, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StagingLeftovers, NoOtherOpenLooksForThem) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    ASSERT_TRUE(open_or_fail(staging_config(path)).valid());
    const std::string left = plant_abandoned(dir, "shop.db.velmora-new-0", true);
    ASSERT_TRUE(open_or_fail(staging_config(path)).valid());
    EXPECT_TRUE(file_exists(left));
    const std::string other_left = plant_abandoned(dir, "new.db.velmora-new-0", true);
    ASSERT_TRUE(open_or_fail(test_config(dir.file("new.db"), 1)).valid());
    EXPECT_TRUE(file_exists(other_left));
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
        expected_dir = std::filesystem::current_path().string() + "/";  // made absolute at the open
    } else {
        *value = dir.path() + value->substr(1);
        expected_dir = dir.path() + "/";
    }
    // One directory down, in this user's own.
    const std::string own = "velmora-" + std::to_string(::geteuid());
    expected_dir += own + "/";
    ScopedEnv tmp("TMPDIR", value);
    std::string path;
    {
        auto pool = open_or_fail(test_config(":memory:", 4));
        ASSERT_TRUE(pool.valid());
        path = pool.file_path();
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(is_temporary_name(name)) << name;
        EXPECT_EQ(path, expected_dir + name);
        EXPECT_TRUE(file_exists(value && value->empty() ? dir.file(own + "/" + name) : path));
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
        EXPECT_EQ(pool.file_path(), std::filesystem::current_path().string() + "/" + GetParam());
        EXPECT_EQ(pool.max_size(), 5u);
    }
    EXPECT_TRUE(file_exists(dir.file(GetParam())));  // a real path is never removed
}

INSTANTIATE_TEST_SUITE_P(Cases, NearlyMemoryPath, ::testing::Values(":MEMORY:", " :memory:", ":memory: "),
                         velmora::test::PrintedName());

// ---------------------------------------------------------------------------
// Failures

struct RefusedCase {
    const char* label;
    // Makes the path to open inside the test's directory and returns it.
    std::function<std::string(const TempDir&)> make;
    const char* reason;
};

class RefusedPath : public ::testing::TestWithParam<RefusedCase> {};

// A path that can never be the database fails at once with its cause (a long fill time-out
// shows that nothing waits), leaves no thread, and a file it refuses is left as it was.
TEST_P(RefusedPath, FailsAtOnceNamingTheCause) {
    if (std::string(GetParam().label) == "ReadOnlyDirectory" && ::geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    TempDir dir;
    const std::string path = GetParam().make(dir);
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            names.push_back(entry.path().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before_listing = listing();
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::string before = regular ? read_file(path) : std::string();
    const int threads_before = velmora::testing::thread_count();
    auto config = test_config(path);
    config.settings.fill_timeout = 60s;
    auto pool = velmora::db::open_database(config);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "unable to open database file " + path + ": " + GetParam().reason);
    EXPECT_EQ(velmora::testing::thread_count_settled(threads_before), threads_before);
    if (regular) {
        EXPECT_EQ(read_file(path), before);
        EXPECT_FALSE(file_exists(path + "-wal"));
        EXPECT_FALSE(file_exists(path + "-journal"));
    }
    EXPECT_EQ(listing(), before_listing);  // nothing was made
    EXPECT_TRUE(open_or_fail(test_config(dir.file("sensible.db"), 1)).valid());
}

std::string write_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
}

// The first `length` bytes of a real database with a few pages of rows.
std::string cut_database(const TempDir& dir, std::size_t length) {
    const std::string full = dir.file("full.db");
    {
        auto c = velmora::db::Connection::open(full);
        EXPECT_TRUE(c && c->exec("CREATE TABLE t (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                 "FROM n WHERE i < 3000) INSERT INTO t SELECT printf('%0100d', i) FROM n;"));
    }
    return write_file(dir, "cut.db", read_file(full).substr(0, length));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPath,
    ::testing::Values(
        RefusedCase{"MissingDirectory", [](const TempDir& d) { return d.file("missing/shop.db"); },
                    "No such file or directory"},
        RefusedCase{"Directory", [](const TempDir& d) { return d.path(); }, "Is a directory"},
        RefusedCase{"FileAsDirectory",
                    [](const TempDir& d) { return write_file(d, "plain", "x") + "/shop.db"; }, "Not a directory"},
        RefusedCase{"NotADatabase",
                    [](const TempDir& d) { return write_file(d, "notes.db", std::string(4096, 'x')); },
                    "file is not a database"},
        RefusedCase{"HeaderOnly", [](const TempDir& d) { return cut_database(d, 100); },
                    "database disk image is malformed"},
        RefusedCase{"Truncated", [](const TempDir& d) { return cut_database(d, 8192); },
                    "database disk image is malformed"},
        RefusedCase{"Fifo",
                    [](const TempDir& d) {
                        EXPECT_EQ(::mkfifo(d.file("pipe.db").c_str(), 0600), 0);
                        return d.file("pipe.db");
                    },
                    "not a regular file"},
        RefusedCase{"DevNull", [](const TempDir&) { return std::string("/dev/null"); }, "not a regular file"},
        RefusedCase{"NameTooLong", [](const TempDir& d) { return d.file(std::string(300, 'n') + ".db"); },
                    "File name too long"},
        // Names SQLite takes for another file, or whose "-journal" no directory can hold.
        RefusedCase{"TrailingSlash", [](const TempDir& d) { return d.file("x.db/"); }, "not a file name"},
        RefusedCase{"DirectoryWithTrailingSlash", [](const TempDir& d) { return d.path() + "/"; },
                    "Is a directory"},
        RefusedCase{"ThroughAMissingDirectory", [](const TempDir& d) { return d.file("missing/../shop.db"); },
                    "No such file or directory"},
        RefusedCase{"OneByteShortOfTheLimit", [](const TempDir& d) { return d.file(std::string(NAME_MAX - 1, 'n')); },
                    "File name too long"},
        RefusedCase{"NoRoomForTheJournal",
                    [](const TempDir& d) { return d.file(std::string(NAME_MAX - 7, 'n')); }, "File name too long"},
        RefusedCase{"ReadOnlyDirectory",
                    [](const TempDir& d) {
                        std::filesystem::create_directory(d.file("ro"));
                        std::filesystem::permissions(d.file("ro"), std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_exec);
                        return d.file("ro/shop.db");
                    },
                    "Permission denied"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OpenDatabase, LongestNameWithRoomForItsJournalOpens) {
    TempDir dir;
    const std::string path = dir.file(std::string(NAME_MAX - 8, 'n'));
    {
        auto pool = open_or_fail(test_config(path, 1));
        ASSERT_TRUE(pool.valid());
        auto c = checkout_or_die(pool);
        EXPECT_TRUE(c->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
    }
    EXPECT_TRUE(open_or_fail(test_config(path, 1)).valid());
}

TEST(OpenDatabase, PathWithNulIsRefusedWholeAndOpensNothing) {
    TempDir dir;
    auto pool = velmora::db::open_database(test_config(dir.file("shop.db") + std::string("\0x", 2)));
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "embedded null byte");
    EXPECT_FALSE(file_exists(dir.file("shop.db")));
}

// Another program's database is refused before anything is written: no `_migrations`, no
// switch to WAL, the bytes as they were.
TEST(OpenDatabase, ForeignDatabaseIsRefusedUntouched) {
    TempDir dir;
    const std::string path = dir.file("other.db");
    {
        auto c = velmora::db::Connection::open(path);
        ASSERT_TRUE(c && c->exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');"));
    }
    const std::string before = read_file(path);
    auto pool = velmora::db::open_database(test_config(path));
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "not a velmora database: " + path);
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(file_exists(path + "-wal"));
}

// Only a busy or locked database is waited for: the open goes on when the lock goes.
TEST(OpenDatabase, WaitsForALockedDatabaseAndThenOpens) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto holder = velmora::db::Connection::open(path);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
    std::atomic<bool> opened{false};
    std::optional<velmora::core::Result<ConnectionPool>> result;
    std::thread opener([&] {
        result.emplace(velmora::db::open_database(test_config(path, 2)));
        opened = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(opened.load()) << "the open did not wait for the lock";
    ASSERT_TRUE(holder->exec("COMMIT"));
    opener.join();
    ASSERT_TRUE(*result) << result->error().message();
    auto c = checkout_or_die(**result);
    EXPECT_GT(count_rows(c.get(), "_migrations"), 60);
}

// The reopen of a file whose every migration is recorded only reads: it opens while another
// connection holds the write lock, as many workers reopening one database at once do.
TEST(OpenDatabase, ReopenOfAnUpToDateFileTakesNoWriteLock) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    ASSERT_TRUE(open_or_fail(test_config(path, 1)).valid());
    auto writer = open_or_fail(test_config(path, 1));
    ASSERT_TRUE(writer.valid());
    auto holder = checkout_or_die(writer);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    auto reopening = std::async(std::launch::async, [&] { return velmora::db::open_database(test_config(path, 1)); });
    // Far less than the busy time-out a write lock would wait for.
    const bool finished = reopening.wait_for(20s) == std::future_status::ready;
    ASSERT_TRUE(holder->exec("ROLLBACK"));
    ASSERT_TRUE(finished) << "the reopen waited for the write lock";
    auto reopened = reopening.get();
    ASSERT_TRUE(reopened) << reopened.error().message();
}

// A temporary database that cannot be written leaves nothing behind.
TEST(OpenDatabase, FailedMemoryOpenLeavesNoFile) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    ASSERT_TRUE(velmora::db::migrated_image());  // built before the limit below
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto pool = velmora::db::open_database(test_config(":memory:", 4));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(pool);
    EXPECT_TRUE(pool.error().message().ends_with(": File too large")) << pool.error().message();
    // This user's directory for temporary databases stays, with nothing in it.
    const std::string own = "velmora-" + std::to_string(::geteuid());
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{own});
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(own)));
}

TEST(OpenDatabase, MissingTmpdirFailsAtOnce) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.file("missing"));
    auto pool = velmora::db::open_database(test_config(":memory:", 4));
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "Database error: unable to create temporary database file " +
                                          dir.file("missing") + "/velmora-" + std::to_string(::geteuid()) +
                                          ": No such file or directory");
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
        EXPECT_EQ(velmora::testing::thread_count(), before + 1);
        held.emplace(checkout_or_die(pool));
    }
    EXPECT_EQ(velmora::testing::thread_count(), before + 1);  // the checkout holds the pool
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

// Whether a process other than this one sees a lock of this process's on SQLite's shared bytes
// of `path` (what a connection holds on a database it has open in WAL mode).
bool this_process_holds_shared_bytes(const std::string& path) {
    const pid_t self = ::getpid();
    const pid_t probe = ::fork();
    if (probe == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;  // SQLite's shared bytes: 510 from 1 GiB + 2
        lock.l_len = 510;
        ::_exit(::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == self ? 0 : 1);
    }
    int status = 0;
    return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A live database that a chmod gave the staging hint (the sticky bit), opened a second time by
// the same process: the look at the hint keeps every lock the first pool's connection holds, so
// another process never takes itself for the last user and removes the log under it.
TEST(HeldFiles, ASecondOpenOfALiveDatabaseCarryingTheHintKeepsTheFirstPoolsLocks) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto first = open_or_fail(test_config(path, 1));
    ASSERT_TRUE(first.valid());
    {
        auto c = checkout_or_die(first);
        ASSERT_TRUE(c->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (1)"));
    }
    ASSERT_TRUE(this_process_holds_shared_bytes(path));
    ASSERT_EQ(::chmod(path.c_str(), 01600), 0);

    auto second = open_or_fail(test_config(path, 1));
    ASSERT_TRUE(second.valid());
    EXPECT_TRUE(this_process_holds_shared_bytes(path)) << "the look dropped the first pool's locks";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the hint on a whole database goes
    auto c = checkout_or_die(second);
    EXPECT_EQ(count_rows(*c, "kept"), 1);
}

// A lock of this process's taken through a descriptor SQLite never opened (another library's, a
// connection made before the engine was loaded) on SQLite's shared bytes: each look at the file
// keeps its descriptor, since closing any descriptor of the file drops every lock the process
// holds on it, and a second look goes through what the first kept: one descriptor kept between
// them. Once that other descriptor is gone, the next look closes it.
struct PlainDescriptorLook {
    const char* label;
    void (*look)(const std::string& path);
};

void PrintTo(const PlainDescriptorLook& look, std::ostream* os) { *os << look.label; }

class ALookAtAFileLockedThroughAPlainDescriptor : public ::testing::TestWithParam<PlainDescriptorLook> {};

TEST_P(ALookAtAFileLockedThroughAPlainDescriptor, KeepsTheLockAndGoesAfterTheDescriptor) {
    TempDir dir;
    const std::string path = dir.file("plain.db");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;
    lock.l_len = 510;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    ASSERT_TRUE(this_process_holds_shared_bytes(path));
    for (int look = 1; look <= 2; ++look) {
        GetParam().look(path);
        EXPECT_TRUE(this_process_holds_shared_bytes(path)) << "look " << look << " dropped the lock";
    }
    EXPECT_TRUE(file_exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(descriptors_of(st).size(), 2u);
    ::close(fd);
    EXPECT_FALSE(velmora::db::claimed(by_path(path)));
    EXPECT_EQ(descriptors_of(st).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, ALookAtAFileLockedThroughAPlainDescriptor,
    ::testing::Values(
        PlainDescriptorLook{"LookAt", [](const std::string& path) { EXPECT_TRUE(velmora::db::look_at(by_path(path), "")); }},
        PlainDescriptorLook{"HeldByAnyone",
                            [](const std::string& path) { EXPECT_TRUE(velmora::db::held_by_anyone(by_path(path))); }},
        PlainDescriptorLook{"Claimed", [](const std::string& path) { EXPECT_FALSE(velmora::db::claimed(by_path(path))); }},
        PlainDescriptorLook{"RemoveAbandoned",
                            [](const std::string& path) {
                                EXPECT_FALSE(velmora::db::remove_abandoned(by_path(path),
                                                                           velmora::db::Companions::None));
                            }}),
    [](const auto& info) { return std::string(info.param.label); });

// What stays beside a database after its last clean close, by who may create names in its
// directory: where only those who may write the database file may, the database file alone;
// where anybody else may, the companions the engine made (an empty log, the index, an empty
// journal), with the database file's mode, so that none of their names ever comes free.
struct BesideAfterClose {
    const char* label;
    mode_t directory_mode;
    bool kept;
};

class CompanionsAfterTheLastClose : public ::testing::TestWithParam<BesideAfterClose> {};

TEST_P(CompanionsAfterTheLastClose, StayOnlyWhereOthersMayCreateNames) {
    const BesideAfterClose& beside = GetParam();
    TempDir top;
    const std::string dir = top.file("beside");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), beside.directory_mode), 0);
    const std::string path = dir + "/shop.db";
    for (int round = 0; round < 2; ++round) {  // a new database, then a reopen
        auto pool = open_or_fail(test_config(path, 2));
        ASSERT_TRUE(pool.valid());
        auto a = checkout_or_die(pool);
        auto b = checkout_or_die(pool);
        ASSERT_TRUE(a->exec("CREATE TABLE IF NOT EXISTS kept (x); INSERT INTO kept VALUES (1)"));
        EXPECT_EQ(count_rows(*b, "kept"), round + 1);
    }
    const std::vector<std::string> expected =
        beside.kept ? std::vector<std::string>{"shop.db", "shop.db-journal", "shop.db-shm", "shop.db-wal"}
                    : std::vector<std::string>{"shop.db"};
    EXPECT_EQ(listing(dir), expected);
    if (beside.kept) {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((path + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
            EXPECT_EQ(st.st_uid, ::geteuid()) << suffix;
            if (std::string(suffix) != "-shm") {
                EXPECT_EQ(st.st_size, 0) << suffix;
            }
        }
    }
    auto reopened = open_or_fail(test_config(path, 1));
    auto c = checkout_or_die(reopened);
    EXPECT_EQ(count_rows(*c, "kept"), 2);
}

INSTANTIATE_TEST_SUITE_P(Directories, CompanionsAfterTheLastClose,
                         ::testing::Values(BesideAfterClose{"OwnersAlone", 0700, false},
                                           BesideAfterClose{"ReadableByAll", 0755, false},
                                           BesideAfterClose{"StickyForAll", 01777, true},
                                           BesideAfterClose{"WritableByItsGroup", 0770, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A directory everybody may write that has no sticky bit lets anybody rename or remove the
// database itself: an open there is refused, naming the directory and the mend, whether the
// database is new (nothing is made) or was moved there, and whatever the file found at the name
// (one everybody may write could be another user's, planted after the owner's was renamed aside).
TEST(Directories, EverybodysWithoutTheStickyBitIsRefused) {
    TempDir top;
    const std::string dir = top.file("open");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/shop.db";
    const std::string refusal = "unable to open database file " + path + ": anybody may rename or remove the files in " +
                                dir + ": give it the sticky bit or narrower write access";
    auto fresh = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message(), refusal);
    EXPECT_EQ(listing(dir), std::vector<std::string>{});

    const std::string elsewhere = top.file("shop.db");
    { ASSERT_TRUE(open_or_fail(test_config(elsewhere, 1)).valid()); }
    ASSERT_EQ(::rename(elsewhere.c_str(), path.c_str()), 0);
    auto moved = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), refusal);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"shop.db"});

    // Whoever renames the owner's file aside may put one everybody may write in its place: that
    // is refused all the same.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    auto planted = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error().message(), refusal);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"shop.db"});
}

// Whoever may rename an entry of a directory above the database's may put a directory of their
// own in place of the opener's, however private that one is: a directory everybody may write
// without the sticky bit anywhere on the path is refused, naming it, and nothing is made below it.
class EverybodysDirectoryAbove : public ::testing::TestWithParam<int> {};

TEST_P(EverybodysDirectoryAbove, IsRefusedNamingIt) {
    TempDir top;
    const std::string open = top.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::string dir = open;
    for (int level = 0; level < GetParam(); ++level) {
        dir += "/own";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    const std::string path = dir + "/shop.db";
    auto refused = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unable to open database file " + path +
                                             ": anybody may rename or remove the files in " + open +
                                             ": give it the sticky bit or narrower write access");
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Directories, EverybodysDirectoryAbove, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "OneLevelUp" : "TwoLevelsUp"; });

// The sticky bit does not hold against a directory's owner, who may rename every file in it: a
// directory everybody may write opens only where root or the opener owns it.
TEST(Directories, EverybodysStickyOneOfAnotherUserIsRefused) {
    TempDir top;
    const std::string dir = top.file("drop");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string path = dir + "/shop.db";
    { EXPECT_TRUE(open_or_fail(test_config(path, 1)).valid()); }
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the directory to another user";
    ASSERT_EQ(::chown(dir.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    auto refused = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unable to open database file " + path + ": " + dir +
                                             " belongs to another user, who may rename or remove the files in it: "
                                             "keep the database in a directory root or this user owns");
}
