// Children made by fork() at random instants while other threads of a fresh process make its
// first opens (of an existing file, of new files and of ":memory:" databases): every child opens
// a database of each kind and writes to it, whatever the threads of the parent were doing.
// Whatever the process makes once (a table, a registration, a library's set-up, the fork handlers
// themselves) must be made before a thread can fork, and every lock an open takes held across the
// fork: a child that finds one half made, or taken, by a thread it does not have waits for good.
// Each round is a new run of this program, so that its first opens are the process's first; a
// child that has not ended by a generous deadline is killed and counted as hung.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_support.hpp"
#include "db/backend.hpp"
#include "db/pool.hpp"
#include "db/repos/catalog/customers.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::Child;
using velmora::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kRoundEnv = "VELMORA_FORK_DURING_FIRST_OPEN";
// The forks of a round come at random pauses from the moment its openers start until they are
// done (or the most a round makes): something made once on first use takes about a millisecond,
// a fork about as long, and these rounds meet each such window in about every other round.
constexpr int kRounds = 12;
constexpr int kMaxForksPerRound = 40;
constexpr int kMaxPauseMicroseconds = 3000;
constexpr int kOpeners = 6;  // two of each kind
// Bounds a child that hangs; a sound child takes a small part of it.
constexpr auto kChildDeadline = 60s;
constexpr auto kRoundDeadline = 180s;

enum class Kind { Existing, NewFile, Memory };
constexpr Kind kKinds[] = {Kind::Existing, Kind::NewFile, Kind::Memory};

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::Existing: return "existing";
        case Kind::NewFile: return "new";
        case Kind::Memory: return "memory";
    }
    return "?";
}

// Opens a database of `kind` as the Python `Commerce` does (pool, backend, event hub), creates a
// customer, publishes its event and reads it back from the hub's store; the failure's text, or
// empty. `fresh` names the new file, `who` the customer.
std::string open_and_write(Kind kind, const std::string& existing, const std::string& fresh, const std::string& who) {
    const std::string path = kind == Kind::Existing ? existing : kind == Kind::NewFile ? fresh : ":memory:";
    auto pool = velmora::db::open_database(velmora::testing::test_config(path, kind == Kind::Memory ? 4 : 5));
    if (!pool) return kind_name(kind) + " open: " + pool.error().message();
    velmora::db::SqliteBackend backend(std::move(*pool));
    auto hub = velmora::events::make_event_hub();
    auto customer = backend.customers()->create({.email = who + "@Example.com", .first_name = "Ann", .last_name = who});
    if (!customer) return kind_name(kind) + " write: " + customer.error().message();
    velmora::events::emit_event(*hub, velmora::events::CustomerCreated{
                                          .customer_id = customer->id,
                                          .email = customer->email,
                                          .timestamp = customer->created_at});
    auto events = hub->store()->events_after(0, 10);
    if (!events) return kind_name(kind) + " events: " + events.error().message();
    if (events->size() != 1) return kind_name(kind) + " events: " + std::to_string(events->size()) + " read back";
    return {};
}

// The child's part: a database of each kind, its own new file among them. Its existing file is
// one the parent never opens: SQLite keeps one record of each file a process has open, which a
// child inherits with the locks the parent's connections held at the fork.
int child_opens_each_kind(const std::string& directory, const std::string& existing, const std::string& name) {
    for (const Kind kind : kKinds) {
        const std::string who = name + kind_name(kind);
        const std::string failure = open_and_write(kind, existing, directory + "/" + who + ".db", who);
        if (!failure.empty()) {
            (void)!::write(STDERR_FILENO, failure.data(), failure.size());
            return 1;
        }
    }
    return 0;
}

struct Forked {
    pid_t pid = -1;
    int done_fd = -1;  // the read end of a pipe whose write end only the child holds
};

// Waits until every child has ended or the deadline has passed, and kills those left: one line
// per child, "ok", "failed <wait status>" or "hung".
std::vector<std::string> collect(std::vector<Forked>& children) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    for (Forked& c : children) {
        bool ended = false;
        while (!ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{c.done_fd, POLLIN, 0};
            ended = ::poll(&p, 1, static_cast<int>(left.count())) > 0;
        }
        if (!ended) ::kill(c.pid, SIGKILL);
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(c.done_fd);
        if (!ended) {
            lines.emplace_back("hung");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            lines.push_back("failed " + std::to_string(status));
        } else {
            lines.emplace_back("ok");
        }
    }
    return lines;
}

