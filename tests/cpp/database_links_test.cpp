// A database file of more than one name is refused at every new open, judged on the file itself:
// no lock stands for it. A pool open before the second name was made goes on, its later
// connections included. A reader's read lock anywhere neither refuses nor makes read-only an open
// of a file of one name; a program in exclusive locking mode, which keeps every other connection
// out until it closes, is named at once, and one that holds the file as a close does is waited for.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <future>
#include <string>

#include "child_process_support.hpp"
#include "db/files/database_holders.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::get_connection;
using velmora::db::open_database;
using velmora::db::PooledConnection;
using velmora::testing::error_text;
using velmora::testing::HoldingChild;
using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

// The refusal at `at` of a database file of two names in one directory, `at` and `second`, where a
// log with content lies beside `logged` alone (none where it is empty): what becomes of the rows,
// and the one command that keeps them, which decides again when it runs. Where this process has the
// file open under `held`, that name keeps the file while it goes on.
std::string two_names(const std::string& at, const std::string& second, const std::string& logged,
                      const std::string& held = {}) {
    const std::string kept = !held.empty() ? held : logged.empty() ? at : logged;
    const std::string other = kept == at ? second : at;
    const auto name = [&](const std::string& n) { return n == at ? std::string("this name") : n; };
    std::string text = "unable to open database file " + at + ": " + at + " has 2 names (hard links), this one and " +
                       second + ", and each name of a database keeps a log of its own, so rows written under one "
                       "are lost under the other. ";
    std::string does = name(kept) + " keeps the database file";
    std::string becomes = "a copy of the database file";
    if (!held.empty()) {
        does += ", while the program under it (this process) goes on";
        becomes = "a copy of " + name(kept) + " with the rows in its log";
    } else if (!logged.empty()) {
        std::string without = name(other);
        without[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(without[0])));
        text += without + " will not have the rows in " + kept + "-wal: it reads the database file alone, which may "
                "hold rows committed under it since that log was written, and no time of the file's tells whose write "
                "came last. ";
        does += " and " + kept + "-wal";
        becomes = "the database file as it is";
    }
    return text + "Run `python3 -P -m velmora_files keep " + at + "`, which keeps every row as the files are when it runs: " +
           does + ", and " + name(other) + " becomes a database of its own, " + becomes + ". It changes nothing where "
           "a program has the database open" + (held.empty() ? "" : " under another name") + ", and then says which";
}

// The refusal at `at` of a database file of two names in one directory, `at` and `second`, while
// the process `pid` holds a lock on it and no name's log index shows under which name.
std::string two_names_held_unseen(const std::string& at, const std::string& second, pid_t pid) {
    return "unable to open database file " + at + ": " + at + " has 2 names (hard links), this one and " + second +
           ", and each name of a database keeps a log of its own, so rows written under one are lost under the other. "
           "A program has the database open (process " + std::to_string(pid) +
           "), and no name here shows under which. Once it has closed it, run `python3 -P -m velmora_files keep " + at +
           "`, which keeps every row as the files are then";
}

// Whether a log with content lies beside the database `path`.
bool log_beside(const std::string& path) {
    struct stat st {};
    return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

void made(const std::string& path) {
    auto pool = open_or_fail(test_config(path, 1));
    auto c = get_connection(pool);
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE((*c)->exec("CREATE TABLE written (x)"));
}

void writes(PooledConnection& c, int x) {
    EXPECT_TRUE(c->exec("INSERT INTO written VALUES (" + std::to_string(x) + ")"));
}

TEST(DatabaseLinks, APoolOpenBeforeASecondNameGoesOnAndEveryNewOpenIsRefusedUntilOneIsLeft) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    const std::string snap = dir.file("snap.db");
    made(path);
    auto pool = open_or_fail(test_config(path, 3));
    auto first = get_connection(pool);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(::link(path.c_str(), snap.c_str()), 0);
    // The pool's later connections open the file it judged of one name.
    auto second = get_connection(pool);
    auto third = get_connection(pool);
    ASSERT_TRUE(second && third) << error_text(second) << error_text(third);
    writes(*first, 1);
    writes(*second, 2);
    writes(*third, 3);
    EXPECT_EQ(error_text(open_database(test_config(path, 1))), two_names(path, snap, path, path));
    EXPECT_EQ(error_text(open_database(test_config(snap, 1))), two_names(snap, path, path, path));
    ASSERT_EQ(::unlink(snap.c_str()), 0);
    auto again = open_or_fail(test_config(path, 1));
    auto c = get_connection(again);
    ASSERT_TRUE(c) << c.error().message();
    auto n = (*c)->query_row("SELECT count(*) FROM written", {},
                             [](const velmora::db::Statement& st) -> velmora::db::SqlResult<std::int64_t> {
                                 return st.column_int64(0);
                             });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3);
}

