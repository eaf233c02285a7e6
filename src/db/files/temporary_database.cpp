// The temporary database behind ":memory:"; see temporary_database.hpp.
#include "db/files/temporary_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/owned_fd.hpp"
#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "core/uuid.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/paths.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// Names already taken are skipped; this many in a row means the directory is
// not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;
constexpr std::string_view kTemporaryPrefix = "velmora_memdb_";
constexpr std::size_t kDrawDigits = 16;

std::atomic<std::uint64_t> g_memory_counter{0};

// The temporary databases this process holds, by device and inode. A sweep
// never looks at them: a look ends with a close, which would drop the locks
// their connections hold.
std::mutex g_own_mutex;
core::NeverDestroyed<std::vector<std::pair<dev_t, ino_t>>> g_own_temporaries;
[[maybe_unused]] const bool g_own_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::OwnTemporaries, g_own_mutex), true);

bool own_temporary(const struct stat& st) {
    std::lock_guard lock(g_own_mutex);
    return std::find(g_own_temporaries->begin(), g_own_temporaries->end(), std::pair{st.st_dev, st.st_ino}) !=
           g_own_temporaries->end();
}

// Guards what this process knows of temporary directories: the tops it
// swept of earlier versions' files, when it last swept each private
// directory, and the fallback directory it made.
std::mutex g_directories_mutex;
[[maybe_unused]] const bool g_directories_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::TemporaryDirectories, g_directories_mutex), true);
core::NeverDestroyed<std::vector<std::string>> g_swept_tops;

// Whether `name` is a temporary database's file name: "velmora_memdb_",
// digits, "_", digits, "_" and the hexadecimal digits of its draw, ".db".
// Earlier versions of the engine name them without the draw.
bool temporary_name(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(".db")) return false;
    std::string_view rest = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - 3);
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos) return false;
    std::string_view counter = rest.substr(underscore + 1);
    if (const auto draw = counter.find('_'); draw != std::string_view::npos) {
        if (counter.size() - draw - 1 != kDrawDigits || !all_hex_digits(counter.substr(draw + 1))) return false;
        counter = counter.substr(0, draw);
    }
    return all_digits(rest.substr(0, underscore)) && all_digits(counter);
}

// The temporary database's name that `name` is the "-wal" or "-shm" of, or
// empty.
std::string_view companion_of(std::string_view name) {
    for (std::string_view suffix : {kLogSuffix, kSharedSuffix}) {
        if (name.ends_with(suffix)) {
            const std::string_view database = name.substr(0, name.size() - suffix.size());
            if (temporary_name(database)) return database;
        }
    }
    return {};
}

