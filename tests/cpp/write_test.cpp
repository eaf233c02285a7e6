// Tests of the write frames: the retried write transaction (schedule, busy
// classification, rollback, deferred foreign keys, checkout time-outs, two
// real processes writing one file), its rerun on the caller's own failures,
// the plain immediate transaction, the
// plain read, the retried read, the retry jitter and the batch size limit.
#include "db/write.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_setup.hpp"
#include "storage_test_support.hpp"

// Runs real transactions against SQLite files in temporary directories and checks how often a body
// ran, which error came back, which waits were taken and which rows stayed. A fixture opens the
// pool with a sleeper that records the waits, so the whole retry schedule passes without real
// sleeping. Bodies count their runs and return prepared failures, often after an insert, so a
// missing rollback shows up as a leftover row. The last test starts its own executable again as a
// second process, with real sleeps. There an environment variable carries the database path and a
// marker file tells the parent that the child has met the lock.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using velmora::core::CommerceError;
using velmora::db::Connection;
using velmora::db::ConnectionPool;
using velmora::db::RetryWait;
using velmora::db::SqlResult;
using velmora::db::SqliteFailure;
using velmora::db::Statement;
using velmora::testing::TempDir;
using velmora::testing::test_config;

// A failed query is recorded without ending the test, and the -1 returned then differs from the
// values the tests expect. The caller carries on after it.
std::int64_t query_int(Connection& c, const std::string& sql) {
    auto n = c.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    EXPECT_TRUE(n) << sql << ": " << n.error().text();
    return n ? *n : -1;
}

// Checks out a connection of its own, so the pool must have one free. It therefore sees committed
// rows, not the open work of another connection; use the other overload to read inside a
// transaction.
std::int64_t query_int(const ConnectionPool& pool, const std::string& sql) {
    auto c = velmora::db::get_connection(pool);
    EXPECT_TRUE(c);
    return query_int(c->get(), sql);
}

// A pool whose retried writes record their waits instead of sleeping.
class WriteFrames : public ::testing::Test {
protected:
    void SetUp() override { open(velmora::db::PoolSettings{}); }

    // Tests call this again after SetUp to get other settings. The file stays the same, which is
    // why the tables are created with IF NOT EXISTS.
    void open(velmora::db::PoolSettings settings, std::uint32_t max_connections = 2) {
        auto config = test_config(dir_.file("write.db"), max_connections);
        config.settings = std::move(settings);
        // The sleeper captures the fixture, which owns the pool and so outlives it. It returns at
        // once: the full schedule's base waits alone add up to 255 + 42 * 200 = 8655 ms.
        config.settings.retry_sleeper = [this](RetryWait w) {
            waits_.push_back(w);
            const auto state = pool_.state();
            // Total minus idle gives the connections in use. With two open and one idle, one is
            // checked out.
            out_at_sleep_.push_back(state.connections - state.idle_connections);
            // The wait is already stored, so the hook gets a number that starts at 1 for the first
            // wait.
            if (on_sleep_) on_sleep_(waits_.size());
        };
        // Lets go of the old pool before another one is opened on the same file.
        pool_ = {};
        pool_ = velmora::testing::open_or_fail(config);
        // A failed ASSERT leaves this function but not the test that called it.
        ASSERT_TRUE(pool_.valid());
        auto c = velmora::db::get_connection(pool_);
        ASSERT_TRUE((*c)->exec("CREATE TABLE IF NOT EXISTS runs (attempt INTEGER);"
                            "CREATE TABLE IF NOT EXISTS uniq (x INTEGER UNIQUE);"
                            "CREATE TABLE IF NOT EXISTS parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE IF NOT EXISTS child (parent_id INTEGER REFERENCES parent(id));"
                            // As in the files created while the schema declared its keys deferred.
                            "CREATE TABLE IF NOT EXISTS deferred_child ("
                            "parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    }

    // Declared before the pool, so it is destroyed after it and the pool's connections go first.
    TempDir dir_;
    ConnectionPool pool_;
    std::vector<RetryWait> waits_;
    std::vector<std::uint32_t> out_at_sleep_;  // connections checked out during each wait
    std::function<void(std::size_t)> on_sleep_;
};

TEST_F(WriteFrames, AlwaysBusyRuns51TimesOnTheFullSchedule) {
    int runs = 0;
    // The insert succeeds in each run before the busy failure is returned, so the zero count at
    // the end proves that all 51 attempts were rolled back.
    auto r = velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        if (auto ins = c.exec("INSERT INTO runs VALUES (1)"); !ins) return std::unexpected(ins.error());
        return std::unexpected(SqliteFailure::sqlite(5, 5, "database is locked"));
    });
    ASSERT_FALSE(r);
    // message() puts the kind in front of the text; text(), used in other tests, gives the bare
    // text.
    EXPECT_EQ(r.error().message(), "Database error: database is locked");
    EXPECT_EQ(runs, 51);
    // One first attempt and 50 retries make 51 runs. A wait lies between two runs, so there are 50
    // and none after the last failure.
    ASSERT_EQ(waits_.size(), 50u);
    // The base wait doubles from 1 to 128 ms over the first eight waits. The next doubling would
    // give 256, but from index 8 on the wait stays at 200.
    const std::uint32_t first[] = {1, 2, 4, 8, 16, 32, 64, 128};
    for (std::size_t i = 0; i < waits_.size(); ++i) {
        EXPECT_EQ(waits_[i].base_ms, i < 8 ? first[i] : 200u) << "wait " << i;
        EXPECT_LT(waits_[i].jitter_ms, 50u) << "wait " << i;
        // The connection is back in the pool before every wait.
        EXPECT_EQ(out_at_sleep_[i], 0u) << "wait " << i;
    }
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 0);
}

