// The temporary database behind ":memory:"; see temporary_database.hpp.
#include "db/files/temporary_database.hpp"

#include <dirent.h>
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

#include "core/uuid.hpp"
#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/held_files.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

// Names already taken are skipped; this many in a row means the directory is
// not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;
constexpr std::string_view kTemporaryPrefix = "velmora_memdb_";
constexpr std::size_t kDrawDigits = 16;

std::atomic<std::uint64_t> g_memory_counter{0};

// The temporary databases this process holds, by device and inode: a sweep
// never looks into them (a look would end with a close, which drops the
// locks its connections hold).
std::mutex g_own_mutex;
core::NeverDestroyed<std::vector<std::pair<dev_t, ino_t>>> g_own_temporaries;
[[maybe_unused]] const bool g_own_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::OwnTemporaries, g_own_mutex), true);

bool own_temporary(const struct stat& st) {
    std::lock_guard lock(g_own_mutex);
    return std::find(g_own_temporaries->begin(), g_own_temporaries->end(), std::pair{st.st_dev, st.st_ino}) !=
           g_own_temporaries->end();
}

// What this process knows of temporary directories: the ones whose
// earlier versions' leftovers it swept, when it last swept each private
// directory, and the private directory it made.
std::mutex g_directories_mutex;
[[maybe_unused]] const bool g_directories_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::TemporaryDirectories, g_directories_mutex), true);
core::NeverDestroyed<std::vector<std::string>> g_swept_tops;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `name` is a temporary database's file name: "velmora_memdb_"
// digits "_" digits, "_" and the hexadecimal digits of its draw, ".db" (or,
// as older versions named them, without the draw).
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
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
        if (name.ends_with(suffix)) {
            const std::string_view database = name.substr(0, name.size() - suffix.size());
            if (temporary_name(database)) return database;
        }
    }
    return {};
}

// Removes what killed holders left of the temporary database `name` in
// `directory`: the database with its "-wal" and "-shm" once nobody holds
// its claim, or those two alone once the database is gone. A maker makes
// its database (claimed at once) before either, so a "-wal" or "-shm"
// without its database is a holder's that went; the names carry a random
// draw, so no later maker has that name. This process's own are never looked
// at, and a look at another process's keeps no descriptor: this process
// holds no lock on them.
void sweep_one(const std::string& directory, std::string_view name) {
    if (temporary_name(name)) {
        const std::string path = in_directory(directory, std::string(name));
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !own_temporary(st) && !claimed(by_path(path))) {
            remove_abandoned(by_path(path), Companions::LogAndShared);
        }
        return;
    }
    if (const std::string_view database = companion_of(name); !database.empty()) {
        const std::string path = in_directory(directory, std::string(database));
        if (!name_present(by_path(path))) remove_abandoned_companions(by_path(path));
    }
}

