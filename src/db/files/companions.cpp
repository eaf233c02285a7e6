// What a companion must be to be used, the making of missing ones, and the
// mode the engine gives one; see companions.hpp.
#include "db/files/companions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/held_files.hpp"
#include "db/files/standard_streams.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/paths.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// The size of a log index's first region, which SQLite maps and grows
// first.
constexpr off_t kSharedRegion = 32768;

bool all_zeros(const unsigned char* bytes, std::size_t n) {
    return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// Whether the first `size` bytes at `fd` are all zeros. `size` is at most a
// log index's first region.
bool wholly_zeros(int fd, off_t size) {
    unsigned char bytes[kSharedRegion];
    const auto n = static_cast<std::size_t>(size);
    return ::pread(fd, bytes, n, 0) == static_cast<ssize_t>(n) && all_zeros(bytes, n);
}

// Whether another process's SQLite is rebuilding the log index open at `fd`.
// SQLite locks the index's "in use" byte from its open for as long as it uses
// the index; nobody holds that lock on a file merely renamed to the name.
bool being_rebuilt(int fd) { return byte_locked(fd, F_GETLK, kSharedInUseByte).value_or(false); }

bool power_of_two_within(std::uint32_t n, std::uint32_t least, std::uint32_t most) {
    return n >= least && n <= most && (n & (n - 1)) == 0;
}

bool more(Access granted, Access within) { return (granted & ~within) != 0; }

// Whether the companion's group shows that its owner is a member of the
// group `gid`. Only a member can give a file that group, except where the
// directory is set-group-ID with that group and somebody outside it may
// create files in it: everybody, or a user or another group its ACL lets
// write. False where `dir` is nullptr.
bool group_shows_member(const struct stat& companion, gid_t gid, const JudgedDirectory* dir) {
    if (companion.st_gid != gid || dir == nullptr) return false;
    if ((dir->st.st_mode & S_ISGID) == 0 || dir->st.st_gid != gid) return true;
    if ((dir->st.st_mode & 0002) != 0) return false;
    const FileAccess& writers = dir->access;
    // Who else may create files there is not known.
    if (writers.unproven(kWriteAccess)) return false;
    for (const uid_t user : writers.named_users()) {
        if ((*writers.named_user(user) & kWriteAccess) != 0 && user != dir->st.st_uid) return false;
    }
    for (const gid_t group : writers.named_groups()) {
        if ((*writers.named_group(group) & kWriteAccess) != 0 && group != gid) return false;
    }
    return true;
}

// Whether the companion of status `companion`, granting `c`, grants anybody
// access that `d` does not. `dir` is the directory both lie in (nullptr
// where it cannot be looked at).
bool grants_more_than(const FileAccess& c, const FileAccess& d, const struct stat& companion,
                      const JudgedDirectory* dir) {
    if (!c.has_acl() && !d.has_acl()) {
        const mode_t cm = c.permissions();
        const mode_t dm = d.permissions();
        if ((cm & 0700 & ~dm) != 0 || (cm & 0007 & ~dm) != 0) return true;
        const mode_t group = cm & 0070;
        if (group == 0) return false;
        // A companion of the database file's group may grant it what the
        // database file grants its group; of any other group, only what the
        // database file grants everybody.
        if (c.group() == d.group()) return (group & ~dm) != 0;
        return ((group >> 3) & ~(dm & 0007)) != 0;
    }
    if (more(c.access({PartyKind::Others}), d.access({PartyKind::Others}))) return true;
    // Each user by its id, the two files' owners among them, since a
    // companion another user made grants the database file's owner its
    // access by a named entry: the most the companion may grant it within
    // the least the database file may. The opener's own access to the
    // database file is told by its credentials; the companion's owner is a
    // member of the companion's group where that group shows it. Root passes
    // every check of access whatever an entry grants it.
    std::optional<gid_t> shown_member;
    if (group_shows_member(companion, companion.st_gid, dir)) shown_member = companion.st_gid;
    std::vector<uid_t> users{c.owner(), d.owner()};
    for (const uid_t user : c.named_users()) users.push_back(user);
    for (const uid_t user : d.named_users()) users.push_back(user);
    for (const uid_t user : users) {
        if (user == 0) continue;
        const Access least = opener_is(user) ? d.granted_to(user, opener_in_group)
                                        : d.user_access(user, user == c.owner() ? shown_member : std::nullopt).least;
        if (more(c.user_access(user).most, least)) return true;
    }
    // The companion's group and each group either file names, by its own
    // entry: a group with none gets what the file grants everybody, as the
    // rule without ACLs has it. The database file's own group is compared
    // where the companion has it.
    std::vector<gid_t> groups{c.group()};
    for (const gid_t group : c.named_groups()) groups.push_back(group);
    for (const gid_t group : d.named_groups()) groups.push_back(group);
    for (const gid_t group : groups) {
        if (more(c.access({PartyKind::Group, group}), d.access({PartyKind::Group, group}))) return true;
    }
    return false;
}

// Whether `companion` grants anybody access the database file `database`
// does not. A companion whose access is not proven may grant more; one is
// compared with what the database file surely grants (FileAccess::least).
bool grants_more(const AccessOf& companion_of, const AccessOf& database_of, const JudgedDirectory* dir) {
    const FileAccess& c = companion_of.get();
    if (c.unproven()) return true;
    return grants_more_than(c, database_of.get().least(), companion_of.st(), dir);
}

// Whether `companion`, which grants_more judges to grant more, would pass
// were each ACL that could not be read none: a file whose ACL is unread
// answers as its mode alone does. Its cause is then that ACL, and no change
// of either file's mode mends it.
bool more_only_by_unread_acls(const AccessOf& companion_of, const AccessOf& database_of, const JudgedDirectory* dir) {
    const FileAccess& c = companion_of.get();
    const FileAccess& d = database_of.get();
    return (c.unproven() || d.unproven()) && !grants_more_than(c, d, companion_of.st(), dir);
}

// Whether the owner of `companion` may write the database file, as the two
// files and the directory tell it.
bool owner_may_write(const struct stat& companion, const AccessOf& database_of, const JudgedDirectory* dir) {
    const uid_t owner = companion.st_uid;
    const struct stat& database = database_of.st();
    if (opener_is(owner) || owner == database.st_uid || owner == 0 || (database.st_mode & 0002) != 0) return true;
    // A mask without write leaves every named entry and the owning group
    // without it.
    if ((database.st_mode & 0020) == 0) return false;
    const FileAccess& d = database_of.get();
    if (d.unproven(kWriteAccess)) return false;
    // A named user gets its own entry, whatever its groups.
    if (const std::optional<Access> named = d.named_user(owner)) return (*named & kWriteAccess) != 0;
    if ((d.access({PartyKind::OwningGroup}) & kWriteAccess) != 0 && group_shows_member(companion, d.group(), dir)) {
        return true;
    }
    for (const gid_t group : d.named_groups()) {
        if ((*d.named_group(group) & kWriteAccess) != 0 && group_shows_member(companion, group, dir)) return true;
    }
    return false;
}

// What a claim saw at one companion's name. A link is not followed; a name
// that cannot be looked at counts as missing.
struct Seen {
    std::string_view suffix;
    NameIn file;
    bool present = false;
    struct stat st {};

    void look() { present = ::fstatat(file.dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; }
};
using SeenCompanions = std::array<Seen, std::size(kCompanionSuffixes)>;

// One look at each companion's name beside the database `base`.
SeenCompanions look_beside(const NameIn& base) {
    SeenCompanions seen;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        seen[i].suffix = kCompanionSuffixes[i];
        seen[i].file = base.with(kCompanionSuffixes[i]);
        seen[i].look();
    }
    return seen;
}

// Removes the companions of the database `base` (every link resolved, in its
// held directory) for which `removable` holds, only while nobody uses the
// database. This look's write lock on SQLite's lock bytes of the database
// file shows that, and keeps it so until the companions are gone: a
// connection in WAL mode locks those bytes from its first read, before it
// opens the "-shm" or reads a journal. The database file is the one
// locked because every opener may lock it; a companion may not even be
// readable. Holding that lock, this process holds no other on the file, so
// the look is closed outright.
void remove_unused(const NameIn& base,
                   const std::function<bool(std::string_view suffix, const struct stat&)>& removable) {
    LookFd look(base, O_RDWR);
    if (!look || !lock_bytes(look.get(), F_WRLCK, kSqliteLockBytes, kSqliteLockLength)) return;
    look.unheld();
    for (std::string_view suffix : kCompanionSuffixes) {
        const NameIn file = base.with(suffix);
        struct stat st {};
        if (::fstatat(file.dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            removable(suffix, st)) {
            ::unlinkat(file.dir, file.name.c_str(), 0);
        }
    }
}

// Whether this process may read and write the regular file `file`.
bool may_write(const NameIn& file) { return refused_for_writing(file) == 0; }

// Removes the companions of others' that this opener may not write, while
// nobody uses the database: each one empty, or a "-shm" proven SQLite's. For
// a directory where only users who may write the database file create names.
// SQLite's last close would have removed them, but for a connection that kept
// them or a mode changed since. Where one of them cannot be proven so,
// nothing is removed, and the open is refused over it with nothing changed.
// After a removal `seen` is looked at again.
void replace_unwritable(const NameIn& base, SeenCompanions& seen) {
    auto blocking = [](const Seen& c) {
        return c.present && S_ISREG(c.st.st_mode) && !opener_is(c.st.st_uid) && !may_write(c.file);
    };
    bool blocked = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!blocking(seen[i])) continue;
        if (!holds_nothing_needed(seen[i].suffix, seen[i].file, seen[i].st)) return;
        blocked = true;
    }
    if (!blocked) return;
    remove_unused(base, [&](std::string_view suffix, const struct stat& st) {
        const NameIn file = base.with(suffix);
        return !may_write(file) && holds_nothing_needed(suffix, file, st);
    });
    for (Seen& c : seen) c.look();
}

