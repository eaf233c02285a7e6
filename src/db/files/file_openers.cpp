// Which processes have a file open; see file_openers.hpp.
#include "db/files/file_openers.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/command_support.hpp"
#include "db/files/companions.hpp"
#include "db/files/file_access.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/paths.hpp"
#include "db/files/proc_files.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// How often a process whose descriptors cannot be read is looked at again,
// and how long apart: one between a change of its user and the program it
// runs next is not dumpable for that while.
constexpr int kUnreadableTries = 20;
constexpr auto kUnreadablePause = std::chrono::milliseconds(5);

// Whether an errno from a process's entries of /proc says that it ended
// meanwhile.
bool ended(int err) { return err == ENOENT || err == ESRCH; }

std::string cannot_read(std::string_view what, int err) {
    return std::string(what) + " cannot be read: " + std::strerror(err);
}

// Whether the mount of /proc open at `proc` hides from this process the
// processes it may not trace, as mountinfo gives that mount's options:
// hidepid, but for the members of the group its gid option names. What
// keeps it from telling, or nothing where it hides none.
std::optional<std::string> hidden_from_this_user(int proc) {
    constexpr std::string_view kUntold = "the options /proc is mounted with cannot be read";
    struct statx stx {};
    if (::statx(proc, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 || (stx.stx_mask & STATX_MNT_ID) == 0) {
        return std::string(kUntold);
    }
    const std::optional<std::string> info = proc_file("self/mountinfo", proc);
    if (!info) return std::string(kUntold);
    // "<id> <parent> ... - <type> <source> <options>": the fields after the
    // separator never hold one, since mountinfo escapes the spaces of names.
    for (std::size_t start = 0; start < info->size();) {
        const std::size_t end = std::min(info->find('\n', start), info->size());
        const std::string_view line(info->data() + start, end - start);
        start = end + 1;
        if (std::strtoull(std::string(line.substr(0, line.find(' '))).c_str(), nullptr, 10) != stx.stx_mnt_id) continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) break;
        std::string_view options = line.substr(separator + 3);
        for (int skipped = 0; skipped < 2 && options.find(' ') != std::string_view::npos; ++skipped) {
            options.remove_prefix(options.find(' ') + 1);
        }
        bool hides = false;
        std::optional<gid_t> spared;
        while (!options.empty()) {
            const std::string_view option = options.substr(0, options.find(','));
            options.remove_prefix(std::min(option.size() + 1, options.size()));
            if (option.starts_with("hidepid=")) {
                hides = option != "hidepid=0" && option != "hidepid=off";
            } else if (option.starts_with("gid=")) {
                spared = static_cast<gid_t>(std::strtoul(std::string(option.substr(4)).c_str(), nullptr, 10));
            }
        }
        if (!hides || (spared && opener_in_group(*spared))) return std::nullopt;
        return "/proc hides the processes this user may not trace (hidepid)";
    }
    return std::string(kUntold);
}

// What keeps this process from seeing every process in the /proc open at
// `proc`; nothing where it sees them all.
std::optional<std::string> proc_unseen(int proc) {
    struct statfs fs {};
    if (::fstatfs(proc, &fs) != 0) return cannot_read("/proc", errno);
    if (fs.f_type != PROC_SUPER_MAGIC) return "/proc is not the kernel's process file system";
    // A /proc of another PID namespace shows this process under another
    // number, or not at all, and not every process that may have the file.
    char self[32];
    const ssize_t length = ::readlinkat(proc, "self", self, sizeof self);
    if (length <= 0 || std::string_view(self, static_cast<std::size_t>(length)) != std::to_string(::getpid())) {
        return "/proc is not of this process's PID namespace";
    }
    // Root is never hidden from.
    if (::geteuid() != 0) return hidden_from_this_user(proc);
    return std::nullopt;
}

// The /proc at `path`, open, and its entries.
struct ProcessesListed {
    core::OwnedFd proc;
    std::vector<std::string> entries;
};

// The /proc at `path` and its entries, where it shows every process this
// process may see (proc_seen); else what keeps it from that.
std::expected<ProcessesListed, std::string> processes_listed(const char* path) {
    std::expected<core::OwnedFd, std::string> proc = proc_seen(path);
    if (!proc) return std::unexpected(std::move(proc.error()));
    std::optional<std::vector<std::string>> entries = entries_of(proc->get());
    if (!entries) return std::unexpected(cannot_read(path, errno));
    return ProcessesListed{std::move(*proc), std::move(*entries)};
}

