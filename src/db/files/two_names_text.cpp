// The text of the refusal of a database file of several names; see
// two_names_text.hpp.
#include "db/files/two_names_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/database_holders.hpp"
#include "db/files/file_access.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/keep_runners.hpp"
#include "db/files/other_names.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/two_names_plan.hpp"

namespace velmora::db {

namespace {

// What stands in the command for a name the engine cannot know: the user
// puts each name find lists in its place.
constexpr std::string_view kSomeName = "<name>";

// Who may run the keep command on the file of `db`: its owner or root, and
// root alone where the owner's run would refuse now (keep_runners.hpp); no
// owner where the file cannot be looked at. One look serves every command a
// text prints, so that no two of them disagree.
struct Runners {
    std::optional<uid_t> owner;
    RootAlone root_alone = RootAlone::No;
};
Runners runners_of(const HeldDatabase& db) {
    struct stat st {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return {st.st_uid, only_root_keeps(db.in(), st, read_access(db.dir(), st, db.name))};
}

// The keep command on `arguments`, set apart, with who may run it.
std::string keep_command(const Runners& who, const std::vector<std::string>& arguments) {
    return remedy_to_paste("keep", arguments, who.owner, who.root_alone);
}

std::string keep_command(const HeldDatabase& db, const std::vector<std::string>& arguments) {
    return keep_command(runners_of(db), arguments);
}

// The find that lists every name of the file of `db`, and where it looks.
std::string find_lists(const HeldDatabase& db, bool two) {
    const FindScope scope = find_scope(db);
    std::string line = "find";
    for (const std::string& top : scope.tops) line += " " + shell_word(top);
    std::string text = set_apart(line + " -xdev -samefile " + shell_word(db.shown)) + " lists " +
                       (two ? "both" : "them all");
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

// The command that names every name of the file of `db` but those in its
// directory, which the command finds itself: the user puts each name find
// lists elsewhere in place of <name>.
std::string with_the_names_elsewhere(const HeldDatabase& db) {
    return keep_command(db, {db.shown, std::string(kSomeName)}) + ", with each name find lists "
           "outside " + prose_name(db.directory_shown) + " in the place of <name> (one argument each)";
}

// The words of the plan (two_names_plan.hpp): what becomes of the rows
// under each name, then the one command that keeps them, which decides
// again from the files as they are when it runs.
class TwoNamesText {
public:
    TwoNamesText(const HeldDatabase& db, nlink_t names)
        : db_(db), names_(names), found_(names_of_the_file(db, names)), plan_(plan_for(found_)) {}

    std::string text() const {
        std::string text = prose_name(db_.shown) + " has " + std::to_string(names_) + " names (hard links), " +
                           listed(who()) + ", and each name of a database keeps a log of its own, so rows written "
                           "under one are lost under the " + (two() ? "other" : "others") + ". ";
        if (escaped()) {
            text += "Outside the command, a backslash stands before each backquote of a name, and before each "
                    "backslash that comes before one. ";
        }
        switch (plan_.kind) {
            case TwoNamesPlan::Kind::HeldUnderSeveral: return text + held_under_several();
            case TwoNamesPlan::Kind::HeldUnseen: return text + held_unseen();
            case TwoNamesPlan::Kind::Elsewhere: return text + some_elsewhere();
            case TwoNamesPlan::Kind::HeldExclusive: return text + held_exclusive();
            case TwoNamesPlan::Kind::Commands: break;
        }
        return text + rows() + logs_in_the_file() + "Run " + command() + ", which keeps every row as the files are "
               "when it runs: " + what_it_does() + ". " + when_it_runs();
    }

private:
    // Whether a name in the prose is written otherwise than as it stands.
    bool escaped() const {
        bool any = prose_escapes(db_.shown) || (found_.elsewhere > 0 && prose_escapes(db_.directory_shown));
        for (const NameHere& name : found_.here) any = any || prose_escapes(db_.shown_name(name.entry));
        return any;
    }

    bool two() const { return names_ == 2; }
    std::string path(std::size_t i) const { return db_.shown_name(found_.here[i].entry); }
    std::string shown(std::size_t i) const { return prose_name(path(i)); }
    // A name as a list of names in prose shows it.
    std::string called(std::size_t i) const { return i == 0 ? "this one" : shown(i); }
    // A name as the subject of a clause shows it.
    std::string name(std::size_t i) const { return i == 0 ? "this name" : shown(i); }
    std::string log_of(std::size_t i) const { return prose_name(path(i) + std::string(*found_.here[i].log)); }
    std::size_t kept() const { return *plan_.kept; }
    bool logged(std::size_t i) const { return holds_rows(found_.here[i]); }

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

    // The command, set apart: it finds every name in the directory itself.
    std::string command() const { return keep_command(db_, {db_.shown}); }

    // What becomes of the rows, said first: which name will lack which.
    std::string rows() const {
        std::vector<std::size_t> logs;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (logged(i)) logs.push_back(i);
        }
        if (logs.size() > 1) {
            std::vector<std::string> lie;
            for (std::size_t i : logs) lie.push_back("in " + log_of(i) + " beside " + name(i));
            return "No one name will have every row: rows lie " + listed(lie) + ". ";
        }
        if (logs.empty() || found_.here[kept()].log != kLogSuffix || plan_.kept_held) return {};
        std::vector<std::string> without;
        for (std::size_t i : plan_.own_file) without.push_back(name(i));
        const bool one = without.size() == 1;
        std::string text = listed(without);
        if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text + " will not have the rows in " + log_of(kept()) + ": " + (one ? "it reads" : "they read") +
               " the database file alone, which may hold rows committed under " + (one ? "it" : "them") +
               " since that log was written, and no time of the file's tells whose write came last. ";
    }

    // What the plan says of logs whose rows are all in the file.
    std::string logs_in_the_file() const {
        std::string text;
        for (std::size_t i : plan_.in_the_file) {
            text += log_of(i) + ", the log beside " + name(i) + ", holds nothing the file lacks: its own checkpoint "
                    "wrote every frame of it into the file. ";
        }
        return text;
    }

    // What the command will do with the files as they are now.
    std::string what_it_does() const {
        std::string text = name(kept()) + " keeps the database file";
        if (logged(kept())) text += " and " + log_of(kept());
        if (plan_.kept_held) {
            const Holders& held = found_.here[kept()].held;
            text += ", while " + the_programs_under_it(held) + (held.named.size() > 1 ? " go on" : " goes on");
        }
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (i != kept()) rest.push_back(name(i) + " becomes a database of its own, " + made_from(i));
        }
        // Each clause holds commas of its own: more than one is parted by semicolons.
        if (rest.size() == 1) return text + ", and " + rest.front();
        for (std::size_t k = 0; k < rest.size(); ++k) text += (k + 1 == rest.size() ? "; and " : "; ") + rest[k];
        return text;
    }

    // What the file of its own of the name `i` is made from.
    std::string made_from(std::size_t i) const {
        switch (db::made_from(plan_, found_, i)) {
            case MadeFrom::ItsOwnLog: return "the database file with the rows of " + log_of(i);
            case MadeFrom::TheFileAlone: return "the database file as it is";
            case MadeFrom::TheKeptLog:
                if (plan_.kept_held) return "a copy of " + name(kept()) + " with the rows in its log";
                return "a copy of " + name(kept()) + " with " + log_of(kept()) + " played back";
            case MadeFrom::TheFile: break;
        }
        return "a copy of the database file";
    }

    // When the command changes anything.
    std::string when_it_runs() const {
        if (plan_.kept_held) {
            return "It changes nothing where a program has the database open under another name, and then says which";
        }
        return "It changes nothing where a program has the database open, and then says which";
    }

    // Programs have the file open under several names of its directory:
    // each writes its own log, and the last to close checkpoints its own
    // rows into the file beneath the others' logs. All but those under one
    // name close first, whichever name it is: each way is offered, with the
    // command that keeps that name.
    std::string held_under_several() const {
        std::vector<std::string> unders;
        std::vector<HeldUnder> held;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < found_.here.size(); ++i) {
            if (!found_.here[i].held.any()) continue;
            unders.push_back("under " + name(i) + processes(found_.here[i].held));
            held.push_back({name(i), found_.here[i].held});
            paths.push_back(i == 0 ? db_.shown : path(i));
        }
        std::vector<std::string> ways = ways_to_one_name(held);
        const Runners who = runners_of(db_);
        std::string each;
        for (std::size_t k = 0; k < ways.size(); ++k) {
            each += (k == 0 ? "Either " : "; or ") + ways[k] + ", then run " + keep_command(who, {paths[k]});
        }
        return "Programs have the database open under more than one name, " + listed(unders) +
               ", each writing into a log of its own, which the others do not see. " + each +
               ". Each command keeps every row as the files are then";
    }

