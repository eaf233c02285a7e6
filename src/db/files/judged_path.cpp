// A database's path judged whole; see judged_path.hpp.
#include "db/files/judged_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/paths.hpp"
#include "db/files/standard_streams.hpp"
#include "db/files/unmapped_ids.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kDangling = "dangling symbolic link";

bool writes(Access access) { return (access & kWriteAccess) != 0; }

// Who may make and rename names in a directory, by what grants it.
struct Writer {
    // Unknown: a directory whose ACL could not be read, its mask with write.
    enum Kind { Everybody, Group, User, Unknown } kind;
    std::uint32_t id;  // the group's or the user's
};

// The opener as its process's credentials tell it: the effective user, the
// effective group and the supplementary groups. The groups are read only when
// a directory a group may write needs them: every database and companion
// SQLite opens is judged, and few directories are such.
class Opener {
public:
    Opener() : uid_(::geteuid()) {}

    // Whether `owner` is this opener. Never where its user namespace does not
    // map the opener: it shows as the overflow user there, as every unmapped
    // owner does, whoever that is outside. Asked only once an owner shows as
    // the opener, so that the map is read only where the opener's id is the
    // overflow id.
    bool is(uid_t owner) const {
        if (owner != uid_) return false;
        if (!unmapped_read_) {
            unmapped_ = unmapped_user(uid_);
            unmapped_read_ = true;
        }
        return !unmapped_;
    }
    bool in_group(gid_t gid) const {
        if (!groups_read_) read_groups();
        return std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
    }

    // Somebody this opener does not trust who may make and rename names in
    // `dir` (see judged_path.hpp), the first found: everybody, the owning
    // group, a user the ACL names, a group it names. A named entry for the
    // directory's owner grants nothing: the owner's own entry comes first.
    std::optional<Writer> untrusted_writer(const JudgedDirectory& dir) const {
        if ((dir.st.st_mode & 0002) != 0) return Writer{Writer::Everybody, 0};
        const FileAccess& access = dir.access;
        // Its group bits may be the mask of entries that let anybody write.
        if (access.unproven(kWriteAccess)) return Writer{Writer::Unknown, 0};
        if (writes(access.access({PartyKind::OwningGroup})) && !in_group(dir.st.st_gid)) {
            return Writer{Writer::Group, dir.st.st_gid};
        }
        for (const uid_t user : access.named_users()) {
            if (writes(*access.named_user(user)) && user != 0 && !is(user) && user != dir.st.st_uid) {
                return Writer{Writer::User, user};
            }
        }
        for (const gid_t group : access.named_groups()) {
            if (writes(*access.named_group(group)) && !in_group(group)) return Writer{Writer::Group, group};
        }
        return std::nullopt;
    }

    bool others_may_write(const JudgedDirectory& dir) const { return untrusted_writer(dir).has_value(); }

    // Whether `dir` is a group directory of one of this opener's groups: the
    // owning group or a group its ACL names may write it.
    bool shares_group_directory(const JudgedDirectory& dir) const {
        const FileAccess& access = dir.access;
        if (access.unproven(kWriteAccess)) return false;
        if (writes(access.access({PartyKind::OwningGroup})) && in_group(dir.st.st_gid)) return true;
        for (const gid_t group : access.named_groups()) {
            if (writes(*access.named_group(group)) && in_group(group)) return true;
        }
        return false;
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
        // Each group this user namespace does not map shows as the overflow
        // group: in it, the process is in no group in particular.
        std::erase_if(groups_, [](gid_t gid) { return unmapped_group(gid); });
        groups_read_ = true;
    }

    uid_t uid_;
    mutable bool unmapped_read_ = false;
    mutable bool unmapped_ = false;
    mutable std::vector<gid_t> groups_;
    mutable bool groups_read_ = false;
};

// The remedy where a user or group that breaks the path (`whom`: that user,
// that group, the opener's own user) is one this user namespace does not
// map: whoever it is outside shows there as the overflow id, so no directory
// there can be made as the other remedies say.
std::string unmapped_remedy(std::string_view whom) {
    return "open the database outside this user namespace, or in one that maps " + std::string(whom);
}

// What ends a refusal where this user namespace does not map the opener,
// whose own files then show as every unmapped owner's do.
std::string unmapped_opener_ending() {
    return ", and this user namespace does not map this process's own user: " + unmapped_remedy("it");
}