// What the kernel shows after the path of a descriptor whose entry has since
// been replaced or removed.
constexpr std::string_view kGone = " (deleted)";

// The path the kernel shows for the descriptor `fd` of the directory of
// descriptors open at `fds`; nothing where it has closed meanwhile.
std::optional<std::string> link_of(int fds, const std::string& fd) {
    char link[PATH_MAX];
    const ssize_t length = ::readlinkat(fds, fd.c_str(), link, sizeof link);
    if (length <= 0) return std::nullopt;
    return std::string(link, static_cast<std::size_t>(std::min<ssize_t>(length, sizeof link)));
}

// Calls `each(fds, fd, st)` for each descriptor `fd` of the process of the
// entry `entry` of /proc open at `proc`, of the file of status `st`, with
// `fds` its directory of descriptors, until it returns false; false, errno
// set, where its descriptors cannot be read.
template <class Each>
bool each_descriptor(int proc, const std::string& entry, Each each) {
    const core::OwnedFd fds(open_judged(proc, (entry + "/fd").c_str(), O_RDONLY));
    if (!fds) return false;
    const std::optional<std::vector<std::string>> listed = entries_of(fds.get());
    if (!listed) return false;
    for (const std::string& fd : *listed) {
        struct stat st {};
        if (::fstatat(fds.get(), fd.c_str(), &st, 0) != 0) {
            // Closed meanwhile.
            if (errno == ENOENT) continue;
            return false;
        }
        if (!each(fds.get(), fd, st)) break;
    }
    return true;
}

// Whether the process of the entry `entry` of /proc open at `proc` has the
// file `file` open; nothing, errno set, where its descriptors cannot be read.
std::optional<bool> has_open(int proc, const std::string& entry, const struct stat& file) {
    bool found = false;
    if (!each_descriptor(proc, entry, [&](int, const std::string&, const struct stat& st) {
            found = same_file(st, file);
            return !found;
        })) {
        return std::nullopt;
    }
    return found;
}

// The inodes the kernel gives the first user and PID namespaces, which
// every other namespace descends from (include/linux/proc_ns.h).
constexpr ino_t kFirstUserNamespace = 0xEFFFFFFDU;
constexpr ino_t kFirstPidNamespace = 0xEFFFFFFCU;

// Whether this process is in the first namespace of kind `kind` ("user",
// "pid"), of inode `first`, as the /proc open at `proc` shows it.
bool in_first_namespace(int proc, const char* kind, ino_t first) {
    struct stat ns {};
    return ::fstatat(proc, (std::string("self/ns/") + kind).c_str(), &ns, 0) == 0 && ns.st_ino == first;
}

// Whether this process may trace every process the kernel lets anybody
// trace: CAP_SYS_PTRACE among its effective capabilities, as its status in
// the /proc open at `proc` shows them, in the first user namespace. Inside
// any other, root has every capability, but over that namespace alone.
bool traces_every_process(int proc) {
    if (!in_first_namespace(proc, "user", kFirstUserNamespace)) return false;
    const std::optional<std::string> status = proc_file("self/status", proc);
    const std::size_t line = status ? status->find("\nCapEff:") : std::string::npos;
    unsigned long long effective = 0;
    return line != std::string::npos && std::sscanf(status->c_str() + line + 8, "%llx", &effective) == 1 &&
           ((effective >> CAP_SYS_PTRACE) & 1) != 0;
}

// A process's user and group ids, as its status in /proc shows them.
struct Credentials {
    // Real, effective, saved and file system ids.
    std::vector<uid_t> uids;
    // Those four of its groups, and its supplementary groups.
    std::vector<gid_t> groups;

    // Whether the process may write the file of access `access`: as any of
    // its user ids (it may take up any of them), in all of its groups; root
    // writes every file.
    bool may_write(const FileAccess& access) const {
        return std::any_of(uids.begin(), uids.end(), [&](uid_t uid) {
            return uid == 0 || access.may_grant(uid, groups, kWriteAccess);
        });
    }
};

