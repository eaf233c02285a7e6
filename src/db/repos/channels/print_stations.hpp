// The SQLite store of print stations and their job queues (tables `print_stations`,
// `print_jobs`): pairing with a one-time token, revoking, queueing, polling and completing
// jobs. Not the records (core/models/channels/print_station) nor the Python classes.
//
// Usage:
//   PrintStationRepository repo(pool);
//   auto paired = repo.pair({.name = "Dock 1", .printers = {"Zebra"}});  // paired->token once
//   repo.enqueue_job(paired->station.id, {.payload = "^XA^XZ"});
//   auto job = repo.next_job(paired->station.id);  // oldest queued job, now picked_up
//
// Writes are retried immediate transactions that read their row back inside them; reads are
// one statement. The plain token is never stored: only its SHA-256 digest.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/print_station.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Rows of a "SELECT *" read by column name; messages name "print_station" and "print_job".
SqlResult<core::PrintStation> map_print_station_row(const Statement& row);
SqlResult<core::PrintJob> map_print_job_row(const Statement& row);

// One station or job on a connection the caller holds; no row is the no-rows failure
// (reported as NotFound).
SqlResult<core::PrintStation> fetch_print_station(Connection& c, const core::Uuid& id);
SqlResult<core::PrintJob> fetch_print_job(Connection& c, const core::Uuid& id);

class PrintStationRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A new active station and its token: two random v4 UUIDs in simple form, 64 hex digits.
    core::Result<core::PairStationResult> pair(const core::PairStation& input) const;
    // Every station, revoked ones included, newest first.
    core::Result<std::vector<core::PrintStation>> list_stations() const;
    core::Result<std::optional<core::PrintStation>> get_station(const core::Uuid& id) const;
    // Succeeds again on a revoked station, moving updated_at; NotFound for an unknown id.
    core::Result<core::PrintStation> revoke_station(const core::Uuid& id) const;
    // NotFound for an unknown station, then Conflict "station is revoked".
    core::Result<core::PrintJob> enqueue_job(const core::Uuid& station_id, const core::EnqueuePrintJob& input) const;
    // The station's poll: stamps last_seen_at and updated_at and hands out its oldest queued
    // job, picked up at that same time. None for an unknown station or an empty queue; a
    // revoked station gets Conflict "station is revoked" and is not stamped.
    core::Result<std::optional<core::PrintJob>> next_job(const core::Uuid& station_id) const;
    // printed or failed whatever the current status; no time is written.
    core::Result<core::PrintJob> complete_job(const core::Uuid& job_id, bool success) const;
    // The station's jobs, newest first; 500 rows without a limit, at most 1000.
    core::Result<std::vector<core::PrintJob>> list_jobs(const core::Uuid& station_id,
                                                        const core::PrintJobFilter& filter) const;
};

}  // namespace velmora::db
