// The temporary database behind ":memory:"; see temporary_database.hpp.
#include "db/files/temporary_database.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/uuid.hpp"
#include "db/files/fork_guard.hpp"
#include "db/files/held_files.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/paths.hpp"
#include "db/files/polling_wait.hpp"
#include "db/files/temporary_record.hpp"

namespace velmora::db {

namespace {

// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;
constexpr std::string_view kTemporaryPrefix = "velmora_memdb_";
constexpr std::size_t kDrawDigits = 16;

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

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The maker's process id, when `name` is a temporary database's file name:
// "velmora_memdb_" digits "_" digits, "_" and the hexadecimal digits of its
// draw, ".db" (or, as older versions named them, without the draw).
std::optional<long> temporary_pid(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(".db")) return std::nullopt;
    std::string_view rest = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - 3);
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos || underscore > 9) return std::nullopt;
    const std::string_view pid = rest.substr(0, underscore);
    std::string_view counter = rest.substr(underscore + 1);
    if (const auto draw = counter.find('_'); draw != std::string_view::npos) {
        if (counter.size() - draw - 1 != kDrawDigits || !all_hex_digits(counter.substr(draw + 1))) return std::nullopt;
        counter = counter.substr(0, draw);
    }
    if (!all_digits(pid) || !all_digits(counter)) return std::nullopt;
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
}

// Whether a process of that id runs (EPERM: as somebody else) in this
// process's process-id namespace, this one included.
bool process_runs(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The record of the temporary databases this user made in `directory`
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
// alone; and returns the names that stay recorded. The candidates are the
// names in this user's record, never the directory's listing, so the cost
// follows the temporary databases recorded, not the files beside them.
//
// Whether a database whose file exists is abandoned is told by its claim
// (held_files.hpp): its holder keeps it for as long as the database lives,
// and a lock holds across process-id namespaces and whatever process has
// that id now, where asking whether the maker's pid runs would not (every
// container's first process is pid 1 of its own namespace, and ids are
// reused). This process's own are not even looked at. Only a name whose file
// is not there asks after its pid: a maker that runs may be between
// recording the name and making the file. A name stays recorded while
// anything of it stays.
std::vector<std::string> sweep_abandoned(const std::string& directory, const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        const std::string path = in_directory(directory, name);
        struct stat st {};
        bool maker_may_come = false;
        if (::lstat(path.c_str(), &st) == 0) {
            if (!own_temporary(st)) remove_abandoned(path, Companions::LogAndShared);
        } else if (errno == ENOENT) {
            // A "-wal" or "-shm" without its database: what a holder killed
            // while it removed its files left, or nothing yet.
            remove_abandoned_companions(path);
            maker_may_come = process_runs(*temporary_pid(name));
        }
        if (maker_may_come || anything_left(path)) kept.push_back(name);
    }
    return kept;
}

// Records the temporary database `name` in the record of `directory`, held
// as `record`, before its file is made, so that whatever a kill leaves of it
// is found; with `sweep`, what killed holders left there goes first, under
// the same lock. False when the name was recorded already (it is not this
// one's to take out again) or it could not be written.
bool record_name(TemporaryRecord& record, const std::string& directory, const std::string& name, bool sweep) {
    const std::vector<std::string> lines = record.lines();
    std::vector<std::string> names = recorded_temporaries(lines);
    if (sweep) names = sweep_abandoned(directory, names);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        if (names != lines) record.write(names);
        return false;
    }
    names.push_back(name);
    return record.write(names);
}

// Takes the temporary database at `path`, whose files are gone, out of its
// directory's record; given up (the name stays until a later sweep finds
// nothing of it) when the record is not free in time.
void forget_temporary(const std::string& path, std::chrono::milliseconds wait) {
    PollingWait waiting(wait);
    auto record = TemporaryRecord::lock(record_path(parent_directory(path)), waiting);
    if (!record) return;
    const std::vector<std::string> lines = record->lines();
    std::vector<std::string> names = recorded_temporaries(lines);
    std::erase(names, base_name(path));
    if (names != lines) record->write(names);
}

// The part of a temporary database's name nobody can foresee, 16
// hexadecimal digits drawn from the system's random source: the process id
// is public and a counter can be read off the directory, so a name of those
// alone could be taken by anybody ahead of the process (a file or a link
// planted there), which would make its opens fail.
std::uint64_t name_draw() {
    std::uint64_t draw = 0;
    core::fill_os_random(&draw, sizeof draw);
    return draw;
}

}  // namespace

std::expected<std::shared_ptr<TempDatabaseFile>, std::string> TempDatabaseFile::create(
    bool from_image, std::chrono::milliseconds record_wait, bool& copied) {
    const char* tmpdir = std::getenv("TMPDIR");
    const auto directory = absolute(tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp"));
    if (!directory) {
        return std::unexpected("unable to create temporary database file: " + std::string(std::strerror(errno)));
    }
    const std::string record = record_path(*directory);
    // One wait for the record for the whole open: a record another process
    // keeps locked is given up once, and not waited for again.
    PollingWait waiting(record_wait);
    bool record_usable = true;
    int saved_errno = 0;
    std::string last_path;
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
        const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
        auto file = std::shared_ptr<TempDatabaseFile>(new TempDatabaseFile(
            temporary_database_path(*directory, static_cast<long>(::getpid()), counter, name_draw()), record_wait));
        if (record_usable) {
            auto locked = TemporaryRecord::lock(record, waiting);
            record_usable = locked.has_value();
            if (locked) file->recorded_ = record_name(*locked, *directory, base_name(file->path_), attempt == 0);
        }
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
    if (recorded_) forget_temporary(path_, record_wait_);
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

std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter, std::uint64_t draw) {
    char digits[kDrawDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(draw));
    return in_directory(directory, std::string(kTemporaryPrefix) + std::to_string(pid) + "_" + std::to_string(counter) +
                                       "_" + digits + ".db");
}

}  // namespace velmora::db
