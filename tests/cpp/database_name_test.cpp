// Tests of the lock that keeps a database file open under one name at a time, on descriptors of a
// plain file: each open file description stands for one opener, as each SQLite connection's own
// descriptor does.
#include "db/files/database_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/owned_fd.hpp"
#include "db/files/held_files.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::OwnedFd;
using velmora::db::hold_database_name;
using velmora::db::lock_bytes;
using velmora::db::NameHeld;
using velmora::testing::TempDir;

class DatabaseNameLockTest : public ::testing::Test {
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

TEST_F(DatabaseNameLockTest, OneNameIsSharedAndAnotherIsRefusedUntilTheLastOfTheFirstCloses) {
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

TEST_F(DatabaseNameLockTest, AGateHeldPastTheDeadlineIsReportedAndNothingIsHeld) {
    // Another opener stopped while it holds the gate, the byte just below the names' area.
    OwnedFd stopped = opener();
    ASSERT_TRUE(lock_bytes(stopped.get(), F_WRLCK, (off_t{1} << 62) - 1, 1));
    OwnedFd waiting = opener();
    errno = 0;
    EXPECT_EQ(hold_database_name(waiting.get(), dir_status_, "shop.db", std::chrono::milliseconds(5)), NameHeld::Failed);
    EXPECT_EQ(errno, EAGAIN);
    stopped.reset();
    OwnedFd other = opener();
    EXPECT_EQ(hold(other, "snap.db"), NameHeld::Held);
}

}  // namespace