TEST_F(WriteFrames, SucceedsOnTheThirdAttemptKeepingOnlyItsRows) {
    int runs = 0;
    // Runs 1 and 2 insert their own number and then fail as busy. Run 3 inserts 3 and commits, so
    // the table must hold the single row 3; rows 1 or 2 would mean that a failed attempt was kept.
    auto r = velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        const velmora::db::SqlValue p[] = {std::int64_t{runs}};
        if (auto ins = c.execute("INSERT INTO runs VALUES (?)", p); !ins) return std::unexpected(ins.error());
        if (runs < 3) return std::unexpected(SqliteFailure::sqlite(5, 5, "database is locked"));
        // The value returned is read inside the transaction, on its connection.
        return static_cast<int>(query_int(c, "SELECT MAX(attempt) FROM runs"));
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 3);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(waits_.size(), 2u);
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 1);
    EXPECT_EQ(query_int(pool_, "SELECT attempt FROM runs"), 3);
}

// The expected run count also states the classification: 51 means busy and retried to the end, 1
// means given up at once.
struct FailureCase {
    const char* label;
    // A factory instead of a stored failure, because the body needs a fresh one for each run and
    // the classifier is asked about one more.
    std::function<SqliteFailure()> make;
    int expected_runs;
    std::string expected_message;
};

