// Many processes opening one database file at the same instant, as the workers of a server do
// when it starts: every open must succeed, and the file must end with one history (each migration
// recorded once, with its checksum), sound, and nothing beside it but its -wal and -shm. Three
// starting states, each of which sends the openers down another path: an empty file someone made
// (every opener wants to migrate it from nothing), a file of an older release (every opener wants
// to apply the same missing migrations), and a name where nothing exists yet, made without
// unnamed files (every opener wants to stage a new database beside it, in a handful of slots).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child_process_support.hpp"
#include "db/connection_setup.hpp"
#include "db/migrate.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::Child;
using velmora::testing::query_rows;
using velmora::testing::StartSignal;
using velmora::testing::TempDir;

constexpr const char* kOpenerEnv = "VELMORA_MANY_OPENERS_DB";
constexpr int kRounds = 3;
// The older release: a file that holds the first migrations only, so the openers all find the
// same ones missing.
constexpr std::size_t kOlderReleaseMigrations = 66;

enum class Start { EmptyFile, OlderFile, NewNameStaged };

struct Case {
    Start start;
    int processes;
};

std::string start_name(Start start) {
    switch (start) {
        case Start::EmptyFile: return "EmptyFile";
        case Start::OlderFile: return "OlderFile";
        case Start::NewNameStaged: return "NewNameStaged";
    }
    return "?";
}

std::string case_name(const Case& c) { return start_name(c.start) + "_" + std::to_string(c.processes) + "Processes"; }

// Names the case where Google Test (and the test list) would show its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

// The child: `value` is "staged <path>" or "unnamed <path>". It reports "ready", waits for the
// start signal, opens the database and reports "ok" or "ERR " and the open's error, whole.
int run_opener(const std::string& value, int report_fd) {
    const auto space = value.find(' ');
    const bool staged = value.substr(0, space) == "staged";
    const std::string path = value.substr(space + 1);
    // Taking up the migrated image is once per process and costs more than the open itself; done
    // before the signal, it does not spread the openers out, so they meet on the file.
    (void)velmora::db::migrated_image();
    velmora::testing::report_line(report_fd, "ready");
    if (!StartSignal::wait_for_start()) {
        velmora::testing::report_line(report_fd, "ERR no start signal");
        return 3;
    }
    auto config = velmora::testing::test_config(path, 1);
    config.settings.unnamed_new_files = !staged;
    auto pool = velmora::db::open_database(std::move(config));
    velmora::testing::report_line(report_fd, pool ? std::string("ok") : "ERR " + pool.error().message());
    return pool ? 0 : 2;
}

const auto* const kOpenerRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kOpenerEnv, &run_opener));

// Puts the starting state at `path`, in a directory of its own.
void prepare(Start start, const std::string& path) {
    switch (start) {
        case Start::EmptyFile: {
            // As `touch shop.db` leaves it: a file of no bytes.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << path;
            ::close(fd);
            return;
        }
        case Start::OlderFile: {
            auto conn = velmora::db::Connection::open(path);
            ASSERT_TRUE(conn) << conn.error().text();
            auto setup = velmora::db::configure_connection(*conn);
            ASSERT_TRUE(setup) << setup.error().text();
            const auto all = velmora::db::embedded_migrations();
            ASSERT_GT(all.size(), kOlderReleaseMigrations);
            auto applied = velmora::db::apply_migrations(*conn, all.first(kOlderReleaseMigrations));
            ASSERT_TRUE(applied) << applied.error().message();
            return;  // closed before any opener starts
        }
        case Start::NewNameStaged: return;  // nothing at all
    }
}