// One round, in a process of its own: `value` is "<directory> <existing database> <the
// children's existing database> <round>". Threads make the process's first opens of each kind
// while this thread forks at random instants until they are done. Reports a line per child, and
// one per opener that failed.
int run_round(const std::string& value, int report_fd) {
    std::istringstream in(value);
    std::string directory, existing, childrens;
    int round = 0;
    in >> directory >> existing >> childrens >> round;
    const std::string name = "r" + std::to_string(round);

    std::atomic<bool> go{false};
    std::atomic<int> working{kOpeners};
    std::vector<std::string> failures(static_cast<std::size_t>(working.load()));
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        openers.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire)) {
            }
            const std::string who = name + "t" + std::to_string(i);
            failures[i] = open_and_write(kKinds[i % std::size(kKinds)], existing, directory + "/" + who + ".db", who);
            working.fetch_sub(1);
        });
    }

    std::mt19937 chance(static_cast<unsigned>(round) * 7919U + static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pause_us(0, kMaxPauseMicroseconds);
    // The children wait until the forks are over: run at once, they would take the processors
    // from the first opens they are meant to meet.
    int start[2];
    if (::pipe2(start, O_CLOEXEC) != 0) return 3;
    std::vector<Forked> children;
    go.store(true, std::memory_order_release);
    while (working.load() > 0 && children.size() < static_cast<std::size_t>(kMaxForksPerRound)) {
        // A random instant: a spin, never a sleep, so the forks stay inside the first opens.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us(chance));
        while (std::chrono::steady_clock::now() < until) {
        }
        int done[2];
        if (::pipe2(done, O_CLOEXEC) != 0) return 3;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(done[0]);
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(child_opens_each_kind(directory, childrens, name + "c" + std::to_string(children.size())));
        }
        ::close(done[1]);
        if (pid < 0) {
            ::close(done[0]);
            return 3;
        }
        children.push_back({pid, done[0]});
    }
    ::close(start[1]);
    ::close(start[0]);
    for (std::thread& t : openers) t.join();
    for (const std::string& line : collect(children)) velmora::testing::report_line(report_fd, line);
    for (const std::string& failure : failures) {
        if (!failure.empty()) velmora::testing::report_line(report_fd, "opener " + failure);
    }
    return 0;
}

const auto* const kRoundRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kRoundEnv, &run_round));

TEST(ForkDuringFirstOpen, EveryChildOpensAndWritesWhateverTheParentsThreadsWereMaking) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's own allocator (this toolchain's) is not held across fork(): a child
    // made while another thread is inside it can wait on its lock for good, whatever the engine holds.
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe in this toolchain";
#endif
    TempDir dir;
    const std::string existing = dir.file("existing.db");
    const std::string childrens = dir.file("childrens.db");
    for (const std::string& path : {existing, childrens}) {
        auto made = velmora::db::open_database(velmora::testing::test_config(path, 1));
        ASSERT_TRUE(made) << made.error().message();
    }
    int children = 0;
    std::vector<std::string> faults;
    for (int round = 0; round < kRounds && faults.empty(); ++round) {
        const std::string shown_round = "round " + std::to_string(round) + ": ";
        Child child(kRoundEnv, dir.path() + " " + existing + " " + childrens + " " + std::to_string(round),
                    dir.file("round-" + std::to_string(round) + ".log"));
        ASSERT_TRUE(child.started());
        const auto& lines = child.read_until(std::numeric_limits<std::size_t>::max(), kRoundDeadline);
        if (!child.ended()) child.kill_now();
        const int status = child.wait();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            faults.push_back(shown_round + "ended with status " + std::to_string(status));
        }
        for (const std::string& line : lines) {
            if (line == "ok") {
                ++children;
            } else {
                faults.push_back(shown_round + line);
            }
        }
        // A round with a fault ends the test (the rounds left would only wait out more
        // deadlines), its log (what failed children wrote) shown.
        if (!faults.empty()) faults.push_back(shown_round + "log:\n" + child.log());
    }
    std::string shown;
    for (const std::string& f : faults) shown += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, after " << children << " sound children:\n" << shown;
    EXPECT_GE(children, kRounds);
}

}  // namespace
