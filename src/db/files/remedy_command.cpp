// The command a refusal's remedy prints; see remedy_command.hpp.
#include "db/files/remedy_command.hpp"

#include <atomic>

#include "db/files/shell_words.hpp"

namespace velmora::db {

namespace {

// Read by any thread that words a refusal, set while the module is loaded:
// a text that is never freed, so that a reader never meets a freed one.
std::atomic<const std::string*> g_words{nullptr};

}  // namespace

void set_remedy_command(std::string words) {
    g_words.store(new std::string(std::move(words)), std::memory_order_release);
}

std::string remedy_command(std::string_view name, const std::vector<std::string>& arguments) {
    const std::string* words = g_words.load(std::memory_order_acquire);
    std::string line = words != nullptr ? *words : std::string("python3 -m velmora_files");
    line += " ";
    line += name;
    for (const std::string& argument : arguments) line += " " + shell_word(argument);
    return line;
}

}  // namespace velmora::db
