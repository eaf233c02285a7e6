// The command a refusal's remedy prints; see remedy_command.hpp.
#include "db/files/remedy_command.hpp"

#include <atomic>

#include "db/files/judged_path.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

struct RemedyWords {
    std::string words;
    std::string note;
};

// Read by any thread that words a refusal, set while the module is loaded:
// words that are never freed, so that a reader never meets freed ones.
std::atomic<const RemedyWords*> g_words{nullptr};

// The words before the module sets them.
constexpr std::string_view kUnsetWords = "python3 -P -m velmora_files";

const RemedyWords* remedy_words() { return g_words.load(std::memory_order_acquire); }

// The command line itself, after `words` (none: the words before the module
// sets them), each argument quoted for the shell.
std::string remedy_command(const RemedyWords* words, std::string_view name, const std::vector<std::string>& arguments) {
    std::string line = words != nullptr ? words->words : std::string(kUnsetWords);
    line += " ";
    line += name;
    for (const std::string& argument : arguments) line += " " + shell_word(argument);
    return line;
}

}  // namespace

std::string command_line(std::string_view name, const std::vector<std::string>& arguments) {
    return remedy_command(remedy_words(), name, arguments);
}

std::string command_note() {
    const RemedyWords* words = remedy_words();
    return words != nullptr ? words->note : std::string();
}

void set_remedy_command(std::string words, std::string note) {
    g_words.store(new RemedyWords{std::move(words), std::move(note)}, std::memory_order_release);
}

std::string remedy_to_paste(std::string_view name, const std::vector<std::string>& arguments,
                            std::optional<uid_t> owner, bool root_alone) {
    std::string text = set_apart(command_line(name, arguments));
    std::vector<std::string> notes;
    if (std::string note = command_note(); !note.empty()) notes.push_back(std::move(note));
    // The command makes files that must be the database file's owner's, so
    // it refuses anybody else (a user the database's ACL names, a member of
    // its group) but root.
    if (root_alone && ::geteuid() != 0) {
        notes.push_back("only root may run it, who alone sees every program that may have the database file open");
    } else if (owner && !acts_for(*owner)) {
        notes.push_back("only the database file's owner, user " + std::to_string(*owner) + ", or root may run it");
    }
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i];
    return notes.empty() ? text : text + ")";
}

}  // namespace velmora::db
