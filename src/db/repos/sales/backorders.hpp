// The storage side of backorder records: the column parsers and row mapping of `backorders`,
// and the insert of one new backorder on a connection the caller holds (order creation runs
// it inside the order's own transaction), and BackorderRepository: the operations on
// backorders, their fulfilments and stock allocations, and the reports over open backorders.
//
// Table (migration 022): backorders, 17 columns. Quantities are exact decimal text, ids
// hyphenated lower-case UUIDs; inserts write RFC 3339 with "+00:00", while the update trigger
// rewrites `updated_at` as millisecond text ending in "Z". Both read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/sales/backorder.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// The 17 columns of `backorders` in table order: every backorder SELECT names them so.
inline constexpr const char* kBackorderColumns =
    "id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered, quantity_fulfilled, "
    "quantity_remaining, status, priority, expected_date, promised_date, source_location_id, notes, created_at, "
    "updated_at";

// Row conversion errors for the table label "backorder":
//   "Invalid velmora_core::models::backorder::BackorderStatus for backorder.status: 'x' - Unknown backorder status: x"
//   "Invalid velmora_core::models::backorder::BackorderPriority for backorder.priority: 'x' - Matching variant not found"
SqlResult<core::BackorderStatus> parse_backorder_status_column(std::string_view text);
SqlResult<core::BackorderPriority> parse_backorder_priority_column(std::string_view text);

// One row selected with kBackorderColumns, read column by column; the first failure ends it.
SqlResult<core::Backorder> map_backorder_row(const Statement& row);

// Makes a new id, the creation time and a number, inserts the row ('0' fulfilled, 'pending')
// and reads it back by id with map_backorder_row. Neither begins nor ends a transaction, so the
// caller's rollback takes the row away when the read-back fails. A number that collides fails
// on the UNIQUE constraint; no second number is tried.
SqlResult<core::Backorder> insert_backorder(Connection& conn, const core::CreateBackorderInput& input);

// Row conversion of the two child tables (labels "backorder_fulfillment", "backorder_allocation").
SqlResult<core::BackorderFulfillment> map_backorder_fulfillment_row(const Statement& row);
SqlResult<core::BackorderAllocation> map_backorder_allocation_row(const Statement& row);

// Every backorder write runs its statements and its read-back in one transaction on one
// connection: a failed second statement leaves nothing of the first behind.
class BackorderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A new 'pending' backorder, priority normal when absent; nothing in it is looked up. A
    // negative quantity is InvalidInput ("quantity", "cannot be negative") before any write.
    core::Result<core::Backorder> create_backorder(const core::CreateBackorderInput& input) const;
    core::Result<std::optional<core::Backorder>> get_backorder(const core::Uuid& id) const;
    // Exact match: case and blanks count.
    core::Result<std::optional<core::Backorder>> get_backorder_by_number(std::string_view number) const;
    // The fields present; no status check. NotFound for an unknown id.
    core::Result<core::Backorder> update_backorder(const core::Uuid& id, const core::UpdateBackorderInput& input) const;
    // Critical, high, normal, then the rest; oldest `created_at` first within a rank.
    core::Result<std::vector<core::Backorder>> list_backorders(const core::BackorderFilter& filter) const;
    // From any status; the backorder's reserved allocations become released. NotFound for an
    // unknown id.
    core::Result<core::Backorder> cancel_backorder(const core::Uuid& id) const;
    core::Result<std::vector<core::Backorder>> get_backorders_for_order(const core::Uuid& order_id) const;
    core::Result<std::vector<core::Backorder>> get_backorders_for_customer(const core::Uuid& customer_id) const;
    core::Result<std::vector<core::Backorder>> get_backorders_for_sku(std::string_view sku) const;
    // One retried transaction: refuses closed backorders ("Backorder cannot be fulfilled") and
    // more than remains ("Cannot fulfill <q> - only <r> remaining"); a quantity of zero or less
    // is refused before any connection is taken.
    core::Result<core::Backorder> fulfill_backorder(const core::FulfillBackorderInput& input) const;
    // Oldest first.
    core::Result<std::vector<core::BackorderFulfillment>> get_backorder_fulfillments(const core::Uuid& id) const;
    // A 'reserved' allocation of the backorder's SKU; a pending backorder becomes allocated.
    // Neither status nor quantity is checked. Returns the allocation as built.
    core::Result<core::BackorderAllocation> allocate_backorder(const core::AllocateBackorderInput& input) const;
    // Reserved allocations only.
    core::Result<std::vector<core::BackorderAllocation>> get_backorder_allocations(const core::Uuid& id) const;
    // From any allocation status; NotFound for an unknown id.
    core::Result<core::BackorderAllocation> release_backorder_allocation(const core::Uuid& id) const;
    core::Result<core::BackorderAllocation> confirm_backorder_allocation(const core::Uuid& id) const;
    // Reserved allocations whose expiry lies before now; the number changed.
    core::Result<std::uint32_t> expire_backorder_allocations() const;
    // Reads the SKU's pending backorders and gives an empty list.
    core::Result<std::vector<core::Backorder>> scan_pending_backorders_for_sku(std::string_view sku) const;
    core::Result<core::BackorderSummary> get_backorder_summary() const;
    // Absent when the SKU has no open backorder.
    core::Result<std::optional<core::SkuBackorderSummary>> get_sku_backorder_summary(std::string_view sku) const;
    // Open backorders whose expected date has passed, earliest first.
    core::Result<std::vector<core::Backorder>> get_overdue_backorders() const;
    core::Result<std::int64_t> count_pending_backorders() const;
};

}  // namespace velmora::db