// The ids listed after `label` ("\nUid:") in `status`, as many as there are.
template <class Id>
std::vector<Id> ids_after(const std::string& status, std::string_view label) {
    std::vector<Id> ids;
    const std::size_t line = status.find(label);
    if (line == std::string::npos) return ids;
    const char* at = status.c_str() + line + label.size();
    const char* end = status.c_str() + std::min(status.find('\n', line + 1), status.size());
    while (at < end) {
        char* next = nullptr;
        const unsigned long id = std::strtoul(at, &next, 10);
        if (next == at) break;
        ids.push_back(static_cast<Id>(id));
        at = next;
    }
    return ids;
}

// The credentials of the process of the entry `entry` of /proc open at
// `proc`; nothing, errno set, where its status cannot be read.
std::optional<Credentials> credentials_of(int proc, const std::string& entry) {
    const std::optional<std::string> status = proc_file((entry + "/status").c_str(), proc);
    if (!status) return std::nullopt;
    Credentials found{ids_after<uid_t>(*status, "\nUid:"), ids_after<gid_t>(*status, "\nGid:")};
    const std::vector<gid_t> more = ids_after<gid_t>(*status, "\nGroups:");
    found.groups.insert(found.groups.end(), more.begin(), more.end());
    if (found.uids.size() != 4 || found.groups.size() < 4) {
        errno = EINVAL;
        return std::nullopt;
    }
    return found;
}

// The PF_KTHREAD flag of a process's flags (include/linux/sched.h).
constexpr unsigned long kKernelThread = 0x00200000;

// Whether the process of the entry `entry` of /proc open at `proc` is a
// kernel thread, as the flags in its stat (which anybody may read) show.
bool kernel_thread(int proc, const std::string& entry) {
    const std::optional<std::string> stat = proc_file((entry + "/stat").c_str(), proc);
    // "<pid> (<comm>) <state> <ppid> <pgrp> <session> <tty> <tpgid> <flags>":
    // the name may hold anything, the fields after its last ')' nothing.
    const std::size_t named = stat ? stat->rfind(')') : std::string::npos;
    if (named == std::string::npos) return false;
    const char* at = stat->c_str() + named + 1;
    for (int field = 0; field < 6; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
    }
    return (std::strtoul(at, nullptr, 10) & kKernelThread) != 0;
}

// What becomes of a process whose descriptors cannot be read.
enum class Unread {
    PassedOver,
    // It may write the file: looked at again.
    Unseen,
    // Root's, where this run is not root's, which never reads its descriptors.
    Roots,
    // It has no descriptors: it ended, or is a kernel thread (whose list
    // root's run reads empty).
    HasNone,
};

// A process whose descriptors could not be read: its entry of /proc, why
// (errno), and whether it is root's.
struct Unreadable {
    std::string entry;
    int err;
    bool roots = false;
};

// What becomes of the process of the entry `entry` of /proc open at `proc`,
// whose descriptors cannot be read (errno `err`), whoever its user is: it
// has none, or it is hidden from root that may trace every process, by a
// security policy of the machine's alone (as an init of a sandbox is), as
// out of sight as a process of root's is of another user's run where no
// lease can be had. Nothing where its credentials decide.
std::optional<Unread> unread_by_what_it_is(int proc, const std::string& entry, int err) {
    if (ended(err) || kernel_thread(proc, entry)) return Unread::HasNone;
    if (::geteuid() == 0 && (err == EACCES || err == EPERM) && traces_every_process(proc)) return Unread::PassedOver;
    return std::nullopt;
}

// Whether the process `one` of /proc open at `proc` could write the file of
// access `access` (Openers::unseen says which are passed over).
Unread judged_unread(int proc, Unreadable& one, const FileAccess& access) {
    if (const std::optional<Unread> judged = unread_by_what_it_is(proc, one.entry, one.err)) return *judged;
    const std::optional<Credentials> its = credentials_of(proc, one.entry);
    if (!its) return ended(errno) ? Unread::HasNone : Unread::Unseen;
    const bool ours = std::find(its->uids.begin(), its->uids.end(), ::geteuid()) != its->uids.end();
    one.roots = std::find(its->uids.begin(), its->uids.end(), 0) != its->uids.end();
    if (::geteuid() != 0 && !ours && one.roots) return Unread::Roots;
    return its->may_write(access) ? Unread::Unseen : Unread::PassedOver;
}

