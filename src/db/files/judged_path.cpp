// A database's path judged whole; see judged_path.hpp.
#include "db/files/judged_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace velmora::db {

namespace {

// As many links as the kernel follows in one resolution: past them it fails
// the open itself.
constexpr int kMostLinks = 40;

// The opener as its process's credentials have it: the effective user, the
// effective group and the supplementary groups. The groups are read only
// once a directory a group may write asks for them: every database and
// companion SQLite opens is judged so, and few directories are such.
class Opener {
public:
    Opener() : uid_(::geteuid()) {}

    uid_t uid() const noexcept { return uid_; }
    bool in_group(gid_t gid) const {
        if (!groups_read_) read_groups();
        return std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
    }

    // Whether somebody this opener does not trust may make and rename names
    // in `dir`: everybody, or the members of a group it is not in.
    bool others_may_write(const struct stat& dir) const {
        return (dir.st_mode & 0002) != 0 || ((dir.st_mode & 0020) != 0 && !in_group(dir.st_gid));
    }

    // Whether `dir` is a group directory of one of this opener's groups.
    bool shares_group_directory(const struct stat& dir) const {
        return (dir.st_mode & 0020) != 0 && in_group(dir.st_gid);
    }

private:
    void read_groups() const {
        groups_.push_back(::getegid());
        const int count = ::getgroups(0, nullptr);
        if (count > 0) {
            std::vector<gid_t> more(static_cast<std::size_t>(count));
            const int got = ::getgroups(count, more.data());
            if (got > 0) groups_.insert(groups_.end(), more.begin(), more.begin() + got);
        }
        groups_read_ = true;
    }

    uid_t uid_;
    mutable std::vector<gid_t> groups_;
    mutable bool groups_read_ = false;
};

std::optional<std::string> unshielded_directory(const Opener& opener, const std::string& shown, const struct stat& dir) {
    if (!opener.others_may_write(dir)) return std::nullopt;
    if ((dir.st_mode & S_ISVTX) == 0) {
        if ((dir.st_mode & 0002) != 0) {
            return "anybody may rename or remove the files in " + shown +
                   ": give it the sticky bit or narrower write access";
        }
        return "the members of group " + std::to_string(dir.st_gid) + " may rename or remove the files in " + shown +
               ", and this user is not one of them: give it the sticky bit or narrower write access";
    }
    if (dir.st_uid == 0 || dir.st_uid == opener.uid()) return std::nullopt;
    return shown + " belongs to another user, who may rename or remove the files in it: keep the database in a "
                   "directory root or this user owns";
}

bool planted(const Opener& opener, const struct stat& entry, const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && opener.others_may_write(dir) && entry.st_uid != opener.uid() &&
           entry.st_uid != dir.st_uid;
}

// Whether `dir` is a directory of another user's, whose owner may put
// something of their own in place of any entry: neither root's nor the
// opener's, nor a group directory of one of the opener's groups.
bool of_another_user(const Opener& opener, const struct stat& dir) {
    return dir.st_uid != 0 && dir.st_uid != opener.uid() && !opener.shares_group_directory(dir);
}

// The entry `entry` of `dir` by the rules for entries: one anybody could
// have put in a shared sticky directory, and one of somebody else's in
// another user's own directory, whose owner may swap it for their own.
std::optional<std::string> foreign_entry_of(const Opener& opener, const std::string& shown, const struct stat& entry,
                                            const std::string& dir_shown, const struct stat& dir) {
    if (planted(opener, entry, dir)) return planted_entry_refusal(shown, dir_shown);
    if (!of_another_user(opener, dir) || entry.st_uid == dir.st_uid) return std::nullopt;
    return dir_shown + " belongs to another user, who may put something of their own in place of " + shown +
           ": let that user make it, give " + dir_shown + " to this user or root, or keep the database elsewhere";
}

// The database's name `shown`, free in `dir`: in a directory of another
// user's, whatever this opener made there would be an entry of somebody
// else's, which that user may swap for their own; refused before anything
// is made, so that a refusal leaves nothing behind.
std::optional<std::string> foreign_directory_for_new(const Opener& opener, const std::string& shown,
                                                     const std::string& dir_shown, const struct stat& dir) {
    if (!of_another_user(opener, dir)) return std::nullopt;
    return dir_shown + " belongs to another user, who may put something of their own in place of a database made "
                       "there: let that user make " + shown + " first, give " + dir_shown +
           " to this user or root, or keep the database elsewhere";
}

std::optional<std::string> foreign_link(const Opener& opener, const std::string& shown, const struct stat& link,
                                        const struct stat& dir) {
    if (link.st_uid == opener.uid() || link.st_uid == 0 || link.st_uid == dir.st_uid) return std::nullopt;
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

bool opener_in_group(gid_t gid) { return Opener().in_group(gid); }

bool planted_in_shared_directory(const struct stat& entry, const struct stat& dir) {
    return planted(Opener(), entry, dir);
}

std::string planted_entry_refusal(const std::string& shown, const std::string& dir_shown) {
    return shown + " belongs to another user, and anybody who may write " + dir_shown +
           " could have put it there: keep the database where only root or this user may make names";
}

std::optional<std::string> foreign_entry(const std::string& shown, const struct stat& entry,
                                         const std::string& dir_shown, const struct stat& dir) {
    return foreign_entry_of(Opener(), shown, entry, dir_shown, dir);
}

std::optional<std::string> unshielded_path(const std::string& path) {
    // The walk keeps the path resolved so far, free of links, and looks at
    // each next component by that name, holding no descriptor. That no name
    // it looks at can be turned elsewhere between its looks rests on the
    // rules it applies: every directory it has passed is one in which only
    // the opener, root, members of the opener's groups, or the owner of the
    // very entry it stepped into may rename that entry. So ".." steps back
    // out of an entry that was judged as it was stepped into, and what lies
    // under a name judged stays what the walk saw.
    const Opener opener;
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
        const std::string dir_shown = shown_directory(resolved);
        if (auto refusal = unshielded_directory(opener, dir_shown, dir)) return refusal;
        const std::string next = resolved + "/" + component;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT && pending.empty()) return foreign_directory_for_new(opener, next, dir_shown, dir);
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            if (auto refusal = foreign_link(opener, next, st, dir)) return refusal;
        }
        if (auto refusal = foreign_entry_of(opener, next, st, dir_shown, dir)) return refusal;
        if (S_ISLNK(st.st_mode)) {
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
