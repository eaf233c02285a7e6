// Tests of the engine's looks at a file and of its question whether this process may write one:
// what stands at the name is judged before anything opens it for reading or writing, so a FIFO
// there is never opened (its reader would see a writer come and go), and the kernel is asked about
// the very file judged.
//
// faccessat is made to refuse here, as a sandbox's seccomp filter answers EPERM to faccessat2, so
// that the question goes on past its fast yes: this program defines faccessat, which the engine's
// calls reach.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "core/owned_fd.hpp"
#include "db/files/held_files.hpp"
#include "storage_test_support.hpp"

namespace {

std::atomic<bool> g_faccessat_refuses{false};

}  // namespace

extern "C" int faccessat(int dir, const char* name, int how, int flags) {
    if (g_faccessat_refuses) {
        errno = EPERM;
        return -1;
    }
    using Call = int (*)(int, const char*, int, int);
    static const auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "faccessat"));
    return real(dir, name, how, flags);
}

namespace {

using velmora::db::NameIn;
using velmora::testing::TempDir;

// faccessat refuses while it lives.
struct FaccessatRefuses {
    FaccessatRefuses() { g_faccessat_refuses = true; }
    ~FaccessatRefuses() { g_faccessat_refuses = false; }
};

// Whether the FIFO open for reading, without waiting, at `reader` has seen a writer since it was
// opened: one that came and went (a hang-up), or one that has it open still (a read then waits for
// data rather than meeting the end of the file).
bool saw_a_writer(int reader) {
    struct pollfd p {reader, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 0) != 0 || ::read(reader, &byte, 1) != 0;
}

struct Question {
    const char* name;
    std::function<void(const NameIn&)> ask;
};

void PrintTo(const Question& question, std::ostream* out) { *out << question.name; }

class AFifoAtTheName : public ::testing::TestWithParam<Question> {};

TEST_P(AFifoAtTheName, IsNeverOpenedForReadingOrWriting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("shop.db-wal").c_str(), 0666), 0);
    const velmora::core::OwnedFd held(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const velmora::core::OwnedFd reader(::open(dir.file("shop.db-wal").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(held && reader);
    {
        const FaccessatRefuses refuses;
        GetParam().ask({held.get(), "shop.db-wal"});
    }
    EXPECT_FALSE(saw_a_writer(reader.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Questions, AFifoAtTheName,
    ::testing::Values(
        Question{"MayItBeWritten", [](const NameIn& at) { EXPECT_NE(velmora::db::refused_for_writing(at), 0); }},
        Question{"ALookForWriting", [](const NameIn& at) { velmora::db::LookFd look(at, O_RDWR); }},
        Question{"ALookAtItsContent",
                 [](const NameIn& at) {
                     const auto look = velmora::db::look_at(at, "mark");
                     EXPECT_TRUE(!look || !look->marked);
                 }},
        Question{"WhoHoldsIt", [](const NameIn& at) { EXPECT_TRUE(velmora::db::held_by_anyone(at)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ARegularFile, MayBeWrittenWhereTheKernelOpensItForWritingWhateverFaccessatSays) {
    TempDir dir;
    { std::ofstream(dir.file("shop.db")) << "content"; }
    const velmora::core::OwnedFd held(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    const FaccessatRefuses refuses;
    EXPECT_EQ(velmora::db::refused_for_writing({held.get(), "shop.db"}), 0);
    EXPECT_EQ(velmora::db::refused_for_writing({held.get(), "missing.db"}), ENOENT);
}

}  // namespace
