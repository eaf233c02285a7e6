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

// Whether only root may run the keep command on the file at `file`, of
// status `st` and access `access`, as far as this process can tell now. The
// owner's run goes on where its lease is granted (nothing else has the file
// open), and else only where it sees every program whose user the file lets
// write it. So: never for root's own run; not where leases can be had on the
// file and nothing but this process is known to have it open (a program this
// user sees with it open, a lock of another's, another's lease on it: this
// process takes none itself, whose break signal would end it); else, for the
// owner's process,
// where the owner's look would miss such a program, and for another user's,
// where the file lets that user write it, since the owner sees none of that
// user's programs, this one among them.
bool only_root_keeps(const NameIn& file, const struct stat& st, const FileAccess& access);

}  // namespace velmora::db
