// Who a file grants what, from its ACL or its mode; see file_access.hpp.
#include "db/files/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "core/owned_fd.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"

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
constexpr Access kAll = kAnyAccess;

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

void put_little_endian(std::string& bytes, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// The kernel's bytes of an ACL of `entries`: in the order the kernel keeps,
// by tag, then by id.
struct RawEntry {
    std::uint16_t tag;
    Access perm;
    std::uint32_t id;
};
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
std::string encoded(std::vector<RawEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const RawEntry& a, const RawEntry& b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
    std::string bytes;
    put_little_endian(bytes, kAclVersion, 4);
    for (const RawEntry& e : entries) {
        put_little_endian(bytes, e.tag, 2);
        put_little_endian(bytes, e.perm, 2);
        put_little_endian(bytes, e.id, 4);
    }
    return bytes;
}

// getxattrat(2) and listxattrat(2): an attribute of an entry of a directory,
// and the names of its attributes, looked up through the directory's
// descriptor, an O_PATH one too. Their numbers are the same on every
// architecture listed; elsewhere they count as missing.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv) || \
    defined(__powerpc__) || defined(__s390__) || defined(__loongarch__)
constexpr long kGenericGetxattrat = 464;
#else
constexpr long kGenericGetxattrat = -1;
#endif
#if defined(SYS_getxattrat)
constexpr long kGetxattrat = SYS_getxattrat;
#else
constexpr long kGetxattrat = kGenericGetxattrat;
#endif
#if defined(SYS_listxattrat)
constexpr long kListxattrat = SYS_listxattrat;
#else
constexpr long kListxattrat = kGenericGetxattrat < 0 ? -1 : kGenericGetxattrat + 1;
#endif
struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// Whether a failed getxattrat says the kernel (or a sandbox's filter) lacks
// the call, not that the ACL is unreadable.
bool missing_call(int err) { return err == ENOSYS || err == EPERM; }

// The kernel answered that it lacks getxattrat: it is not asked again, so
// that every later read costs the one call that reaches the ACL.
std::atomic<bool> g_getxattrat_missing{kGetxattrat < 0};

// The attribute of the entry `name` of the directory `dir`, a link not
// followed; "." for the directory itself. The kernel refuses an O_PATH
// descriptor with an empty name, so a regular file's is not read so.
ssize_t get_at(int dir, const char* name, char* out, std::size_t size) {
    if (g_getxattrat_missing.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    XattrArgs args{reinterpret_cast<std::uintptr_t>(out), static_cast<std::uint32_t>(size), 0};
    const ssize_t n = ::syscall(kGetxattrat, dir, name, AT_SYMLINK_NOFOLLOW, kAccessAcl, &args, sizeof args);
    if (n < 0 && missing_call(errno)) g_getxattrat_missing.store(true, std::memory_order_relaxed);
    return n;
}

// The names of attributes `list` (a call of flistxattr's form) gives, where
// it gives them: whether they name an access ACL.
template <class List>
std::optional<bool> acl_listed(List list) {
    for (int tries = 0; tries < 3; ++tries) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t n = list(names.data(), names.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n < 0) return std::nullopt;
        names.resize(static_cast<std::size_t>(n));
        for (std::size_t at = 0; at < names.size();) {
            const std::size_t end = std::min(names.find('\0', at), names.size());
            if (std::string_view(names).substr(at, end - at) == kAccessAcl) return true;
            at = end + 1;
        }
        return false;
    }
    return std::nullopt;
}

// Whether a read of the ACL that answered `err` (0: an empty value, which
// the kernel never gives) shows the file has none. A sandbox's filter may
// give any such answer for a file that has one, so the names `list` gives (a
// call of flistxattr's form) must be read and name no access ACL: always for
// EOPNOTSUPP (a file system that keeps none still lists a file's
// attributes), and for ENODATA or an empty value where `confirm`, the mode
// letting an ACL matter (a file judged by its mode would grant more). Any
// other refusal, a failed list among them, leaves the ACL unknown. The one
// judge of an answer of no ACL; errno is left as `err`.
template <class List>
bool answer_shows_none(int err, List list, bool confirm) {
    if (err != 0 && err != ENODATA && err != EOPNOTSUPP) return false;
    const bool none = (err != EOPNOTSUPP && !confirm) || acl_listed(list) == false;
    errno = err;
    return none;
}

// The ACL `read` (a call of fgetxattr's form) gives: empty for none, nothing
// where it cannot be told (answer_shows_none, `confirm` its); errno as the
// last read left it.
template <class Read, class List>
std::optional<std::string> acl_read_by(Read read, List list, bool confirm) {
    // Room for 30 entries at once; a longer ACL is asked for its size.
    std::string bytes(kHeader + 30 * kEntry, '\0');
    for (int tries = 0; tries < 3; ++tries) {
        const ssize_t n = read(bytes.data(), bytes.size());
        if (n > 0) {
            bytes.resize(static_cast<std::size_t>(n));
            return bytes;
        }
        if (n < 0 && errno != ERANGE) {
            if (answer_shows_none(errno, list, confirm)) return std::string();
            return std::nullopt;
        }
        const ssize_t size = n == 0 ? 0 : read(nullptr, 0);
        if (size == 0) return answer_shows_none(0, list, confirm) ? std::optional<std::string>("") : std::nullopt;
        if (size < 0) return std::nullopt;
        bytes.assign(static_cast<std::size_t>(size), '\0');
    }
    return std::nullopt;
}

std::optional<std::string> acl_of_descriptor(int fd, bool confirm) {
    return acl_read_by([&](char* out, std::size_t size) { return ::fgetxattr(fd, kAccessAcl, out, size); },
                       [&](char* out, std::size_t size) { return ::flistxattr(fd, out, size); }, confirm);
}

// The names of the attributes of the entry `name` of `dir`, as get_at reads
// its ACL; through the descriptor's link in /proc where the kernel lacks the
// call.
ssize_t list_at(int dir, const char* name, char* out, std::size_t size) {
    if (kListxattrat >= 0) {
        const ssize_t n = ::syscall(kListxattrat, dir, name, AT_SYMLINK_NOFOLLOW, out, size);
        if (n >= 0 || !missing_call(errno)) return n;
    }
    const std::string path = FdLink(dir).c_str() + ("/" + std::string(name));
    return ::llistxattr(path.c_str(), out, size);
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

FileAccess FileAccess::unknown(const struct stat& st) {
    FileAccess access(st);
    access.unknown_ = true;
    return access;
}

FileAccess FileAccess::least() const {
    if (!unproven()) return *this;
    FileAccess surely = *this;
    surely.mask_ = surely.others_ = surely.owning_group_ = 0;
    surely.unknown_ = false;
    return surely;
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

AccessRange FileAccess::user_access(uid_t uid, std::optional<gid_t> member_of) const {
    if (uid == uid_) return {owner_, owner_};
    if (const std::optional<Access> named = named_user(uid)) return {*named, *named};
    // A member of one of the file's groups gets what that group's entry
    // grants, whatever other groups it is in: others' entry no longer counts.
    if (member_of && (*member_of == gid_ || named_group(*member_of))) {
        const Access least = access({PartyKind::Group, *member_of});
        Access most = least;
        for (const Access entry : group_class()) most |= entry;
        return {least, most};
    }
    // In none of the file's groups the user gets others' entry; in some, a
    // want one of their entries grants whole.
    AccessRange range{others_, others_};
    for (const Access entry : group_class()) {
        range.least &= entry;
        range.most |= entry;
    }
    return range;
}

Access FileAccess::granted_to(uid_t uid, bool (*in_group)(gid_t)) const {
    if (uid == uid_) return owner_;
    if (const std::optional<Access> named = named_user(uid)) return *named;
    std::optional<Access> granted;
    auto match = [&](Access entry) {
        if (!granted || std::popcount(entry) > std::popcount(*granted)) granted = entry;
    };
    if (in_group(gid_)) match(owning_group_);
    for (const Entry& entry : named_) {
        if (entry.tag == kGroup && in_group(entry.id)) match(entry.perm);
    }
    return granted.value_or(others_);
}

bool FileAccess::may_grant(uid_t uid, const std::vector<gid_t>& groups, Access access) const {
    if (unproven(access)) return true;
    const auto all_of = [&](Access entry) { return (entry & access) == access; };
    if (uid == uid_) return all_of(owner_);
    if (const std::optional<Access> named = named_user(uid)) return all_of(*named);
    const auto member = [&](gid_t gid) { return std::find(groups.begin(), groups.end(), gid) != groups.end(); };
    // A member of any of the file's groups gets what one of their entries
    // grants, and others' entry no longer counts.
    bool in_one = member(gid_);
    bool granted = in_one && all_of(owning_group_);
    for (const Entry& entry : named_) {
        if (entry.tag != kGroup || !member(entry.id)) continue;
        in_one = true;
        granted = granted || all_of(entry.perm);
    }
    return in_one ? granted : all_of(others_);
}

std::string FileAccess::acl_owned_by(uid_t owner, Access owner_access) const {
    std::vector<RawEntry> entries{{kUserObj, owner_access, kNoId}, {kUser, owner_, uid_}, {kGroupObj, owning_group_, kNoId},
                                  {kOther, others_, kNoId}};
    Access mask = owner_ | owning_group_;
    for (const Entry& entry : named_) {
        if (entry.tag == kUser && (entry.id == owner || entry.id == uid_)) continue;
        entries.push_back({entry.tag, entry.perm, entry.id});
        mask |= entry.perm;
    }
    entries.push_back({kMask, mask, kNoId});
    return encoded(std::move(entries));
}

std::string FileAccess::acl_without_owning_group() const {
    std::string acl = acl_;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        if (little_endian(acl, at, 2) == kGroupObj) acl[at + 2] = acl[at + 3] = 0;
    }
    return acl;
}

std::optional<std::string> access_acl_bytes(int fd, std::string_view name, mode_t mode) {
    const bool confirm = acl_may_matter(mode);
    if (name.empty()) {
        std::optional<std::string> acl = acl_of_descriptor(fd, confirm);
        // fgetxattr refuses an O_PATH descriptor.
        if (acl || errno != EBADF) return acl;
    }
    // A directory's own O_PATH descriptor is read as "." in it.
    const std::string entry = name.empty() ? std::string(".") : std::string(name);
    std::optional<std::string> acl =
        acl_read_by([&](char* out, std::size_t size) { return get_at(fd, entry.c_str(), out, size); },
                    [&](char* out, std::size_t size) { return list_at(fd, entry.c_str(), out, size); }, confirm);
    if (acl || !(missing_call(errno) || (name.empty() && errno == ENOTDIR))) return acl;
    // Where the kernel lacks that call, through the descriptor's link in
    // /proc, followed to its very file; an entry that is a link is not.
    const std::string path = name.empty() ? std::string(FdLink(fd).c_str()) : FdLink(fd).c_str() + ("/" + entry);
    acl = acl_read_by(
        [&](char* out, std::size_t size) {
            return name.empty() ? ::getxattr(path.c_str(), kAccessAcl, out, size)
                                : ::lgetxattr(path.c_str(), kAccessAcl, out, size);
        },
        [&](char* out, std::size_t size) {
            return name.empty() ? ::listxattr(path.c_str(), out, size) : ::llistxattr(path.c_str(), out, size);
        },
        confirm);
    if (acl || !proc_unmounted(errno)) return acl;
    if (name.empty()) {
        // A directory opened for reading carries no lock a close could drop.
        const core::OwnedFd dir(open_directory_to_read(fd));
        return dir ? acl_of_descriptor(dir.get(), confirm) : std::nullopt;
    }
    // A file is read through a look's descriptor, given back as a look's
    // is: a close of a descriptor of it would drop the process's locks.
    const LookFd look(NameIn{fd, entry}, O_RDONLY);
    return look ? acl_of_descriptor(look.get(), confirm) : std::nullopt;
}

FileAccess read_access(int fd, const struct stat& st, std::string_view name, mode_t given) {
    std::optional<std::string> acl = access_acl_bytes(fd, name, st.st_mode | given);
    return acl ? FileAccess(st, std::move(*acl)) : FileAccess::unknown(st);
}

AccessOf::AccessOf(int fd, const struct stat& st, std::string_view name) : fd_(fd), name_(name), st_(&st) {}

const FileAccess& AccessOf::get_where(bool always, mode_t given) const {
    const bool matters = acl_may_matter(st_->st_mode | given);
    // An answer of none believed where no ACL could matter is asked again
    // where one now could (answer_shows_none).
    const bool unconfirmed = read_ && !confirmed_ && matters && !access_->has_acl() && !access_->acl_unknown();
    if ((always || matters) && (!read_ || unconfirmed)) {
        access_ = read_access(fd_, *st_, name_, given);
        read_ = true;
        confirmed_ = matters;
    } else if (!access_) {
        access_ = FileAccess(*st_);
    }
    return *access_;
}

namespace {

// Gives the file open at `fd` the access ACL `acl` (the kernel's bytes), or
// removes its ACL where `acl` is empty, believed only once it reads back so
// through `fd`, whatever the system answered: a sandbox's filter may answer
// 0, or ENODATA to a removal, without acting. `mode` is the mode the file
// ends with: the read back is judged as any read for it (answer_shows_none),
// and a removal whose ACL cannot be read back stands only where the mode lets
// no ACL matter, as FileAccess::unproven judges an unread one. False where
// the ACL is not as asked, errno then the call's refusal, or EPERM where it
// claimed success.
bool acl_given(int fd, const std::string& acl, mode_t mode) {
    const bool removal = acl.empty();
    const bool claimed = removal ? ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA
                                 : ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
    const int refused = claimed ? EPERM : errno;
    const std::optional<std::string> now = access_acl_bytes(fd, {}, mode);
    const bool given = now ? *now == acl : removal && claimed && !acl_may_matter(mode);
    errno = refused;
    return given;
}

}  // namespace

bool give_access(int fd, const FileAccess& now, const std::string& acl, mode_t mode) {
    if (!acl.empty()) return (now.acl() == acl && !now.acl_unknown()) || acl_given(fd, acl, mode);
    bool given = !(now.has_acl() || now.acl_unknown()) || acl_given(fd, {}, mode);
    // Without its ACL the file keeps its mode, its group bits the old mask.
    if (now.permissions() != (mode & 0777) && ::fchmod(fd, mode & 0777) != 0) given = false;
    return given;
}

MadePrivate make_private(int fd) {
    // A removal not done leaves whatever a default ACL gave the file.
    const bool removed = acl_given(fd, {}, 0600);
    const int acl_error = errno;
    if (::fchmod(fd, 0600) != 0) return MadePrivate::ModeRefused;
    if (removed) return MadePrivate::Made;
    errno = acl_error;
    return MadePrivate::AclKept;
}

}  // namespace velmora::db
