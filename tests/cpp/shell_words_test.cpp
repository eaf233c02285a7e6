// The words a refusal's commands are made of read back by a real POSIX shell as the path they
// stand for: whatever a directory's name holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "db/files/shell_words.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::prose_escapes;
using velmora::db::prose_name;
using velmora::db::set_apart;
using velmora::db::shell_word;

// What `/bin/sh -c <line>` writes to its standard output.
std::string shell_output(const std::string& line) {
    const std::string command = "/bin/sh -c " + shell_word(line);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<no shell>";
    std::string out;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

struct Word {
    const char* name;
    const char* text;
    const char* plainest;  // the form the refusal prints
};

void PrintTo(const Word& word, std::ostream* out) { *out << word.name; }

class AWord : public ::testing::TestWithParam<Word> {};

TEST_P(AWord, IsReadBackByTheShellAsItStands) {
    const Word& word = GetParam();
    EXPECT_EQ(shell_word(word.text), word.plainest);
    EXPECT_EQ(shell_output("printf %s " + shell_word(word.text)), word.text);
}

INSTANTIATE_TEST_SUITE_P(
    Words, AWord,
    ::testing::Values(Word{"Plain", "shop-2.db", "shop-2.db"}, Word{"Space", "My Shop", "'My Shop'"},
                      Word{"SingleQuote", "Ann's", "\"Ann's\""}, Word{"Dollar", "$HOME `x`", "'$HOME `x`'"},
                      Word{"Everything", "Ann's \"$HOME\" \\shop!", "'Ann'\\''s \"$HOME\" \\shop!'"},
                      Word{"Tab", "a\tb", "'a\tb'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Command {
    const char* name;
    const char* line;
    const char* set_apart;  // as the refusal prints it
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

class ACommand : public ::testing::TestWithParam<Command> {};

// `text` read as a code span is read: the run of backquotes that opens it is
// closed by the next run of the same length, and one space inside each fence
// goes where both are there. A span that closes before the end of `text`
// reads as "<closed early>".
std::string read_back(const std::string& text) {
    const std::size_t open = text.find_first_not_of('`');
    if (open == 0 || open == std::string::npos) return "<no span>";
    for (std::size_t i = open; i < text.size();) {
        if (text[i] != '`') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find_first_not_of('`', i), text.size());
        if (end - i == open) {
            if (end != text.size()) return "<closed early>";
            std::string inside = text.substr(open, i - open);
            if (inside.size() >= 2 && inside.front() == ' ' && inside.back() == ' ') {
                inside = inside.substr(1, inside.size() - 2);
            }
            return inside;
        }
        i = end;
    }
    return "<not closed>";
}

TEST_P(ACommand, IsSetApartWholeWhateverBackquotesItHolds) {
    const Command& command = GetParam();
    EXPECT_EQ(set_apart(command.line), command.set_apart);
    EXPECT_EQ(read_back(set_apart(command.line)), command.line);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ACommand,
    ::testing::Values(Command{"Plain", "rm /srv/snap.db", "`rm /srv/snap.db`"},
                      Command{"Backquoted", "rm '/srv/`x`.db'", "`` rm '/srv/`x`.db' ``"},
                      Command{"TwoInARow", "rm '/srv/``x.db'", "``` rm '/srv/``x.db' ```"},
                      Command{"AtTheEnd", "rm 'x`'", "`` rm 'x`' ``"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Prose {
    const char* name;
    const char* text;
    const char* shown;  // as the prose around the commands shows it
};

void PrintTo(const Prose& prose, std::ostream* out) { *out << prose.name; }

class AName : public ::testing::TestWithParam<Prose> {};

// A name in the prose is written so that a Markdown reader takes each of its backquotes as one,
// none opening a span: a backslash before each, and before each backslash that comes before one,
// which a reader then takes as one backslash.
TEST_P(AName, HasABackslashBeforeEachBackquoteInTheProse) {
    const Prose& prose = GetParam();
    EXPECT_EQ(prose_name(prose.text), prose.shown);
    EXPECT_EQ(prose_escapes(prose.text), std::string(prose.text) != prose.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AName,
    ::testing::Values(Prose{"Plain", "/srv/shop.db", "/srv/shop.db"}, Prose{"Backquote", "/a`b", "/a\\`b"},
                      Prose{"Run", "/a`b``c", "/a\\`b\\`\\`c"}, Prose{"BackslashBeforeOne", "/a\\`b", "/a\\\\\\`b"},
                      Prose{"TwoBackslashesBeforeOne", "/a\\\\`", "/a\\\\\\\\\\`"},
                      Prose{"BackslashElsewhere", "/Ann's \\shop", "/Ann's \\shop"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
