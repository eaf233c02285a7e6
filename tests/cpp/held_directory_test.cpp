// Tests of the directory an open holds: every later connection of a pool, and SQLite's own files
// for it, use the database the walk judged, whatever is renamed on its path afterwards; the name
// SQLite is given for a directory let go reaches nothing.
#include "db/files/held_directory.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/files/guarded_open.hpp"
#include "db/files/judged_path.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::held_file;
using velmora::db::judge_path;
using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

void make_directory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// The texts of the table `held` in the database file at `path`, read with SQLite alone.
std::vector<std::string> held_rows(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT x FROM held ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return rows;
}

void write_row(const velmora::db::ConnectionPool& pool, const std::string& text, bool create = false) {
    auto c = velmora::db::get_connection(pool);
    ASSERT_TRUE(c) << c.error().message();
    if (create) {
        ASSERT_TRUE((*c)->exec("CREATE TABLE held (x)"));
    }
    ASSERT_TRUE((*c)->exec("INSERT INTO held VALUES ('" + text + "')"));
}

velmora::db::PooledConnection checkout_held(const velmora::db::ConnectionPool& pool) {
    auto c = velmora::db::get_connection(pool);
    EXPECT_TRUE(c) << c.error().message();
    if (!c) std::abort();
    return std::move(*c);
}

// The directory a database lies in is moved away after the open, and another database put at
// its name: the pool's later connections (opened only now, as checkouts need them) and their logs
// are those of the database the open judged; the other database gets nothing of them.
TEST(HeldDirectory, EveryLaterConnectionUsesTheDatabaseTheOpenJudged) {
    TempDir top;
    make_directory(top.file("shop"));
    auto pool = open_or_fail(test_config(top.file("shop/shop.db"), 3));
    ASSERT_TRUE(pool.valid());
    write_row(pool, "before", true);

    ASSERT_EQ(std::rename(top.file("shop").c_str(), top.file("moved").c_str()), 0);
    make_directory(top.file("shop"));
    {
        auto other = open_or_fail(test_config(top.file("shop/shop.db"), 1));
        write_row(other, "other", true);
    }
    {
        // Three at once: two connections opened after the move.
        std::vector<velmora::db::PooledConnection> held;
        for (int i = 0; i < 3; ++i) {
            auto c = velmora::db::get_connection(pool);
            ASSERT_TRUE(c) << c.error().message();
            ASSERT_TRUE((*c)->exec("INSERT INTO held VALUES ('after-" + std::to_string(i) + "')"));
            held.push_back(std::move(*c));
        }
    }
    pool = {};
    // SQLite removed the moved database's log and index where they lie, at its last close, and
    // made none beside the other.
    for (const char* file : {"moved/shop.db-wal", "moved/shop.db-shm", "shop/shop.db-wal", "shop/shop.db-shm"}) {
        EXPECT_FALSE(velmora::testing::file_exists(top.file(file))) << file;
    }
    EXPECT_EQ(held_rows(top.file("moved/shop.db")),
              (std::vector<std::string>{"before", "after-0", "after-1", "after-2"}));
    EXPECT_EQ(held_rows(top.file("shop/shop.db")), std::vector<std::string>{"other"});
}

// Two opens of one database in a process share the directory they hold, and so the names SQLite
// keeps for it once for all their connections (the log index, named by whichever connection
// opened it first): the first open let go, the second's last close still removes the log and its
// index, as SQLite's last close does.
TEST(HeldDirectory, OpensOfOneDatabaseShareItsDirectory) {
    TempDir top;
    const std::string path = top.file("shop.db");
    auto first = open_or_fail(test_config(path, 1));
    write_row(first, "first", true);
    auto second = open_or_fail(test_config(path, 2));
    first = {};
    write_row(second, "second");
    {
        std::vector<velmora::db::PooledConnection> held;
        for (int i = 0; i < 2; ++i) held.push_back(checkout_held(second));
    }
    second = {};
    for (const char* file : {"shop.db-wal", "shop.db-shm"}) {
        EXPECT_FALSE(velmora::testing::file_exists(top.file(file))) << file;
    }
    EXPECT_EQ(held_rows(path), (std::vector<std::string>{"first", "second"}));
}

