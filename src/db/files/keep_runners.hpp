// Who may run the keep command on a database file (keep_names.hpp): its
// owner or root, and root alone where, as far as this process can tell now,
// the owner's run would refuse, since it could not see every program that
// may write the file. The one rule the open's remedy (two_names_text.cpp),
// the command's refusals and the text a user who is not the owner meets
// follow. Not the run's own look (file_openers.hpp, file_lease.hpp), nor the
// words (remedy_command.hpp, unseen_openers.hpp).
#pragma once

#include <sys/stat.h>

#include "db/files/held_files.hpp"

namespace velmora::db {

class FileAccess;

// Whether only root may run the keep command on a file, and for how long.
enum class RootAlone {
    No,
    // Until no other program has the file open: the owner's run is then
    // granted its lease, and goes through whatever it cannot see.
    WhileOpen,
    // For as long as the owner's run cannot see more: no lease can be had.
    Always,
};

// Whether only root may run the keep command on the file at `file`, of
// status `st` and access `access`, as far as this process can tell now. The
// owner's run goes on where its lease is granted (nothing else has the file
// open), and else only where it sees every program whose user the file lets
// write it (sight_of, file_openers.hpp, the rule its gate follows). This
// process cannot be granted a lease itself, having the file open, and takes
// none, whose break signal would end it: where it is not told that another
// has the file open (a program this user sees with it open, a lock of
// another's, another's lease on it), it cannot tell the lease is granted
// either, and counts it refused. So: never for root's own run; for the
// owner's process, where the owner's look would miss such a program (any
// process of root's, wherever a lease can be had); and for another user's,
// where the file lets that user write it and the file is known to be open
// elsewhere (or no lease can be had), since the owner sees none of that
// user's programs, this one among them.
RootAlone only_root_keeps(const NameIn& file, const struct stat& st, const FileAccess& access);

}  // namespace velmora::db
