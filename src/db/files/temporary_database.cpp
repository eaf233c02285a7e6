// The temporary database behind ":memory:"; see temporary_database.hpp.
#include "db/files/temporary_database.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "db/files/fork_guard.hpp"
#include "db/files/held_files.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/paths.hpp"
#include "db/files/temporary_record.hpp"

namespace velmora::db {

namespace {

// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;
constexpr std::string_view kTemporaryPrefix = "velmora_memdb_";

std::atomic<std::uint64_t> g_memory_counter{0};

// The temporary databases this process holds, by device and inode: a sweep
// of the temporary directory never looks into them (a look would end with a
// close, which drops the locks its connections hold).
std::mutex g_own_mutex;
std::vector<std::pair<dev_t, ino_t>> g_own_temporaries;
[[maybe_unused]] const bool g_own_mutex_held = (hold_across_fork(ForkHeldLock::OwnTemporaries, g_own_mutex), true);

bool own_temporary(const struct stat& st) {
    std::lock_guard lock(g_own_mutex);
    return std::find(g_own_temporaries.begin(), g_own_temporaries.end(), std::pair{st.st_dev, st.st_ino}) !=
           g_own_temporaries.end();
}

// The holder's process id, when `name` is a temporary database's file name:
// "velmora_memdb_" digits "_" digits ".db".
std::optional<long> temporary_pid(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(".db")) return std::nullopt;
    std::string_view numbers = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - 3);
    const auto underscore = numbers.find('_');
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (underscore == std::string_view::npos || underscore > 9 || !digits(numbers.substr(0, underscore)) ||
        !digits(numbers.substr(underscore + 1))) {
        return std::nullopt;
    }
    return std::strtol(std::string(numbers.substr(0, underscore)).c_str(), nullptr, 10);
}

// Whether a process of that id runs (EPERM: as somebody else), other than this one.
bool another_process_runs(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// `name` in `directory`: joined with a "/" unless the directory is empty or

// (temporary_record.hpp): "velmora_memdb_" + user id + ".list", a name no
// temporary database has.
std::string record_path(const std::string& directory) {
    return in_directory(directory, std::string(kTemporaryPrefix) + std::to_string(::geteuid()) + ".list");
}

// The names of temporary databases among `lines`, once each. What else a
// record holds (what a kill in the middle of its write left, or anything
// else) names nothing of the engine's, and goes with the next write.
std::vector<std::string> recorded_temporaries(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (temporary_pid(line) && std::find(names.begin(), names.end(), line) == names.end()) {
            names.push_back(line);
        }
    }
    return names;
}

// Whether anything is left of the temporary database at `path`: the file,
// its "-wal" or its "-shm" (or what cannot be told).
bool anything_left(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::lstat((path + suffix).c_str(), &st) == 0 || errno != ENOENT) return true;
    }
    return false;
}

// Removes from `directory` what processes killed while they held a temporary
// database left of it: the file with its "-wal" and "-shm", or those two
// alone. The candidates are the names in this user's record, never the
// directory's listing, so the cost follows the temporary databases recorded,
// not the files beside them. A temporary database is claimed by its holder
// for as long as it lives (held_files.hpp), so one in use, of any process in
// any process-id namespace, is never taken for left; this process's own are
// not even looked at, nor are those named for a process that runs (one may
// be between recording a name and making its file). A name stays recorded
// while anything of it stays.
void sweep_abandoned_temporaries(const std::string& directory) {
    auto record = TemporaryRecord::lock(record_path(directory));
    if (!record) return;
    const std::vector<std::string> lines = record->lines();
    std::vector<std::string> kept;
    for (const std::string& name : recorded_temporaries(lines)) {
        const long pid = *temporary_pid(name);
        if (pid == static_cast<long>(::getpid()) || another_process_runs(pid)) {
            kept.push_back(name);
            continue;
        }
        const std::string path = in_directory(directory, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!own_temporary(st)) remove_abandoned(path, Companions::LogAndShared);
        } else if (errno == ENOENT) {
            remove_abandoned_companions(path);
        }
        if (anything_left(path)) kept.push_back(name);
    }
    if (kept != lines) record->write(kept);
}

// Records the temporary database at `path` in its directory's record before
// its file is made, so that whatever a kill leaves of it is found. False when
// the name was recorded already (it is not this one's to take out again) or
// no record can be used there.
bool record_temporary(const std::string& path) {
    auto record = TemporaryRecord::lock(record_path(parent_directory(path)));
    if (!record) return false;
    std::vector<std::string> names = recorded_temporaries(record->lines());
    std::string name = base_name(path);
    if (std::find(names.begin(), names.end(), name) != names.end()) return false;
    names.push_back(std::move(name));
    return record->write(names);
}

// Takes the temporary database at `path`, whose files are gone, out of its
// directory's record.
void forget_temporary(const std::string& path) {
    auto record = TemporaryRecord::lock(record_path(parent_directory(path)));
    if (!record) return;
    const std::vector<std::string> lines = record->lines();
    std::vector<std::string> names = recorded_temporaries(lines);
    std::erase(names, base_name(path));
    if (names != lines) record->write(names);
}
}  // namespace

std::expected<std::shared_ptr<TempDatabaseFile>, std::string> TempDatabaseFile::create(bool from_image, bool& copied) {
    const char* tmpdir = std::getenv("TMPDIR");
    const auto directory = absolute(tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp"));
    if (!directory) {
        return std::unexpected("unable to create temporary database file: " + std::string(std::strerror(errno)));
    }
    sweep_abandoned_temporaries(*directory);
    int saved_errno = 0;
    std::string last_path;
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
        const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
        auto file = std::shared_ptr<TempDatabaseFile>(
            new TempDatabaseFile(temporary_database_path(*directory, static_cast<long>(::getpid()), counter)));
        file->recorded_ = record_temporary(file->path_);
        last_path = file->path_;
        const int err = file->create_all(from_image, copied);
        if (err == 0) return file;
        // `file` removes whatever it did create before the next name is tried.
        saved_errno = err;
        if (err != EEXIST) break;
    }
    return std::unexpected("unable to create temporary database file " + last_path + ": " +
                           std::strerror(saved_errno));
}

TempDatabaseFile::~TempDatabaseFile() {
    // Each removal on its own; a file already gone is no error.
    for (const Created& c : created_) {
        struct stat st {};
        if (::lstat(c.path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino) {
            ::unlink(c.path.c_str());
        }
    }
    if (!created_.empty()) {
        std::lock_guard lock(g_own_mutex);
        std::erase(g_own_temporaries, std::pair{created_.front().dev, created_.front().ino});
    }
    // The claim goes last, with the names: every connection is closed by
    // now, so closing it drops no lock of theirs.
    if (claim_ >= 0) ::close(claim_);
    if (recorded_) forget_temporary(path_);
}

// 0, or the errno of the first file that could not be created or filled.
// The database is written before any connection opens the file: no
// SQLite lock can yet be held on it.
int TempDatabaseFile::create_all(bool from_image, bool& copied) {
    claim_ = create_claimed(path_, O_RDWR);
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
        g_own_temporaries.emplace_back(st.st_dev, st.st_ino);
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
        int err = ::fstat(fd, &st) == 0 ? 0 : errno;
        ::close(fd);
        if (err != 0) {
            ::unlink(p.c_str());
            return err;
        }
        created_.push_back({p, st.st_dev, st.st_ino});
    }
    return 0;
}

std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter) {
    return in_directory(directory,
                        std::string(kTemporaryPrefix) + std::to_string(pid) + "_" + std::to_string(counter) + ".db");
}

}  // namespace velmora::db
