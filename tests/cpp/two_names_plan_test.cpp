// The plan of the refusal of a database file of several names, decided once from what the kernel
// shows: which name is kept, which are given a file of their own, which are given a copy of the
// kept one, and whether the commands wait for no program at all or only for none under another
// name than the kept one. No name beside a log with rows is ever given a copy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/files/two_names_plan.hpp"

namespace {

using velmora::db::Holders;
using velmora::db::LogAgainstFile;
using velmora::db::NameHere;
using velmora::db::NamesOfTheFile;
using velmora::db::plan_for;
using velmora::db::TwoNamesPlan;
using Kind = velmora::db::TwoNamesPlan::Kind;

// A name of the file: its log ("" for none) and how it stands against the file, and the processes
// under it.
NameHere name(std::string entry, std::string_view log = "", LogAgainstFile fit = LogAgainstFile::MayHoldRows,
              Holders held = {}) {
    NameHere here{std::move(entry), std::nullopt, fit, {}, std::move(held)};
    if (!log.empty()) here.log = log;
    return here;
}

Holders by(std::vector<pid_t> pids, bool all = true) { return Holders{std::move(pids), all}; }

struct Case {
    const char* name;
    NamesOfTheFile found;
    Kind kind;
    std::optional<std::size_t> kept;
    bool kept_held;
    std::vector<std::size_t> own_file;
    std::vector<std::size_t> removed;
    bool guarded;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class APlan : public ::testing::TestWithParam<Case> {};

TEST_P(APlan, KeepsTheNameInUseElseTheOneWithALogAndGivesNoNameBesideALogACopy) {
    const Case& c = GetParam();
    const TwoNamesPlan plan = plan_for(c.found);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.kept, c.kept);
    EXPECT_EQ(plan.kept_held, c.kept_held);
    EXPECT_EQ(plan.own_file, c.own_file);
    EXPECT_EQ(plan.removed, c.removed);
    EXPECT_EQ(plan.guarded, c.guarded);
}

const LogAgainstFile kInTheFile = LogAgainstFile::InTheFile;
const LogAgainstFile kRows = LogAgainstFile::MayHoldRows;

NamesOfTheFile exclusively(NamesOfTheFile found, Holders holders) {
    found.exclusive = std::move(holders);
    return found;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, APlan,
    ::testing::Values(
        Case{"NoLog", {{name("a"), name("b")}, 0, {}, true}, Kind::Commands, 0, false, {}, {1}, false},
        // Beside a -wal with rows, the file alone may hold rows of the other name's: each keeps its own,
        // whatever the times say.
        Case{"LogBesideTheOther", {{name("a"), name("b", "-wal")}, 0, {}, true}, Kind::Commands, 1, false, {0}, {},
             true},
        Case{"LogBesideThis", {{name("a", "-wal"), name("b"), name("c")}, 0, {}, true}, Kind::Commands, 0, false,
             {1, 2}, {}, true},
        // A hot journal restores the file to its last commit: the other name gets a copy, tested against
        // the file as the text saw it.
        Case{"HotJournal", {{name("a", "-journal"), name("b")}, 0, {}, false}, Kind::Commands, 0, false, {}, {1}, true},
        Case{"LogsBesideEach", {{name("a", "-wal"), name("b", "-wal"), name("c")}, 0, {}, true}, Kind::Commands, 0,
             false, {1, 2}, {}, true},
        // The program under the kept name goes on: another name's log gets a file of its own.
        Case{"HeldBesideALogUnderTheOther",
             {{name("a", "", kRows, by({10})), name("b", "-wal")}, 0, by({10}), true}, Kind::Commands, 0, true, {1}, {},
             false},
        Case{"HeldUnderTheOther", {{name("a"), name("b", "-wal", kRows, by({10, 11}))}, 0, by({10, 11}), true},
             Kind::Commands, 1, true, {}, {0}, false},
        // A lock without a process under the name in use is no program elsewhere.
        Case{"HeldWithALockOfNoProcess", {{name("a", "", kRows, by({10})), name("b")}, 0, by({10}, false), true},
             Kind::Commands, 0, true, {}, {1}, false},
        Case{"HeldUnderBoth",
             {{name("a", "", kRows, by({10})), name("b", "", kRows, by({11}))}, 0, by({10, 11}), true},
             Kind::HeldUnderSeveral, 0, false, {}, {}, false},
        Case{"HeldUnderNoNameHere", {{name("a"), name("b")}, 1, by({10}), true}, Kind::HeldUnseen, std::nullopt, false,
             {}, {}, false},
        Case{"AProcessBesideTheOneUnderAName",
             {{name("a", "", kRows, by({10})), name("b")}, 0, by({10, 12}), true}, Kind::HeldUnseen, std::nullopt,
             false, {}, {}, false},
        // Nothing else can read the file: no copy until it closes.
        Case{"HeldInExclusiveMode", exclusively({{name("a", "-wal"), name("b")}, 0, by({10}), true}, by({10})),
             Kind::HeldExclusive, std::nullopt, false, {}, {}, false},
        // A log its own checkpoint wrote into the file counts as none.
        Case{"ALogInTheFile", {{name("a"), name("b", "-wal", kInTheFile)}, 0, {}, true}, Kind::Commands, 0, false, {},
             {1}, false},
        Case{"ALogInTheFileBesideALog", {{name("a", "-wal", kInTheFile), name("b", "-wal")}, 0, {}, true},
             Kind::Commands, 1, false, {0}, {}, true},
        Case{"ElsewhereWithoutALog", {{name("a")}, 1, {}, true}, Kind::Elsewhere, std::nullopt, false, {}, {}, false},
        Case{"ElsewhereBesideALog", {{name("a", "-wal")}, 1, {}, true}, Kind::Elsewhere, 0, false, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
