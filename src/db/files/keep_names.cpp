// The command that keeps every row of a database file of several names (see
// keep_names.hpp), as its steps: judge the names; ask the kernel and look;
// lock; make each file of its own; give each name its file. Not the file of
// its own (keep_made.hpp), the renames (keep_renames.hpp), nor a killed run's
// work (keep_work.hpp).
#include "db/files/keep_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "core/try.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/command_signals.hpp"
#include "db/files/command_support.hpp"
#include "db/files/companions.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/file_access.hpp"
#include "db/files/file_lease.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/keep_made.hpp"
#include "db/files/keep_name.hpp"
#include "db/files/keep_runners.hpp"
#include "db/files/keep_renames.hpp"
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
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

namespace {

// How long the command tries for the locks while another program takes and
// lets go of its own (a reader's transaction), before it names the holders.
constexpr auto kLockTries = 200;
constexpr auto kLockPause = std::chrono::milliseconds(10);

// Whether the directories open at `a` and `b` are one.
bool same_directory(int a, int b) {
    struct stat one {};
    struct stat other {};
    return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && same_file(one, other);
}

// The names of the file `st`: the one given, those beside it, and `others`
// (the names given elsewhere, judged), each checked to be a name of that
// file; once each.
core::Result<std::vector<KeepName>> names_of(const HeldDatabase& first, const struct stat& st,
                                         std::vector<core::Result<HeldDatabase>> others) {
    std::vector<KeepName> names{{first, {}}};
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
        const bool known = std::any_of(names.begin(), names.end(), [&](const KeepName& n) {
            return n.db.name == held->name && same_directory(n.db.dir(), held->dir());
        });
        if (!known) names.push_back({std::move(*held), {}});
    }
    return names;
}