// The refusal of the directory `shown` of the user `owner`, neither root
// nor the opener, who `may` do what breaks the path there: `remedy` mends
// it, unless this user namespace does not map `owner` or the opener, whose
// own directories then show as nobody's in particular.
std::string others_directory_refusal(const std::string& shown, uid_t owner, const std::string& may,
                                     const std::string& remedy) {
    const bool unmapped_owner = unmapped_user(owner);
    const std::string text = shown +
                             (unmapped_owner ? " belongs to a user this user namespace does not map"
                                             : " belongs to another user") +
                             ", who may " + may;
    if (unmapped_user(::geteuid())) {
        if (unmapped_owner) {
            return text + ", and the namespace does not map this process's own user either, so the two cannot be "
                          "told apart: " + unmapped_remedy("both");
        }
        return text + unmapped_opener_ending();
    }
    return text + ": " + (unmapped_owner ? unmapped_remedy("that user") : remedy);
}

std::optional<std::string> unshielded_directory(const Opener& opener, const std::string& shown,
                                                const JudgedDirectory& dir) {
    const std::optional<Writer> writer = opener.untrusted_writer(dir);
    if (!writer) return std::nullopt;
    if ((dir.st.st_mode & S_ISVTX) == 0) {
        switch (writer->kind) {
            case Writer::Everybody:
                return "anybody may rename or remove the files in " + shown +
                       ": give it the sticky bit or narrower write access";
            case Writer::Group:
                if (unmapped_group(writer->id)) {
                    return "the members of a group this user namespace does not map may rename or remove the "
                           "files in " + shown + ": " + unmapped_remedy("that group");
                }
                return "the members of group " + std::to_string(writer->id) + " may rename or remove the files in " +
                       shown + ", and this user is not one of them: give it the sticky bit or narrower write access";
            case Writer::User:
                return "user " + std::to_string(writer->id) + " may rename or remove the files in " + shown +
                       ": give it the sticky bit or narrower write access";
            case Writer::Unknown:
                return "the ACL of " + shown + " could not be read, so who its group bits let rename or remove the "
                       "files in it is not known: give it the sticky bit or narrower write access";
        }
    }
    if (dir.st.st_uid == 0 || opener.is(dir.st.st_uid)) return std::nullopt;
    return others_directory_refusal(shown, dir.st.st_uid, "rename or remove the files in it",
                                    "keep the database in a directory root or this user owns");
}

bool planted(const Opener& opener, const struct stat& entry, const JudgedDirectory& dir) {
    return (dir.st.st_mode & S_ISVTX) != 0 && opener.others_may_write(dir) && !opener.is(entry.st_uid) &&
           entry.st_uid != dir.st.st_uid;
}

// Whether `dir` is another user's directory (see judged_path.hpp).
bool of_another_user(const Opener& opener, const JudgedDirectory& dir) {
    return dir.st.st_uid != 0 && !opener.is(dir.st.st_uid) && !opener.shares_group_directory(dir);
}

// Why `entry` of `dir` must not be used (foreign_entry).
std::optional<std::string> foreign_entry_of(const Opener& opener, const std::string& shown, const struct stat& entry,
                                            const std::string& dir_shown, const JudgedDirectory& dir,
                                            EntryFor entry_for = EntryFor::Opener) {
    const bool for_its_owner = entry_for == EntryFor::ItsOwner && acts_for(entry.st_uid);
    // What stands at a name a command only renames a file of its own over is never used.
    const bool name_alone = entry_for == EntryFor::Replaced;
    if (!for_its_owner && !name_alone && planted(opener, entry, dir)) return planted_entry_refusal(shown, dir_shown, dir);
    if (!of_another_user(opener, dir) || entry.st_uid == dir.st.st_uid) return std::nullopt;
    return others_directory_refusal(dir_shown, dir.st.st_uid, "put something of their own in place of " + shown,
                                    "let that user make it, give " + dir_shown +
                                        " to this user or root, or keep the database elsewhere");
}

// Why the database's free name `shown` in `dir` must not be used, by the
// rule for another user's directory (see judged_path.hpp). The refusal comes
// before anything is made, so it leaves nothing behind.
std::optional<std::string> foreign_directory_for_new(const Opener& opener, const std::string& shown,
                                                     const std::string& dir_shown, const JudgedDirectory& dir) {
    if (!of_another_user(opener, dir)) return std::nullopt;
    return others_directory_refusal(dir_shown, dir.st.st_uid,
                                    "put something of their own in place of a database made there",
                                    "let that user make " + shown + " first, give " + dir_shown +
                                        " to this user or root, or keep the database elsewhere");
}

std::optional<std::string> foreign_link(const Opener& opener, const std::string& shown, const struct stat& link,
                                        const struct stat& dir) {
    if (opener.is(link.st_uid) || link.st_uid == 0 || link.st_uid == dir.st_uid) return std::nullopt;
    return shown + " is a symbolic link of another user's: open the database by a path that does not pass through it";
}

// The directory `resolved` names ("" for "/") as a refusal shows it.
std::string shown_directory(const std::string& resolved) { return resolved.empty() ? std::string("/") : resolved; }

}  // namespace

