// The keep command's renames and their taking back; see keep_renames.hpp.
#include "db/files/keep_renames.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/owned_fd.hpp"
#include "db/files/command_support.hpp"
#include "db/files/file_access.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/keep_put_back.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// What beside `name` nothing needs once a file of its own is at the name:
// the log it was made from, and what SQLite left; but `own_log`, the log
// the file of its own holds every frame of, which the name reads until that
// file has it.
std::vector<std::string_view> needless_beside(const KeepName& name, std::optional<std::string_view> own_log) {
    std::vector<std::string_view> suffixes = name.here.leftovers;
    if (name.here.log && std::find(suffixes.begin(), suffixes.end(), *name.here.log) == suffixes.end()) {
        suffixes.push_back(*name.here.log);
    }
    std::erase(suffixes, own_log.value_or(std::string_view{}));
    return suffixes;
}

// Puts what `moved` lists back beside `name` from its work directory `work`
// (put_back: what was swapped for an empty file takes its place again, which
// then lies in `work`). The suffixes that could not go back, which stay in
// `work`.
std::vector<std::string_view> return_companions(const KeepName& name, const WorkDirectory& work,
                                                const std::vector<std::string_view>& moved) {
    // The command's locks have kept every writer off the database file since
    // these moved: it is as it was.
    return put_back(work.fd(), name.in(), moved, std::nullopt, name.db.shown).stayed;
}

