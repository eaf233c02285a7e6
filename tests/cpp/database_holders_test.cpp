// Who holds a lock, where the kernel's list of locks changes between two reads of it: a FIFO
// stands in for the list, and gives each read the text the case scripts, while a child holds a
// real lock that the kernel's own answer names. Where the child's descriptors cannot be read (a
// /proc that is not the kernel's), the list is read again while it misses that holder, up to a
// bound one look's questions share, a read lock's holders from four reads at least, and not at all
// where a write lock leaves room for no other; what every read shows counts but the lines the
// kernel denies. Where they can be read, they tell every holder's locks, whatever the list shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_names.hpp"
#include "child_process_support.hpp"
#include "core/owned_fd.hpp"
#include "db/files/database_holders.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Holders;
using velmora::db::kListReads;
using velmora::db::lock_holders;
using velmora::db::LockLook;
using velmora::db::NameIn;
using velmora::testing::HoldingChild;
using velmora::testing::TempDir;

// The bytes the child locks, and the question asks about.
constexpr off_t kStart = 100;
constexpr off_t kLength = 10;

// Gives the reader of the FIFO at `path` one text of `texts` for each open, in turn, the last
// one again once they are all given, and counts the opens; once stop() is called, it lets go of
// an open it waits in and gives nothing more.
// Each text goes through a FIFO of its own, put at `path` for the next open as this one is read.
class ScriptedList {
public:
    ScriptedList(std::string path, std::vector<std::string> texts)
        : path_(std::move(path)), texts_(std::move(texts)), thread_([this] { serve(); }) {}
    ~ScriptedList() { stop(); }

