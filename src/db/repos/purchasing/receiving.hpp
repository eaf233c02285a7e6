// The SQLite store of goods receiving: receipts and their numbered lines, the receiving workflow,
// put-away tasks and receipts made from purchase orders, with the row readers of `receipts`,
// `receipt_items` and `put_aways`. Not the records (core/models/purchasing/receiving) nor the Python classes.
//
// Usage:
//   ReceivingRepository repo(pool);
//   auto r = repo.create_receipt({.warehouse_id = 1, .items = {{.sku = "A-1", .expected_quantity = ten}}});
//   auto lines = repo.get_receipt_items(r->id);
//   repo.receive_items({.receipt_id = r->id, .items = {{.receipt_item_id = (*lines)[0].id,
//                                                       .received_quantity = four}}});
//
// Every write runs in one immediate transaction on one connection and reads its record back
// before COMMIT, so a failure part-way leaves nothing behind. Nothing here moves stock, touches
// a purchase order or publishes an event.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/purchasing/receiving.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row readers: one row of "SELECT *" over the table, columns by name -------------------
// Messages name the tables "receipt", "receipt_item" and "put_away".
SqlResult<core::Receipt> receipt_from_row(const Statement& row);
SqlResult<core::ReceiptItem> receipt_item_from_row(const Statement& row);
SqlResult<core::PutAway> put_away_from_row(const Statement& row);

// ---- Routines on a connection the caller holds ----
SqlResult<std::optional<core::Receipt>> find_receipt(Connection& c, const core::Uuid& id);
// By line number; empty for an unknown receipt.
SqlResult<std::vector<core::ReceiptItem>> load_receipt_items(Connection& c, const core::Uuid& receipt_id);
// The receipt and its lines as created, numbered from 1, read back on `c`.
SqlResult<core::Receipt> insert_receipt(Connection& c, const core::CreateReceipt& input);

class ReceivingRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Receipts ----
    // A line expecting less than zero is InvalidInput ("expected_quantity", "cannot be
    // negative"), the first such line, before any database work; zero passes. A generated
    // "RCV-" number unless one is given (a clash is Conflict); expected quantity is the exact
    // sum of the lines'; an unknown warehouse is "FOREIGN KEY constraint failed".
    core::Result<core::Receipt> create_receipt(core::CreateReceipt input) const;
    core::Result<std::optional<core::Receipt>> get_receipt(const core::Uuid& id) const;
    // Exact, case-sensitive number.
    core::Result<std::optional<core::Receipt>> get_receipt_by_number(std::string_view number) const;
    // Given fields replace the stored ones, absent ones are kept; any status.
    core::Result<core::Receipt> update_receipt(const core::Uuid& id, core::UpdateReceipt input) const;
    // Newest created_at first; 500 rows by default, at most 1000.
    core::Result<std::vector<core::Receipt>> list_receipts(const core::ReceiptFilter& filter,
                                                           RowScope scope = RowScope::Page) const;
    // Only while expected; lines and put-aways go with it.
    core::Result<void> delete_receipt(const core::Uuid& id) const;

    // ---- Workflow ----
    core::Result<core::Receipt> start_receiving(const core::Uuid& id) const;
    // Adds each entry to its line (which must belong to the receipt), sets the line status and
    // recomputes the receipt's expected and received totals; an expected receipt starts.
    core::Result<core::Receipt> receive_items(core::ReceiveItems input) const;
    // in_progress → received; every line not rejected becomes received.
    core::Result<core::Receipt> complete_receiving(const core::Uuid& id) const;
    // From expected or in_progress only; lines are left as they are.
    core::Result<core::Receipt> cancel_receipt(const core::Uuid& id) const;
    core::Result<std::vector<core::ReceiptItem>> get_receipt_items(const core::Uuid& receipt_id) const;
    // Honours warehouse_id and status only.
    core::Result<std::int64_t> count_receipts(const core::ReceiptFilter& filter) const;

    // ---- Put-away tasks: no operation looks at the current status ----
    core::Result<core::PutAway> create_put_away(core::CreatePutAway input) const;
    core::Result<std::optional<core::PutAway>> get_put_away(const core::Uuid& id) const;
    // Oldest first; a limit only when given, never capped.
    core::Result<std::vector<core::PutAway>> list_put_aways(const core::PutAwayFilter& filter) const;
    core::Result<core::PutAway> assign_put_away(const core::Uuid& id, std::string assignee) const;
    core::Result<core::PutAway> start_put_away(const core::Uuid& id) const;
    // Also sets the receipt's put_away_quantity to the exact sum of its completed tasks.
    core::Result<core::PutAway> complete_put_away(core::CompletePutAway input) const;
    core::Result<core::PutAway> cancel_put_away(const core::Uuid& id) const;
    core::Result<std::vector<core::PutAway>> get_pending_put_aways(const core::Uuid& receipt_id) const;
    // Honours receipt_id and status only.
    core::Result<std::int64_t> count_put_aways(const core::PutAwayFilter& filter) const;

    // An expected receipt with one line per order line (ordered quantity, unit cost, name as
    // description), the order's supplier and the note "Created from PO <id>". An order that is
    // not stored gives a receipt without lines or supplier.
    core::Result<core::Receipt> create_receipt_from_po(const core::Uuid& purchase_order_id,
                                                       std::int32_t warehouse_id) const;

    // ---- Batches, without a size cap ----
    core::Result<core::BatchResult<core::Receipt>> create_receipts_batch(std::vector<core::CreateReceipt> inputs) const;
    // The receipts found, in the order of the ids; unknown ids skipped.
    core::Result<std::vector<core::Receipt>> get_receipts_batch(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
