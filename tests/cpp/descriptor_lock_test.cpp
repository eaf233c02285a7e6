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

#include <array>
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

// The file whose next read is held (none: inode 0), the descriptors whose next close is, and the
// holds under way.
std::atomic<dev_t> g_read_dev{0};
std::atomic<ino_t> g_read_ino{0};
std::array<std::atomic<bool>, 1024> g_close_held{};
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
int g_holds = 0;
bool g_let_go = false;

void hold_here() {
    std::unique_lock lock(g_hold_mutex);
    ++g_holds;
    g_hold_cv.notify_all();
    g_hold_cv.wait(lock, [] { return g_let_go; });
}

void hold_next_close(int fd) {
    ASSERT_LT(static_cast<std::size_t>(fd), g_close_held.size());
    g_close_held[fd] = true;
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
    if (fd >= 0 && static_cast<std::size_t>(fd) < g_close_held.size() && g_close_held[fd].exchange(false)) hold_here();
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

// Whether a plain SQLite connection to the file `path` opens, writes and closes.
bool plain_connection_works(const std::string& path) {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                        SQLITE_OK;
    const bool wrote = opened && sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (x)", nullptr, nullptr, nullptr) ==
                                     SQLITE_OK;
    sqlite3_close(db);
    return wrote;
}

// The same, and then an engine connection to a file of its own.
bool connections_work(const std::string& path) {
    return plain_connection_works(path) && velmora::db::open_database(test_config(path + "-engine.db", 1)).has_value();
}

// Whether `others` is done, and says so, while `call` is held in the reads or closes that were
// armed: it runs `call` on a thread of its own, waits for the first hold and then, for at most
// two seconds, for `holds` in all (a hold that the code under test rightly never reaches is not
// waited for longer), and lets them go once `others` is done or the deadline passed.
bool others_go_on_while_held(const std::function<bool()>& others, const std::function<void()>& call, int holds = 1) {
    {
        std::lock_guard lock(g_hold_mutex);
        g_holds = 0;
        g_let_go = false;
    }
    std::thread held(call);
    {
        std::unique_lock lock(g_hold_mutex);
        g_hold_cv.wait(lock, [] { return g_holds > 0; });
        g_hold_cv.wait_for(lock, std::chrono::seconds(2), [&] { return g_holds >= holds; });
    }
    auto neighbour = std::async(std::launch::async, others);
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
    EXPECT_TRUE(others_go_on_while_held([&] { return connections_work(dir.file("header.db")); }, [&] {
        EXPECT_TRUE(velmora::db::database_status(fds[0]).has_value());
    }));
    arm();
    EXPECT_TRUE(others_go_on_while_held([&] { return connections_work(dir.file("pages.db")); }, [&] {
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
    hold_next_close(look);
    EXPECT_TRUE(others_go_on_while_held([&] { return connections_work(dir.file("other.db")); },
                                        [&] { velmora::db::close_look(look); }));
    EXPECT_EQ(descriptors_of(path), std::vector<int>{});
}

// More looks close at once than the engine has room to mark as being closed: those beyond the
// room wait for it, and none closes under the lock every SQLite open takes. An engine connection
// of the neighbour's would wait for that room too (its looks close), so the neighbour is a plain
// connection alone.
TEST(DescriptorLock, NoCloseOfALooksDescriptorHoldsUpAnotherConnectionWhenManyCloseAtOnce) {
    TempDir dir;
    constexpr int kLooks = 24;
    std::vector<std::string> paths;
    std::vector<int> looks;
    for (int i = 0; i < kLooks; ++i) {
        paths.push_back(dir.file("look-" + std::to_string(i)));
        const int look = ::open(paths.back().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(look, 0);
        hold_next_close(look);
        looks.push_back(look);
    }
    EXPECT_TRUE(others_go_on_while_held([&] { return plain_connection_works(dir.file("other.db")); }, [&] {
        std::vector<std::thread> closing;
        for (const int look : looks) closing.emplace_back([look] { velmora::db::close_look(look); });
        for (auto& thread : closing) thread.join();
    }, kLooks));
    for (const auto& path : paths) EXPECT_EQ(descriptors_of(path), std::vector<int>{});
}

}  // namespace