std::string_view fault_text(CompanionFault fault) {
    switch (fault) {
        case CompanionFault::NotRegular: return " is not a regular file";
        case CompanionFault::Directory: return " is a directory, not a regular file";
        case CompanionFault::Linked: return " has more than one link: remove its other link (the rows in it stay the database's)";
        case CompanionFault::GrantsMore: return " grants access the database file does not grant";
        case CompanionFault::AclUnread: return " may grant access the database file does not grant: ";
        case CompanionFault::ForeignOwner: return " belongs to a user who may not write the database file";
        case CompanionFault::MissingForReader:
            return " is missing, and only a user who may write the database file may make it";
        case CompanionFault::Unreadable: return " may not be read by this user: an open by the database file's owner";
        case CompanionFault::NotCompanion:
            return " holds something other than SQLite's own content: move it away (it is left as it was)";
        case CompanionFault::Untied:
            return " begins as a journal SQLite kept at a commit, but nothing in it ties it to this database, and it "
                   "cannot be told from another file of this user's: move it away if it is one (it is left as it "
                   "was), else remove it";
        case CompanionFault::SuperJournal:
            return " is the journal of a transaction across several database files, which the engine never plays "
                   "back: open the database once with the program that wrote it, which finishes that transaction (it "
                   "is left as it was)";
        case CompanionFault::ReadOnlyForWriter:
            return " may only be read by this user, who may write the database file: the next open by the database "
                   "file's owner gives it the database file's mode";
        case CompanionFault::Unmakeable: return " is missing and ";
        case CompanionFault::Replaced: return " was replaced by another file while this open looked at it: open again";
        case CompanionFault::OwnerShutOut: return " could not be given an entry in its ACL for the database file's owner, user ";
        case CompanionFault::Planted:
        case CompanionFault::WriteOpenFailed: return {};
    }
    return {};
}

}  // namespace

