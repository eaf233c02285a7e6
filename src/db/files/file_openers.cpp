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

// Whether the process of the entry `entry` of /proc open at `proc` has the
// file `file` open; nothing, errno set, where its descriptors cannot be read.
std::optional<bool> has_open(int proc, const std::string& entry, const struct stat& file) {
    const core::OwnedFd fds(open_judged(proc, (entry + "/fd").c_str(), O_RDONLY));
    if (!fds) return std::nullopt;
    const std::optional<std::vector<std::string>> listed = entries_of(fds.get());
    if (!listed) return std::nullopt;
    for (const std::string& fd : *listed) {
        struct stat st {};
        if (::fstatat(fds.get(), fd.c_str(), &st, 0) != 0) {
            // Closed meanwhile.
            if (errno == ENOENT) continue;
            return std::nullopt;
        }
        if (same_file(st, file)) return true;
    }
    return false;
}

// Whether this process may trace every process the kernel lets anybody
// trace (CAP_SYS_PTRACE among its effective capabilities, as its status in
// the /proc open at `proc` shows them).
bool traces_every_process(int proc) {
    const std::optional<std::string> status = proc_file("self/status", proc);
    const std::size_t line = status ? status->find("\nCapEff:") : std::string::npos;
    unsigned long long effective = 0;
    return line != std::string::npos && std::sscanf(status->c_str() + line + 8, "%llx", &effective) == 1 &&
           ((effective >> CAP_SYS_PTRACE) & 1) != 0;
}

// Whether the process of the entry `entry` of /proc open at `proc` is this
// user's: any of its user ids (real, effective, saved, file system) is this
// process's effective one. Nothing, errno set, where that cannot be read.
std::optional<bool> of_this_user(int proc, const std::string& entry) {
    const std::optional<std::string> status = proc_file((entry + "/status").c_str(), proc);
    if (!status) return std::nullopt;
    const std::size_t line = status->find("\nUid:");
    unsigned ids[4];
    if (line == std::string::npos ||
        std::sscanf(status->c_str() + line + 5, "%u %u %u %u", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) {
        errno = EINVAL;
        return std::nullopt;
    }
    return std::find(std::begin(ids), std::end(ids), ::geteuid()) != std::end(ids);
}

// Whether a process of the entry `entry` of /proc open at `proc` whose
// descriptors cannot be read (errno `err`) may be passed over.
bool out_of_sight(int proc, const std::string& entry, int err) {
    if (::geteuid() != 0) {
        // Another user's process can have opened only a file that grants it
        // something, which such a run refuses before it looks here.
        const std::optional<bool> ours = of_this_user(proc, entry);
        return ours ? !*ours : ended(errno);
    }
    // Hidden from root that may trace every process, by a security policy of
    // the machine's alone (as an init of a sandbox is): as out of sight as
    // root's own processes are of another user's run.
    return (err == EACCES || err == EPERM) && traces_every_process(proc);
}

}  // namespace

std::expected<std::vector<pid_t>, std::string> openers_seen(const struct stat& file) {
    const core::OwnedFd proc(open_judged(AT_FDCWD, "/proc", O_RDONLY));
    if (!proc) return std::unexpected(cannot_read("/proc", errno));
    if (std::optional<std::string> unseen = proc_unseen(proc.get())) return std::unexpected(std::move(*unseen));
    const std::optional<std::vector<std::string>> entries = entries_of(proc.get());
    if (!entries) return std::unexpected(cannot_read("/proc", errno));
    std::vector<pid_t> found;
    for (const std::string& entry : *entries) {
        if (!all_digits(entry)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == ::getpid()) continue;
        std::optional<bool> has = has_open(proc.get(), entry, file);
        for (int tries = 1; !has; ++tries) {
            const int err = errno;
            if (ended(err) || out_of_sight(proc.get(), entry, err)) break;
            if (tries == kUnreadableTries) return std::unexpected(cannot_read("the descriptors of process " + entry, err));
            std::this_thread::sleep_for(kUnreadablePause);
            has = has_open(proc.get(), entry, file);
        }
        if (has && *has) found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::vector<pid_t>> openers_of(const struct stat& file) {
    std::expected<std::vector<pid_t>, std::string> seen = openers_seen(file);
    if (!seen) return std::nullopt;
    return std::move(*seen);
}

std::optional<std::string> others_unseen(const FileAccess& access) {
    if (::geteuid() == 0) return std::nullopt;
    if ((access.permissions() & 077) != 0) {
        return "its mode (" + mode_text(access.permissions()) +
               (access.has_acl() ? ", whose group bits are its ACL's mask" : "") + ") grants access beyond its owner's";
    }
    if (access.acl_unknown()) return "its ACL cannot be read";
    const std::vector<uid_t> users = access.named_users();
    // An entry naming the owner grants nobody else anything.
    const bool others_named = !access.named_groups().empty() ||
                              std::any_of(users.begin(), users.end(), [&](uid_t uid) { return uid != access.owner(); });
    if (others_named) return "its ACL names others than its owner";
    return std::nullopt;
}

std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file) {
    std::vector<std::string> found;
    const core::OwnedFd fds(open_judged(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY));
    if (!fds) {
        if (ended(errno)) return found;
        return std::nullopt;
    }
    const std::optional<std::vector<std::string>> listed = entries_of(fds.get());
    if (!listed) return std::nullopt;
    for (const std::string& fd : *listed) {
        struct stat st {};
        if (::fstatat(fds.get(), fd.c_str(), &st, 0) != 0 || !same_file(st, file)) continue;
        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(fds.get(), fd.c_str(), link, sizeof link);
        if (length <= 0) continue;  // closed meanwhile
        std::string path(link, static_cast<std::size_t>(std::min<ssize_t>(length, sizeof link)));
        constexpr std::string_view kGone = " (deleted)";
        struct stat named {};
        // A name that ends so itself, and names the file, is no replaced one.
        if (!path.ends_with(kGone) ||
            (::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, file))) {
            continue;
        }
        path.resize(path.size() - kGone.size());
        if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
    }
    return found;
}

}  // namespace velmora::db
