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

    bool has_acl() const noexcept { return !acl_.empty(); }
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
    AccessRange user_access(uid_t uid) const;

    // This ACL with the owning group's entry granting nothing: for a file of
    // a group the giver could not give it.
    std::string acl_without_owning_group() const;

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
    std::vector<Entry> named_;  // the named users' and groups' entries, as the ACL has them
};

// The access ACL of the file open at `fd` (the kernel's bytes), or nothing
// where it has none (ENODATA, or a file system that keeps none). `name`
// non-empty: of that entry of the directory `fd` instead, a link not
// followed. Read through the descriptor; one opened with O_PATH (which
// fgetxattr refuses) is read through /proc/self/fd. A read that fails
// otherwise counts as none.
std::optional<std::string> access_acl_bytes(int fd, std::string_view name = {});

// The access of the file open at `fd` (or its entry `name`), of status `st`.
FileAccess read_access(int fd, const struct stat& st, std::string_view name = {});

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
    const FileAccess& get_given(mode_t mode) const { return get_where(((st_->st_mode | mode) & 077) != 0); }
    // Its access, its ACL read where it has one, whatever its mode: for a
    // file just made, whose ACL a directory's default ACL may have given.
    const FileAccess& whole() const { return get_where(true); }

private:
    const FileAccess& get_where(bool matters) const;

    int fd_;
    std::string name_;
    const struct stat* st_;
    mutable std::optional<FileAccess> access_;
    mutable bool read_ = false;  // its ACL was read
};

// Gives the file open at `fd`, whose access is `now`, the access ACL `acl`
// (the kernel's bytes), or, where `acl` is empty, no ACL and the mode bits
// `mode`. Nothing is changed where it has them already. An ACL set sets the
// mode's permission bits with it. False where the system refused a change.
bool give_access(int fd, const FileAccess& now, const std::string& acl, mode_t mode);

}  // namespace velmora::db