// The names every migration of this program leaves in `_migrations`, sorted.
std::vector<std::string> expected_history(velmora::db::Connection& conn) {
    const bool fts5 = velmora::db::sqlite_has_fts5(conn);
    std::vector<std::string> names;
    for (const auto& m : velmora::db::embedded_migrations()) {
        if (velmora::db::needs_fts5(m.name) && !fts5) continue;
        names.emplace_back(m.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ManyOpeners : public ::testing::TestWithParam<Case> {
protected:
    // One round: the starting state in a directory of its own, `processes` openers started and
    // ready, let go at once; then their answers, the directory and the file.
    void run_round(int round) {
        const Case c = GetParam();
        const std::string db_dir = dir_.file("round-" + std::to_string(round));
        std::filesystem::create_directory(db_dir);
        const std::string name = "shop.db";
        const std::string path = db_dir + "/" + name;
        prepare(c.start, path);
        if (HasFatalFailure()) return;

        StartSignal start;
        ASSERT_TRUE(start.valid());
        const std::string value = std::string(c.start == Start::NewNameStaged ? "staged " : "unnamed ") + path;
        std::vector<std::unique_ptr<Child>> openers;
        for (int i = 0; i < c.processes; ++i) {
            const std::string log =
                dir_.file("round-" + std::to_string(round) + "-opener-" + std::to_string(i) + ".log");
            openers.push_back(std::make_unique<Child>(kOpenerEnv, value, log, std::vector{start.env_entry()}));
            ASSERT_TRUE(openers.back()->started()) << "opener " << i;
        }
        for (int i = 0; i < c.processes; ++i) {
            const auto& lines = openers[i]->read_until(1);
            ASSERT_TRUE(!lines.empty() && lines[0] == "ready") << "opener " << i << ": " << openers[i]->log();
        }
        start.give();

        std::vector<std::string> failures;
        for (int i = 0; i < c.processes; ++i) {
            Child& opener = *openers[i];
            // Up to the end of its pipe: an error text may run over several lines.
            const auto& lines = opener.read_all();
            std::string answer;
            for (std::size_t l = 1; l < lines.size(); ++l) answer += (l > 1 ? "\n" : "") + lines[l];
            const std::string who = "opener " + std::to_string(i) + ": ";
            const int status = opener.wait();
            if (answer.starts_with("ERR ")) failures.push_back(who + answer.substr(4));
            else if (answer != "ok") failures.push_back(who + "answered '" + answer + "'; log: " + opener.log());
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failures.push_back(who + "ended with status " + std::to_string(status) + "; log: " + opener.log());
        }
        openers.clear();
        std::string listing;
        for (const auto& f : failures) listing += "\n  " + f;
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << c.processes << " opens failed:" << listing;

        // No staging file or other leftover beside the database, whatever path the opens took.
        std::set<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(db_dir))
            entries.insert(entry.path().filename().string());
        EXPECT_TRUE(entries.contains(name));
        for (const auto& entry : entries)
            EXPECT_TRUE(entry == name || entry == name + "-wal" || entry == name + "-shm")
                << "left beside it: " << entry;

        auto conn = velmora::db::Connection::open(path);
        ASSERT_TRUE(conn) << conn.error().text();
        ASSERT_TRUE(velmora::db::configure_connection(*conn));
        std::vector<std::string> history;
        for (const auto& row : query_rows(*conn, "SELECT name FROM _migrations ORDER BY name"))
            history.push_back(row[0]);
        EXPECT_EQ(history, expected_history(*conn));
        velmora::testing::expect_schema_intact(*conn);
    }

    TempDir dir_;
};

TEST_P(ManyOpeners, EveryOpenSucceedsOnOneHistory) {
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(kRounds));
        run_round(round);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(StartingStates, ManyOpeners,
                         ::testing::Values(Case{Start::EmptyFile, 6}, Case{Start::EmptyFile, 16},
                                           Case{Start::OlderFile, 6}, Case{Start::OlderFile, 16},
                                           Case{Start::NewNameStaged, 6}, Case{Start::NewNameStaged, 16}),
                         [](const ::testing::TestParamInfo<Case>& info) { return case_name(info.param); });

}  // namespace
