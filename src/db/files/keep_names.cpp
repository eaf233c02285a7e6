// The command that keeps every row of a database file of several names; see
// keep_names.hpp.
//
// Everything is decided under SQLite's own locks on the one file, which all
// its names share: with nothing holding the file, a write lock on all of its
// lock bytes keeps every program from reading or writing it under any name
// while the command works. Where a program holds it under the name kept, the
// command leaves that program be: a read lock on the shared bytes keeps a
// rollback writer out, a write lock on the pending byte keeps any new
// connection out, and a write lock on the checkpoint byte of the kept name's
// index keeps that program from writing its log into the file, so the file's
// bytes stay as read while it goes on committing into its log. Every lock is
// one of this command's open file descriptions, so it goes with the process:
// the command itself lets go only once no program that opened a name given a
// file of its own while it ran still has the old file open.
#include "db/files/keep_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/command_support.hpp"
#include "db/files/companions.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/file_access.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/keep_work.hpp"
#include "db/files/other_names.hpp"
#include "db/files/paths.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/two_names_plan.hpp"
#include "db/files/two_names_text.hpp"
#include "db/files/unseen_openers.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

namespace {

// How long the command tries for the locks while another program takes and
// lets go of its own (a reader's transaction), before it names the holders.
constexpr auto kLockTries = 200;
constexpr auto kLockPause = std::chrono::milliseconds(10);

// A name of the file, its directory held, and what lies beside it.
struct Name {
    HeldDatabase db;
    NameHere here;

    NameIn in(std::string_view suffix = {}) const { return db.in(suffix); }
    std::string shown() const { return prose_name(db.shown); }
    std::string shown_with(std::string_view suffix) const { return prose_name(db.shown + std::string(suffix)); }
};

// Whether the directories open at `a` and `b` are one.
bool same_directory(int a, int b) {
    struct stat one {};
    struct stat other {};
    return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && same_file(one, other);
}

// The names of the file `st`: the one given, those beside it, and `others`
// (the names given elsewhere, judged), each checked to be a name of that
// file; once each.
core::Result<std::vector<Name>> names_of(const HeldDatabase& first, const struct stat& st,
                                         std::vector<core::Result<HeldDatabase>> others) {
    std::vector<Name> names{{first, {}}};
    for (std::string& entry : other_names_in(first.dir(), st, first.name)) {
        HeldDatabase beside = first;
        beside.shown = first.shown_name(entry);
        beside.name = std::move(entry);
        names.push_back({std::move(beside), {}});
    }
    for (core::Result<HeldDatabase>& held : others) {
        if (!held) return std::unexpected(held.error());
        struct stat its {};
        if (::fstatat(held->dir(), held->name.c_str(), &its, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(its, st)) {
            return command_refused(prose_name(held->shown) + " is not a name of the database file " +
                                   prose_name(first.shown) + " names" + std::string(kNothingChanged));
        }
        // One entry, whatever path reached it (a bind mount shows one
        // directory at two places): the directory's device and inode and
        // the entry's name tell it.
        const bool known = std::any_of(names.begin(), names.end(), [&](const Name& n) {
            return n.db.name == held->name && same_directory(n.db.dir(), held->dir());
        });
        if (!known) names.push_back({std::move(*held), {}});
    }
    return names;
}

// What lies beside each name now, and who has the file open under it, with
// `holders` and `exclusive` as the file's own locks show them.
NamesOfTheFile looked_at(std::vector<Name>& names, const Holders& holders, const Holders& exclusive,
                         bool holders_show_all) {
    NamesOfTheFile found;
    for (Name& name : names) {
        name.here = name_here(name.db.dir(), name.db.name);
        found.here.push_back(name.here);
    }
    found.holders = holders;
    found.holders_show = holders_show_all;
    found.exclusive = exclusive;
    return found;
}

// Why the command cannot run while programs hold the file as `plan` found.
std::optional<std::string> held_refusal(const TwoNamesPlan& plan, const NamesOfTheFile& found,
                                        const std::vector<Name>& names) {
    switch (plan.kind) {
        case TwoNamesPlan::Kind::HeldExclusive:
            return held_exclusive_text(found.exclusive) + std::string(kNothingChanged) +
                   "; run this again once it has closed it";
        case TwoNamesPlan::Kind::HeldUnderSeveral: {
            std::vector<std::string> unders;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (found.here[i].held.any()) unders.push_back("under " + names[i].shown() + processes(found.here[i].held));
            }
            return "Programs have the database open under more than one name, " + listed(unders) +
                   ", each writing a log of its own" + std::string(kNothingChanged) +
                   "; let every program close it but the one under " + names[*plan.kept].shown() +
                   ", then run this again";
        }
        case TwoNamesPlan::Kind::HeldUnseen:
            return programs_have(plan.unexplained) + " the database open" + processes(plan.unexplained) +
                   ", and no name shows under which" + std::string(kNothingChanged) +
                   "; run this again once it has closed it";
        case TwoNamesPlan::Kind::Elsewhere:
        case TwoNamesPlan::Kind::Commands:
            break;
    }
    return std::nullopt;
}

// Takes SQLite's locks that keep every other program out of what the command
// changes (see the top of this file), on `file` and, where a program holds
// the kept name, on that name's index `kept_index`; tries for a while.
bool take_locks(int file, int kept_index) {
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        bool taken = false;
        if (kept_index < 0) {
            taken = lock_bytes(file, F_WRLCK, kSqliteLockBytes, kSqliteLockLength);
        } else {
            taken = lock_bytes(file, F_WRLCK, kSqliteLockBytes, 2) &&
                    lock_bytes(file, F_RDLCK, kSqliteSharedBytes, kSqliteSharedLength) &&
                    lock_bytes(kept_index, F_WRLCK, kSharedCheckpointByte, 1);
        }
        if (taken) return true;
        lock_bytes(file, F_UNLCK, kSqliteLockBytes, kSqliteLockLength);
        if (kept_index >= 0) lock_bytes(kept_index, F_UNLCK, kSharedCheckpointByte, 1);
        std::this_thread::sleep_for(kLockPause);
    }
    return false;
}

