// Which processes have a file open; see file_openers.hpp.
#include "db/files/file_openers.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/command_support.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"

namespace velmora::db {

std::optional<std::vector<pid_t>> openers_of(const struct stat& file) {
    std::vector<pid_t> found;
    const core::OwnedFd proc(open_judged(AT_FDCWD, "/proc", O_RDONLY));
    if (!proc) return std::nullopt;
    for (const std::string& entry : entries_of(proc.get())) {
        if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == ::getpid()) continue;
        const core::OwnedFd fds(open_judged(proc.get(), (entry + "/fd").c_str(), O_RDONLY));
        if (!fds) {
            // Ended meanwhile, or another user's, whose list only root reads.
            struct stat its {};
            if (errno == ENOENT || (::geteuid() != 0 && ::fstatat(proc.get(), entry.c_str(), &its, 0) == 0 &&
                                    its.st_uid != ::geteuid())) {
                continue;
            }
            return std::nullopt;
        }
        for (const std::string& fd : entries_of(fds.get())) {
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

std::optional<std::vector<std::string>> through_replaced_names(pid_t pid, const struct stat& file) {
    std::vector<std::string> found;
    const core::OwnedFd fds(open_judged(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY));
    if (!fds) {
        if (errno == ENOENT) return found;  // it has ended
        return std::nullopt;
    }
    for (const std::string& fd : entries_of(fds.get())) {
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
