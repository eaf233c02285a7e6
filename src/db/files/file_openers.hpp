// Which processes have a file open, as their descriptors in /proc show
// them, and through which of its names; and what keeps a process from seeing
// them all: for a command that must know who could still write a file whose
// names it changes. Not who holds SQLite's locks on it (database_holders.hpp),
// which a program between transactions in rollback mode does not, nor what a
// command says where it cannot see them (unseen_openers.hpp).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace velmora::db {

class FileAccess;

// The processes other than this one that have the file `file` open, as
// their descriptors in /proc show them: a program in rollback mode holds no
// lock between its transactions, yet writes into the file it has open,
// whatever name it is given meanwhile. Root sees every process's, but those
// a security policy hides from root that may trace every process
// (CAP_SYS_PTRACE); anybody else those of its own user (a process any of
// whose user ids is its own: a program that opened the file as this user
// keeps it through a setuid program it runs), which with root's are all that
// may open a file that grants nobody but its owner anything (others_unseen).
// What could not be
// seen where the list is unknown, never empty: a /proc that is not the
// kernel's process file system or not of this process's PID namespace, one
// that hides from this user the processes it may not trace (hidepid), and a
// /proc, or the descriptors of a process it must see, that cannot be read.
std::expected<std::vector<pid_t>, std::string> openers_seen(const struct stat& file);

// openers_seen without what could not be seen: nothing where who has the
// file open cannot be known.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file);

// What keeps a run by this process's user from seeing every program that
// may have the file of access `access` open, or may open it while a command
// works on it: for anybody but root, that the file grants anybody but its
// owner anything, by its mode's group or other bits or by a named entry of
// its ACL (one under a mask of nothing grants nothing now, yet may have when
// a program opened it), and an ACL that cannot be read may hold one. Nothing
// where no other user's program but root's can have it open.
std::optional<std::string> others_unseen(const FileAccess& access);

// The paths through which `pid` has the file `file` open by an entry that no
// longer names it; none where its descriptors cannot be read. The kernel
// shows the path of an entry since replaced or removed with " (deleted)",
// whatever other names the file has, and the path of one still there as it
// is: every name the file has now is one a program may go on using.
std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file);

}  // namespace velmora::db
