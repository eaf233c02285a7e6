// Which processes have a file open, as their descriptors in /proc show
// them, and through which of its names; and which processes that could
// write it a process cannot see: for a command that must know who could
// still write a file whose names it changes. Not who holds SQLite's locks on
// it (database_holders.hpp), which a program between transactions in
// rollback mode does not, nor what a command says where it cannot see them
// (unseen_openers.hpp).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace velmora::db {

class FileAccess;

// A process that has the file open, as its descriptors show, and whether its
// user may write the file (may_write below).
struct Opener {
    pid_t pid;
    bool writes;
};

// A process whose descriptors cannot be read, and whose user the file lets
// write it: it may have it open. `program` is its name (/proc/<pid>/comm,
// which anybody may read), `err` why its descriptors cannot be read.
struct UnseenProcess {
    pid_t pid;
    std::string program;
    int err;
};

// Who may have the file open, as the descriptors in /proc show them.
struct Openers {
    // The processes other than this one that have it open.
    std::vector<Opener> seen;
    // Those whose descriptors cannot be read, looked at again for a little
    // while first (a process between a change of its user and the program it
    // runs next is not dumpable for that while), that could write a row of
    // the file: none is passed over but a process whose user the file of
    // access `access` grants no writing, by its mode and ACL (a reader
    // commits nothing), a process of root's where this run is not root's, and
    // where root's run may trace every process (CAP_SYS_PTRACE), one a
    // security policy hides from it.
    std::vector<UnseenProcess> unseen;

    // The pids of those in `seen` that may write the file.
    std::vector<pid_t> writers() const;
};

// Which processes other than this one have the file `file`, of access
// `access`, open, as their descriptors in /proc show them: a program in
// rollback mode holds no lock between its transactions, yet writes into the
// file it has open, whatever name it is given meanwhile. Root sees every
// process's, anybody else those of its own user whose descriptors it may
// read. What could not be seen where the list is unknown, never empty: a
// /proc that is not the kernel's process file system or not of this
// process's PID namespace, one that hides from this user the processes it
// may not trace (hidepid), and a /proc that cannot be read. `patient`: looks
// again at a process whose descriptors cannot be read, for a little while.
std::expected<Openers, std::string> openers_seen(const struct stat& file, const FileAccess& access,
                                                 bool patient = true);

// The processes that have `file` open and may write it, where every process
// that could is seen; nothing where one could not be.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file, const FileAccess& access);


// The paths through which `pid` has the file `file` open by an entry that no
// longer names it; none where its descriptors cannot be read. The kernel
// shows the path of an entry since replaced or removed with " (deleted)",
// whatever other names the file has, and the path of one still there as it
// is: every name the file has now is one a program may go on using.
std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file);

}  // namespace velmora::db
