// The text of the refusal of a database file of several names; see
// two_names_text.hpp.
#include "db/files/two_names_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/companions.hpp"
#include "db/files/file_access.hpp"
#include "db/files/other_names.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/two_names_plan.hpp"

namespace velmora::db {

namespace {

// `items` joined as a list is in prose: "a", "a and b", "a, b and c" (or,
// with `last` " or ", "a, b or c").
std::string listed(const std::vector<std::string>& items, std::string_view last = " and ") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? std::string(last) : std::string(", ");
        text += items[i];
    }
    return text;
}

// What stands in a command for a name the engine cannot know: the user puts
// the name in its place.
constexpr std::string_view kSomeName = "<name>";
constexpr std::string_view kNameKept = "<kept>";

bool placeholder(std::string_view path) { return path.starts_with(kSomeName) || path.starts_with(kNameKept); }

// `path` as a word of a command line: a placeholder (and what follows it) in
// single quotes, for the user to put the name inside.
std::string word(const std::string& path) { return placeholder(path) ? "'" + path + "'" : shell_word(path); }

// The words of `paths` as arguments of a command line.
std::string arguments(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += " " + word(path);
    return text;
}

// The processes `holders` as the text names them, in parentheses: "(process
// <pid>)", "(this process)", "(at least process <pid>)" where the kernel does
// not name them all; nothing where it names none.
std::string processes(const Holders& holders) {
    std::vector<std::string> named;
    for (pid_t pid : holders.named) {
        named.push_back(pid == ::getpid() ? std::string("this process") : "process " + std::to_string(pid));
    }
    if (named.empty()) return {};
    return std::string(" (") + (holders.all ? "" : "at least ") + listed(named) + ")";
}

// "A program has" or "Programs have", as many as `holders` name.
std::string programs_have(const Holders& holders) {
    return holders.named.size() > 1 ? "Programs have" : "A program has";
}

// The words of the plan (two_names_plan.hpp): which name to keep, and the
// commands, with the real names, that keep every row committed under any of
// them, as the user runs them, each stating when it runs.
//
// Every chain of commands does all it says or changes nothing, whatever
// fails (a lock, a full disk, a permission): each copy is made whole under a
// name mktemp makes private beside the name it is for, and given the
// database file's access, before anything beside that name is removed, and
// it takes the name by mv -f, which replaces the old link at once; where a
// step fails, every copy not yet in place is removed again. A copy of the
// kept name comes from sqlite3's .restore into that new file, which reads the
// kept name's log too, a program writing under it meanwhile. sqlite3 would
// make a new file with the umask's mode, so it runs under umask 077, and the
// copy is given the database file's owner, group and mode, or its ACL where
// it has one. A file of its own for a name is a copy of the file itself by
// cp -p (which keeps the mode and the ACL), compared with the file once it is
// whole.
//
// A command that must not run once another program has written the file
// since the text (a copy of the file beneath another name's log, or a copy
// of the kept name, its log played over the file) tests the file against
// the state the text saw:
// its inode, size and time of last modification, to the nanosecond. A
// changed state proves a write; an unchanged one is what the text was
// written for. No test compares a log's time with the file's: a checkpoint
// the log's own reader held back leaves the file newer than its log for
// good, and such a test would refuse for ever.
class TwoNamesText {
public:
    TwoNamesText(const HeldDatabase& db, nlink_t names)
        : db_(db), names_(names), found_(names_of_the_file(db, names)), plan_(plan_for(found_)),
          file_(status_of(db)), access_(read_access(db.dir(), file_, db.name)) {}