// Removes what killed holders left of the temporary database `name` in the
// directory open at `dir`: the database with its "-wal" and "-shm" once
// nobody holds its claim, or those two alone once the database is gone. A
// maker creates and claims its database before either companion, so a
// companion without its database is a gone holder's (name_draw). This
// process's own temporaries are skipped, so a look keeps no descriptor:
// this process holds no lock on the files it looks at.
void sweep_one(int dir, std::string_view name) {
    if (temporary_name(name)) {
        const NameIn file{dir, std::string(name)};
        struct stat st {};
        if (::fstatat(dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !own_temporary(st) && !claimed(file)) {
            remove_abandoned(file, Companions::LogAndShared);
        }
        return;
    }
    if (const std::string_view database = companion_of(name); !database.empty()) {
        const NameIn file{dir, std::string(database)};
        if (!name_present(file)) remove_abandoned_companions(file);
    }
}

// A descriptor of the directory `name` in the directory open at `dir`
// (AT_FDCWD: `name` a path), never through a link.
core::OwnedFd directory_at(int dir, const std::string& name) {
    return core::OwnedFd(
        open_beyond_standard_streams([&] { return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// Removes what killed holders left in the private directory open at `dir`.
// The cost follows this user's temporary databases, since nobody else can
// put anything there.
void sweep_abandoned(int dir) {
    for (const std::string& name : entries_found(dir)) sweep_one(dir, name);
}

// How often one process sweeps a directory: at its first open there, then
// at an open once this long has passed since its last sweep. A crowd of opens
// does not ask every other temporary database for its claim each time, and
// what a killed holder left still goes with the next open of a process that
// did not just look.
constexpr std::chrono::milliseconds kSweepInterval{1000};
core::NeverDestroyed<std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>> g_last_sweeps;

bool sweep_due(const std::string& directory) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_directories_mutex);
    for (auto& [swept, at] : *g_last_sweeps) {
        if (swept != directory) continue;
        if (now - at < kSweepInterval) return false;
        at = now;
        return true;
    }
    g_last_sweeps->emplace_back(directory, now);
    return true;
}

// Removes what earlier versions of the engine leave at the top of the
// temporary directory: they keep their temporary databases there, listed in a
// record of this user's ("velmora_memdb_" + user id + ".list"). Swept once per
// process and temporary directory, under the record's lock where it is free
// at once; a process of theirs editing the record is left to a later sweep.
// The record goes once nothing it names is left.
void sweep_earlier_versions(const std::string& top) {
    {
        std::lock_guard lock(g_directories_mutex);
        if (std::find(g_swept_tops->begin(), g_swept_tops->end(), top) != g_swept_tops->end()) return;
        g_swept_tops->push_back(top);
    }
    const core::OwnedFd dir = directory_at(AT_FDCWD, top);
    if (!dir) return;
    const NameIn record{dir.get(), std::string(kTemporaryPrefix) + std::to_string(::geteuid()) + ".list"};
    // Closed once its lock on the whole file showed nobody holds any of it.
    const core::OwnedFd fd(open_to_look(record, O_RDWR));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !private_file_of_ours(st) || st.st_size > (1 << 20) ||
        !lock_bytes(fd.get(), F_WRLCK, 0, 0)) {
        return;
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(fd.get(), content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    bool left = false;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const NameIn file{dir.get(), content.substr(start, end - start)};
        start = end + 1;
        if (!temporary_name(file.name)) continue;
        if (!name_present(file)) {
            remove_abandoned_companions(file);
        } else {
            sweep_one(dir.get(), file.name);
        }
        for (std::string_view suffix : {std::string_view(), kLogSuffix, kSharedSuffix}) {
            left = left || name_present(file.with(suffix));
        }
    }
    if (!left && same_file(fd.get(), record)) ::unlinkat(dir.get(), record.name.c_str(), 0);
}

// A directory this user may keep private files in: a directory (not a link)
// of this user's that nobody else may enter, and that its owner may use.
bool private_directory_of_ours(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// An O_PATH descriptor of the directory `name` in `dir` (AT_FDCWD: `name` is
// a path), its status in `st`, where it is a directory of this user's that
// nobody else may enter; none otherwise. It is given mode 0700, whatever a
// umask or a chmod left it (0000 included), through that descriptor: a name
// swapped for a link meanwhile is never followed.
core::OwnedFd private_directory(int dir, const std::string& name, struct stat& st) {
    core::OwnedFd fd = directory_at(dir, name);
    if (!fd) return fd;
    bool made =
        ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (made && (st.st_mode & 0700) != 0700) {
        made = ::chmod(FdLink(fd.get()).c_str(), 0700) == 0 && ::fstat(fd.get(), &st) == 0;
    }
    if (!made || !private_directory_of_ours(st)) fd.reset();
    return fd;
}

// The private directory `path`, open at `fd` with status `st`, held as
// every database's directory is (held_directory.hpp): SQLite reaches the
// temporary files by the held directory's names alone.
HeldDatabase held(std::string path, core::OwnedFd fd, const struct stat& st) {
    HeldDatabase directory;
    directory.directory_shown = std::move(path);
    directory.directory = HeldDirectory::hold(std::move(fd), st);
    return directory;
}

struct Fallback {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};
// The fallback: the private directory this process made beside this user's
// own name while somebody else holds that name. And whether this process
// swept the fallbacks of others.
core::NeverDestroyed<Fallback> g_fallback;
bool g_fallbacks_swept = false;

// Removes what killed processes left in other processes' fallbacks beside
// this user's own name, and each fallback once empty, whichever directory
// this process uses. A fallback is never used again once its maker is gone,
// so nothing else would remove it. Once per process, at its first open; the
// caller holds g_directories_mutex.
void sweep_fallbacks_locked(const std::string& top, const std::string& own) {
    if (g_fallbacks_swept) return;
    g_fallbacks_swept = true;
    const std::string prefix = base_name(own) + "-";
    const core::OwnedFd dir = directory_at(AT_FDCWD, top);
    if (!dir) return;
    for (const std::string& name : entries_found(dir.get())) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        struct stat st {};
        const core::OwnedFd fallback = private_directory(dir.get(), name, st);
        if (!fallback || (g_fallback->dev == st.st_dev && g_fallback->ino == st.st_ino)) continue;
        sweep_abandoned(fallback.get());
        // Fails while anything is left; a maker that loses it makes another.
        ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
    }
}

std::expected<HeldDatabase, int> fallback_directory(const std::string& top, const std::string& own) {
    std::lock_guard lock(g_directories_mutex);
    struct stat st {};
    if (!g_fallback->path.empty()) {
        core::OwnedFd fd = private_directory(AT_FDCWD, g_fallback->path, st);
        if (fd && st.st_dev == g_fallback->dev && st.st_ino == g_fallback->ino) return held(g_fallback->path, std::move(fd), st);
    }
    sweep_fallbacks_locked(top, own);
    std::string pattern = in_directory(top, base_name(own) + "-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    core::OwnedFd fd = private_directory(AT_FDCWD, pattern, st);
    if (!fd) return std::unexpected(EACCES);
    *g_fallback = {pattern, st.st_dev, st.st_ino};
    return held(std::move(pattern), std::move(fd), st);
}

// Removes this process's fallback directory, held at `dir`, once it is
// empty. No other process uses it, so the close of its last temporary
// database takes it along, and the next open tries this user's own name
// again. The directory is told by its identity; one that still holds
// anything stays.
void remove_fallback_once_empty(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return;
    std::lock_guard lock(g_directories_mutex);
    const Fallback& fallback = *g_fallback;
    if (fallback.path.empty() || st.st_dev != fallback.dev || st.st_ino != fallback.ino) return;
    const core::OwnedFd top = directory_at(AT_FDCWD, parent_directory(fallback.path));
    const std::string name = base_name(fallback.path);
    struct stat at {};
    if (!top || ::fstatat(top.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || at.st_dev != st.st_dev ||
        at.st_ino != st.st_ino) {
        return;
    }
    if (::unlinkat(top.get(), name.c_str(), AT_REMOVEDIR) == 0) *g_fallback = {};
}

// The part of a temporary database's name nobody can foresee: 16 hexadecimal
// digits from the system's random source. Names are never reused, so a
// "-wal" or "-shm" without its database is never a later maker's.
std::uint64_t name_draw() {
    std::uint64_t draw = 0;
    core::fill_os_random(&draw, sizeof draw);
    return draw;
}

}  // namespace

std::string own_temporary_directory(const std::string& top) {
    return in_directory(top, "velmora-" + std::to_string(::geteuid()));
}

std::expected<HeldDatabase, int> private_temporary_directory(const std::string& top) {
    std::string own = own_temporary_directory(top);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    // Its mode is set here, not left to the umask of whichever process made
    // it; one of this user's that its owner may not use is given it again.
    struct stat st {};
    if (core::OwnedFd fd = private_directory(AT_FDCWD, own, st)) {
        {
            std::lock_guard lock(g_directories_mutex);
            sweep_fallbacks_locked(top, own);
        }
        return held(std::move(own), std::move(fd), st);
    }
    return fallback_directory(top, own);
}

namespace {

// `name` with every link in it resolved, or only made absolute where it
// cannot be; a missing directory then fails where it is used.
std::optional<std::string> resolved(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) != nullptr) return std::string(buffer);
    return absolute(name);
}

}  // namespace

std::expected<std::shared_ptr<TempDatabaseFile>, std::string> TempDatabaseFile::create(bool from_image,
                                                                                        bool& copied) {
    const char* tmpdir = std::getenv("TMPDIR");
    // Resolved once: the directory it names is the one checked below.
    const auto top = resolved(tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp"));
    if (!top) return std::unexpected("unable to create temporary database file: " + std::string(std::strerror(errno)));
    sweep_earlier_versions(*top);
    auto directory = private_temporary_directory(*top);
    if (!directory) {
        return std::unexpected("unable to create temporary database file " + own_temporary_directory(*top) + ": " +
                               std::strerror(directory.error()));
    }
    if (sweep_due(directory->directory_shown)) sweep_abandoned(directory->dir());
    int saved_errno = 0;
    std::string last_path;
    bool directory_lost = false;
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
        const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
        auto file = std::shared_ptr<TempDatabaseFile>(new TempDatabaseFile(
            *directory, temporary_database_name(static_cast<long>(::getpid()), counter, name_draw())));
        last_path = file->path();
        const int err = file->create_all(from_image, copied);
        if (err == 0) return file;
        // `file` removes whatever it did create before the next name is tried.
        saved_errno = err;
        if (err == ENOENT && !directory_lost) {
            // The directory went meanwhile (a cleaner of the temporary
            // directory, or a sweep of an empty fallback): it is found or
            // made once more.
            directory_lost = true;
            directory = private_temporary_directory(*top);
            if (!directory) {
                saved_errno = directory.error();
                break;
            }
            continue;
        }
        if (err != EEXIST) break;
    }
    return std::unexpected("unable to create temporary database file " + last_path + ": " +
                           std::strerror(saved_errno));
}

TempDatabaseFile::~TempDatabaseFile() {
    // Each removal on its own; a file already gone is no error. Nothing here
    // waits: what a kill in the middle leaves, a later sweep removes.
    for (const Created& c : created_) {
        struct stat st {};
        const std::string name = held_.name + c.suffix;
        if (::fstatat(held_.dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == c.dev &&
            st.st_ino == c.ino) {
            ::unlinkat(held_.dir(), name.c_str(), 0);
        }
    }
    if (!created_.empty()) {
        std::lock_guard lock(g_own_mutex);
        std::erase(*g_own_temporaries, std::pair{created_.front().dev, created_.front().ino});
    }
    remove_fallback_once_empty(held_.dir());
    // The claim goes last, after the names (claim_ is the last member).
    // Every connection is closed by then, so closing it drops no lock of
    // theirs.
}

// 0, or the errno of the first file that could not be created or filled.
// The database is written before any connection opens the file: no
// SQLite lock can yet be held on it.
int TempDatabaseFile::create_all(bool from_image, bool& copied) {
    const NameIn at = held_.in();
    claim_.reset(create_claimed(at, O_RDWR));
    if (!claim_) return errno;
    struct stat st {};
    if (::fstat(claim_.get(), &st) != 0) {
        const int err = errno;
        ::unlinkat(at.dir, at.name.c_str(), 0);
        return err;
    }
    created_.push_back({"", st.st_dev, st.st_ino});
    {
        std::lock_guard lock(g_own_mutex);
        g_own_temporaries->emplace_back(st.st_dev, st.st_ino);
    }
    copied = false;
    if (from_image) {
        auto fresh = fresh_database();
        copied = fresh.has_value();
        if (fresh) {
            if (const int err = fresh->write_to(claim_.get()); err != 0) return err;
        }
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const NameIn companion = at.with(suffix);
        core::OwnedFd fd(open_beyond_standard_streams(
            [&] {
                return ::openat(companion.dir, companion.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
            },
            Opened::NewFile));
        if (!fd) return errno;
        const int err = ::fchmod(fd.get(), 0600) == 0 && ::fstat(fd.get(), &st) == 0 ? 0 : errno;
        fd.reset();
        if (err != 0) {
            ::unlinkat(companion.dir, companion.name.c_str(), 0);
            return err;
        }
        created_.push_back({suffix, st.st_dev, st.st_ino});
    }
    return 0;
}

TempDatabaseFile::TempDatabaseFile(HeldDatabase directory, std::string name) : held_(std::move(directory)) {
    held_.name = std::move(name);
    held_.shown = held_.shown_name(held_.name);
}

std::string temporary_database_name(long pid, std::uint64_t counter, std::uint64_t draw) {
    char digits[kDrawDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(draw));
    return std::string(kTemporaryPrefix) + std::to_string(pid) + "_" + std::to_string(counter) + "_" + digits + ".db";
}

}  // namespace velmora::db
