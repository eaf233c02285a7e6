// The SQLite store of print stations and their job queues, with the SQL of each operation
// beside it.
#include "db/repos/channels/print_stations.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "crypto/digest.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::PrintJob;
using core::PrintStation;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Label passed to the column readers beside the column name. It is singular, while the SQL names
// the plural tables print_stations and print_jobs.
constexpr std::string_view kStation = "print_station";
constexpr std::string_view kJob = "print_job";

// Positions of the station columns, looked up by name so that SELECT * does not depend on the
// order of the columns in the table. A new record field needs a member here, a lookup in the
// constructor and a read in read_station.
struct StationColumns {
    int id, name, printers, revoked, last_seen_at, created_at, updated_at;

    explicit StationColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), printers(c.find("printers")), revoked(c.find("revoked")),
          last_seen_at(c.find("last_seen_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// token_hash is selected with the rest but never read: the record does not carry it.
SqlResult<PrintStation> read_station(const Statement& row, const StationColumns& c) {
    // Held as raw JSON text and parsed further down, so a printers value that cannot be read as
    // text is reported before a bad id or name, while malformed JSON is reported after them.
    std::string printers;
    VELMORA_TRY(printers, text_at(row, c.printers, "printers"));
    PrintStation out;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kStation, "id"));
    VELMORA_TRY(out.name, text_at(row, c.name, "name"));
    VELMORA_TRY(out.printers, parse_json_string_list_column(printers, kStation, "printers"));
    // Stored as an integer: 0 means active and any other value means revoked, so 1 and 2 both read
    // as true.
    std::int32_t revoked = 0;
    VELMORA_TRY(revoked, int32_at(row, c.revoked, "revoked"));
    out.revoked = revoked != 0;
    VELMORA_TRY(out.last_seen_at, optional_datetime_at(row, c.last_seen_at, kStation, "last_seen_at"));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kStation, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kStation, "updated_at"));
    return out;
}

// The same lookup by name for print_jobs. token_hash has no counterpart here: each column looked
// up is read by read_job.
struct JobColumns {
    int id, station_id, printer_name, payload_kind, payload, status, created_at, picked_up_at;

    explicit JobColumns(const ColumnLookup& c)
        : id(c.find("id")), station_id(c.find("station_id")), printer_name(c.find("printer_name")),
          payload_kind(c.find("payload_kind")), payload(c.find("payload")), status(c.find("status")),
          created_at(c.find("created_at")), picked_up_at(c.find("picked_up_at")) {}
};

SqlResult<PrintJob> read_job(const Statement& row, const JobColumns& c) {
    PrintJob out;
    // One buffer serves both payload_kind and status. Each value has to be parsed before the next
    // read overwrites it, so the read and parse pairs must stay together.
    std::string text;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kJob, "id"));
    VELMORA_TRY(out.station_id, uuid_at(row, c.station_id, kJob, "station_id"));
    VELMORA_TRY(out.printer_name, optional_text_at(row, c.printer_name, "printer_name"));
    VELMORA_TRY(text, text_at(row, c.payload_kind, "payload_kind"));
    // The raw text travels with the parse result, so a stored value that is no known kind becomes
    // a failure for this column instead of a default kind.
    VELMORA_TRY(out.payload_kind, require_variant(core::parse_print_payload_kind(text), core::kPrintPayloadKindTypeName,
                                                  kJob, "payload_kind", text));
    VELMORA_TRY(out.payload, text_at(row, c.payload, "payload"));
    VELMORA_TRY(text, text_at(row, c.status, "status"));
    VELMORA_TRY(out.status, require_variant(core::parse_print_job_status(text), core::kPrintJobStatusTypeName, kJob,
                                            "status", text));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kJob, "created_at"));
    // Optional because enqueue_job writes no pick-up time; next_job is the method that sets it. A
    // job completed without having been polled therefore still has none.
    VELMORA_TRY(out.picked_up_at, optional_datetime_at(row, c.picked_up_at, kJob, "picked_up_at"));
    return out;
}

// Text form of the current time for the time columns. The ORDER BY created_at clauses sort on what
// is stored here, so a change of format would also affect the order of lists and of the queue.
std::string now_text() { return core::format_rfc3339(Timestamp::now()); }

// Takes the id as text rather than as a Uuid because next_job passes on the exact text it found in
// the table. A missing row becomes a failure here, not an empty result.
SqlResult<PrintJob> select_job(Connection& c, const std::string& id) {
    return require_row(read_first<JobColumns>(c, R"(SELECT * FROM print_jobs WHERE id = ?)", read_job, id));
}

// The revoked flag of a station inside the caller's transaction; none when there is no row.
SqlResult<std::optional<std::int32_t>> station_revoked(Connection& c, const std::string& station_id) {
    // Keeps three outcomes apart: a database failure, no such station, and the flag itself. The
    // callers treat a missing station differently: enqueue_job fails with no rows, next_job
    // answers with no job.
    return first_row_with(c, R"(SELECT revoked FROM print_stations WHERE id = ?)",
                          [](const Statement& row) { return read_int32_column(row, 0); }, station_id);
}

