// Which processes have a file open; see file_openers.hpp.
#include "db/files/file_openers.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/command_support.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"

namespace velmora::db {

// The processes other than this one that have the file `file` open, as
// their descriptors in /proc show them (those of this user's, or everybody's
// for root): a program in rollback mode holds no lock between its
// transactions, yet writes into the file it has open, whatever name it is
// given meanwhile. Nothing where who has it open cannot be known.
std::optional<std::vector<pid_t>> openers_of(const struct stat& file) {
    std::vector<pid_t> found;
    const core::OwnedFd proc(open_judged(AT_FDCWD, "/proc", O_RDONLY));
    if (!proc) return std::nullopt;
    for (const std::string& entry : entries_found(proc.get())) {
        if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == ::getpid()) continue;
        const core::OwnedFd fds(open_judged(proc.get(), (entry + "/fd").c_str(), O_RDONLY));
        if (!fds) continue;
        for (const std::string& fd : entries_found(fds.get())) {
            struct stat st {};
            if (::fstatat(fds.get(), fd.c_str(), &st, 0) == 0 && same_file(st, file)) {
                found.push_back(pid);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The descriptors of `pid` of the file `file` opened through an entry that no
// longer names it, by their paths: the kernel shows such a path with "
// (deleted)", as this process sees it, and one that still leads to the file
// was opened through the name it has. While the file has more than its one
// name, that proves nothing, and every path counts.
std::vector<std::string> through_replaced_names(pid_t pid, const struct stat& file) {
    std::vector<std::string> found;
    const core::OwnedFd fds(open_judged(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY));
    if (!fds) return found;
    for (const std::string& fd : entries_found(fds.get())) {
        struct stat st {};
        if (::fstatat(fds.get(), fd.c_str(), &st, 0) != 0 || !same_file(st, file)) continue;
        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(fds.get(), fd.c_str(), link, sizeof link);
        std::string path = length > 0 ? std::string(link, static_cast<std::size_t>(std::min<ssize_t>(length, sizeof link)))
                                      : std::string();
        struct stat named {};
        if (st.st_nlink == 1 && !path.empty() && ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(named, file)) {
            continue;
        }
        if (constexpr std::string_view kGone = " (deleted)"; path.ends_with(kGone)) path.resize(path.size() - kGone.size());
        if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
    }
    return found;
}

}  // namespace velmora::db