// Why the command may not go on while the processes `openers` have the file
// open, but for `allowed` (those under the name kept); nothing where none is
// in the way.
std::optional<std::string> opened_refusal(const std::vector<pid_t>& openers, const Holders& allowed) {
    Holders others;
    for (pid_t pid : openers) {
        if (std::find(allowed.named.begin(), allowed.named.end(), pid) == allowed.named.end()) others.named.push_back(pid);
    }
    if (others.named.empty()) return std::nullopt;
    return programs_have(others) + " the database file open" + processes(others) + ", and no lock shows under which "
           "name" + std::string(kNothingChanged) + "; run this again once it has closed it";
}

// Every byte of `from` copied to `to`, from the start; false with errno.
bool copy_bytes(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        if (const int err = write_all(to, buffer.data(), static_cast<std::size_t>(got), at); err != 0) {
            errno = err;
            return false;
        }
        at += got;
    }
}

// The file of its own made for a name, whole in its work directory.
struct Made {
    std::size_t name;
    WorkDirectory work;
    // What it was made from, as the report says it.
    std::string from;
};

// Gives the private file open at `fd`, made by this run, the owner, group,
// mode and ACL `access`: its owner and group first, then its mode and ACL, a
// file made private and only then given its access. What failed (errno set),
// or nothing.
std::optional<std::string_view> give_its_access(int fd, const FileAccess& access) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "its owner and group";
    if ((st.st_uid != access.owner() || st.st_gid != access.group()) &&
        ::fchown(fd, ::geteuid() == 0 ? access.owner() : static_cast<uid_t>(-1), access.group()) != 0) {
        return "its owner and group";
    }
    if (::fstat(fd, &st) != 0 || !give_access(fd, read_access(fd, st), access.acl(), access.permissions())) {
        return "its mode and ACL";
    }
    return std::nullopt;
}

