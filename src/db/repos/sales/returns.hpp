// The SQLite returns store: creation against an order's lines with the returnable rule, reads,
// the keyset listing, updates, the status steps and the seven batch operations, with the row
// readers and enumeration column parsers of returns and return_items. Not the records
// themselves (core/models/sales/returns), the events that follow a change (db/repos/sales/return_events)
// nor the Python classes; analytics reads the same tables through the readers declared here.
//
// Usage:
//   ReturnRepository repo(pool);
//   auto r = repo.create_return({.order_id = order, .reason = ReturnReason::Defective,
//                                .items = {{.order_item_id = line, .quantity = 1}}});
//   auto approved = repo.approve_return(r->id);
//
// Every write is one transaction on one connection and reads its result back before COMMIT.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/returns.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Enumeration columns and row readers ---------------------------------------------------
// A stored word that is no accepted form fails the row with the conversion message
// "Invalid <type path> for <return|return_item>.<column>: '<text>' - Matching variant not found".

SqlResult<core::ReturnStatus> parse_return_status_column(std::string_view text);
SqlResult<core::ReturnReason> parse_return_reason_column(std::string_view text);
SqlResult<core::ItemCondition> parse_item_condition_column(std::string_view text);

// A row of "SELECT * FROM returns" (columns by name), items empty; a NULL version reads as 1.
SqlResult<core::Return> map_return_row(const Statement& row);
// A row holding the eight columns of return_items.
SqlResult<core::ReturnItem> map_return_item_row(const Statement& row);

// The return row with this id (items empty); the no-rows failure when there is none.
SqlResult<core::Return> load_return_row(Connection& conn, const core::Uuid& id);
// The items of one return in insertion order.
SqlResult<std::vector<core::ReturnItem>> load_return_items(Connection& conn, const core::Uuid& return_id);
// The items of many returns (at most 1000 ids) by return id text; a return without items has
// no entry.
SqlResult<std::map<std::string, std::vector<core::ReturnItem>>> load_items_by_return_ids(
    Connection& conn, std::span<const core::Uuid> ids);

// Inside the caller's transaction: the order line's sku, name and unit price text when
// `requested` more units of it may still be returned. Every return that is neither rejected
// nor cancelled counts, earlier items of the same request too. ValidationError "Order item <id>
// not found", "Order item <id> does not belong to order <order>" or "Cannot return <n> of order
// item <id>: only <left> remain returnable (<ordered> ordered, <returned> already returned)".
struct ReturnableLine {
    std::string sku;
    std::string name;
    std::string unit_price;
};
SqlResult<ReturnableLine> check_order_item_returnable(Connection& conn, std::string_view order_id,
                                                      std::string_view order_item_id, std::int64_t requested);

// ---- The store -----------------------------------------------------------------------------

class ReturnRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A present idempotency key that a stored return holds gives that return as it is now,
    // whatever else the request says. Otherwise at least one item, each quantity above zero
    // ("Return must have at least one item", "Return item quantity must be positive, got <n>"),
    // then the order (OrderNotFound) and each line's returnable check; each item's refund is
    // unit price x quantity at the price's scale, the return's the exact sum.
    core::Result<core::Return> create_return(const core::CreateReturn& input) const;
    core::Result<std::optional<core::Return>> get_return(const core::Uuid& id) const;
    // Sets updated_at, raises version by one and writes the present fields; no status rule.
    // ReturnNotFound for an unknown id.
    core::Result<core::Return> update_return(const core::Uuid& id, const core::UpdateReturn& changes) const;
    // Newest created_at first, then the greater id; see ReturnFilter.
    core::Result<std::vector<core::Return>> list_returns(const core::ReturnFilter& filter) const;

    // From requested only: ReturnCannotBeApproved "<status>" otherwise (reject too).
    core::Result<core::Return> approve_return(const core::Uuid& id) const;
    // The reason replaces the notes, stored as given.
    core::Result<core::Return> reject_return(const core::Uuid& id, std::string_view reason) const;
    // From received or inspecting: NotPermitted "Return cannot be completed in status: <status>".
    core::Result<core::Return> complete_return(const core::Uuid& id) const;
    // From any status; the units become returnable again.
    core::Result<core::Return> cancel_return(const core::Uuid& id) const;

    // Only the filter's status counts.
    core::Result<std::int64_t> count_returns(const core::ReturnFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none.

    core::Result<core::BatchResult<core::Return>> create_returns_batch(std::vector<core::CreateReturn> items) const;
    // One transaction, no idempotency lookup (a key in use is a Conflict). Empty item lists and
    // zero quantities are stored; a negative quantity is refused as create_return refuses it.
    core::Result<std::vector<core::Return>> create_returns_batch_atomic(std::vector<core::CreateReturn> items) const;
    core::Result<core::BatchResult<core::Return>> update_returns_batch(
        std::vector<std::pair<core::Uuid, core::UpdateReturn>> items) const;
    // One transaction; the version is left as it is. ReturnNotFound for an unknown id.
    core::Result<std::vector<core::Return>> update_returns_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateReturn>> items) const;
    // Items first, then the return, whatever its status; an unknown id succeeds.
    core::Result<core::BatchResult<core::Uuid>> delete_returns_batch(std::vector<core::Uuid> ids) const;
    core::Result<void> delete_returns_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each return once with its items; unknown ids are left out.
    core::Result<std::vector<core::Return>> get_returns_by_ids(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