    // A program holds the file in exclusive locking mode: nothing else can
    // read it, so no file of its own can be made until it closes.
    std::string held_exclusive() const {
        return held_exclusive_text(found_.exclusive) + ". Once it has closed it, run " + command() +
               ", which keeps every row as the files are then";
    }

    // A program has the file open under no name whose index shows it: under
    // a name elsewhere, or in rollback mode inside a transaction.
    std::string held_unseen() const {
        std::string text = programs_have(plan_.unexplained) + " the database open" + processes(plan_.unexplained) +
                           ", and no name here shows under which. Once it has closed it, run ";
        if (found_.elsewhere == 0) return text + command() + ", which keeps every row as the files are then";
        return text + with_the_names_elsewhere(db_) + ", which keeps every row as the files are then; " +
               find_lists(db_, two());
    }

    // Some names lie in other directories: the command is given them.
    std::string some_elsewhere() const {
        return find_lists(db_, two()) + ". Run " + with_the_names_elsewhere(db_) + ": it keeps every row as the "
               "files are when it runs, and says which name keeps the database file and what each other name "
               "becomes. " + when_it_runs();
    }

    const HeldDatabase& db_;
    nlink_t names_;
    NamesOfTheFile found_;
    TwoNamesPlan plan_;
};

}  // namespace

std::string two_names_text(const HeldDatabase& db, nlink_t names) {
    // One look at the locks for the whole text: its questions share what it reads.
    const LockLook look;
    return TwoNamesText(db, names).text();
}

std::vector<std::string> ways_to_one_name(const std::vector<HeldUnder>& unders) {
    auto programs_under = [](const HeldUnder& under) {
        return std::string(under.held.named.size() > 1 ? "the programs under " : "the program under ") + under.name +
               processes(under.held);
    };
    std::vector<std::string> ways;
    for (const HeldUnder& kept : unders) {
        std::vector<std::string> stopped;
        for (const HeldUnder& other : unders) {
            if (&other != &kept) stopped.push_back(programs_under(other));
        }
        ways.push_back(std::string("let every program close it but ") +
                       (kept.held.named.size() > 1 ? "the ones under " : "the one under ") + kept.name +
                       ", which stops " + listed(stopped));
    }
    return ways;
}

std::string names_missing_text(const HeldDatabase& db, nlink_t names, std::size_t known) {
    return prose_name(db.shown) + " has " + std::to_string(names) + " names (hard links), and only " +
           std::to_string(known) + " of them lie in " + prose_name(db.directory_shown) + " or were given: nothing "
           "was changed. " + find_lists(db, names == 2) + ". Run " + with_the_names_elsewhere(db);
}

}  // namespace velmora::db
