// The storage of topology snapshots (table of migration 054): a snapshot is written once by
// capture, read by id, as the newest or in a newest-first list, and deleted. Not the grading
// rule (core/models/inventory/topology_snapshot), which capture applies before storing.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/topology_snapshot.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Row label "topology_snapshot" in stored-value failures; counts must be INTEGER values.
SqlResult<core::TopologySnapshot> map_topology_snapshot_row(const Statement& row);

class TopologySnapshotRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A new id, the current instant and the derived grade; the counts and signals as given
    // (signals as compact JSON). The row is read back before the write commits.
    core::Result<core::TopologySnapshot> capture_topology_snapshot(const core::CaptureTopologySnapshot& input) const;
    core::Result<std::optional<core::TopologySnapshot>> get_topology_snapshot(const core::Uuid& id) const;
    // The one with the latest captured_at; none for an empty table.
    core::Result<std::optional<core::TopologySnapshot>> latest_topology_snapshot() const;
    // Newest first, optionally of one grade; 500 rows by default, at most 1000.
    core::Result<std::vector<core::TopologySnapshot>> list_topology_snapshots(
        const core::TopologySnapshotFilter& filter) const;
    // An id that names nothing succeeds.
    core::Result<void> delete_topology_snapshot(const core::Uuid& id) const;
};

}  // namespace velmora::db
