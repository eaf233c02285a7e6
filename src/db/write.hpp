// The three forms in which a repository operation changes rows, the busy
// retry around the first, and the batch size limit. Not the batch operations
// themselves, which each repository writes with these pieces.
//
//  - write_transaction(pool, body): the retried write. Checks a connection
//    out, "BEGIN IMMEDIATE", runs the body, "COMMIT"; each statement meets
//    the schema's foreign keys as it runs, so the body writes a parent before
//    its children and deletes the children first. A busy failure (see
//    is_busy_failure) rolls back, gives the connection back, waits 1, 2, 4 ...
//    128, then 200 ms (each plus 0 to 49 ms of jitter) and runs everything
//    again, at most 50 times. The body may run
//    several times: it must keep no effects outside the database between runs.
//  - rerun_write_transaction(pool, body, rerun_when): the retried write, run
//    again whole while it fails with an error of the caller's own kinds (a
//    lost version check); never again for the contention it gave up on.
//  - deferred_key_write(pool, body): the same retried write with
//    "PRAGMA defer_foreign_keys = ON" after BEGIN, so the keys are checked
//    only at COMMIT and a failure of the body met before then is the one
//    reported. Only for a body that must write a row before it can know that
//    the row's parent exists (docs/architecture.md lists them): the pragma
//    expires every statement prepared on the connection, so each such write
//    compiles its statements again.
//  - immediate_transaction(conn, body): "BEGIN IMMEDIATE", body, "COMMIT" on a
//    connection the caller holds; no retry.
//  - immediate_write(pool, body): the same on a connection checked out for it,
//    for a write that is not retried (a locked database waits for the
//    connection's busy time-out, then fails).
//  - plain_read(pool, body): a read on a checked-out connection, without
//    BEGIN. No retry. Never a write: every write, of one statement or many,
//    goes through one of the transactions above, so that what it reads back
//    and what it decides from are inside it.
//  - retried_read(pool, body): a read without a transaction, made again on a
//    fresh connection on the write retry's schedule while the database is busy.
//
// Bodies take a Connection& and return SqlResult<T>; an application error
// leaves a body packed with core_error_to_sqlite (unexpected_error, to_sql_result)
// and comes back unchanged.
// Reads that an operation returns are made by the body, inside the
// transaction, on the same connection.
//
// Usage:
//   return write_transaction(pool_, [&](Connection& c) -> SqlResult<Customer> {
//       if (auto r = c.execute(kInsert, params); !r) return std::unexpected(r.error());
//       return read_customer(c, id);
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

inline constexpr std::uint32_t WRITE_RETRY_LIMIT = 50;      // retries after the first attempt
inline constexpr std::uint32_t RETRY_INITIAL_DELAY_MS = 1;  // base wait before the first retry
inline constexpr std::uint32_t RETRY_MAX_DELAY_MS = 200;    // cap of the base wait
inline constexpr std::uint32_t RETRY_JITTER_MODULUS = 50;   // jitter is 0 to 49 ms
inline constexpr std::size_t MAX_BATCH_SIZE = 1000;         // 1000 accepted, 1001 refused

// Contention: SQLite reported BUSY or LOCKED, or its text contains "database
// is locked" or "database table is locked"; a timed-out checkout inside a
// retried write counts too. Constraint, mapping and application failures never.
inline bool is_busy_failure(const SqliteFailure& failure) { return is_busy(failure); }

// How a frame reports a failure of the SQLite layer: sorted by map_sqlite_error (a UNIQUE
// failure is Conflict, no rows NotFound), or, for the stores that keep SQLite's own words,
// by storage_text_error (DatabaseError with the text; a carried CommerceError unchanged).
enum class FailureReport : bool { Mapped, StorageText };

template <class T>
core::Result<T> report_failure(SqlResult<T> r, FailureReport report) {
    if (report == FailureReport::StorageText) return to_storage_text_result(std::move(r));
    return to_result(std::move(r));
}

// ValidationError "Batch size " + count + " exceeds maximum of 1000" above the limit.
core::Result<void> check_batch_size(std::size_t count);

// Whether a batch operation refuses more than MAX_BATCH_SIZE items; a few operations take
// any number (with BatchSizeLimit::None they never fail as a whole).
enum class BatchSizeLimit : bool { Enforced, None };

// The per-item batch operations: after the size check, each item in input order, one after
// the other. A failed item becomes a BatchItemError with its index and the id that `id_of`
// gives (none for creates), and the others go on; items that succeeded stay written. `op`
// returns the item's Result<T>; an operation returning Result<void> (the deletes) records
// the item itself. The id is taken before `op`, which may move from the item.
template <class T, class Items, class IdOf, class Op>
core::Result<core::BatchResult<T>> per_item_batch(Items& items, IdOf id_of, Op op,
                                                  BatchSizeLimit limit = BatchSizeLimit::Enforced) {
    if (limit == BatchSizeLimit::Enforced) {
        if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    }
    core::BatchResult<T> out;
    out.successes.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::optional<std::string> id = id_of(items[i]);
        auto r = op(items[i]);
        if (!r) {
            out.record_failure(core::make_batch_item_error(i, std::move(id), r.error()));
        } else if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
            out.record_success(items[i]);
        } else {
            out.record_success(std::move(*r));
        }
    }
    return out;
}

