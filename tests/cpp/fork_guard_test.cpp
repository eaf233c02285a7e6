// The fork guard takes its locks all or none: a fork while another thread holds a later lock of
// the guard's and then waits for an earlier one (as a thread inside SQLite holds the VFS's mutex
// and then takes the generator's) returns, and its child finds every lock free. The case runs in
// a process of its own, forked from this single-threaded test, so that a fork that waits for good
// fails the test at a deadline instead of stopping it, and the locks the case registers stay out
// of every other fork of the test program. A registration the guard has no room for ends the
// process at once, with a line that names it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "core/process/fork_guard.hpp"

namespace {

// Bounds a fork that waits for good; a sound one takes a small part of it.
constexpr int kDeadlineMs = 30000;

std::mutex g_earlier;
std::mutex g_later;
std::atomic<bool> g_earlier_taken_by_fork{false};

bool try_plain(void* m) { return static_cast<std::mutex*>(m)->try_lock(); }
void lock_plain(void* m) { static_cast<std::mutex*>(m)->lock(); }
void unlock_plain(void* m) { static_cast<std::mutex*>(m)->unlock(); }

// The earlier lock's try, which tells the other thread that the fork holds it.
bool try_earlier(void* m) {
    const bool taken = try_plain(m);
    if (taken) g_earlier_taken_by_fork.store(true);
    return taken;
}

// The case, in its own process: the other thread takes the later lock, and the earlier one once
// the fork has it. 0 when the fork returned and its child took both locks at once.
int fork_beside_a_thread_taking_them_in_the_other_order() {
    velmora::core::hold_foreign_across_fork({&g_earlier, &try_earlier, &lock_plain, &unlock_plain});
    velmora::core::hold_foreign_across_fork({&g_later, &try_plain, &lock_plain, &unlock_plain});
    velmora::core::guard_forks();
    std::atomic<bool> holding{false};
    std::thread other([&] {
        std::lock_guard later(g_later);
        holding.store(true);
        while (!g_earlier_taken_by_fork.load()) {
        }
        std::lock_guard earlier(g_earlier);
    });
    while (!holding.load()) {
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool free = g_earlier.try_lock() && g_later.try_lock();
        ::_exit(free ? 0 : 1);
    }
    other.join();
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(ForkGuard, AForkBesideAThreadThatHoldsALaterLockAndWaitsForAnEarlierOneReturns) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(done[0]);
        ::_exit(fork_beside_a_thread_taking_them_in_the_other_order());
    }
    ::close(done[1]);
    // The pipe's write end closes with the case's process (and its child), which ends the poll.
    pollfd p{done[0], POLLIN, 0};
    const bool ended = ::poll(&p, 1, kDeadlineMs) > 0;
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(done[0]);
    ASSERT_TRUE(ended) << "the fork waited for good";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a lock was left taken in the child";
}

// A table of the guard's, filled one past its room, each entry registered as made at `where`.
struct FullTable {
    const char* name;
    std::string_view what;  // the table's entries, as the refusal names them
    std::size_t room;
    void (*overfill)(std::source_location where);
    friend void PrintTo(const FullTable& table, std::ostream* os) { *os << table.name; }
};

std::array<std::mutex, 32> g_spare_locks;
void no_step() {}

const FullTable kFullTables[] = {
    {"ForeignLocks", "foreign locks", velmora::core::kMaxForeignLocks,
     [](std::source_location where) {
         for (std::size_t i = 0; i <= velmora::core::kMaxForeignLocks; ++i) {
             velmora::core::hold_foreign_across_fork({&g_spare_locks[i], &try_plain, &lock_plain, &unlock_plain},
                                                     where);
         }
     }},
    {"InnermostLocks", "innermost locks", velmora::core::kMaxInnermostLocks,
     [](std::source_location where) {
         for (std::size_t i = 0; i <= velmora::core::kMaxInnermostLocks; ++i) {
             velmora::core::hold_innermost_across_fork(g_spare_locks[i], where);
         }
     }},
    {"ChildSteps", "steps in a child", velmora::core::kMaxChildSteps,
     [](std::source_location where) {
         for (std::size_t i = 0; i <= velmora::core::kMaxChildSteps; ++i) {
             velmora::core::run_in_child_after_fork(&no_step, where);
         }
     }},
};

// `text` as an extended regular expression that matches it alone, whole.
std::string whole(std::string_view text) {
    std::string out = "^";
    for (const char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out + "$";
}

class ForkGuardTable : public ::testing::TestWithParam<FullTable> {};

TEST_P(ForkGuardTable, RefusesARegistrationItHasNoRoomForByEndingTheProcessWithALineThatNamesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FullTable& table = GetParam();
    static_assert(velmora::core::kMaxInnermostLocks >= 8, "room for more than the two innermost locks of today");
    ASSERT_LT(table.room, g_spare_locks.size());
    const std::source_location where = std::source_location::current();
    const std::string line = "velmora: the fork guard holds at most " + std::to_string(table.room) + " " +
                             std::string(table.what) + "; it refused the one registered at " + where.file_name() +
                             ":" + std::to_string(where.line()) + "\n";
    EXPECT_EXIT(table.overfill(where), ::testing::KilledBySignal(SIGABRT), whole(line));
}

INSTANTIATE_TEST_SUITE_P(ForkGuard, ForkGuardTable, ::testing::ValuesIn(kFullTables),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