// Another program's lock on the database file, held by a child of this one through a descriptor of
// its own until the test lets it go: its type, and its bytes (length 0: to the end and beyond).
struct OtherProgramsLock {
    const char* name;
    int access;
    short type;
    off_t start;
    off_t length;
};

// Takes `lock` on the file at `path` through a descriptor of the child's own: 'y' where it holds.
char takes(const std::string& path, const OtherProgramsLock& lock) {
    const int fd = ::open(path.c_str(), lock.access | O_CLOEXEC);
    struct flock held {};
    held.l_type = lock.type;
    held.l_whence = SEEK_SET;
    held.l_start = lock.start;
    held.l_len = lock.length;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &held) == 0 ? 'y' : 'n';
}

class AReadersLock : public ::testing::TestWithParam<OtherProgramsLock> {};

TEST_P(AReadersLock, NeitherRefusesNorDelaysTheOwnersOpenAndStillNoSecondNameOpens) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    made(path);
    const HoldingChild reader([&] { return takes(path, GetParam()); });
    ASSERT_EQ(reader.said(), 'y');
    auto config = test_config(path, 2);
    // Any wait on the reader would fail the open.
    config.settings.fill_timeout = std::chrono::milliseconds(0);
    config.settings.busy_timeout = std::chrono::milliseconds(0);
    {
        auto pool = open_database(config);
        ASSERT_TRUE(pool) << pool.error().message();
        auto again = open_database(config);
        ASSERT_TRUE(again) << again.error().message();
        for (auto* p : {&*pool, &*again}) {
            auto c = get_connection(*p);
            ASSERT_TRUE(c) << c.error().message();
            writes(*c, 7);
        }
    }
    const std::string snap = dir.file("snap.db");
    ASSERT_EQ(::link(path.c_str(), snap.c_str()), 0);
    const std::string logged = log_beside(path) ? path : "";
    // A reader's lock on SQLite's lock bytes shows as a program that has the file open: the text
    // then waits for it, whoever took it.
    const OtherProgramsLock& lock = GetParam();
    const bool shows = lock.start < (off_t{1} << 30) + 512 && (lock.length == 0 || lock.start + lock.length > (off_t{1} << 30));
    EXPECT_EQ(error_text(open_database(test_config(path, 1))),
              shows ? two_names_held_unseen(path, snap, reader.pid()) : two_names(path, snap, logged));
    EXPECT_EQ(error_text(open_database(test_config(snap, 1))),
              shows ? two_names_held_unseen(snap, path, reader.pid()) : two_names(snap, path, logged));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, AReadersLock,
    ::testing::Values(OtherProgramsLock{"TheWholeFile", O_RDONLY, F_RDLCK, 0, 0},
                      OtherProgramsLock{"SqlitesLockBytes", O_RDONLY, F_RDLCK, off_t{1} << 30, 512},
                      OtherProgramsLock{"AByteFarPastThem", O_RDONLY, F_RDLCK, (off_t{1} << 62) + 12345, 1},
                      OtherProgramsLock{"EverythingPastThem", O_RDONLY, F_RDLCK, (off_t{1} << 30) + 512, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A program of the owner's holding the file so that no other connection reads it, in the child
// of this one until the test lets it go: 'y' where it holds.
struct KeepingOut {
    const char* name;
    char (*holds)(const std::string& path);
};

// The whole file locked for writing, through a descriptor of the program's own.
char whole_file_locked(const std::string& path) { return takes(path, {"", O_RDWR, F_WRLCK, 0, 0}); }

// SQLite given `sql` on `path`, its connection held open.
char sqlite_after(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) return 'n';
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
}

// SQLite in exclusive locking mode (a sqlite3 shell given `PRAGMA locking_mode=EXCLUSIVE`), after
// a commit: in WAL it keeps its log index in its memory and the file locked until it closes it.
char in_exclusive_locking_mode(const std::string& path) {
    return sqlite_after(path, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE kept_out (x)");
}

// SQLite turned to exclusive locking mode after its first read, then a commit: it keeps the log
// index it opened, as a connection whose close checkpoints does for that moment, and the file
// locked until it closes it.
char turned_to_exclusive_locking_mode_after_its_first_read(const std::string& path) {
    return sqlite_after(path, "SELECT count(*) FROM sqlite_master; PRAGMA locking_mode=EXCLUSIVE; "
                              "CREATE TABLE kept_out (x)");
}

// The config of the database made at `path`, whose open waits at most `fill` for a busy file, and
// SQLite at most `busy` for a lock; `confirm`, for a program that holds it as exclusive locking
// mode does, before it is named.
velmora::db::DatabaseConfig made_waiting(const std::string& path, std::chrono::milliseconds fill,
                                         std::chrono::milliseconds busy,
                                         std::chrono::milliseconds confirm = std::chrono::milliseconds(10)) {
    made(path);
    auto config = test_config(path, 1);
    config.settings.fill_timeout = fill;
    config.settings.busy_timeout = busy;
    config.settings.exclusive_confirm = confirm;
    return config;
}

// The open of `config` on a thread of its own: what it says.
std::future<std::string> opening(const velmora::db::DatabaseConfig& config) {
    return std::async(std::launch::async, [config] { return error_text(open_database(config)); });
}

// The open of `config` once the program has let go: it writes.
void opens_and_writes(const velmora::db::DatabaseConfig& config) {
    auto pool = open_database(config);
    ASSERT_TRUE(pool) << pool.error().message();
    auto c = get_connection(*pool);
    ASSERT_TRUE(c) << c.error().message();
    writes(*c, 1);
}

// Bounds the wait for an open whose own time-outs are far longer: a sound open answers at once.
constexpr std::chrono::seconds kDeadline{60};

// The open's refusal of `path` where the process `pid` holds it in exclusive locking mode.
std::string held_exclusive(const std::string& path, pid_t pid) {
    return "unable to open database file " + path + ": A program has " + path + " open in exclusive locking mode "
           "(process " + std::to_string(pid) + "), which keeps every other program from reading it: open it again "
           "once it has closed it";
}

TEST(AProgramInExclusiveLockingMode, IsNamedWithoutWaitingOutTheBusyTimeOutAndTheOpenWorksOnceItLetsGo) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    // A wait for the program would outlast the deadline.
    const auto config = made_waiting(path, std::chrono::hours(1), std::chrono::hours(1));
    // Declared before the program, so that the program lets go before an open still waiting ends.
    std::future<std::string> refused;
    {
        const HoldingChild program([&] { return in_exclusive_locking_mode(path); });
        ASSERT_EQ(program.said(), 'y');
        refused = opening(config);
        ASSERT_EQ(refused.wait_for(kDeadline), std::future_status::ready) << "the open waited for the program";
        EXPECT_EQ(refused.get(), held_exclusive(path, program.pid()));
    }
    opens_and_writes(config);
}

// The open of `config` with no process's descriptors to be read, as where the program is another
// user's, `unseen`: a /proc that is not the kernel's, `no_proc`, stands for the real one.
std::future<std::string> opening(const velmora::db::DatabaseConfig& config, bool unseen, const std::string& no_proc) {
    if (!unseen) return opening(config);
    return std::async(std::launch::async, [config, no_proc] {
        const velmora::db::LockLook look("/proc/locks", velmora::db::kListReads, no_proc.c_str());
        return error_text(open_database(config));
    });
}

// A program that holds the file as exclusive locking mode does, and is not seen to be in it, which
// only the busy time-out tells from a close: one that keeps no log open, as a close that removes
// its log; one that keeps its log index, as a close that writes its log into the file; and one in
// exclusive locking mode whose descriptors cannot be read, which is named once the busy time-out
// has passed.
struct HeldAsAClose {
    const char* name;
    char (*holds)(const std::string& path);
    bool unseen;
};

class AProgramHoldingTheFileAsAClose : public ::testing::TestWithParam<HeldAsAClose> {};

TEST_P(AProgramHoldingTheFileAsAClose, IsWaitedForAndNotNamed) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    const auto config = made_waiting(path, std::chrono::hours(1), std::chrono::hours(1));
    std::future<std::string> opened;
    {
        const HoldingChild program([&] { return GetParam().holds(path); });
        ASSERT_EQ(program.said(), 'y');
        opened = opening(config, GetParam().unseen, dir.path());
        ASSERT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << opened.get();
    }
    ASSERT_EQ(opened.wait_for(kDeadline), std::future_status::ready) << "the open waited on once the program let go";
    EXPECT_EQ(opened.get(), "<success>");
}

TEST_P(AProgramHoldingTheFileAsAClose, FailsTheOpenAsABusyDatabaseOnceTheBusyTimeOutHasPassed) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    const auto config = made_waiting(path, std::chrono::milliseconds(50), std::chrono::milliseconds(20));
    {
        const HoldingChild program([&] { return GetParam().holds(path); });
        ASSERT_EQ(program.said(), 'y');
        const std::string said = opening(config, GetParam().unseen, dir.path()).get();
        if (GetParam().unseen) {
            EXPECT_EQ(said, held_exclusive(path, program.pid()));
        } else {
            EXPECT_EQ(said, "Database error: timed out waiting for connection: database is locked");
        }
    }
    opens_and_writes(config);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AProgramHoldingTheFileAsAClose,
    ::testing::Values(HeldAsAClose{"WholeFileLockedForWriting", whole_file_locked, false},
                      HeldAsAClose{"TurnedToExclusiveLockingModeAfterItsFirstRead",
                                   turned_to_exclusive_locking_mode_after_its_first_read, false},
                      HeldAsAClose{"InExclusiveLockingModeWhoseDescriptorsCannotBeRead", in_exclusive_locking_mode,
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
