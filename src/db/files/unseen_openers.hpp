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

struct Sight;
struct UnseenProcess;

// What keeps the run from seeing every program that may write the file,
// where the processes `unseen` (some) cannot be looked at: "the descriptors
// of process 12 (sshd), which may have it open and write it, cannot be read:
// Permission denied". Of more than a few, it names the first few in the
// order given, and counts the rest: "process 1 (init), process 12 (sshd),
// process 40 (cron) and 87 others, each of which".
std::string unseen_processes_text(const std::vector<UnseenProcess>& unseen);

// The refusal where not every program that may have the database file
// `shown` open can be seen (`sight`, not whole): those seen with it open
// first, by pid, then why the others cannot be seen; for a run by anybody
// but root, root may run the command on the names `names`. `held`: programs
// have it open (its lease was refused), and once they have closed it the
// same command goes through.
std::string openers_unseen_text(std::string_view shown, const Sight& sight, const std::vector<std::string>& names,
                                uid_t owner, bool held);

}  // namespace velmora::db
