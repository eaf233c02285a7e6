// What the keep command says where it cannot see every program that may
// have the database file open; see unseen_openers.hpp.
#include "db/files/unseen_openers.hpp"

#include <unistd.h>

#include <cstring>

#include "db/files/command_support.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

// How many of the processes it cannot read a refusal names, in the order
// given: it counts the rest, which on a machine of many are root's.
constexpr std::size_t kUnreadNamed = 3;

// Root reads every process's descriptors, wherever /proc is the kernel's own,
// and its run judges the names for the file's owner: what a run by anybody
// else says of it, `now` where this same run goes through later.
std::string root_may_run_it(const std::vector<std::string>& names, uid_t owner, bool now) {
    if (::geteuid() == 0) return {};
    return std::string("; root, who sees every program where /proc is the kernel's own, may run it") +
           (now ? " now" : "") + ": " + remedy_to_paste("keep", names, owner, RootAlone::No, GivenTo::Root);
}

}  // namespace

std::string unseen_processes_text(const std::vector<UnseenProcess>& unseen) {
    std::vector<std::string> each;
    // A count stands for two or more: one left over is named instead.
    const std::size_t named = unseen.size() > kUnreadNamed + 1 ? kUnreadNamed : unseen.size();
    // A program names itself (anybody may set the name of a process of its
    // own): it stands in the prose as a name does.
    for (std::size_t i = 0; i < named; ++i) {
        each.push_back("process " + std::to_string(unseen[i].pid) + " (" + prose_name(unseen[i].program) + ")");
    }
    if (named < unseen.size()) each.push_back(std::to_string(unseen.size() - named) + " others");
    // Not seen with the file open: it may have it open, or not.
    return "the descriptors of " + listed(each) + (each.size() == 1 ? ", which" : ", each of which") +
           " may have it open and write it, cannot be read: " + std::strerror(unseen.front().err);
}

std::string openers_unseen_text(std::string_view shown, const Sight& sight, const std::vector<std::string>& names,
                                uid_t owner, bool held) {
    const std::string what = sight.hidden ? *sight.hidden : unseen_processes_text(sight.unread);
    // The programs seen with it open come first: those a user may close.
    Holders seen;
    for (const Opener& one : sight.seen) seen.named.push_back(one.pid);
    std::string text;
    if (!seen.named.empty()) {
        text = programs_have(seen) + " " + prose_name(shown) + " open" + processes(seen) +
               ", and which others do cannot be seen, since ";
    } else {
        text = (held ? "Programs have " : "Which programs have ") + prose_name(shown) +
               (held ? " open, and which cannot be seen, since " : " open cannot be seen, since ");
    }
    text += what + std::string(kNothingChanged);
    if (held) {
        return text + "; once they have closed it, this same command goes through" +
               root_may_run_it(names, owner, true);
    }
    const std::string root = root_may_run_it(names, owner, false);
    return text + (root.empty() ? "; run this again where /proc shows every process and its descriptors" : root);
}

}  // namespace velmora::db