// SQLite reaches a held directory's files by a name of the engine's; once the directory is let
// go, that name stands for nothing, and no open, look or removal through it reaches a file.
TEST(HeldDirectory, TheNameOfADirectoryLetGoReachesNothing) {
    TempDir top;
    make_directory(top.file("shop"));
    std::string name;
    {
        auto judged = judge_path(top.file("shop/shop.db"));
        ASSERT_TRUE(judged) << judged.error();
        EXPECT_EQ(judged->directory_shown, top.file("shop"));
        name = judged->sqlite_name();
        const auto file = held_file(name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->name, "shop.db");
        EXPECT_EQ(file->directory, judged->directory);
    }
    EXPECT_FALSE(held_file(name));
    sqlite3* db = nullptr;
    EXPECT_NE(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, velmora::db::guarded_vfs()),
              SQLITE_OK);
    sqlite3_close_v2(db);
    EXPECT_FALSE(velmora::testing::file_exists(top.file("shop/shop.db")));
    // No later directory is given the same name.
    auto again = judge_path(top.file("shop/shop.db"));
    ASSERT_TRUE(again);
    EXPECT_NE(again->sqlite_name(), name);
}

// SQLite's question whether it may use a companion is about the entry at the companion's name: a
// link there is answered as the link it is, never by whatever it leads to (or fails to), so
// that the answer agrees with the open, which never follows one.
TEST(HeldDirectory, AccessToACompanionsNameDoesNotFollowALinkThere) {
    TempDir top;
    make_directory(top.file("shop"));
    make_directory(top.file("elsewhere"));
    auto judged = judge_path(top.file("shop/shop.db"));
    ASSERT_TRUE(judged) << judged.error();
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    ASSERT_NE(unix_vfs, nullptr);
    using AccessCall = int (*)(const char*, int);
    const auto access_call = reinterpret_cast<AccessCall>(unix_vfs->xGetSystemCall(unix_vfs, "access"));
    ASSERT_NE(access_call, nullptr);
    struct Case {
        const char* suffix;
        std::string target;
    };
    const std::vector<Case> cases{
        {"-wal", top.file("elsewhere/missing")},  // a link to nothing
        {"-journal", top.file("shop/shop.db-journal")},  // a link to itself
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(c.target.c_str(), top.file(std::string("shop/shop.db") + c.suffix).c_str()), 0);
        const std::string name = judged->sqlite_name(c.suffix);
        for (const int how : {F_OK, R_OK | W_OK}) {
            errno = 0;
            const int answer = access_call(name.c_str(), how);
            EXPECT_EQ(answer, 0) << c.suffix << " how " << how << ": " << std::strerror(errno);
        }
    }
}

}  // namespace

