// Tests of what a file grants each party by its access ACL or its mode: the
// kernel's bytes parsed, the mask applied to the owning group's and every
// named entry, the range a user of unknown groups may have, the ACL given
// party by party to a file of another owner's, and the ACL given to a file
// and read back through a descriptor or a name.
#include "db/files/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::db::Access;
using velmora::db::FileAccess;
using velmora::db::Party;
using velmora::db::PartyKind;
using velmora::testing::TempDir;

constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNobody = 0xFFFFFFFF;

struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id = kNobody;
};

// The kernel's bytes of an ACL of `entries`, in the kernel's order.
std::string acl_bytes(const std::vector<Entry>& entries) {
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    };
    put(2, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

struct stat status_of(mode_t mode, uid_t uid = 1000, gid_t gid = 100) {
    struct stat st {};
    st.st_mode = S_IFREG | mode;
    st.st_uid = uid;
    st.st_gid = gid;
    return st;
}

// The fault's ACL: shared with user 1001, the group kept out, the mask rw- (mode 0660).
const std::vector<Entry> kSharedWithOne = {
    {kUserObj, 6}, {kUser, 6, 1001}, {kGroupObj, 0}, {kMask, 6}, {kOther, 0}};

TEST(FileAccess, TheMaskLimitsTheOwningGroupAndEveryNamedEntryButNotTheOwnerNorOthers) {
    const FileAccess access(status_of(0614), acl_bytes({{kUserObj, 6}, {kUser, 7, 1001}, {kGroupObj, 6},
                                                        {kGroup, 7, 200}, {kMask, 1}, {kOther, 4}}));
    ASSERT_TRUE(access.has_acl());
    EXPECT_EQ(access.access({PartyKind::Owner}), 6u);
    EXPECT_EQ(access.access({PartyKind::OwningGroup}), 0u);  // rw- within --x
    EXPECT_EQ(access.access({PartyKind::Others}), 4u);
    EXPECT_EQ(access.named_user(1001), std::optional<Access>(1));
    EXPECT_EQ(access.named_group(200), std::optional<Access>(1));
    EXPECT_EQ(access.named_user(1002), std::nullopt);
    // A user or group without an entry of its own gets others'.
    EXPECT_EQ(access.access({PartyKind::User, 1002}), 4u);
    EXPECT_EQ(access.access({PartyKind::Group, 300}), 4u);
    EXPECT_EQ(access.access({PartyKind::User, 1000}), 6u);  // the owner by id
}

TEST(FileAccess, WithoutAnAclTheModeTellsEachParty) {
    const FileAccess access(status_of(0640));
    EXPECT_FALSE(access.has_acl());
    EXPECT_EQ(access.access({PartyKind::OwningGroup}), 4u);
    EXPECT_EQ(access.access({PartyKind::Group, 100}), 4u);
    EXPECT_EQ(access.access({PartyKind::Group, 101}), 0u);
    EXPECT_TRUE(access.named_users().empty());
    EXPECT_EQ(access.permissions(), mode_t{0640});
}

TEST(FileAccess, BytesTheKernelNeverWritesCountAsNoAcl) {
    std::string wrong_version = acl_bytes(kSharedWithOne);
    wrong_version[0] = 1;
    std::string cut = acl_bytes(kSharedWithOne);
    cut.pop_back();
    for (const std::string& bytes : {wrong_version, cut, std::string("\x02\x00", 2)}) {
        const FileAccess access(status_of(0660), bytes);
        EXPECT_FALSE(access.has_acl());
        EXPECT_EQ(access.access({PartyKind::OwningGroup}), 6u);  // the mode's group bits
    }
}

TEST(FileAccess, AUserOfUnknownGroupsMayHaveFromTheLeastToTheMostOfOthersAndTheGroupsEntries) {
    const FileAccess access(status_of(0664), acl_bytes({{kUserObj, 6}, {kUser, 0, 1001}, {kGroupObj, 6},
                                                        {kGroup, 2, 200}, {kMask, 6}, {kOther, 4}}));
    const auto stranger = access.user_access(1002);
    EXPECT_EQ(stranger.least, 0u);  // others r--, the named group -w-: nothing both grant
    EXPECT_EQ(stranger.most, 6u);
    const auto named = access.user_access(1001);  // its own entry, whatever its groups
    EXPECT_EQ(named.least, 0u);
    EXPECT_EQ(named.most, 0u);
    const auto owner = access.user_access(1000);
    EXPECT_EQ(owner.least, 6u);
}

// Who may write a file, by another process's user and groups: a named entry
// of the user's own stands whatever its groups grant; a member of any of the
// file's groups gets what one of their entries grants, others' entry no
// longer counting; the mask limits all but the owner and others.
struct WriterCase {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;
    bool writes;
};

class MayGrantWriting : public ::testing::TestWithParam<WriterCase> {};

TEST_P(MayGrantWriting, AsTheKernelWould) {
    // Owner rw-, user 1001 rw-, user 1003 r--, group 100 r--, group 200 rw-, mask rw-, others -w-.
    const FileAccess access(status_of(0662), acl_bytes({{kUserObj, 6}, {kUser, 6, 1001}, {kUser, 4, 1003},
                                                        {kGroupObj, 4}, {kGroup, 6, 200}, {kMask, 6}, {kOther, 2}}));
    const WriterCase& c = GetParam();
    EXPECT_EQ(access.may_grant(c.uid, c.groups, velmora::db::kWriteAccess), c.writes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    FileAccess, MayGrantWriting,
    ::testing::Values(WriterCase{"the owner", 1000, {}, true}, WriterCase{"a named user", 1001, {100}, true},
                      WriterCase{"a named reader in a writing group", 1003, {200}, false},
                      WriterCase{"a member of the owning group", 1002, {100}, false},
                      WriterCase{"a member of a named group", 1002, {100, 200}, true},
                      WriterCase{"in none of its groups", 1002, {300}, true}),
    [](const ::testing::TestParamInfo<WriterCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(FileAccess, WhatAnUnreadAclMayGrantItMayGrantWhereItsModeLetsItMatter) {
    EXPECT_TRUE(FileAccess::unknown(status_of(0660)).may_grant(1002, {300}, velmora::db::kWriteAccess));
    // A mode that grants nobody but the owner anything: no ACL can add to it.
    EXPECT_FALSE(FileAccess::unknown(status_of(0600)).may_grant(1002, {100}, velmora::db::kWriteAccess));
}

TEST(FileAccess, TheAclWithoutTheOwningGroupGrantsThatGroupNothingAndKeepsTheRest) {
    const FileAccess access(status_of(0660), acl_bytes({{kUserObj, 6}, {kUser, 6, 1001}, {kGroupObj, 6},
                                                        {kMask, 6}, {kOther, 0}}));
    const FileAccess without(status_of(0660), access.acl_without_owning_group());
    EXPECT_EQ(without.access({PartyKind::OwningGroup}), 0u);
    EXPECT_EQ(without.named_user(1001), std::optional<Access>(6));
    EXPECT_EQ(without.acl().size(), access.acl().size());
}

// A companion another user made carries the database file's ACL party by
// party: its owner's entry grants what the database file grants that user,
// the database file's owner gets a named entry with its own access, and the
// maker's named entry goes; the rest keep what the mask let them grant, and
// the mask is what they grant together. Each party then gets what it gets
// from the database file.
struct OwnedByCase {
    const char* name;
    mode_t mode;
    std::vector<Entry> database;
    uid_t maker;
    Access maker_access;
    std::vector<Entry> companion;
    Access companion_mask;
};

class AclOwnedBy : public ::testing::TestWithParam<OwnedByCase> {};

TEST_P(AclOwnedBy, GrantsEachPartyWhatTheDatabaseFileGrantsIt) {
    const OwnedByCase& c = GetParam();
    const FileAccess database(status_of(c.mode), acl_bytes(c.database));
    const std::string given = database.acl_owned_by(c.maker, c.maker_access);
    EXPECT_EQ(given, acl_bytes(c.companion));
    // The companion's mode follows its ACL: the owner's entry, the mask and
    // others'.
    const FileAccess companion(status_of(c.maker_access << 6 | c.companion_mask << 3 | (c.mode & 07), c.maker), given);
    EXPECT_EQ(companion.user_access(c.maker).least, c.maker_access);
    for (const uid_t user : {uid_t{1000}, uid_t{1001}, uid_t{1002}, uid_t{1003}}) {
        if (user == c.maker) continue;
        EXPECT_EQ(companion.user_access(user).least, database.user_access(user).least) << "user " << user;
        EXPECT_EQ(companion.user_access(user).most, database.user_access(user).most) << "user " << user;
    }
    EXPECT_EQ(companion.access({PartyKind::OwningGroup}), database.access({PartyKind::OwningGroup}));
    EXPECT_EQ(companion.access({PartyKind::Others}), database.access({PartyKind::Others}));
}

INSTANTIATE_TEST_SUITE_P(
    FileAccess, AclOwnedBy,
    ::testing::Values(
        // The fault: 0600 shared with 1001 by setfacl -m u:1001:rw.
        OwnedByCase{"SharedWithTheMaker", 0660, kSharedWithOne, 1001, 6,
                    {{kUserObj, 6}, {kUser, 6, 1000}, {kGroupObj, 0}, {kMask, 6}, {kOther, 0}}, 6},
        // Another named user keeps its entry; the mask of r-- kept the
        // owning group's rw- to r--, which it keeps under the wider mask the
        // owner's rw- entry needs.
        OwnedByCase{"AMaskNarrowerThanTheOwner", 0640,
                    {{kUserObj, 6}, {kUser, 4, 1001}, {kUser, 6, 1002}, {kGroupObj, 6}, {kMask, 4}, {kOther, 0}},
                    1001, 4,
                    {{kUserObj, 4}, {kUser, 6, 1000}, {kUser, 4, 1002}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}}, 6},
        // A maker let in by a named group: the group's entry stays.
        OwnedByCase{"AMakerOfANamedGroup", 0660,
                    {{kUserObj, 6}, {kGroupObj, 0}, {kGroup, 6, 300}, {kMask, 6}, {kOther, 0}}, 1002, 6,
                    {{kUserObj, 6}, {kUser, 6, 1000}, {kGroupObj, 0}, {kGroup, 6, 300}, {kMask, 6}, {kOther, 0}}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileAccess, AUserShownInOneOfTheFilesGroupsHasAtLeastWhatThatGroupsEntryGrants) {
    const FileAccess access(status_of(0660), acl_bytes({{kUserObj, 6}, {kGroupObj, 4}, {kGroup, 6, 300}, {kMask, 6},
                                                        {kOther, 0}}));
    EXPECT_EQ(access.user_access(1002).least, 0u);  // in none of its groups, as far as is known
    EXPECT_EQ(access.user_access(1002, gid_t{300}).least, 6u);
    EXPECT_EQ(access.user_access(1002, gid_t{100}).least, 4u);  // the owning group
    EXPECT_EQ(access.user_access(1002, gid_t{999}).least, 0u);  // a group the file does not know
}

// What the kernel grants a user whose groups are known: its own entry where
// it has one, else one of its groups' entries, else others'.
bool in_300(gid_t gid) { return gid == 300; }
bool in_none(gid_t) { return false; }

TEST(FileAccess, AUserOfKnownGroupsIsGrantedWhatTheKernelGrantsIt) {
    const FileAccess access(status_of(0664), acl_bytes({{kUserObj, 6}, {kUser, 0, 1001}, {kGroupObj, 6},
                                                        {kGroup, 2, 300}, {kMask, 6}, {kOther, 4}}));
    EXPECT_EQ(access.granted_to(1000, in_300), 6u);
    EXPECT_EQ(access.granted_to(1001, in_300), 0u);
    EXPECT_EQ(access.granted_to(1002, in_300), 2u);
    EXPECT_EQ(access.granted_to(1002, in_none), 4u);
}

// An ACL given to a file through its descriptor reads back through that
// descriptor, through the entry's name in its directory's O_PATH descriptor
// and through the file's own O_PATH descriptor, which fgetxattr refuses (its
// link in /proc reaches it); removed, the file has none and grants what its
// mode says.
TEST(FileAccess, AnAclGivenReadsBackThroughTheFileAndItsNameAndGoesWithNone) {
    TempDir dir;
    const std::string path = dir.path() + "/shop.db-wal";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string wanted = acl_bytes(kSharedWithOne);
    if (::fsetxattr(fd, "system.posix_acl_access", wanted.data(), wanted.size(), 0) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EOPNOTSUPP) GTEST_SKIP() << "the temporary directory's file system keeps no ACL";
        FAIL() << "fsetxattr: " << err;
    }
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode_t{0660});
    const int path_fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    const int dir_fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(path_fd, 0);
    ASSERT_GE(dir_fd, 0);
    EXPECT_EQ(velmora::db::access_acl_bytes(fd, {}, st.st_mode), std::optional<std::string>(wanted));
    EXPECT_EQ(velmora::db::access_acl_bytes(dir_fd, "shop.db-wal", st.st_mode), std::optional<std::string>(wanted));
    EXPECT_EQ(velmora::db::access_acl_bytes(path_fd, {}, st.st_mode), std::optional<std::string>(wanted));
    const FileAccess now = velmora::db::read_access(fd, st);
    EXPECT_EQ(now.access({PartyKind::OwningGroup}), 0u);
    EXPECT_TRUE(velmora::db::give_access(fd, now, {}, 0640));
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(velmora::db::access_acl_bytes(fd, {}, st.st_mode), std::optional<std::string>(""));
    EXPECT_FALSE(velmora::db::read_access(fd, st).acl_unknown());
    EXPECT_EQ(st.st_mode & 0777, mode_t{0640});
    ::close(dir_fd);
    ::close(path_fd);
    ::close(fd);
}

// A directory's ACL reads through the directory's own O_PATH descriptor, as
// the walk holds it.
TEST(FileAccess, ADirectorysAclReadsThroughItsOPathDescriptor) {
    TempDir dir;
    const std::string wanted = acl_bytes({{kUserObj, 7}, {kUser, 7, 1001}, {kGroupObj, 5}, {kMask, 7}, {kOther, 5}});
    if (::setxattr(dir.path().c_str(), "system.posix_acl_access", wanted.data(), wanted.size(), 0) != 0) {
        if (errno == EOPNOTSUPP) GTEST_SKIP() << "the temporary directory's file system keeps no ACL";
        FAIL() << "setxattr: " << errno;
    }
    const int dir_fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    EXPECT_EQ(velmora::db::access_acl_bytes(dir_fd, {}, 0775), std::optional<std::string>(wanted));
    ::close(dir_fd);
}

// What a file whose ACL could not be read may grant, asked of the one place
// that decides it: through an ACL a mode grants nothing beyond its group bits
// (the mask) and its other bits, so where those hold none of the access asked
// about the file is judged by its mode; else what it surely grants is its
// owner's access alone.
struct UnreadAclCase {
    const char* name;
    mode_t mode;
    Access asked;
    bool unproven;
};

class UnreadAcl : public ::testing::TestWithParam<UnreadAclCase> {};

TEST_P(UnreadAcl, IsJudgedByItsModeWhereItsGroupAndOtherBitsHoldNoneOfTheAccess) {
    const UnreadAclCase& c = GetParam();
    const FileAccess access = FileAccess::unknown(status_of(c.mode));
    EXPECT_TRUE(access.acl_unknown());
    EXPECT_EQ(access.unproven(c.asked), c.unproven);
    const FileAccess surely = access.least();
    EXPECT_FALSE(surely.unproven());
    EXPECT_EQ(surely.access({PartyKind::Owner}), (c.mode >> 6) & 07);
    const mode_t kept = access.unproven() ? (c.mode & 0700) : c.mode;
    EXPECT_EQ(surely.permissions(), kept);
    EXPECT_EQ(surely.user_access(1001).most, kept & 07);
}

INSTANTIATE_TEST_SUITE_P(
    FileAccess, UnreadAcl,
    ::testing::Values(UnreadAclCase{"PrivateFile", 0600, velmora::db::kAnyAccess, false},
                      UnreadAclCase{"PrivateProgram", 0700, velmora::db::kAnyAccess, false},
                      UnreadAclCase{"GroupBitsMayBeAMaskOverNamedEntries", 0640, velmora::db::kAnyAccess, true},
                      UnreadAclCase{"OtherBitsANamedEntryMayWithhold", 0604, velmora::db::kAnyAccess, true},
                      UnreadAclCase{"AMaskWithoutWriteLetsNobodyElseWrite", 0755, velmora::db::kWriteAccess, false},
                      UnreadAclCase{"AMaskWithWriteMayLetANamedUserWrite", 0775, velmora::db::kWriteAccess, true}),
    [](const ::testing::TestParamInfo<UnreadAclCase>& info) { return std::string(info.param.name); });

TEST(FileAccess, AnAclThatWasReadIsProvenWhateverItsMode) {
    const FileAccess access(status_of(0660), acl_bytes(kSharedWithOne));
    EXPECT_FALSE(access.unproven());
    EXPECT_EQ(access.least().named_user(1001), std::optional<Access>(6));
}

// A file just made under a directory's default ACL carries its named entries
// under a mask of nothing; made private, it has no ACL and mode 0600, so that
// a later `setfacl -m` shares it with the one party it names.
TEST(FileAccess, AFileMadePrivateKeepsNoNamedEntry) {
    TempDir dir;
    const std::string path = dir.path() + "/shop.db";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string inherited =
        acl_bytes({{kUserObj, 6}, {kUser, 6, 1001}, {kGroupObj, 0}, {kGroup, 7, 200}, {kMask, 0}, {kOther, 0}});
    if (::fsetxattr(fd, "system.posix_acl_access", inherited.data(), inherited.size(), 0) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EOPNOTSUPP) GTEST_SKIP() << "the temporary directory's file system keeps no ACL";
        FAIL() << "fsetxattr: " << err;
    }
    EXPECT_EQ(velmora::db::make_private(fd), velmora::db::MadePrivate::Made);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(velmora::db::access_acl_bytes(fd, {}, st.st_mode), std::optional<std::string>(""));
    EXPECT_EQ(st.st_mode & 0777, mode_t{0600});
    ::close(fd);
}

}  // namespace
