// The command that keeps every row of a database file of several names; see
// keep_names.hpp.
//
// First the kernel is asked for a write lease on the command's one
// descriptor of the file (file_lease.hpp): granted, nothing else has the
// file open, and every later open of it waits until the command lets go, so
// /proc need not be looked at; refused, the programs that have it open are
// looked for there (file_openers.hpp). Everything is decided under SQLite's
// own locks on the one file, which all its names share: with nothing holding
// the file, a write lock on all of its lock bytes keeps every program from
// reading or writing it under any name while the command works. Where a program holds it under the name kept, the
// command leaves that program be: a read lock on the shared bytes keeps a
// rollback writer out, a write lock on the pending byte keeps any new
// connection out, and a write lock on the checkpoint byte of the kept name's
// index keeps that program from writing its log into the file, so the file's
// bytes stay as read while it goes on committing into its log. Every lock is
// one of this command's open file descriptions, so it goes with the process:
// the command itself lets go only once no program that opened a name given a
// file of its own while it ran still has the old file open, or once it has
// taken every rename back (keep_renames.hpp).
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
// changes (see the top of this file), on `file` and, where a program holds
// the kept name, on that name's index `kept_index`; tries for a while, and
// stops trying where SIGINT or SIGTERM came.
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

// Why the command stops where a killed run's work it could not finish lies
// beside a name of the file `st`: what it moved out of that name's way, kept
// there, may hold rows no name has. Nothing where there is none such.
std::optional<std::string> unfinished_refusal(const std::vector<WorkDirectory::Unfinished>& unfinished,
                                              const struct stat& st) {
    for (const WorkDirectory::Unfinished& work : unfinished) {
        if (work.of(st)) return work.text;
    }
    return std::nullopt;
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

// Where an open of the database file waits on the run's lease: the run
// cannot tell under which name, so it takes every step back, and the program
// gets what its name had.
constexpr std::string_view kWaitedOn = "a program opened the database file while this ran, and waits for this to let go of it";

// Why a run stops before its next step, and what its refusal says after
// what was taken back (taken_back_refusal).
struct Stop {
    std::string why;
    std::string_view so_that = {};
    std::string_view then = {};
};

}  // namespace