// What lies beside each name now, and who has the file open under it, with
// `holders` and `exclusive` as the file's own locks show them.
NamesOfTheFile looked_at(std::vector<KeepName>& names, const Holders& holders, const Holders& exclusive,
                         bool holders_show_all) {
    NamesOfTheFile found;
    for (KeepName& name : names) {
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
                                        const std::vector<KeepName>& names) {
    switch (plan.kind) {
        case TwoNamesPlan::Kind::HeldExclusive:
            return held_exclusive_text(found.exclusive) + std::string(kNothingChanged) +
                   "; run this again once it has closed it";
        case TwoNamesPlan::Kind::HeldUnderSeveral: {
            std::vector<std::string> unders;
            std::vector<HeldUnder> held;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!found.here[i].held.any()) continue;
                unders.push_back("under " + names[i].shown() + processes(found.here[i].held));
                held.push_back({names[i].shown(), found.here[i].held});
            }
            std::string ways;
            for (const std::string& way : ways_to_one_name(held)) ways += (ways.empty() ? "either " : ", or ") + way;
            return "Programs have the database open under more than one name, " + listed(unders) +
                   ", each writing a log of its own" + std::string(kNothingChanged) + "; " + ways +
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
// changes, on `file` and, where a program holds the kept name, on that name's
// index `kept_index`; tries for a while, and stops trying where SIGINT or
// SIGTERM came. With nobody under the kept name, a write lock on every lock
// byte keeps every program from reading or writing the file under any name.
// With a program under it, that program goes on: a write lock on the pending
// byte keeps any new connection out, a read lock on the shared bytes keeps a
// rollback writer out, and a write lock on the checkpoint byte of its index
// keeps its log out of the file, whose bytes stay as read.
bool take_locks(int file, int kept_index) {
    for (int attempt = 0; attempt < kLockTries && SignalsNoted::arrived() == 0; ++attempt) {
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

// Why the command does not go on where a live run of it is at work on the
// file `st` beside one of `names` (given as `shown`): its open of the file,
// which waits for nothing, would break that run's lease, and that run would
// take every step back. Nothing where none is.
std::optional<std::string> at_work_refusal(const std::vector<KeepName>& names, const struct stat& st,
                                           const std::string& shown) {
    for (const KeepName& name : names) {
        if (WorkDirectory::at_work(name.db.dir(), name.db.name, st)) {
            return "another run of this command is at work on " + prose_name(shown) + std::string(kNothingChanged) +
                   "; run it again once that one has ended";
        }
    }
    return std::nullopt;
}

// Why the command stops where a killed run's work it could not finish lies
// beside a name of the file `st`: what it moved out of that name's way, kept
// there, may hold rows no name has. Nothing where there is none such.
std::optional<std::string> unfinished_refusal(const std::vector<WorkDirectory::Unfinished>& unfinished,
                                              const struct stat& st) {
    for (const WorkDirectory::Unfinished& work : unfinished) {
        if (work.stops && work.of(st)) return work.text;
    }
    return std::nullopt;
}

// The report of a run that ended well, after the lines of the killed runs'
// work `unfinished` that stays without stopping it (each once), whose claims
// then go.
std::string with_kept_work(const std::vector<WorkDirectory::Unfinished>& unfinished, const std::string& report) {
    std::vector<std::string> lines;
    for (const WorkDirectory::Unfinished& work : unfinished) {
        if (work.stops || std::find(lines.begin(), lines.end(), work.text) != lines.end()) continue;
        lines.push_back(work.text);
        WorkDirectory::let_be(work);
    }
    std::string said;
    for (const std::string& line : lines) said += line + "\n";
    return said + report;
}

// Finishes or removes a killed run's work in each directory of `held`:
// what stays.
std::vector<WorkDirectory::Unfinished> finish_killed_work(const std::vector<const HeldDatabase*>& held) {
    std::vector<WorkDirectory::Unfinished> unfinished;
    for (const HeldDatabase* db : held) {
        std::vector<WorkDirectory::Unfinished> stays = WorkDirectory::finish_abandoned(db->dir(), db->directory_shown);
        unfinished.insert(unfinished.end(), std::make_move_iterator(stays.begin()), std::make_move_iterator(stays.end()));
    }
    return unfinished;
}

// Where an open of the database file broke the run's lease: the run cannot
// tell under which name, so it takes every step back, and the program gets
// what its name had. Nor can it tell an open that waits on the lease from one
// the kernel refused at once (O_NONBLOCK), which breaks it all the same.
constexpr std::string_view kWaitedOn = "a program opened the database file while this ran, or tried to without waiting";

// Why a run stops before its next step, and what its refusal says after
// what was taken back (taken_back_refusal).
struct Stop {
    std::string why;
    std::string_view so_that = {};
    std::string_view then = {};
};

// The names given, each judged once and held from here on, and the file the
// first of them names.
struct JudgedFile {
    HeldDatabase first;
    // Each name given elsewhere, or why it could not be judged.
    std::vector<core::Result<HeldDatabase>> elsewhere;
    // Each name given that could be judged, shown whole, for a refusal's
    // command.
    std::vector<std::string> given;
    struct stat st {};
    // The killed runs' work beside them that stays without stopping the run.
    std::vector<WorkDirectory::Unfinished> unfinished = {};
};

// Judges the names given and finishes a killed run's work beside them; the
// file the first names, a regular file with none of such work left.
core::Result<JudgedFile> judged_file(const std::string& path, const std::vector<std::string>& others) {
    // Root runs this for the database's owner, whose file every name is.
    VELMORA_TRY(HeldDatabase first, judged_argument(path, EntryFor::ItsOwner));
    JudgedFile judged{std::move(first), {}, {}, {}};
    for (const std::string& other : others) judged.elsewhere.push_back(judged_argument(other, EntryFor::ItsOwner));
    judged.given.push_back(judged.first.shown);
    std::vector<const HeldDatabase*> given_held{&judged.first};
    for (const core::Result<HeldDatabase>& held : judged.elsewhere) {
        if (!held) continue;
        judged.given.push_back(held->shown);
        given_held.push_back(&*held);
    }
    // Before anything is looked at, whoever of those it acts for ran it: a
    // log it moved out of a name's way goes back beside it.
    judged.unfinished = finish_killed_work(given_held);
    const HeldDatabase& db = judged.first;
    if (::fstatat(db.dir(), db.name.c_str(), &judged.st, AT_SYMLINK_NOFOLLOW) != 0) {
        return command_refused(prose_name(db.shown) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(judged.st.st_mode)) return command_refused(prose_name(db.shown) + " is not a regular file");
    if (auto stays = unfinished_refusal(judged.unfinished, judged.st)) return command_refused(*stays);
    return judged;
}

// Every name of the file `judged` found, where each is known, no other run
// is at work on the file, and this process may make files that user's; the
// refusal else.
core::Result<std::vector<KeepName>> names_to_keep(JudgedFile& judged) {
    const HeldDatabase& first = judged.first;
    const struct stat& st = judged.st;
    VELMORA_TRY(std::vector<KeepName> names, names_of(first, st, std::move(judged.elsewhere)));
    if (names.size() < st.st_nlink) return command_refused(names_missing_text(first, st.st_nlink, names.size()));
    if (auto at_work = at_work_refusal(names, st, first.shown)) return command_refused(*at_work);
    if (!acts_for(st.st_uid)) {
        const bool root_alone =
            only_root_keeps(first.in(), st, read_access(first.dir(), st, first.name)) != RootAlone::No;
        return command_refused(prose_name(first.shown) + " belongs to user " + std::to_string(st.st_uid) +
                               ", and the files this makes must be that user's" + std::string(kNothingChanged) +
                               (root_alone ? "; run this as root, who alone sees every program that may have the "
                                             "database file open"
                                           : "; run this as that user or as root"));
    }
    return names;
}

// This process's descriptors of the database file and of the kept name's
// index, which hold the run's locks: locks of this process's own open file
// descriptions, which a kill lets go of too. Each closes as a look's, so that
// SQLite's locks of another connection of the process stay, and the looks
// kept while they were open go after them.
struct Descriptors {
    std::optional<LookFd> file;
    std::optional<LookFd> index;
    const struct stat& st;

    ~Descriptors() { close(); }

    void close() {
        // A descriptor kept open holds none of this command's locks.
        if (index && *index) lock_bytes(index->get(), F_UNLCK, kSharedCheckpointByte, 1);
        if (file && *file) lock_bytes(file->get(), F_UNLCK, kSqliteLockBytes, kSqliteLockLength);
        index.reset();
        file.reset();
        close_kept(st);
    }
};

// One run over the names of a judged file, a step a function, each called
// once in order, each a refusal that changed nothing where it fails. The
// members go in the reverse of their order: the names given files of their
// own are taken back before the lease is let go, and the lease before the
// locks.
class KeepRun {
public:
    KeepRun(const JudgedFile& judged, std::vector<KeepName>& names)
        : judged_(judged), names_(names), descriptors_{std::nullopt, std::nullopt, judged.st} {}
    KeepRun(const KeepRun&) = delete;
    KeepRun& operator=(const KeepRun&) = delete;

    // Opens the run's one descriptor of the file, asks the kernel for a lease
    // on it, and looks at who holds the file and under which name.
    core::Result<void> ask_the_kernel_and_look();
    // Takes the locks (take_locks).
    core::Result<void> lock();
    // Decides again, under the locks, from the files as they are now.
    core::Result<void> look_under_the_locks();
    // Makes the file of its own of every name but the kept one, whole in its
    // work directory; no name changes yet.
    core::Result<void> make_own_files();
    // Gives each name its file of its own, in one step a name: the report.
    core::Result<std::string> give_each_name_its_file();

private:
    int file() const { return descriptors_.file->get(); }
    // One ask and look: false where a program that held the file as
    // exclusive locking mode does let go of it meanwhile (it closed it), and
    // `again` lets the run ask again.
    core::Result<bool> ask_once(const ExclusiveWaits& waits, bool again);
    const KeepName& kept() const { return names_[*plan_.kept]; }
    // Why the programs that have the file open, but those of `going_on`,
    // keep the run from going on: the lease's answer, else the look at /proc.
    std::optional<std::string> openers_refusal(const Holders& going_on) const;
    // Why the run stops before its next step: SIGINT or SIGTERM came, or an
    // open of the database file broke its lease (one that waits on it, one
    // refused at once, or one the kernel let go on).
    std::optional<Stop> stop() const;
    // The refusal where the run stops before any name was changed.
    std::optional<std::string> unchanged() const;
    // The file of its own of the name `i`, made from what the plan says.
    std::expected<Made, std::string> own_file(std::size_t i) const;
    // What the report says of the kept name.
    std::string kept_report() const;
    // Whether others may make names beside `name` (companions.hpp).
    bool others_make_names_beside(const KeepName& name) const;
    // Takes every step back where `why` stops the run once names were given.
    core::Result<std::string> stopped(const Stop& why);

    const JudgedFile& judged_;
    std::vector<KeepName>& names_;
    Descriptors descriptors_;
    struct stat opened_ {};
    FileLease lease_;
    // The lease was refused: programs have the file open.
    bool held_open_ = false;
    std::optional<FileAccess> access_;
    // Who held the file before the locks, which then hide the others'.
    NamesOfTheFile seen_;
    TwoNamesPlan before_;
    // The programs under the kept name, which go on while the run works.
    Holders held_kept_;
    NamesOfTheFile found_;
    TwoNamesPlan plan_;
    // The report names the kept name's log with rows, a program's under it
    // among them.
    bool kept_logged_ = false;
    std::vector<Made> made_;
    // The killed runs' work that stays without stopping the run, which its
    // report tells first.
    std::vector<WorkDirectory::Unfinished> kept_work_;
    std::string report_;
    std::optional<GivenNames> given_names_;
};

core::Result<void> KeepRun::ask_the_kernel_and_look() {
    // A program's close holds the file as exclusive locking mode does while
    // it writes its log into the file and removes it: the run waits for it,
    // as SQLite's own open would, and asks again, for as long as the wait
    // for one program at most.
    const ExclusiveWaits waits = PoolSettings{}.exclusive_waits();
    const auto deadline = std::chrono::steady_clock::now() + std::max(waits.seen, waits.unseen);
    for (;;) {
        VELMORA_TRY(const bool asked, ask_once(waits, std::chrono::steady_clock::now() < deadline));
        if (asked) return {};
        descriptors_.close();
    }
}

core::Result<bool> KeepRun::ask_once(const ExclusiveWaits& waits, bool again) {
    const HeldDatabase& first = judged_.first;
    descriptors_.file.emplace(open_judged(first.dir(), first.name.c_str(), O_RDWR));
    if (!*descriptors_.file || ::fstat(file(), &opened_) != 0 || !same_file(opened_, judged_.st)) {
        // A lease refuses the open at once: a run that began since the look.
        if (errno == EWOULDBLOCK) {
            if (auto at_work = at_work_refusal(names_, judged_.st, first.shown)) return command_refused(*at_work);
            errno = EWOULDBLOCK;
        }
        return command_refused(prose_name(first.shown) + ": " + std::strerror(errno) + std::string(kNothingChanged));
    }
    // Granted, nothing else has the file open, whoever and wherever, and
    // every open of it from here on waits until this run lets go, so /proc
    // need not be looked at.
    held_open_ = lease_.take(file()) == FileLease::Taken::Refused;
    // A file of its own gets the database file's access: an ACL that cannot
    // be read could grant more than the mode shows.
    access_.emplace(read_access(file(), opened_));
    if (access_->unproven()) {
        return command_refused("the ACL of " + prose_name(first.shown) +
                               " cannot be read, so no file of its own could be given it" +
                               std::string(kNothingChanged));
    }
    // The file's locks are looked at only where the lease was refused: the
    // look opens the file, and would wait on the lease.
    const Holders no_one;
    if (lease_.held()) {
        seen_ = looked_at(names_, no_one, no_one, true);
    } else {
        const ExclusiveWait exclusive = confirmed_exclusive_mode_holders(first.in(), waits);
        // It has closed the file meanwhile: the lease's answer was of before.
        if (exclusive.let_go && again) return false;
        // One look at the locks: its questions share what it reads.
        const LockLook one_look;
        seen_ = looked_at(names_, holders_of_the_file(first.in()), exclusive.named, holders_show(first.in()));
    }
    before_ = plan_for(seen_);
    if (auto held = held_refusal(before_, seen_, names_)) return command_refused(*held);
    if (before_.kept_held) held_kept_ = seen_.here[*before_.kept].held;
    if (auto opened = openers_refusal(held_kept_)) return command_refused(*opened);
    return true;
}

std::optional<std::string> KeepRun::openers_refusal(const Holders& going_on) const {
    if (lease_.held()) return std::nullopt;
    const Sight sight =
        sight_of(held_open_ ? LeaseAnswer::Refused : LeaseAnswer::Unavailable, openers_seen(judged_.st, *access_));
    if (!sight.whole()) {
        return openers_unseen_text(judged_.first.shown, sight, judged_.given, judged_.st.st_uid, held_open_);
    }
    return opened_refusal(sight.writers(), going_on);
}

std::optional<Stop> KeepRun::stop() const {
    if (const int signal = SignalsNoted::arrived(); signal != 0) return Stop{interrupted_by(signal)};
    if (lease_.opened()) return Stop{std::string(kWaitedOn), ", so that it gets what its name had",
                                     "; run this again once it has closed it"};
    return std::nullopt;
}

std::optional<std::string> KeepRun::unchanged() const {
    const std::optional<Stop> why = stop();
    return why ? std::optional(taken_back_refusal(why->why, {}, why->so_that, why->then)) : std::nullopt;
}

core::Result<void> KeepRun::lock() {
    if (before_.kept_held) {
        const NameIn index = names_[*before_.kept].in(kSharedSuffix);
        descriptors_.index.emplace(open_judged(index.dir, index.name.c_str(), O_RDWR));
    }
    std::optional<LookFd>& index = descriptors_.index;
    const bool locked = (!index || *index) && take_locks(file(), index ? index->get() : -1);
    if (auto refused = unchanged()) return command_refused(*refused);
    if (!locked) {
        // Nothing was changed, and the look at the locks opens the file.
        lease_.let_go();
        const Holders now = holders_of_the_file(judged_.first.in());
        return command_refused(programs_have(now) + " the database open" + processes(now) +
                               std::string(kNothingChanged) + "; run this again once it has closed it");
    }
    return {};
}

core::Result<void> KeepRun::look_under_the_locks() {
    // Nobody but a program under the kept name can hold the file meanwhile,
    // and the locks hide its own: it holds the file as it did before them.
    const Holders none;
    found_ = looked_at(names_, before_.kept_held ? seen_.holders : none, none, seen_.holders_show);
    if (before_.kept_held) {
        found_.here[*before_.kept].held = held_kept_;
        names_[*before_.kept].here.held = held_kept_;
    }
    plan_ = plan_for(found_);
    if (plan_.kind != TwoNamesPlan::Kind::Commands || plan_.kept_held != before_.kept_held ||
        plan_.kept != before_.kept) {
        return command_refused("Another program opened the database while this looked at its names" +
                               std::string(kNothingChanged) + "; run this again");
    }
    // A program may have opened the file just before the locks, and read
    // nothing yet.
    if (auto opened = openers_refusal(held_kept_)) return command_refused(*opened);
    std::vector<const HeldDatabase*> each_name;
    for (const KeepName& name : names_) each_name.push_back(&name.db);
    kept_work_ = judged_.unfinished;
    std::vector<WorkDirectory::Unfinished> under_locks = finish_killed_work(each_name);
    if (auto stays = unfinished_refusal(under_locks, judged_.st)) return command_refused(*stays);
    kept_work_.insert(kept_work_.end(), under_locks.begin(), under_locks.end());
    kept_logged_ = log_holds_rows(kept().here);
    return {};
}

std::expected<Made, std::string> KeepRun::own_file(std::size_t i) const {
    const KeepName& name = names_[i];
    const KeepName& kept = this->kept();
    const MadeFrom source = made_from(plan_, found_, i);
    std::optional<NameIn> log;
    std::string_view suffix;
    std::string from = "the database file";
    if (source == MadeFrom::ItsOwnLog) {
        suffix = *name.here.log;
        log = name.in(suffix);
        from += " and " + name.shown_with(suffix);
        // Written against the file alone, as the kept name's log was.
        if (kept_logged_) from += ", without the rows of " + kept.shown_with(*kept.here.log);
    } else if (source == MadeFrom::TheFileAlone) {
        from += " as it is, without the rows of " + kept.shown_with(*kept.here.log);
    } else if (source == MadeFrom::TheKeptLog) {
        // A program under the kept name may have no log beside it yet.
        suffix = plan_.kept_held ? kLogSuffix : *kept.here.log;
        if (!plan_.kept_held || name_present(kept.in(suffix))) {
            log = kept.in(suffix);
            from += " and " + kept.shown_with(suffix) + ", as " + kept.shown() + " reads it";
        }
    }
    auto one = make_own_file(i, name, file(), log, suffix, *access_, std::move(from));
    if (!one && source == MadeFrom::TheFileAlone && SignalsNoted::arrived() == 0) {
        // The file alone is no database a commit left whole (the kept log's
        // own checkpoint was held back by a reader): the name read nothing it
        // could have committed to, and gets every row of the kept name.
        one = make_own_file(i, name, file(), kept.in(*kept.here.log), *kept.here.log, *access_,
                            "a copy of " + kept.shown() + " and " + kept.shown_with(*kept.here.log) +
                                ", since the database file alone fails SQLite's integrity check");
    }
    return one;
}

core::Result<void> KeepRun::make_own_files() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (i == *plan_.kept) continue;
        if (auto refused = unchanged()) return command_refused(*refused);
        auto one = own_file(i);
        if (auto refused = unchanged()) return command_refused(*refused);
        if (!one) return command_refused(one.error() + std::string(kNothingChanged));
        made_.push_back(std::move(*one));
    }
    return {};
}

std::string KeepRun::kept_report() const {
    std::string report = kept().shown() + " keeps the database file";
    if (kept_logged_) report += " and its log " + kept().shown_with(*kept().here.log);
    if (plan_.kept_held) {
        report += ", while " + the_programs_under_it(held_kept_) + (held_kept_.named.size() > 1 ? " go on" : " goes on");
    }
    return report + ".";
}

bool KeepRun::others_make_names_beside(const KeepName& name) const {
    const JudgedDirectory* dir_judged = nullptr;
    struct stat dir_st {};
    std::optional<JudgedDirectory> judged_dir;
    if (::fstat(name.db.dir(), &dir_st) == 0) {
        judged_dir = judged_directory(name.db.dir(), dir_st);
        dir_judged = &*judged_dir;
    }
    return others_may_create(AccessOf(file(), opened_), dir_judged);
}

core::Result<std::string> KeepRun::stopped(const Stop& why) {
    GivenNames::TakenBack taken = given_names_->take_back();
    if (taken.whole && taken.text.empty() && taken.kept.size() == made_.size()) {
        // Every name had its file, and keeps it: the run is whole.
        const bool one = taken.kept.size() == 1;
        return with_kept_work(kept_work_, report_) + taken.report + "\n" + why.why + ", but " +
               (one ? "a program had opened the file of its own of " : "programs had opened the files of their own of ") +
               listed(taken.kept) + ", so this finished: " + (one ? "it keeps" : "each keeps") + " what it opened.";
    }
    return command_refused(taken_back_refusal(why.why, taken, why.so_that, why.then));
}

core::Result<std::string> KeepRun::give_each_name_its_file() {
    report_ = kept_report();
    given_names_.emplace(judged_.st, *access_);
    // The locks keep every program from reading the file meanwhile. An open
    // that would go on with the file its name had (one waiting on the lease
    // or, without a lease, one /proc shows through a name just renamed)
    // stops the run, which takes every step back so that it gets what it
    // opened: nothing waits on another program.
    for (Made& one : made_) {
        const KeepName& name = names_[one.name];
        if (auto why = stop()) return stopped(*why);
        const bool shared = others_make_names_beside(name);
        if (auto why = given_names_->clear_way(name, std::move(one), shared)) return stopped({*why});
        if (auto why = stop()) return stopped(*why);
        if (auto why = given_names_->take_name()) return stopped({*why});
        if (lease_.held()) continue;
        const std::optional<std::vector<Stranded>> stranded = stranded_openers(judged_.st, *access_);
        if (!stranded || !stranded->empty()) {
            return command_refused(stranded_refusal(stranded, given_names_->take_back()));
        }
    }
    if (auto why = stop()) return stopped(*why);
    return with_kept_work(kept_work_, report_) + given_names_->keep();
}

}  // namespace

core::Result<std::string> keep_names(const std::string& path, const std::vector<std::string>& others) {
    // SIGINT and SIGTERM, from here to the end, are looked at before each
    // step that changes a name, and once after the last, as the lease is:
    // where one came, every step is taken back.
    const SignalsNoted signals;
    VELMORA_TRY(JudgedFile judged, judged_file(path, others));
    // Whatever the other names given are, a file of one name has nothing to
    // keep.
    if (judged.st.st_nlink == 1) {
        return with_kept_work(judged.unfinished,
                              prose_name(judged.first.shown) + " is the database file's one name: nothing to do");
    }
    VELMORA_TRY(std::vector<KeepName> names, names_to_keep(judged));
    KeepRun run(judged, names);
    VELMORA_CHECK(run.ask_the_kernel_and_look());
    VELMORA_CHECK(run.lock());
    VELMORA_CHECK(run.look_under_the_locks());
    VELMORA_CHECK(run.make_own_files());
    return run.give_each_name_its_file();
}

}  // namespace velmora::db
