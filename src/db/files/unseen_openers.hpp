// What the keep command says where it cannot see every program that may
// have the database file open and write it, or open one of its names while
// it runs: its refusals, with what could not be seen (file_openers.hpp) and
// who may run it instead. Not the seeing itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

struct UnseenProcess;

// What keeps the run from seeing every program that may write the file,
// where the processes `unseen` (some) cannot be looked at: "the descriptors
// of process 12 (sshd), which may write it, cannot be read: Permission
// denied".
std::string unseen_processes_text(const std::vector<UnseenProcess>& unseen);

// The refusal where who has the database file `shown` open cannot be seen,
// since `what` (openers_seen, unseen_processes_text); for a run by anybody
// but root, root may run the command on the names `names`. `held`: programs
// have it open (its lease was refused), and once they have closed it the
// same command goes through.
std::string openers_unseen_text(std::string_view shown, const std::string& what,
                                const std::vector<std::string>& names, uid_t owner, bool held);

}  // namespace velmora::db
