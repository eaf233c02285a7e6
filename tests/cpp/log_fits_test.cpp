// Whether a log SQLite itself left beside a name holds nothing the file lacks: only where its own
// index shows every frame of it written into the file and no frame of the log's own lies after the
// index's end. Each case is a sequence of programs of the user's on one file, each killed once it
// has done its part, so that the log and its index stay as it left them.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/log_fits.hpp"
#include "db/files/sqlite_format.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::LogAgainstFile;
using velmora::testing::TempDir;

bool runs(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// What one program does on its connection; false where a statement fails.
using Step = std::function<bool(sqlite3*)>;

Step sql(std::string text) {
    return [text = std::move(text)](sqlite3* db) { return runs(db, text); };
}

// `n` commits of a row each, large enough to take a page of its own.
Step commits(int n) {
    return [n](sqlite3* db) {
        for (int k = 0; k < n; ++k) {
            if (!runs(db, "INSERT INTO notes VALUES (randomblob(3000))")) return false;
        }
        return true;
    };
}

// A checkpoint that writes every frame of the log into the file, nobody holding it back.
Step whole_checkpoint() {
    return [](sqlite3* db) {
        int frames = -1, written = -1;
        return sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written) == SQLITE_OK &&
               frames > 0 && frames == written;
    };
}

// A program on the database at `path`, through SQLite's own unix VFS, killed once its steps are
// done: it ends without closing, so SQLite's close neither checkpoints nor removes anything.
void killed_after(const std::string& path, const std::vector<Step>& steps) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") != SQLITE_OK) {
            ::_exit(2);
        }
        for (const Step& step : steps) {
            if (!step(db)) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Where the first frame after the last one the index beside `path` knows begins in its log.
off_t after_the_index(const std::string& path) {
    unsigned char header[32];
    unsigned char index[20];
    const velmora::core::OwnedFd wal(::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC));
    const velmora::core::OwnedFd shm(::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::pread(wal.get(), header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    EXPECT_EQ(::pread(shm.get(), index, sizeof index, 0), static_cast<ssize_t>(sizeof index));
    std::uint32_t last = 0;
    std::memcpy(&last, index + 16, sizeof last);
    return 32 + off_t{last} * (24 + off_t{velmora::db::big_endian(header + 8)});
}

// What is done to the files by hand once the programs are gone, as a torn write leaves them.
using Afterwards = void (*)(const std::string& path);

void nothing(const std::string&) {}

// A write killed halfway through the frame after the index's end.
void torn_mid_frame(const std::string& path) {
    ASSERT_EQ(::truncate((path + "-wal").c_str(), after_the_index(path) + 24 + 100), 0);
}

// A frame after the index's end whose page SQLite never finished writing: its salts are the log's,
// its checksum does not cover its bytes.
void page_unfinished(const std::string& path) {
    const velmora::core::OwnedFd wal(::open((path + "-wal").c_str(), O_RDWR | O_CLOEXEC));
    unsigned char byte = 0;
    const off_t at = after_the_index(path) + 24 + 700;
    ASSERT_EQ(::pread(wal.get(), &byte, 1, at), 1);
    byte ^= 0x5a;
    ASSERT_EQ(::pwrite(wal.get(), &byte, 1, at), 1);
}

struct Case {
    const char* name;
    std::vector<std::vector<Step>> programs;
    Afterwards afterwards;
    LogAgainstFile expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Step> kMade = {sql("PRAGMA journal_mode=WAL"), sql("PRAGMA wal_autocheckpoint=0"),
                                 sql("CREATE TABLE notes (body BLOB)"), commits(5), whole_checkpoint()};
const Step kExclusive = sql("PRAGMA locking_mode=EXCLUSIVE");
const Step kNoCheckpoint = sql("PRAGMA wal_autocheckpoint=0");

class ALogLeftBesideAName : public ::testing::TestWithParam<Case> {};

TEST_P(ALogLeftBesideAName, HoldsNothingTheFileLacksOnlyWhereItsIndexAndItsFramesShowIt) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("shop.db");
    for (const auto& program : c.programs) {
        killed_after(path, program);
        if (::testing::Test::HasFatalFailure()) return;
    }
    c.afterwards(path);
    struct stat st {};
    ASSERT_EQ(::stat((path + "-wal").c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    const velmora::core::OwnedFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(velmora::db::log_against_file({held.get(), "shop.db"}, velmora::db::kLogSuffix), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ALogLeftBesideAName,
    ::testing::Values(
        Case{"ItsOwnCheckpointWroteEveryFrame", {kMade}, nothing, LogAgainstFile::InTheFile},
        // Its log index lived in its heap: it appended frames of the log's own salts after the
        // index's end, and left the index beside the name as the checkpoint had.
        Case{"AProgramInExclusiveLockingModeCommittedAfterIt", {kMade, {kExclusive, kNoCheckpoint, commits(1)}},
             nothing, LogAgainstFile::MayHoldRows},
        Case{"AProgramInExclusiveLockingModeWasKilledMidFrame", {kMade, {kExclusive, kNoCheckpoint, commits(1)}},
             torn_mid_frame, LogAgainstFile::InTheFile},
        Case{"AProgramInExclusiveLockingModeLeftAFrameItsChecksumDoesNotCover",
             {kMade, {kExclusive, kNoCheckpoint, commits(1)}}, page_unfinished, LogAgainstFile::InTheFile},
        Case{"AProgramCommittedAfterItWithTheIndex", {kMade, {kNoCheckpoint, commits(1)}}, nothing,
             LogAgainstFile::MayHoldRows},
        // The log restarted with new salts over a longer one: the frame after the index's end is
        // the old log's.
        Case{"ItRestartedOverALongerLogAndWroteItAll",
             {{sql("PRAGMA journal_mode=WAL"), kNoCheckpoint, sql("CREATE TABLE notes (body BLOB)"), commits(20),
               whole_checkpoint(), commits(1), whole_checkpoint()}},
             nothing, LogAgainstFile::InTheFile},
        Case{"NoIndex", {{kExclusive, sql("PRAGMA journal_mode=WAL"), sql("CREATE TABLE notes (body BLOB)"), commits(2)}},
             nothing, LogAgainstFile::MayHoldRows}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
