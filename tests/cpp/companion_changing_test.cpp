// A companion SQLite changes while the engine looks at it, and one that is swapped between an open
// for writing and SQLite's read-only retry of it: an open for writing either writes or is refused
// with its text, and never becomes a connection that answers every write with SQLite's read-only
// text.
//
// The change is injected at the kernel's boundary: this program defines pread(2) and pread64(2),
// which the engine calls to look at a file's content, and changes the log index the moment the
// engine first reads it, as another process's SQLite would.
#undef _FORTIFY_SOURCE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

// What happens at the engine's next read of the armed file's start.
enum class Change {
    None,
    // Another process's SQLite, the first to open the database since every connection closed,
    // cuts the index to 3 bytes to rebuild it, between the engine's status of the file and its read.
    CutToThreeBytes,
    // The read finds bytes SQLite never writes there, as a file somebody else put at the name
    // would hold; the next open of the name finds SQLite's own index again.
    ForeignOnce,
};

std::atomic<Change> g_change{Change::None};
std::atomic<dev_t> g_dev{0};
std::atomic<ino_t> g_ino{0};

ssize_t changing_pread(int fd, void* out, size_t n, off_t at) {
    struct stat st {};
    const Change change = g_change.load();
    if (change != Change::None && at == 0 && ::syscall(SYS_fstat, fd, &st) == 0 && st.st_dev == g_dev.load() &&
        st.st_ino == g_ino.load() && g_change.exchange(Change::None) == change) {
        if (change == Change::CutToThreeBytes) {
            ::syscall(SYS_ftruncate, fd, 3);
        } else {
            std::memset(out, 0xab, n);
            return static_cast<ssize_t>(n);
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, out, n, at));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* out, size_t n, off_t at) { return changing_pread(fd, out, n, at); }
extern "C" ssize_t pread64(int fd, void* out, size_t n, off_t at) { return changing_pread(fd, out, n, at); }

namespace {

using velmora::db::get_connection;
using velmora::db::open_database;
using velmora::testing::error_text;
using velmora::testing::open_or_fail;
using velmora::testing::TempDir;
using velmora::testing::test_config;

struct ChangeCase {
    const char* name;
    Change change;
    // The open's refusal, after the directory's path; empty where the open writes.
    const char* refusal;
};

class ACompanionChangedUnderTheLook : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ACompanionChangedUnderTheLook, NeverLeavesAWriterReadOnly) {
    // A directory where anybody may make names, so that the companions stay after the last close,
    // the log index among them, as SQLite's last close left it.
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.file("shop.db");
    {
        auto pool = open_or_fail(test_config(path, 1));
        auto c = get_connection(pool);
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_TRUE((*c)->exec("CREATE TABLE written (x); INSERT INTO written VALUES (1)"));
    }
    struct stat index {};
    ASSERT_EQ(::stat((path + "-shm").c_str(), &index), 0);
    ASSERT_GT(index.st_size, 3);
    g_dev = index.st_dev;
    g_ino = index.st_ino;
    g_change = GetParam().change;
    auto pool = open_database(test_config(path, 1));
    const bool changed = g_change.exchange(Change::None) == Change::None;
    ASSERT_TRUE(changed) << "the engine never read the index";
    const std::string refusal = GetParam().refusal;
    if (!refusal.empty()) {
        EXPECT_EQ(error_text(pool), "unable to open database file " + path + ": " + dir.path() + refusal);
        return;
    }
    ASSERT_TRUE(pool) << pool.error().message();
    auto c = get_connection(*pool);
    ASSERT_TRUE(c) << c.error().message();
    auto written = (*c)->exec("INSERT INTO written VALUES (2)");
    EXPECT_TRUE(written) << written.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ACompanionChangedUnderTheLook,
    ::testing::Values(
        ChangeCase{"CutToThreeBytesBySqlite", Change::CutToThreeBytes, ""},
        ChangeCase{"ForeignForTheOpenForWriting", Change::ForeignOnce,
                   "/shop.db-shm holds something other than SQLite's own content: move it away (it is left as it "
                   "was)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
