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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/files/companions.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::CompanionProof;
using velmora::db::EntryFor;
using velmora::db::plainly_companion;
using velmora::db::judge_path;
using velmora::testing::TempDir;

constexpr uid_t kOther = 65534;

// Why the walk refuses `path`, or nothing where it ends holding the directory the database lies in.
std::optional<std::string> refusal_of(const std::string& path) {
    auto judged = judge_path(path);
    if (!judged) return judged.error();
    EXPECT_NE(judged->directory, nullptr);
    return std::nullopt;
}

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
    EXPECT_EQ(refusal_of(mine + "/shop.db"), everybodys(open));
    EXPECT_EQ(refusal_of(mine + "/deeper/shop.db"), everybodys(open));
    EXPECT_EQ(refusal_of(open + "/shop.db"), everybodys(open));

    const std::string sticky = make_dir(top.file("sticky"), 01777);
    const std::string below = make_dir(sticky + "/mine", 0700);
    EXPECT_EQ(refusal_of(below + "/shop.db"), std::nullopt);
    EXPECT_EQ(refusal_of(sticky + "/shop.db"), std::nullopt);
    // A name given with "." and ".." reaches the same directories.
    EXPECT_EQ(refusal_of(sticky + "/./mine/../mine/shop.db"), std::nullopt);
    EXPECT_EQ(refusal_of(sticky + "/../open/mine/shop.db"), everybodys(open));

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    ASSERT_EQ(::chown(sticky.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(refusal_of(below + "/shop.db"), anothers(sticky));
}

// The directories a link leads to are judged as the ones before it, each named with every link
// before it resolved, and so is the directory the link itself lies in.
TEST(JudgedPath, TheDirectoriesALinkLeadsTo) {
    TempDir top;
    const std::string open = make_dir(top.file("open"), 0777);
    make_dir(open + "/target", 0700);
    const std::string mine = make_dir(top.file("mine"), 0700);
    ASSERT_EQ(::symlink((open + "/target").c_str(), (mine + "/to-open").c_str()), 0);
    EXPECT_EQ(refusal_of(mine + "/to-open/shop.db"), everybodys(open));
    // A relative link, and a link as the database's own name.
    ASSERT_EQ(::symlink("../open/target/shop.db", (mine + "/shop.db").c_str()), 0);
    EXPECT_EQ(refusal_of(mine + "/shop.db"), everybodys(open));
    const std::string safe = make_dir(top.file("safe"), 0700);
    ASSERT_EQ(::symlink("../safe", (mine + "/to-safe").c_str()), 0);
    EXPECT_EQ(refusal_of(mine + "/to-safe/shop.db"), std::nullopt);
    // Past a link, ".." is the parent of where it led.
    EXPECT_EQ(refusal_of(mine + "/to-open/../mine/shop.db"), everybodys(open));
    // A link to itself ends the walk with the system's reason.
    ASSERT_EQ(::symlink("loop", (mine + "/loop").c_str()), 0);
    EXPECT_EQ(refusal_of(mine + "/loop/shop.db"), std::strerror(ELOOP));
}

struct LinkCase {
    const char* label;
    mode_t directory_mode;
    bool directory_of_others;  // the directory belongs to the other user
    bool link_of_others;       // the link belongs to the other user
    bool target_of_others;     // the directory the link leads to and the database in it belong to the other user
    bool refused;
};

class JudgedLink : public ::testing::TestWithParam<LinkCase> {};

// A link is followed only where it belongs to the opener, root, or the owner of its directory:
// anybody else who may make names there could have planted it at a name the opener is about to
// use, pointing at another file of the opener's. And a link of another user's leads only to that
// user's own database: one into the opener's (root's) own directory is refused.
TEST_P(JudgedLink, FollowedOnlyWhereItsOwnerCouldNotHavePlantedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const LinkCase& c = GetParam();
    TempDir top;
    const std::string dir = make_dir(top.file("links"), c.directory_mode);
    if (c.directory_of_others) {
        ASSERT_EQ(::chown(dir.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    }
    const std::string target = make_dir(top.file("private"), 0700);
    const int database = ::open((target + "/real.db").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(database, 0);
    ::close(database);
    if (c.target_of_others) {
        ASSERT_EQ(::chown(target.c_str(), kOther, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown((target + "/real.db").c_str(), kOther, static_cast<gid_t>(-1)), 0);
    }
    const std::string link = dir + "/shop.db";
    ASSERT_EQ(::symlink((target + "/real.db").c_str(), link.c_str()), 0);
    if (c.link_of_others) {
        ASSERT_EQ(::lchown(link.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    }
    const auto judged = refusal_of(link);
    if (c.refused && !c.link_of_others) {
        // Root's own link, in a directory whose owner may put another in its place.
        EXPECT_EQ(judged, dir + " belongs to another user, who may put something of their own in place of " + link +
                              ": let that user make it, give " + dir +
                              " to this user or root, or keep the database elsewhere");
    } else if (c.refused && c.directory_of_others) {
        EXPECT_EQ(judged, link + " is a symbolic link of user " + std::to_string(kOther) + ", and leads to " + target +
                              ", which is not that user's: open the database by a path of its own");
    } else if (c.refused) {
        EXPECT_EQ(judged, foreign_link(link));
    } else {
        EXPECT_EQ(judged, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, JudgedLink,
    ::testing::Values(LinkCase{"OthersInASharedStickyDirectory", 01777, false, true, false, true},
                      LinkCase{"OthersInAGroupDirectory", 02770, false, true, false, true},
                      LinkCase{"OwnInASharedStickyDirectory", 01777, false, false, false, false},
                      LinkCase{"TheDirectoryOwnersToTheirOwnDirectory", 0755, true, true, true, false},
                      LinkCase{"TheDirectoryOwnersToTheOpenersDirectory", 0755, true, true, false, true},
                      LinkCase{"RootsInAnotherUsersDirectory", 0755, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Who may rename the entries of a directory on the way: its owner, its group where the group
// may write it, everybody where everybody may, and in a sticky directory each entry's owner. The
// opener (root here) trusts only itself, root and the groups its process holds.
enum class Owner { Opener, Other, Third };
enum class Judged { Passes, GroupOfOthers, PutInPlace, Planted, OthersSticky };

struct EntryCase {
    const char* label;
    Owner directory_owner;
    mode_t directory_mode;
    bool group_of_others;  // the directory's group is one the opener is not in
    Owner entry_owner;     // of the directory `entry` inside it, which holds the database
    Judged judged;
};

uid_t uid_of(Owner o) { return o == Owner::Opener ? ::geteuid() : o == Owner::Other ? kOther : kOther - 1; }

// A group this process does not hold.
gid_t foreign_group() {
    std::vector<gid_t> held(static_cast<std::size_t>(::getgroups(0, nullptr)));
    held.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(held.size()), held.data())));
    held.push_back(::getegid());
    gid_t gid = 65533;
    while (std::find(held.begin(), held.end(), gid) != held.end()) --gid;
    return gid;
}

class JudgedEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(JudgedEntry, ByEverybodyWhoMayRenameIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    const EntryCase& c = GetParam();
    TempDir top;
    const std::string dir = make_dir(top.file("above"), c.directory_mode);
    const gid_t group = c.group_of_others ? foreign_group() : ::getegid();
    ASSERT_EQ(::chown(dir.c_str(), uid_of(c.directory_owner), group), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.directory_mode), 0);
    const std::string entry = make_dir(dir + "/entry", 0755);
    ASSERT_EQ(::chown(entry.c_str(), uid_of(c.entry_owner), static_cast<gid_t>(-1)), 0);
    std::optional<std::string> expected;
    switch (c.judged) {
        case Judged::Passes: break;
        case Judged::GroupOfOthers:
            expected = "the members of group " + std::to_string(group) + " may rename or remove the files in " + dir +
                       ", and this user is not one of them: give it the sticky bit or narrower write access";
            break;
        case Judged::PutInPlace:
            expected = dir + " belongs to another user, who may put something of their own in place of " + entry +
                       ": let that user make it, give " + dir + " to this user or root, or keep the database elsewhere";
            break;
        case Judged::Planted:
            expected = entry + " belongs to another user, and anybody who may write " + dir +
                       " could have put it there: keep the database where only root or this user may make names";
            break;
        case Judged::OthersSticky: expected = anothers(dir); break;
    }
    // Where the entry passes, a database made in it is an entry of its owner's directory in turn:
    // where that is another user's, not a group directory of the opener's, the free name is refused
    // before anything is made.
    std::optional<std::string> expected_new = expected;
    if (!expected && c.entry_owner != Owner::Opener) {
        expected_new = entry + " belongs to another user, who may put something of their own in place of a database "
                               "made there: let that user make " + entry + "/shop.db first, give " + entry +
                       " to this user or root, or keep the database elsewhere";
    }
    EXPECT_EQ(refusal_of(entry + "/shop.db"), expected_new);
    // Stepped out of with "..", the entry was still stepped into, and judged so.
    make_dir(top.file("mine"), 0700);
    EXPECT_EQ(refusal_of(entry + "/../../mine/shop.db"), expected);
    // The database's own name is an entry too: a file of the entry's owner at it is refused where
    // a directory of theirs is.
    if (c.judged == Judged::PutInPlace || c.judged == Judged::Planted) {
        const std::string file = dir + "/shop.db";
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chown(file.c_str(), uid_of(c.entry_owner), static_cast<gid_t>(-1)), 0);
        EXPECT_NE(refusal_of(file), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renamers, JudgedEntry,
    ::testing::Values(
        EntryCase{"AnotherUsersOwnEntryOfTheirDirectory", Owner::Other, 0755, false, Owner::Other, Judged::Passes},
        EntryCase{"TheOpenersEntryOfAnotherUsersDirectory", Owner::Other, 0755, false, Owner::Opener, Judged::PutInPlace},
        EntryCase{"AThirdUsersEntryOfAnotherUsersDirectory", Owner::Other, 0700, false, Owner::Third, Judged::PutInPlace},
        EntryCase{"AGroupDirectoryOfTheOpenersGroup", Owner::Other, 02770, false, Owner::Third, Judged::Passes},
        EntryCase{"AGroupDirectoryOfAGroupTheOpenerIsNotIn", Owner::Opener, 02775, true, Owner::Opener,
                  Judged::GroupOfOthers},
        EntryCase{"AGroupOfOthersMayOnlyRead", Owner::Opener, 0755, true, Owner::Opener, Judged::Passes},
        EntryCase{"AStickyGroupDirectoryOfOthersWithTheOpenersEntry", Owner::Opener, 01775, true, Owner::Opener,
                  Judged::Passes},
        EntryCase{"AStickyGroupDirectoryOfOthersWithAMembersEntry", Owner::Opener, 01775, true, Owner::Other,
                  Judged::Planted},
        EntryCase{"ASharedStickyDirectoryWithTheOpenersEntry", Owner::Opener, 01777, false, Owner::Opener,
                  Judged::Passes},
        EntryCase{"ASharedStickyDirectoryWithAnotherUsersEntry", Owner::Opener, 01777, false, Owner::Other,
                  Judged::Planted},
        EntryCase{"AnotherUsersSharedStickyDirectory", Owner::Other, 01777, false, Owner::Other, Judged::OthersSticky}),
    [](const auto& info) { return std::string(info.param.label); });

// A command root runs for a file's owner judges the file's own entry for that owner: in the docs'
// sharing directory (root's, 1770), the owner's database is no plant; a directory of the
// owner's on the way is judged for root as ever.
TEST(JudgedForItsOwner, TheEntrysOwnerPlantedNothingOfAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir top;
    const std::string share = make_dir(top.file("share"), 01770);
    ASSERT_EQ(::chown(share.c_str(), 0, foreign_group()), 0);
    const std::string file = share + "/shop.db";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::chown(file.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    const std::string planted = file + " belongs to another user, and anybody who may write " + share +
                                " could have put it there: keep the database where only root or this user may make names";
    EXPECT_EQ(refusal_of(file), planted);
    EXPECT_TRUE(judge_path(file, EntryFor::ItsOwner).has_value());
    const std::string entry = make_dir(share + "/entry", 0755);
    ASSERT_EQ(::chown(entry.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    const auto through = judge_path(entry + "/shop.db", EntryFor::ItsOwner);
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error(), entry + " belongs to another user, and anybody who may write " + share +
                                   " could have put it there: keep the database where only root or this user may make "
                                   "names");
}

// What a companion's content proves it.
enum class Proof { None, Sqlites, Kept, Untied };

struct Content {
    const char* label;
    const char* suffix;
    std::vector<unsigned char> start;  // the file's first bytes
    std::size_t size;                  // its size (0: that of `start`); zeros after `start`, or `start` cut
    Proof proof;
    std::uint32_t database_page_size = 4096;  // 0: the database holds no page yet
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

void put_big_endian(std::vector<unsigned char>& out, std::size_t at, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (24 - 8 * i));
}

const std::vector<unsigned char> kJournalMagic = bytes({0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7});

// A journal's header as SQLite writes it before the records are on the disk: zeros in place of
// its magic number, then the record count, nonce, database size, sector size and page size.
std::vector<unsigned char> journal_without_magic(std::uint32_t sector, std::uint32_t page) {
    std::vector<unsigned char> out(28, 0);
    put_big_endian(out, 12, 0x1d2c3b4a);
    put_big_endian(out, 16, 3);
    put_big_endian(out, 20, sector);
    put_big_endian(out, 24, page);
    return out;
}

// The records SQLite writes after a header, each a page number, the page and its checksum (the
// transaction's nonce plus every 200th byte of the page from its end): page 1 an image of a
// database of `page`-byte pages (its header string and page size), `image_of_one` standing in for
// it where given; the others filled with a byte of their page number.
void append_records(std::vector<unsigned char>& out, std::uint32_t page, std::initializer_list<std::uint32_t> numbers,
                    const char* image_of_one = nullptr, std::uint32_t nonce = 0x5eed) {
    for (std::uint32_t number : numbers) {
        const std::size_t at = out.size();
        out.resize(at + 4 + page + 4, static_cast<unsigned char>(0x40 + number));
        put_big_endian(out, at, number);
        if (number == 1) {
            const char* image = image_of_one != nullptr ? image_of_one : "SQLite format 3";
            std::memset(out.data() + at + 4, 0, 100);
            std::memcpy(out.data() + at + 4, image, std::strlen(image) + 1);
            out[at + 4 + 16] = static_cast<unsigned char>(page == 65536 ? 0 : page >> 8);
            out[at + 4 + 17] = static_cast<unsigned char>(page == 65536 ? 1 : page & 0xff);
        }
        std::uint32_t checksum = nonce;
        for (std::uint32_t i = page - 200; i > 0 && i < page; i -= 200) checksum += out[at + 4 + i];
        put_big_endian(out, at + 4 + page, checksum);
    }
}

// Records of pages other than page 1 whose checksums agree on no nonce: not one transaction's.
std::vector<unsigned char> journal_of_unrelated_records(std::uint32_t sector, std::uint32_t page) {
    std::vector<unsigned char> out(sector, 0);
    append_records(out, page, {7}, nullptr, 0x5eed);
    append_records(out, page, {3}, nullptr, 0xbad);
    return out;
}

// The same after the records `first` of one nonce: no two in a row agree.
std::vector<unsigned char> journal_of_unrelated_records_after(std::initializer_list<std::uint32_t> first) {
    std::vector<unsigned char> out(512, 0);
    append_records(out, 4096, first, nullptr, 0x5eed);
    append_records(out, 4096, {3}, nullptr, 0xbad);
    append_records(out, 4096, {4}, nullptr, 0xfee);
    append_records(out, 4096, {5}, nullptr, 0xcab);
    return out;
}

// A journal as SQLite keeps it at a commit in persist mode or exclusive locking mode: its first
// header zeroed, the rest of its `sector` as written (zeros; where pages are smaller than the
// sector, a copy of the header a page), then the records of the transaction.
std::vector<unsigned char> journal_kept_at_commit(std::uint32_t sector, std::uint32_t page,
                                                  std::initializer_list<std::uint32_t> numbers,
                                                  const char* image_of_one = nullptr) {
    std::vector<unsigned char> out(sector, 0);
    for (std::uint32_t copy = page; copy < sector; copy += page) {
        const std::vector<unsigned char> header = journal_without_magic(sector, page);
        std::copy(header.begin(), header.end(), out.begin() + copy);
    }
    append_records(out, page, numbers, image_of_one);
    return out;
}

// The nonce journal_without_magic writes.
constexpr std::uint32_t kHeaderNonce = 0x1d2c3b4a;

// The same after a cache spilled: the records of the pages written first (`before`), then, at
// the next sector boundary, a header of the transaction's with its magic and its own nonce, and
// the records after it (`after`), their checksums on `after_nonce`.
std::vector<unsigned char> journal_kept_after_a_spill(std::uint32_t sector, std::uint32_t page,
                                                      std::initializer_list<std::uint32_t> before = {4, 5},
                                                      std::initializer_list<std::uint32_t> after = {1},
                                                      std::uint32_t after_nonce = 0x5eed) {
    std::vector<unsigned char> out = journal_kept_at_commit(sector, page, before);
    out.resize((out.size() + sector - 1) / sector * sector, 0);
    std::vector<unsigned char> header = journal_without_magic(sector, page);
    std::copy(kJournalMagic.begin(), kJournalMagic.end(), header.begin());
    put_big_endian(header, 8, 1);
    header.resize(sector, 0);
    out.insert(out.end(), header.begin(), header.end());
    append_records(out, page, after, nullptr, after_nonce);
    return out;
}

// The record of the last transaction, which journaled one page and no page 1 (a later one in
// exclusive locking mode), over the records an earlier transaction left behind it (`earlier`):
// what SQLite leaves in a journal it keeps, but only the first record is the last
// transaction's. Where `between` names a page, the second is the one record left there by a
// transaction between them, which journaled two pages.
std::vector<unsigned char> one_record_over_an_earlier_transactions(std::initializer_list<std::uint32_t> earlier,
                                                                   std::uint32_t page = 4096,
                                                                   std::uint32_t between = 0) {
    std::vector<unsigned char> out(512, 0);
    append_records(out, page, {7}, nullptr, 0x5eed);
    if (between != 0) append_records(out, page, {between}, nullptr, 0xbe7e);
    append_records(out, page, earlier, nullptr, 0xea1e);
    return out;
}

// `n` bytes of no pattern, the same at each run.
std::vector<unsigned char> random_bytes(std::size_t n) {
    std::vector<unsigned char> out(n);
    std::uint64_t state = 0x9e3779b97f4a7c15;
    for (auto& b : out) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        b = static_cast<unsigned char>(state >> 56);
    }
    return out;
}

// A file of the user's that begins with `zeros` zero bytes, then bytes of no pattern (a disc
// image's compressed or encrypted content).
std::vector<unsigned char> zeros_then_random(std::size_t zeros) {
    std::vector<unsigned char> out(zeros, 0);
    const std::vector<unsigned char> rest = random_bytes(256 * 1024);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A file of the user's of zeros but for small numbers (a table of counts in a sparse file): one
// where a journal's first record lies, two more a record's length apart further on. Read as
// records, those two are of two pages whose checksums agree on the nonce 0, which SQLite draws one
// time in 2^32.
std::vector<unsigned char> zeros_with_numbers_a_record_apart(std::size_t from, std::size_t page) {
    std::vector<unsigned char> out(from + 3 * (page + 8), 0);
    out[512 + 3] = 7;
    out[from + 3] = 2;
    out[from + page + 8 + 3] = 3;
    return out;
}

// A file of the user's that begins with `zeros` zero bytes, then data (a file-system image's
// superblock, a disc image's first sector, what a preallocated file was first written with).
std::vector<unsigned char> zeros_then_data(std::size_t zeros) {
    std::vector<unsigned char> out(zeros, 0);
    for (int i = 0; i < 4096; ++i) out.push_back(static_cast<unsigned char>(0x53 + i * 7));
    return out;
}

// The sum SQLite gives a super-journal's name where it writes it and reads it back: each byte
// added as a char (signed on x86-64) into an unsigned 32-bit sum.
std::uint32_t sqlite_checksum(const std::string& name) {
    std::uint32_t sum = 0;
    for (char c : name) sum += static_cast<std::uint32_t>(c);
    return sum;
}

// What SQLite appends to a journal for a transaction across several database files: the
// super-journal's name, its length (`length`, the name's own where 0), its checksum and the
// magic number again.
void append_super_journal(std::vector<unsigned char>& out, const std::string& super, std::uint32_t checksum,
                          std::uint32_t length = 0) {
    const std::size_t at = out.size();
    out.resize(at + super.size() + 8);
    std::memcpy(out.data() + at, super.data(), super.size());
    put_big_endian(out, at + super.size(), length != 0 ? length : static_cast<std::uint32_t>(super.size()));
    put_big_endian(out, at + 4 + super.size(), checksum);
    out.insert(out.end(), kJournalMagic.begin(), kJournalMagic.end());
}

// A hot journal as SQLite leaves it, its magic written, with the record SQLite appends for a
// transaction across several database files where `super` is not empty: after the records, the
// page number SQLite puts before the name (the page holding its lock bytes), then the name, its
// length, its checksum (`checksum_error` off SQLite's) and the magic again.
std::vector<unsigned char> hot_journal(const std::string& super, std::uint32_t checksum_error = 0) {
    std::vector<unsigned char> out = journal_without_magic(512, 4096);
    std::copy(kJournalMagic.begin(), kJournalMagic.end(), out.begin());
    out.resize(512, 0);
    append_records(out, 4096, {1});
    if (super.empty()) return out;
    out.resize(out.size() + 4);
    put_big_endian(out, out.size() - 4, 0x40000000 / 4096 + 1);
    append_super_journal(out, super, sqlite_checksum(super) + checksum_error);
    return out;
}

// A journal that is nothing but a super-journal's name and what follows it, its length field
// `length`: the length SQLite still reads as a name reaches the journal's first byte.
std::vector<unsigned char> name_alone(const std::string& super, std::uint32_t length) {
    std::vector<unsigned char> out;
    append_super_journal(out, super, sqlite_checksum(super), length);
    return out;
}

struct SuperCase {
    const char* label;
    std::vector<unsigned char> journal;
    bool names;  // whether SQLite reads it as naming a super-journal
};

class SuperJournal : public ::testing::TestWithParam<SuperCase> {};

// SQLite looks at, opens and removes the file a hot journal names as its super-journal, and the
// files that one names in turn, by whatever path the journal holds: told by the record SQLite
// reads back, as SQLite reads it (its bounds on the length, its checksum over the bytes as chars,
// a name as the string it holds), and by nothing less.
TEST_P(SuperJournal, NamedByTheRecordSqliteReadsBack) {
    TempDir top;
    const std::string file = top.file("shop.db-journal");
    const std::vector<unsigned char>& content = GetParam().journal;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(velmora::db::names_super_journal(fd, st), GetParam().names);
    ::close(fd);
}

// Every byte above 0x7f, once, and the rest of a path.
std::string bytes_beyond_ascii() {
    std::string name = "/srv/";
    for (int b = 0x80; b <= 0xff; ++b) name.push_back(static_cast<char>(b));
    return name + "/shop.db-mj0A1B2C3D";
}

const std::size_t kLongest = velmora::db::longest_sqlite_path();

INSTANTIATE_TEST_SUITE_P(
    Records, SuperJournal,
    ::testing::Values(
        SuperCase{"AsciiPath", hot_journal("/root/keys.txt"), true},
        SuperCase{"NoRecord", hot_journal(""), false},
        SuperCase{"ChecksumOffByOne", hot_journal("/root/keys.txt", 1), false},
        SuperCase{"DirectoryNamedInUtf8", hot_journal("/srv/donn\xc3\xa9" "es/shop.db-mj5F3A0C21"), true},
        SuperCase{"EveryByteBeyondAscii", hot_journal(bytes_beyond_ascii()), true},
        // The sum of its bytes taken unsigned: 256 more for each of its two bytes above 0x7f.
        SuperCase{"BeyondAsciiSummedAsUnsignedBytes",
                  hot_journal("/srv/donn\xc3\xa9" "es/shop.db-mj5F3A0C21", 2 * 256), false},
        SuperCase{"FirstByteNul", hot_journal(std::string("\0/root/keys.txt", 15)), false},
        SuperCase{"NulFurtherIn", hot_journal(std::string("/root\0/keys.txt", 15)), true},
        SuperCase{"AsLongAsSqlitesLongestPath", hot_journal(std::string(kLongest, 'n')), true},
        SuperCase{"LongerThanSqlitesLongestPath", hot_journal(std::string(kLongest + 1, 'n')), false},
        SuperCase{"LengthZero", name_alone("", 0), false},
        SuperCase{"NameFillingTheJournal", name_alone("/root/keys.txt", 14), true},
        SuperCase{"LengthBeyondTheJournal", name_alone("/root/keys.txt", 15), false}),
    [](const auto& info) { return std::string(info.param.label); });

class PlainCompanion : public ::testing::TestWithParam<Content> {};

// What SQLite leaves in each companion at any instant passes; another file put under the name
// (a private file of the opener's, renamed) does not, so it is neither given the database's mode
// nor written over. A journal whose header is zeros passes only where it is tied to this very
// database.
TEST_P(PlainCompanion, ToldByWhatItBeginsWith) {
    const Content& c = GetParam();
    TempDir top;
    const std::string file = top.file(std::string("shop.db") + c.suffix);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> content = c.start;
    content.resize(c.size == 0 ? c.start.size() : c.size, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const CompanionProof expected = c.proof == Proof::Sqlites ? CompanionProof::Sqlites
                                    : c.proof == Proof::Kept  ? CompanionProof::KeptAtCommit
                                    : c.proof == Proof::Untied ? CompanionProof::Untied
                                                               : CompanionProof::None;
    const velmora::db::DatabaseShape database{c.database_page_size, c.database_page_size == 0 ? 0u : 100u};
    EXPECT_EQ(plainly_companion(fd, st, file, database), expected);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, PlainCompanion,
    ::testing::Values(
        Content{"EmptyLog", "-wal", {}, 0, Proof::Sqlites},
        Content{"LogWithLittleEndianChecksums", "-wal", bytes({0x37, 0x7f, 0x06, 0x82}), 4128, Proof::Sqlites},
        Content{"LogWithBigEndianChecksums", "-wal", bytes({0x37, 0x7f, 0x06, 0x83}), 32, Proof::Sqlites},
        Content{"LogOfAnotherFile", "-wal", text("private notes of the owner"), 26, Proof::None},
        Content{"LogCutShort", "-wal", bytes({0x37, 0x7f, 0x06}), 3, Proof::None},
        Content{"EmptyIndex", "-shm", {}, 0, Proof::Sqlites},
        Content{"IndexWithItsHeader", "-shm", index_version(), 32768, Proof::Sqlites},
        Content{"IndexCutToThreeBytes", "-shm", index_version(3), 3, Proof::Sqlites},
        Content{"IndexOfZerosCutToThreeBytes", "-shm", {}, 3, Proof::Sqlites},
        Content{"IndexGrownByPagesBeforeItsHeader", "-shm", {}, 8192, Proof::Sqlites},
        Content{"IndexOfZerosAsBigAsItsFirstRegion", "-shm", {}, 32768, Proof::Sqlites},
        Content{"ZerosBeyondAnIndexsFirstRegion", "-shm", {}, 65536, Proof::None},
        Content{"ImageOfZerosAsAnIndex", "-shm", {}, 1 << 20, Proof::None},
        Content{"ZerosOfNoPageSize", "-shm", {}, 100, Proof::Sqlites},
        Content{"IndexOfZerosWithAnotherFilesTail", "-shm", bytes({0, 0, 0, 0, 0x6e, 0x6f, 0x74, 0x65}), 8192,
                Proof::None},
        Content{"IndexOfAnotherFile", "-shm", text("private notes of the owner"), 4096, Proof::None},
        Content{"EmptyJournal", "-journal", {}, 0, Proof::Sqlites},
        Content{"JournalWithItsMagic", "-journal", kJournalMagic, 512, Proof::Sqlites},
        Content{"JournalBeforeItsMagicIsWritten", "-journal", journal_without_magic(512, 4096), 4096 + 512,
                Proof::Sqlites},
        Content{"JournalOfAFourKiBSectorBeforeItsMagic", "-journal", journal_without_magic(4096, 4096), 8192,
                Proof::Sqlites},
        Content{"JournalBeforeItsMagicOfAnotherPageSize", "-journal", journal_without_magic(512, 1024), 2048,
                Proof::None},
        Content{"JournalBeforeItsMagicOfAnOddSectorSize", "-journal", journal_without_magic(1000, 4096), 8192,
                Proof::None},
        Content{"JournalBeforeTheDatabaseHoldsAPage", "-journal", journal_without_magic(512, 8192), 8704,
                Proof::Sqlites, 0},
        // Kept at a commit: page 1's record ties it to the database, wherever in the records.
        Content{"JournalKeptAtACommit", "-journal", journal_kept_at_commit(512, 4096, {1}), 0, Proof::Kept},
        Content{"JournalKeptWithPageOneLast", "-journal", journal_kept_at_commit(512, 4096, {7, 3, 1}), 0,
                Proof::Kept},
        Content{"JournalKeptAtACommitOfALargeSector", "-journal", journal_kept_at_commit(65536, 4096, {7, 1}), 0,
                Proof::Kept},
        Content{"JournalKeptWithCopiesOfItsHeader", "-journal", journal_kept_at_commit(4096, 1024, {5, 1}), 0,
                Proof::Kept, 1024},
        Content{"JournalKeptAfterItsCacheSpilled", "-journal", journal_kept_after_a_spill(512, 4096), 0, Proof::Kept},
        // A spill after the first record: the later header and the record after it agree on a nonce.
        Content{"JournalKeptAfterASpillAfterOneRecord", "-journal",
                journal_kept_after_a_spill(512, 4096, {4}, {5}, kHeaderNonce), 0, Proof::Kept},
        Content{"JournalKeptAfterASpillAfterOneRecordWithCopiesOfItsHeader", "-journal",
                journal_kept_after_a_spill(4096, 1024, {4}, {5}, kHeaderNonce), 0, Proof::Kept, 1024},
        Content{"SpillAfterOneRecordWhoseNextRecordIsOfAnotherNonce", "-journal",
                journal_kept_after_a_spill(512, 4096, {4}, {5}, 0xbad), 0, Proof::Untied},
        Content{"SpillAfterOneRecordCutBeforeTheNextRecordsEnd", "-journal",
                journal_kept_after_a_spill(512, 4096, {4}, {5}, kHeaderNonce), 5120 + 512 + 4100, Proof::Untied},
        // Zeros SQLite leaves: a journal a size limit cut, a first commit on a database of no pages.
        Content{"ZeroedHeaderWithoutARecord", "-journal", {}, 512, Proof::Kept},
        Content{"ZerosCutByASizeLimit", "-journal", {}, 100, Proof::Kept},
        Content{"ZerosOfAJournalsHeaderAlone", "-journal", {}, 28, Proof::Kept},
        Content{"JournalCutShort", "-journal", {}, 7, Proof::Kept},
        Content{"ZerosOfAFourKiBHeaderSector", "-journal", {}, 4096, Proof::Kept},
        Content{"ZerosPastTheLargestHeaderSectorAndAPageNumber", "-journal", {}, 4100, Proof::None},
        Content{"ImageOfZerosAsAJournal", "-journal", {}, 1 << 20, Proof::None},
        // Shaped as a kept journal, but nothing ties it to this database.
        Content{"JournalKeptForAnotherPageSize", "-journal", journal_kept_at_commit(512, 1024, {1}), 0,
                Proof::Untied},
        Content{"JournalKeptBesideADatabaseOfNoPages", "-journal", journal_kept_at_commit(512, 4096, {1}), 0,
                Proof::Untied, 0},
        Content{"PageOneNotADatabasesImage", "-journal", journal_kept_at_commit(512, 4096, {1}, "not a database"), 0,
                Proof::Untied},
        // Records of one transaction without page 1: a later one in exclusive locking mode, or cut
        // by a size limit before page 1's record.
        Content{"RecordsOfOneTransactionWithoutPageOne", "-journal", journal_kept_at_commit(512, 4096, {7, 3}), 0,
                Proof::Kept},
        Content{"RecordsCutBeforePageOne", "-journal", journal_kept_at_commit(512, 4096, {7, 3, 9, 1}),
                512 + 2 * 4104 + 100, Proof::Kept},
        Content{"CopiesOfTheHeaderAlone", "-journal", journal_kept_at_commit(4096, 1024, {}), 0, Proof::Kept, 1024},
        Content{"CopiesOfTheHeaderCutByASizeLimit", "-journal", journal_kept_at_commit(4096, 1024, {}), 2100,
                Proof::Kept, 1024},
        Content{"PagesOfUnrelatedRecords", "-journal", journal_of_unrelated_records(512, 4096), 0, Proof::Untied},
        Content{"OneRecordWithoutPageOne", "-journal", journal_kept_at_commit(512, 4096, {7}), 0, Proof::Untied},
        // Past the last transaction's one record, an earlier transaction's: page 1's record, or two
        // of its records agreeing on its nonce.
        Content{"OneRecordOverAnEarlierTransactionsPageOne", "-journal", one_record_over_an_earlier_transactions({3, 1}),
                0, Proof::Kept},
        Content{"OneRecordOverAnEarlierTransactionsTwoRecords", "-journal",
                one_record_over_an_earlier_transactions({3, 9}), 0, Proof::Kept},
        Content{"OneRecordOverAnEarlierTransactionsOneRecord", "-journal", one_record_over_an_earlier_transactions({3}),
                0, Proof::Untied},
        // Where pages are 64 KiB, the earlier transaction's two records after two lone ones end
        // past the first 64 KiB and three records; with nothing of it but one record, each record
        // is another transaction's.
        Content{"TwoLoneRecordsOverAnEarlierTransactionsTwoRecordsOfSixtyFourKiB", "-journal",
                one_record_over_an_earlier_transactions({3, 9}, 65536, 5), 0, Proof::Kept, 65536},
        Content{"TwoLoneRecordsOverAnEarlierTransactionsOneRecordOfSixtyFourKiB", "-journal",
                one_record_over_an_earlier_transactions({3}, 65536, 5), 0, Proof::Untied, 65536},
        Content{"OneRecordOverRecordsAgreeingOnNoNonce", "-journal", journal_of_unrelated_records_after({7}), 0,
                Proof::Untied},
        Content{"RecordsOfPagesTheDatabaseNeverHad", "-journal", journal_kept_at_commit(512, 4096, {700, 300}), 0,
                Proof::Untied},
        Content{"JournalKeptCutAfterPageOnesNumber", "-journal", journal_kept_at_commit(512, 4096, {1}), 516,
                Proof::Untied},
        Content{"FileSystemImage", "-journal", zeros_then_data(1024), 0, Proof::Untied},
        Content{"PreallocatedAndFirstWrittenAtFourKiB", "-journal", zeros_then_data(4096), 0, Proof::Untied},
        Content{"DiscImage", "-journal", zeros_then_data(32768), 0, Proof::Untied},
        Content{"ZerosThenBytesOfNoPattern", "-journal", zeros_then_random(512), 0, Proof::Untied},
        Content{"ZerosWithNumbersARecordApart", "-journal", zeros_with_numbers_a_record_apart(8192, 4096), 0,
                Proof::Untied},
        Content{"FourKiBOfZerosThenBytesOfNoPattern", "-journal", zeros_then_random(4096), 0, Proof::Untied},
        Content{"PreallocatedAndFirstWrittenAtSixtyFourKiB", "-journal", zeros_then_data(65536), 0, Proof::Untied},
        Content{"JournalOfAnotherFile", "-journal", text("private notes of the owner"), 26, Proof::None},
        Content{"NoCompanionsName", "-other", {}, 4096, Proof::None}),
    [](const auto& info) { return std::string(info.param.label); });

// A database's pages held in memory: page `n` filled with the byte 0x40 + n, as append_records
// fills a record's image, `changed` pages with one byte changed.
class PagesInMemory final : public velmora::db::DatabasePages {
public:
    explicit PagesInMemory(std::vector<std::uint32_t> changed = {}) : changed_(std::move(changed)) {}

    bool read(std::uint32_t number, std::uint32_t size, unsigned char* out) const override {
        if (number == 0 || number > 100) return false;
        std::memset(out, 0x40 + static_cast<int>(number), size);
        if (std::find(changed_.begin(), changed_.end(), number) != changed_.end()) out[size / 2] ^= 1;
        return true;
    }

private:
    std::vector<std::uint32_t> changed_;
};

struct RestoredCase {
    const char* label;
    std::vector<unsigned char> journal;
    std::vector<std::uint32_t> changed;  // the database's pages that are no longer as journaled
    Proof proof;
};

class RestoredPage : public ::testing::TestWithParam<RestoredCase> {};

// A rollback restores each page it journaled: the first record's image is the database's page of
// its number, byte for byte, however little else the journal holds. A commit changed that page.
TEST_P(RestoredPage, TiesAJournalWhoseFirstRecordIsTheDatabasesPage) {
    const RestoredCase& c = GetParam();
    TempDir top;
    const std::string file = top.file("shop.db-journal");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.journal.data(), c.journal.size()), static_cast<ssize_t>(c.journal.size()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const PagesInMemory pages(c.changed);
    const velmora::db::DatabaseShape database{.page_size = 4096, .pages = 100, .contents = &pages};
    EXPECT_EQ(plainly_companion(fd, st, file, database),
              c.proof == Proof::Kept ? CompanionProof::KeptAtCommit : CompanionProof::Untied);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RestoredPage,
    ::testing::Values(RestoredCase{"OneRecordOfThePageAsItStands", journal_kept_at_commit(512, 4096, {7}), {}, Proof::Kept},
                      RestoredCase{"OneRecordOfAPageTheCommitChanged", journal_kept_at_commit(512, 4096, {7}), {7},
                                   Proof::Untied},
                      RestoredCase{"OverUnrelatedRecords", journal_of_unrelated_records_after({7}), {}, Proof::Kept},
                      RestoredCase{"AsItStandsOnlyFurtherIn", journal_of_unrelated_records_after({7}), {7},
                                   Proof::Untied},
                      RestoredCase{"PageOfNoRecord", zeros_then_data(512), {}, Proof::Untied}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
