// Tests of the judgement of a database's path and of what may stand at a
// companion's name: every directory on the way from "/" (the name as given
// and the path its links resolve to), each link by its owner and its
// directory, and the contents SQLite itself leaves in a log, a log index and
// a rollback journal, told from another file put under a companion's name.
#include "db/files/judged_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/files/companions.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::plainly_companion;
using velmora::db::unshielded_path;
using velmora::testing::TempDir;

constexpr uid_t kOther = 65534;

std::string make_dir(const std::string& path, mode_t mode) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

std::string everybodys(const std::string& dir) {
    return "anybody may rename or remove the files in " + dir + ": give it the sticky bit or narrower write access";
}

std::string anothers(const std::string& dir) {
    return dir + " belongs to another user, who may rename or remove the files in it: keep the database in a "
                 "directory root or this user owns";
}

std::string foreign_link(const std::string& link) {
    return link + " is a symbolic link of another user's: open the database by a path that does not pass through it";
}

// A directory everybody may write is refused wherever it lies on the path, not only as the
// database's own: whoever may rename its entries may swap the opener's directory below it for
// one of their own. Nothing on the way that only root or the opener may change is refused.
TEST(JudgedPath, EveryDirectoryFromTheRootDown) {
    TempDir top;
    const std::string open = make_dir(top.file("open"), 0777);
    const std::string mine = make_dir(open + "/mine", 0700);
    make_dir(mine + "/deeper", 0700);
    EXPECT_EQ(unshielded_path(mine + "/shop.db"), everybodys(open));
    EXPECT_EQ(unshielded_path(mine + "/deeper/shop.db"), everybodys(open));
    EXPECT_EQ(unshielded_path(open + "/shop.db"), everybodys(open));

    const std::string sticky = make_dir(top.file("sticky"), 01777);
    const std::string below = make_dir(sticky + "/mine", 0700);
    EXPECT_EQ(unshielded_path(below + "/shop.db"), std::nullopt);
    EXPECT_EQ(unshielded_path(sticky + "/shop.db"), std::nullopt);
    // A name given with "." and ".." reaches the same directories.
    EXPECT_EQ(unshielded_path(sticky + "/./mine/../mine/shop.db"), std::nullopt);
    EXPECT_EQ(unshielded_path(sticky + "/../open/mine/shop.db"), everybodys(open));

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    ASSERT_EQ(::chown(sticky.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(unshielded_path(below + "/shop.db"), anothers(sticky));
}

// The directories a link leads to are judged as the ones before it, each named with every link
// before it resolved, and so is the directory the link itself lies in.
TEST(JudgedPath, TheDirectoriesALinkLeadsTo) {
    TempDir top;
    const std::string open = make_dir(top.file("open"), 0777);
    make_dir(open + "/target", 0700);
    const std::string mine = make_dir(top.file("mine"), 0700);
    ASSERT_EQ(::symlink((open + "/target").c_str(), (mine + "/to-open").c_str()), 0);
    EXPECT_EQ(unshielded_path(mine + "/to-open/shop.db"), everybodys(open));
    // A relative link, and a link as the database's own name.
    ASSERT_EQ(::symlink("../open/target/shop.db", (mine + "/shop.db").c_str()), 0);
    EXPECT_EQ(unshielded_path(mine + "/shop.db"), everybodys(open));
    const std::string safe = make_dir(top.file("safe"), 0700);
    ASSERT_EQ(::symlink("../safe", (mine + "/to-safe").c_str()), 0);
    EXPECT_EQ(unshielded_path(mine + "/to-safe/shop.db"), std::nullopt);
    // Past a link, ".." is the parent of where it led.
    EXPECT_EQ(unshielded_path(mine + "/to-open/../mine/shop.db"), everybodys(open));
    // A link to itself ends the judgement: the open fails on it with the system's reason.
    ASSERT_EQ(::symlink("loop", (mine + "/loop").c_str()), 0);
    EXPECT_EQ(unshielded_path(mine + "/loop/shop.db"), std::nullopt);
}

struct LinkCase {
    const char* label;
    mode_t directory_mode;
    bool directory_of_others;  // the directory belongs to the other user
    bool link_of_others;       // the link belongs to the other user
    bool refused;
};

class JudgedLink : public ::testing::TestWithParam<LinkCase> {};

// A link is followed only where it belongs to the opener, root, or the owner of its directory:
// anybody else who may make names there could have planted it at a name the opener is about to
// use, pointing at another file of the opener's.
TEST_P(JudgedLink, FollowedOnlyWhereItsOwnerCouldNotHavePlantedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const LinkCase& c = GetParam();
    TempDir top;
    const std::string dir = make_dir(top.file("links"), c.directory_mode);
    if (c.directory_of_others) {
        ASSERT_EQ(::chown(dir.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    }
    const std::string target = make_dir(top.file("private"), 0700);
    const std::string link = dir + "/shop.db";
    ASSERT_EQ(::symlink((target + "/real.db").c_str(), link.c_str()), 0);
    if (c.link_of_others) {
        ASSERT_EQ(::lchown(link.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    }
    const auto judged = unshielded_path(link);
    if (c.refused) {
        EXPECT_EQ(judged, foreign_link(link));
    } else {
        EXPECT_EQ(judged, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, JudgedLink,
    ::testing::Values(LinkCase{"OthersInASharedStickyDirectory", 01777, false, true, true},
                      LinkCase{"OthersInAGroupDirectory", 02770, false, true, true},
                      LinkCase{"OwnInASharedStickyDirectory", 01777, false, false, false},
                      LinkCase{"TheDirectoryOwnersInTheirOwnDirectory", 0755, true, true, false},
                      LinkCase{"RootsInAnotherUsersDirectory", 0755, true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct Content {
    const char* label;
    const char* suffix;
    std::vector<unsigned char> start;  // the file's first bytes
    std::size_t size;                  // its size; zeros after `start`
    bool plain;
};

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
    std::vector<unsigned char> out;
    for (int b : list) out.push_back(static_cast<unsigned char>(b));
    return out;
}

// The first `n` bytes of a log index's header: its version, in the machine's byte order.
std::vector<unsigned char> index_version(std::size_t n = 4) {
    const std::uint32_t version = 3007000;
    std::vector<unsigned char> out(4);
    std::memcpy(out.data(), &version, 4);
    out.resize(n);
    return out;
}

std::vector<unsigned char> text(const char* t) { return std::vector<unsigned char>(t, t + std::strlen(t)); }

class PlainCompanion : public ::testing::TestWithParam<Content> {};

// What SQLite leaves in each companion at any instant passes; another file put under the name
// (a private file of the opener's, renamed) does not, so it is neither given the database's mode
// nor written over.
TEST_P(PlainCompanion, ToldByWhatItBeginsWith) {
    const Content& c = GetParam();
    TempDir top;
    const std::string file = top.file(std::string("shop.db") + c.suffix);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> content(c.size, 0);
    std::copy(c.start.begin(), c.start.end(), content.begin());
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(plainly_companion(fd, st, file), c.plain);
    ::close(fd);
}

const std::vector<unsigned char> kJournalMagic = bytes({0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7});

INSTANTIATE_TEST_SUITE_P(
    Contents, PlainCompanion,
    ::testing::Values(
        Content{"EmptyLog", "-wal", {}, 0, true},
        Content{"LogWithLittleEndianChecksums", "-wal", bytes({0x37, 0x7f, 0x06, 0x82}), 4128, true},
        Content{"LogWithBigEndianChecksums", "-wal", bytes({0x37, 0x7f, 0x06, 0x83}), 32, true},
        Content{"LogOfAnotherFile", "-wal", text("private notes of the owner"), 26, false},
        Content{"LogCutShort", "-wal", bytes({0x37, 0x7f, 0x06}), 3, false},
        Content{"EmptyIndex", "-shm", {}, 0, true},
        Content{"IndexWithItsHeader", "-shm", index_version(), 32768, true},
        Content{"IndexCutToThreeBytes", "-shm", index_version(3), 3, true},
        Content{"IndexOfZerosCutToThreeBytes", "-shm", {}, 3, true},
        Content{"IndexGrownByPagesBeforeItsHeader", "-shm", {}, 8192, true},
        Content{"ZerosOfNoPageSize", "-shm", {}, 100, false},
        Content{"IndexOfAnotherFile", "-shm", text("private notes of the owner"), 4096, false},
        Content{"EmptyJournal", "-journal", {}, 0, true},
        Content{"JournalWithItsMagic", "-journal", kJournalMagic, 512, true},
        Content{"JournalBeforeItsMagicIsWritten", "-journal", bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x1d, 0x2c}), 4096, true},
        Content{"JournalCutShort", "-journal", {}, 7, false},
        Content{"JournalOfAnotherFile", "-journal", text("private notes of the owner"), 26, false},
        Content{"NoCompanionsName", "-other", {}, 4096, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
