// A database's path judged whole; see judged_path.hpp.
#include "db/files/judged_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <vector>

namespace velmora::db {

namespace {

// As many links as the kernel follows in one resolution: past them it fails
// the open itself.
constexpr int kMostLinks = 40;

std::optional<std::string> unshielded_directory(const std::string& shown, const struct stat& dir) {
    if ((dir.st_mode & 0002) == 0) return std::nullopt;
    if ((dir.st_mode & S_ISVTX) == 0) {
        return "anybody may rename or remove the files in " + shown +
               ": give it the sticky bit or narrower write access";
    }
    if (dir.st_uid == 0 || dir.st_uid == ::geteuid()) return std::nullopt;
    return shown + " belongs to another user, who may rename or remove the files in it: keep the database in a "
                   "directory root or this user owns";
}

std::optional<std::string> foreign_link(const std::string& shown, const struct stat& link, const struct stat& dir) {
    if (link.st_uid == ::geteuid() || link.st_uid == 0 || link.st_uid == dir.st_uid) return std::nullopt;
    return shown + " is a symbolic link of another user's: open the database by a path that does not pass through it";
}

// Pushes the components of `path` onto `pending` so that the first comes
// off first.
void push_components(std::string_view path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

// The directory `resolved` names ("" for "/") as a refusal shows it.
std::string shown_directory(const std::string& resolved) { return resolved.empty() ? std::string("/") : resolved; }

}  // namespace

std::optional<std::string> unshielded_path(const std::string& path) {
    // The walk keeps the path resolved so far, free of links, and looks at
    // each next component by that name: every directory it passed is one
    // nobody else may rename entries of, so no name it looks at can be
    // turned elsewhere between its looks, and it holds no descriptor.
    std::vector<std::string> pending;
    push_components(path, pending);
    std::string resolved;
    struct stat dir {};
    if (::lstat("/", &dir) != 0) return std::nullopt;
    int links = 0;
    while (!pending.empty()) {
        const std::string component = std::move(pending.back());
        pending.pop_back();
        if (component == ".") continue;
        if (component == "..") {
            // The directory the resolved path lies in was judged on the way.
            resolved.resize(resolved.empty() ? 0 : resolved.rfind('/'));
            if (::lstat(shown_directory(resolved).c_str(), &dir) != 0) return std::nullopt;
            continue;
        }
        // The directory this component lies in holds a name of the path.
        if (auto refusal = unshielded_directory(shown_directory(resolved), dir)) return refusal;
        const std::string next = resolved + "/" + component;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            if (auto refusal = foreign_link(next, st, dir)) return refusal;
            if (++links > kMostLinks) return std::nullopt;
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
            const std::string_view to(target, static_cast<std::size_t>(length));
            if (to.front() == '/') {
                resolved.clear();
                if (::lstat("/", &dir) != 0) return std::nullopt;
            }
            push_components(to, pending);
            continue;
        }
        // The last component (the database, or a directory SQLite refuses)
        // is the file's to be judged; anything but a directory ends the walk.
        if (!S_ISDIR(st.st_mode) || pending.empty()) return std::nullopt;
        resolved = next;
        dir = st;
    }
    return std::nullopt;
}

}  // namespace velmora::db