// WriteFrames already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BusyClassification : public WriteFrames, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BusyClassification, OnlyBusyFailuresAreRetried) {
    const FailureCase& fc = GetParam();
    int runs = 0;
    auto r = velmora::db::write_transaction(pool_, [&](Connection&) -> SqlResult<void> {
        ++runs;
        return std::unexpected(fc.make());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(runs, fc.expected_runs);
    EXPECT_EQ(r.error().message(), fc.expected_message);
    // Asks the classifier directly as well, so that the retry loop and is_busy_failure cannot
    // drift apart unnoticed.
    EXPECT_EQ(velmora::db::is_busy_failure(fc.make()), fc.expected_runs > 1);
}

// A failure counts as busy by its code (5 with extended code 261, or 6) or, under the general code
// 1, by a lock text found anywhere in the message in exact case. The same text does not count when
// the failure was not reported by SQLite or carries an application error. Labels become part of
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyClassification,
    ::testing::Values(
        FailureCase{"BusyCode", [] { return SqliteFailure::sqlite(5, 261, "busy"); }, 51, "Database error: busy"},
        FailureCase{"LockedCode", [] { return SqliteFailure::sqlite(6, 6, "locked"); }, 51, "Database error: locked"},
        FailureCase{"LockedTableText", [] { return SqliteFailure::sqlite(1, 1, "database table is locked"); }, 51,
                    "Database error: database table is locked"},
        FailureCase{"LockedDatabaseText",
                    [] { return SqliteFailure::sqlite(1, 1, "x: database is locked (while reading)"); }, 51,
                    "Database error: x: database is locked (while reading)"},
        FailureCase{"TextIsCaseSensitive", [] { return SqliteFailure::sqlite(1, 1, "Database Is Locked"); }, 1,
                    "Database error: Database Is Locked"},
        FailureCase{"Constraint", [] { return SqliteFailure::sqlite(19, 2067, "UNIQUE constraint failed: uniq.x"); },
                    1, "Conflict: UNIQUE constraint failed: uniq.x"},
        FailureCase{"NotReportedBySqlite", [] { return SqliteFailure::other("database is locked"); }, 1,
                    "Database error: database is locked"},
        FailureCase{"Application",
                    [] { return velmora::db::core_error_to_sqlite(CommerceError::validation("database is locked")); },
                    1, "Validation error: database is locked"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- The rerun of a whole retried write ------------------------------------------------------

// The caller's own kinds of the reruns below: a lost version check, and a lock the body met and
// reported as its own error.
bool conflict_or_reported_lock(const CommerceError& e) {
    // A version conflict qualifies by its kind alone. A database error must also carry the lock
    // text, or every other database failure would be rerun too.
    return e.is(CommerceError::Kind::VersionConflict) ||
           (e.is(CommerceError::Kind::DatabaseError) && e.text().find("database is locked") != std::string::npos);
}

// Contention as SQLite itself reports it, with code 5. The write retry handles this one, unlike a
// lock text wrapped in an application error.
SqliteFailure contention() { return SqliteFailure::sqlite(5, 5, "database is locked"); }
SqliteFailure lost_version() {
    // Bodies return SqliteFailure, so the application error travels inside one. The frame must
    // hand it back with its kind intact for the caller's predicate to recognise it.
    return velmora::db::core_error_to_sqlite(CommerceError::version_conflict("row", "1", 2));
}

// The failure gets the run number so that a case can change its error between runs. It is a plain
// function pointer, so the lambdas given for it cannot capture anything.
struct RerunCase {
    const char* label;
    SqliteFailure (*failure)(int run);  // the failure of body run `run` (1 for the first)
    int expected_runs;
    std::string expected_message;
};

class Reruns : public WriteFrames, public ::testing::WithParamInterface<RerunCase> {};

// Each rerun is a write retry of its own, from its first wait again; contention that one of them
// gave up on is never run again, so a lock that is not let go costs one round of the write retry.
TEST_P(Reruns, RunAgainOnlyForTheCallersKindsAndNeverForContentionGivenUp) {
    const RerunCase& rc = GetParam();
    int runs = 0;
    auto r = velmora::db::rerun_write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        // A real insert ahead of the failure lets the final count show whether any run was
        // committed.
        if (auto ins = c.exec("INSERT INTO runs VALUES (1)"); !ins) return std::unexpected(ins.error());
        return std::unexpected(rc.failure(runs));
    }, conflict_or_reported_lock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), rc.expected_message);
    EXPECT_EQ(runs, rc.expected_runs);
    // Each failed run but the last is followed by one wait, whether the write retry or the rerun
    // started the next one.
    EXPECT_EQ(waits_.size(), static_cast<std::size_t>(rc.expected_runs - 1));
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 0);
}

// Contention given up on and a reported lock end in the same message, so the run counts tell them
// apart. Contention stops after 51 runs, not 51 rounds of 51. In the mixed case run 1 loses its
// version, then the rerun spends a full round of its own: 1 + 51 = 52 runs and 51 waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reruns,
    ::testing::Values(
        RerunCase{"ContentionIsOneRoundOfTheWriteRetry", [](int) { return contention(); }, 51,
                  "Database error: database is locked"},
        RerunCase{"LostVersionIsRunAgainFiftyTimes", [](int) { return lost_version(); }, 51,
                  "Version conflict on row 1: expected version 2"},
        RerunCase{"ReportedLockIsRunAgainFiftyTimes",
                  [](int) { return velmora::db::core_error_to_sqlite(CommerceError::database("database is locked")); },
                  51, "Database error: database is locked"},
        // The rerun after the lost version starts a write retry of its own; its give-up ends all.
        RerunCase{"ContentionAfterARerunEndsItsOwnRound",
                  [](int run) { return run == 1 ? lost_version() : contention(); }, 52,
                  "Database error: database is locked"},
        RerunCase{"OtherErrorsAtOnce",
                  [](int) { return velmora::db::core_error_to_sqlite(CommerceError::validation("no")); }, 1,
                  "Validation error: no"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriteFrames, RerunKeepsTheValueOfTheRunThatCommitted) {
    int runs = 0;
    // Passes through both loops: run 1 loses the version and is rerun, run 2 meets contention and
    // is retried inside that rerun, and run 3 commits. That makes two waits, one from each loop.
    auto r = velmora::db::rerun_write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        const velmora::db::SqlValue p[] = {std::int64_t{runs}};
        if (auto ins = c.execute("INSERT INTO runs VALUES (?)", p); !ins) return std::unexpected(ins.error());
        if (runs == 1) return std::unexpected(lost_version());
        if (runs == 2) return std::unexpected(contention());
        return runs;
    }, conflict_or_reported_lock);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 3);
    EXPECT_EQ(waits_.size(), 2u);
    // SQLite turns the joined text into an integer from its leading digits. A lone row gives 3,
    // while rows left by earlier runs would give a text such as "1,2,3", which reads as 1.
    EXPECT_EQ(query_int(pool_, "SELECT group_concat(attempt) FROM runs"), 3);
}