bool others_may_create(const AccessOf& database_of, const JudgedDirectory* dir) {
    const struct stat& database = database_of.st();
    if ((database.st_mode & 0002) != 0) return false;
    if (dir == nullptr) return true;
    if ((dir->st.st_mode & 0002) != 0) return true;
    const FileAccess& writers = dir->access;
    // Who the directory lets create names is not known.
    if (writers.unproven(kWriteAccess)) return true;
    // A group that may write the directory and not the database file. The
    // database file's ACL is read only where such a group is there to judge.
    // What the database file surely grants is judged: an ACL it cannot read
    // may let the group write nothing.
    auto group_outside = [&](gid_t group) {
        return (database_of.get().least().access({PartyKind::Group, group}) & kWriteAccess) == 0;
    };
    if ((writers.access({PartyKind::OwningGroup}) & kWriteAccess) != 0 && group_outside(dir->st.st_gid)) return true;
    for (const gid_t group : writers.named_groups()) {
        if ((*writers.named_group(group) & kWriteAccess) != 0 && group_outside(group)) return true;
    }
    // A user the directory's ACL lets write, whom the database file may not
    // let write whatever its groups.
    for (const uid_t user : writers.named_users()) {
        if ((*writers.named_user(user) & kWriteAccess) != 0 && user != database.st_uid && user != 0 &&
            (database_of.get().least().user_access(user).least & kWriteAccess) == 0) {
            return true;
        }
    }
    return dir->st.st_uid != database.st_uid && dir->st.st_uid != 0;
}

std::optional<CompanionFault> structural_fault(const struct stat& companion) {
    if (S_ISDIR(companion.st_mode)) return CompanionFault::Directory;
    if (!S_ISREG(companion.st_mode)) return CompanionFault::NotRegular;
    if (companion.st_nlink != 1) return CompanionFault::Linked;
    return std::nullopt;
}

std::optional<CompanionFault> companion_fault(const AccessOf& companion, const AccessOf& database,
                                              const JudgedDirectory* directory, bool made) {
    if (auto fault = structural_fault(companion.st())) return fault;
    if (!made && directory != nullptr && planted_in_shared_directory(companion.st(), *directory)) {
        return CompanionFault::Planted;
    }
    if (grants_more(companion, database, directory)) {
        return more_only_by_unread_acls(companion, database, directory) ? CompanionFault::AclUnread
                                                                        : CompanionFault::GrantsMore;
    }
    if (!owner_may_write(companion.st(), database, directory)) return CompanionFault::ForeignOwner;
    return std::nullopt;
}

