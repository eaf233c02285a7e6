// Who a file grants what, as the kernel decides it: from its POSIX access
// ACL where it has one, else from its mode; and the giving of one file's
// access to another. Not who the opener is or trusts (judged_path.hpp), nor
// what a companion must grant (companions.hpp).
//
// Where a file has an access ACL, its mode's group bits are the ACL's mask,
// not the owning group's access: the owning group's entry and every named
// user's and group's entry grant only what the mask lets through, and the
// mode shows nobody the ACL names. The kernel grants the owner its entry; a
// named user its entry alone; a user in one or more of the file's groups
// (the owning group, the named ones) what one of those groups' entries
// grants; everybody else the others' entry. The ACL is parsed here from
// the kernel's own bytes, so nothing else is linked in.
//
// An ACL that cannot be read (the kernel or a sandbox refuses every way in)
// is unknown, never taken for none. What such a file may grant is decided in
// one place, FileAccess::unproven: through an ACL a mode grants nothing
// beyond its group bits (the mask) and its other bits, so where those hold
// none of the access in question the file is judged by its mode, and only
// where they hold some is its access not proven.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// Access as one digit of a mode gives it: read 4, write 2, execute or
// search 1.
using Access = unsigned;
inline constexpr Access kReadAccess = 4;
inline constexpr Access kWriteAccess = 2;
inline constexpr Access kAnyAccess = 07;

// Whether an access ACL on a file of mode `mode` could make any party's
// share of `access` differ from what the mode alone grants: where the mode's
// group bits (the ACL's mask, which limits every named entry and the owning
// group's) or its other bits (which a named entry may withhold from the user
// or group it names) hold some of it. Where they hold none, nobody but the
// owner has any of it, ACL or not.
constexpr bool acl_may_matter(mode_t mode, Access access = kAnyAccess) noexcept {
    return (((mode >> 3) | mode) & access & kAnyAccess) != 0;
}

// Who an entry of a file's access is for.
enum class PartyKind {
    Owner,        // the file's owner
    User,         // a user by id: its own entry where the ACL names it
    OwningGroup,  // the file's group
    Group,        // a group by id: its own entry where the ACL names it
    Others,       // everybody the file grants nothing by name or group
};
struct Party {
    PartyKind kind;
    std::uint32_t id = 0;  // for User and Group
};

// What a user whose groups are not known may have: at least `least` and at
// most `most`, whichever of the file's groups it is in.
struct AccessRange {
    Access least;
    Access most;
};

class FileAccess {
public:
    // What the mode, owner and group of `st` grant: a file without an ACL.
    explicit FileAccess(const struct stat& st);
    // What the access ACL `acl` (the kernel's bytes, empty for none) grants
    // on the file of status `st`. Bytes that are no ACL the kernel writes
    // count as none.
    FileAccess(const struct stat& st, std::string acl);
    // A file of status `st` whose ACL could not be read: its mode's group
    // bits may be a mask, and whom any entry names is not known. Its
    // accessors answer as its mode alone would.
    static FileAccess unknown(const struct stat& st);

    bool has_acl() const noexcept { return !acl_.empty(); }
    // Whether the ACL's bytes could not be read: whether it has one is not
    // known, so a change of its access sets or removes one all the same, and a
    // copy of it is given the ACL however it turns out. Not what it grants:
    // unproven() decides that.
    bool acl_unknown() const noexcept { return unknown_; }
    // Whether what the file grants of `access` cannot be told: its ACL could
    // not be read and may matter for that access (acl_may_matter). The one
    // judge of what a file whose ACL cannot be read may grant: where this is
    // false, every accessor below answers that access exactly, as its mode
    // does; where it is true, the least the file surely grants is least().
    bool unproven(Access access = kAnyAccess) const noexcept {
        return unknown_ && acl_may_matter(permissions(), access);
    }
    // What the file surely grants each party: all of it where its access is
    // proven; else its owner's access alone, since an entry the ACL may hold
    // can withhold from any other party what the mode's bits show.
    FileAccess least() const;
    // The ACL's bytes as the kernel keeps them (empty where there is none),
    // to give another file.
    const std::string& acl() const noexcept { return acl_; }
    uid_t owner() const noexcept { return uid_; }
    gid_t group() const noexcept { return gid_; }
    // The mode's group bits: the ACL's mask where there is one.
    Access mask() const noexcept { return mask_; }
    // The mode's permission bits.
    mode_t permissions() const noexcept { return static_cast<mode_t>(owner_ << 6 | mask_ << 3 | others_); }

