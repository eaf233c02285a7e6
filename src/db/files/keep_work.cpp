// The keep command's work beside a name, proven by its claim; see
// keep_work.hpp.
#include "db/files/keep_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "db/files/command_support.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/keep_put_back.hpp"
#include "db/files/paths.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// The tag of a claim's name beside the name it works for (drawn_beside),
// and what the work directory's name adds to the claim's.
constexpr std::string_view kWorkTag = ".keep-";
constexpr std::string_view kWorkSuffix = ".d";
// What a companion moved out of a name's way is called in the directory.
constexpr std::string_view kMovedPrefix = "was";
// What a claim holds: this mark, the entry it works for, a NUL, the device
// and inode of the file that entry had, then (but in the claims of earlier
// versions of the command) that file's state (FileState) when the run took
// its locks, before anything moved, and, where the run moves the entry's log
// aside only because the file holds every frame of it, that log's inode and
// size (InTheFile). Earlier versions take a claim that holds that for none
// of theirs, and leave its work as it is.
constexpr std::string_view kWorkMark = "velmora keep work\n";

// The database file's state as other versions of the command read it from
// the claim: SQLite's file change counter, which each commit in rollback mode
// raises but WAL mode need not, its size, and its time of last modification
// to the nanosecond. None of it proves the file unwritten (kMayBeWritten).
struct FileState {
    std::uint32_t counter = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// The state of the database file open at `fd`; none (errno set) where it
// cannot be read.
std::optional<FileState> state_of(int fd) {
    struct stat st {};
    unsigned char counter[4];
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const ssize_t got = ::pread(fd, counter, sizeof counter, kChangeCounterOffset);
    if (got != static_cast<ssize_t>(sizeof counter)) {
        if (got >= 0) errno = EIO;
        return std::nullopt;
    }
    return FileState{big_endian(counter), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The entry's log that the file held every frame of when the run took its
// locks, which the run then moves aside (to WorkDirectory::aside(kLogSuffix)):
// no other log is ever proven so (log_fits.hpp). Nothing writes it from then
// on, so its inode and size tell it.
struct InTheFile {
    ino_t ino = 0;
    off_t size = 0;

    bool is(const struct stat& st) const { return st.st_ino == ino && st.st_size == size; }
};

std::string work_record(const std::string& entry, const struct stat& file, const FileState& state,
                        const std::optional<InTheFile>& in_the_file) {
    std::string record = std::string(kWorkMark) + entry + '\0' + std::to_string(file.st_dev) + ' ' +
                         std::to_string(file.st_ino) + ' ' + std::to_string(state.counter) + ' ' +
                         std::to_string(state.size) + ' ' + std::to_string(state.seconds) + ' ' +
                         std::to_string(state.nanoseconds);
    if (in_the_file) record += ' ' + std::to_string(in_the_file->ino) + ' ' + std::to_string(in_the_file->size);
    return record;
}

// What a claim records (work_record).
struct Record {
    std::string entry;
    dev_t dev = 0;
    ino_t ino = 0;
    // None in the claims of earlier versions, and where no log moved so.
    std::optional<InTheFile> in_the_file = {};

    bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

// The record of the claim open at `fd`; none where it holds no such record.
std::optional<Record> record_of(int fd) {
    char bytes[512];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    if (got <= 0) return std::nullopt;
    std::string_view rest(bytes, static_cast<std::size_t>(got));
    if (!rest.starts_with(kWorkMark)) return std::nullopt;
    rest.remove_prefix(kWorkMark.size());
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    Record record{std::string(rest.substr(0, end))};
    rest.remove_prefix(end + 1);
    // Each number after the NUL but the first follows one space.
    bool first = true;
    const auto number = [&](auto& into) {
        if (!first && !rest.starts_with(' ')) return false;
        if (!first) rest.remove_prefix(1);
        first = false;
        const auto read = std::from_chars(rest.data(), rest.data() + rest.size(), into);
        if (read.ec != std::errc()) return false;
        rest.remove_prefix(static_cast<std::size_t>(read.ptr - rest.data()));
        return true;
    };
    if (!number(record.dev) || !number(record.ino)) return std::nullopt;
    if (rest.empty()) return record;
    // The file's state, which this version writes for others alone, is
    // still read whole.
    FileState state;
    if (!number(state.counter) || !number(state.size) || !number(state.seconds) || !number(state.nanoseconds)) {
        return std::nullopt;
    }
    if (rest.empty()) return record;
    // A claim that holds more than this is no claim of any version's.
    InTheFile log;
    if (!number(log.ino) || !number(log.size) || !rest.empty()) return std::nullopt;
    record.in_the_file = log;
    return record;
}

// Why a log a killed run moved out of a name's way never goes back beside it
// while the name has the file it had: nothing shows that no program opened
// the name since without it and wrote the file. A WAL commit moves neither
// SQLite's change counter nor the size, and a time of the file's can be set
// back, so its state as the claim records it proves nothing.
constexpr std::string_view kMayBeWritten = "the database file may have been written since";

// The entry of a directory the claim `claim` works for, as `listed`, the
// directory's entries, has it (no name read from the claim reaches the
// kernel): the one its record names, whose names' prefix the claim's name
// has. None where the directory lists no such entry.
std::optional<std::string> entry_of_claim(const std::vector<std::string>& listed, std::string_view claim,
                                          const Record& record) {
    for (const std::string& entry : listed) {
        if (entry == record.entry && claim.starts_with(beside_prefix(entry, kWorkTag))) return entry;
    }
    return std::nullopt;
}

// The work directory of the unclaimed claim `claim` of the user `owner`
// among `listed`, the entries of `parent`, its descriptor `claim_fd` locked
// whole: finished or removed, true where it is gone. Where it holds what no
// run puts there, it stays, its claim with it; where what it moved out of a
// name's way cannot go back, or where it cannot be listed, it stays too, and
// `stays` says why: as a report's line where the file of its own made there
// holds what was moved, which is then a database of its own, else as a
// refusal.
bool finish_work(int parent, const std::vector<std::string>& listed, const std::string& shown, const std::string& claim,
                 int claim_fd, uid_t owner, std::optional<WorkDirectory::Unfinished>& stays) {
    const std::string name = claim + std::string(kWorkSuffix);
    const core::OwnedFd dir(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno == ENOENT;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != owner || (st.st_mode & 077) != 0) return false;
    const std::optional<std::vector<std::string>> listing = entries_of(dir.get());
    if (!listing) {
        stays = WorkDirectory::Unfinished{0, 0, WorkDirectory::unlisted_text(in_directory(shown, name), errno), true};
        return false;
    }
    const std::vector<std::string>& entries = *listing;
    bool made = false;
    bool made_whole = true;
    std::optional<struct stat> was;
    std::vector<std::string_view> moved;
    for (const std::string& each : entries) {
        struct stat its {};
        // Only that user (or root) makes entries in a private directory of
        // that user's: the files there are judged as its own.
        if (::fstatat(dir.get(), each.c_str(), &its, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(its.st_mode)) {
            return false;
        }
        const auto suffix = std::find_if(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                                         [&](std::string_view x) { return each == WorkDirectory::aside(x); });
        if (suffix != std::end(kCompanionSuffixes)) {
            moved.push_back(*suffix);
        } else if (each == WorkDirectory::kMade) {
            made = true;
        } else if (each == WorkDirectory::kWas) {
            was = its;
        } else if (std::any_of(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                               [&](std::string_view x) { return each == WorkDirectory::kMade + std::string(x); })) {
            // The run was killed while SQLite made the file of its own.
            made_whole = false;
        } else {
            return false;
        }
    }
    // A log before its index: a text names the log.
    std::sort(moved.begin(), moved.end(), [](std::string_view a, std::string_view b) {
        return std::find(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes), a) <
               std::find(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes), b);
    });
    const std::optional<Record> record = record_of(claim_fd);
    if (!record) return false;
    // The database file, linked here, may have no other name left: it stays.
    if (was && record->is(*was) && was->st_nlink == 1) return false;
    const std::optional<std::string> entry = entry_of_claim(listed, claim, *record);
    struct stat now {};
    const bool at_entry = entry && ::fstatat(parent, entry->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    // Root finishes another user's work only beside that user's own file,
    // for whom it runs the command: the names it would judge for them.
    if (owner != ::geteuid() && !(at_entry && now.st_uid == owner) && !(was && was->st_uid == owner)) return false;
    const bool has_its_file = at_entry && record->is(now);
    const std::string entry_shown = in_directory(shown, entry ? *entry : record->entry);
    // The log the run moved aside only because the file held every frame of
    // it, as its claim records, holds no row the file lacked: it goes,
    // whatever the file and the name have become since.
    const std::string log_aside = WorkDirectory::aside(kLogSuffix);
    struct stat moved_log {};
    if (record->in_the_file && std::find(moved.begin(), moved.end(), kLogSuffix) != moved.end() &&
        ::fstatat(dir.get(), log_aside.c_str(), &moved_log, AT_SYMLINK_NOFOLLOW) == 0 &&
        record->in_the_file->is(moved_log) && ::unlinkat(dir.get(), log_aside.c_str(), 0) == 0) {
        std::erase(moved, kLogSuffix);
    }
    // The file of its own the run made from the database file and what it
    // moved, whole once anything was moved: the one at kMade, or, once a
    // name was given back the database file, the one exchanged to kWas.
    const char* whole = nullptr;
    if (made && made_whole) {
        whole = WorkDirectory::kMade;
    } else if (was && !record->is(*was) && !made) {
        whole = WorkDirectory::kWas;
    }
    const auto kept = [&](std::string_view suffix, const std::string& why) {
        const std::string work_shown = in_directory(shown, name);
        const std::string here = prose_name(in_directory(work_shown, WorkDirectory::aside(suffix))) +
                                 " holds what lay beside " + prose_name(entry_shown) + " as " +
                                 prose_name(entry_shown + std::string(suffix)) +
                                 " when a run of this command was killed, and " + why;
        if (whole == nullptr) {
            stays = WorkDirectory::Unfinished{record->dev, record->ino, here + ": it is kept there" +
                                                                            std::string(kNothingChanged)};
            return false;
        }
        // Its rows stay under the name of the file made from it. The
        // database file, linked there, goes: it keeps its other names.
        if (was && record->is(*was)) ::unlinkat(dir.get(), WorkDirectory::kWas, 0);
        stays = WorkDirectory::Unfinished{record->dev, record->ino,
                                          here + ": it stays there, and " +
                                              prose_name(in_directory(work_shown, whole)) +
                                              ", which that run made from the database file and it, keeps its rows "
                                              "as a database of its own.",
                                          false, false, parent, claim, owner};
        return false;
    };
    if (has_its_file) {
        // Killed before the file of its own took the name, or once that
        // was taken back: what it moved goes back beside that very name and
        // file, which it was written against, but a log with content.
        if (!moved.empty()) {
            const PutBack back = put_back(dir.get(), {parent, *entry}, moved, std::string(kMayBeWritten), entry_shown);
            if (!back.stayed.empty()) return kept(back.stayed.front(), back.why);
        }
    } else if (made && !moved.empty() && moved.front() != kSharedSuffix) {
        // The file of its own never took the name, which now names another
        // file or none: a log that was moved belongs beside no name there
        // is. An index alone holds no row.
        return kept(moved.front(), prose_name(entry_shown) + " no longer names the database file it was written against");
    }
    // Else the file of its own took the name, made from what was moved,
    // which nothing needs any more.
    for (const std::string& each : entries) ::unlinkat(dir.get(), each.c_str(), 0);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::string WorkDirectory::aside(std::string_view suffix) { return std::string(kMovedPrefix) + std::string(suffix); }

std::string WorkDirectory::directory() const { return claim_ + std::string(kWorkSuffix); }

WorkDirectory& WorkDirectory::operator=(WorkDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        parent_ = std::exchange(other.parent_, -1);
        claim_ = std::move(other.claim_);
        claim_fd_ = std::exchange(other.claim_fd_, -1);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

std::expected<WorkDirectory, int> WorkDirectory::make(int parent, const std::string& entry, int file,
                                                      const std::optional<NameIn>& in_the_file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) return std::unexpected(errno);
    const std::optional<FileState> state = state_of(file);
    if (!state) return std::unexpected(errno);
    // A log gone since the look moves nowhere.
    std::optional<InTheFile> log;
    struct stat its {};
    if (in_the_file && ::fstatat(in_the_file->dir, in_the_file->name.c_str(), &its, AT_SYMLINK_NOFOLLOW) == 0) {
        log = InTheFile{its.st_ino, its.st_size};
    } else if (in_the_file && errno != ENOENT) {
        return std::unexpected(errno);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string claim = drawn_beside(entry, kWorkTag);
        const int claim_fd = create_claimed({parent, claim}, O_RDWR);
        if (claim_fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        WorkDirectory work(parent, std::move(claim), claim_fd);
        const std::string record = work_record(entry, st, *state, log);
        if (const int err = write_all(claim_fd, record.data(), record.size()); err != 0) return std::unexpected(err);
        if (::mkdirat(parent, work.directory().c_str(), 0700) != 0) return std::unexpected(errno);
        work.fd_.reset(::openat(parent, work.directory().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!work.fd_) {
            const int err = errno;
            ::unlinkat(parent, work.directory().c_str(), AT_REMOVEDIR);
            return std::unexpected(err);
        }
        return work;
    }
    return std::unexpected(EEXIST);
}

bool WorkDirectory::Unfinished::of(const struct stat& file) const {
    return of_any_file || (dev == file.st_dev && ino == file.st_ino);
}

std::vector<WorkDirectory::Unfinished> WorkDirectory::finish_abandoned(int parent, const std::string& shown) {
    std::vector<Unfinished> unfinished;
    const std::optional<std::vector<std::string>> listed = entries_of(parent);
    if (!listed) return {Unfinished{0, 0, unlisted_text(shown, errno), true}};
    for (const std::string& name : *listed) {
        struct stat claim {};
        if (!drawn_beside_any(name, kWorkTag) || ::fstatat(parent, name.c_str(), &claim, AT_SYMLINK_NOFOLLOW) != 0 ||
            !acts_for(claim.st_uid)) {
            continue;
        }
        std::optional<Unfinished> stays;
        remove_abandoned({parent, name}, Companions::None, kWorkMark,
                         [&](int fd) { return finish_work(parent, *listed, shown, name, fd, claim.st_uid, stays); }, claim.st_uid);
        if (stays) unfinished.push_back(std::move(*stays));
    }
    return unfinished;
}

bool WorkDirectory::at_work(int parent, const std::string& entry, const struct stat& file) {
    const std::string beside = beside_prefix(entry, kWorkTag);
    for (const std::string& name : entries_found(parent)) {
        struct stat claim {};
        if (!drawn_beside_any(name, kWorkTag) || ::fstatat(parent, name.c_str(), &claim, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(private_file_of_ours(claim, file.st_uid) || private_file_of_ours(claim, 0))) {
            continue;
        }
        const LookFd fd(NameIn{parent, name}, O_RDONLY);
        if (!fd || !claimed(fd.get())) continue;
        const std::optional<Record> record = record_of(fd.get());
        if (record && (record->is(file) || (record->entry == entry && name.starts_with(beside)))) return true;
    }
    return false;
}

std::string WorkDirectory::unlisted_text(const std::string& directory, int err) {
    return "What lies in " + prose_name(directory) + " cannot be listed (" + std::strerror(err) +
           "), so the work a killed run of this command may have left there cannot be finished" +
           std::string(kNothingChanged) + "; run this again once it can be listed";
}

void WorkDirectory::let_be(const Unfinished& kept) {
    if (kept.stops || kept.parent < 0) return;
    remove_abandoned({kept.parent, kept.claim}, Companions::None, kWorkMark, [](int) { return true; }, kept.owner);
}

std::optional<HeldDatabase> WorkDirectory::held(const std::string& shown) const {
    struct stat st {};
    core::OwnedFd again(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
    if (!again || ::fstat(again.get(), &st) != 0) return std::nullopt;
    HeldDatabase db;
    db.directory = HeldDirectory::hold(std::move(again), st);
    db.name = kMade;
    db.directory_shown = in_directory(shown, directory());
    db.shown = in_directory(db.directory_shown, kMade);
    return db;
}

void WorkDirectory::remove() noexcept {
    if (parent_ < 0) return;
    if (fd_) {
        for (const std::string& entry : entries_found(fd_.get())) ::unlinkat(fd_.get(), entry.c_str(), 0);
        ::unlinkat(parent_, directory().c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(parent_, claim_.c_str(), 0);
    leave();
}

void WorkDirectory::leave() noexcept {
    if (parent_ < 0) return;
    close_new_file(claim_fd_);
    fd_.reset();
    parent_ = -1;
}

}  // namespace velmora::db
