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

#include "core/owned_fd.hpp"
#include "db/files/process_descriptors.hpp"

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
// which anybody may read), `err` why its descriptors cannot be read, `roots`
// whether it is a process of root's.
struct UnseenProcess {
    pid_t pid;
    std::string program;
    int err;
    bool roots = false;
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
    // commits nothing), and where root's run may trace every process
    // (CAP_SYS_PTRACE), one a security policy hides from it. Not a kernel
    // thread, which has no descriptors.
    std::vector<UnseenProcess> unseen;
    // Those of root's, where this run is not root's: it never reads their
    // descriptors, and a process of root's may write any file. Whether they
    // count, the lease's answer tells (sight_of).
    std::vector<UnseenProcess> roots;
    // Whether a process whose descriptors cannot be read was passed over,
    // and whether /proc lists every process of the machine (this process's
    // PID namespace is the first one): together, whether such a process may
    // be what holds the file.
    bool passed_over = false;
    bool every_process = false;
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

// What the kernel answered a write lease on the file: granted, refused
// (another open of it exists), none to be had, or not asked (a process that
// holds the file open itself cannot be granted one, and may not hold one).
enum class LeaseAnswer { Granted, Refused, Unavailable, Untold };

// Who may have the file open, by the lease's answer and the look at /proc
// together: the one rule of who is seen, for the keep command's gate and for
// who may run it (keep_runners.hpp).
struct Sight {
    // The processes other than this one seen with it open.
    std::vector<Opener> seen;
    // Those whose descriptors cannot be read, and may write it: those of
    // root's last, each by pid.
    std::vector<UnseenProcess> unread;
    // Why /proc cannot show who has it open (openers_seen's reasons), or,
    // where the lease is refused and no process /proc shows explains it,
    // that a program of another namespace has it open.
    std::optional<std::string> hidden;

    // Whether every program that may write the file is seen.
    bool whole() const { return unread.empty() && !hidden; }
    // The pids of those in `seen` that may write the file.
    std::vector<pid_t> writers() const;
};

// Who may have the file open, where the lease on it was answered `lease`
// and `look` is openers_seen's. A granted lease shows that nothing else has
// it open. A refused one is an answer too: root's processes that this run
// cannot read may be what holds it, and write it; where no process /proc
// shows has the file open (but passed-over ones, where /proc lists every
// process), another PID or user namespace's does; and where /proc lists this
// PID namespace alone, one outside it may, whoever is seen inside. Untold
// counts as refused, but for the last two rules: this process has the file
// open itself. Where no lease can be had, root's processes are passed over:
// beside them, the owner's run would never go through.
Sight sight_of(LeaseAnswer lease, std::expected<Openers, std::string> look);

// The processes that have `file` open and may write it, where every process
// that could is seen; nothing where one could not be.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file, const FileAccess& access);

// The /proc at `path`, open, where it shows every process this one may see;
// where it does not, why (openers_seen's reasons).
std::expected<core::OwnedFd, std::string> proc_seen(const char* path = "/proc");

// The regular files every process /proc shows has open, by their
// descriptors, this process's among them: for a look at who holds a file's
// locks (database_holders.hpp), which reads each one's locks from its
// descriptors of the file.
struct OpenFiles {
    // Each file a process has open, with the process: each pair once, sorted.
    std::vector<std::pair<FileKey, pid_t>> open;
    // Whether the descriptors of a process could not be read, but for a
    // kernel thread, which has none, and one that openers_seen passes over
    // as hidden by the machine's security policy from root that may trace
    // every process: it may have any file open.
    bool unread = false;
};

// The files open in the processes of the /proc open at `proc` (proc_seen's);
// nothing where it cannot be listed. It looks at every descriptor of every
// process: on a machine of many, a look that costs tens of milliseconds.
std::optional<OpenFiles> open_files(int proc);

// The numbers of the descriptors through which the process `pid` has the
// file `file` open, as the /proc open at `proc` shows them, none where it
// has ended; nothing where its descriptors cannot be read.
std::optional<std::vector<int>> descriptors_of(int proc, pid_t pid, const struct stat& file);

// Which of the companions SQLite keeps beside the name under which a process
// has a database file open (that name and "-wal", "-shm", whatever became of
// either name since) it has open.
struct CompanionsOpen {
    bool log = false;
    bool index = false;
};

// The companions of the database file `database` that the process `pid` has
// open, as the /proc open at `proc` shows its descriptors: none where it has
// ended; nothing where they cannot be read. A connection in exclusive
// locking mode keeps its log open for as long as it holds the file, and its
// index in its own memory; a closing one closes its index, then its log
// before it removes it, and lets go of the file only after.
std::optional<CompanionsOpen> companions_open(int proc, pid_t pid, const struct stat& database);

// The paths through which `pid` has the file `file` open by an entry that no
// longer names it; none where its descriptors cannot be read. The kernel
// shows the path of an entry since replaced or removed with " (deleted)",
// whatever other names the file has, and the path of one still there as it
// is: every name the file has now is one a program may go on using.
std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file);

}  // namespace velmora::db