core::Result<std::string> keep_names(const std::string& path, const std::vector<std::string>& others) {
    // SIGINT and SIGTERM, from here to the end, are looked at before each
    // step that changes a name, and once after the last: where one came,
    // every step is taken back. So is the lease on the database file.
    const SignalsNoted signals;
    // Root runs this for the database's owner, whose file every name is.
    auto first = judged_argument(path, EntryFor::ItsOwner);
    if (!first) return std::unexpected(first.error());
    // Each name given elsewhere is judged once, and what it reaches is held
    // from here on.
    std::vector<core::Result<HeldDatabase>> elsewhere;
    for (const std::string& other : others) elsewhere.push_back(judged_argument(other, EntryFor::ItsOwner));
    // The names as given: each shown whole, for a refusal's command, and
    // held, for the killed runs' work beside them.
    std::vector<std::string> given{first->shown};
    std::vector<const HeldDatabase*> given_held{&*first};
    for (const core::Result<HeldDatabase>& held : elsewhere) {
        if (!held) continue;
        given.push_back(held->shown);
        given_held.push_back(&*held);
    }
    // Whatever it finds, a killed run's work beside the names given goes
    // first, whoever of those it acts for ran it (a log it moved out of a
    // name's way goes back beside it).
    const std::vector<WorkDirectory::Unfinished> unfinished = finish_killed_work(given_held);
    struct stat st {};
    if (::fstatat(first->dir(), first->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return command_refused(prose_name(first->shown) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return command_refused(prose_name(first->shown) + " is not a regular file");
    if (auto stays = unfinished_refusal(unfinished, st)) return command_refused(*stays);
    // Whatever the other names given now are, a file of one name has nothing
    // to keep.
    if (st.st_nlink == 1) return prose_name(first->shown) + " is the database file's one name: nothing to do";
    auto listed_names = names_of(*first, st, std::move(elsewhere));
    if (!listed_names) return std::unexpected(listed_names.error());
    std::vector<KeepName>& names = *listed_names;
    if (names.size() < st.st_nlink) {
        return command_refused(names_missing_text(*first, st.st_nlink, names.size()));
    }
    if (!acts_for(st.st_uid)) {
        const bool root_alone = only_root_keeps(first->in(), st, read_access(first->dir(), st, first->name));
        return command_refused(prose_name(first->shown) + " belongs to user " + std::to_string(st.st_uid) +
                               ", and the files this makes must be that user's" + std::string(kNothingChanged) +
                               (root_alone ? "; run this as root, who alone sees every program that may have the "
                                             "database file open"
                                           : "; run this as that user or as root"));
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
    // Asked first, on this run's one descriptor of the file. Granted, it
    // shows that nothing else has the file open, whoever and wherever, and
    // every open of it from here on waits until this run lets go: who has
    // it open need not be looked for in /proc. Refused, programs have it
    // open. Let go before the locks and the descriptor (declared after them).
    FileLease lease;
    const bool held_open = lease.take(file.get()) == FileLease::Taken::Refused;
    // A file of its own gets the database file's access: where its ACL
    // cannot be read and could grant more than the mode shows, no file could
    // be given the same.
    const FileAccess access = read_access(file.get(), opened);
    if (access.unproven()) {
        return command_refused("the ACL of " + prose_name(first->shown) +
                               " cannot be read, so no file of its own could be given it" +
                               std::string(kNothingChanged));
    }
    // Why the run stops before its next step: SIGINT or SIGTERM came, or an
    // open of the database file waits on its lease (or waited, and the
    // kernel ended it).
    const auto stop = [&]() -> std::optional<Stop> {
        if (const int signal = SignalsNoted::arrived(); signal != 0) return Stop{interrupted_by(signal)};
        if (lease.opened()) return Stop{std::string(kWaitedOn), ", so that it gets what its name had",
                                        "; run this again once it has closed it"};
        return std::nullopt;
    };
    // The refusal where the run stops before any name was changed, or nothing.
    const auto unchanged = [&]() -> std::optional<std::string> {
        const std::optional<Stop> why = stop();
        return why ? std::optional(taken_back_refusal(why->why, {}, why->so_that, why->then)) : std::nullopt;
    };

    // Who holds the file, before the locks, which then hide the others'
    // (none, where the lease was granted: its look would wait on it).
    const Holders no_one;
    NamesOfTheFile seen = lease.held() ? looked_at(names, no_one, no_one, true)
                                       : looked_at(names, holders_of_the_file(first->in()),
                                                   exclusive_holders(first->in()), holders_show(first->in()));
    const TwoNamesPlan before = plan_for(seen);
    if (auto held = held_refusal(before, seen, names)) return command_refused(*held);
    const Holders& allowed = before.kept_held ? seen.here[*before.kept].held : no_one;
    // Why a program that has the file open, but those of `going_on`, or one
    // that cannot be seen, keeps the command from going on, where the lease
    // shows nothing.
    const auto openers_refusal = [&](const Holders& going_on) -> std::optional<std::string> {
        if (lease.held()) return std::nullopt;
        const auto openers = openers_seen(st, access);
        if (!openers) return openers_unseen_text(first->shown, openers.error(), given, st.st_uid, held_open);
        if (!openers->unseen.empty()) {
            return openers_unseen_text(first->shown, unseen_processes_text(openers->unseen), given, st.st_uid,
                                       held_open);
        }
        return opened_refusal(openers->writers(), going_on);
    };
    if (auto opened = openers_refusal(allowed)) return command_refused(*opened);

    if (before.kept_held) {
        const NameIn index = names[*before.kept].in(kSharedSuffix);
        kept_index.emplace(open_judged(index.dir, index.name.c_str(), O_RDWR));
    }
    const bool locked = (!kept_index || *kept_index) && take_locks(file.get(), kept_index ? kept_index->get() : -1);
    if (auto refused = unchanged()) return command_refused(*refused);
    if (!locked) {
        // Nothing was changed, and the look at the locks opens the file.
        lease.let_go();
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
    if (auto opened = openers_refusal(held_kept)) return command_refused(*opened);
    std::vector<const HeldDatabase*> each_name;
    for (const KeepName& name : names) each_name.push_back(&name.db);
    if (auto stays = unfinished_refusal(finish_killed_work(each_name), st)) return command_refused(*stays);
    const KeepName& kept = names[*plan.kept];
    // The report names the kept name's log with rows, a program's under it
    // among them.
    const bool kept_logged = log_holds_rows(kept.here);

    std::vector<Made> made;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == *plan.kept) continue;
        if (auto refused = unchanged()) return command_refused(*refused);
        const KeepName& name = names[i];
        const MadeFrom source = made_from(plan, found, i);
        std::optional<NameIn> log;
        std::string_view suffix;
        std::string from = "the database file";
        if (source == MadeFrom::ItsOwnLog) {
            suffix = *name.here.log;
            log = name.in(suffix);
            from += " and " + name.shown_with(suffix);
            // Written against the file alone, as the kept name's log was.
            if (kept_logged) from += ", without the rows of " + kept.shown_with(*kept.here.log);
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
        auto one = make_own_file(i, name, file.get(), log, suffix, access, std::move(from));
        if (!one && source == MadeFrom::TheFileAlone && SignalsNoted::arrived() == 0) {
            // The file alone is no database a commit left whole (the kept
            // log's own checkpoint was held back by a reader): the name
            // read nothing it could have committed to, and gets every row
            // of the kept name instead.
            one = make_own_file(i, name, file.get(), kept.in(*kept.here.log), *kept.here.log, access,
                                "a copy of " + kept.shown() + " and " + kept.shown_with(*kept.here.log) +
                                    ", since the database file alone fails SQLite's integrity check");
        }
        if (auto refused = unchanged()) return command_refused(*refused);
        if (!one) return command_refused(one.error() + std::string(kNothingChanged));
        made.push_back(std::move(*one));
    }

    std::string report = kept.shown() + " keeps the database file";
    if (kept_logged) report += " and its log " + kept.shown_with(*kept.here.log);
    if (plan.kept_held) {
        report += ", while " + the_programs_under_it(held_kept) + (held_kept.named.size() > 1 ? " go on" : " goes on");
    }
    report += ".";
    // Each file of its own takes its name in one step, while the locks still
    // keep every program from reading the file, and its lease holds every
    // open of it off. The run looks before and after each step: an open of
    // the database file waits on its lease (one under a name just before its
    // rename among them: let go, it would write into the file it opened
    // through the log beside that name, now the name's own file's), or,
    // where no lease could be had, a program that opened a name just before
    // its rename shows in /proc (or who did cannot be seen). Then every step
    // is taken back, so that it goes on with what it opened, and the command
    // refuses: nothing waits on another program. A name whose file of its
    // own a program opened keeps it, whatever stops the run. Declared after
    // the locks' guard and the lease, so that it takes back before they go.
    GivenNames given_names(st, access);
    const auto stopped = [&](const Stop& why) -> core::Result<std::string> {
        GivenNames::TakenBack taken = given_names.take_back();
        if (taken.whole && taken.text.empty() && taken.kept.size() == made.size()) {
            // Every name had its file, and keeps it: the run is whole.
            const bool one = taken.kept.size() == 1;
            return report + taken.report + "\n" + why.why + ", but " +
                   (one ? "a program had opened the file of its own of " : "programs had opened the files of their own of ") +
                   listed(taken.kept) + ", so this finished: " + (one ? "it keeps" : "each keeps") + " what it opened.";
        }
        return command_refused(taken_back_refusal(why.why, taken, why.so_that, why.then));
    };
    for (Made& one : made) {
        const KeepName& name = names[one.name];
        if (auto why = stop()) return stopped(*why);
        const JudgedDirectory* dir_judged = nullptr;
        struct stat dir_st {};
        std::optional<JudgedDirectory> judged_dir;
        if (::fstat(name.db.dir(), &dir_st) == 0) {
            judged_dir = judged_directory(name.db.dir(), dir_st);
            dir_judged = &*judged_dir;
        }
        const bool shared = others_may_create(AccessOf(file.get(), opened), dir_judged);
        if (auto why = given_names.clear_way(name, std::move(one), shared)) return stopped({*why});
        if (auto why = stop()) return stopped(*why);
        if (auto why = given_names.take_name()) return stopped({*why});
        if (lease.held()) continue;
        const std::optional<std::vector<Stranded>> stranded = stranded_openers(st, access);
        if (!stranded || !stranded->empty()) return command_refused(stranded_refusal(stranded, given_names.take_back()));
    }
    if (auto why = stop()) return stopped(*why);
    return report + given_names.keep();
}

}  // namespace velmora::db
