// The fork guard takes its locks all or none: a fork while another thread holds a later lock of
// the guard's and then waits for an earlier one (as a thread inside SQLite holds the VFS's mutex
// and then takes the generator's) returns, and its child finds every lock free. The case runs in
// a process of its own, forked from this single-threaded test, so that a fork that waits for good
// fails the test at a deadline instead of stopping it, and the locks the case registers stay out
// of every other fork of the test program.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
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

}  // namespace