    // How many times the list was read; the thread has ended.
    int stop() {
        if (thread_.joinable()) {
            stopped_ = true;
            // A writer's open of a FIFO waits for a reader: this one lets it return.
            const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            thread_.join();
            if (reader >= 0) ::close(reader);
        }
        return reads_;
    }

private:
    void serve() {
        for (std::size_t i = 0; !texts_.empty(); ++i) {
            const std::string& text = texts_[std::min(i, texts_.size() - 1)];
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            if (stopped_) {
                ::close(fd);
                return;
            }
            ++reads_;
            // The next read opens a FIFO of its own: a writer's open of this one would meet this
            // read's end still open, and its text would run on into this one.
            const std::string next = path_ + ".next";
            if (::mkfifo(next.c_str(), 0600) != 0 || ::rename(next.c_str(), path_.c_str()) != 0) {
                ::close(fd);
                return;
            }
            for (std::size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }

    std::string path_;
    std::vector<std::string> texts_;
    std::atomic<bool> stopped_{false};
    int reads_ = 0;
    std::thread thread_;
};

// The lines a list may hold: one of the holder's lock on the question's bytes, one of another
// process's there (a lock of the holder's type, or a write lock), one of a lock that shows no
// process, and one about another file, told apart by a number as a list of another instant is.
struct Lines {
    std::string file;  // "<major>:<minor>:<inode>" of the question's file
    pid_t holder;
    const char* type;  // the holder's lock, as the list writes it

    std::string holding(long long pid, const char* as) const {
        return "1: POSIX  ADVISORY  " + std::string(as) + " " + std::to_string(pid) + " " + file + " " +
               std::to_string(kStart) + " " + std::to_string(kStart + kLength - 1) + "\n";
    }
    std::string held() const { return holding(holder, type); }
    std::string other() const { return holding(holder + 1, type); }
    std::string other_writing() const { return holding(holder + 1, "WRITE"); }
    std::string no_process() const { return holding(-1, type); }
    static std::string elsewhere(int k) {
        return "2: POSIX  ADVISORY  WRITE 4242 00:00:" + std::to_string(1000 + k) + " 0 0\n";
    }
    // More than a page of lines about other files, told apart by `k`: a list no first read ends.
    static std::string pages(int k) {
        std::string text;
        for (int i = 0; i < 100; ++i) text += elsewhere(1000 * (k + 1) + i);
        return text;
    }
};

// What the list gives at each read while the holder holds the bytes (a read lock, as a reader of
// SQLite's holds one, unless `lock` says otherwise), and what the question then finds: the holder
// (and the other process, where `other` says so), whether they are all, and how many times the
// list was read.
struct Case {
    const char* name;
    std::vector<std::string> (*texts)(const Lines&);
    bool other;
    bool all;
    int reads;
    short lock = F_RDLCK;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> misses_five_times(const Lines& l) {
    std::vector<std::string> texts;
    for (int k = 0; k < 5; ++k) texts.push_back(Lines::elsewhere(k));
    texts.push_back(Lines::elsewhere(5) + l.held());
    texts.push_back(Lines::elsewhere(5) + l.held());
    return texts;
}

std::vector<std::string> keeps_missing(const Lines& l) {
    std::vector<std::string> texts;
    for (int k = 0; k < kListReads; ++k) texts.push_back(Lines::elsewhere(k));
    texts.push_back(l.held());
    return texts;
}

// The list goes on moving about other files: its first read named the holder, the one the kernel
// names.
std::vector<std::string> moves_elsewhere(const Lines& l) {
    std::vector<std::string> texts;
    for (int k = 0; k < 6; ++k) texts.push_back(l.held() + Lines::elsewhere(k));
    return texts;
}

const Case kCases[] = {
    // A line slipped past a page's end, again and again: read again until it shows.
    {"misses the holder five times", misses_five_times, false, true, 6},
    // A reader the second read misses still holds its lock; a line read twice names nobody twice.
    {"every read counts",
     [](const Lines& l) { return std::vector{l.other() + l.other(), l.held() + l.held(), l.held() + l.held()}; }, true,
     true, 3},
    // A second reader, which no lock question names, slips past a page's end with the one the
    // kernel names, its line beside that one's: the read that shows the one shows the other.
    {"a second reader slips past with the one named",
     [](const Lines& l) { return std::vector{Lines::elsewhere(0), l.other() + l.held(), l.held()}; }, true, true, 4},
    // Another view of the file system: nothing read again would show the holder.
    {"stands still without the holder",
     [](const Lines& l) { return std::vector{Lines::elsewhere(0), Lines::elsewhere(0), l.held()}; }, false, false, 2},
    {"keeps missing the holder", keeps_missing, false, false, kListReads},
    {"a lock without a process in one read",
     [](const Lines& l) { return std::vector{l.no_process(), l.held(), l.held()}; }, false, false, 3},
    // A second reader, which no lock question names, slips past one read as the one named may: a
    // read lock is read four times, or until the list stands still (two reads alike).
    {"names every holder at its first read", moves_elsewhere, false, true, 4},
    {"a second reader the first read misses",
     [](const Lines& l) { return std::vector{l.held(), l.held() + l.other(), l.held()}; }, true, true, 4},
    // A writer on the bytes the holder reads cannot be there now: a line of another instant.
    {"shows a writer the kernel denies",
     [](const Lines& l) { return std::vector{l.held() + l.other_writing(), l.held()}; }, false, true, 3},
    // A write lock on every byte asked about leaves room for no other lock: the kernel's answer is
    // whole, and the list is not read.
    {"a writer holds every byte", [](const Lines& l) { return std::vector{l.other() + l.held()}; }, false, true, 0,
     F_WRLCK},
};

// A file shop.db in a directory of its own, and a FIFO beside it that stands in for the list.
class HoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("shop.db");
        const velmora::core::OwnedFd made(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(made);
        struct stat st {};
        ASSERT_EQ(::fstat(made.get(), &st), 0);
        char id[64];
        std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        file_ = id;
        list_ = dir_.file("locks");
        ASSERT_EQ(::mkfifo(list_.c_str(), 0600), 0);
        directory_ = velmora::core::OwnedFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(directory_);
    }

    NameIn shop() const { return NameIn{directory_.get(), "shop.db"}; }
    // A /proc that is not the kernel's: no process's descriptors can be read through it.
    const char* no_proc() const { return dir_.path().c_str(); }

    TempDir dir_;
    std::string path_, file_, list_;
    velmora::core::OwnedFd directory_;
};

class DatabaseHolders : public HoldersTest, public ::testing::WithParamInterface<Case> {};

// How a child holds its lock: through the descriptor it opened, through a second descriptor of
// the file while the first stays open, or as a lock of its open file description.
enum class Through { Descriptor, SecondDescriptor, Description };

// A child that holds a lock of `type` on the question's bytes of `path` until it goes.
char holds(const std::string& path, short type, Through through = Through::Descriptor) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int locking = through == Through::SecondDescriptor ? ::open(path.c_str(), O_RDWR | O_CLOEXEC) : fd;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kStart;
    lock.l_len = kLength;
    const int command = through == Through::Description ? F_OFD_SETLK : F_SETLK;
    return fd >= 0 && locking >= 0 && ::fcntl(locking, command, &lock) == 0 ? 'y' : 'n';
}

TEST_P(DatabaseHolders, TheListIsReadAgainOnlyWhileItMissesAHolderTheKernelNames) {
    const Case& c = GetParam();
    const HoldingChild child([&] { return holds(path_, c.lock); });
    ASSERT_EQ(child.said(), 'y');
    const Lines lines{file_, child.pid(), c.lock == F_RDLCK ? "READ " : "WRITE"};
    ScriptedList list(list_, c.texts(lines));
    Holders found;
    {
        const LockLook look(list_.c_str(), kListReads, no_proc());
        found = lock_holders(shop(), kStart, kLength);
    }
    const int reads = list.stop();
    std::vector<pid_t> named{child.pid()};
    if (c.other) named.push_back(child.pid() + 1);
    EXPECT_EQ(found.named, named);
    EXPECT_EQ(found.all, c.all);
    EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Lists, DatabaseHolders, ::testing::ValuesIn(kCases), velmora::test::PrintedName());

// Children that hold read locks on the question's bytes, each as `children` says, the first the
// one the kernel names; whether their locks show their processes; what the list gives at each
// read, the children's pids known; and how many times it is read, a page or whole.
struct ReadableCase {
    const char* name;
    std::vector<Through> children;
    bool shown;
    std::vector<std::string> (*texts)(const std::string& file, const std::vector<pid_t>& pids);
    int reads;
};

void PrintTo(const ReadableCase& c, std::ostream* os) { *os << c.name; }

// A list of pages whose first page moves, showing none of the children: a line may have slipped
// past a read, and the list is not read whole.
std::vector<std::string> moving(const std::string&, const std::vector<pid_t>&) {
    return {Lines::pages(0), Lines::pages(1)};
}

// What the children's lines say: the first child's a write lock, which its descriptors deny.
std::string children_held(const std::string& file, const std::vector<pid_t>& pids) {
    return Lines{file, pids[0], "WRITE"}.held() + Lines{file, pids[1], "READ "}.held();
}

const ReadableCase kReadableCases[] = {
    {"a reader the kernel names", {Through::Descriptor}, true, moving, 2},
    // A second reader, which no lock question names.
    {"two readers", {Through::Descriptor, Through::Descriptor}, true, moving, 2},
    // A descriptor's fdinfo lists the locks taken through it alone: each of the file's is read.
    {"a lock taken through a second descriptor", {Through::Descriptor, Through::SecondDescriptor}, true, moving, 2},
    {"a lock of an open file description", {Through::Description}, false, moving, 2},
    // A list that ends within its first read shows every lock of that instant, and points at
    // each reader there.
    {"two readers in a list of one page",
     {Through::Descriptor, Through::Descriptor},
     true,
     [](const std::string& file, const std::vector<pid_t>& pids) { return std::vector{children_held(file, pids)}; },
     1},
    // Its first page alike twice, the list is read whole twice: alike, it stood still.
    {"two readers in a list of pages that stands still",
     {Through::Descriptor, Through::Descriptor},
     true,
     [](const std::string& file, const std::vector<pid_t>& pids) {
         return std::vector{Lines::pages(0) + children_held(file, pids)};
     },
     4},
    // Its first page stands still, and the rest moves.
    {"two readers beyond a first page that stands still",
     {Through::Descriptor, Through::Descriptor},
     true,
     [](const std::string&, const std::vector<pid_t>&) {
         return std::vector{Lines::pages(0) + Lines::elsewhere(0), Lines::pages(0) + Lines::elsewhere(1),
                            Lines::pages(0) + Lines::elsewhere(2), Lines::pages(0) + Lines::elsewhere(3)};
     },
     4},
};

class ReadableHolders : public HoldersTest, public ::testing::WithParamInterface<ReadableCase> {};

// Root may read every process's descriptors: they tell each holder's locks, whatever the list
// shows, and every holder is named. The list is read a page at a time first, to tell whether it
// shows every lock of one instant; where it does not, every process that has the file open is
// looked at.
TEST_P(ReadableHolders, TheirDescriptorsTellEveryHolderWhateverTheListShows) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may read the descriptors of every process";
    const ReadableCase& c = GetParam();
    // Gone in the reverse order: a later child holds what lets an earlier one go.
    std::optional<HoldingChild> children[2];
    ASSERT_LE(c.children.size(), std::size(children));
    std::vector<pid_t> pids;
    for (std::size_t k = 0; k < c.children.size(); ++k) {
        children[k].emplace([&] { return holds(path_, F_RDLCK, c.children[k]); });
        ASSERT_EQ(children[k]->said(), 'y');
        pids.push_back(children[k]->pid());
    }
    ScriptedList list(list_, c.texts(file_, pids));
    Holders found;
    {
        const LockLook look(list_.c_str());
        found = lock_holders(shop(), kStart, kLength);
    }
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(found.named, c.shown ? pids : std::vector<pid_t>{});
    EXPECT_EQ(found.all, c.shown);
    EXPECT_EQ(list.stop(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ReadableHolders, ::testing::ValuesIn(kReadableCases),
                         velmora::test::PrintedName());

// The questions one look asks (a text asks several, some of one file twice) share its reads and
// its bound, where the list answers alone: a read that named the holder answers the next question
// too, and a list that keeps missing it is read no more than the bound in all.
struct SharedCase {
    const char* name;
    bool shows;  // whether the list shows the holder
    int bound;
    int reads;
};

class OneLook : public HoldersTest {};

TEST_F(OneLook, SharesItsReadsAndItsBoundAmongItsQuestions) {
    for (const SharedCase& c : {SharedCase{"shows the holder", true, kListReads, 4},
                                SharedCase{"keeps missing the holder", false, 5, 5}}) {
        SCOPED_TRACE(c.name);
        const HoldingChild child([&] { return holds(path_, F_RDLCK); });
        ASSERT_EQ(child.said(), 'y');
        const Lines lines{file_, child.pid(), "READ "};
        std::vector<std::string> texts;
        for (int k = 0; k < 2 * kListReads; ++k) texts.push_back(Lines::elsewhere(k) + (c.shows ? lines.held() : ""));
        ScriptedList list(list_, texts);
        std::vector<Holders> found;
        {
            const LockLook look(list_.c_str(), c.bound, no_proc());
            for (int question = 0; question < 3; ++question) found.push_back(lock_holders(shop(), kStart, kLength));
        }
        const int reads = list.stop();
        for (const Holders& holders : found) {
            EXPECT_EQ(holders.named, std::vector<pid_t>{child.pid()});
            EXPECT_EQ(holders.all, c.shows);
        }
        EXPECT_EQ(reads, c.reads);
    }
}

}  // namespace