// The ids of per_item_batch: none (creates), the key of an (id, input) pair (updates), the
// id itself (deletes); ids show in their hyphenated form.
inline constexpr auto kNoBatchId = [](const auto&) { return std::optional<std::string>(); };
inline constexpr auto kBatchIdOfKey = [](const auto& pair) { return std::optional<std::string>(pair.first.to_string()); };
inline constexpr auto kBatchIdOfUuid = [](const auto& id) { return std::optional<std::string>(id.to_string()); };

// The jitter of the retry that just reached `retry_count` (1 for the first),
// from this thread's xorshift state (seeded randomly on first use, never 0):
// 0 to RETRY_JITTER_MODULUS - 1.
std::uint32_t next_retry_jitter(std::uint32_t retry_count);

// The wait before retry number `retry` (1 for the first) of any retried operation: `delay_ms`
// plus next_retry_jitter(retry), through the pool's retry sleeper when it has one (a real sleep
// otherwise); then doubles `delay_ms` up to RETRY_MAX_DELAY_MS. Start `delay_ms` at
// RETRY_INITIAL_DELAY_MS.
void wait_before_retry(const ConnectionPool& pool, std::uint32_t retry, std::uint32_t& delay_ms);

namespace detail {

// A non-owning reference to a body returning SqlResult<void>; lets the frames
// below run as ordinary functions instead of being instantiated per body.
class BodyRef {
public:
    template <class F>
    explicit BodyRef(F& f) noexcept
        : object_(static_cast<void*>(std::addressof(f))),
          call_([](void* o, Connection& c) -> SqlResult<void> { return (*static_cast<F*>(o))(c); }) {}

    SqlResult<void> operator()(Connection& c) const { return call_(object_, c); }

private:
    void* object_;
    SqlResult<void> (*call_)(void*, Connection&);
};

// When a write's foreign keys are checked: as each statement runs (whatever the schema
// declares), or at COMMIT for the whole transaction.
enum class KeyCheck : bool { AsDeclared, AtCommit };

// The retry loop; returns the last attempt's failure unconverted.
SqlResult<void> run_write_transaction(const ConnectionPool& pool, BodyRef body,
                                      KeyCheck keys = KeyCheck::AsDeclared);
// Which failures of a whole retried write make it run again (see rerun_write_transaction).
using RerunWhen = bool (*)(const core::CommerceError&);
SqlResult<void> run_rerun_write_transaction(const ConnectionPool& pool, BodyRef body, RerunWhen rerun_when);
SqlResult<void> run_immediate_transaction(Connection& conn, BodyRef body);
SqlResult<void> run_retried_read(const ConnectionPool& pool, BodyRef body);

template <class F>
using BodyValue = typename std::invoke_result_t<F&, Connection&>::value_type;

// Runs `frame` over a body that stores each successful run's value, so the
// type-erased frame only ever sees SqlResult<void>. A later run replaces the
// value of an earlier one.
template <class F, class Frame>
SqlResult<BodyValue<F>> run_with_value(F& body, Frame&& frame) {
    using T = BodyValue<F>;
    if constexpr (std::is_void_v<T>) {
        auto call = [&](Connection& c) -> SqlResult<void> { return std::invoke(body, c); };
        return frame(BodyRef(call));
    } else {
        std::optional<T> out;
        auto call = [&](Connection& c) -> SqlResult<void> {
            auto v = std::invoke(body, c);
            if (!v) return std::unexpected(std::move(v.error()));
            out.emplace(std::move(*v));
            return {};
        };
        auto r = frame(BodyRef(call));
        if (!r) return std::unexpected(std::move(r.error()));
        return std::move(*out);
    }
}

}  // namespace detail

// The retried write transaction; the last failure converted by map_sqlite_error.
template <class F>
core::Result<detail::BodyValue<F>> write_transaction(const ConnectionPool& pool, F&& body) {
    return to_result(
        detail::run_with_value(body, [&](detail::BodyRef b) { return detail::run_write_transaction(pool, b); }));
}

// The retried write transaction, run again whole, as a new transaction on a newly taken
// connection, when it fails with an error that `rerun_when` accepts as map_sqlite_error reports
// it (a lost version check on a row the body read, a lock the body met and reported as its own
// error): on the write retry's schedule, at most WRITE_RETRY_LIMIT times, each run with a write
// retry of its own. Contention the write retry gave up on ends it whatever `rerun_when` says, so
// a lock that is never released is waited for as long as by any other retried write, not once
// per rerun. The last failure converted by map_sqlite_error.
template <class F>
core::Result<detail::BodyValue<F>> rerun_write_transaction(const ConnectionPool& pool, F&& body,
                                                           detail::RerunWhen rerun_when) {
    return to_result(detail::run_with_value(
        body, [&](detail::BodyRef b) { return detail::run_rerun_write_transaction(pool, b, rerun_when); }));
}

