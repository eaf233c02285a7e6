// Tests of keeping descriptors off the standard streams' numbers: the free slots are filled with
// the read end of a pipe without a writer, and a descriptor that lands on one anyway (another
// thread freed it between the fill and the open) is moved off it, the slot refilled, never left
// holding its file open for writing, and closed for reading alone only where that drops no lock
// the process holds on the file. Each case runs in a child of its own whose standard streams it
// closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "db/files/standard_streams.hpp"

namespace {

using velmora::db::beyond_standard_streams;
using velmora::db::fill_standard_streams;
using velmora::db::open_beyond_standard_streams;
using velmora::db::Opened;

// What the descriptor `fd` is open on, as /proc shows it ("" where it is free).
std::string open_on(int fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The descriptors open beyond 2, asked one by one so that the asking opens none.
std::set<int> open_beyond_the_streams() {
    std::set<int> open;
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
    }
    return open;
}

// Whether `fd` holds a filler: a pipe that reads as end of file and refuses a write, and that
// poll sees as open.
bool filler(int fd) {
    char byte = 0;
    pollfd slot{fd, 0, 0};
    return open_on(fd).starts_with("pipe:") && ::read(fd, &byte, 1) == 0 && ::write(fd, "x", 1) < 0 &&
           errno == EBADF && ::poll(&slot, 1, 0) >= 0 && (slot.revents & POLLNVAL) == 0 &&
           (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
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
        std::string file_name = "velmora_streams_" + std::to_string(::getpid()) + "_" + name;
        for (char& c : file_name) c = c == '/' ? '_' : c;
        directory_ = std::filesystem::temp_directory_path() / file_name;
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

TEST_F(StandardStreams, FreeSlotsAreFilledWithWhatNothingWritesThroughAndOthersLeftAsTheyAre) {
    EXPECT_EXIT(
        {
            const std::string out = open_on(STDOUT_FILENO);
            ::close(STDIN_FILENO);
            ::close(STDERR_FILENO);
            const std::set<int> others = open_beyond_the_streams();
            fill_standard_streams();
            const bool filled = filler(STDIN_FILENO) && filler(STDERR_FILENO) && open_on(STDOUT_FILENO) == out &&
                                open_beyond_the_streams() == others;
            std::_Exit(filled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A descriptor that lands on slot 0, freed by another thread after the fill: how it is opened,
// whether another descriptor of the process holds a lock on its file meanwhile, and whether the
// slot keeps it (only a descriptor open for reading alone, whose close would drop that lock).
struct Landing {
    const char* name;
    int flags;
    Opened opened;
    bool locked_elsewhere;
    bool slot_keeps_it;
};

void PrintTo(const Landing& c, std::ostream* out) { *out << c.name; }

class LandedOnASlot : public StandardStreams, public ::testing::WithParamInterface<Landing> {};

TEST_P(LandedOnASlot, IsMovedOffAndTheSlotNeverHoldsItsFileOpenForWriting) {
    const Landing& c = GetParam();
    EXPECT_EXIT(
        {
            const int holder = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            const bool locked = !c.locked_elsewhere || ::fcntl(holder, F_SETLK, &lock) == 0;
            if (!c.locked_elsewhere) ::close(holder);
            int landed = -1;
            std::thread([] { ::close(STDIN_FILENO); }).join();
            const int moved = open_beyond_standard_streams(
                [&] {
                    // The fill ran before this open; another thread frees the slot now.
                    std::thread([] { ::close(STDIN_FILENO); }).join();
                    landed = ::open(path_.c_str(), c.flags | O_CLOEXEC);
                    return landed;
                },
                c.opened);
            const bool slot_right = c.slot_keeps_it
                                        ? open_on(STDIN_FILENO) == path_ && (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY
                                        : filler(STDIN_FILENO);
            const bool lock_kept = !c.locked_elsewhere || (c.flags & O_ACCMODE) != O_RDONLY || write_locked(path_);
            std::_Exit(locked && landed == STDIN_FILENO && moved > STDERR_FILENO && open_on(moved) == path_ &&
                               slot_right && lock_kept
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LandedOnASlot,
    ::testing::Values(
        // Nothing else has the file: its close drops nothing.
        Landing{"ForReadingAlone", O_RDONLY, Opened::AnyFile, false, false},
        Landing{"ForWriting", O_RDWR, Opened::AnyFile, false, false},
        Landing{"NewForWriting", O_RDWR, Opened::NewFile, false, false},
        // A lock of the process's on the file: a slot open for reading alone keeps it, so as not
        // to drop that lock; one open for writing never stays, or a write meant for the stream
        // would reach the file.
        Landing{"ForReadingAloneBesideALock", O_RDONLY, Opened::AnyFile, true, true},
        Landing{"ForWritingBesideALock", O_RDWR, Opened::AnyFile, true, false},
        Landing{"WriteOnlyBesideALock", O_WRONLY, Opened::AnyFile, true, false},
        // An O_PATH descriptor holds no lock, and its close drops none.
        Landing{"OPathBesideALock", O_PATH, Opened::AnyFile, true, false}),
    [](const ::testing::TestParamInfo<Landing>& info) { return std::string(info.param.name); });

}  // namespace