bool opener_in_group(gid_t gid) { return Opener().in_group(gid); }

bool opener_is(uid_t owner) { return Opener().is(owner); }

JudgedDirectory judged_directory(int fd, const struct stat& st) {
    if ((st.st_mode & 0020) == 0 || (st.st_mode & 0002) != 0) return {st, FileAccess(st)};
    return {st, read_access(fd, st)};
}

bool planted_in_shared_directory(const struct stat& entry, const JudgedDirectory& dir) {
    return planted(Opener(), entry, dir);
}

std::string planted_entry_refusal(const std::string& shown, const std::string& dir_shown, const JudgedDirectory& dir) {
    // Where the only untrusted writer is one an unread ACL may name, the
    // cause is that ACL, and no move of the database is what mends it.
    const std::optional<Writer> writer = Opener().untrusted_writer(dir);
    if (writer && writer->kind == Writer::Unknown) {
        return shown + " belongs to another user, and the ACL of " + dir_shown +
               " could not be read, so who its group bits let make names in it is not known: open the database "
               "where the system lets ACLs be read";
    }
    // Where the opener is unmapped, its own files show as other unmapped owners' do.
    if (unmapped_user(::geteuid())) {
        return shown + " may belong to another user, and anybody who may write " + dir_shown +
               " could have put it there" + unmapped_opener_ending();
    }
    return shown + " belongs to another user, and anybody who may write " + dir_shown +
           " could have put it there: keep the database where only root or this user may make names";
}

std::optional<std::string> foreign_entry(const std::string& shown, const struct stat& entry,
                                         const std::string& dir_shown, const JudgedDirectory& dir) {
    return foreign_entry_of(Opener(), shown, entry, dir_shown, dir);
}

std::string foreign_target_refusal(const std::string& link, uid_t owner, const std::string& shown) {
    return link + " is a symbolic link of user " + std::to_string(owner) + ", and leads to " + shown +
           ", which is not that user's: open the database by a path of its own";
}

namespace {

// A directory on the way, held by the descriptor it was judged on.
struct Step {
    core::OwnedFd fd;
    JudgedDirectory judged;
    std::string resolved;  // its path from "/", free of links ("" for "/")
};

// The directories the walk holds, from "/" to the one it is in. ".." steps
// back to the one held before, never to whatever the name ".." reaches.
class Held {
public:
    const Step& top() const { return steps_.back(); }
    void push(Step step) { steps_.push_back(std::move(step)); }
    // Back to the directory before the one it is in ("/" stays "/").
    void pop() {
        if (steps_.size() > 1) steps_.pop_back();
    }
    // Back to "/", for a link that leads from it.
    void to_root() {
        while (steps_.size() > 1) pop();
    }
    // Hands over the directory the walk is in.
    Step release_top() {
        Step step = std::move(steps_.back());
        steps_.pop_back();
        return step;
    }

private:
    std::vector<Step> steps_;
};

// The system's reason for `err`.
std::unexpected<std::string> system_reason(int err) { return std::unexpected(std::string(std::strerror(err))); }

}  // namespace

bool acts_for(uid_t owner) { return ::geteuid() == 0 || opener_is(owner); }

