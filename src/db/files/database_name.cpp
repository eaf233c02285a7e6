// The lock that keeps a database file open under one name at a time; see
// database_name_lock.hpp.
#include "db/files/database_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "db/files/companions.hpp"
#include "db/files/held_files.hpp"
#include "db/files/polling_wait.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

namespace {

// SQLite locks bytes from 2^30 up to a few hundred past it, and the engine's
// claim of a file it made is the byte 2^40 (held_files.cpp): the names' area
// lies far beyond both, and within every file system's 63-bit offsets.
constexpr off_t kArea = off_t{1} << 62;
constexpr std::uint64_t kAreaBytes = std::uint64_t{1} << 40;
constexpr off_t kGate = kArea - 1;

// 64-bit FNV-1a: the same in every process and build, as the byte of a name
// must be for every opener of the file.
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

// The byte that stands for the name `name` in the directory `dir`. Two names
// whose bytes meet (one chance in 2^40) pass for one.
off_t name_byte(const struct stat& dir, std::string_view name) noexcept {
    NameHash hash;
    hash.add(static_cast<std::uint64_t>(dir.st_dev));
    hash.add(static_cast<std::uint64_t>(dir.st_ino));
    hash.add(name);
    return kArea + static_cast<off_t>(hash.value() % kAreaBytes);
}

// Whether another description holds any byte of the area but `mine`: the
// byte of another name. Asked under the gate, so that no other opener takes
// one meanwhile.
NameHeld others_in_area(int fd, off_t mine) noexcept {
    const std::optional<bool> below = mine == kArea ? std::optional<bool>(false)
                                                    : bytes_locked(fd, F_OFD_GETLK, kArea, mine - kArea);
    if (!below) return NameHeld::Failed;
    if (*below) return NameHeld::OtherName;
    const off_t end = kArea + static_cast<off_t>(kAreaBytes);
    const std::optional<bool> above = mine + 1 == end ? std::optional<bool>(false)
                                                      : bytes_locked(fd, F_OFD_GETLK, mine + 1, end - mine - 1);
    if (!above) return NameHeld::Failed;
    return *above ? NameHeld::OtherName : NameHeld::Held;
}

}  // namespace

NameHeld hold_database_name(int fd, const struct stat& dir, std::string_view name,
                            std::chrono::milliseconds wait) noexcept {
    const off_t mine = name_byte(dir, name);
    // A descriptor open for reading alone (a reader's, a read-only mount's)
    // can take no write lock, the gate's: it asks and takes its byte without
    // it. It writes nothing, so the most a first open of a writer's under
    // another name at that very instant gives it is a view without the
    // writer's rows; every later open under another name is refused.
    const int access = ::fcntl(fd, F_GETFL);
    if (access < 0) return NameHeld::Failed;
    if ((access & O_ACCMODE) == O_RDONLY) {
        const NameHeld held = others_in_area(fd, mine);
        if (held != NameHeld::Held) return held;
        return lock_bytes(fd, F_RDLCK, mine, 1) ? NameHeld::Held : NameHeld::Failed;
    }
    // Only tried, never waited for in the kernel: a wait that blocks could
    // not be given up while its holder is stopped.
    PollingWait waiting(wait);
    while (!lock_bytes(fd, F_WRLCK, kGate, 1)) {
        if (errno != EAGAIN && errno != EACCES) return NameHeld::Failed;
        if (!waiting.pause()) {
            errno = EAGAIN;
            return NameHeld::Failed;
        }
    }
    NameHeld held = others_in_area(fd, mine);
    if (held == NameHeld::Held && !lock_bytes(fd, F_RDLCK, mine, 1)) held = NameHeld::Failed;
    const int err = errno;
    lock_bytes(fd, F_UNLCK, kGate, 1);
    errno = err;
    return held;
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
    return fd && others_in_area(fd.get(), name_byte(dir, db.name)) == NameHeld::OtherName;
}

}  // namespace velmora::db
