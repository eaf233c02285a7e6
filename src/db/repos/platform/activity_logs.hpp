// The SQLite store of the activity log: recording an entry, reading one back, filtered lists
// and a subject's whole history, newest first. Not the records (core/models/platform/activity_log) nor
// the Python classes. Entries are never updated or deleted.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/platform/activity_log.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// One row of "SELECT *" over `activity_logs`, columns by name; messages name "activity_log".
// The metadata reads back with every object's keys sorted, whoever stored it.
SqlResult<core::ActivityLogEntry> activity_log_from_row(const Statement& row);

class ActivityLogRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // The INSERT and the entry read back, in one retried write transaction: a read-back that
    // fails leaves no row. Metadata is stored as compact key-sorted JSON ("null" for none).
    core::Result<core::ActivityLogEntry> record(const core::CreateActivityLog& input) const;
    core::Result<std::optional<core::ActivityLogEntry>> get(const core::Uuid& id) const;
    // Present filters joined by AND, exact text matches; newest first, 500 by default, at most 1000.
    core::Result<std::vector<core::ActivityLogEntry>> list(const core::ActivityLogFilter& filter) const;
    // Every entry of the subject, newest first, unpaged.
    core::Result<std::vector<core::ActivityLogEntry>> history_for_subject(std::string_view subject_type,
                                                                          const core::Uuid& subject_id) const;
};

}  // namespace velmora::db
