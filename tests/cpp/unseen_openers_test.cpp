// What the keep command says of the processes whose descriptors it cannot read, as a user reads
// it: each named by its pid and program while they are few, and of more than a few, the first few
// in the order given, then a count of the rest (a run not root's meets every process of root's
// that way); and which of them count, by the lease's answer: root's wherever it is refused, last.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "db/files/file_openers.hpp"
#include "db/files/unseen_openers.hpp"

namespace {

using velmora::db::LeaseAnswer;
using velmora::db::Openers;
using velmora::db::openers_unseen_text;
using velmora::db::Sight;
using velmora::db::sight_of;
using velmora::db::unseen_processes_text;
using velmora::db::UnseenProcess;

// `count` processes of root's from pid 1 on, each running "daemon-<pid>".
std::vector<UnseenProcess> daemons(int count) {
    std::vector<UnseenProcess> each;
    for (int pid = 1; pid <= count; ++pid) each.push_back({pid, "daemon-" + std::to_string(pid), EACCES});
    return each;
}

struct Unread {
    const char* name;
    int count;
    const char* text;
};

void PrintTo(const Unread& unread, std::ostream* out) { *out << unread.name; }

class UnreadProcesses : public ::testing::TestWithParam<Unread> {};

TEST_P(UnreadProcesses, AreNamedWhileFewAndCountedPastThree) {
    EXPECT_EQ(unseen_processes_text(daemons(GetParam().count)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, UnreadProcesses,
    ::testing::Values(
        Unread{"One", 1,
               "the descriptors of process 1 (daemon-1), which may have it open and write it, cannot be read: "
               "Permission denied"},
        Unread{"Three", 3,
               "the descriptors of process 1 (daemon-1), process 2 (daemon-2) and process 3 (daemon-3), each of "
               "which may have it open and write it, cannot be read: Permission denied"},
        // A count would stand for one alone: it is named instead.
        Unread{"Four", 4,
               "the descriptors of process 1 (daemon-1), process 2 (daemon-2), process 3 (daemon-3) and process 4 "
               "(daemon-4), each of which may have it open and write it, cannot be read: Permission denied"},
        Unread{"Five", 5,
               "the descriptors of process 1 (daemon-1), process 2 (daemon-2), process 3 (daemon-3) and 2 others, "
               "each of which may have it open and write it, cannot be read: Permission denied"},
        Unread{"Ninety", 90,
               "the descriptors of process 1 (daemon-1), process 2 (daemon-2), process 3 (daemon-3) and 87 others, "
               "each of which may have it open and write it, cannot be read: Permission denied"}),
    [](const ::testing::TestParamInfo<Unread>& info) { return std::string(info.param.name); });

TEST(UnreadProcesses, AreNamedInTheOrderGivenInTheRefusalAsAUserReadsIt) {
    // Root's run, which the command for root does not follow: a refusal as a user reads it whole.
    if (::geteuid() != 0) GTEST_SKIP() << "root's run says no command for root";
    Sight sight;
    sight.unread = {{4242, "my `shop`", EACCES}, {1, "init", EACCES}, {12, "sshd", EACCES},
                    {13, "cron", EACCES}, {14, "cron", EACCES}};
    EXPECT_EQ(openers_unseen_text("/srv/a.db", sight, {"/srv/a.db"}, 1000, true),
              "Programs have /srv/a.db open, and which cannot be seen, since the descriptors of process 4242 (my "
              "\\`shop\\`), process 1 (init), process 12 (sshd) and 2 others, each of which may have it open and "
              "write it, cannot be read: Permission denied: nothing was changed; once they have closed it, this same "
              "command goes through");
}

// A look at /proc where this run could not read the processes `unseen` (`roots_too` of them
// root's) and, a run not root's, those of root's `roots`.
struct Look {
    const char* name;
    LeaseAnswer lease;
    std::vector<pid_t> unseen;
    std::vector<pid_t> roots_too;
    std::vector<pid_t> roots;
    // The pids the sight counts as unread, in order.
    std::vector<pid_t> unread;
};

void PrintTo(const Look& look, std::ostream* out) { *out << look.name; }

class RootsProcesses : public ::testing::TestWithParam<Look> {};

TEST_P(RootsProcesses, CountWhereTheLeaseIsRefusedAndComeLast) {
    const Look& look = GetParam();
    Openers found;
    found.every_process = true;
    for (pid_t pid : look.unseen) {
        const bool roots = std::find(look.roots_too.begin(), look.roots_too.end(), pid) != look.roots_too.end();
        found.unseen.push_back({pid, "p", EACCES, roots});
    }
    for (pid_t pid : look.roots) found.roots.push_back({pid, "p", EACCES, true});
    const Sight sight = sight_of(look.lease, found);
    std::vector<pid_t> unread;
    for (const UnseenProcess& one : sight.unread) unread.push_back(one.pid);
    EXPECT_EQ(unread, look.unread);
    // A refused lease that root's processes may explain blames no other namespace.
    EXPECT_FALSE(sight.hidden.has_value());
    EXPECT_EQ(sight.whole(), look.unread.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Leases, RootsProcesses,
    ::testing::Values(Look{"Refused", LeaseAnswer::Refused, {50, 60}, {}, {1, 30}, {50, 60, 1, 30}},
                      // The process that asks has the file open itself.
                      Look{"Untold", LeaseAnswer::Untold, {50}, {}, {1, 30}, {50, 1, 30}},
                      Look{"RefusedBesideRootsAlone", LeaseAnswer::Refused, {}, {}, {1}, {1}},
                      // Beside root's processes, the owner's run there would never go through.
                      Look{"NoneToBeHad", LeaseAnswer::Unavailable, {50}, {}, {1, 30}, {50}},
                      Look{"NoneToBeHadBesideRootsAlone", LeaseAnswer::Unavailable, {}, {}, {1}, {}},
                      // Root's run, which may not read some of root's own (no CAP_SYS_PTRACE).
                      Look{"RootsRun", LeaseAnswer::Refused, {1, 50, 70}, {1, 70}, {}, {50, 1, 70}}),
    [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
