// The non-template parts of the write frames: the busy retry loops, the plain
// immediate transaction, the retry wait and jitter and the batch size check.
#include "db/write.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <sqlite3.h>

namespace velmora::db {
namespace {

// The jitter state of this thread; 0 means "not seeded yet".
thread_local std::uint64_t t_jitter_state = 0;

std::uint64_t random_seed() {
    std::random_device rd;
    const std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ static_cast<std::uint64_t>(rd());
    return seed == 0 ? 1 : seed;
}

void sleep_for_wait(const PoolSettings& settings, RetryWait wait) {
    if (settings.retry_sleeper) {
        settings.retry_sleeper(wait);
        return;
    }
    // sleep_until on a steady deadline: an interrupted sleep resumes for the
    // time that remains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait.total_ms());
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

// Rolls back when the connection is still inside a transaction; a failing
// ROLLBACK never replaces the failure that caused it.
void roll_back_if_open(Connection& conn) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
}

// One attempt: checkout, BEGIN IMMEDIATE, body, COMMIT. The connection is
// back in the pool when this returns. The pragma that defers the keys is set
// only when asked, since any pragma write expires every prepared statement of
// the connection; it is set inside the transaction, whose end switches it off
// again, so a BEGIN that fails cannot leave it on for the connection's next
// write.
SqlResult<void> attempt(const ConnectionPool& pool, detail::BodyRef body, detail::KeyCheck keys) {
    auto pooled = checkout(pool);
    if (!pooled) return std::unexpected(std::move(pooled.error()));
    Connection& conn = pooled->get();
    if (auto r = conn.exec_cached("BEGIN IMMEDIATE"); !r) return r;
    SqlResult<void> r;
    if (keys == detail::KeyCheck::AtCommit) r = conn.exec("PRAGMA defer_foreign_keys = ON");
    if (r) r = body(conn);
    if (r) r = conn.exec_cached("COMMIT");
    if (!r) roll_back_if_open(conn);
    return r;
}

}  // namespace

bool has_unresolved_foreign_keys(Connection& conn) {
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0) != SQLITE_OK) {
        return false;
    }
    return current > 0;
}

core::Result<PooledConnection> checkout_or_connection_error(const ConnectionPool& pool) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(core::CommerceError::database("Connection error: " + conn.error().text()));
    return conn;
}

std::unexpected<SqliteFailure> step_failure(std::string_view prefix, SqliteFailure failure) {
    if (failure.kind() == SqliteFailure::Kind::Application) return std::unexpected(std::move(failure));
    return unexpected_error(core::CommerceError::database(std::string(prefix) + failure.text()));
}

core::Result<void> check_batch_size(std::size_t count) {
    if (count <= MAX_BATCH_SIZE) return {};
    return std::unexpected(core::CommerceError::validation("Batch size " + std::to_string(count) +
                                                           " exceeds maximum of " + std::to_string(MAX_BATCH_SIZE)));
}

std::uint32_t next_retry_jitter(std::uint32_t retry_count) {
    if (t_jitter_state == 0) t_jitter_state = random_seed();
    std::uint64_t x = t_jitter_state + retry_count;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    t_jitter_state = x;
    return static_cast<std::uint32_t>(x % RETRY_JITTER_MODULUS);
}

void wait_before_retry(const ConnectionPool& pool, std::uint32_t retry, std::uint32_t& delay_ms) {
    sleep_for_wait(pool.settings(), RetryWait{delay_ms, next_retry_jitter(retry)});
    delay_ms = std::min(delay_ms * 2, RETRY_MAX_DELAY_MS);
}

namespace detail {

namespace {

// The one schedule of every retried frame: `once` again while it fails with what `again`
// accepts, after a wait_before_retry each time, at most WRITE_RETRY_LIMIT times; the last
// result comes back as it is.
template <class Once, class Again>
SqlResult<void> retry_while(const ConnectionPool& pool, Once&& once, Again&& again) {
    std::uint32_t delay_ms = RETRY_INITIAL_DELAY_MS;
    for (std::uint32_t retry = 0;; ++retry) {
        auto r = once();
        if (r || !again(r.error()) || retry >= WRITE_RETRY_LIMIT) return r;
        wait_before_retry(pool, retry + 1, delay_ms);
    }
}

}  // namespace

SqlResult<void> run_write_transaction(const ConnectionPool& pool, BodyRef body, KeyCheck keys) {
    return retry_while(pool, [&] { return attempt(pool, body, keys); }, is_busy_failure);
}

SqlResult<void> run_rerun_write_transaction(const ConnectionPool& pool, BodyRef body, RerunWhen rerun_when) {
    return retry_while(pool, [&] { return run_write_transaction(pool, body); },
                       [&](const SqliteFailure& failure) {
                           // Contention that reaches this point is what the write retry gave up on.
                           return !is_busy_failure(failure) && rerun_when(map_sqlite_error(failure));
                       });
}

SqlResult<void> run_retried_read(const ConnectionPool& pool, BodyRef body) {
    // The connection goes back to the pool before any wait.
    auto once = [&]() -> SqlResult<void> {
        auto pooled = checkout(pool);
        if (!pooled) return std::unexpected(std::move(pooled.error()));
        return body(pooled->get());
    };
    return retry_while(pool, once, is_busy_failure);
}

SqlResult<void> run_immediate_transaction(Connection& conn, BodyRef body) {
    if (auto r = conn.exec_cached("BEGIN IMMEDIATE"); !r) return r;
    auto r = body(conn);
    // A file created while the schema declared its keys deferred checks them
    // at COMMIT; a body that stops on a later failure (a read-back that finds
    // no row, say) after writing a row without its parent reports the foreign
    // key there too, as the statement that broke it came first.
    if (!r && has_unresolved_foreign_keys(conn)) {
        r = std::unexpected(SqliteFailure::sqlite(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY,
                                                  "FOREIGN KEY constraint failed"));
    }
    if (r) r = conn.exec_cached("COMMIT");
    if (!r) roll_back_if_open(conn);
    return r;
}

SqlResult<void> run_step_named_transaction(Connection& conn, BodyRef body) {
    if (auto r = conn.exec_cached("BEGIN IMMEDIATE"); !r) return step_failure("Transaction error: ", std::move(r.error()));
    auto r = body(conn);
    if (r) {
        if (auto c = conn.exec_cached("COMMIT"); !c) r = step_failure("Commit error: ", std::move(c.error()));
    }
    if (!r) roll_back_if_open(conn);
    return r;
}

SqlResult<void> run_read_transaction(Connection& conn, BodyRef body) {
    if (auto r = conn.exec_cached("BEGIN"); !r) return r;
    auto r = body(conn);
    if (r) r = conn.exec_cached("COMMIT");
    if (!r) roll_back_if_open(conn);
    return r;
}

}  // namespace detail
}  // namespace velmora::db