std::expected<HeldDatabase, std::string> judge_path(const std::string& path, EntryFor entry_for) {
    // Each directory is opened from the one before it (O_PATH | O_NOFOLLOW
    // | O_DIRECTORY), so that what is judged is what is held, and its
    // entries are looked at through it; a link's target is read through a
    // descriptor of the link. A rename anywhere on the path, at any time,
    // changes nothing the walk judged and holds: what it passed, it passed
    // as it judged it. Every descriptor is owned by a guard from its open on.
    const Opener opener;
    std::vector<std::string> pending;
    push_components(path, pending);
    Held held;
    {
        core::OwnedFd root(open_beyond_standard_streams([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!root) return system_reason(errno);
        struct stat st {};
        if (::fstat(root.get(), &st) != 0) return system_reason(errno);
        JudgedDirectory judged = judged_directory(root.get(), st);
        held.push({std::move(root), std::move(judged), {}});
    }
    // The link of another user's the walk followed, whose owner's own
    // database the path must lead to.
    std::optional<HeldDatabase::ThroughLink> link_owner;
    // A directory reached past another user's link (see judged_path.hpp).
    auto beyond_link = [&](const Step& step) -> std::optional<std::string> {
        if (!link_owner || step.judged.st.st_uid == link_owner->owner || step.judged.st.st_uid == 0) return std::nullopt;
        return foreign_target_refusal(link_owner->link, link_owner->owner, shown_directory(step.resolved));
    };
    // The database's directory and the database `database` past such a
    // link. A free name (nullptr) is refused: what this opener made would be
    // the opener's.
    auto database_beyond_link = [&](const Step& dir, const std::string& dir_shown, const std::string& shown,
                                    const struct stat* database) -> std::optional<std::string> {
        if (!link_owner) return std::nullopt;
        if (dir.judged.st.st_uid != link_owner->owner) return foreign_target_refusal(link_owner->link, link_owner->owner, dir_shown);
        if (database == nullptr || database->st_uid != link_owner->owner) {
            return foreign_target_refusal(link_owner->link, link_owner->owner, shown);
        }
        return std::nullopt;
    };
    // The database `component` in the directory the walk is in, held.
    auto judged = [&](std::string component, std::string dir_shown) {
        Step top = held.release_top();
        HeldDatabase db;
        db.name = std::move(component);
        db.directory_shown = std::move(dir_shown);
        db.through_link = std::move(link_owner);
        db.shown = db.shown_name(db.name);
        db.directory = HeldDirectory::hold(std::move(top.fd), top.judged.st);
        return db;
    };
    int links = 0;
    // Whether the components still to come lead on from a link that was the
    // path's last name.
    bool last_is_link = false;
    while (!pending.empty()) {
        const std::string component = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (component == ".") continue;
        if (component == "..") {
            // The directory the resolved path lies in was judged on the way.
            held.pop();
            if (auto refusal = beyond_link(held.top())) return std::unexpected(std::move(*refusal));
            continue;
        }
        const Step& dir = held.top();
        // Every directory that holds a component of the path is judged.
        const std::string dir_shown = shown_directory(dir.resolved);
        if (auto refusal = unshielded_directory(opener, dir_shown, dir.judged)) return std::unexpected(std::move(*refusal));
        const std::string next = dir.resolved + "/" + component;
        // A directory on the way is opened with O_DIRECTORY, which triggers
        // an automount there as the kernel's own resolution would. A link or
        // a file there is opened as it is.
        auto entry_at = [&](int flags) {
            return open_beyond_standard_streams([&] { return ::openat(dir.fd.get(), component.c_str(), flags); });
        };
        core::OwnedFd entry(last ? -1 : entry_at(O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!entry && (last || errno == ENOTDIR)) entry.reset(entry_at(O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            const int err = errno;
            // A link as the path's last name that leads to nothing would have
            // the database made where it points. Nothing is made through it.
            if (err == ENOENT && !last && last_is_link) return std::unexpected(std::string(kDangling));
            if (err != ENOENT || !last) return system_reason(err);
            // The database's free name.
            if (auto refusal = foreign_directory_for_new(opener, next, dir_shown, dir.judged)) {
                return std::unexpected(std::move(*refusal));
            }
            if (auto refusal = database_beyond_link(dir, dir_shown, next, nullptr)) {
                return std::unexpected(std::move(*refusal));
            }
            if (last_is_link) return std::unexpected(std::string(kDangling));
            return judged(component, dir_shown);
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return system_reason(errno);
        std::optional<std::string> refusal;
        if (S_ISLNK(st.st_mode)) refusal = foreign_link(opener, next, st, dir.judged.st);
        if (!refusal) {
            refusal = foreign_entry_of(opener, next, st, dir_shown, dir.judged, last ? entry_for : EntryFor::Opener);
        }
        if (refusal) return std::unexpected(std::move(*refusal));
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ++links > kMostLinks ? -1 : ::readlinkat(entry.get(), "", target, sizeof target);
            const int err = links > kMostLinks ? ELOOP : errno;
            entry.reset();
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                return system_reason(length < 0 ? err : ENAMETOOLONG);
            }
            if (!link_owner && !opener.is(st.st_uid) && st.st_uid != 0) {
                link_owner = HeldDatabase::ThroughLink{st.st_uid, next};
            }
            const std::string_view to(target, static_cast<std::size_t>(length));
            if (to.front() == '/') {
                held.to_root();
                if (auto beyond = beyond_link(held.top())) return std::unexpected(std::move(*beyond));
            }
            push_components(to, pending);
            last_is_link = last_is_link || last;
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) return system_reason(ENOTDIR);
            JudgedDirectory judged = judged_directory(entry.get(), st);
            Step step{std::move(entry), std::move(judged), next};
            if (auto beyond = beyond_link(step)) return std::unexpected(std::move(*beyond));
            held.push(std::move(step));
            continue;
        }
        // The last component: the database, or what SQLite is to refuse (a
        // directory, a FIFO), judged on SQLite's own descriptor as well.
        entry.reset();
        if (auto refusal = database_beyond_link(dir, dir_shown, next, &st)) return std::unexpected(std::move(*refusal));
        return judged(component, dir_shown);
    }
    // The path ends on a directory: ".", "..", or a link that leads to one.
    return system_reason(EISDIR);
}

}  // namespace velmora::db
