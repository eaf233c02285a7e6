// The SQLite store of transfer orders and their lines: creation, lookup, lists that load the
// lines in chunks, shipping, line receiving and cancelling. Not the records
// (core/models/inventory/transfer_order) nor the Python classes. Every write is one retried immediate
// transaction that reads the order back before COMMIT; nothing here looks up a warehouse or a
// product or touches stock.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/transfer_order.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// One row of "SELECT *" over the table, columns by name; messages name "transfer_order" and
// "transfer_order_item". The order's items stay empty.
SqlResult<core::TransferOrder> transfer_order_from_row(const Statement& row);
SqlResult<core::TransferOrderItem> transfer_order_item_from_row(const Statement& row);
// The order with its lines by sku, on the caller's connection (inside its transaction when
// there is one), or none.
SqlResult<std::optional<core::TransferOrder>> load_transfer_order(Connection& c, const core::Uuid& id);

class TransferOrderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A draft numbered "TO-" + eight characters of its id. Equal warehouses are refused before
    // an empty line list; line quantities are stored as given.
    core::Result<core::TransferOrder> create(const core::CreateTransferOrder& input) const;
    core::Result<std::optional<core::TransferOrder>> get(const core::Uuid& id) const;
    // Newest created_at first; 500 by default, at most 1000; each with its own lines.
    core::Result<std::vector<core::TransferOrder>> list(const core::TransferOrderFilter& filter) const;
    // From any status, a cancelled or received order included: in transit, every line shipped
    // in full, shipped_at renewed.
    core::Result<core::TransferOrder> ship(const core::Uuid& id) const;
    // A positive quantity, never past the line's quantity; the status follows the order's
    // totals (a cancelled order keeps its status, the line is updated all the same).
    core::Result<core::TransferOrder> receive_line(const core::Uuid& id, const core::Uuid& item_id,
                                                   const primitives::Decimal& quantity) const;
    // Refused once received or cancelled; the status is tested inside the write.
    core::Result<core::TransferOrder> cancel(const core::Uuid& id) const;
};

}  // namespace velmora::db
