// Helpers of the tests that run a second, real process against the same database file: the
// child role of the test program itself (chosen by an environment variable, before any test
// runs), starting and killing it with a pipe for its reports, a signal that lets many of them go
// at one instant, and the whole-database checks that the tests run afterwards (schema checksums,
// integrity, stock that agrees with its history). Not a process framework: only what the
// crash-safety, concurrency and many-openers tests share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "db/migrate.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "primitives/decimal.hpp"

extern char** environ;

namespace velmora::testing {

// The role of a test program started as the child of one of its own tests: when the variable
// `env_name` is set, `body(value, report_fd)` runs once Google Test has started (so every
// static of the library is ready) and the process ends with its result as exit code, before
// any test runs. Register it at namespace scope:
//   const auto* kChild = ::testing::AddGlobalTestEnvironment(new ChildRole("VAR", &run_child));
class ChildRole : public ::testing::Environment {
public:
    using Body = int (*)(const std::string& value, int report_fd);
    ChildRole(const char* env_name, Body body) : env_name_(env_name), body_(body) {}

    void SetUp() override {
        const char* value = std::getenv(env_name_);
        if (value == nullptr) return;
        const char* fd = std::getenv("VELMORA_CHILD_REPORT_FD");
        const int code = body_(value, fd ? std::atoi(fd) : -1);
        std::fflush(stdout);
        std::fflush(stderr);
        // No test of this program belongs to the child, and no destructor of the parent's
        // statics needs to run in it.
        std::_Exit(code);
    }

private:
    const char* env_name_;
    Body body_;
};

// Writes one report line to the parent with a single write, so a kill never leaves half a line.
inline bool report_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A child run of this test program in the role chosen by `env_name=value`; its output goes to
// `log_path`, its report lines come through a pipe. `extra_env` ("NAME=value" entries) is added
// to its environment, after the parent's.
class Child {
public:
    Child(const char* env_name, const std::string& value, const std::string& log_path,
          const std::vector<std::string>& extra_env = {})
        : log_path_(log_path) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        read_fd_ = fds[0];
        const int write_fd = fds[1];
        const std::string role = std::string(env_name) + "=" + value;
        const std::string fd_var = "VELMORA_CHILD_REPORT_FD=" + std::to_string(write_fd);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(const_cast<char*>(role.c_str()));
        envp.push_back(const_cast<char*>(fd_var.c_str()));
        for (const std::string& entry : extra_env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Google Test sets up its environments (where the role takes over) only when some test
        // is to run: name the running one, which the child then never reaches.
        const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string filter = std::string("--gtest_filter=") + (current ? current->test_suite_name() : "*") + "." +
                             (current ? current->name() : "*");
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, read_fd_);
        if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(write_fd);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && read_fd_ >= 0; }
    // Whether the report pipe has closed: the child has ended (or closed it), so wait() returns.
    bool ended() const { return closed_; }

    // Collects report lines until `count` have come or the pipe closes: as long as the child
    // lives, so that a loaded machine makes a test slower, never failed (CI's own time limit
    // bounds a child that hangs). A test whose fault is a hang gives a timeout below.
    const std::vector<std::string>& read_until(std::size_t count) {
        while (lines_.size() < count && !closed_) read_some();
        return lines_;
    }
    // The same, or until `timeout` passes.
    const std::vector<std::string>& read_until(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (lines_.size() < count && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            read_some();
        }
        return lines_;
    }
    // Every line the child wrote before it ended (the pipe is read to its end).
    const std::vector<std::string>& read_all() {
        while (!closed_) read_some();
        return lines_;
    }

    void kill_now() { ::kill(pid_, SIGKILL); }
    // The wait status of the ended child.
    int wait() {
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }
    std::string log() const {
        std::ifstream in(log_path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void read_some() {
        char buf[4096];
        const ssize_t n = ::read(read_fd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return;
            closed_ = true;
            return;
        }
        partial_.append(buf, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, at));
            partial_.erase(0, at + 1);
        }
    }