TEST_F(WriteFrames, UniqueViolationIsAConflictAtOnce) {
    // Commits the value 1 in a transaction of its own, so that the next write collides with a
    // stored row.
    ASSERT_TRUE(velmora::db::write_transaction(pool_, [](Connection& c) { return c.exec("INSERT INTO uniq VALUES (1)"); }));
    int runs = 0;
    auto r = velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        ++runs;
        // The value 2 is accepted before 1 collides. The count of one row afterwards shows that
        // the violation also undid this earlier insert.
        if (auto a = c.exec("INSERT INTO uniq VALUES (2)"); !a) return a;
        return c.exec("INSERT INTO uniq VALUES (1)");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CommerceError::Kind::Conflict);
    EXPECT_EQ(r.error().message(), "Conflict: UNIQUE constraint failed: uniq.x");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM uniq"), 1);
}

TEST_F(WriteFrames, ApplicationErrorComesBackUnchangedAndNothingIsStored) {
    auto r = velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        if (auto ins = c.exec("INSERT INTO runs VALUES (1)"); !ins) return std::unexpected(ins.error());
        return std::unexpected(velmora::db::core_error_to_sqlite(CommerceError::email_already_exists("a@example.com")));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CommerceError::Kind::EmailAlreadyExists);
    // The bare text must still be the address alone, without the kind in front of it.
    EXPECT_EQ(r.error().text(), "a@example.com");
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 0);
}

// The retried write meets each key as its statement runs; the deferring frame waits for COMMIT,
// so a body may write the child first, and a failure the body meets before COMMIT is the one
// reported. Either way a broken key leaves nothing stored.
TEST_F(WriteFrames, KeysAreCheckedPerStatementUnlessTheFrameDefersThem) {
    // The same body runs under both frames, so the frame alone decides the outcome. The runs row
    // comes first to reveal a partial commit.
    auto child_first = [](Connection& c) {
        return c.exec("INSERT INTO runs VALUES (1); INSERT INTO child VALUES (7); INSERT INTO parent VALUES (7);");
    };
    auto immediate = velmora::db::write_transaction(pool_, child_first);
    ASSERT_FALSE(immediate);
    EXPECT_EQ(immediate.error().message(), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 0);

    auto deferred = velmora::db::deferred_key_write(pool_, child_first);
    ASSERT_TRUE(deferred) << deferred.error().message();
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM child"), 1);

    // Parent 8 is never inserted, so each statement passes and the failure appears only at COMMIT.
    auto orphan = velmora::db::deferred_key_write(pool_, [](Connection& c) {
        return c.exec("INSERT INTO runs VALUES (2); INSERT INTO child VALUES (8);");
    });
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "Validation error: FOREIGN KEY constraint failed");
    auto orphan_then_missing = velmora::db::deferred_key_write(pool_, [](Connection& c) -> SqlResult<void> {
        // The orphan row is accepted for now, then the body fails by itself. COMMIT is not
        // reached, so the broken key is not what gets reported.
        if (auto r = c.exec("INSERT INTO child VALUES (9)"); !r) return r;
        return velmora::db::unexpected_error(CommerceError::not_found());
    });
    ASSERT_FALSE(orphan_then_missing);
    EXPECT_EQ(orphan_then_missing.error().message(), "Record not found");
    // The one row comes from the successful deferred write. The row 2 of the orphan write is gone.
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 1);
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM child"), 1);

    // The pragma lasts one transaction: the next retried write checks per statement again.
    auto after = velmora::db::write_transaction(pool_, [](Connection& c) {
        // The order that passed under the deferring frame must fail here, even if the pool hands
        // out the connection that frame used.
        return c.exec("INSERT INTO child VALUES (20); INSERT INTO parent VALUES (20);");
    });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "Validation error: FOREIGN KEY constraint failed");
    // A broken foreign key is not contention, so none of the failures above may have led to a
    // wait.
    EXPECT_TRUE(waits_.empty());
}

