// The text of the refusal of a database file of several names; see
// two_names_text.hpp.
#include "db/files/two_names_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// A copy under a removed name comes from the name kept through sqlite3's
// .backup, which reads that name's log too, a program writing under it
// meanwhile; the other names go first, since .backup into another name of
// the same file writes into the file itself. sqlite3 makes a new file with
// the umask's mode, so the copy is made under umask 077 and then given the
// database file's owner, group and mode, or its ACL where it has one. A file
// of its own for a name is a copy made by cp -p (which keeps the mode and the
// ACL) under a new name beside it that mktemp makes private, put in place by
// mv only where the log it goes with still fits the file after the copy.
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
            case TwoNamesPlan::Kind::NoneFits: return text + logs_that_do_not_fit() + none_fits();
            case TwoNamesPlan::Kind::Commands: break;
        }
        return text + condition() + logs_that_do_not_fit() + commands();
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

    // What the plan says of logs that do not count as logs with content: one
    // the file has been written since, one whose rows are all in the file.
    std::string logs_that_do_not_fit() const {
        std::string text;
        for (std::size_t i : plan_.stranded) {
            text += "The file has been written since " + log_of(i) + ", the log beside " + name(i) +
                    ", was last written: unless by that log's own checkpoint, it no longer fits the file, and no "
                    "command here keeps its rows. ";
        }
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

    // `line` run only where the kept name's log still fits the file, where
    // the plan says so.
    std::string guarded(const std::string& line) const {
        if (!plan_.guarded) return line;
        return fits(log_path(kept()), path(kept())) + " && " + line;
    }
    // The test that nothing wrote the file at `file` since the log at `log`.
    static std::string fits(const std::string& log, const std::string& file) {
        return "[ " + word(log) + " -nt " + word(file) + " ]";
    }
    std::string guard_said(bool one = false) const {
        if (!plan_.guarded) return {};
        return std::string(one ? ". It" : ". Each") + " does nothing where the file has been written since " +
               log_of(kept()) + " was last written: open this name again then for what is kept";
    }

    // `rm` of the names `removed`, with what SQLite left beside each, then
    // the copy of the name `kept` to each of them.
    std::string removal_then_copy(const std::vector<std::size_t>& removed) const {
        std::vector<std::string> paths;
        std::vector<std::string> copies;
        for (std::size_t i : removed) {
            paths.push_back(path(i));
            copies.push_back(path(i));
            const NameHere& here = found_.here[i];
            if (here.log && here.fit == LogAgainstFile::InTheFile) paths.push_back(log_path(i));
            for (std::string_view suffix : here.leftovers) paths.push_back(path(i) + std::string(suffix));
        }
        return set_apart(guarded("rm" + arguments(paths))) + "; for a copy under " +
               (removed.size() == 1 ? "the name removed" : "each name removed") + ", then run" + as_the_owner() + " " +
               set_apart(guarded(copy(path(kept()), copies)));
    }

    // The copy of the name `kept` to each of `copies`, as private as the
    // database file and its owner's.
    std::string copy(const std::string& kept, const std::vector<std::string>& copies) const {
        std::string line = "(umask 077 && sqlite3 " + word(kept);
        for (const std::string& to : copies) {
            line += " " + (placeholder(to) ? "'.backup \"" + to + "\"'" : shell_word(".backup " + dot_command_word(to)));
        }
        const mode_t mode = file_.st_mode & 0777;
        if (copies_for_root()) {
            line += " && chown " + std::to_string(file_.st_uid) + ":" + std::to_string(file_.st_gid) + arguments(copies);
        } else if (access_.access({PartyKind::OwningGroup}) != 0) {
            line += " && chgrp " + std::to_string(file_.st_gid) + arguments(copies);
        }
        // With an ACL the mode's group bits are its mask, and a chmod would
        // open the copy to the group: the copy is given the ACL itself, and
        // stays private where that cannot be done. An ACL this user could not
        // read is copied so too: getfacl shows a file without one its mode.
        if (access_.has_acl() || access_.acl_unknown()) {
            line += " && getfacl -p " + word(kept) + " | setfacl --set-file=-" + arguments(copies);
        } else if (mode != 0600) {
            line += " && chmod " + mode_text(mode) + arguments(copies);
        }
        return line + ")";
    }

    // A file of its own for each name of `to`, a copy of the file at `kept`
    // with its mode (and, where root runs it, owner), beside the log `log`
    // of each where that log is a -wal: made under a new name mktemp gives
    // it, then put in place of the name, only where that log still fits the
    // file once the copy is whole. In a subshell, whose variable goes with it.
    std::string own_file(const std::string& kept, const std::vector<std::string>& to, std::string_view log) const {
        std::string line;
        for (const std::string& name : to) {
            if (!line.empty()) line += " && ";
            const std::string test = log == kLogSuffix ? fits(name + std::string(log), kept) + " && " : "";
            line += "(" + test + "t=$(mktemp " + word(name + ".XXXXXX") + ") && { cp -p " + word(kept) + " \"$t\" && " +
                    test + "mv -f \"$t\" " + word(name) + " || { rm -f \"$t\"; false; }; })";
        }
        std::string text = as_the_owner() + " " + set_apart(line);
        if (log == kLogSuffix) {
            text += std::string(", which ") + (to.size() == 1 ? "does" : "do") + " nothing where the file has been "
                    "written since " + (to.size() == 1 ? "that log was" : "their logs were") + " last written: open "
                    "this name again then for what is kept";
        }
        return text;
    }

    // The log the names given a file of their own have: a -wal in WAL mode.
    std::string_view log_given() const {
        for (std::size_t i : plan_.own_file) {
            if (found_.here[i].log != kLogSuffix) return kJournalSuffix;
        }
        return kLogSuffix;
    }

    std::string own_files() const {
        std::vector<std::string> given;
        for (std::size_t i : plan_.own_file) given.push_back(path(i));
        return own_file(path(kept()), given, log_given());
    }

    // Whom the plan gives a file of their own, in prose.
    std::string given() const {
        std::vector<std::string> given;
        for (std::size_t i : plan_.own_file) given.push_back(shown(i));
        return given.size() == 1 ? given.front() : "each of " + listed(given);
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

    // The file has been written since the log of every name: no name opens
    // as it was written, and none is kept.
    std::string none_fits() const { return "No name here opens without such a log, and no command here keeps their rows"; }

    // Every name is known: the text names the one to keep and gives every
    // command with its real names.
    std::string commands() const {
        if (!plan_.stranded.empty()) return keep_beside_stranded();
        if (plan_.kept_held) return held_here();
        if (!plan_.own_file.empty()) return rows_under_several();
        const bool any_log = found_.here[kept()].log && found_.here[kept()].fit == LogAgainstFile::Fits;
        std::string text;
        if (!any_log) {
            text += std::string("No log with content lies beside ") + (two() ? "either, so either" : "any of them, so any") +
                    " may be kept: keep this one and remove the " + others();
        } else if (kept() == 0) {
            text += "A log with content lies beside this name (" + log_of(0) + ") and none beside the " + others() +
                    ": keep this name and remove the " + others();
        } else {
            text += "No log with content lies beside this name, and one lies beside " + shown(kept()) + " (" +
                    log_of(kept()) + "): keep that name and remove " +
                    (two() ? "this one" : "the others, this one among them");
        }
        return text + ", " + removal_then_copy(plan_.removed) + guard_said();
    }

    // A program has the file open under the kept name of the directory, and
    // under no other: each other name beside which a log lies gets a file
    // of its own before the program checkpoints, and the rest are removed.
    std::string held_here() const {
        if (plan_.own_file.empty()) {
            const std::string rest = kept() == 0 || !two() ? "the " + others() : std::string("this name");
            return "No log with content lies beside " + rest + ": keep " + (kept() == 0 ? "this" : "that") +
                   " name and remove " +
                   (kept() == 0 ? rest : two() ? std::string("this one") : std::string("the others, this one among them")) +
                   ", " + removal_then_copy(plan_.removed);
        }
        std::vector<std::string> beside;
        for (std::size_t i : plan_.own_file) beside.push_back("beside " + with_log(i));
        const bool one = plan_.own_file.size() == 1;
        std::string text = std::string(one ? "A log with content lies " : "Logs with content lie ") + listed(beside) +
                           ", written against the file as it is: the program's next checkpoint, at its close at the "
                           "latest, writes its rows into the file beneath " + (one ? "that log" : "them") +
                           ". Before that, give " + given() + " a file of its own, its log staying beside it," +
                           own_files() + "; each name is then a database of its own, holding the rows written under it";
        return text + removal_of_the_rest();
    }

    // The names beside which no log lies, removed, each given a copy.
    std::string removal_of_the_rest() const {
        if (plan_.removed.empty()) return {};
        return ". Remove " + listed(names_of(plan_.removed)) + ", beside which no log lies, " +
               removal_then_copy(plan_.removed) + guard_said();
    }

    // Logs with content lie beside several names of the directory, and
    // nothing has the file open: each keeps its rows in a file of its own.
    std::string rows_under_several() const {
        std::vector<std::string> beside{"beside " + with_log(kept())};
        for (std::size_t i : plan_.own_file) beside.push_back("beside " + with_log(i));
        return "Logs with content lie " + listed(beside) + ", so rows lie under each and no one name keeps them all: "
               "give " + given() + " a file of its own, its log staying beside it," + own_files() +
               "; each name is then a database of its own, holding the rows written under it" + removal_of_the_rest();
    }

    // Logs the file has been written since lie beside some names: those
    // names go, their logs left as they are, and no copy is made under them,
    // which would open beside such a log.
    std::string keep_beside_stranded() const {
        std::vector<std::string> paths;
        for (std::size_t i : plan_.stranded) paths.push_back(path(i));
        const bool one = plan_.stranded.size() == 1;
        std::string text = "Keep " + name(kept()) + " and remove " + listed(names_of(plan_.stranded)) + ", leaving " +
                           (one ? "that log as it is, " : "those logs as they are, ") +
                           set_apart(guarded("rm" + arguments(paths)));
        if (!plan_.own_file.empty()) {
            text += ". Give " + given() + ", beside which a log with content lies, a file of its own, its log staying "
                    "beside it," + own_files();
        }
        return text + removal_of_the_rest() + (plan_.removed.empty() ? guard_said() : "");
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
        text += logs_that_do_not_fit();
        const std::string kept = plan_.kept ? path(*plan_.kept) : std::string(kNameKept);
        const std::string some = std::string(kSomeName);
        const std::string_view log = found_.holders_show ? kLogSuffix : kJournalSuffix;
        text += std::string(held ? "Keep " + name(*plan_.kept) + ", under which it is open, and look" : "Look") +
                " beside each " + (held ? "other " : "") + "name find lists first: a log with content beside one is "
                "its -wal, or its -journal, that is not empty. ";
        if (held) {
            text += "Give a name beside which one lies a file of its own before the program closes, its log staying "
                    "beside it," + own_file(kept, {some}, log) + "; remove every other, each with the -wal, -shm and "
                    "-journal beside it, and for a copy under a name removed, then run" + as_the_owner() + " " +
                    set_apart(copy(kept, {some})) + ". An open under a name find lists says whether a program has the "
                    "database open under that name too: where one does, let every program close it but one first";
        } else {
            text += std::string("Where logs with content lie beside ") + (two() ? "both" : "more than one name") +
                    ", rows lie under each: give " + (two() ? "the other" : "each of them but the one kept") +
                    " a file of its own, its log staying beside it," + own_file(kept, {some}, log) +
                    ". Else keep the name beside which a log with content lies, or " +
                    (two() ? "either where neither has one" : "any where none has one") + ", and remove the " +
                    others() + ", each with the -wal, -shm and -journal beside it; for a copy under a name removed, "
                    "then run" + as_the_owner() + " " + set_apart(guarded(copy(kept, {some}))) + guard_said(true);
        }
        text += ". In these commands put for " + std::string(kept == kNameKept ? "<kept> the name kept and for " : "") +
                "<name> " + (held ? "another name" : "the name removed, or given a file of its own") +
                ", as find lists it, inside the quotes, with each ' in it written '\\'', and after .backup each \" and "
                "\\ in it with a \\ before it";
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
