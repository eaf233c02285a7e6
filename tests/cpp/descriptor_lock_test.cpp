// Every open and close SQLite makes in the process, Python's sqlite3 included, passes the lock of
// the descriptors the process keeps track of, and every open and close of an engine connection's
// database file the lock of the engine's connections: no file is read and no descriptor closed
// under either, so a read or a close that blocks (a slow disk, a network file system) holds up
// only the call that made it.
//
// The block is injected at the kernel's boundary: this program defines pread(2), pread64(2) and
// close(2), which the engine and SQLite call, and holds the one asked for until it is let go.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "db/files/engine_connections.hpp"
#include "db/files/held_files.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

// The file whose next read, or the descriptor whose next close, is held (none: -1), and the
// hold itself.
std::atomic<dev_t> g_read_dev{0};
std::atomic<ino_t> g_read_ino{0};
std::atomic<int> g_close_fd{-1};
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
bool g_holding = false;
bool g_let_go = false;

void hold_here() {
    std::unique_lock lock(g_hold_mutex);
    g_holding = true;
    g_hold_cv.notify_all();
    g_hold_cv.wait(lock, [] { return g_let_go; });
}

bool read_is_held(int fd) {
    if (g_read_ino.load() == 0) return false;
    struct stat st {};
    if (::syscall(SYS_fstat, fd, &st) != 0 || st.st_dev != g_read_dev.load() || st.st_ino != g_read_ino.load()) {
        return false;
    }
    g_read_ino = 0;
    return true;
}

ssize_t held_pread(int fd, void* out, size_t n, off_t at) {
    if (read_is_held(fd)) hold_here();
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, out, n, at));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* out, size_t n, off_t at) { return held_pread(fd, out, n, at); }
extern "C" ssize_t pread64(int fd, void* out, size_t n, off_t at) { return held_pread(fd, out, n, at); }
extern "C" int close(int fd) {
    int expected = fd;
    if (fd >= 0 && g_close_fd.compare_exchange_strong(expected, -1)) hold_here();
    return static_cast<int>(::syscall(SYS_close, fd));
}

namespace {

using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

// The descriptors of the process open at the file `path`.
std::vector<int> descriptors_of(const std::string& path) {
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 ? velmora::testing::descriptors_of(file) : std::vector<int>{};
}

// Whether a plain SQLite connection to another file opens, writes and closes, and then an engine
// connection to a file of its own, while `call` is held in the read or close that was armed: it
// runs `call` on a thread of its own, waits for the hold, and lets it go once the connections are
// done or the deadline passed.
bool others_go_on_while_held(const std::string& other, const std::function<void()>& call) {
    {
        std::lock_guard lock(g_hold_mutex);
        g_holding = false;
        g_let_go = false;
    }
    std::thread held(call);
    {
        std::unique_lock lock(g_hold_mutex);
        g_hold_cv.wait(lock, [] { return g_holding; });
    }
    auto neighbour = std::async(std::launch::async, [&] {
        sqlite3* db = nullptr;
        const bool opened = sqlite3_open_v2(other.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                            SQLITE_OK;
        const bool wrote = opened && sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (x)", nullptr, nullptr, nullptr) ==
                                         SQLITE_OK;
        sqlite3_close(db);
        return wrote && velmora::db::open_database(test_config(other + "-engine.db", 1)).has_value();
    });
    const bool went_on = neighbour.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard lock(g_hold_mutex);
        g_let_go = true;
    }
    g_hold_cv.notify_all();
    held.join();
    return went_on && neighbour.get();
}

TEST(DescriptorLock, NoReadOfADatabaseAConnectionHasOpenHoldsUpAnotherConnection) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto pool = open_or_fail(test_config(path, 1));
    const std::vector<int> fds = descriptors_of(path);
    ASSERT_EQ(fds.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    const auto arm = [&] {
        g_read_dev = st.st_dev;
        g_read_ino = st.st_ino;
    };
    arm();
    EXPECT_TRUE(others_go_on_while_held(dir.file("header.db"), [&] {
        EXPECT_TRUE(velmora::db::database_status(fds[0]).has_value());
    }));
    arm();
    EXPECT_TRUE(others_go_on_while_held(dir.file("pages.db"), [&] {
        unsigned char page[4096];
        EXPECT_TRUE(velmora::db::OpenDatabasePages(fds[0], {st.st_dev, st.st_ino}).read(1, sizeof page, page));
    }));
}

TEST(DescriptorLock, NoCloseOfALooksDescriptorHoldsUpAnotherConnection) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    { auto made = open_or_fail(test_config(path, 1)); }
    const int look = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    g_close_fd = look;
    EXPECT_TRUE(others_go_on_while_held(dir.file("other.db"), [&] { velmora::db::close_look(look); }));
    EXPECT_EQ(descriptors_of(path), std::vector<int>{});
}

}  // namespace