TEST_F(WriteFrames, KeysDeclaredDeferredAreCheckedAtCommit) {
    // Child before parent: fine once both exist at COMMIT.
    auto ok = velmora::db::write_transaction(pool_, [](Connection& c) {
        return c.exec("INSERT INTO deferred_child VALUES (7); INSERT INTO parent VALUES (7);");
    });
    ASSERT_TRUE(ok) << ok.error().message();

    // A child without parent fails at COMMIT, which rolls everything back.
    auto bad = velmora::db::write_transaction(pool_, [](Connection& c) {
        // No statement fails here, so the frame must take the result of COMMIT into account and
        // not just that of the body.
        return c.exec("INSERT INTO runs VALUES (1); INSERT INTO deferred_child VALUES (8);");
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM runs"), 0);
    EXPECT_EQ(query_int(pool_, "SELECT COUNT(*) FROM deferred_child"), 1);
    auto c = velmora::db::get_connection(pool_);
    // SQLite leaves the transaction open when COMMIT fails on a deferred key. The frame has to
    // roll back itself, or the connection would return to the pool inside a transaction.
    EXPECT_FALSE((*c)->in_transaction());

    // The plain immediate transaction checks them at COMMIT too.
    auto plain = velmora::db::immediate_transaction(c->get(), [](Connection& conn) {
        return conn.exec("INSERT INTO deferred_child VALUES (9); INSERT INTO parent VALUES (9);");
    });
    ASSERT_TRUE(plain) << plain.error().text();
    // A body that stops on a later failure after an orphan reports the foreign key, which
    // broke first; an application failure with every key satisfied stays what it was.
    auto orphan_then_missing = velmora::db::immediate_transaction(c->get(), [](Connection& conn) -> SqlResult<void> {
        if (auto r = conn.exec("INSERT INTO deferred_child VALUES (10)"); !r) return r;
        return velmora::db::unexpected_error(velmora::core::CommerceError::not_found());
    });
    ASSERT_FALSE(orphan_then_missing);
    // immediate_transaction returns the raw SqliteFailure, so the test converts it to compare the
    // same message as the pool frames give.
    EXPECT_EQ(velmora::db::map_sqlite_error(orphan_then_missing.error()).message(),
              "Validation error: FOREIGN KEY constraint failed");
    auto only_missing = velmora::db::immediate_transaction(c->get(), [](Connection& conn) -> SqlResult<void> {
        if (auto r = conn.exec("INSERT INTO parent VALUES (11); INSERT INTO deferred_child VALUES (11)"); !r) return r;
        return velmora::db::unexpected_error(velmora::core::CommerceError::not_found());
    });
    ASSERT_FALSE(only_missing);
    EXPECT_EQ(velmora::db::map_sqlite_error(only_missing.error()).message(), "Record not found");
    EXPECT_FALSE((*c)->in_transaction());
    // Row 10 was an orphan and row 11 had its parent, yet both bodies failed, so neither may
    // remain. Rows 7 and 9 from the successful writes lie below the filter.
    EXPECT_EQ(query_int(c->get(), "SELECT COUNT(*) FROM deferred_child WHERE parent_id >= 10"), 0);
}

TEST_F(WriteFrames, TimedOutCheckoutIsRetriedLikeABusyDatabase) {
    velmora::db::PoolSettings settings;
    settings.checkout_timeout = 5ms;
    // A pool of one connection, which the test then holds, makes each checkout time out.
    open(settings, 1);
    auto held = velmora::db::get_connection(pool_);
    ASSERT_TRUE(held);
    // Attempts 1 to 3 time out in the checkout, each followed by a wait. The hook frees the
    // connection during the third wait and attempt 4 gets it, so the body runs once although there
    // were three waits.
    on_sleep_ = [&](std::size_t n) {
        if (n == 3) held->release();
    };
    int runs = 0;
    auto r = velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        return static_cast<int>(query_int(c, "SELECT 42"));
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 42);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(waits_.size(), 3u);
}

TEST_F(WriteFrames, PoolThatStaysExhaustedFailsWithTheCheckoutText) {
    velmora::db::PoolSettings settings;
    settings.checkout_timeout = 1ms;
    open(settings, 1);
    auto held = velmora::db::get_connection(pool_);
    ASSERT_TRUE(held);
    // The body would succeed at once, so the failure can only come from the checkout. Time-outs
    // use up the same 50 waits as a busy database.
    auto r = velmora::db::write_transaction(pool_, [](Connection&) -> SqlResult<void> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Database error: timed out waiting for connection");
    EXPECT_EQ(waits_.size(), 50u);
}

TEST_F(WriteFrames, ImmediateTransactionCommitsRollsBackAndNeverRetries) {
    auto c = velmora::db::get_connection(pool_);
    ASSERT_TRUE(c);
    auto ok = velmora::db::immediate_transaction(c->get(), [](Connection& conn) -> SqlResult<std::int64_t> {
        if (auto r = conn.exec("INSERT INTO runs VALUES (5)"); !r) return std::unexpected(r.error());
        // Read before COMMIT on the same connection: one inserted row gives 1.
        return conn.changes();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 1);

    auto failed = velmora::db::immediate_transaction(c->get(), [](Connection& conn) -> SqlResult<void> {
        if (auto r = conn.exec("INSERT INTO runs VALUES (6)"); !r) return r;
        return std::unexpected(SqliteFailure::other("stop"));
    });
    ASSERT_FALSE(failed);
    // The failure comes back raw, without the "Database error: " that the retried write puts in
    // front.
    EXPECT_EQ(failed.error().text(), "stop");
    EXPECT_FALSE((*c)->in_transaction());
    EXPECT_EQ(query_int(c->get(), "SELECT COUNT(*) FROM runs"), 1);
    EXPECT_EQ(query_int(c->get(), "SELECT attempt FROM runs"), 5);

    // Another connection holds the write lock: BEGIN IMMEDIATE fails at once
    // (this connection's busy wait is set to 0) and the body never runs.
    auto other = velmora::db::get_connection(pool_);
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE((*c)->set_busy_timeout(0));
    bool ran = false;
    auto busy = velmora::db::immediate_transaction(c->get(), [&](Connection&) -> SqlResult<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(busy);
    // A body that ran could only have returned success, so this code must come from BEGIN itself.
    EXPECT_EQ(busy.error().primary_code(), velmora::db::kSqliteBusy);
    EXPECT_FALSE(ran);
    ASSERT_TRUE((*other)->exec("ROLLBACK"));
    // The connection goes back to the pool after the test, so its usual busy wait is restored.
    ASSERT_TRUE((*c)->set_busy_timeout(velmora::db::kBusyTimeoutMs));
}

TEST_F(WriteFrames, PlainReadReadsAndMapsItsFailure) {
    // COUNT(*) yields a row even for an empty table, so this read succeeds with 0. The next query
    // has no row to give, which must turn into NotFound.
    auto ok = velmora::db::plain_read(pool_, [](Connection& c) {
        return c.query_row("SELECT COUNT(*) FROM uniq", {}, [](const Statement& st) -> SqlResult<std::int64_t> {
            return st.column_int64(0);
        });
    });
    ASSERT_TRUE(ok) << ok.error().message();
    auto missing = velmora::db::plain_read(pool_, [](Connection& c) {
        return c.query_row("SELECT x FROM uniq WHERE x = -1", {}, [](const Statement& st) -> SqlResult<std::int64_t> {
            return st.column_int64(0);
        });
    });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CommerceError::Kind::NotFound);
    EXPECT_TRUE(waits_.empty());
}

TEST_F(WriteFrames, RetriedReadRunsAgainWhileBusyOutsideATransaction) {
    int runs = 0;
    auto r = velmora::db::retried_read(pool_, [&](Connection& c) -> SqlResult<int> {
        ++runs;
        // Checked inside the body because a read of several statements gets no common snapshot
        // from this frame.
        EXPECT_FALSE(c.in_transaction());
        if (runs < 3) return std::unexpected(SqliteFailure::sqlite(6, 6, "database table is locked"));
        return static_cast<int>(query_int(c, "SELECT 7"));
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(runs, 3);
    ASSERT_EQ(waits_.size(), 2u);
    // The read follows the same schedule as the write, starting at 1 and 2 ms, and gives its
    // connection back before it waits.
    EXPECT_EQ(waits_[0].base_ms, 1u);
    EXPECT_EQ(waits_[1].base_ms, 2u);
    EXPECT_EQ(out_at_sleep_[0], 0u);

    // Anything but contention ends the read at once, converted.
    runs = 0;
    auto missing = velmora::db::retried_read(pool_, [&](Connection&) -> SqlResult<int> {
        ++runs;
        return std::unexpected(SqliteFailure::no_rows());
    });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CommerceError::Kind::NotFound);
    EXPECT_EQ(runs, 1);

    // Busy to the end: the write retry's count and the last failure's text.
    waits_.clear();
    runs = 0;
    auto busy = velmora::db::retried_read(pool_, [&](Connection&) -> SqlResult<void> {
        ++runs;
        return std::unexpected(SqliteFailure::sqlite(5, 5, "database is locked"));
    });
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "Database error: database is locked");
    EXPECT_EQ(runs, 51);
    EXPECT_EQ(waits_.size(), 50u);
    EXPECT_EQ(waits_.back().base_ms, 200u);
}

// ---------------------------------------------------------------------------
// Jitter and batch size

TEST(RetryJitter, StaysBelow50OnEveryThreadAndSpreads) {
    std::vector<std::thread> threads;
    // The threads only count violations; the checks run on the main thread after the joins.
    std::atomic<int> bad{0};
    std::atomic<int> narrow{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // One set per thread, so a thread whose values hardly change cannot hide behind the
            // spread of the others.
            std::set<std::uint32_t> seen;
            for (std::uint32_t i = 0; i < 5000; ++i) {
                // The argument cycles through 1 to 50, the range of retry numbers in a full
                // schedule, 100 times over.
                const std::uint32_t j = velmora::db::next_retry_jitter(i % 50 + 1);
                if (j >= velmora::db::RETRY_JITTER_MODULUS) ++bad;
                seen.insert(j);
            }
            // With 50 possible values, 5000 evenly spread draws practically hit them all. Asking
            // for 45 leaves some slack without letting a nearly constant jitter pass.
            if (seen.size() < 45) ++narrow;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(narrow.load(), 0);
}

struct BatchCase {
    std::size_t size;
    bool accepted;
};

class BatchSize : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchSize, AcceptsUpTo1000) {
    auto r = velmora::db::check_batch_size(GetParam().size);
    EXPECT_EQ(r.has_value(), GetParam().accepted);
    // The message must name the size that was refused, which is why it is built from the
    // parameter.
    if (!r) {
        EXPECT_EQ(r.error().kind(), CommerceError::Kind::ValidationError);
        EXPECT_EQ(r.error().message(),
                  "Validation error: Batch size " + std::to_string(GetParam().size) + " exceeds maximum of 1000");
    }
}

// The limit itself is allowed: 1000 passes and 1001 does not. An empty batch is accepted as well.
INSTANTIATE_TEST_SUITE_P(Cases, BatchSize,
                         ::testing::Values(BatchCase{0, true}, BatchCase{1000, true}, BatchCase{1001, false},
                                           BatchCase{250000, false}));

// ---------------------------------------------------------------------------
// Two processes writing one file

constexpr const char* kChildEnv = "VELMORA_WRITE_CHILD_DB";
constexpr int kWritesPerProcess = 30;

// Each write raises the counter and adds a row in one transaction, so a lost, doubled or
// half-stored write makes the final numbers disagree. The ASSERT leaves only this helper, so a
// caller goes on after a failure.
void write_many(const ConnectionPool& pool, const std::string& who) {
    for (int i = 0; i < kWritesPerProcess; ++i) {
        auto r = velmora::db::write_transaction(pool, [&](Connection& c) -> SqlResult<void> {
            if (auto u = c.exec("UPDATE counter SET n = n + 1"); !u) return u;
            const velmora::db::SqlValue p[] = {who};
            if (auto ins = c.execute("INSERT INTO writes (who) VALUES (?)", p); !ins) {
                return std::unexpected(ins.error());
            }
            std::this_thread::sleep_for(1ms);  // hold the write lock a little
            return {};
        });
        ASSERT_TRUE(r) << who << " write " << i << ": " << r.error().message();
    }
}

// Runs only inside the child process that the test below starts.
TEST(WriteTwoProcesses, ChildWriter) {
    const char* path = std::getenv(kChildEnv);
    // In an ordinary run the variable is not set, so this test skips itself and opens no database.
    if (path == nullptr) GTEST_SKIP() << "runs only as the second process of WriteTwoProcesses.BothSucceed";
    // The parent polls for this exact name, so the suffix must be the same in both tests.
    const std::string marker = std::string(path) + ".child_waiting";
    auto config = test_config(path, 2);
    std::atomic<int> sleeps{0};
    config.settings.retry_sleeper = [&](RetryWait w) {
        // The first wait means that a write has met the parent's lock, so this is the moment to
        // create the marker. Later waits just sleep.
        if (sleeps++ == 0) std::ofstream(marker) << "waiting";
        std::this_thread::sleep_for(std::chrono::milliseconds(w.total_ms()));
    };
    auto pool = velmora::testing::open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    // SQLite's own busy wait would absorb the lock inside the call. Without it the contention
    // reaches the retry, which is what this test is about.
    velmora::testing::without_busy_wait(pool);
    write_many(pool, "child");
    // Proves that the child went through the retry and did not just find the database free.
    EXPECT_GT(sleeps.load(), 0);
}

TEST(WriteTwoProcesses, BothSucceedThroughTheBusyRetry) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    auto config = test_config(path, 2);
    config.settings.retry_sleeper = [](RetryWait w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(w.total_ms()));
    };
    auto pool = velmora::testing::open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    {
        // The inner block gives this connection back before the pool is used further.
        auto c = velmora::db::get_connection(pool);
        ASSERT_TRUE((*c)->exec("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0);"
                            "CREATE TABLE writes (who TEXT);"));
    }
    velmora::testing::without_busy_wait(pool);

    // Hold the write lock until the child has met it, so its first write is
    // certain to go through the retry.
    auto blocker = velmora::db::get_connection(pool);
    // Setting n to itself is a real write that leaves the counter at 0, so the final sum is not
    // affected.
    ASSERT_TRUE((*blocker)->exec("BEGIN IMMEDIATE; UPDATE counter SET n = n;"));

    // envp and argv hold bare pointers into these strings, so the strings must stay alive and
    // unchanged until the spawn has returned.
    const std::string env = std::string(kChildEnv) + "=" + path;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    // The link points to the running test binary, so the child is the same build, narrowed by the
    // filter to the one child test.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=WriteTwoProcesses.ChildWriter";
    const std::string log = dir.file("child.log");
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Collects the child's standard output in a file, both to keep it out of this run's output and
    // to examine it after the child ends.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 means that the child was started.
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Ends on the marker or after 30 seconds, so a child that fails early cannot hang the test.
    while (!velmora::testing::file_exists(path + ".child_waiting") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // EXPECT and not ASSERT: without the marker the test must still release the lock and wait for
    // the child, or it would leave a process behind.
    EXPECT_TRUE(velmora::testing::file_exists(path + ".child_waiting"));
    ASSERT_TRUE((*blocker)->exec("COMMIT"));
    blocker->release();

    // Starts right after the lock is released, so both processes now compete for the write lock.
    write_many(pool, "parent");

    int status = 0;
    // Waiting first makes sure that the child has finished writing its log before it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::ifstream in(log);
    const std::string child_output((std::istreambuf_iterator<char>(in)), {});
    // The exit code has a meaning only if the child ended normally, so that is tested first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child_output;
    // Exit code 0 is not enough, since a skipped test or a filter that matches nothing gives it
    // too. The summary line shows that one test really passed.
    EXPECT_NE(child_output.find("[  PASSED  ] 1 test"), std::string::npos) << child_output;

    // Both processes add 30, so the counter must reach 60. The rows per writer then show that
    // neither process did the other's share.
    EXPECT_EQ(query_int(pool, "SELECT n FROM counter"), 2 * kWritesPerProcess);
    EXPECT_EQ(query_int(pool, "SELECT COUNT(*) FROM writes WHERE who = 'child'"), kWritesPerProcess);
    EXPECT_EQ(query_int(pool, "SELECT COUNT(*) FROM writes WHERE who = 'parent'"), kWritesPerProcess);
}

}  // namespace