// The program the process of the entry `entry` of /proc open at `proc` runs,
// as its comm names it; nothing, errno set, where that cannot be read.
std::optional<std::string> program_of(int proc, const std::string& entry) {
    std::optional<std::string> comm = proc_file((entry + "/comm").c_str(), proc);
    if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
    return comm;
}

}  // namespace

std::vector<pid_t> Sight::writers() const {
    std::vector<pid_t> pids;
    for (const Opener& one : seen) {
        if (one.writes) pids.push_back(one.pid);
    }
    return pids;
}

std::expected<Openers, std::string> openers_seen(const struct stat& file, const FileAccess& access, bool patient) {
    std::expected<ProcessesListed, std::string> listed = processes_listed("/proc");
    if (!listed) return std::unexpected(std::move(listed.error()));
    const core::OwnedFd& proc = listed->proc;
    const std::vector<std::string>& entries = listed->entries;
    Openers found;
    found.every_process = in_first_namespace(proc.get(), "pid", kFirstPidNamespace);
    // Looks at the descriptors of the process of `entry`: false, errno set,
    // where they cannot be read.
    const auto looked = [&](const std::string& entry) {
        const std::optional<bool> has = has_open(proc.get(), entry, file);
        if (!has) return false;
        if (*has) {
            const std::optional<Credentials> its = credentials_of(proc.get(), entry);
            found.seen.push_back({static_cast<pid_t>(std::stol(entry)), !its || its->may_write(access)});
        }
        return true;
    };
    std::vector<Unreadable> unread;
    std::vector<Unreadable> roots;
    for (const std::string& entry : entries) {
        if (!all_digits(entry) || std::stol(entry) == ::getpid()) continue;
        if (!looked(entry)) unread.push_back({entry, errno});
    }
    // Those that cannot be read and could write it, looked at again
    // together for a while.
    for (int tries = 1;; ++tries) {
        std::erase_if(unread, [&](Unreadable& one) {
            const Unread judged = judged_unread(proc.get(), one, access);
            if (judged == Unread::PassedOver) found.passed_over = true;
            if (judged == Unread::Roots) roots.push_back(one);
            return judged != Unread::Unseen;
        });
        if (unread.empty() || !patient || tries == kUnreadableTries) break;
        std::this_thread::sleep_for(kUnreadablePause);
        std::erase_if(unread, [&](Unreadable& one) {
            const bool read = looked(one.entry);
            one.err = errno;
            return read;
        });
    }
    const auto named = [&](const std::vector<Unreadable>& each, std::vector<UnseenProcess>& into) {
        for (const Unreadable& one : each) {
            std::optional<std::string> program = program_of(proc.get(), one.entry);
            if (!program && ended(errno)) continue;
            into.push_back({static_cast<pid_t>(std::stol(one.entry)), program.value_or("?"), one.err, one.roots});
        }
        std::sort(into.begin(), into.end(),
                  [](const UnseenProcess& a, const UnseenProcess& b) { return a.pid < b.pid; });
    };
    named(unread, found.unseen);
    named(roots, found.roots);
    std::sort(found.seen.begin(), found.seen.end(), [](const Opener& a, const Opener& b) { return a.pid < b.pid; });
    return found;
}

Sight sight_of(LeaseAnswer lease, std::expected<Openers, std::string> look) {
    Sight sight;
    if (lease == LeaseAnswer::Granted) return sight;
    if (!look) {
        sight.hidden = std::move(look.error());
        return sight;
    }
    sight.seen = std::move(look->seen);
    sight.unread = std::move(look->unseen);
    // The kernel refused: somebody else has the file open, and root's
    // processes may be it. Those of other users come first: root's are on
    // every machine, and tell least of who it is.
    if (lease != LeaseAnswer::Unavailable) {
        sight.unread.insert(sight.unread.end(), look->roots.begin(), look->roots.end());
    }
    std::stable_sort(sight.unread.begin(), sight.unread.end(),
                     [](const UnseenProcess& a, const UnseenProcess& b) { return a.roots < b.roots; });
    // Where /proc shows nobody who may be it, who holds it is out of sight,
    // never nobody.
    const bool explained = !sight.seen.empty() || !sight.unread.empty() || (look->passed_over && look->every_process);
    if (lease == LeaseAnswer::Refused && !explained) {
        sight.hidden = "the kernel refuses a lease on it, and no process /proc shows has it open: a program of another "
                       "PID or user namespace does";
    } else if ((lease == LeaseAnswer::Refused || lease == LeaseAnswer::Unavailable) && !look->every_process) {
        // /proc lists the processes of this namespace and those below it,
        // not of the one it lies in: a program seen here explains a refused
        // lease no better than one outside would.
        sight.hidden = "/proc shows the processes of this process's PID namespace alone";
    }
    return sight;
}