// Moves what beside `name` the suffixes `needless` stand for into its work
// directory `work`. The suffixes moved; where one cannot be, those moved go
// back, and none is (errno set).
std::optional<std::vector<std::string_view>> move_aside(const KeepName& name, const WorkDirectory& work,
                                                        const std::vector<std::string_view>& needless) {
    std::vector<std::string_view> moved;
    for (std::string_view suffix : needless) {
        const NameIn companion = name.in(suffix);
        const std::string aside = WorkDirectory::aside(suffix);
        if (::renameat2(companion.dir, companion.name.c_str(), work.fd(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            moved.push_back(suffix);
        } else if (errno != ENOENT) {
            const int err = errno;
            return_companions(name, work, moved);
            errno = err;
            return std::nullopt;
        }
    }
    return moved;
}

// Where somebody who may not write the database may make names beside it,
// the engine keeps a log, an index and a journal there for good, so that
// their names never come free: each of those beside `name` that `needless`
// stands for is swapped, in one step, with an empty file made in `work` with
// its owner, group, mode and ACL. The suffixes swapped; nothing where one
// cannot be (its ACL unreadable, a file of another user's this user may not
// move), those swapped going back.
std::optional<std::vector<std::string_view>> swap_aside(const KeepName& name, const WorkDirectory& work,
                                                        const std::vector<std::string_view>& needless) {
    std::vector<std::string_view> swapped;
    const auto undo = [&] {
        const std::vector<std::string_view> stayed = return_companions(name, work, swapped);
        for (std::string_view back : swapped) {
            // What could not go back is the name's own: it stays for the
            // next run, which swaps it back (keep_work.hpp).
            if (std::find(stayed.begin(), stayed.end(), back) == stayed.end()) {
                ::unlinkat(work.fd(), WorkDirectory::aside(back).c_str(), 0);
            }
        }
        return std::nullopt;
    };
    for (std::string_view suffix : needless) {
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

// Where no swap could be made: what beside `name` the suffixes `needless`
// stand for is emptied once the file of its own has the name, their names
// kept.
std::vector<std::string_view> empty_beside(const KeepName& name, const std::vector<std::string_view>& needless) {
    std::vector<std::string_view> emptied;
    for (std::string_view suffix : needless) {
        const NameIn companion = name.in(suffix);
        core::OwnedFd fd(open_judged(companion.dir, companion.name.c_str(), O_WRONLY));
        if (fd && ::ftruncate(fd.get(), 0) == 0) emptied.push_back(suffix);
    }
    return emptied;
}

// The names of what beside `name` the suffixes `suffixes` stand for, a log
// before its index.
std::vector<std::string> shown_beside(const KeepName& name, const std::vector<std::string_view>& suffixes) {
    std::vector<std::string> shown;
    for (std::string_view suffix : kCompanionSuffixes) {
        if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) shown.push_back(name.shown_with(suffix));
    }
    return shown;
}

// The failure of a step for `name`, of errno `err`.
std::string could_not_give(const KeepName& name, int err) {
    return name.shown() + " could not be given its file of its own: " + std::strerror(err);
}

}  // namespace

std::optional<std::string> GivenNames::clear_way(const KeepName& name, Made made, bool shared) {
    Given& one = given_.emplace_back(Given{&name, std::move(made), shared, {}, std::nullopt});
    const auto gone = [&] { return name.shown() + " is no longer a name of the database file"; };
    one.file.reset(::openat(name.db.dir(), name.db.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!one.file || ::fstat(one.file.get(), &opened) != 0 || !same_file(opened, file_)) return gone();
    const WorkDirectory& work = one.made.work;
    const std::vector<std::string_view> needless = needless_beside(name, one.made.own_log);
    one.moved = shared ? swap_aside(name, work, needless) : move_aside(name, work, needless);
    if (!shared && !one.moved) return could_not_give(name, errno);
    struct stat now {};
    if (::fstatat(name.db.dir(), name.db.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, file_)) {
        return gone();
    }
    return std::nullopt;
}

std::optional<std::string> GivenNames::take_name() {
    Given& one = given_.back();
    const KeepName& name = *one.name;
    if (::renameat(one.made.work.fd(), WorkDirectory::kMade, name.db.dir(), name.db.name.c_str()) != 0) {
        return could_not_give(name, errno);
    }
    one.renamed = true;
    sync_directory(name.db.dir());
    // The log the file holds every frame of goes only while no open has got
    // past the file's lease: a program that opened the name since may write
    // into it, and without a lease it stays there as that file's log.
    if (one.made.own_log && one.moved && one.made.lease.held() && !one.made.lease.opened()) {
        const WorkDirectory& work = one.made.work;
        const std::vector<std::string_view> log{*one.made.own_log};
        if (auto after = one.shared ? swap_aside(name, work, log) : move_aside(name, work, log)) {
            one.moved_after = std::move(*after);
            sync_directory(name.db.dir());
        }
    }
    return std::nullopt;
}

bool GivenNames::given_back(const Given& one) const {
    const WorkDirectory& work = one.made.work;
    const KeepName& name = *one.name;
    // A kernel that links from a descriptor only for CAP_DAC_READ_SEARCH
    // answers ENOENT (or EPERM): its link in /proc, followed, does the same.
    if (::linkat(one.file.get(), "", work.fd(), WorkDirectory::kWas, AT_EMPTY_PATH) != 0) {
        if (errno != ENOENT && errno != EPERM) return false;
        if (::linkat(AT_FDCWD, FdLink(one.file.get()).c_str(), work.fd(), WorkDirectory::kWas, AT_SYMLINK_FOLLOW) != 0) {
            return false;
        }
    }
    struct stat linked {};
    if (::fstatat(work.fd(), WorkDirectory::kWas, &linked, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(linked, file_)) {
        ::unlinkat(work.fd(), WorkDirectory::kWas, 0);
        errno = ESTALE;
        return false;
    }
    return ::renameat2(work.fd(), WorkDirectory::kWas, name.db.dir(), name.db.name.c_str(), RENAME_EXCHANGE) == 0;
}

GivenNames::TakenBack GivenNames::take_back() {
    TakenBack taken;
    std::vector<std::string> said;
    std::vector<std::string> kept;
    for (auto one = given_.rbegin(); one != given_.rend(); ++one) {
        const KeepName& name = *one->name;
        WorkDirectory& work = one->made.work;
        // A name whose file of its own a program opened keeps it: that
        // program writes into it as the name's own.
        if (one->renamed && one->made.opened(access_)) {
            kept.push_back(name.shown());
            taken.report = kept_line(*one) + taken.report;
            continue;
        }
        // The log goes back beside the file of its own, which holds every
        // frame of it, before the name is given back the file it was
        // written against: at no step does the name read the file without it.
        if (one->renamed && !one->moved_after.empty()) {
            const std::vector<std::string_view> stayed = return_companions(name, work, one->moved_after);
            if (!stayed.empty()) {
                // The name keeps its file of its own, which holds that log's rows.
                work.leave();
                taken = {false, "then " + listed(shown_beside(name, stayed)) + " could not go back beside " +
                                    name.shown() + ", and the next run finishes what this left beside it: run this again",
                         {}, {}};
                continue;
            }
        }
        if (one->renamed && !given_back(*one)) {
            const int err = errno;
            // The next run finishes it as a run killed after its rename.
            work.leave();
            taken = {false, "then " + name.shown() + " could not be given back the database file: " + std::strerror(err) +
                                ", and the next run finishes what this left beside it: run this again", {}, {}};
            continue;
        }
        // An open of the name just before the exchange reached the file of
        // its own, and waits on it now: the name has it again, and keeps it.
        if (one->renamed && one->made.opened(access_)) {
            if (::renameat2(work.fd(), WorkDirectory::kWas, name.db.dir(), name.db.name.c_str(), RENAME_EXCHANGE) == 0) {
                ::unlinkat(work.fd(), WorkDirectory::kWas, 0);
                one->moved_after.clear();
                kept.push_back(name.shown());
                taken.report = kept_line(*one) + taken.report;
                continue;
            }
        }
        std::vector<std::string_view> moved = one->moved.value_or(std::vector<std::string_view>{});
        const std::vector<std::string_view> stayed = return_companions(name, work, moved);
        if (!stayed.empty()) {
            // The next run puts them back, the name having its file.
            work.leave();
            taken = {false, "then " + listed(shown_beside(name, stayed)) + " could not go back beside " + name.shown() +
                                ", and the next run puts back what this left beside it: run this again", {}, {}};
            continue;
        }
        sync_directory(name.db.dir());
        moved.insert(moved.end(), one->moved_after.begin(), one->moved_after.end());
        const std::string beside = listed(shown_beside(name, moved));
        if (one->renamed) {
            said.push_back(name.shown() + " names the database file again" +
                           (moved.empty() ? "" : ", with " + beside + " back beside it"));
        } else if (!moved.empty()) {
            said.push_back(beside + (moved.size() > 1 ? " are" : " is") + " back beside " + name.shown());
        }
        one->renamed = false;
    }
    given_.clear();
    std::reverse(kept.begin(), kept.end());
    taken.kept = std::move(kept);
    if (taken.whole && !said.empty()) {
        // Each name's words hold commas and "and" of their own.
        std::reverse(said.begin(), said.end());
        for (const std::string& each : said) taken.text += (taken.text.empty() ? "" : "; ") + each;
    }
    return taken;
}

std::string GivenNames::kept_line(Given& one) {
    const KeepName& name = *one.name;
    std::vector<std::string_view> cleared =
        one.moved ? *one.moved : empty_beside(name, needless_beside(name, one.made.own_log));
    cleared.insert(cleared.end(), one.moved_after.begin(), one.moved_after.end());
    std::string line = "\n" + name.shown() + " is now a database of its own, made from " + one.made.from;
    if (!cleared.empty()) {
        line += "; " + listed(shown_beside(name, cleared)) + (one.shared ? " emptied, each keeping its name" : " removed");
    }
    if (one.made.own_log && one.moved_after.empty()) {
        line += "; " + name.shown_with(*one.made.own_log) + " stays beside it as its log, every frame of which it holds";
    }
    return line + ".";
}

std::string GivenNames::keep() {
    std::string report;
    for (Given& one : given_) report += kept_line(one);
    // Their work directories go with what they hold: the links of the
    // database file, and what was moved out of each name's way.
    given_.clear();
    return report;
}

std::optional<std::vector<Stranded>> stranded_openers(const struct stat& file, const FileAccess& access) {
    const std::optional<std::vector<pid_t>> openers = openers_of(file, access);
    if (!openers) return std::nullopt;
    std::vector<Stranded> found;
    for (pid_t pid : *openers) {
        std::optional<std::vector<std::string>> through = through_replaced_names(pid, file);
        if (!through) return std::nullopt;
        if (!through->empty()) found.push_back({pid, std::move(*through)});
    }
    return found;
}

std::string stranded_refusal(const std::optional<std::vector<Stranded>>& stranded, const GivenNames::TakenBack& taken) {
    std::string why;
    bool several = false;
    if (!stranded) {
        why = "who has the database file open could not be seen, so a program may have opened a name given a file of "
              "its own while this ran";
    } else {
        std::vector<std::string> each;
        for (const Stranded& one : *stranded) {
            std::vector<std::string> shown;
            for (const std::string& path : one.through) shown.push_back(prose_name(path));
            each.push_back("process " + std::to_string(one.pid) + " opened the database under " + listed(shown) +
                           " while this ran");
        }
        several = stranded->size() > 1;
        why = listed(each) + ", and " + (several ? "each has" : "has") +
              " the database file it named then open, which would put what it writes next where no name reads it";
    }
    if (!stranded) return taken_back_refusal(why, taken);
    return taken_back_refusal(why, taken, several ? ", so that each goes on with what it opened" : ", so that it goes on with what it opened",
                              several ? "; run this again once they have closed it" : "; run this again once it has closed it");
}

std::string taken_back_refusal(const std::string& why, const GivenNames::TakenBack& taken, std::string_view so_that,
                               std::string_view then) {
    std::string kept;
    if (!taken.kept.empty()) {
        const bool one = taken.kept.size() == 1;
        kept = listed(taken.kept) + (one ? " keeps its file of its own, which a program opened while this ran"
                                         : " keep their files of their own, which programs opened while this ran");
    }
    if (!taken.whole) return why + "; " + (kept.empty() ? "" : kept + "; ") + taken.text;
    std::string text = why + (taken.text.empty() ? "" : ": " + taken.text + std::string(so_that));
    if (kept.empty()) return text + std::string(kNothingChanged) + std::string(then);
    return text + (taken.text.empty() ? ": " : "; ") + kept + ": nothing else was changed" +
           (then.empty() ? std::string("; run this again") : std::string(then));
}

}  // namespace velmora::db