// Returns the bare unexpected value, which converts to the result type of either caller, so
// enqueue_job and next_job report the same conflict although one yields a job and the other an
// optional job.
std::unexpected<SqliteFailure> station_is_revoked() {
    return unexpected_error(core::CommerceError::conflict("station is revoked"));
}

}  // namespace

// Looks up the columns anew on each call. The repository's queries hand StationColumns and
// read_station to read_first and read_all instead.
SqlResult<PrintStation> map_print_station_row(const Statement& row) {
    return read_station(row, StationColumns(ColumnLookup(row)));
}

SqlResult<PrintJob> map_print_job_row(const Statement& row) { return read_job(row, JobColumns(ColumnLookup(row))); }

// Reads on the caller's connection, so within a write transaction it sees the row just written and
// not yet committed. It also detects unknown ids: an UPDATE that matches no row succeeds, and this
// read then fails.
SqlResult<PrintStation> fetch_print_station(Connection& c, const Uuid& id) {
    return require_row(read_first<StationColumns>(c, R"(SELECT * FROM print_stations WHERE id = ?)", read_station,
                                                  id.to_string()));
}

SqlResult<PrintJob> fetch_print_job(Connection& c, const Uuid& id) { return select_job(c, id.to_string()); }

Result<core::PairStationResult> PrintStationRepository::pair(const core::PairStation& input) const {
    // Fixed once, so a retried attempt stores the same id, digest and times. The token comes
    // from the operating system's random source (through the UUIDs) and lives only in the
    // result.
    const Uuid id = Uuid::new_v4();
    std::string token = Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
    // The hash covers the 64 characters of the token text, not the 32 bytes they spell. Anything
    // that compares a presented token with token_hash must hash the same lower-level input, the
    // text itself.
    const std::string digest = crypto::hex_encode(crypto::sha256(token));
    const std::string printers = json_string_list_text(input.printers);
    const std::string now = now_text();
    auto station = write_transaction(pool_, [&](Connection& c) -> SqlResult<PrintStation> {
        // revoked starts as a literal 0. last_seen_at is not in the column list, since the station
        // has not polled yet; next_job fills it.
        auto r = run_with(c, R"(INSERT INTO print_stations (id, name, token_hash, printers, revoked, created_at, updated_at)
VALUES (?, ?, ?, ?, 0, ?, ?))",
                          id.to_string(), input.name, digest, printers, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_print_station(c, id);
    });
    if (!station) return std::unexpected(std::move(station.error()));
    // The token is handed over only once the write has succeeded. After a failure it disappears
    // with this call, and pairing again creates a new id and a new token.
    return core::PairStationResult{.station = std::move(*station), .token = std::move(token)};
}

Result<std::vector<PrintStation>> PrintStationRepository::list_stations() const {
    return plain_read(pool_, [&](Connection& c) {
        // rowid breaks ties: of two stations with the same created_at, the one inserted later
        // comes first.
        return read_all<StationColumns>(c, R"(SELECT * FROM print_stations ORDER BY created_at DESC, rowid DESC)",
                                        read_station);
    });
}

Result<std::optional<PrintStation>> PrintStationRepository::get_station(const Uuid& id) const {
    // An unknown id is an empty optional here and not an error, unlike fetch_print_station, which
    // the writing methods use.
    return plain_read(pool_, [&](Connection& c) {
        return read_first<StationColumns>(c, R"(SELECT * FROM print_stations WHERE id = ?)", read_station,
                                          id.to_string());
    });
}

Result<PrintStation> PrintStationRepository::revoke_station(const Uuid& id) const {
    const std::string now = now_text();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PrintStation> {
        // Matches no row for an unknown id and still succeeds; the read-back below turns that into
        // the no-rows failure. Jobs already queued keep their status, and it is next_job that
        // refuses to hand them out.
        auto r = run_with(c, R"(UPDATE print_stations SET revoked = 1, updated_at = ? WHERE id = ?)", now,
                          id.to_string());
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_print_station(c, id);
    });
}

Result<PrintJob> PrintStationRepository::enqueue_job(const Uuid& station_id, const core::EnqueuePrintJob& input) const {
    const std::string station = station_id.to_string();
    const Uuid job_id = Uuid::new_v4();
    const std::string now = now_text();
    // Stored as the text that read_job parses back, so the two conversions must stay in step or
    // the read-back below fails and the job is not queued.
    const std::string kind(core::print_payload_kind_text(input.payload_kind));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PrintJob> {
        // Checked and inserted in one transaction: a revocation committed before is always seen.
        std::optional<std::int32_t> revoked;
        VELMORA_TRY(revoked, station_revoked(c, station));
        // Has to come before the flag is dereferenced, and gives an unknown station its own error
        // instead of the conflict.
        if (!revoked) return std::unexpected(SqliteFailure::no_rows());
        if (*revoked != 0) return station_is_revoked();
        // The literal 'queued' is what next_job searches for; a job stored with another status
        // text would never be handed out.
        auto r = run_with(c, R"(INSERT INTO print_jobs (id, station_id, printer_name, payload_kind, payload, status, created_at)
VALUES (?, ?, ?, ?, ?, 'queued', ?))",
                          job_id.to_string(), station, input.printer_name, kind, input.payload, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_print_job(c, job_id);
    });
}