    // The access `party` has by its own entry, the mask applied: the owner's,
    // the owning group's, others'. A user or group the ACL does not name has
    // no entry of its own, and gets others' here, as a user in none of the
    // file's groups does. A group named as the owning group gets the two
    // entries together.
    Access access(const Party& party) const;
    // The entry of the user `uid` or the group `gid` where the ACL names it,
    // the mask applied; nothing where it does not.
    std::optional<Access> named_user(uid_t uid) const;
    std::optional<Access> named_group(gid_t gid) const;
    // The ids the ACL names, in its order.
    std::vector<uid_t> named_users() const;
    std::vector<gid_t> named_groups() const;

    // What the kernel may grant the user `uid` whose groups are not known
    // (the process's own credentials tell only the opener's): exact for the
    // owner and a named user; else others' at one end and what the groups'
    // entries grant together at the other.
    // A user shown to be in the group `member_of` (one of the file's own
    // groups) may have no less than that group's entry grants.
    AccessRange user_access(uid_t uid, std::optional<gid_t> member_of = std::nullopt) const;
    // What the kernel grants the user `uid` whose groups `in_group` tells
    // (the opener's, by its own credentials). Where several of the file's
    // groups' entries match, the kernel grants what one of them grants: the
    // one that grants the most is taken, which grants no more than the
    // kernel does.
    Access granted_to(uid_t uid, bool (*in_group)(gid_t)) const;
    // Whether the kernel may grant the user `uid`, a member of the groups
    // `groups` (another process's, as its status shows them), all of
    // `access`: its owner's entry, a named entry of its own, any entry of
    // one of the file's groups it is in that grants it, else others'. Where
    // what the file grants cannot be told (unproven), it may.
    bool may_grant(uid_t uid, const std::vector<gid_t>& groups, Access access) const;

    // This ACL with the owning group's entry granting nothing: for a file of
    // a group the giver could not give it.
    std::string acl_without_owning_group() const;
    // This ACL as a file of the user `owner`, who is not this file's owner,
    // carries it to grant every party what this file grants it: the owner's
    // entry grants `owner_access`, this file's owner gets a named entry with
    // this file's owner's access, and `owner` no named entry; every other
    // entry keeps what the mask lets it grant here, and the mask is what
    // they grant together.
    std::string acl_owned_by(uid_t owner, Access owner_access) const;

private:
    struct Entry {
        std::uint16_t tag;
        Access perm;
        std::uint32_t id;
    };
    // What the groups' entries grant, each alone, the mask applied.
    std::vector<Access> group_class() const;

    uid_t uid_;
    gid_t gid_;
    Access owner_;
    Access mask_;
    Access others_;
    Access owning_group_;  // the owning group's entry, the mask applied
    std::string acl_;
    bool unknown_ = false;
    std::vector<Entry> named_;  // the named users' and groups' entries, as the ACL has them
};