    std::string text() const {
        std::string text = prose_name(db_.shown) + " has " + std::to_string(names_) + " names (hard links), " +
                           listed(who()) + ", and each name of a database keeps a log of its own, so rows written "
                           "under one are lost under the " + others() + ". ";
        if (escaped()) {
            text += "Outside the commands, a backslash stands before each backquote of a name, and before each "
                    "backslash that comes before one. ";
        }
        switch (plan_.kind) {
            case TwoNamesPlan::Kind::HeldUnderSeveral: return text + held_under_several();
            case TwoNamesPlan::Kind::HeldUnseen: return text + held_unseen();
            case TwoNamesPlan::Kind::Elsewhere: return text + some_elsewhere();
            case TwoNamesPlan::Kind::HeldExclusive: return text + held_exclusive();
            case TwoNamesPlan::Kind::Commands: break;
        }
        return text + condition() + logs_in_the_file() + commands();
    }

private:
    // The database file's status; a private file of this user's where it
    // cannot be looked at.
    static struct stat status_of(const HeldDatabase& db) {
        struct stat st {};
        if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            st.st_mode = S_IFREG | 0600;
            st.st_uid = ::geteuid();
        }
        return st;
    }

    // Whether a name in the prose is written otherwise than as it stands.
    bool escaped() const {
        bool any = prose_escapes(db_.shown) || (found_.elsewhere > 0 && prose_escapes(db_.directory_shown));
        for (const NameHere& name : found_.here) any = any || prose_escapes(db_.shown_name(name.entry));
        return any;
    }

    bool two() const { return names_ == 2; }
    std::string others() const { return two() ? "other" : "others"; }
    // A name as a command writes it.
    std::string path(std::size_t i) const { return db_.shown_name(found_.here[i].entry); }
    // A name as the prose shows it.
    std::string shown(std::size_t i) const { return prose_name(path(i)); }
    // A name as a list of names in prose shows it.
    std::string called(std::size_t i) const { return i == 0 ? "this one" : shown(i); }
    // A name as the subject of a clause shows it.
    std::string name(std::size_t i) const { return i == 0 ? "this name" : shown(i); }
    std::string log_path(std::size_t i) const { return path(i) + std::string(*found_.here[i].log); }
    std::string log_of(std::size_t i) const { return prose_name(log_path(i)); }
    // A name beside which a log lies, with that log, as the prose shows them.
    std::string with_log(std::size_t i) const { return name(i) + " (" + log_of(i) + ")"; }
    // Where programs have the file open under the name `i`, as the text says it.
    std::string under(std::size_t i) const { return "under " + name(i) + processes(found_.here[i].held); }
    std::size_t kept() const { return *plan_.kept; }

    std::vector<std::string> who() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < found_.here.size(); ++i) names.push_back(called(i));
        const nlink_t elsewhere = found_.elsewhere;
        if (elsewhere > 0) {
            const std::string how_many =
                elsewhere > 1 ? std::to_string(elsewhere) + " more" : (names.size() == 1 ? "another" : "one more");
            names.push_back(how_many + " outside " + prose_name(db_.directory_shown));
        }
        return names;
    }

    // The names of `indices` as the subjects of a clause.
    std::vector<std::string> names_of(const std::vector<std::size_t>& indices) const {
        std::vector<std::string> names;
        for (std::size_t i : indices) names.push_back(name(i));
        return names;
    }

    // When the commands run, said before them: while nothing has the
    // database open under any name, or, where a program has it open under
    // the name kept, under any other (that program goes on, and its close
    // would write beneath another name's log).
    std::string condition() const {
        if (plan_.kept_held) {
            const Holders& held = found_.here[kept()].held;
            return programs_have(held) + " the database open " + under(kept()) +
                   ": run these commands while nothing has it open under any other name. ";
        }
        std::string text = "No program shows that it has the database open";
        if (!found_.holders_show) text += ", and one in rollback mode shows nothing between its transactions";
        return text + ": run these commands while nothing has it open under any name. ";
    }

    // What the plan says of logs whose rows are all in the file.
    std::string logs_in_the_file() const {
        std::string text;
        for (std::size_t i : plan_.in_the_file) {
            text += log_of(i) + ", the log beside " + name(i) + ", holds nothing the file lacks: its own checkpoint "
                    "wrote every frame of it into the file, so it counts as no log with content here. ";
        }
        return text;
    }

    // Where somebody other than the file's owner runs the copy, whose new
    // file would be theirs, the words that give it to the owner: root gives
    // it by chown, anybody else leaves it to the owner.
    bool copies_for_root() const { return ::geteuid() == 0 && file_.st_uid != 0; }
    std::string as_the_owner() const {
        if (::geteuid() == file_.st_uid || ::geteuid() == 0) return {};
        return " as user " + std::to_string(file_.st_uid) + ", the database file's owner,";
    }

    // The test that the file at `file` (any name of it) is as the text saw
    // it: the same inode, size and time of last modification.
    std::string as_seen(const std::string& file) const {
        return "[ \"$(stat -c %i:%s:%.9Y " + word(file) + ")\" = " + std::to_string(file_.st_ino) + ":" +
               std::to_string(file_.st_size) + ":" + std::to_string(file_.st_mtim.tv_sec) + "." + nanoseconds() + " ]";
    }
    std::string nanoseconds() const {
        std::string digits = std::to_string(file_.st_mtim.tv_nsec);
        return std::string(9 - std::min<std::size_t>(9, digits.size()), '0') + digits;
    }
    static std::string as_seen_said(bool one) {
        return std::string(one ? ". It" : ". Each") + " does nothing where the database file has changed since this "
               "text was written: open this name again then for what is kept";
    }

    // The shell variable that holds the new name of the `k`th of `n` copies.
    static std::string variable(std::size_t k, std::size_t n) { return n == 1 ? "t" : "t" + std::to_string(k + 1); }
    static std::string value(std::size_t k, std::size_t n) { return "\"$" + variable(k, n) + "\""; }
    static std::string values(std::size_t n) {
        std::string text;
        for (std::size_t k = 0; k < n; ++k) text += " " + value(k, n);
        return text;
    }

    // The chain that makes a copy for each of `to` beside it, under a name
    // mktemp gives it, by `made` (the step for the `k`th copy), `checked`
    // after every copy is made, removes `gone` once every copy is whole, and
    // puts each in place; where a step fails, it removes every copy it made
    // (with the journal sqlite3 keeps beside a copy while it writes it,
    // where `journal`) and fails. `first` runs before anything is made.
    template <class Made>
    std::string chain(const std::string& first, const std::vector<std::string>& to, Made made,
                      const std::string& checked, const std::vector<std::string>& gone, bool journal) const {
        const std::size_t n = to.size();
        std::string line = "(" + first;
        for (std::size_t k = 0; k < n; ++k) line += variable(k, n) + "=$(mktemp " + word(to[k] + ".XXXXXX") + ") && { ";
        for (std::size_t k = 0; k < n; ++k) line += made(k) + " && ";
        line += checked;
        if (!gone.empty()) line += "rm -f" + arguments(gone) + " && ";
        for (std::size_t k = 0; k < n; ++k) line += "mv -f " + value(k, n) + " " + word(to[k]) + (k + 1 < n ? " && " : "");
        for (std::size_t k = n; k-- > 0;) {
            line += " || { rm -f " + value(k, n) + (journal ? " \"$" + variable(k, n) + "-journal\"" : "") +
                    "; false; }; }";
        }
        return line + ")";
    }

    // What goes once the copy under the name `i` is whole: a log of it that
    // holds nothing the file lacks, and what else SQLite left beside it;
    // nothing beside a name whose log stays.
    std::vector<std::string> gone_beside(std::size_t i) const {
        std::vector<std::string> paths;
        const NameHere& here = found_.here[i];
        if (here.log && here.fit == LogAgainstFile::MayHoldRows) return paths;
        if (here.log) paths.push_back(log_path(i));
        for (std::string_view suffix : here.leftovers) paths.push_back(path(i) + std::string(suffix));
        return paths;
    }

    // A copy of the name `kept` in place of each of `to`, as private as the
    // database file and its owner's, `gone` removed once every copy is whole;
    // first, where the plan says so, the test that the file is as the text
    // saw it, and the removal of `stale` (a log beside the kept name that
    // holds nothing the file lacks, which a write of the file under another
    // name since would no longer fit).
    std::string copy(const std::string& kept, const std::vector<std::string>& to, const std::vector<std::string>& gone,
                     const std::vector<std::string>& stale = {}) const {
        std::string first = "umask 077 && ";
        if (plan_.guarded) first += as_seen(kept) + " && ";
        if (!stale.empty()) first += "rm -f" + arguments(stale) + " && ";
        const std::string source =
            placeholder(kept) ? "'.restore \"" + kept + "\"'" : shell_word(".restore " + dot_command_word(kept));
        const std::size_t n = to.size();
        std::string access;
        const mode_t mode = file_.st_mode & 0777;
        if (copies_for_root()) {
            access += "chown " + std::to_string(file_.st_uid) + ":" + std::to_string(file_.st_gid) + values(n) + " && ";
        } else if (access_.access({PartyKind::OwningGroup}) != 0) {
            access += "chgrp " + std::to_string(file_.st_gid) + values(n) + " && ";
        }
        // With an ACL the mode's group bits are its mask, and a chmod would
        // open the copy to the group: the copy is given the ACL itself, and
        // stays private where that cannot be done. An ACL this user could not
        // read is copied so too: getfacl shows a file without one its mode.
        if (access_.has_acl() || access_.acl_unknown()) {
            access += "getfacl -p " + word(kept) + " | setfacl --set-file=-" + values(n) + " && ";
        } else if (mode != 0600) {
            access += "chmod " + mode_text(mode) + values(n) + " && ";
        }
        return chain(first, to, [&](std::size_t k) { return "sqlite3 " + value(k, n) + " " + source; }, access, gone,
                     true);
    }

    // A file of its own for each of `to`, a copy of the file at `kept` with
    // its mode (and, where root runs it, owner), compared with the file once
    // whole, and put in place only where the file is as the text saw it,
    // before the copy and after it; `gone` removed once every copy is whole.
    std::string own_file(const std::string& kept, const std::vector<std::string>& to,
                         const std::vector<std::string>& gone) const {
        const std::size_t n = to.size();
        std::string checked;
        for (std::size_t k = 0; k < n; ++k) checked += "cmp -s " + word(kept) + " " + value(k, n) + " && ";
        checked += as_seen(kept) + " && ";
        return as_the_owner() + " " +
               set_apart(chain(as_seen(kept) + " && ", to,
                               [&](std::size_t k) { return "cp -p " + word(kept) + " " + value(k, n); }, checked, gone,
                               false)) +
               as_seen_said(true);
    }

    // The names of `indices` as commands write them, and what goes once
    // their copies are whole.
    struct Targets {
        std::vector<std::string> to;
        std::vector<std::string> gone;
    };
    Targets targets(const std::vector<std::size_t>& indices) const {
        Targets found;
        for (std::size_t i : indices) {
            found.to.push_back(path(i));
            for (std::string& p : gone_beside(i)) found.gone.push_back(std::move(p));
        }
        return found;
    }

    std::string own_files() const {
        const Targets given = targets(plan_.own_file);
        return own_file(path(kept()), given.to, given.gone);
    }

    // A copy of the kept name in place of each name the plan removes, set
    // apart, with what it does where the file has changed.
    std::string copies() const {
        const Targets removed = targets(plan_.removed);
        std::vector<std::string> stale;
        const NameHere& kept_here = found_.here[kept()];
        if (kept_here.log && kept_here.fit == LogAgainstFile::InTheFile) {
            stale.push_back(log_path(kept()));
            for (std::string_view suffix : kept_here.leftovers) {
                if (suffix == kSharedSuffix) stale.push_back(path(kept()) + std::string(suffix));
            }
        }
        return as_the_owner() + " " + set_apart(copy(path(kept()), removed.to, removed.gone, stale)) +
               (plan_.guarded ? as_seen_said(true) : "");
    }

    // Whom the plan gives a file of their own, or a copy, in prose.
    std::string each_of(const std::vector<std::size_t>& indices) const {
        std::vector<std::string> names;
        for (std::size_t i : indices) names.push_back(shown(i));
        return names.size() == 1 ? names.front() : "each of " + listed(names);
    }

    // Programs have the file open under several names of its directory:
    // each writes its own log, and the last to close checkpoints its own
    // rows into the file beneath the others' logs. All but one close first.
    std::string held_under_several() const {
        std::vector<std::string> unders;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (found_.here[i].held.any()) unders.push_back(under(i));
        }
        return "Programs have the database open under more than one name: " + listed(unders) +
               ". Each writes into a log of its own, which the others do not see, and the last to close writes its "
               "rows into the file beneath the others' logs: let every program close it but the one under " +
               name(kept()) + ", then open this name again, before that one closes, for the commands that keep "
               "every row";
    }

    // A program holds the file in exclusive locking mode: nothing else can
    // read it, so no copy can be made, and a chain would fail at its first
    // copy. Its close decides what lies beside its name (its rows written
    // into the file, or, killed, left in its log).
    std::string held_exclusive() const {
        return programs_have(found_.exclusive) + " the database open in exclusive locking mode" +
               processes(found_.exclusive) + ", which keeps every other program from reading it, so no copy of it "
               "can be made until it closes it: let it close it, then open this name again for the commands that "
               "keep every row";
    }

    // A program has the file open under no name whose index shows it: under
    // a name elsewhere, or in rollback mode inside a transaction. Where names
    // lie elsewhere, find lists them, and an open under the one it uses
    // names it there: nobody needs to stop it to learn them.
    std::string held_unseen() const {
        std::string text = programs_have(plan_.unexplained) + " the database open" + processes(plan_.unexplained) +
                           ", and no name here shows under which: ";
        if (found_.elsewhere == 0) {
            return text + "let it close it, then open this name again for the commands that keep every row";
        }
        return text + find_lists() + ". An open under a name find lists says whether a program has the database "
               "open under it, and where one does, gives the commands that keep every row; where none does, let it "
               "close it, then open this name again for them";
    }

    // The find that lists every name of the file, and where it looks.
    std::string find_lists() const {
        const FindScope scope = find_scope(db_);
        std::string text = set_apart("find" + arguments(scope.tops) + " -xdev -samefile " + shell_word(db_.shown)) +
                           " lists " + (two() ? "both" : "them all");
        if (!scope.parts.empty()) {
            std::vector<std::string> parts;
            for (const std::string& part : scope.parts) parts.push_back(prose_name(part));
            text += " that lie in " + listed(parts) + " of its file system, the only " +
                    (parts.size() == 1 ? "part" : "parts") + " of it mounted here: a name outside " +
                    (parts.size() == 1 ? "it" : "them") + " cannot be listed from here, only where the whole file "
                    "system is mounted";
        }
        return text + ", in the directories this user may read";
    }

    // "the other", "each of the others", with this name among them where it
    // is one.
    std::string the_rest(bool this_one_among) const {
        if (two()) return this_one_among ? "this one" : "the other";
        return std::string("each of the others") + (this_one_among ? ", this one among them" : "");
    }

    // Every name is known: the text names the one to keep and gives every
    // command with its real names.
    std::string commands() const {
        if (plan_.kept_held) return held_here();
        const NameHere& kept_here = found_.here[kept()];
        const bool any_log = kept_here.log && kept_here.fit == LogAgainstFile::MayHoldRows;
        if (!plan_.own_file.empty()) return each_keeps_its_own();
        std::string text;
        if (!any_log) {
            text += std::string("No log with content lies beside ") + (two() ? "either, so either" : "any of them, so any") +
                    " may be kept: keep this one and put a copy of it in place of " + the_rest(false);
        } else if (kept() == 0) {
            text += "A log with content lies beside this name (" + log_of(0) + ") and none beside the " + others() +
                    ": keep this name and put a copy of it in place of " + the_rest(false);
        } else {
            text += "No log with content lies beside this name, and one lies beside " + shown(kept()) + " (" +
                    log_of(kept()) + "): keep that name and put a copy of it in place of " + the_rest(true);
        }
        return text + "," + copies();
    }

    // A log with content lies beside the kept name, and nothing has the
    // file open: each name keeps what it holds, in a file of its own.
    std::string each_keeps_its_own() const {
        std::vector<std::string> beside{"beside " + with_log(kept())};
        std::vector<std::string> without;
        bool logs_stay = false;
        for (std::size_t i : plan_.own_file) {
            const NameHere& here = found_.here[i];
            if (here.log && here.fit == LogAgainstFile::MayHoldRows) {
                beside.push_back("beside " + with_log(i));
                logs_stay = true;
            } else {
                without.push_back(name(i));
            }
        }
        std::string text = std::string(beside.size() == 1 ? "A log with content lies " : "Logs with content lie ") +
                           listed(beside);
        if (without.empty()) {
            text += ", so rows lie under each and no one name keeps them all";
        } else {
            const bool one = without.size() == 1;
            text += ", and none beside " + listed(without, " or ") + ", which " + (one ? "reads" : "read") +
                    " the file alone: the file may hold rows committed under " + (one ? "it" : "them") + " since that "
                    "log was written, which the log, played over the file, would lose, and no time of the file's tells "
                    "whose write came last";
        }
        text += ": give " + each_of(plan_.own_file) + " a file of its own";
        if (logs_stay) text += plan_.own_file.size() == 1 ? ", its log staying beside it" : ", each log staying beside its name";
        text += "," + own_files() + "; each name is then a database of its own, holding the rows written under it";
        if (without.empty()) return text;
        return text + ", and " + listed(without) + " the file as it is, without the rows of " + log_of(kept());
    }

    // A copy of the kept name in place of each name beside which no log lies.
    std::string copies_of_the_rest() const {
        if (plan_.removed.empty()) return {};
        return ". Then put a copy of " + name(kept()) + " in place of " + listed(names_of(plan_.removed)) +
               ", beside which no log lies," + copies();
    }

    // A program has the file open under the kept name of the directory, and
    // under no other: each other name beside which a log lies gets a file
    // of its own before the program checkpoints, and the rest a copy.
    std::string held_here() const {
        if (plan_.own_file.empty()) {
            const std::string rest = kept() == 0 || !two() ? "the " + others() : std::string("this name");
            return "No log with content lies beside " + rest + ": keep " + (kept() == 0 ? "this" : "that") +
                   " name and put a copy of it in place of " + the_rest(kept() != 0) + "," + copies();
        }
        std::vector<std::string> beside;
        for (std::size_t i : plan_.own_file) beside.push_back("beside " + with_log(i));
        const bool one = plan_.own_file.size() == 1;
        std::string text = std::string(one ? "A log with content lies " : "Logs with content lie ") + listed(beside) +
                           ", written against the file: the program's next checkpoint, at its close at the latest, "
                           "writes its rows into the file beneath " + (one ? "that log" : "them") + ". Before that, "
                           "give " + each_of(plan_.own_file) + " a file of its own, " +
                           (one ? "its log staying beside it" : "each log staying beside its name") + "," + own_files() +
                           "; each name is then a database of its own, holding the rows written under it";
        return text + copies_of_the_rest();
    }

    // Some names lie in other directories: find lists them, and the text
    // gives the rule, with the commands for the names it cannot know.
    std::string some_elsewhere() const {
        std::string text = find_lists() + ". ";
        std::vector<std::string> beside;
        std::vector<std::string> not_beside;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (found_.here[i].log) {
                beside.push_back(with_log(i));
            } else {
                not_beside.push_back(name(i));
            }
        }
        const bool held = plan_.kept_held;
        text += condition();
        if (beside.empty()) {
            text += "No log with content lies beside " + listed(not_beside, " or ") + ". ";
        } else {
            text += "A log with content lies beside " + listed(beside);
            text += not_beside.empty() ? ". " : ", and none beside " + listed(not_beside, " or ") + ". ";
        }
        text += logs_in_the_file();
        const std::string kept = plan_.kept ? path(*plan_.kept) : std::string(kNameKept);
        const std::string some = std::string(kSomeName);
        const std::vector<std::string> beside_some{some + "-wal", some + "-shm", some + "-journal"};
        const std::string copied = as_the_owner() + " " + set_apart(copy(kept, {some}, beside_some)) +
                                   (plan_.guarded ? as_seen_said(true) : "");
        text += std::string(held ? "Keep " + name(*plan_.kept) + ", under which it is open, and look" : "Look") +
                " beside each " + (held ? "other " : "") + "name find lists first: a log with content beside one is "
                "its -wal, or its -journal, that is not empty. ";
        if (held) {
            text += "Give a name beside which one lies a file of its own before the program closes, its log staying "
                    "beside it," + own_file(kept, {some}, {}) + "; put a copy of " + name(*plan_.kept) + " in place of "
                    "every other, which removes the -wal, -shm and -journal beside it once the copy is whole," + copied +
                    ". An open under a name find lists says whether a program has the database open under that name "
                    "too: where one does, let every program close it but one first";
        } else {
            text += std::string("Where logs with content lie beside ") + (two() ? "both" : "more than one name") +
                    ", rows lie under each: give " + (two() ? "the other" : "each of them but the one kept") +
                    " a file of its own, its log staying beside it," + own_file(kept, {some}, {}) + ". Else keep the "
                    "name beside which a log with content lies, or " +
                    (two() ? "either where neither has one" : "any where none has one") + ", and put a copy of it in "
                    "place of the " + others() + ", which removes the -wal, -shm and -journal beside each once the copy "
                    "is whole," + copied;
        }
        text += ". In these commands put for " + std::string(kept == kNameKept ? "<kept> the name kept and for " : "") +
                "<name> " + (held ? "another name" : "a name given a file of its own or a copy") +
                ", as find lists it, inside the quotes, with each ' in it written '\\''" +
                (kept == kNameKept ? ", and after .restore each \" and \\ in <kept> with a \\ before it" : "");
        return text;
    }

    const HeldDatabase& db_;
    nlink_t names_;
    NamesOfTheFile found_;
    TwoNamesPlan plan_;
    struct stat file_;
    // What the file grants whom, its ACL among it.
    FileAccess access_;
};

}  // namespace

std::string two_names_text(const HeldDatabase& db, nlink_t names) { return TwoNamesText(db, names).text(); }

}  // namespace velmora::db
