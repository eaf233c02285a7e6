// What the keep command says where it cannot see every program that may
// have the database file open; see unseen_openers.hpp.
#include "db/files/unseen_openers.hpp"

#include <unistd.h>

#include <cstring>

#include "db/files/command_support.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

// Root reads every process's descriptors, wherever /proc is the kernel's own,
// and its run judges the names for the file's owner: what a run by anybody
// else says of it, `now` where this same run goes through later.
std::string root_may_run_it(const std::vector<std::string>& names, uid_t owner, bool now) {
    if (::geteuid() == 0) return {};
    return std::string("; root, who sees every program where /proc is the kernel's own, may run it") +
           (now ? " now" : "") + ": " + remedy_to_paste("keep", names, owner, false, GivenTo::Root);
}

}  // namespace

std::string unseen_processes_text(const std::vector<UnseenProcess>& unseen) {
    std::vector<std::string> each;
    // A program names itself (anybody may set the name of a process of its
    // own): it stands in the prose as a name does.
    for (const UnseenProcess& one : unseen) {
        each.push_back("process " + std::to_string(one.pid) + " (" + prose_name(one.program) + ")");
    }
    return "the descriptors of " + listed(each) + (each.size() == 1 ? ", which" : ", each of which") +
           " may write it, cannot be read: " + std::strerror(unseen.front().err);
}

std::string openers_unseen_text(std::string_view shown, const std::string& what,
                                const std::vector<std::string>& names, uid_t owner, bool held) {
    if (held) {
        return "Programs have " + prose_name(shown) + " open, and which cannot be seen, since " + what +
               std::string(kNothingChanged) + "; once they have closed it, this same command goes through" +
               root_may_run_it(names, owner, true);
    }
    const std::string root = root_may_run_it(names, owner, false);
    return "Which programs have " + prose_name(shown) + " open cannot be seen, since " + what +
           std::string(kNothingChanged) + (root.empty() ? "; run this again where /proc shows every process and its "
                                                          "descriptors"
                                                        : root);
}

}  // namespace velmora::db
