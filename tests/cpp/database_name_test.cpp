// Tests of the mark that keeps a database file open under one name at a time, on descriptors of
// a plain file: each open file description stands for one opener, as each SQLite connection's
// own descriptor does, and one open for reading alone for a user who may only read the file.
#include "db/files/database_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/owned_fd.hpp"
#include "db/pool.hpp"
#include "db/files/byte_locks.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::OwnedFd;
using velmora::db::hold_database_name;
using velmora::db::lock_bytes;
using velmora::db::NameHeld;
using velmora::testing::TempDir;

constexpr off_t kArea = off_t{1} << 62;

class DatabaseNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.path() + "/shop.db";
        OwnedFd made(::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(made.valid());
        ASSERT_EQ(::stat(dir_.path().c_str(), &dir_status_), 0);
    }

    // A new open file description of the file.
    OwnedFd opener(int access = O_RDWR) const { return OwnedFd(::open(file_.c_str(), access | O_CLOEXEC)); }

    NameHeld hold(const OwnedFd& fd, const char* name) const { return hold_database_name(fd.get(), dir_status_, name); }

    TempDir dir_;
    std::string file_;
    struct stat dir_status_ {};
};

TEST_F(DatabaseNameTest, OneNameIsSharedAndAnotherIsRefusedUntilTheLastWriterOfTheFirstCloses) {
    OwnedFd first = opener();
    OwnedFd again = opener();
    OwnedFd other = opener();
    OwnedFd reader = opener(O_RDONLY);
    EXPECT_EQ(hold(first, "shop.db"), NameHeld::Held);
    EXPECT_EQ(hold(again, "shop.db"), NameHeld::Held);
    EXPECT_EQ(hold(other, "snap.db"), NameHeld::OtherName);
    EXPECT_EQ(hold(reader, "snap.db"), NameHeld::OtherName);
    first.reset();
    EXPECT_EQ(hold(other, "snap.db"), NameHeld::OtherName);
    again.reset();
    EXPECT_EQ(hold(other, "snap.db"), NameHeld::Held);
    // The same name in another directory is another name.
    struct stat elsewhere = dir_status_;
    elsewhere.st_ino += 1;
    OwnedFd moved = opener(O_RDONLY);
    EXPECT_EQ(hold_database_name(moved.get(), elsewhere, "snap.db"), NameHeld::OtherName);
}

TEST_F(DatabaseNameTest, AReaderMarksNothingAndSoNeverStopsAWriterUnderAnotherName) {
    OwnedFd reader = opener(O_RDONLY);
    EXPECT_EQ(hold(reader, "snap.db"), NameHeld::Held);
    OwnedFd writer = opener();
    EXPECT_EQ(hold(writer, "shop.db"), NameHeld::Held);
}

// A read lock a user who may only read the file takes: where, from the first byte of the names'
// area, and how many bytes (0: to the end of the file and beyond).
struct ReadersLock {
    const char* name;
    off_t start;
    off_t length;
};

class ReadersLockTest : public DatabaseNameTest, public ::testing::WithParamInterface<ReadersLock> {};

TEST_P(ReadersLockTest, NeitherRefusesNorDelaysTheOwnersOpen) {
    const ReadersLock& lock = GetParam();
    OwnedFd reader = opener(O_RDONLY);
    ASSERT_TRUE(lock_bytes(reader.get(), F_RDLCK, lock.start, lock.length));
    OwnedFd owner = opener();
    EXPECT_EQ(hold(owner, "shop.db"), NameHeld::Held);
    // Beside the owner's mark, a writer under another name is still refused where the reader's
    // lock left the owner a byte to mark.
    if (lock.length == 1) {
        OwnedFd other = opener();
        EXPECT_EQ(hold(other, "snap.db"), NameHeld::OtherName);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ReadersLockTest,
    ::testing::Values(ReadersLock{"TheByteBelowTheNamesArea", kArea - 1, 1},
                      ReadersLock{"TheFirstByteOfTheNamesArea", kArea, 1},
                      ReadersLock{"AByteDeepInTheNamesArea", kArea + (off_t{1} << 39) + 12345, 1},
                      ReadersLock{"TheWholeNamesArea", kArea, off_t{1} << 40},
                      ReadersLock{"TheWholeFile", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseNameTest, AWriteLockOverTheWholeFileIsNoNamesMark) {
    // Another program of the owner's holding the whole file: SQLite's own busy wait meets it, and
    // the name is not refused for it.
    OwnedFd program = opener();
    ASSERT_TRUE(lock_bytes(program.get(), F_WRLCK, 0, 0));
    OwnedFd owner = opener();
    EXPECT_EQ(hold(owner, "shop.db"), NameHeld::Held);
    OwnedFd reader = opener(O_RDONLY);
    EXPECT_EQ(hold(reader, "snap.db"), NameHeld::Held);
}

TEST_F(DatabaseNameTest, AnotherNamesMarkIsSeenPastAWideWriteLockBesideIt) {
    OwnedFd first = opener();
    ASSERT_EQ(hold(first, "snap.db"), NameHeld::Held);
    // A program's write lock over the first half of the names' area, which may or may not cover
    // the mark: the mark is found on whichever side of it stands.
    OwnedFd program = opener();
    ASSERT_TRUE(lock_bytes(program.get(), F_WRLCK, kArea, off_t{1} << 39) ||
                lock_bytes(program.get(), F_WRLCK, kArea + (off_t{1} << 39), off_t{1} << 39));
    OwnedFd other = opener();
    EXPECT_EQ(hold(other, "shop.db"), NameHeld::OtherName);
}

}  // namespace

namespace {

using velmora::testing::open_or_fail;
using velmora::testing::test_config;

TEST(DatabaseNameOpen, AWriteLockAnotherProgramHoldsOverTheWholeFileFailsTheOpenAsABusyDatabase) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = open_or_fail(test_config(path, 1)); }
    // Another program of the owner's holding the whole file for writing, through a description of
    // its own: SQLite's busy wait meets it, and the open fails as one on a busy database does.
    OwnedFd program(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock_bytes(program.get(), F_WRLCK, 0, 0));
    auto config = test_config(path, 1);
    config.settings.fill_timeout = std::chrono::milliseconds(50);
    config.settings.busy_timeout = std::chrono::milliseconds(10);
    auto refused = velmora::db::open_database(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Database error: timed out waiting for connection: database is locked");
    program.reset();
    auto pool = velmora::db::open_database(config);
    ASSERT_TRUE(pool) << pool.error().message();
    auto c = velmora::db::get_connection(*pool);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE((*c)->exec("CREATE TABLE written (x)"));
}

}  // namespace
