// The SQLite accounts payable store: supplier bills with their items and the totals rule that
// keeps a bill's amounts in step with its items and its live payment allocations. Not the
// records (core/models/accounts_payable) nor the Python classes. Nothing here posts to the
// ledger: the ledger reads ap_bills and ap_payments as stored.
//
// Usage:
//   AccountsPayableRepository ap(pool);
//   auto bill = ap.create_bill({.supplier_id = s, .due_date = due, .items = {{.description = "bolts", ...}}});
//
// A bill is written with its items and its recomputed totals in one transaction on one
// connection, read back before COMMIT: a failing item leaves no bill behind. Arithmetic beyond
// the decimal range fails with DatabaseError "<table>.<column>: decimal overflow" and writes
// nothing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/accounts_payable.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Shared readers and the totals rule ----------------------------------------------------

// Rows of the 21 ap_bills columns and the 12 ap_bill_items columns in table order.
SqlResult<core::Bill> map_bill_row(const Statement& row);
SqlResult<core::BillItem> map_bill_item_row(const Statement& row);

// The bill and its items on the caller's connection (inside its transaction when it has one).
SqlResult<std::optional<core::Bill>> load_bill(Connection& conn, const core::Uuid& bill_id);
SqlResult<std::vector<core::BillItem>> load_bill_items(Connection& conn, const core::Uuid& bill_id);

// Rewrites subtotal (sum of item amounts), tax_amount (sum of item taxes), total_amount,
// amount_paid (allocations of payments neither voided nor failed) and amount_due (total - paid,
// not clamped) on the caller's connection, inside its transaction. The status is left alone; an
// unknown bill id changes nothing.
SqlResult<void> recalculate_bill_totals(Connection& conn, const core::Uuid& bill_id);

// Inserts one item with the next line number (highest + 1) on the caller's connection and
// returns it as stored; the totals are not recomputed.
SqlResult<core::BillItem> insert_bill_item(Connection& conn, const core::Uuid& bill_id,
                                           const core::CreateBillItem& input);

// ---- The store -----------------------------------------------------------------------------

class AccountsPayableRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A draft bill with its items (line numbers 1, 2, ...) and totals; the given number is used
    // unchanged, else a "BILL-" number. A duplicate number is Conflict.
    core::Result<core::Bill> create_bill(const core::CreateBill& input) const;
    core::Result<std::optional<core::Bill>> get_bill(const core::Uuid& id) const;
    // The number compared exactly, case included.
    core::Result<std::optional<core::Bill>> get_bill_by_number(std::string_view number) const;
    // Merges the present fields over the stored ones in any status; NotFound for an unknown id.
    core::Result<core::Bill> update_bill(const core::Uuid& id, const core::UpdateBill& input) const;
    // In line-number order; an unknown bill gives an empty list.
    core::Result<std::vector<core::BillItem>> get_bill_items(const core::Uuid& bill_id) const;
    // In any bill status; an unknown bill is the foreign key's ValidationError.
    core::Result<core::BillItem> add_bill_item(const core::Uuid& bill_id, const core::CreateBillItem& input) const;
    // NotFound for an unknown item; the other items keep their numbers.
    core::Result<void> delete_bill_item(const core::Uuid& item_id) const;
};

}  // namespace velmora::db
