// The owner of a descriptor: whichever owner holds it last closes it, exactly once, and a close
// asked for reports the close's own failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/owned_fd.hpp"

namespace {

using velmora::core::OwnedFd;

// Asks the kernel whether a descriptor number is open, which lets the tests below see a close
// independently of what the owner reports. They open /dev/null, pass the descriptor through moves,
// reset, release and close, and look at the number again afterwards.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int opened() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OwnedFd, TheOwnerThatHoldsItLastClosesIt) {
    int fd = -1;
    {
        OwnedFd first(opened());
        fd = first.get();
        ASSERT_TRUE(is_open(fd));
        OwnedFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        OwnedFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));

    OwnedFd replaced(opened());
    const int old = replaced.get();
    // Opened while the old descriptor is still held, so the two numbers differ; a reused number
    // would make the closed one look open.
    const int fresh = opened();
    replaced.reset(fresh);
    EXPECT_FALSE(is_open(old));
    EXPECT_TRUE(is_open(fresh));
    const int released = replaced.release();
    EXPECT_EQ(released, fresh);
    EXPECT_FALSE(replaced.valid());
    EXPECT_TRUE(is_open(released)) << "a released descriptor is the caller's";
    ::close(released);

    EXPECT_FALSE(OwnedFd(-1).valid());
}

TEST(OwnedFd, ACloseReportsTheClosesOwnErrnoAndLeavesNothingToCloseAgain) {
    OwnedFd fd(opened());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.close(), EBADF);

    // The owner keeps a number the kernel has already freed, so its close fails with EBADF and
    // must pass that on.
    OwnedFd closed_behind_its_back(opened());
    ::close(closed_behind_its_back.get());
    EXPECT_EQ(closed_behind_its_back.close(), EBADF);
}

}  // namespace