namespace {

// Two opens of one database in a process by two paths (its directory renamed between them) share
// the directory they hold, and with it the name of the log index SQLite keeps once for the file:
// whichever open goes first, the other's last close removes the log and its index.
class TwoPathsToOneDirectory : public ::testing::TestWithParam<bool> {};

TEST_P(TwoPathsToOneDirectory, LeaveOnlyTheDatabaseWhicheverClosesFirst) {
    const bool first_goes_first = GetParam();
    TempDir top;
    make_directory(top.file("shop"));
    auto first = open_or_fail(test_config(top.file("shop/shop.db"), 2));
    write_row(first, "first", true);
    ASSERT_EQ(std::rename(top.file("shop").c_str(), top.file("moved").c_str()), 0);
    auto second = open_or_fail(test_config(top.file("moved/shop.db"), 2));
    write_row(second, "second");
    auto& stays = first_goes_first ? second : first;
    (first_goes_first ? first : second) = {};
    {
        // Two at once: a connection opened after the other open went.
        std::vector<velmora::db::PooledConnection> held;
        for (int i = 0; i < 2; ++i) held.push_back(checkout_held(stays));
        ASSERT_TRUE(held.back()->exec("INSERT INTO held VALUES ('last')"));
    }
    stays = {};
    for (const char* file : {"moved/shop.db-wal", "moved/shop.db-shm"}) {
        EXPECT_FALSE(velmora::testing::file_exists(top.file(file))) << file;
    }
    EXPECT_EQ(held_rows(top.file("moved/shop.db")), (std::vector<std::string>{"first", "second", "last"}));
}

INSTANTIATE_TEST_SUITE_P(Order, TwoPathsToOneDirectory, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FirstGoesFirst" : "SecondGoesFirst"; });

// A file of the user's at a log's name beside an empty database that another connection holds in
// a read transaction: SQLite deletes a log beside a database without a page without opening it,
// and the check for a lost database's log is passed over while somebody holds the database. The
// file is not SQLite's, so it stays byte for byte; once the holder is gone, the open is refused
// over it.
struct BesideAnEmptyDatabase {
    const char* name;
    const char* suffix;
    std::string content;
};

void PrintTo(const BesideAnEmptyDatabase& log, std::ostream* out) { *out << log.name; }

class UnprovenLog : public ::testing::TestWithParam<BesideAnEmptyDatabase> {};

std::string users_data() {
    std::string data;
    for (int i = 0; data.size() < 70'000; ++i) data += "line " + std::to_string(i) + " of the user's own notes\n";
    return data;
}

TEST_P(UnprovenLog, BesideAnEmptyDatabaseSomebodyHoldsIsNeverRemoved) {
    TempDir top;
    const std::string path = top.file("shop.db");
    const std::string log = path + GetParam().suffix;
    { std::ofstream(path, std::ios::binary); }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr), SQLITE_OK);
    { std::ofstream(log, std::ios::binary) << GetParam().content; }
    ::chmod(log.c_str(), 0600);

    auto config = test_config(path, 1);
    config.settings.fill_timeout = std::chrono::milliseconds(200);
    config.settings.busy_timeout = std::chrono::milliseconds(50);
    EXPECT_FALSE(velmora::db::open_database(config));
    EXPECT_TRUE(velmora::testing::read_file(log) == GetParam().content) << log << " was changed or removed";

    sqlite3_close_v2(holder);
    auto refused = velmora::db::open_database(test_config(path, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "leftover log " + log + ": its database is empty: put the very file that stood beside this log, "
              "unchanged since it was moved away, in place of the empty " + path + " and open it, or move the log "
              "away where its rows are not wanted; SQLite plays the log over whatever file lies there, so any other "
              "copy (an older backup, the file written to since it was moved away) goes there only once the log is "
              "moved away, its rows then lost");
    EXPECT_TRUE(velmora::testing::read_file(log) == GetParam().content) << log << " was changed or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Logs, UnprovenLog,
    ::testing::Values(BesideAnEmptyDatabase{"LogOfTheUsersData", "-wal", users_data()},
                      BesideAnEmptyDatabase{"LogOfZeros", "-wal", std::string(70'000, '\0')},
                      BesideAnEmptyDatabase{"JournalOfTheUsersData", "-journal", users_data()}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at the log's or the journal's name beside an empty database is the user's too: SQLite's
// removal before its first read leaves it as it is, whether it leads to a file or nowhere.
class LinkBesideAnEmptyDatabase : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(LinkBesideAnEmptyDatabase, IsNeverRemoved) {
    const auto [suffix, dangling] = GetParam();
    TempDir top;
    const std::string path = top.file("shop.db");
    const std::string companion = path + suffix;
    const std::string target = top.file("notes.txt");
    { std::ofstream(path, std::ios::binary); }
    if (!dangling) { std::ofstream(target, std::ios::binary) << users_data(); }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(::symlink(target.c_str(), companion.c_str()), 0) << std::strerror(errno);

    auto config = test_config(path, 1);
    config.settings.fill_timeout = std::chrono::milliseconds(200);
    config.settings.busy_timeout = std::chrono::milliseconds(50);
    EXPECT_FALSE(velmora::db::open_database(config));
    sqlite3_close_v2(holder);
    struct stat st {};
    ASSERT_EQ(::lstat(companion.c_str(), &st), 0) << companion << " was removed";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (!dangling) {
        EXPECT_TRUE(velmora::testing::read_file(target) == users_data()) << target << " was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkBesideAnEmptyDatabase,
                         ::testing::Combine(::testing::Values("-wal", "-journal"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) + 1) +
                                    (std::get<1>(info.param) ? "ToNothing" : "ToAFile");
                         });

// The engine's VFS reaches files only by the names of held directories: a plain path given to it
// is neither opened, looked up nor removed, whatever stands there (a super-journal's name read
// from a journal is such a path).
TEST(HeldDirectory, TheEnginesVfsReachesNoPlainPath) {
    TempDir top;
    const std::string path = top.file("notes.db");
    { std::ofstream(path, std::ios::binary) << "the user's notes"; }
    sqlite3_vfs* vfs = sqlite3_vfs_find(velmora::db::guarded_vfs());
    ASSERT_NE(vfs, nullptr);
    int exists = -1;
    EXPECT_NE(vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
    EXPECT_NE(exists, 1);
    EXPECT_NE(vfs->xDelete(vfs, path.c_str(), 0), SQLITE_OK);
    sqlite3* db = nullptr;
    EXPECT_NE(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, velmora::db::guarded_vfs()), SQLITE_OK);
    sqlite3_close_v2(db);
    EXPECT_EQ(velmora::testing::read_file(path), "the user's notes");
}

}  // namespace

namespace {

// A directory also reachable through a read-only bind mount of it, both below a temporary
// directory: "rw" and "ro". The mount goes before the directory is removed.
class ReadOnlyBindMount : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root makes a bind mount";
        make_directory(top_.file("rw"));
        make_directory(top_.file("ro"));
        if (::mount(top_.file("rw").c_str(), top_.file("ro").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
        }
        mounted_ = true;
        ASSERT_EQ(::mount(nullptr, top_.file("ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }
    void TearDown() override {
        if (mounted_) {
            EXPECT_EQ(::umount2(top_.file("ro").c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    TempDir top_;
    bool mounted_ = false;
};

// Opens through one mount share the directory they hold; an open through the other mount holds
// one of its own, which grants what that mount grants.
TEST_F(ReadOnlyBindMount, EachMountHoldsTheDirectoryOfItsOwn) {
    auto rw = judge_path(top_.file("rw/shop.db"));
    auto rw_again = judge_path(top_.file("rw/shop.db"));
    auto ro = judge_path(top_.file("ro/shop.db"));
    auto ro_again = judge_path(top_.file("ro/shop.db"));
    ASSERT_TRUE(rw && rw_again && ro && ro_again);
    EXPECT_EQ(rw->directory.get(), rw_again->directory.get());
    EXPECT_EQ(ro->directory.get(), ro_again->directory.get());
    EXPECT_NE(rw->directory.get(), ro->directory.get());
    EXPECT_NE(::faccessat(ro->dir(), ".", W_OK, AT_EACCESS), 0);
    EXPECT_EQ(errno, EROFS);
}

// The open through the read-only mount is refused as it is alone while a pool holds the database
// through the other, and writes nothing.
TEST_F(ReadOnlyBindMount, AnOpenThroughTheReadOnlyMountIsRefusedWhateverElseIsOpen) {
    {
        auto made = open_or_fail(test_config(top_.file("rw/shop.db"), 1));
        write_row(made, "rw", true);
    }
    auto alone = velmora::db::open_database(test_config(top_.file("ro/shop.db"), 1));
    ASSERT_FALSE(alone);
    const std::string refusal = alone.error().message();
    EXPECT_EQ(refusal, "unable to open database file " + top_.file("ro/shop.db") + ": Read-only file system");

    auto rw = open_or_fail(test_config(top_.file("rw/shop.db"), 2));
    write_row(rw, "rw again");
    auto ro = velmora::db::open_database(test_config(top_.file("ro/shop.db"), 1));
    ASSERT_FALSE(ro) << "opened through the read-only mount";
    EXPECT_EQ(ro.error().message(), refusal);
    rw = {};
    EXPECT_EQ(held_rows(top_.file("rw/shop.db")), (std::vector<std::string>{"rw", "rw again"}));
}

}  // namespace
