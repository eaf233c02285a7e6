// The SQLite store of customer segments and their memberships: creation, reads, partial
// updates, the filtered list, deletion, adding and removing members with the member count kept,
// and the membership queries, with the row readers of `segments` and `segment_memberships`.
// Not the records (core/models/catalog/segment) nor the Python classes.
//
// Usage:
//   SegmentRepository repo(pool);
//   auto s = repo.create({.name = "VIP", .rules = {{.field = "total_spent", .op = SegmentOperator::Gte, .value = "1000"}}});
//   repo.add_member(s->id, customer);
//
// Writes are retried immediate transactions whose foreign key (membership to segment) is
// checked at COMMIT; delete runs its two statements in one immediate transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/segment.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// The rules column: "Invalid JSON for segment.rules: '<first 50 bytes>...' - <reason>".
SqlResult<std::vector<core::SegmentRule>> parse_segment_rules_column(std::string_view text);
// A row of "SELECT *" over `segments` (label "segment").
SqlResult<core::Segment> map_segment_row(const Statement& row);
// A row of "SELECT *" over `segment_memberships` (label "segment_membership").
SqlResult<core::SegmentMembership> map_segment_membership_row(const Statement& row);

class SegmentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    core::Result<core::Segment> create(const core::CreateSegment& input) const;
    core::Result<std::optional<core::Segment>> get(const core::Uuid& id) const;
    // updated_at always, then the present fields; NotFound for an unknown id.
    core::Result<core::Segment> update(const core::Uuid& id, const core::UpdateSegment& input) const;
    core::Result<std::vector<core::Segment>> list(const core::SegmentFilter& filter) const;
    // The memberships, then the segment; an unknown id is no error.
    core::Result<void> delete_segment(const core::Uuid& id) const;
    // Keeps an existing membership with its first joined_at; recounts and moves updated_at
    // either way. An unknown segment fails at COMMIT: ValidationError "FOREIGN KEY constraint
    // failed".
    core::Result<core::SegmentMembership> add_member(const core::Uuid& segment_id, const core::Uuid& customer_id) const;
    // Recounts and moves updated_at, also when the customer was no member.
    core::Result<void> remove_member(const core::Uuid& segment_id, const core::Uuid& customer_id) const;
    // The latest member first; 500 when no limit, never more than 1000.
    core::Result<std::vector<core::SegmentMembership>> list_members(const core::Uuid& segment_id,
                                                                    std::optional<std::uint32_t> limit,
                                                                    std::optional<std::uint32_t> offset) const;
    core::Result<bool> is_member(const core::Uuid& segment_id, const core::Uuid& customer_id) const;
    // The membership rows themselves, not the stored member_count.
    core::Result<std::int64_t> count_members(const core::Uuid& segment_id) const;
};

}  // namespace velmora::db