// Every entry's name in `directory`, read through `fd` (which it closes).
std::vector<std::string> entries(int fd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes what killed holders left in the private directory `directory`.
// The cost follows this user's temporary databases, since nobody else can
// put anything there.
void sweep_abandoned(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    for (const std::string& name : entries(fd)) sweep_one(directory, name);
}

// How often one process looks for what killed holders left in a directory:
// its first open there always does, a later one once this long has passed
// since it last looked. A crowd of opens then does not ask every other
// process's temporary database for its claim at every open, and what a
// killed holder left still goes with the next open of a process that did
// not look a moment ago.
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

// What earlier versions left at the top of the temporary directory: they
// made their temporary databases there and listed them in a record of this
// user's ("velmora_memdb_" + user id + ".list"). Swept once per process and
// temporary directory, under the record's lock when it is free at once (an
// earlier version's process editing it is left to a later sweep); the record
// goes once nothing of what it names is left.
void sweep_earlier_versions(const std::string& top) {
    {
        std::lock_guard lock(g_directories_mutex);
        if (std::find(g_swept_tops->begin(), g_swept_tops->end(), top) != g_swept_tops->end()) return;
        g_swept_tops->push_back(top);
    }
    const std::string record = in_directory(top, std::string(kTemporaryPrefix) + std::to_string(::geteuid()) + ".list");
    const int fd = open_to_look(by_path(record), O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !private_file_of_ours(st) || st.st_size > (1 << 20) ||
        !lock_bytes(fd, F_WRLCK, 0, 0)) {
        ::close(fd);
        return;
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(fd, content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    bool left = false;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string name = content.substr(start, end - start);
        start = end + 1;
        if (!temporary_name(name)) continue;
        const std::string path = in_directory(top, name);
        if (!name_present(by_path(path))) {
            remove_abandoned_companions(by_path(path));
        } else {
            sweep_one(top, name);
        }
        for (const char* suffix : {"", "-wal", "-shm"}) left = left || name_present(by_path(path + suffix));
    }
    if (!left && same_file(fd, by_path(record))) ::unlink(record.c_str());
    ::close(fd);
}

// A directory this user may keep private files in: a directory (not a link)
// of this user's that nobody else may enter, and that its owner may use.
bool private_directory_of_ours(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// Gives the directory `path` of this user's, which nobody else may enter,
// the mode 0700 (whatever the umask of the process that made it, or a
// chmod, left it, even one that lets its owner do nothing) and the stat it
// has then, or false. Through a descriptor that needs no access to the
// directory, never through a link: a name swapped for a link in the meantime
// is not followed, and the change goes to the directory looked at.
bool make_private(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool made = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (made && (st.st_mode & 0700) != 0700) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        made = ::chmod(self.c_str(), 0700) == 0 && ::fstat(fd, &st) == 0;
    }
    ::close(fd);
    return made && private_directory_of_ours(st);
}

bool usable_directory(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && private_directory_of_ours(st) && st.st_dev == dev && st.st_ino == ino;
}

struct Fallback {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};
// The private directory this process made beside this user's own name while
// somebody else holds that name, and whether it swept those of others.
core::NeverDestroyed<Fallback> g_fallback;
bool g_fallbacks_swept = false;

// Removes what killed processes left in the private directories made beside
// this user's own name (while somebody else held it), and those directories
// once empty, whichever directory this process uses: a fallback is never
// used again once its maker is gone, so nothing else would. Once per
// process, at its first open; the caller holds g_directories_mutex.
void sweep_fallbacks_locked(const std::string& top, const std::string& own) {
    if (g_fallbacks_swept) return;
    g_fallbacks_swept = true;
    const std::string prefix = base_name(own) + "-";
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (const std::string& name : entries(fd)) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        const std::string path = in_directory(top, name);
        struct stat st {};
        if (!make_private(path, st) || (g_fallback->dev == st.st_dev && g_fallback->ino == st.st_ino)) continue;
        sweep_abandoned(path);
        ::rmdir(path.c_str());  // fails while anything is left; a maker that loses it makes another
    }
}

std::expected<std::string, int> fallback_directory(const std::string& top, const std::string& own) {
    std::lock_guard lock(g_directories_mutex);
    if (!g_fallback->path.empty() && usable_directory(g_fallback->path, g_fallback->dev, g_fallback->ino)) {
        return g_fallback->path;
    }
    sweep_fallbacks_locked(top, own);
    std::string pattern = in_directory(top, base_name(own) + "-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    struct stat st {};
    if (!make_private(pattern, st)) return std::unexpected(EACCES);
    *g_fallback = {pattern, st.st_dev, st.st_ino};
    return pattern;
}

// The part of a temporary database's name nobody can foresee, 16
// hexadecimal digits drawn from the system's random source: names are never
// reused, so a "-wal" or "-shm" without its database is never a later
// maker's.
std::uint64_t name_draw() {
    std::uint64_t draw = 0;
    core::fill_os_random(&draw, sizeof draw);
    return draw;
}

}  // namespace

std::string own_temporary_directory(const std::string& top) {
    return in_directory(top, "velmora-" + std::to_string(::geteuid()));
}

std::expected<std::string, int> private_temporary_directory(const std::string& top) {
    const std::string own = own_temporary_directory(top);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    // Its mode is set here, not left to the umask of whichever process made
    // it; one of this user's that its owner may not use is given it again.
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && (private_directory_of_ours(st) || make_private(own, st))) {
        std::lock_guard lock(g_directories_mutex);
        sweep_fallbacks_locked(top, own);
        return own;
    }
    return fallback_directory(top, own);
}