// The access ACL of the file open at `fd` (the kernel's bytes), empty where
// it has none; nothing where it cannot be read, so that whether it has one is
// unknown. A sandbox's filter may answer as a file without one does for a
// file that has one: a file system that keeps none (EOPNOTSUPP) is believed
// only where the file's list of attributes can be read and names no access
// ACL, and so, where the mode `mode` (the file's, or the one it is about to be
// given) lets an ACL matter, is a file without one (ENODATA, or an empty
// value); a failed list leaves the ACL unknown. `fd` may be
// an O_PATH descriptor (which fgetxattr refuses). `name` non-empty: of that
// entry of the directory `fd` instead, a link not followed. The descriptor
// and the name reach the ACL (getxattrat), with no open and no /proc, which
// lets a user read the ACL of a file it may not open, as the kernel lets
// every user who may reach it. Where the kernel lacks that call, through the
// descriptor's link in /proc (FdLink); where /proc is not mounted either, a
// directory is read through itself opened O_RDONLY|O_DIRECTORY, and an entry
// through a look's descriptor (held_files.hpp), never one closed behind
// SQLite's back.
std::optional<std::string> access_acl_bytes(int fd, std::string_view name, mode_t mode);

// The access of the file open at `fd` (or its entry `name`), of status `st`,
// which is about to be given the mode bits `given` too: unknown where its ACL
// cannot be read (access_acl_bytes).
FileAccess read_access(int fd, const struct stat& st, std::string_view name = {}, mode_t given = 0);

// The access of one file, its ACL read once and only where it can matter:
// where its mode's group bits or others' grant something. A mask of nothing
// leaves every named entry and the owning group with nothing, and with
// others granted nothing too, nobody but the owner has access, ACL or not.
class AccessOf {
public:
    // The file open at `fd`, or its entry `name` (see access_acl_bytes).
    AccessOf(int fd, const struct stat& st, std::string_view name = {});

    const struct stat& st() const noexcept { return *st_; }
    // Its access, read where it can matter (above).
    const FileAccess& get() const { return get_given(0); }
    // Its access where it is about to be given the mode bits `mode` too:
    // its ACL is read where they would let it matter.
    const FileAccess& get_given(mode_t mode) const { return get_where(false, mode); }
    // Its access, its ACL read where it has one, whatever its mode: for a
    // file just made, whose ACL a directory's default ACL may have given.
    const FileAccess& whole() const { return get_where(true, 0); }

private:
    // Its ACL read `always`, or where the mode bits `given` with its own
    // would let it matter.
    const FileAccess& get_where(bool always, mode_t given) const;

    int fd_;
    std::string name_;
    const struct stat* st_;
    mutable std::optional<FileAccess> access_;
    mutable bool read_ = false;       // its ACL was read
    mutable bool confirmed_ = false;  // an answer of none was confirmed by the list
};

// Gives the file open at `fd`, whose access is `now`, the access ACL `acl`
// (the kernel's bytes), or, where `acl` is empty, no ACL and the mode bits
// `mode`. Nothing is changed where it has them already (an unknown ACL is
// set or removed all the same). An ACL set sets the mode's permission bits
// with it. A set or removal counts as made only where the ACL then reads back
// as given, whatever the system answered. False where a change was not made,
// errno then the system's refusal, or EPERM where it claimed to have made it.
bool give_access(int fd, const FileAccess& now, const std::string& acl, mode_t mode);

// What make_private came to.
enum class MadePrivate {
    Made,         // mode 0600 and no access ACL
    ModeRefused,  // the mode could not be set
    AclKept,      // the system refused the ACL's removal, and the file may still have one
};

// Gives the file just made at `fd` its owner's access alone, whatever the
// umask and the directory's default ACL: the mode 0600 and no access ACL. A
// default ACL gives a new file its named entries under a mask of nothing,
// which grant nothing until a later `setfacl -m` recomputes the mask and so
// grants every one of them too: a file whose ACL reads back after its removal
// (a sandbox refuses it, with whatever errno, or answers as if done) is not
// private. The ACL goes first: a mask of nothing keeps the file private
// meanwhile. errno is as give_access leaves it where it is not Made.
MadePrivate make_private(int fd);

}  // namespace velmora::db
