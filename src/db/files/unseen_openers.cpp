// What the keep command says where it cannot see every program that may
// have the database file open; see unseen_openers.hpp.
#include "db/files/unseen_openers.hpp"

#include <unistd.h>

#include "db/files/command_support.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

// What follows the reason: that nothing was changed, and what sees more.
std::string after(const std::vector<std::string>& names, uid_t owner) {
    std::string text(kNothingChanged);
    // Root reads every process's descriptors, wherever /proc is the kernel's
    // own, and its run judges the names for the file's owner.
    if (::geteuid() != 0) {
        return text + "; root, who sees every program where /proc is the kernel's own, may run it: " +
               remedy_to_paste("keep", names, owner, false, GivenTo::Root);
    }
    return text + "; run this again where /proc shows every process and its descriptors";
}

}  // namespace

std::string others_unseen_text(std::string_view shown, const std::string& why, const std::vector<std::string>& names,
                               uid_t owner) {
    return "Programs of other users than its owner may have " + prose_name(shown) + " open, or open it while this "
           "runs, since " + why + ", and a run by anybody but root cannot see them" + after(names, owner);
}

std::string openers_unseen_text(std::string_view shown, const std::string& what,
                                const std::vector<std::string>& names, uid_t owner) {
    return "Which programs have " + prose_name(shown) + " open cannot be seen, since " + what + after(names, owner);
}

}  // namespace velmora::db
