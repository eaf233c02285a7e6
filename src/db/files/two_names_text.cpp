// The text of the refusal of a database file of several names; see
// two_names_text.hpp.
#include "db/files/two_names_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/companions.hpp"
#include "db/files/file_access.hpp"
#include "db/files/other_names.hpp"
#include "db/files/shell_words.hpp"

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

bool placeholder(std::string_view path) { return path == kSomeName || path == kNameKept; }

// `path` as a word of a command line: a placeholder in single quotes, for the
// user to put the name inside.
std::string word(const std::string& path) { return placeholder(path) ? "'" + path + "'" : shell_word(path); }

// The words of `paths` as arguments of a command line.
std::string arguments(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += " " + word(path);
    return text;
}

// `pid`, a process that holds a lock, as the text names it: " (process
// <pid>)", " (this process)", or nothing where the kernel did not tell.
std::string process_of(std::optional<pid_t> pid) {
    if (!pid || *pid <= 0) return {};
    if (*pid == ::getpid()) return " (this process)";
    return " (process " + std::to_string(*pid) + ")";
}

// The refusal of a database file of several names: which to keep, and the
// commands that keep every row committed under any of them, as the user runs
// them.
//
// Each name of a file keeps a log of its own beside it, and SQLite plays a
// name's log over the file at its next open under that name: a program
// killed with commits in it leaves its rows there, and a hot journal
// restores the pages a killed transaction overwrote. So the name with a log
// is the one to keep, and removing it strands its log. Where logs lie beside
// several names, each holds rows the others lack, and the file the logs
// apply to is the same: each name but one gets a copy of the file of its own
// (cp -p, which keeps the mode and the ACL), its log staying beside it.
//
// A program that has the file open goes on writing under its name, into the
// log beside that name; removed, the name would strand the rows it writes
// next. So a name in use is kept, and nothing beside it is removed. Its
// program writes its rows into the file itself at a checkpoint, at its close
// at the latest, and a log beside another name, written against the file as
// it was, would then be played over a file it was not written against: that
// name gets a file of its own first. The last connection to close
// checkpoints, and the others cannot while it holds the file: where programs
// hold it under several names, all but one close first, and no command is
// given until then.
//
// A copy under a removed name comes from the name kept through sqlite3's
// .backup, which reads that name's log too, a program writing under it
// meanwhile; the other names go first, since .backup into another name of
// the same file writes into the file itself. sqlite3 makes a new file with
// the umask's mode, so the copy is made under umask 077 and then given the
// database file's owner, group and mode, or its ACL where it has one.
class TwoNamesText {
public:
    TwoNamesText(const HeldDatabase& db, nlink_t names)
        : db_(db), names_(names), found_(names_of_the_file(db, names)), file_(status_of(db)),
          access_(read_access(db.dir(), file_, db.name)) {
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (found_.here[i].held) held_.push_back(i);
        }
    }

    std::string text() const {
        std::string text = db_.shown + " has " + std::to_string(names_) + " names (hard links), " + listed(who()) +
                           ", and each name of a database keeps a log of its own, so rows written under one are lost "
                           "under the " + others() + ". ";
        if (held_.size() >= 2) return text + held_under_several();
        if (found_.held && held_.empty()) return text + held_unseen();
        return text + (found_.elsewhere == 0 ? all_here() : some_elsewhere());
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

    bool two() const { return names_ == 2; }
    std::string others() const { return two() ? "other" : "others"; }
    std::string shown(std::size_t i) const { return db_.shown_name(found_.here[i].entry); }
    // A name as a list of names in prose shows it.
    std::string called(std::size_t i) const { return i == 0 ? "this one" : shown(i); }
    // A name as the subject of a clause shows it.
    std::string name(std::size_t i) const { return i == 0 ? "this name" : shown(i); }
    std::string log_of(std::size_t i) const { return shown(i) + std::string(*found_.here[i].log); }
    // Where a program has the file open under the name `i`, as the text says it.
    std::string under(std::size_t i) const { return "under " + name(i) + process_of(found_.here[i].held); }

    std::vector<std::string> who() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < found_.here.size(); ++i) names.push_back(called(i));
        const nlink_t elsewhere = found_.elsewhere;
        if (elsewhere > 0) {
            const std::string how_many =
                elsewhere > 1 ? std::to_string(elsewhere) + " more" : (names.size() == 1 ? "another" : "one more");
            names.push_back(how_many + " outside " + db_.directory_shown);
        }
        return names;
    }

    std::vector<std::size_t> with_logs() const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (found_.here[i].log) found.push_back(i);
        }
        return found;
    }

    // Where somebody other than the file's owner runs the copy, whose new
    // file would be theirs, the words that give it to the owner: root gives
    // it by chown, anybody else leaves it to the owner.
    bool copies_for_root() const { return ::geteuid() == 0 && file_.st_uid != 0; }
    std::string as_the_owner() const {
        if (::geteuid() == file_.st_uid || ::geteuid() == 0) return {};
        return " as user " + std::to_string(file_.st_uid) + ", the database file's owner,";
    }

    // `rm` of the names `removed`, with what SQLite left beside each, then
    // the copy of the name `kept` to each of them.
    std::string removal_then_copy(std::size_t kept, const std::vector<std::size_t>& removed) const {
        std::vector<std::string> paths;
        std::vector<std::string> copies;
        for (std::size_t i : removed) {
            paths.push_back(shown(i));
            copies.push_back(shown(i));
            for (std::string_view suffix : found_.here[i].leftovers) paths.push_back(shown(i) + std::string(suffix));
        }
        return set_apart("rm" + arguments(paths)) + "; for a copy under " +
               (removed.size() == 1 ? "the name removed" : "each name removed") + ", then run" + as_the_owner() + " " +
               copy(shown(kept), copies);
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
        return set_apart(line + ")");
    }

    // A copy of the file of `kept` of its own for each name of `to`, in place
    // of that name, with the file's mode (and, where root runs it, owner).
    std::string own_file(const std::string& kept, const std::vector<std::string>& to) const {
        std::string line;
        for (const std::string& name : to) {
            if (!line.empty()) line += " && ";
            line += "cp -p --remove-destination " + word(kept) + " " + word(name);
        }
        return as_the_owner() + " " + set_apart(line);
    }

    // The names of `indices` as the subjects of a clause.
    std::vector<std::string> names_of(const std::vector<std::size_t>& indices) const {
        std::vector<std::string> names;
        for (std::size_t i : indices) names.push_back(name(i));
        return names;
    }

    // Where the file's connections do not all show a lock (rollback mode),
    // nothing that shows none can be told from nothing open.
    std::string unseen_holders() const {
        if (found_.holders_show) return {};
        return "No program shows that it has the database open, and one in rollback mode shows nothing between its "
               "transactions: run these commands while nothing has it open. ";
    }

    // Programs have the file open under several names of its directory:
    // each writes its own log, and the last to close checkpoints its own
    // rows into the file beneath the others' logs. All but one close first.
    std::string held_under_several() const {
        std::vector<std::string> unders;
        for (std::size_t i : held_) unders.push_back(under(i));
        return "Programs have the database open under more than one name: " + listed(unders) +
               ". Each writes into a log of its own, which the others do not see, and the last to close writes its "
               "rows into the file beneath the others' logs: let every program close it but the one under " +
               name(held_.front()) + ", then open this name again, before that one closes, for the commands that keep "
               "every row";
    }

    // A program has the file open under no name whose index shows it: under
    // a name elsewhere, or in rollback mode inside a transaction.
    std::string held_unseen() const {
        return "A program has the database open" + process_of(found_.held) +
               ", and no name here shows under which: let it close it, then open this name again for the commands "
               "that keep every row";
    }

    // Every name is known: the text names the one to keep and gives every
    // command with its real names.
    std::string all_here() const {
        if (!held_.empty()) return held_here(held_.front());
        const std::vector<std::size_t> logs = with_logs();
        if (logs.size() >= 2) return unseen_holders() + rows_under_several(logs);
        const std::size_t kept = logs.empty() ? 0 : logs.front();
        std::vector<std::size_t> removed;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (i != kept) removed.push_back(i);
        }
        std::string text = unseen_holders();
        if (logs.empty()) {
            text += std::string("No log with content lies beside ") + (two() ? "either, so either" : "any of them, so any") +
                    " may be kept: keep this one and remove the " + others();
        } else if (kept == 0) {
            text += "A log with content lies beside this name (" + log_of(0) + ") and none beside the " + others() +
                    ": keep this name and remove the " + others();
        } else {
            text += "No log with content lies beside this name, and one lies beside " + shown(kept) + " (" + log_of(kept) +
                    "): keep that name and remove " + (two() ? "this one" : "the others, this one among them");
        }
        return text + ", " + removal_then_copy(kept, removed);
    }

    // A program has the file open under the name `kept` of the directory,
    // and under no other: that name is kept, each other name beside which
    // a log lies gets a file of its own before the program checkpoints, and
    // the rest are removed.
    std::string held_here(std::size_t kept) const {
        std::vector<std::size_t> logs;
        std::vector<std::size_t> removed;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (i == kept) continue;
            (found_.here[i].log ? logs : removed).push_back(i);
        }
        std::string text = "A program has the database open " + under(kept);
        if (logs.empty()) {
            const std::string rest = kept == 0 || !two() ? "the " + others() : std::string("this name");
            text += ", and no log with content lies beside " + rest + ": keep " + (kept == 0 ? "this" : "that") +
                    " name and remove " +
                    (kept == 0 ? rest : two() ? std::string("this one") : std::string("the others, this one among them"));
            return text + ", " + removal_then_copy(kept, removed);
        }
        std::vector<std::string> beside;
        for (std::size_t i : logs) beside.push_back("beside " + name(i) + " (" + log_of(i) + ")");
        std::vector<std::string> given;
        for (std::size_t i : logs) given.push_back(shown(i));
        text += std::string(", and ") + (logs.size() == 1 ? "a log with content lies " : "logs with content lie ") +
                listed(beside) + ", written against the file as it is: the program's next checkpoint, at its close at "
                "the latest, writes its rows into the file beneath " + (logs.size() == 1 ? "that log" : "them") +
                ". Before that, give " + (given.size() == 1 ? given.front() : "each of " + listed(given)) +
                " a file of its own, its log staying beside it," + own_file(shown(kept), given) +
                "; each name is then a database of its own, holding the rows written under it";
        if (removed.empty()) return text;
        return text + ". Remove " + listed(names_of(removed)) + ", beside which no log lies, " +
               removal_then_copy(kept, removed);
    }

    // Logs with content lie beside several names of the directory, and
    // nothing has the file open: each keeps its rows in a file of its own.
    std::string rows_under_several(const std::vector<std::size_t>& logs) const {
        std::vector<std::string> beside;
        for (std::size_t i : logs) beside.push_back("beside " + name(i) + " (" + log_of(i) + ")");
        // This name, where it has a log, stays the file's; it comes first.
        const std::string kept = shown(logs.front());
        std::vector<std::string> given;
        for (std::size_t k = 1; k < logs.size(); ++k) given.push_back(shown(logs[k]));
        std::string text = "Logs with content lie " + listed(beside) +
                           ", so rows lie under each and no one name keeps them all: while nothing has the database "
                           "open, give " + (given.size() == 1 ? given.front() : "each of " + listed(given)) +
                           " a file of its own, its log staying beside it," + own_file(kept, given) +
                           "; each name is then a database of its own, holding the rows written under it";
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (std::find(logs.begin(), logs.end(), i) == logs.end()) rest.push_back(i);
        }
        if (rest.empty()) return text;
        return text + ". Remove " + listed(names_of(rest)) + ", beside which no log lies, " +
               removal_then_copy(logs.front(), rest);
    }

    // Some names lie in other directories: find lists them, and the text
    // gives the rule, with the commands for the names it cannot know.
    std::string some_elsewhere() const {
        const FindScope scope = find_scope(db_);
        std::string text = set_apart("find" + arguments(scope.tops) + " -xdev -samefile " + shell_word(db_.shown)) +
                           " lists " + (two() ? "both" : "them all");
        if (!scope.parts.empty()) {
            text += " that lie in " + listed(scope.parts) + " of its file system, the only " +
                    (scope.parts.size() == 1 ? "part" : "parts") + " of it mounted here: a name outside " +
                    (scope.parts.size() == 1 ? "it" : "them") + " cannot be listed from here, only where the whole "
                    "file system is mounted";
        }
        text += ", in the directories this user may read. ";
        std::vector<std::string> beside;
        std::vector<std::string> not_beside;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (found_.here[i].log) {
                beside.push_back(name(i) + " (" + log_of(i) + ")");
            } else {
                not_beside.push_back(name(i));
            }
        }
        const bool held = !held_.empty();
        if (held) text += "A program has the database open " + under(held_.front()) + ". ";
        if (beside.empty()) {
            text += "No log with content lies beside " + listed(not_beside, " or ") + ". ";
        } else {
            text += "A log with content lies beside " + listed(beside);
            text += not_beside.empty() ? ". " : ", and none beside " + listed(not_beside, " or ") + ". ";
        }
        const std::vector<std::size_t> logs = with_logs();
        const std::string kept = held ? shown(held_.front()) : logs.empty() ? std::string(kNameKept) : shown(logs.front());
        const std::string some = std::string(kSomeName);
        text += held ? "" : unseen_holders();
        text += std::string(held ? "Keep " + name(held_.front()) + ", under which it is open, and look" : "Look") +
                " beside each " + (held ? "other " : "") + "name find lists first: a log with content beside one is "
                "its -wal, or its -journal, that is not empty. ";
        if (held) {
            text += "Give a name beside which one lies a file of its own before the program closes, its log staying "
                    "beside it," + own_file(kept, {some}) + "; remove every other, each with the -wal, -shm and "
                    "-journal beside it, and for a copy under a name removed, then run" + as_the_owner() + " " +
                    copy(kept, {some}) + ". An open under a name find lists says whether a program has the database "
                    "open under that name too: where one does, let every program close it but one first";
        } else {
            text += std::string("Where logs with content lie beside ") + (two() ? "both" : "more than one name") +
                    ", rows lie under each: while nothing has the database open, give " +
                    (two() ? "the other" : "each of them but the one kept") + " a file of its own, its log staying "
                    "beside it," + own_file(kept, {some}) + ". Else keep the name beside which a log with content "
                    "lies, or " + (two() ? "either where neither has one" : "any where none has one") +
                    ", and remove the " + others() + ", each with the -wal, -shm and -journal beside it; for a copy "
                    "under a name removed, then run" + as_the_owner() + " " + copy(kept, {some});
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
    struct stat file_;
    // What the file grants whom, its ACL among it.
    FileAccess access_;
    // The names of the directory under which a program has the file open.
    std::vector<std::size_t> held_;
};

}  // namespace

std::string two_names_text(const HeldDatabase& db, nlink_t names) { return TwoNamesText(db, names).text(); }

}  // namespace velmora::db
