// The storage side of backorder records: the column parsers and row mapping of `backorders`,
// and the insert of one new backorder on a connection the caller holds (order creation runs
// it inside the order's own transaction). Not the backorder operations of fulfilment, which
// BackorderRepository gains with that domain.
//
// Table (migration 022): backorders, 17 columns. Quantities are exact decimal text, ids
// hyphenated lower-case UUIDs; inserts write RFC 3339 with "+00:00", while the update trigger
// rewrites `updated_at` as millisecond text ending in "Z". Both read back.
#pragma once

#include <string_view>

#include "core/models/backorder.hpp"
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

// Makes a new id, the creation time and a number and inserts the row ('0' fulfilled,
// 'pending'); gives the new id. Neither begins nor ends a transaction. A number that collides
// fails on the UNIQUE constraint; no second number is tried.
SqlResult<core::Uuid> insert_backorder_row(Connection& conn, const core::CreateBackorderInput& input);

// insert_backorder_row, then the row read back by id.
SqlResult<core::Backorder> insert_backorder(Connection& conn, const core::CreateBackorderInput& input);

class BackorderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;
};

}  // namespace velmora::db
