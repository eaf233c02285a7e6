// Who a file grants what, from its ACL or its mode; see file_access.hpp.
#include "db/files/file_access.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace velmora::db {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The kernel's form of an ACL: a little-endian version, then entries of a
// tag, permissions and an id.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntry = 8;
constexpr std::uint16_t kUserObj = 0x01;
constexpr std::uint16_t kUser = 0x02;
constexpr std::uint16_t kGroupObj = 0x04;
constexpr std::uint16_t kGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr Access kAll = 07;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether `bytes` are an ACL the kernel writes: the version and whole entries.
bool well_formed(const std::string& bytes) {
    return bytes.size() >= kHeader && (bytes.size() - kHeader) % kEntry == 0 &&
           little_endian(bytes, 0, 4) == kAclVersion;
}

// The path by which the entry `name` of the directory `fd` (or the file `fd`
// itself, where `name` is empty) is reached through /proc.
std::string proc_path(int fd, std::string_view name) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty()) {
        path += '/';
        path.append(name);
    }
    return path;
}

}  // namespace

FileAccess::FileAccess(const struct stat& st)
    : uid_(st.st_uid),
      gid_(st.st_gid),
      owner_((st.st_mode >> 6) & kAll),
      mask_((st.st_mode >> 3) & kAll),
      others_(st.st_mode & kAll),
      owning_group_(mask_) {}

FileAccess::FileAccess(const struct stat& st, std::string acl) : FileAccess(st) {
    if (!well_formed(acl)) return;
    bool masked = false;
    Access group_entry = mask_;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        const auto tag = static_cast<std::uint16_t>(little_endian(acl, at, 2));
        const Access perm = little_endian(acl, at + 2, 2) & kAll;
        const std::uint32_t id = little_endian(acl, at + 4, 4);
        if (tag == kUser || tag == kGroup) named_.push_back({tag, perm, id});
        if (tag == kGroupObj) group_entry = perm;
        if (tag == kMask) masked = true;
    }
    // The owner's and others' entries are the mode's bits, and the mask its
    // group bits: the kernel keeps the two alike.
    const Access limit = masked ? mask_ : kAll;
    owning_group_ = group_entry & limit;
    for (Entry& entry : named_) entry.perm &= limit;
    acl_ = std::move(acl);
}

Access FileAccess::access(const Party& party) const {
    switch (party.kind) {
        case PartyKind::Owner: return owner_;
        case PartyKind::OwningGroup: return owning_group_;
        case PartyKind::Others: return others_;
        case PartyKind::User:
            if (party.id == uid_) return owner_;
            return named_user(party.id).value_or(others_);
        case PartyKind::Group: {
            const std::optional<Access> named = named_group(party.id);
            if (party.id == gid_) return owning_group_ | named.value_or(0);
            return named.value_or(others_);
        }
    }
    return 0;
}

std::optional<Access> FileAccess::named_user(uid_t uid) const {
    for (const Entry& entry : named_) {
        if (entry.tag == kUser && entry.id == uid) return entry.perm;
    }
    return std::nullopt;
}

std::optional<Access> FileAccess::named_group(gid_t gid) const {
    for (const Entry& entry : named_) {
        if (entry.tag == kGroup && entry.id == gid) return entry.perm;
    }
    return std::nullopt;
}

std::vector<uid_t> FileAccess::named_users() const {
    std::vector<uid_t> ids;
    for (const Entry& entry : named_) {
        if (entry.tag == kUser) ids.push_back(entry.id);
    }
    return ids;
}

std::vector<gid_t> FileAccess::named_groups() const {
    std::vector<gid_t> ids;
    for (const Entry& entry : named_) {
        if (entry.tag == kGroup) ids.push_back(entry.id);
    }
    return ids;
}

std::vector<Access> FileAccess::group_class() const {
    std::vector<Access> entries{owning_group_};
    for (const Entry& entry : named_) {
        if (entry.tag == kGroup) entries.push_back(entry.perm);
    }
    return entries;
}

AccessRange FileAccess::user_access(uid_t uid) const {
    if (uid == uid_) return {owner_, owner_};
    if (const std::optional<Access> named = named_user(uid)) return {*named, *named};
    // In none of the file's groups the user gets others' entry; in some, a
    // want one of their entries grants whole.
    AccessRange range{others_, others_};
    for (const Access entry : group_class()) {
        range.least &= entry;
        range.most |= entry;
    }
    return range;
}

std::string FileAccess::acl_without_owning_group() const {
    std::string acl = acl_;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        if (little_endian(acl, at, 2) == kGroupObj) acl[at + 2] = acl[at + 3] = 0;
    }
    return acl;
}

std::optional<std::string> access_acl_bytes(int fd, std::string_view name) {
    // Where the walk holds a directory by O_PATH, fgetxattr refuses the
    // descriptor (EBADF); /proc reaches the very file it stands for.
    // The descriptor's own link in /proc is followed; an entry that is a
    // link is not.
    std::string path = name.empty() ? std::string() : proc_path(fd, name);
    auto read = [&](char* out, std::size_t size) -> ssize_t {
        if (!name.empty()) return ::lgetxattr(path.c_str(), kAccessAcl, out, size);
        if (path.empty()) {
            const ssize_t n = ::fgetxattr(fd, kAccessAcl, out, size);
            if (n >= 0 || errno != EBADF) return n;
            path = proc_path(fd, {});
        }
        return ::getxattr(path.c_str(), kAccessAcl, out, size);
    };
    // Room for 30 entries at once; a longer ACL is asked for its size.
    std::string bytes(kHeader + 30 * kEntry, '\0');
    for (int tries = 0; tries < 3; ++tries) {
        const ssize_t n = read(bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.resize(static_cast<std::size_t>(n));
            return bytes;
        }
        if (errno != ERANGE) return std::nullopt;
        const ssize_t size = read(nullptr, 0);
        if (size <= 0) return std::nullopt;
        bytes.assign(static_cast<std::size_t>(size), '\0');
    }
    return std::nullopt;
}

FileAccess read_access(int fd, const struct stat& st, std::string_view name) {
    std::optional<std::string> acl = access_acl_bytes(fd, name);
    return acl ? FileAccess(st, std::move(*acl)) : FileAccess(st);
}

AccessOf::AccessOf(int fd, const struct stat& st, std::string_view name) : fd_(fd), name_(name), st_(&st) {}

const FileAccess& AccessOf::get_where(bool matters) const {
    if (matters && !read_) {
        access_ = read_access(fd_, *st_, name_);
        read_ = true;
    } else if (!access_) {
        access_ = FileAccess(*st_);
    }
    return *access_;
}

bool give_access(int fd, const FileAccess& now, const std::string& acl, mode_t mode) {
    if (!acl.empty()) return now.acl() == acl || ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
    bool given = true;
    if (now.has_acl() && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA) given = false;
    // Without its ACL the file keeps its mode, its group bits the old mask.
    if (now.permissions() != (mode & 0777) && ::fchmod(fd, mode & 0777) != 0) given = false;
    return given;
}

}  // namespace velmora::db
