// The texts of an open's refusals of a database file; see
// database_refusals.hpp.
#include "db/files/database_refusals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/files/companions.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/logs_beside.hpp"
#include "db/files/other_names.hpp"
#include "db/files/paths.hpp"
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

// A command of a refusal, set apart as one to paste whole.
std::string command(const std::string& line) { return "`" + line + "`"; }

// What stands in a command for a name the engine cannot know: the user puts
// the name in its place.
constexpr std::string_view kSomeName = "<name>";
constexpr std::string_view kNameKept = "<kept>";

bool placeholder(std::string_view path) { return path == kSomeName || path == kNameKept; }

// `path` as a word of a command line.
std::string word(const std::string& path) { return placeholder(path) ? path : shell_word(path); }

// The words of `paths` as arguments of a command line.
std::string arguments(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += " " + word(path);
    return text;
}

// Why a user who is not its owner may not open the database file `db`, where
// the file's group keeps it out and the user shares the database's directory
// by a group: the file is private to its owner, as every database is made, or
// of a group the user is not in (in a group directory without the setgid
// bit, a file takes its maker's own group). Its owner shares it by giving the
// group access, and its next open gives the companions it keeps beside the
// database the same mode; the directory's setgid bit shares only the
// databases made after it. Nothing for anybody else, whom the system's own
// reason serves.
std::optional<std::string> kept_from_the_group(const HeldDatabase& db) {
    struct stat st {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return std::nullopt;
    if (opener_in_group(st.st_gid)) {
        if ((st.st_mode & 0040) != 0) return std::nullopt;
        return db.shown + " is private to its owner, user " + std::to_string(st.st_uid) + " (mode " + mode_text(st.st_mode) +
               "): its owner shares it with group " + std::to_string(st.st_gid) + " by " +
               command("chmod g+rw " + shell_word(db.shown)) +
               " and then opens it once, so that the companions kept beside it follow";
    }
    struct stat dir {};
    if (::fstat(db.dir(), &dir) != 0 || (dir.st_mode & 0020) == 0 || !opener_in_group(dir.st_gid)) return std::nullopt;
    const std::string group = std::to_string(st.st_gid);
    const std::string shared = std::to_string(dir.st_gid);
    std::string text = db.shown + " belongs to user " + std::to_string(st.st_uid) + " and group " + group + " (mode " +
                       mode_text(st.st_mode) + "), and this user is not in group " + group +
                       ": its owner shares it by " +
                       command("chgrp " + shared + " " + shell_word(db.shown) + " && chmod g+rw " + shell_word(db.shown)) +
                       " and then opens it once";
    // The setgid bit changes only what is made after it: offered beside the
    // chgrp that shares this file, and only where the directory lacks it.
    if ((dir.st_mode & S_ISGID) == 0) {
        text += "; the setgid bit on " + db.directory_shown + ", which its owner gives it by " +
                command("chmod g+s " + shell_word(db.directory_shown)) +
                ", makes the databases made in it later take group " + shared;
    }
    return text;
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
// (cp -p, which keeps the mode), its log staying beside it, while nothing has
// the file open.
//
// A copy under a removed name comes from the name kept through sqlite3's
// .backup, which reads the log too, at any time; the other names go first,
// since .backup into another name of the same file writes into the file
// itself. sqlite3 makes a new file with the umask's mode, so the copy is
// made under umask 077 and then given the database file's group and mode.
class TwoNamesText {
public:
    TwoNamesText(const HeldDatabase& db, nlink_t names)
        : db_(db), names_(names), found_(names_of_the_file(db, names)) {
        if (::fstatat(db.dir(), db.name.c_str(), &file_, AT_SYMLINK_NOFOLLOW) != 0) file_.st_mode = S_IFREG | 0600;
    }

    std::string text() const {
        std::string text = db_.shown + " has " + std::to_string(names_) + " names (hard links), " + listed(who()) +
                           ", and each name of a database keeps a log of its own, so rows written under one are lost "
                           "under the " + others() + ". ";
        return text + (found_.elsewhere == 0 ? all_here() : some_elsewhere());
    }

private:
    bool two() const { return names_ == 2; }
    std::string others() const { return two() ? "other" : "others"; }
    std::string shown(std::size_t i) const { return db_.shown_name(found_.here[i].entry); }
    // A name as a list of names in prose shows it.
    std::string called(std::size_t i) const { return i == 0 ? "this one" : shown(i); }
    std::string log_of(std::size_t i) const { return shown(i) + std::string(*found_.here[i].log); }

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
        return command("rm" + arguments(paths)) + "; for a copy under " +
               (removed.size() == 1 ? "the name removed" : "each name removed") + ", then run " +
               copy(shown(kept), copies);
    }

    // The copy of the name `kept` to each of `copies`, as private as the
    // database file.
    std::string copy(const std::string& kept, const std::vector<std::string>& copies) const {
        std::string line = "(umask 077 && sqlite3 " + word(kept);
        for (const std::string& to : copies) {
            line += " " + (placeholder(to) ? "'.backup " + to + "'" : shell_word(".backup " + dot_command_word(to)));
        }
        const mode_t mode = file_.st_mode & 0777;
        if ((mode & 0070) != 0) line += " && chgrp " + std::to_string(file_.st_gid) + arguments(copies);
        if (mode != 0600) line += " && chmod " + mode_text(mode) + arguments(copies);
        return command(line + ")");
    }

    // A copy of the file of `kept` of its own for each name of `to`, in place
    // of that name, with the file's mode.
    static std::string own_file(const std::string& kept, const std::vector<std::string>& to) {
        std::string line;
        for (const std::string& name : to) {
            if (!line.empty()) line += " && ";
            line += "cp -p --remove-destination " + word(kept) + " " + word(name);
        }
        return command(line);
    }

    // Every name is known: the text names the one to keep and gives every
    // command with its real names.
    std::string all_here() const {
        const std::vector<std::size_t> logs = with_logs();
        if (logs.size() >= 2) return rows_under_several(logs);
        const std::size_t kept = logs.empty() ? 0 : logs.front();
        std::vector<std::size_t> removed;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (i != kept) removed.push_back(i);
        }
        std::string text;
        if (logs.empty()) {
            text = std::string("No log with content lies beside ") + (two() ? "either, so either" : "any of them, so any") +
                   " may be kept: keep this one and remove the " + others();
        } else if (kept == 0) {
            text = "A log with content lies beside this name (" + log_of(0) + ") and none beside the " + others() +
                   ": keep this name and remove the " + others();
        } else {
            text = "No log with content lies beside this name, and one lies beside " + shown(kept) + " (" + log_of(kept) +
                   "): keep that name and remove " + (two() ? "this one" : "the others, this one among them");
        }
        return text + ", " + removal_then_copy(kept, removed);
    }

    // Logs with content lie beside several names of the directory: each keeps
    // its rows in a file of its own.
    std::string rows_under_several(const std::vector<std::size_t>& logs) const {
        std::vector<std::string> beside;
        for (std::size_t i : logs) beside.push_back("beside " + (i == 0 ? "this name" : shown(i)) + " (" + log_of(i) + ")");
        // This name, where it has a log, stays the file's; it comes first.
        const std::string kept = shown(logs.front());
        std::vector<std::string> given;
        for (std::size_t k = 1; k < logs.size(); ++k) given.push_back(shown(logs[k]));
        std::string text = "Logs with content lie " + listed(beside) +
                           ", so rows lie under each and no one name keeps them all: while nothing has the database "
                           "open, give " + (given.size() == 1 ? given.front() : "each of " + listed(given)) +
                           " a file of its own, its log staying beside it, " + own_file(kept, given) +
                           "; each name is then a database of its own, holding the rows written under it";
        std::vector<std::size_t> rest;
        std::vector<std::string> rest_called;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (std::find(logs.begin(), logs.end(), i) != logs.end()) continue;
            rest.push_back(i);
            rest_called.push_back(i == 0 ? "this name" : shown(i));
        }
        if (rest.empty()) return text;
        return text + ". Remove " + listed(rest_called) + ", beside which no log lies, " +
               removal_then_copy(logs.front(), rest);
    }

    // Some names lie in other directories: find lists them, and the text
    // gives the rule, with the commands for the names it cannot know.
    std::string some_elsewhere() const {
        const FindScope scope = find_scope(db_);
        std::string text = command("find" + arguments(scope.tops) + " -xdev -samefile " + shell_word(db_.shown)) +
                           " lists " + (two() ? "both" : "them all");
        if (!scope.parts.empty()) {
            text += " that lie in " + listed(scope.parts) + " of its file system, the only " +
                    (scope.parts.size() == 1 ? "part" : "parts") + " of it mounted here: a name outside " +
                    (scope.parts.size() == 1 ? "it" : "them") + " cannot be listed from here, only where the whole "
                    "file system is mounted";
        }
        text += ". ";
        std::vector<std::string> beside;
        std::vector<std::string> not_beside;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            const std::string name = i == 0 ? "this name" : shown(i);
            if (found_.here[i].log) {
                beside.push_back(name + " (" + log_of(i) + ")");
            } else {
                not_beside.push_back(name);
            }
        }
        if (beside.empty()) {
            text += "No log with content lies beside " + listed(not_beside, " or ") + ". ";
        } else {
            text += "A log with content lies beside " + listed(beside);
            text += not_beside.empty() ? ". " : ", and none beside " + listed(not_beside, " or ") + ". ";
        }
        const std::vector<std::size_t> logs = with_logs();
        const std::string kept = logs.empty() ? std::string(kNameKept) : shown(logs.front());
        text += "Beside a name outside " + db_.directory_shown +
                ", a log with content is its -wal, or its -journal, that is not empty. Keep the name beside which a "
                "log with content lies, or " + std::string(two() ? "either where neither has one" : "any where none has one") +
                ", and remove the " + others() + ", each with the -wal, -shm and -journal beside it; for a copy under a "
                "name removed, then run " + copy(kept, {std::string(kSomeName)}) + ". Where logs with content lie beside " +
                (two() ? "both" : "more than one name") + ", rows lie under each: while nothing has the database open, "
                "give " + (two() ? "the other" : "each of them but the one kept") +
                " a file of its own instead, its log staying beside it, " + own_file(kept, {std::string(kSomeName)});
        return text;
    }

    const HeldDatabase& db_;
    nlink_t names_;
    NamesOfTheFile found_;
    struct stat file_ {};
};

