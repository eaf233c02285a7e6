// How the texts about a database of several names name things; see
// holders_text.hpp.
#include "db/files/holders_text.hpp"

#include <unistd.h>

namespace velmora::db {

std::string listed(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, i = 1 gets ", " and i = 2 gets `last`; with two, i = 1 is already the
        // final one.
        if (i > 0) text += i + 1 == items.size() ? std::string(last) : std::string(", ");
        text += items[i];
    }
    return text;
}

std::string processes(const Holders& holders) {
    std::vector<std::string> named;
    for (pid_t pid : holders.named) {
        named.push_back(pid == ::getpid() ? std::string("this process") : "process " + std::to_string(pid));
    }
    // The leading space belongs to the parenthesis, so callers append the result directly and no
    // stray space remains when nobody is named.
    if (named.empty()) return {};
    // Pids 12 and 34 with `all` false give " (at least process 12 and process 34)".
    return std::string(" (") + (holders.all ? "" : "at least ") + listed(named) + ")";
}

std::string programs_have(const Holders& holders) {
    // No named process also takes the singular, so the sentence still reads.
    return holders.named.size() > 1 ? "Programs have" : "A program has";
}

std::string the_programs_under_it(const Holders& holders) {
    return std::string(holders.named.size() > 1 ? "the programs under it" : "the program under it") + processes(holders);
}

std::string held_exclusive_text(const Holders& holders, std::string_view what) {
    return programs_have(holders) + " " + std::string(what) + " open in exclusive locking mode" + processes(holders) +
           ", which keeps every other program from reading it";
}

}  // namespace velmora::db