// Each successful poll takes one job off the queue. With A queued at 10:00 and B at 10:01, the
// first poll returns A, the second B, and the third returns none but still stamps the station.
Result<std::optional<PrintJob>> PrintStationRepository::next_job(const Uuid& station_id) const {
    const std::string station = station_id.to_string();
    const std::string now = now_text();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::optional<PrintJob>> {
        // A revoked station is refused before it is stamped: revoking must stop it taking the
        // jobs still queued for it.
        std::optional<std::int32_t> revoked;
        VELMORA_TRY(revoked, station_revoked(c, station));
        // An unknown station is a success without a job, and returning here means that nothing has
        // been written.
        if (!revoked) return std::optional<PrintJob>();
        if (*revoked != 0) return station_is_revoked();
        // Stamped before the queue is looked at, so a poll that finds no job still records that
        // the station was there.
        auto seen = run_with(c, R"(UPDATE print_stations SET last_seen_at = ?, updated_at = ? WHERE id = ?)", now, now,
                             station);
        if (!seen) return std::unexpected(std::move(seen.error()));
        // The id is kept as the text it is stored as, so the update and the read-back find the
        // row whatever form another writer gave its id.
        std::optional<std::string> job;
        // The search and the update below share one immediate transaction. Of two simultaneous
        // polls the second therefore runs after the first has committed and no longer sees that
        // job as queued. rowid keeps insert order among jobs with equal times.
        VELMORA_TRY(job, first_row_with(
                             c,
                             R"(SELECT id FROM print_jobs WHERE station_id = ? AND status = 'queued' ORDER BY created_at ASC, rowid ASC LIMIT 1)",
                             [](const Statement& row) -> SqlResult<std::string> {
                                 auto text = row.get_text_view(0);
                                 if (!text) return std::unexpected(std::move(text.error()));
                                 // Copied because the view points into memory of the statement,
                                 // which does not outlive its row, while the id is needed for two
                                 // more statements.
                                 return std::string(*text);
                             },
                             station));
        // A successful return, not an error, so that the stamp made above is committed.
        if (!job) return std::optional<PrintJob>();
        // The id alone is enough as a condition: the status was checked by the search in this same
        // transaction, and no other writer can come in between.
        auto r = run_with(c, R"(UPDATE print_jobs SET status = 'picked_up', picked_up_at = ? WHERE id = ?)", now, *job);
        if (!r) return std::unexpected(std::move(r.error()));
        // Read again after the update, so the returned job carries the picked_up status and its
        // time.
        VELMORA_TRY(PrintJob picked, select_job(c, *job));
        return std::optional<PrintJob>(std::move(picked));
    });
}

Result<PrintJob> PrintStationRepository::complete_job(const Uuid& job_id, bool success) const {
    // True becomes Printed and false Failed. A job still queued leaves the queue this way too,
    // because next_job selects only 'queued' rows.
    const std::string status(core::print_job_status_text(success ? core::PrintJobStatus::Printed
                                                                 : core::PrintJobStatus::Failed));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PrintJob> {
        auto r = run_with(c, R"(UPDATE print_jobs SET status = ? WHERE id = ?)", status, job_id.to_string());
        if (!r) return std::unexpected(std::move(r.error()));
        // Doubles as the check for an unknown job id, for which the update above changes nothing
        // and reports no error.
        return fetch_print_job(c, job_id);
    });
}

Result<std::vector<PrintJob>> PrintStationRepository::list_jobs(const Uuid& station_id,
                                                                const core::PrintJobFilter& filter) const {
    // The text and the parameters grow together: each added question mark needs its value appended
    // at the same step, since binding goes by position.
    std::string sql = "SELECT * FROM print_jobs WHERE station_id = ?";
    SqlParams params;
    params.emplace_back(station_id.to_string());
    if (filter.status) {
        sql += " AND status = ?";
        // With a status filter the conditions become "station_id = ? AND status = ?", with the
        // station id as first parameter and the status text as second.
        params.emplace_back(std::string(core::print_job_status_text(*filter.status)));
    }
    // Must follow the optional condition and precede the pagination, as SQL fixes the order of
    // these clauses.
    sql += " ORDER BY created_at DESC, rowid DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PrintJob>> {
        // Prepared by hand because the number of parameters varies. The statement stays alive in
        // st until read_all has gone through its rows.
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<JobColumns>(*st, read_job);
    });
}

}  // namespace velmora::db