namespace {

// `name` with every link in it resolved, or only made absolute where it
// cannot be (a missing directory fails below, as it would have).
std::optional<std::string> resolved(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) != nullptr) return std::string(buffer);
    return absolute(name);
}

}  // namespace

std::expected<std::shared_ptr<TempDatabaseFile>, std::string> TempDatabaseFile::create(bool from_image,
                                                                                        bool& copied) {
    const char* tmpdir = std::getenv("TMPDIR");
    // Resolved once: SQLite refuses a temporary database's name with a link
    // anywhere in it, and the directory it names is the one checked below.
    const auto top = resolved(tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp"));
    if (!top) return std::unexpected("unable to create temporary database file: " + std::string(std::strerror(errno)));
    sweep_earlier_versions(*top);
    auto directory = private_temporary_directory(*top);
    if (!directory) {
        return std::unexpected("unable to create temporary database file " + own_temporary_directory(*top) + ": " +
                               std::strerror(directory.error()));
    }
    if (sweep_due(*directory)) sweep_abandoned(*directory);
    int saved_errno = 0;
    std::string last_path;
    bool directory_lost = false;
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
        const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
        auto file = std::shared_ptr<TempDatabaseFile>(new TempDatabaseFile(
            temporary_database_path(*directory, static_cast<long>(::getpid()), counter, name_draw())));
        last_path = file->path_;
        const int err = file->create_all(from_image, copied);
        if (err == 0) return file;
        // `file` removes whatever it did create before the next name is tried.
        saved_errno = err;
        if (err == ENOENT && !directory_lost) {
            // The directory went meanwhile (a cleaner of the temporary
            // directory, or a sweep of an empty one): once more, anew.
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
        if (::lstat(c.path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino) {
            ::unlink(c.path.c_str());
        }
    }
    if (!created_.empty()) {
        std::lock_guard lock(g_own_mutex);
        std::erase(*g_own_temporaries, std::pair{created_.front().dev, created_.front().ino});
    }
    // The claim goes last, with the names: every connection is closed by
    // now, so closing it drops no lock of theirs.
    if (claim_ >= 0) ::close(claim_);
}

// 0, or the errno of the first file that could not be created or filled.
// The database is written before any connection opens the file: no
// SQLite lock can yet be held on it.
int TempDatabaseFile::create_all(bool from_image, bool& copied) {
    claim_ = create_claimed(by_path(path_), O_RDWR);
    if (claim_ < 0) return errno;
    struct stat st {};
    if (::fstat(claim_, &st) != 0) {
        const int err = errno;
        ::unlink(path_.c_str());
        return err;
    }
    created_.push_back({path_, st.st_dev, st.st_ino});
    {
        std::lock_guard lock(g_own_mutex);
        g_own_temporaries->emplace_back(st.st_dev, st.st_ino);
    }
    copied = false;
    if (from_image) {
        auto fresh = fresh_database();
        copied = fresh.has_value();
        if (fresh) {
            if (const int err = fresh->write_to(claim_); err != 0) return err;
        }
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string p = path_ + suffix;
        const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        int err = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0 ? 0 : errno;
        ::close(fd);
        if (err != 0) {
            ::unlink(p.c_str());
            return err;
        }
        created_.push_back({p, st.st_dev, st.st_ino});
    }
    return 0;
}

std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter, std::uint64_t draw) {
    char digits[kDrawDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(draw));
    return in_directory(directory, std::string(kTemporaryPrefix) + std::to_string(pid) + "_" + std::to_string(counter) +
                                       "_" + digits + ".db");
}

}  // namespace velmora::db