// Makes, in a work directory beside `name`, the file of its own for it: the
// bytes of the database file open at `file`, and the log `log` (none where
// empty) played into that copy alone by SQLite, checked whole and given the
// database file's owner, group, mode and ACL `access`.
std::expected<Made, std::string> make_own_file(std::size_t index, const Name& name, int file, const struct stat& file_st,
                                               const std::optional<NameIn>& log, std::string_view log_suffix,
                                               const FileAccess& access, std::string from) {
    const std::string failed = "the file of its own for " + name.shown() + " could not be made: ";
    auto work = WorkDirectory::make(name.db.dir(), name.db.name, file_st);
    if (!work) return std::unexpected(failed + std::strerror(work.error()));
    const auto system = [&](std::string_view what) { return failed + std::string(what) + ": " + std::strerror(errno); };
    {
        core::OwnedFd made(open_judged(work->fd(), WorkDirectory::kMade, O_RDWR | O_CREAT, 0600));
        if (!made || make_private(made.get()) != MadePrivate::Made || !copy_bytes(file, made.get()) || ::fsync(made.get()) != 0) {
            return std::unexpected(system("its copy of the database file"));
        }
    }
    if (log) {
        core::OwnedFd from_log(open_judged(log->dir, log->name.c_str(), O_RDONLY));
        const std::string copied = std::string(WorkDirectory::kMade) + std::string(log_suffix);
        core::OwnedFd to(open_judged(work->fd(), copied.c_str(), O_RDWR | O_CREAT, 0600));
        if (!from_log || !to || make_private(to.get()) != MadePrivate::Made || !copy_bytes(from_log.get(), to.get()) ||
            ::fsync(to.get()) != 0) {
            return std::unexpected(system("its copy of the log"));
        }
    }
    // SQLite plays the log into the copy at its first read, and the
    // checkpoint writes every frame of it into the file, so that the file
    // alone holds them once its connection closes and removes its log.
    {
        auto held = work->held(name.db.directory_shown);
        if (!held) return std::unexpected(system("its work directory"));
        std::string verdict;
        {
            auto conn = [&] {
                const ConnectionFor opening(*held);
                return Connection::open(held->sqlite_name(), kOpenReadWrite | kOpenNoMutex, guarded_vfs());
            }();
            if (!conn) return std::unexpected(failed + conn.error().text());
            verdict = integrity_of(*conn);
            if (verdict == "ok") {
                if (auto done = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !done) verdict = done.error().text();
            }
        }
        if (verdict != "ok") {
            return std::unexpected(failed + "SQLite's integrity check of it, made from " + from + ", says: " + verdict);
        }
    }
    for (const std::string& entry : entries_found(work->fd())) {
        if (entry != WorkDirectory::kMade) ::unlinkat(work->fd(), entry.c_str(), 0);
    }
    core::OwnedFd made(open_judged(work->fd(), WorkDirectory::kMade, O_RDWR));
    if (!made) return std::unexpected(system("the file made"));
    if (auto step = give_its_access(made.get(), access)) return std::unexpected(system(*step));
    if (::fsync(made.get()) != 0) return std::unexpected(system("its mode and ACL"));
    return Made{index, std::move(*work), std::move(from)};
}

// What beside `name` nothing needs once a file of its own is at the name:
// the log it was made from, and what SQLite left.
std::vector<std::string_view> needless_beside(const Name& name) {
    std::vector<std::string_view> suffixes = name.here.leftovers;
    if (name.here.log && std::find(suffixes.begin(), suffixes.end(), *name.here.log) == suffixes.end()) {
        suffixes.push_back(*name.here.log);
    }
    return suffixes;
}

// Puts what `moved` lists back beside `name` from its work directory `work`.
void put_back(const Name& name, const WorkDirectory& work, const std::vector<std::string_view>& moved, int how) {
    for (std::string_view back : moved) {
        const std::string from = WorkDirectory::aside(back);
        ::renameat2(work.fd(), from.c_str(), name.db.dir(), name.in(back).name.c_str(), how);
    }
}