// The retried write transaction whose foreign keys are checked at COMMIT; see the list above.
template <class F>
core::Result<detail::BodyValue<F>> deferred_key_write(const ConnectionPool& pool, F&& body) {
    return to_result(detail::run_with_value(
        body, [&](detail::BodyRef b) { return detail::run_write_transaction(pool, b, detail::KeyCheck::AtCommit); }));
}

// The plain immediate transaction on the caller's connection. The failure is
// returned unconverted: the calling operation converts it.
template <class F>
SqlResult<detail::BodyValue<F>> immediate_transaction(Connection& conn, F&& body) {
    return detail::run_with_value(body, [&](detail::BodyRef b) { return detail::run_immediate_transaction(conn, b); });
}

// The plain immediate transaction on a connection checked out for it; a checkout failure comes
// back as get_connection gives it, any other reported as `report` says. Not retried.
template <class F>
core::Result<detail::BodyValue<F>> immediate_write(const ConnectionPool& pool, F&& body,
                                                   FailureReport report = FailureReport::Mapped) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return report_failure(immediate_transaction(conn->get(), body), report);
}

// ---- Writes whose failures name the step --------------------------------------------------
// For the stores that report each failing step with its own prefix before SQLite's text.

// A checked-out connection; a failed checkout is DatabaseError "Connection error: " and the
// pool's text.
core::Result<PooledConnection> checkout_or_connection_error(const ConnectionPool& pool);

// A failed statement of a write body: DatabaseError `prefix` + the failure's text ("Insert
// error: UNIQUE constraint failed: ..."), packed to leave the body. A failure that already
// carries an application error passes unchanged.
std::unexpected<SqliteFailure> step_failure(std::string_view prefix, SqliteFailure failure);

// True while the open transaction holds a row whose deferred foreign key is not satisfied. The
// files created while the schema declared every key deferred check them at COMMIT; a body that
// wants the insert that broke one to report it, as on any other file, checks this after it.
bool has_unresolved_foreign_keys(Connection& conn);

namespace detail {
SqlResult<void> run_step_named_transaction(Connection& conn, BodyRef body);
SqlResult<void> run_read_transaction(Connection& conn, BodyRef body);
}

// The plain immediate transaction on a connection checked out for it, no retry: "Connection
// error: ", "Transaction error: " (BEGIN) and "Commit error: " before the failure's text; a
// body's own failure rolls back and comes back as map_sqlite_error gives it.
template <class F>
core::Result<detail::BodyValue<F>> step_named_write(const ConnectionPool& pool, F&& body) {
    auto conn = checkout_or_connection_error(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result(detail::run_with_value(
        body, [&](detail::BodyRef b) { return detail::run_step_named_transaction(conn->get(), b); }));
}

// The all-or-nothing batch operations: after the size check, every item in one plain
// immediate transaction, `op(conn, item)` giving each item's record in input order; the first
// failure rolls everything back and is returned. An empty list touches no connection.
template <class T, class Items, class Op>
core::Result<std::vector<T>> all_or_nothing_batch(const ConnectionPool& pool, Items& items, Op op,
                                                  FailureReport report = FailureReport::Mapped) {
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (items.empty()) return std::vector<T>();
    return immediate_write(pool, [&](Connection& c) -> SqlResult<std::vector<T>> {
        std::vector<T> out;
        out.reserve(items.size());
        for (auto& item : items) {
            SqlResult<T> r = op(c, item);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    }, report);
}

// A read on a checked-out connection, outside any transaction (never a
// write: see the top of this file); a checkout failure comes back as
// get_connection gives it, a statement failure reported as `report` says.
template <class F>
core::Result<detail::BodyValue<F>> plain_read(const ConnectionPool& pool, F&& body,
                                              FailureReport report = FailureReport::Mapped) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return report_failure(std::invoke(body, conn->get()), report);
}

// A read of several statements that must see one committed state (a page of records with
// their child rows): "BEGIN" (deferred, so no write lock is taken), the body, "COMMIT", on a
// connection checked out for it. A checkout failure comes back as get_connection gives it, any
// other converted by map_sqlite_error. Not retried.
template <class F>
core::Result<detail::BodyValue<F>> read_transaction(const ConnectionPool& pool, F&& body) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result(detail::run_with_value(
        body, [&](detail::BodyRef b) { return detail::run_read_transaction(conn->get(), b); }));
}

// A read, without a transaction, on a connection checked out for each attempt. A busy failure
// (see is_busy_failure; a timed-out checkout counts) gives the connection back, waits as
// wait_before_retry says and reads again, at most WRITE_RETRY_LIMIT times; the last failure,
// or any other, converted by map_sqlite_error. The body may run several times.
template <class F>
core::Result<detail::BodyValue<F>> retried_read(const ConnectionPool& pool, F&& body) {
    return to_result(
        detail::run_with_value(body, [&](detail::BodyRef b) { return detail::run_retried_read(pool, b); }));
}

}  // namespace velmora::db
