// Tests of keeping descriptors off the standard streams' numbers: the free slots are filled with
// /dev/null, and a descriptor that lands on one anyway (another thread freed it between the fill
// and the open) is moved off it without closing the slot where that would drop a lock the process
// holds on its file. Each case runs in a child of its own whose standard streams it closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/files/standard_streams.hpp"

namespace {

using velmora::db::beyond_standard_streams;
using velmora::db::fill_standard_streams;
using velmora::db::Opened;

// What the descriptor `fd` is open on, as /proc shows it ("" where it is free).
std::string open_on(int fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Whether a write lock stands on byte 0 of `path`, asked through an open file description of its
// own, which every lock of this process conflicts with. The descriptor stays open until the child
// ends: its close would drop the process's locks on the file.
bool write_locked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    return fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
}

class StandardStreams : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        directory_ = std::filesystem::temp_directory_path() / ("velmora_streams_" + std::to_string(::getpid()) + name);
        std::filesystem::create_directories(directory_);
        path_ = (directory_ / "file").string();
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path directory_;
    std::string path_;
};

TEST_F(StandardStreams, FreeSlotsAreFilledWithDevNullAndOthersLeftAsTheyAre) {
    EXPECT_EXIT(
        {
            const std::string out = open_on(STDOUT_FILENO);
            ::close(STDIN_FILENO);
            ::close(STDERR_FILENO);
            fill_standard_streams();
            const bool filled = open_on(STDIN_FILENO) == "/dev/null" && open_on(STDERR_FILENO) == "/dev/null" &&
                                open_on(STDOUT_FILENO) == out && (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY;
            std::_Exit(filled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StandardStreams, ADescriptorOnASlotIsMovedAndTheSlotKeptWhereTheProcessHoldsALockOnItsFile) {
    EXPECT_EXIT(
        {
            // The process holds a lock on the file through a descriptor of its own; the open
            // that lands on the freed slot 0 must not drop it.
            const int holder = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            const bool locked = holder > STDERR_FILENO && ::fcntl(holder, F_SETLK, &lock) == 0;
            ::close(STDIN_FILENO);
            const int landed = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            const int moved = beyond_standard_streams(landed);
            const bool kept = locked && landed == STDIN_FILENO && moved > STDERR_FILENO && open_on(moved) == path_ &&
                              write_locked(path_) && open_on(STDIN_FILENO) == path_;
            std::_Exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StandardStreams, ADescriptorOnASlotIsMovedAndTheSlotRefilledWhereNothingElseHasItsFile) {
    for (const Opened opened : {Opened::AnyFile, Opened::NewFile}) {
        EXPECT_EXIT(
            {
                ::close(STDIN_FILENO);
                const int landed = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
                const int moved = beyond_standard_streams(landed, opened);
                std::_Exit(landed == STDIN_FILENO && moved > STDERR_FILENO && open_on(moved) == path_ &&
                                   open_on(STDIN_FILENO) == "/dev/null"
                               ? 0
                               : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(StandardStreams, AnOPathDescriptorOnASlotIsMovedAndTheSlotRefilled) {
    EXPECT_EXIT(
        {
            // It holds no lock, and its close drops none, whatever else has the file open.
            const int other = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            ::close(STDIN_FILENO);
            const int landed = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
            const int moved = beyond_standard_streams(landed);
            std::_Exit(other > STDERR_FILENO && landed == STDIN_FILENO && moved > STDERR_FILENO &&
                               open_on(STDIN_FILENO) == "/dev/null"
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