// Moves what beside `name` nothing will need into its work directory `work`,
// before the file of its own takes the name: a log left beside that file
// would be played over a file it was not written against. Killed meanwhile,
// the run leaves them there for the next to put back (WorkDirectory). The
// suffixes moved; where one cannot be, those moved go back, and none is.
std::optional<std::vector<std::string_view>> move_aside(const Name& name, const WorkDirectory& work) {
    std::vector<std::string_view> moved;
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        const std::string aside = WorkDirectory::aside(suffix);
        if (::renameat2(companion.dir, companion.name.c_str(), work.fd(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            moved.push_back(suffix);
        } else if (errno != ENOENT) {
            const int err = errno;
            put_back(name, work, moved, RENAME_NOREPLACE);
            errno = err;
            return std::nullopt;
        }
    }
    return moved;
}

// Where somebody who may not write the database may make names beside it,
// the engine keeps a log, an index and a journal there for good, so that
// their names never come free: each of those beside `name` that nothing
// will need is swapped, in one step, with an empty file made in `work` with
// its owner, group, mode and ACL, before the file of its own takes the name.
// The suffixes swapped; nothing where one cannot be (its ACL unreadable, a
// file of another user's this user may not move), those swapped going back.
std::optional<std::vector<std::string_view>> swap_aside(const Name& name, const WorkDirectory& work) {
    std::vector<std::string_view> swapped;
    const auto undo = [&] {
        const int err = errno;
        put_back(name, work, swapped, RENAME_EXCHANGE);
        for (std::string_view back : swapped) {
            ::unlinkat(work.fd(), WorkDirectory::aside(back).c_str(), 0);
        }
        errno = err;
        return std::nullopt;
    };
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        const core::OwnedFd its(open_judged(companion.dir, companion.name.c_str(), O_RDONLY));
        struct stat st {};
        if (!its && errno == ENOENT) continue;
        if (!its || ::fstat(its.get(), &st) != 0) return undo();
        const FileAccess access = read_access(its.get(), st);
        if (access.unproven()) return undo();
        const std::string aside = WorkDirectory::aside(suffix);
        const core::OwnedFd empty(open_judged(work.fd(), aside.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        if (!empty || make_private(empty.get()) != MadePrivate::Made || give_its_access(empty.get(), access) ||
            ::renameat2(work.fd(), aside.c_str(), companion.dir, companion.name.c_str(), RENAME_EXCHANGE) != 0) {
            if (empty) ::unlinkat(work.fd(), aside.c_str(), 0);
            return undo();
        }
        swapped.push_back(suffix);
    }
    return swapped;
}

// Where no swap could be made: what beside `name` nothing needs is emptied
// once the file of its own has the name, their names kept.
std::vector<std::string_view> empty_beside(const Name& name) {
    std::vector<std::string_view> emptied;
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        core::OwnedFd fd(open_judged(companion.dir, companion.name.c_str(), O_WRONLY));
        if (fd && ::ftruncate(fd.get(), 0) == 0) emptied.push_back(suffix);
    }
    return emptied;
}

// A process that had the database file open through a name since given a
// file of its own, and the paths it opened it by, as the kernel shows them.
struct Stranded {
    pid_t pid;
    std::vector<std::string> through;
};

// The processes but `allowed` (those under the name kept, which go on) that
// have the file `file` open through a name since given a file of its own.
std::vector<Stranded> stranded_openers(const struct stat& file, const Holders& allowed) {
    std::vector<Stranded> found;
    for (pid_t pid : openers_of(file).value_or(std::vector<pid_t>{})) {
        if (std::find(allowed.named.begin(), allowed.named.end(), pid) != allowed.named.end()) continue;
        if (auto through = through_replaced_names(pid, file); !through.empty()) {
            found.push_back({pid, std::move(through)});
        }
    }
    return found;
}

// What a stranded process did, for the report and the wait's word.
std::string stranded_text(const Stranded& one) {
    std::vector<std::string> shown;
    for (const std::string& path : one.through) shown.push_back(prose_name(path));
    return "process " + std::to_string(one.pid) + " opened the database under " + listed(shown) + " while this ran";
}

// Writes `text` and a newline on standard error, as far as it takes it.
void say_on_standard_error(std::string text) {
    text += '\n';
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Holds the locks until every process that had the file `file` open through
// a name since given a file of its own has closed it: let go, it would write
// what it commits into this file through the log beside the name it opened,
// which now belongs to that name's own file. Meanwhile its reads and writes
// fail as busy. A process that opened the name kept needs no wait. No
// deadline: letting go early is what loses its rows, and the wait names it
// on standard error, with what ends it.
std::vector<Stranded> wait_for_stranded(const struct stat& file, const Holders& allowed) {
    std::vector<Stranded> stranded = stranded_openers(file, allowed);
    if (stranded.empty()) return stranded;
    std::vector<std::string> each;
    for (const Stranded& one : stranded) each.push_back(stranded_text(one));
    say_on_standard_error("Waiting: " + listed(each) + ", and has the database file it named then open, which would "
                          "put what it writes next where no name reads it; its reads and writes fail as busy until it "
                          "closes it, and this goes on once it has");
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const std::vector<Stranded> left = stranded_openers(file, allowed);
        const bool any = std::any_of(left.begin(), left.end(), [&](const Stranded& one) {
            return std::any_of(stranded.begin(), stranded.end(), [&](const Stranded& s) { return s.pid == one.pid; });
        });
        if (!any) return stranded;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

core::Result<std::string> keep_names(const std::string& path, const std::vector<std::string>& others) {
    // Root runs this for the database's owner, whose file every name is.
    auto first = judged_argument(path, EntryFor::ItsOwner);
    if (!first) return std::unexpected(first.error());
    // Each name given elsewhere is judged once, and what it reaches is held
    // from here on.
    std::vector<core::Result<HeldDatabase>> elsewhere;
    for (const std::string& other : others) elsewhere.push_back(judged_argument(other, EntryFor::ItsOwner));
    // The names as given, each shown whole, for a refusal's command.
    std::vector<std::string> given{first->shown};
    for (const core::Result<HeldDatabase>& held : elsewhere) {
        if (held) given.push_back(held->shown);
    }
    // Whatever it finds, a killed run's work beside the names given goes
    // first (a log it moved out of a name's way goes back beside it).
    // Where it cannot look for that work, a log it moved may be missing.
    if (const int err = WorkDirectory::remove_abandoned(first->dir()); err != 0) {
        return command_refused(WorkDirectory::unlisted_text(first->directory_shown, err));
    }
    for (const core::Result<HeldDatabase>& held : elsewhere) {
        if (!held) continue;
        if (const int err = WorkDirectory::remove_abandoned(held->dir()); err != 0) {
            return command_refused(WorkDirectory::unlisted_text(held->directory_shown, err));
        }
    }
    struct stat st {};
    if (::fstatat(first->dir(), first->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return command_refused(prose_name(first->shown) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return command_refused(prose_name(first->shown) + " is not a regular file");
    // Whatever the other names given now are, a file of one name has nothing
    // to keep.
    if (st.st_nlink == 1) return prose_name(first->shown) + " is the database file's one name: nothing to do";
    auto listed_names = names_of(*first, st, std::move(elsewhere));
    if (!listed_names) return std::unexpected(listed_names.error());
    std::vector<Name>& names = *listed_names;
    if (names.size() < st.st_nlink) {
        return command_refused(names_missing_text(*first, st.st_nlink, names.size()));
    }
    if (::geteuid() != 0 && ::geteuid() != st.st_uid) {
        return command_refused(prose_name(first->shown) + " belongs to user " + std::to_string(st.st_uid) +
                               ", and the files this makes must be that user's" + std::string(kNothingChanged) +
                               "; run this as that user or as root");
    }
    // This process's descriptors of the file and of the kept name's index
    // close as a look's, so that SQLite's locks of another connection of the
    // process stay; the looks kept while they were open go after them, on
    // every way out.
    std::optional<LookFd> file_look(std::in_place, open_judged(first->dir(), first->name.c_str(), O_RDWR));
    std::optional<LookFd> kept_index;
    struct Closing {
        std::optional<LookFd>& file;
        std::optional<LookFd>& index;
        const struct stat& st;
        ~Closing() {
            // A descriptor kept open holds none of this command's locks.
            if (index && *index) lock_bytes(index->get(), F_UNLCK, kSharedCheckpointByte, 1);
            if (file && *file) lock_bytes(file->get(), F_UNLCK, kSqliteLockBytes, kSqliteLockLength);
            index.reset();
            file.reset();
            close_kept(st);
        }
    } closing{file_look, kept_index, st};
    const LookFd& file = *file_look;
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !same_file(opened, st)) {
        return command_refused(prose_name(first->shown) + ": " + std::strerror(errno) + std::string(kNothingChanged));
    }
    // A file of its own gets the database file's access: where its ACL
    // cannot be read and could grant more than the mode shows, no file could
    // be given the same.
    const FileAccess access = read_access(file.get(), opened);
    if (access.unproven()) {
        return command_refused("the ACL of " + prose_name(first->shown) +
                               " cannot be read, so no file of its own could be given it" +
                               std::string(kNothingChanged));
    }
    // Anybody but root sees its own user's programs alone.
    if (std::optional<std::string> why = others_unseen(access)) {
        return command_refused(others_unseen_text(first->shown, *why, given, st.st_uid));
    }

    // Who holds the file, before the locks, which then hide the others'.
    NamesOfTheFile seen = looked_at(names, holders_of_the_file(first->in()), exclusive_holders(first->in()),
                                    holders_show(first->in()));
    const TwoNamesPlan before = plan_for(seen);
    if (auto held = held_refusal(before, seen, names)) return command_refused(*held);
    const Holders no_one;
    const Holders& allowed = before.kept_held ? seen.here[*before.kept].held : no_one;
    const auto openers = openers_seen(st);
    if (!openers) return command_refused(openers_unseen_text(first->shown, openers.error(), given, st.st_uid));
    if (auto opened = opened_refusal(*openers, allowed)) return command_refused(*opened);

    if (before.kept_held) {
        const NameIn index = names[*before.kept].in(kSharedSuffix);
        kept_index.emplace(open_judged(index.dir, index.name.c_str(), O_RDWR));
    }
    if ((kept_index && !*kept_index) || !take_locks(file.get(), kept_index ? kept_index->get() : -1)) {
        const Holders now = holders_of_the_file(first->in());
        return command_refused(programs_have(now) + " the database open" + processes(now) +
                               std::string(kNothingChanged) + "; run this again once it has closed it");
    }

    // Under the locks: what lies beside each name now decides. Nobody but a
    // program under the kept name can hold the file meanwhile.
    Holders none;
    const Holders held_kept = before.kept_held ? seen.here[*before.kept].held : none;
    NamesOfTheFile found = looked_at(names, before.kept_held ? seen.holders : none, none, seen.holders_show);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool kept = before.kept_held && i == *before.kept;
        found.here[i].held = kept ? held_kept : names[i].here.held;
        names[i].here.held = found.here[i].held;
    }
    const TwoNamesPlan plan = plan_for(found);
    if (plan.kind != TwoNamesPlan::Kind::Commands || plan.kept_held != before.kept_held || plan.kept != before.kept) {
        return command_refused("Another program opened the database while this looked at its names" +
                               std::string(kNothingChanged) + "; run this again");
    }
    // A program may have opened the file just before the locks, and read
    // nothing yet.
    const auto openers_now = openers_seen(st);
    if (!openers_now) return command_refused(openers_unseen_text(first->shown, openers_now.error(), given, st.st_uid));
    if (auto opened = opened_refusal(*openers_now, held_kept)) return command_refused(*opened);
    for (const Name& name : names) {
        if (const int err = WorkDirectory::remove_abandoned(name.db.dir()); err != 0) {
            return command_refused(WorkDirectory::unlisted_text(name.db.directory_shown, err));
        }
    }
    const Name& kept = names[*plan.kept];
    // The report names the kept name's log with rows, a program's under it
    // among them.
    const bool kept_logged = log_holds_rows(kept.here);

    std::vector<Made> made;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == *plan.kept) continue;
        const Name& name = names[i];
        const MadeFrom source = made_from(plan, found, i);
        std::optional<NameIn> log;
        std::string_view suffix;
        std::string from = "the database file";
        if (source == MadeFrom::ItsOwnLog) {
            suffix = *name.here.log;
            log = name.in(suffix);
            from += " and " + name.shown_with(suffix);
        } else if (source == MadeFrom::TheFileAlone) {
            from += " as it is, without the rows of " + kept.shown_with(*kept.here.log);
        } else if (source == MadeFrom::TheKeptLog) {
            // A program under the kept name may have no log beside it yet.
            suffix = plan.kept_held ? kLogSuffix : *kept.here.log;
            if (!plan.kept_held || name_present(kept.in(suffix))) {
                log = kept.in(suffix);
                from += " and " + kept.shown_with(suffix) + ", as " + kept.shown() + " reads it";
            }
        }
        auto one = make_own_file(i, name, file.get(), opened, log, suffix, access, std::move(from));
        if (!one && source == MadeFrom::TheFileAlone) {
            // The file alone is no database a commit left whole (the kept
            // log's own checkpoint was held back by a reader): the name
            // read nothing it could have committed to, and gets every row
            // of the kept name instead.
            one = make_own_file(i, name, file.get(), opened, kept.in(*kept.here.log), *kept.here.log, access,
                                "a copy of " + kept.shown() + " and " + kept.shown_with(*kept.here.log) +
                                    ", since the database file alone fails SQLite's integrity check");
        }
        if (!one) return command_refused(one.error() + std::string(kNothingChanged));
        made.push_back(std::move(*one));
    }

    // Each file of its own takes its name in one step, and only then goes
    // what beside that name it was made from.
    std::string report = kept.shown() + " keeps the database file";
    if (kept_logged) report += " and its log " + kept.shown_with(*kept.here.log);
    if (plan.kept_held) {
        report += ", while " + the_programs_under_it(held_kept) + (held_kept.named.size() > 1 ? " go on" : " goes on");
    }
    report += ".";
    std::optional<std::string> failed;
    for (Made& one : made) {
        const Name& name = names[one.name];
        const JudgedDirectory* dir_judged = nullptr;
        struct stat dir_st {};
        std::optional<JudgedDirectory> judged_dir;
        if (::fstat(name.db.dir(), &dir_st) == 0) {
            judged_dir = judged_directory(name.db.dir(), dir_st);
            dir_judged = &*judged_dir;
        }
        const bool shared = others_may_create(AccessOf(file.get(), opened), dir_judged);
        const std::optional<std::vector<std::string_view>> moved = shared ? swap_aside(name, one.work)
                                                                           : move_aside(name, one.work);
        if ((!shared && !moved) || ::renameat(one.work.fd(), WorkDirectory::kMade, name.db.dir(), name.db.name.c_str()) != 0) {
            const int err = errno;
            if (moved) put_back(name, one.work, *moved, shared ? RENAME_EXCHANGE : RENAME_NOREPLACE);
            failed = report + " Then " + name.shown() + " could not be given its file of its own: " +
                     std::strerror(err) + ": it is left as it was; run this again";
            break;
        }
        sync_directory(name.db.dir());
        const std::vector<std::string_view> cleared = moved ? *moved : empty_beside(name);
        std::vector<std::string> shown;
        for (std::string_view suffix : cleared) shown.push_back(name.shown_with(suffix));
        report += "\n" + name.shown() + " is now a database of its own, made from " + one.from;
        if (!shown.empty()) report += "; " + listed(shown) + (shared ? " emptied, each keeping its name" : " removed");
        report += ".";
    }
    // No lock goes before every program that opened a name given a file of
    // its own while this ran has closed what it opened.
    const std::vector<Stranded> stranded = wait_for_stranded(st, held_kept);
    for (const Stranded& one : stranded) {
        std::string line = stranded_text(one);
        line.front() = 'P';
        report += "\n" + line + ", and was held off until it closed it: it wrote nothing there.";
    }
    if (failed) return command_refused(*failed);
    return report;
}

}  // namespace velmora::db