    std::string log_path_;
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool closed_ = false;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A child made by fork() that runs `body`, reports the one byte it returns, and then holds what
// the body took (a lock, an open connection) until this object goes: another process beside a
// test for a moment, with no program of its own. The body runs in the child of a process with
// threads, so it does only what is safe there: system calls, and SQLite on files the parent
// never opened. said() is 0 where the child could not be made or said nothing.
class HoldingChild {
public:
    explicit HoldingChild(const std::function<char()>& body) {
        int said[2];
        int hold[2];
        if (::pipe(said) != 0) return;
        if (::pipe(hold) != 0) {
            ::close(said[0]);
            ::close(said[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::close(hold[1]);
            const char byte = body();
            if (::write(said[1], &byte, 1) != 1) ::_exit(1);
            char end = 0;
            while (::read(hold[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        if (::read(said[0], &said_, 1) != 1) said_ = 0;
        ::close(said[0]);
    }
    ~HoldingChild() {
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    char said() const noexcept { return said_; }
    pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    char said_ = 0;
};

// One signal that many children wait for, so that they act at one instant rather than in the
// order they were started: each inherits the read end of one pipe whose write end only this
// process holds (close-on-exec, so no child keeps it open), and closing that end wakes every
// reader at once. Pass env_entry() to each Child; the child calls wait_for_start(). Children that
// meet again take one signal per meeting, numbered from 0, each passed and awaited by its index.
class StartSignal {
public:
    static constexpr const char* kEnv = "VELMORA_CHILD_START_FD";

    explicit StartSignal(int index = -1) : index_(index) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        // The read end alone crosses into the children.
        if (::fcntl(read_fd_, F_SETFD, 0) != 0) {
            ::close(read_fd_);
            ::close(write_fd_);
            read_fd_ = write_fd_ = -1;
        }
    }
    // A parent that stops early still lets its children go, so none of them waits forever.
    ~StartSignal() {
        give();
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    StartSignal(const StartSignal&) = delete;
    StartSignal& operator=(const StartSignal&) = delete;

    bool valid() const { return read_fd_ >= 0; }
    std::string env_entry() const { return env_name(index_) + "=" + std::to_string(read_fd_); }
    // Wakes every child that waits (and lets every later one through at once).
    void give() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }

    // In the child: blocks until the parent gives the signal or ends. False when this process
    // was given no signal to wait for, or the pipe fails.
    static bool wait_for_start(int index = -1) {
        const char* fd_text = std::getenv(env_name(index).c_str());
        if (fd_text == nullptr) return false;
        const int fd = std::atoi(fd_text);
        char c;
        ssize_t n;
        while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return n == 0;
    }

private:
    static std::string env_name(int index) {
        return index < 0 ? std::string(kEnv) : std::string(kEnv) + "_" + std::to_string(index);
    }

    int index_;
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// ---- Whole-database checks -----------------------------------------------------------------

// Every row of a query as texts (NULL as the empty text).
inline std::vector<std::vector<std::string>> query_rows(db::Connection& conn, const std::string& sql,
                                                        const std::vector<std::string>& params = {}) {
    std::vector<std::vector<std::string>> rows;
    auto st = conn.prepare(sql);
    if (!st) {
        ADD_FAILURE() << sql << ": " << st.error().text();
        return rows;
    }
    for (std::size_t i = 0; i < params.size(); ++i) (void)st->bind_text(static_cast<int>(i + 1), params[i]);
    for (;;) {
        auto more = st->step();
        if (!more) {
            ADD_FAILURE() << sql << ": " << more.error().text();
            break;
        }
        if (!*more) break;
        std::vector<std::string> row;
        for (int c = 0; c < st->column_count(); ++c) row.emplace_back(st->column_text(c));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline primitives::Decimal dec_or_fail(const std::string& text) {
    auto d = primitives::Decimal::parse(text);
    if (!d) {
        ADD_FAILURE() << "stored quantity does not read: '" << text << "'";
        return {};
    }
    return *d;
}

inline primitives::Decimal sum_of(const std::vector<std::vector<std::string>>& rows, std::size_t column = 0) {
    primitives::Decimal total;
    for (const auto& row : rows) total = *total.checked_add(dec_or_fail(row[column]));
    return total;
}

// The file is sound and its schema is the program's: SQLite's own integrity and foreign-key
// checks pass, every embedded migration is recorded with the checksum of its text, and the
// runner accepts the database as up to date.
inline void expect_schema_intact(db::Connection& conn) {
    EXPECT_EQ(query_rows(conn, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_TRUE(query_rows(conn, "PRAGMA foreign_key_check").empty());
    std::map<std::string, std::string> recorded;
    for (const auto& row : query_rows(conn, "SELECT name, checksum FROM _migrations")) recorded[row[0]] = row[1];
    for (const db::EmbeddedMigration& m : db::embedded_migrations()) {
        if (db::needs_fts5(m.name) && !recorded.contains(std::string(m.name))) continue;
        auto it = recorded.find(std::string(m.name));
        ASSERT_NE(it, recorded.end()) << m.name;
        EXPECT_EQ(it->second, db::migration_checksum(m.sql)) << m.name;
    }
    auto again = db::apply_migrations(conn);
    EXPECT_TRUE(again.has_value()) << (again ? "" : again.error().message());
}

// The stock of one SKU at every location agrees with its history exactly: on hand is the sum of
// its transactions, allocated the sum of its active reservations, available the difference.
// Returns the allocated total over all locations.
inline primitives::Decimal expect_stock_agrees(db::Connection& conn, const std::string& sku) {
    const auto item = query_rows(conn, "SELECT id FROM inventory_items WHERE sku = ?", {sku});
    if (item.size() != 1) {
        ADD_FAILURE() << "no single inventory item for " << sku;
        return {};
    }
    const std::string& id = item[0][0];
    primitives::Decimal allocated_total;
    const auto balances = query_rows(conn,
                                     "SELECT location_id, quantity_on_hand, quantity_allocated, quantity_available "
                                     "FROM inventory_balances WHERE item_id = ?",
                                     {id});
    EXPECT_FALSE(balances.empty()) << sku;
    for (const auto& b : balances) {
        const auto on_hand = dec_or_fail(b[1]);
        const auto allocated = dec_or_fail(b[2]);
        const auto available = dec_or_fail(b[3]);
        const auto history = sum_of(query_rows(
            conn, "SELECT quantity FROM inventory_transactions WHERE item_id = ? AND location_id = ?", {id, b[0]}));
        const auto reserved = sum_of(query_rows(conn,
                                                "SELECT quantity FROM inventory_reservations WHERE item_id = ? AND "
                                                "location_id = ? AND status IN ('pending', 'confirmed', 'allocated')",
                                                {id, b[0]}));
        EXPECT_EQ(on_hand, history) << sku << " at " << b[0] << ": on hand " << on_hand << ", history " << history;
        EXPECT_EQ(allocated, reserved) << sku << " at " << b[0] << ": allocated " << allocated << ", reservations "
                                       << reserved;
        EXPECT_EQ(available, *on_hand.checked_sub(allocated))
            << sku << " at " << b[0] << ": available " << available << ", on hand " << on_hand << ", allocated "
            << allocated;
        allocated_total = *allocated_total.checked_add(allocated);
    }
    return allocated_total;
}

}  // namespace velmora::testing
