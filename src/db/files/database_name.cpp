// One name at a time for a database file; see database_name.hpp.
#include "db/files/database_name.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "db/files/byte_locks.hpp"
#include "db/files/companions.hpp"
#include "db/files/held_files.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

namespace {

// SQLite locks bytes from 2^30 up to a few hundred past it, and the engine's
// claim of a file it made is the byte 2^40 (held_files.cpp): the names'
// area lies far beyond both, and within every file system's 63-bit offsets.
// A name's block has room for the marks of more openers under it than a
// machine runs at once; where every byte is taken, the others' marks stand.
constexpr off_t kArea = off_t{1} << 62;
constexpr std::uint64_t kAreaBytes = std::uint64_t{1} << 40;
constexpr off_t kBlockBytes = off_t{1} << 12;
constexpr std::uint64_t kBlocks = kAreaBytes / static_cast<std::uint64_t>(kBlockBytes);
constexpr off_t kAreaEnd = kArea + static_cast<off_t>(kAreaBytes);

// How often a first open that saw another name's mark tries again, after
// pauses that grow: two first opens under two names at one instant may each
// see the other, and both let go.
constexpr int kTries = 4;

// Bounds on the questions one mark or one look asks: each step passes one
// lock in the way, and only another program's wide write locks or many
// openers' marks stand there.
constexpr int kMarkSteps = 64;
constexpr int kLookSteps = 16;

// 64-bit FNV-1a: the same in every process and build, as the block of a
// name must be for every opener of the file.
class NameHash {
public:
    void add(std::uint64_t value) noexcept {
        for (int i = 0; i < 8; ++i) add_byte(static_cast<unsigned char>(value >> (8 * i)));
    }
    void add(std::string_view text) noexcept {
        for (const char c : text) add_byte(static_cast<unsigned char>(c));
    }
    std::uint64_t value() const noexcept { return hash_; }

private:
    void add_byte(unsigned char byte) noexcept {
        hash_ ^= byte;
        hash_ *= 0x100000001b3ULL;
    }
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The first byte of the block of the name `name` in the directory `dir`.
// Two names whose blocks meet (one chance in 2^28) pass for one.
off_t name_block(const struct stat& dir, std::string_view name) noexcept {
    NameHash hash;
    hash.add(static_cast<std::uint64_t>(dir.st_dev));
    hash.add(static_cast<std::uint64_t>(dir.st_ino));
    hash.add(name);
    return kArea + static_cast<off_t>(hash.value() % kBlocks) * kBlockBytes;
}

// The end of the lock `lock` (kAreaEnd for one that runs to the end of the
// file and beyond).
off_t end_of(const struct flock& lock) noexcept {
    return lock.l_len == 0 || lock.l_start > kAreaEnd - lock.l_len ? kAreaEnd : lock.l_start + lock.l_len;
}

// Where in its name's block an opener tries first: spread, so that openers
// under one name seldom try a byte another holds.
off_t first_try() noexcept {
    static std::atomic<std::uint64_t> opens{0};
    NameHash hash;
    hash.add(static_cast<std::uint64_t>(::getpid()));
    hash.add(opens.fetch_add(1, std::memory_order_relaxed));
    return static_cast<off_t>(hash.value() % static_cast<std::uint64_t>(kBlockBytes));
}

enum class Marked { Yes, Covered, Failed };

// Takes a write lock on one free byte of the block at `block` through `fd`,
// the byte kept in `at`: Covered where locks stand on every byte tried.
Marked mark(int fd, off_t block, off_t& at) noexcept {
    off_t offset = first_try();
    off_t passed = 0;
    for (int step = 0; step < kMarkSteps && passed < kBlockBytes; ++step) {
        if (lock_bytes(fd, F_WRLCK, block + offset, 1)) {
            at = block + offset;
            return Marked::Yes;
        }
        if (errno != EAGAIN && errno != EACCES) return Marked::Failed;
        const std::optional<struct flock> in_the_way = lock_in_the_way(fd, F_WRLCK, block + offset, 1);
        if (!in_the_way) return Marked::Failed;
        // Let go meanwhile: the same byte once more.
        if (in_the_way->l_type == F_UNLCK) continue;
        const off_t next = std::min(end_of(*in_the_way), block + kBlockBytes) - block;
        passed += next - offset;
        offset = next == kBlockBytes ? 0 : next;
    }
    return Marked::Covered;
}

enum class Seen { Nothing, OtherName, Failed };

// Whether another name's mark stands on a byte of the area outside the block
// at `block`: a write lock of one byte, asked for as a read lock, which meets
// write locks alone. A wider write lock is looked past, on both sides, but
// what it covers cannot be seen.
Seen look(int fd, off_t block) noexcept {
    struct Range {
        off_t start;
        off_t end;
    };
    std::array<Range, kLookSteps + 2> ranges{};
    std::size_t count = 0;
    if (block > kArea) ranges[count++] = {kArea, block};
    if (block + kBlockBytes < kAreaEnd) ranges[count++] = {block + kBlockBytes, kAreaEnd};
    for (int step = 0; step < kLookSteps && count > 0; ++step) {
        const Range range = ranges[--count];
        const std::optional<struct flock> lock = lock_in_the_way(fd, F_RDLCK, range.start, range.end - range.start);
        if (!lock) return Seen::Failed;
        if (lock->l_type == F_UNLCK) continue;
        if (lock->l_len == 1 && lock->l_start >= kArea && lock->l_start < kAreaEnd) return Seen::OtherName;
        if (count + 2 > ranges.size()) break;
        if (lock->l_start > range.start) ranges[count++] = {range.start, lock->l_start};
        if (const off_t end = end_of(*lock); end < range.end) ranges[count++] = {end, range.end};
    }
    return Seen::Nothing;
}

}  // namespace

NameHeld hold_database_name(int fd, const struct stat& dir, std::string_view name) noexcept {
    const off_t block = name_block(dir, name);
    const int access = ::fcntl(fd, F_GETFL);
    if (access < 0) return NameHeld::Failed;
    // Open for reading alone (a reader's, a read-only mount's): it can take
    // no write lock, and only looks.
    if ((access & O_ACCMODE) == O_RDONLY) {
        switch (look(fd, block)) {
            case Seen::Nothing: return NameHeld::Held;
            case Seen::OtherName: return NameHeld::OtherName;
            case Seen::Failed: return NameHeld::Failed;
        }
    }
    for (int attempt = 1;; ++attempt) {
        off_t at = -1;
        const Marked marked = mark(fd, block, at);
        if (marked == Marked::Failed) return NameHeld::Failed;
        const Seen seen = look(fd, block);
        if (seen == Seen::Nothing) return NameHeld::Held;
        const int err = errno;
        if (marked == Marked::Yes) lock_bytes(fd, F_UNLCK, at, 1);
        if (seen == Seen::Failed) {
            errno = err;
            return NameHeld::Failed;
        }
        if (attempt == kTries) return NameHeld::OtherName;
        // Apart by a pause of its own, so that two that let go at once seldom
        // meet again.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * attempt + first_try() % 1000));
    }
}

NameHeld judge_database_name(int fd, const struct stat& st, const struct stat* dir, std::string_view name) noexcept {
    if (st.st_nlink > 1 && (dir == nullptr || (dir->st_mode & 0002) != 0 || others_may_create(st, dir))) {
        return NameHeld::Linked;
    }
    return dir != nullptr ? hold_database_name(fd, *dir, name) : NameHeld::Failed;
}

bool open_under_another_name_now(const HeldDatabase& db) {
    struct stat st {};
    struct stat dir {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !opened_by_sqlite(st) ||
        ::fstat(db.dir(), &dir) != 0) {
        return false;
    }
    const LookFd fd(db.in(), O_RDONLY);
    return fd && look(fd.get(), name_block(dir, db.name)) == Seen::OtherName;
}

}  // namespace velmora::db
