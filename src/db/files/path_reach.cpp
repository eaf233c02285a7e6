// Whether another user may reach a path; see path_reach.hpp.
#include "db/files/path_reach.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/paths.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// Whether the file open at `fd` surely grants `uid` all of `access`: what it
// grants a user whose groups are not known, at the least, and where its ACL
// cannot be read, what its owner's entry alone proves.
bool surely_grants(int fd, uid_t uid, Access access) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return (read_access(fd, st).least().user_access(uid).least & access) == access;
}

core::OwnedFd open_at(int dir, const std::string& name, int flags) {
    return core::OwnedFd(open_beyond_standard_streams([&] { return ::openat(dir, name.c_str(), flags); }));
}

}  // namespace

bool surely_reaches(uid_t uid, const Needed& needed) {
    if (needed.path.empty() || needed.path.front() != '/') return false;
    std::vector<std::string> pending;
    push_components(needed.path, pending);
    // The directories of the resolution from "/" to the one it is in: ".."
    // steps back to the one before, as the kernel's does from a directory.
    std::vector<core::OwnedFd> held;
    held.push_back(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held.back() || !surely_grants(held.back().get(), uid, kSearchAccess)) return false;
    int links = 0;
    while (!pending.empty()) {
        const std::string component = std::move(pending.back());
        pending.pop_back();
        if (component == ".") continue;
        if (component == "..") {
            if (held.size() > 1) held.pop_back();
            continue;
        }
        // A directory on the way is opened with O_DIRECTORY, which triggers an
        // automount there as the kernel's own resolution would.
        const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        core::OwnedFd entry = pending.empty() ? core::OwnedFd() : open_at(held.back().get(), component, flags | O_DIRECTORY);
        if (!entry && (pending.empty() || errno == ENOTDIR)) entry = open_at(held.back().get(), component, flags);
        struct stat st {};
        if (!entry || ::fstat(entry.get(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ++links > kMostLinks ? -1 : ::readlinkat(entry.get(), "", target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
            const std::string_view to(target, static_cast<std::size_t>(length));
            if (to.front() == '/') held.resize(1);
            push_components(to, pending);
            continue;
        }
        if (pending.empty()) return surely_grants(entry.get(), uid, needed.access);
        if (!S_ISDIR(st.st_mode) || !surely_grants(entry.get(), uid, kSearchAccess)) return false;
        held.push_back(std::move(entry));
    }
    // The path resolves to a directory it passed: "/", or one reached by "..".
    return surely_grants(held.back().get(), uid, needed.access);
}

}  // namespace velmora::db