std::optional<std::vector<pid_t>> openers_of(const struct stat& file, const FileAccess& access) {
    const Sight sight = sight_of(LeaseAnswer::Unavailable, openers_seen(file, access));
    if (!sight.whole()) return std::nullopt;
    return sight.writers();
}

std::expected<core::OwnedFd, std::string> proc_seen(const char* path) {
    core::OwnedFd proc(open_judged(AT_FDCWD, path, O_RDONLY));
    if (!proc) return std::unexpected(cannot_read(path, errno));
    if (std::optional<std::string> unseen = proc_unseen(proc.get())) return std::unexpected(std::move(*unseen));
    return proc;
}

std::optional<OpenFiles> open_files(int proc) {
    const std::optional<std::vector<std::string>> entries = entries_of(proc);
    if (!entries) return std::nullopt;
    OpenFiles found;
    for (const std::string& entry : *entries) {
        if (!all_digits(entry)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        // Only a regular file carries the locks asked about.
        if (!each_descriptor(proc, entry, [&](int, const std::string&, const struct stat& st) {
                if (S_ISREG(st.st_mode)) found.open.emplace_back(FileKey{st.st_dev, st.st_ino}, pid);
                return true;
            })) {
            // Once one counts, no other needs looking at.
            const int err = errno;
            found.unread = found.unread || !unread_by_what_it_is(proc, entry, err);
        }
    }
    std::sort(found.open.begin(), found.open.end());
    found.open.erase(std::unique(found.open.begin(), found.open.end()), found.open.end());
    return found;
}

std::optional<std::vector<int>> descriptors_of(int proc, pid_t pid, const struct stat& file) {
    std::vector<int> found;
    if (!each_descriptor(proc, std::to_string(pid), [&](int, const std::string& fd, const struct stat& st) {
            if (same_file(st, file)) found.push_back(std::atoi(fd.c_str()));
            return true;
        })) {
        if (ended(errno)) return std::vector<int>{};
        return std::nullopt;
    }
    return found;
}

std::optional<CompanionsOpen> companions_open(int proc, pid_t pid, const struct stat& database) {
    // The paths the kernel shows for the descriptors, whether or not their
    // entries still name them: a path is compared, never looked up, so no
    // name of another's reaches the kernel.
    std::vector<std::string> databases, others;
    if (!each_descriptor(proc, std::to_string(pid), [&](int fds, const std::string& fd, const struct stat& st) {
            if (!S_ISREG(st.st_mode)) return true;
            std::optional<std::string> path = link_of(fds, fd);
            if (!path) return true;  // closed meanwhile
            if (path->ends_with(kGone)) path->resize(path->size() - kGone.size());
            (same_file(st, database) ? databases : others).push_back(std::move(*path));
            return true;
        })) {
        if (ended(errno)) return CompanionsOpen{};
        return std::nullopt;
    }
    const auto open = [&](const std::string& name, std::string_view suffix) {
        return std::find(others.begin(), others.end(), name + std::string(suffix)) != others.end();
    };
    CompanionsOpen found;
    for (const std::string& name : databases) {
        found.log = found.log || open(name, kLogSuffix);
        found.index = found.index || open(name, kSharedSuffix);
    }
    return found;
}

std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file) {
    std::vector<std::string> found;
    const bool read = each_descriptor(AT_FDCWD, "/proc/" + std::to_string(pid), [&](int fds, const std::string& fd,
                                                                                   const struct stat& st) {
        if (!same_file(st, file)) return true;
        std::optional<std::string> link = link_of(fds, fd);
        if (!link) return true;  // closed meanwhile
        std::string& path = *link;
        struct stat named {};
        // A name that ends so itself, and names the file, is no replaced one.
        if (!path.ends_with(kGone) ||
            (::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, file))) {
            return true;
        }
        path.resize(path.size() - kGone.size());
        if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
        return true;
    });
    if (!read && !ended(errno)) return std::nullopt;
    return found;
}

}  // namespace velmora::db