namespace {

// What the companion holds as one look sees it: plainly_companion's proofs,
// on the status `companion` taken before the look.
CompanionProof proof_in(int fd, const struct stat& companion, std::string_view file,
                                 const DatabaseShape& database) {
    // Every companion starts empty, SQLite's and the engine's alike: a log
    // before its first frame, an index before it is first mapped, a journal
    // in truncate mode after each commit.
    if (companion.st_size == 0) return CompanionProof::Sqlites;
    unsigned char start[kJournalHeader] = {};
    const std::size_t wanted =
        companion.st_size < off_t{kJournalHeader} ? static_cast<std::size_t>(companion.st_size) : sizeof start;
    if (::pread(fd, start, wanted, 0) != static_cast<ssize_t>(wanted)) return CompanionProof::None;
    const auto proven = [](bool sqlites) { return sqlites ? CompanionProof::Sqlites : CompanionProof::None; };
    if (file.ends_with(kLogSuffix)) {
        // A log's header, written with its first frame and at each restart:
        // a big-endian magic number whose last bit gives the checksums' byte
        // order.
        return proven(wanted >= 4 && begins_as_log(start));
    }
    if (file.ends_with(kSharedSuffix)) {
        unsigned char version[4];
        std::memcpy(version, &kIndexVersion, sizeof version);
        const std::size_t n = wanted < 4 ? wanted : 4;
        const bool begins_as_version = std::memcmp(start, version, n) == 0;
        // An index SQLite has built: its header begins with the version in
        // the machine's byte order.
        if (n == 4 && begins_as_version) return CompanionProof::Sqlites;
        // An index the first connection found stale: SQLite cuts it to 3
        // bytes, which keep their old content, before it rebuilds it.
        if (companion.st_size == 3) return proven(begins_as_version || all_zeros(start, 3));
        // An index whose rebuilder was killed before the header: SQLite
        // grows it a page of zeros at a time and writes the header last.
        if (companion.st_size <= kSharedRegion && wholly_zeros(fd, companion.st_size)) return CompanionProof::Sqlites;
        // An index another process is rebuilding: whole pages, zeros where
        // the header goes, and that process's lock on the index. Other files
        // of zeros are somebody's images.
        return proven(n == 4 && all_zeros(start, 4) && companion.st_size % 4096 == 0 && being_rebuilt(fd));
    }
    if (file.ends_with(kJournalSuffix)) {
        // A journal whose records are on the disk: SQLite writes the magic
        // number once it has synced them (syncJournal). It stays while the
        // transaction is open, and in the hot journal a kill leaves.
        if (wanted >= 8 && std::memcmp(start, kJournalMagic, 8) == 0) return CompanionProof::Sqlites;
        // A journal kept at a commit or rollback, its header zeroed. It is
        // SQLite's only where its content ties it to this database
        // (kept_journal.hpp), and it is then used as it stands, never changed.
        if (all_zeros(start, wanted)) {
            switch (judge_kept_journal(fd, companion.st_size, database)) {
                case KeptJournal::Kept: return CompanionProof::KeptAtCommit;
                case KeptJournal::Untied: return CompanionProof::Untied;
                case KeptJournal::Zeros: return CompanionProof::None;
            }
        }
        if (wanted < kJournalHeader || !all_zeros(start, 8)) return CompanionProof::None;
        // A journal begun, its records not yet on the disk (writeJournalHdr,
        // before syncJournal): zeros in place of the magic number and record
        // count, then the nonce, the database's size, a sector size that is a
        // power of two, and the database's page size (any, where the database
        // holds no page yet).
        const std::uint32_t sector = big_endian(start + 20);
        const std::uint32_t page = big_endian(start + 24);
        if (!power_of_two_within(sector, 512, 65536)) return CompanionProof::None;
        return proven(database.page_size == 0 ? power_of_two_within(page, 512, 65536) : page == database.page_size);
    }
    return CompanionProof::None;
}

// Whether the file of status `before` is as it was: its size and the times
// of its last change. A cut, a growth and a write through a descriptor all
// change them.
bool unchanged(const struct stat& before, const struct stat& now) {
    return before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == now.st_mtim.tv_nsec && before.st_ctim.tv_sec == now.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// SQLite of another process may change a companion while it is read: the
// first connection of a database since every one closed cuts its "-shm" to 3
// bytes and grows it again, and a read the cut made short proves nothing. A
// read that proves nothing of a file that changed meanwhile is made again on
// its new status, at most this many times in all.
constexpr int kLooks = 8;

}  // namespace

CompanionProof plainly_companion(int fd, const struct stat& companion, std::string_view file,
                                 const DatabaseShape& database) {
    struct stat status = companion;
    for (int look = 1;; ++look) {
        const CompanionProof proof = proof_in(fd, status, file, database);
        struct stat now {};
        if (proof != CompanionProof::None || look == kLooks || ::fstat(fd, &now) != 0 || unchanged(status, now)) {
            return proof;
        }
        status = now;
    }
}

bool holds_nothing_needed(std::string_view suffix, const NameIn& file, const struct stat& st) {
    if (st.st_size == 0) return true;
    if (suffix != kSharedSuffix) return false;
    // Somebody else's file of zeros under the name proves nothing.
    const LookFd fd(file, O_RDONLY);
    if (!fd) return false;
    struct stat now {};
    return ::fstat(fd.get(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
           plainly_companion(fd.get(), now, file.name, {}) == CompanionProof::Sqlites;
}

bool serves_a_private_database(const NameIn& base, std::string_view suffix) {
    const NameIn file = base.with(suffix);
    struct stat st {};
    // One that grants others more than the new database would be given its mode only at the next
    // open, after whoever it lets in may have opened it.
    return ::fstatat(file.dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !structural_fault(st) &&
           private_file_of_ours(st) && holds_nothing_needed(suffix, file, st);
}

bool names_super_journal(int fd, const struct stat& journal) {
    // The journal's last 16 bytes hold the name's length, its checksum and
    // the magic number; the name comes before them. SQLite's readSuperJournal
    // reads the name into a buffer of the VFS's longest path plus one, which
    // the name and its NUL must fit.
    const off_t size = journal.st_size;
    unsigned char tail[16];
    if (size < off_t{sizeof tail} || ::pread(fd, tail, sizeof tail, size - 16) != static_cast<ssize_t>(sizeof tail) ||
        std::memcmp(tail + 8, kJournalMagic, sizeof kJournalMagic) != 0) {
        return false;
    }
    const std::uint32_t length = big_endian(tail);
    if (length == 0 || off_t{length} > size - 16 || length > longest_sqlite_path()) return false;
    std::vector<unsigned char> name(length);
    if (::pread(fd, name.data(), length, size - 16 - length) != static_cast<ssize_t>(length)) return false;
    // SQLite adds the name's bytes as `char` into an unsigned 32-bit sum,
    // both where it writes the name and where it reads it. Where `char` is
    // signed, a byte above 0x7f counts as negative. A sum of unsigned bytes
    // would miss every name beyond ASCII (a directory named in UTF-8), and
    // SQLite would reach that path. A name whose sum does not match is no
    // name to SQLite.
    std::uint32_t sum = 0;
    for (unsigned char c : name) sum += static_cast<std::uint32_t>(static_cast<char>(c));
    // SQLite takes the name as a C string. One whose first byte is NUL is
    // none, and the journal is played back as any other; one with a NUL
    // further in names the path before it.
    return sum == big_endian(tail + 4) && name[0] != 0;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

GivenMode give_database_mode(int fd, const AccessOf& companion_of, const AccessOf& database_of, bool made) {
    const struct stat& companion = companion_of.st();
    const struct stat& database = database_of.st();
    const mode_t mode = database.st_mode & 0777;
    // A file just made gets the database file's ACL whatever it grants, and
    // loses its own, which a directory's default ACL gives every new file.
    // Elsewhere each is read where the mode given would let it grant more
    // than the owner's access.
    const FileAccess& wanted = made ? database_of.whole() : database_of.get();
    const FileAccess& now = made ? companion_of.whole() : companion_of.get_given(mode);
    const bool root = ::geteuid() == 0;
    // Root's companion ends as the database file's owner's: the engine gives
    // a file it made that owner, and SQLite gives it each log, journal and
    // index it opens as root. Anybody else's stays its own.
    const uid_t owner = root ? database.st_uid : companion.st_uid;
    if (root && made && (companion.st_uid != database.st_uid || companion.st_gid != database.st_gid) &&
        ::fchown(fd, database.st_uid, database.st_gid) != 0) {}
    // Where the database file's access cannot be given whole (its ACL unread,
    // an ACL or a group the system will not set): what it surely grants its
    // owner and everybody else, and no group bits, which may be a mask.
    auto give_what_is_sure = [&] { give_access(fd, now, {}, wanted.least().permissions() & ~mode_t{0070}); };
    if (wanted.unproven()) {
        give_what_is_sure();
        return owner == database.st_uid ? GivenMode::Given : GivenMode::OwnerShutOut;
    }
    // The database file's ACL byte for byte would grant its entry for the
    // owner to this companion's owner, and the database file's owner only
    // others' entry: a companion of another owner's gets it party by party.
    const bool another_owner = wanted.has_acl() && owner != database.st_uid;
    std::string acl = another_owner ? wanted.acl_owned_by(owner, wanted.granted_to(owner, opener_in_group)) : wanted.acl();
    const bool group_shared = wanted.access({PartyKind::OwningGroup}) != 0;
    if (!root && group_shared && companion.st_gid != database.st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), database.st_gid) != 0) {
        // Not a member of the database file's group: that group's access
        // would go to the process's own group instead.
        if (acl.empty()) {
            give_what_is_sure();
            return GivenMode::Given;
        }
        acl = FileAccess(database, acl).acl_without_owning_group();
    }
    // An ACL the system will not set leaves the companion with no access for
    // anybody its entries name: the database file's owner among them, where
    // the companion is another user's.
    if (!give_access(fd, now, acl, mode) && !acl.empty()) {
        give_what_is_sure();
        if (another_owner) return GivenMode::OwnerShutOut;
    }
    return GivenMode::Given;
}

namespace {

// Gives the opener's own empty journal kept beside the database the database
// file's access, its ACL included, as SQLite's opens give the log and its
// index theirs: in WAL mode SQLite never opens the journal, so a change of the
// database file's access (`setfacl -m u:<uid>:rw`) would leave it behind.
// Only where the two may differ (its mode, its group, or its ACL where one
// may matter), and only while the name is still that empty regular file of
// one link, judged and changed through a look's descriptor: an empty file
// holds nothing, and SQLite writes a journal over whatever it finds.
void follow_database_access(const Seen& journal, const AccessOf& database_of) {
    const struct stat& st = journal.st;
    if (!journal.present || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != 0 || !opener_is(st.st_uid)) {
        return;
    }
    const struct stat& database = database_of.st();
    const mode_t mode = database.st_mode & 0777;
    if ((st.st_mode & 0777) == mode) {
        if (!acl_may_matter(mode)) return;
        const FileAccess& wanted = database_of.get();
        const AccessOf kept(journal.file.dir, st, journal.file.name);
        const bool group_given = st.st_gid == database.st_gid || wanted.access({PartyKind::OwningGroup}) == 0;
        if (group_given && !wanted.unproven() && !kept.get().unproven() && wanted.acl() == kept.get().acl()) return;
    }
    const LookFd fd(journal.file, O_RDONLY);
    struct stat now {};
    if (!fd || ::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !S_ISREG(now.st_mode) || now.st_nlink != 1 || now.st_size != 0) {
        return;
    }
    give_database_mode(fd.get(), AccessOf(fd.get(), now), database_of, false);
}

// The opener's own journal kept beside the database, as `seen` shows it,
// follows the database file's access.
void follow_kept_journal(const SeenCompanions& seen, const AccessOf& database_of) {
    for (const Seen& c : seen) {
        if (c.suffix == kJournalSuffix) follow_database_access(c, database_of);
    }
}

// The other link of the companion `file` (seen with two links), as refusals
// show it, where it lies in the database's directory and the file there now
// is the one seen, holding SQLite's own content: removing that link leaves
// the companion whole under its name. Nothing otherwise: where the content is
// another file's (a key given the companion's name), the other link is that
// file's own name.
std::optional<std::string> other_link_beside(const HeldDatabase& db, const NameIn& file, const CompanionFile& seen) {
    if (seen.links != 2) return std::nullopt;
    const LookFd fd(file, O_RDONLY);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != seen.dev || st.st_ino != seen.ino ||
        plainly_companion(fd.get(), st, file.name, {}) != CompanionProof::Sqlites) {
        return std::nullopt;
    }
    const std::vector<std::string> others = other_names_in(file.dir, st, file.name);
    if (others.size() != 1) return std::nullopt;
    return db.shown_name(others.front());
}

// Which ACL kept the companion `file`, shown as `shown`, from being proven
// to grant no more than the database of `db`, the two of status `st` and
// `database` (nullptr where they could not be looked at), and where the open
// can prove it, as the walk says of a directory whose ACL is unread.
std::string unread_acls_text(const HeldDatabase& db, const std::string& shown, const std::optional<NameIn>& file,
                             const struct stat* st, const struct stat* database) {
    const bool database_unread = database != nullptr && AccessOf(db.dir(), *database, db.name).get().unproven();
    // The companion's own is named wherever it is not shown to be read.
    const bool companion_unread =
        !database_unread || !file || st == nullptr || AccessOf(file->dir, *st, file->name).get().unproven();
    std::string text;
    if (companion_unread && database_unread) {
        text = "the ACLs of " + shown + " and the database file could not be read, so who their group bits let open "
               "them is not known";
    } else if (companion_unread) {
        text = "the ACL of " + shown + " could not be read, so who its group bits let open it is not known";
    } else {
        text = "the database file's ACL could not be read, so who its group bits let open it is not known";
    }
    return text + ": open the database where the system lets ACLs be read";
}

}  // namespace

std::string companion_refusal(const HeldDatabase& db, const std::string& companion, CompanionFault fault,
                              mode_t mode, int error, const CompanionFile& seen) {
    std::string shown = companion;
    std::optional<NameIn> file;
    for (std::string_view suffix : kCompanionSuffixes) {
        if (companion == db.sqlite_name(suffix)) {
            shown = db.shown_companion(suffix);
            file = db.in(suffix);
        }
    }
    const std::string& directory = db.directory_shown;
    if (fault == CompanionFault::Planted) {
        struct stat dir {};
        if (::fstat(db.dir(), &dir) != 0) dir = {};
        return planted_entry_refusal(shown, directory, judged_directory(db.dir(), dir));
    }
    if (fault == CompanionFault::Linked && file) {
        if (auto other = other_link_beside(db, *file, seen)) {
            return shown + " has more than one link, " + *other +
                   ": remove that link (the rows in it stay the database's)";
        }
    }
    if (fault == CompanionFault::WriteOpenFailed) return shown + ": " + std::strerror(error);
    struct stat database {};
    const bool database_seen = ::fstatat(db.dir(), db.name.c_str(), &database, AT_SYMLINK_NOFOLLOW) == 0;
    // The companion as it stands now, for the texts that name its owner.
    struct stat st {};
    const bool companion_seen =
        file && database_seen && ::fstatat(file->dir, file->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only its owner's open gives a companion the database file's access: the
    // database file's owner mends no companion of another user's.
    if (fault == CompanionFault::Unreadable && companion_seen && st.st_uid != database.st_uid) {
        return shown + " may not be read by this user: an open by its owner, user " + std::to_string(st.st_uid) +
               ", gives it the database file's access";
    }
    if (fault == CompanionFault::ReadOnlyForWriter) {
        shown.append(" (mode " + mode_text(mode) + ")");
        if (companion_seen && st.st_uid != database.st_uid) {
            return shown + " may only be read by this user, who may write the database file: an open by its owner, "
                           "user " + std::to_string(st.st_uid) + ", gives it the database file's access";
        }
    }
    const std::size_t named = shown.size();
    shown.append(fault_text(fault));
    if (fault == CompanionFault::Unreadable) {
        // An owner's open that cannot read the database file's ACL gives it
        // only what the database file surely grants: its owner's access.
        // Each new connection of that program gives it so again.
        if (database_seen) shown.append(", user " + std::to_string(database.st_uid));
        shown.append(", gives it the database file's mode where that open can read the database file's ACL, once no "
                     "program of the owner's that cannot read it has the database open (in a sandbox, such a program "
                     "gives it the owner's access alone)");
    }
    if (fault == CompanionFault::AclUnread) {
        shown.append(unread_acls_text(db, shown.substr(0, named), file, companion_seen ? &st : nullptr,
                                      database_seen ? &database : nullptr));
    }
    // A sticky directory keeps everybody but a name's owner, the directory's
    // owner and root from removing it: the database's owner among them, who
    // would otherwise be told nothing it can do.
    struct stat dir {};
    if ((fault == CompanionFault::GrantsMore || fault == CompanionFault::ForeignOwner) && companion_seen &&
        ::fstat(db.dir(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && ::geteuid() != 0 && !opener_is(st.st_uid) &&
        !opener_is(dir.st_uid)) {
        const JudgedDirectory judged = judged_directory(db.dir(), dir);
        if (!owner_may_write(st, AccessOf(db.dir(), database, db.name), &judged)) {
            shown.append(": its owner, user " + std::to_string(st.st_uid) + ", or root may remove it, since the sticky "
                         "bit on " + directory + " keeps this user from doing so");
        }
    }
    if (fault == CompanionFault::Unmakeable) {
        shown.append(directory + " may not be written by this user");
        // In the owner's own directory SQLite makes the log at the owner's
        // open and removes it at the owner's last close: this user opens only
        // in between, until the database lies where the engine keeps them.
        if (database_seen && !opener_is(database.st_uid) && ::fstat(db.dir(), &dir) == 0 &&
            dir.st_uid == database.st_uid) {
            shown.append(": it lies there only while a program of the database file's owner, user " +
                         std::to_string(database.st_uid) +
                         ", has the database open; in a sticky directory of root's that a group of both users may "
                         "write, the engine makes the companions ahead and keeps them, so that this user may open it "
                         "whoever has it open");
        }
    }
    if (fault == CompanionFault::OwnerShutOut) {
        shown.append((database_seen ? std::to_string(database.st_uid) : std::string("?")) +
                     ", who could not open it without one: an open by the database file's owner makes the "
                     "companions first");
    }
    return shown;
}

void MadeCompanions::take_back(std::span<const MadeCompanion> also) noexcept {
    auto made = [&](std::string_view suffix, const struct stat& st) {
        auto same = [&](const MadeCompanion& m) {
            return !m.suffix.empty() && m.suffix == suffix && st.st_dev == m.dev && st.st_ino == m.ino;
        };
        return std::any_of(made_.begin(), made_.end(), same) || std::any_of(also.begin(), also.end(), same);
    };
    const bool any = !made_.empty() || std::any_of(also.begin(), also.end(), [](const MadeCompanion& m) {
        return !m.suffix.empty();
    });
    if (any && db_.directory) {
        remove_unused({db_.dir(), db_.name}, [&](std::string_view suffix, const struct stat& st) {
            // A "-shm" holds only SQLite's index and goes whatever its size.
            // A "-wal" or "-journal" with content holds the database's rows.
            return made(suffix, st) && (suffix == kSharedSuffix || st.st_size == 0);
        });
    }
    made_.clear();
}

std::expected<MadeCompanions, std::string> claim_companions(const HeldDatabase& db) {
    MadeCompanions made;
    // Whatever SQLite's opens make later is taken back through the claim.
    made.db_ = db;
    const NameIn base{db.dir(), db.name};
    struct stat database {};
    // A database that cannot be looked at is SQLite's to report.
    if (::fstatat(base.dir, base.name.c_str(), &database, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(database.st_mode)) {
        return made;
    }
    // The database file's access, read once for every companion judged or
    // made here.
    const AccessOf database_access(base.dir, database, base.name);
    // A user who may not write it makes nothing beside it: the owner could
    // neither use nor remove what that user made. Its own kept journal
    // follows the database file's access all the same, as SQLite's opens give
    // the log and its index theirs: an owner that took its own write away
    // would otherwise leave a journal granting it more than the database.
    if (refused_for_writing(base) != 0) {
        follow_kept_journal(look_beside(base), database_access);
        return made;
    }
    struct stat dir_status {};
    std::optional<JudgedDirectory> dir;
    if (::fstat(base.dir, &dir_status) == 0) dir = judged_directory(base.dir, dir_status);
    const JudgedDirectory* known_dir = dir ? &*dir : nullptr;
    made.keep_ = others_may_create(database_access, known_dir);
    SeenCompanions seen = look_beside(base);
    if (!made.keep_ && ::geteuid() != 0) replace_unwritable(base, seen);
    // What somebody else left there is refused before anything is made
    // beside it. The opener's own companions are judged, and given the
    // database file's mode, when SQLite opens them.
    auto refusal = [&]() -> std::optional<std::string> {
        for (const Seen& c : seen) {
            if (!c.present || opener_is(c.st.st_uid)) continue;
            const AccessOf companion(c.file.dir, c.st, c.file.name);
            // A companion whose access cannot be proven here is judged on
            // the descriptor SQLite opens, where it may be.
            if (companion.get().unproven()) continue;
            if (auto fault = companion_fault(companion, database_access, known_dir)) {
                return companion_refusal(db, db.sqlite_name(c.suffix), *fault, c.st.st_mode, 0,
                                         {c.st.st_dev, c.st.st_ino, c.st.st_nlink});
            }
        }
        return std::nullopt;
    };
    if (auto refused = refusal()) return std::unexpected(std::move(*refused));
    follow_kept_journal(seen, database_access);
    if (!made.keep_) return made;
    // Reserved before anything is made, so that recording a made companion
    // cannot fail and each one made can be taken back.
    made.made_.reserve(std::size(kCompanionSuffixes));
    std::optional<std::string> shut_out;
    for (const Seen& c : seen) {
        if (c.present || shut_out) continue;
        // Made private, and only then given the database file's access: a
        // directory's default ACL or the maker's group would otherwise let
        // somebody open the new file first and read every row later written
        // to it through that descriptor.
        core::OwnedFd fd(open_beyond_standard_streams(
            [&] {
                return ::openat(c.file.dir, c.file.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kMadePrivate);
            },
            Opened::NewFile));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0) {
            made.made_.push_back({c.suffix, st.st_dev, st.st_ino});
            if (give_database_mode(fd.get(), AccessOf(fd.get(), st), database_access, true) == GivenMode::OwnerShutOut) {
                shut_out = companion_refusal(db, db.sqlite_name(c.suffix), CompanionFault::OwnerShutOut);
            }
        }
        // Closed as a new file: a connection of another pool of this process
        // may have opened and locked it since it was made.
        close_new_file(fd.release());
    }
    if (shut_out) {
        made.take_back();
        return std::unexpected(std::move(*shut_out));
    }
    // A file somebody else raced into a name meanwhile is refused at once,
    // before any row is written, not at some later open.
    seen = look_beside(base);
    if (auto refused = refusal()) {
        made.take_back();
        return std::unexpected(std::move(*refused));
    }
    return made;
}

}  // namespace velmora::db