std::string more_than_one_name(const HeldDatabase& db, nlink_t names) { return TwoNamesText(db, names).text(); }

}  // namespace

core::CommerceError unusable_file_error(std::string text) {
    return core::CommerceError::database(core::DbError::unusable_file(std::move(text)));
}

std::string cannot_open_text(const std::string& path, std::string_view reason) {
    std::string text = "unable to open database file ";
    text.append(path);
    text.append(": ");
    text.append(reason);
    return text;
}

core::CommerceError cannot_open_error(const std::string& path, std::string_view reason) {
    return unusable_file_error(cannot_open_text(path, reason));
}

std::string database_refusal(const HeldDatabase& db, const DatabaseRefusal& refusal) {
    if (refusal.fault == DatabaseFault::Foreign) return refusal.reason;
    if (refusal.fault == DatabaseFault::Linked) return more_than_one_name(db, refusal.names);
    if (refusal.fault == DatabaseFault::WriteOpenFailed) return std::strerror(refusal.error);
    if (refusal.fault == DatabaseFault::OpenAtFork) {
        return db.shown +
               " was open in the process this one was forked from: open it where it was not open at the fork "
               "(fork before opening it, or start the process with spawn)";
    }
    return "not a regular file";
}

core::CommerceError leftover_log_error(const HeldDatabase& db, std::string_view suffix, bool missing) {
    const std::string log = db.shown_companion(suffix);
    // SQLite plays a log back over the file beside which it lies, so the
    // database put back under its name opens with every row of the log.
    return unusable_file_error(
        "leftover log " + log +
        (missing ? ": its database is missing: put the database back beside its log, as " + db.shown + ", and open it"
                 : ": its database is empty: put the database in place of the empty " + db.shown +
                       ", beside its log, and open it") +
        ", or move the log away where its rows are not wanted");
}

std::string open_failure_reason(const HeldDatabase& db, const SqliteFailure& failure) {
    int err = failure.system_errno();
    if (err == EACCES) {
        if (auto reason = kept_from_the_group(db)) return *reason;
    }
    if (err == ENOENT) {
        // A read-write open that fails is tried again read-only, and for a file
        // that does not exist that second try reports ENOENT even when the
        // obstacle is a directory that may not be written.
        if (::faccessat(db.dir(), ".", W_OK | X_OK, 0) != 0) err = errno;
    }
    return err != 0 ? std::string(std::strerror(err)) : failure.text();
}

}  // namespace velmora::db
