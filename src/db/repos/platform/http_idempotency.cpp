// The statements of the HTTP idempotency store; not its record or interface.
#include "db/repos/platform/http_idempotency.hpp"

#include "db/columns.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {
namespace {

// Keeps one response per tenant and idempotency key, and lets SQL rather than C++ decide which of
// two competing writers wins. A lookup deletes the row if it has expired and then selects what is
// left, so the select needs no time condition. A store leaves conflicts to the insert and learns
// the outcome from the connection's change count. Cutoffs and stored times go through the same
// millisecond conversion, which the SQL comparisons depend on.
constexpr std::string_view kDeleteExpired =
    "DELETE FROM http_idempotency_keys\n"
    "             WHERE tenant = ?1 AND idempotency_key = ?2 AND created_at <= ?3";

// The column order is a contract with read_record, which reads positions 0 to 4. Tenant and key
// are not selected because the caller already holds them.
constexpr std::string_view kSelect =
    "SELECT request_fingerprint, response_status, content_type, response_body, created_at\n"
    "             FROM http_idempotency_keys\n"
    "             WHERE tenant = ?1 AND idempotency_key = ?2";

// Only a clash on tenant and key is ignored, leaving the old row untouched; other constraint
// failures still surface as errors.
constexpr std::string_view kInsert =
    "INSERT INTO http_idempotency_keys\n"
    "                 (tenant, idempotency_key, request_fingerprint, response_status,\n"
    "                  content_type, response_body, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(tenant, idempotency_key) DO NOTHING";

// Strictly earlier, unlike the lookup's delete: a row created at 5000 goes in a lookup with cutoff
// 5000 but survives a purge before 5000.
constexpr std::string_view kPurge = "DELETE FROM http_idempotency_keys WHERE created_at < ?1";

// These operations report every failure as DatabaseError with its own text,
// never through map_sqlite_error (a constraint failure is not a Conflict).
core::CommerceError database_error(const SqliteFailure& failure) {
    return core::CommerceError::database(failure.text());
}

std::int64_t to_millis(core::Timestamp t) { return t.unix_millis(); }

// Splits milliseconds into whole seconds and a non-negative remainder, as the nanosecond part is
// unsigned. Division truncates toward zero, so times before 1970 need a borrow: -1 gives 0 and -1,
// corrected to second -1 plus 999 ms. Empty when the timestamp type refuses the value.
std::optional<core::Timestamp> from_millis(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return core::Timestamp::from_unix(seconds, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

SqlResult<IdempotencyRecord> read_record(const Statement& st, const std::string& tenant, const std::string& key) {
    IdempotencyRecord rec;
    rec.tenant = tenant;
    rec.idempotency_key = key;

    auto fingerprint = st.get_text(0);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    rec.request_fingerprint = std::move(*fingerprint);

    auto status = read_integer_column<std::uint16_t>(st, 1);
    if (!status) return std::unexpected(std::move(status.error()));
    rec.response_status = *status;

    auto content_type = st.get_optional_text(2);
    if (!content_type) return std::unexpected(std::move(content_type.error()));
    rec.content_type = std::move(*content_type);

    // Bytes, whether SQLite holds them as BLOB or as TEXT.
    const ColumnType body_type = st.column_type(3);
    // NULL, integer and real bodies are refused here, before the bytes are read.
    if (body_type != ColumnType::Blob && body_type != ColumnType::Text) {
        return std::unexpected(SqliteFailure::invalid_column_type(3, st.column_name(3), body_type));
    }
    auto body = st.column_blob(3);
    rec.response_body.assign(body.begin(), body.end());

    auto created = st.get_int64(4);
    if (!created) return std::unexpected(std::move(created.error()));
    auto when = from_millis(*created);
    if (!when) {
        // The core error travels inside a SqliteFailure because that is this function's error
        // type; lookup unwraps it again.
        return std::unexpected(core_error_to_sqlite(core::CommerceError::database(
            "http_idempotency_keys.created_at out of range: " + std::to_string(*created))));
    }
    rec.created_at = *when;
    return rec;
}

}  // namespace

core::Result<std::optional<IdempotencyRecord>> HttpIdempotencyRepository::lookup(const std::string& tenant,
                                                                                 const std::string& idempotency_key,
                                                                                 core::Timestamp cutoff) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    Connection& c = conn->get();

    // An entry stored at or before the cutoff has expired: remove it first.
    const SqlValue delete_params[] = {tenant, idempotency_key, to_millis(cutoff)};
    // The delete commits on its own before the select runs, so an expired row stays removed even
    // if a later step fails.
    if (auto r = c.execute(kDeleteExpired, delete_params); !r) return std::unexpected(database_error(r.error()));

    auto st = c.prepare_cached(kSelect);
    if (!st) return std::unexpected(database_error(st.error()));
    const SqlValue select_params[] = {tenant, idempotency_key};
    if (auto b = st->bind_all(select_params); !b) return std::unexpected(database_error(b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(database_error(row.error()));
    if (!*row) return std::optional<IdempotencyRecord>();
    auto rec = read_record(*st, tenant, idempotency_key);
    if (!rec) {
        // A wrapped core error, such as the out-of-range time, is returned as it is; other
        // failures are turned into text by database_error.
        if (auto* app = rec.error().application_error()) return std::unexpected(std::move(*app));
        return std::unexpected(database_error(rec.error()));
    }
    return std::optional<IdempotencyRecord>(std::move(*rec));
}

core::Result<bool> HttpIdempotencyRepository::store(const IdempotencyRecord& record) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    Connection& c = conn->get();

    auto st = c.prepare_cached(kInsert);
    if (!st) return std::unexpected(database_error(st.error()));
    // Parameters count from 1 while result columns count from 0. After the first failed bind the
    // rest are skipped, so the check below reports that first error.
    auto bound = st->bind_text(1, record.tenant);
    if (bound) bound = st->bind_text(2, record.idempotency_key);
    if (bound) bound = st->bind_text(3, record.request_fingerprint);
    if (bound) bound = st->bind_int64(4, record.response_status);
    if (bound) bound = record.content_type ? st->bind_text(5, *record.content_type) : st->bind_null(5);
    if (bound) bound = st->bind_blob(6, record.response_body);
    if (bound) bound = st->bind_int64(7, to_millis(record.created_at));
    if (!bound) return std::unexpected(database_error(bound.error()));
    if (auto r = st->run(); !r) return std::unexpected(database_error(r.error()));
    // Must be read on the same connection straight after the insert: 1 means this record was
    // stored, 0 that an earlier one kept its place.
    return c.changes() == 1;
}

core::Result<std::uint64_t> HttpIdempotencyRepository::purge_before(core::Timestamp before) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    const SqlValue params[] = {to_millis(before)};
    auto deleted = conn->get().execute(kPurge, params);
    if (!deleted) return std::unexpected(database_error(deleted.error()));
    return static_cast<std::uint64_t>(*deleted);
}

}  // namespace velmora::db
