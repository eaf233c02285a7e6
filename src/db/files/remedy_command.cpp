// The command a refusal's remedy prints; see remedy_command.hpp.
#include "db/files/remedy_command.hpp"

#include <unistd.h>

#include <atomic>

#include "db/files/judged_path.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

// Read by any thread that words a refusal, set while the module is loaded:
// words that are never freed, so that a reader never meets freed ones.
std::atomic<const RemedyWords*> g_words{nullptr};

// The words before the module sets them.
constexpr std::string_view kUnsetWords = "python3 -P -m velmora_files";

const RemedyWords* remedy_words() { return g_words.load(std::memory_order_acquire); }

// Who runs a printed command: this process's user, or another one.
enum class Runner { ThisUser, Another };

// The command line itself, after the words for `runner` (none set: the
// words before the module sets them), each argument quoted for the shell.
std::string remedy_command(Runner runner, std::string_view name, const std::vector<std::string>& arguments) {
    const RemedyWords* words = remedy_words();
    std::string line = words == nullptr ? std::string(kUnsetWords) : runner == Runner::Another ? words->others : words->own;
    line += " ";
    line += name;
    for (const std::string& argument : arguments) line += " " + shell_word(argument);
    return line;
}

// The first of what the words for others need that the user `uid` is not
// proven to reach; nothing where each is (root reaches every one).
const Needed* beyond_reach(uid_t uid) {
    const RemedyWords* words = remedy_words();
    if (words == nullptr || uid == 0) return nullptr;
    for (const Needed& needed : words->needed) {
        if (!surely_reaches(uid, needed)) return &needed;
    }
    return nullptr;
}

}  // namespace

std::string command_line(std::string_view name, const std::vector<std::string>& arguments) {
    return remedy_command(Runner::ThisUser, name, arguments);
}

std::string command_note() {
    const RemedyWords* words = remedy_words();
    return words != nullptr ? words->note : std::string();
}

void set_remedy_command(RemedyWords words) {
    g_words.store(new RemedyWords(std::move(words)), std::memory_order_release);
}

std::string remedy_to_paste(std::string_view name, const std::vector<std::string>& arguments,
                            std::optional<uid_t> owner, RootAlone root_alone, GivenTo given_to) {
    Runner runner = given_to == GivenTo::Root && ::geteuid() != 0 ? Runner::Another : Runner::ThisUser;
    std::vector<std::string> notes;
    if (std::string note = command_note(); !note.empty()) notes.push_back(std::move(note));
    // The command makes files that must be the database file's owner's, so
    // it refuses anybody else (a user the database's ACL names, a member of
    // its group) but root.
    if (root_alone != RootAlone::No && ::geteuid() != 0) {
        // Whether another program has the file open, this process cannot
        // tell: the note says what follows from each.
        notes.push_back(root_alone == RootAlone::WhileOpen && owner
                            ? "only root may run it while another program has the database file open, since root "
                              "alone sees every program that may have it open; user " + std::to_string(*owner) +
                                  "'s own run goes through once none has"
                            : "only root may run it, who alone sees every program that may have the database file "
                              "open");
        runner = Runner::Another;
    } else if (owner && !acts_for(*owner)) {
        const std::string user = "user " + std::to_string(*owner);
        std::string note = "only the database file's owner, " + user + ", or root may run it";
        // The owner's groups are not known here, so an entry on the way that
        // grants by group proves nothing.
        if (const Needed* unproven = beyond_reach(*owner)) {
            note += "; whether " + user + " may reach " + prose_name(unproven->path) + ", which it needs, cannot be "
                    "told here";
        }
        notes.push_back(std::move(note));
        runner = Runner::Another;
    }
    std::string text = set_apart(remedy_command(runner, name, arguments));
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i];
    return notes.empty() ? text : text + ")";
}

}  // namespace velmora::db
