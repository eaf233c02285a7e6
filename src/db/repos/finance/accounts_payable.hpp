// The SQLite accounts payable store: supplier bills with their items and the totals rule that
// keeps a bill's amounts in step with its items and its live payment allocations, bill queries
// and status changes, payments allocated across bills (recording, voiding, clearing), payment
// runs, the payables aging and the bulk operations. Not the records
// (core/models/finance/accounts_payable), the three-way match (db/three_way_match) nor the Python
// classes. Nothing here posts to the ledger: the ledger reads ap_bills and ap_payments as
// stored.
//
// Usage:
//   AccountsPayableRepository ap(pool);
//   auto bill = ap.create_bill({.supplier_id = s, .due_date = due, .items = {{.description = "bolts", ...}}});
//
// Every write is one transaction on one connection, read back before COMMIT: a failing item
// leaves no bill behind, a refused allocation no payment, a bad bill id no half-made run.
// Arithmetic beyond the decimal range fails with DatabaseError "<table>.<column>: decimal
// overflow" and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/accounts_payable.hpp"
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

// The bill a write requires, on the caller's connection: none is the no-rows failure (NotFound).
SqlResult<core::Bill> get_bill_on_connection(Connection& conn, const core::Uuid& bill_id);

// Rows of ap_payments, ap_payment_allocations and ap_payment_runs read by column name (so
// "SELECT *" and "SELECT p.*" both serve); failures carry the labels "bill_payment",
// "payment_allocation" and "payment_run".
SqlResult<core::BillPayment> map_bill_payment_row(const Statement& row);
SqlResult<core::PaymentAllocation> map_payment_allocation_row(const Statement& row);
SqlResult<core::PaymentRun> map_payment_run_row(const Statement& row);

// The stored method (untrimmed, ASCII case ignored) under the caller's label, and the stored
// payment status (trimmed, ASCII case ignored) under "bill_payment".
SqlResult<core::PaymentMethodAP> parse_payment_method_ap_column(std::string_view text, std::string_view label);
SqlResult<core::PaymentStatusAP> parse_payment_status_ap_column(std::string_view text);

// The supplier, status and method conditions of a payment filter, each with its parameter;
// the payment list and count share them.
void append_bill_payment_filter(std::string& sql, SqlParams& params, const core::BillPaymentFilter& filter);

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

    // Bill queries: the SQL conditions of the filter in due-date order, then the amount range,
    // then (the list only) the offset and the limit, applied to the rows read.
    core::Result<std::vector<core::Bill>> list_bills(const core::BillFilter& filter) const;
    core::Result<std::uint64_t> count_bills(const core::BillFilter& filter) const;
    // Due before datetime('now') compared as text, neither paid nor cancelled, by due date.
    core::Result<std::vector<core::Bill>> get_overdue_bills() const;
    // Due on or before datetime('now', '+N days') as text, neither paid nor cancelled.
    core::Result<std::vector<core::Bill>> get_bills_due_within_days(std::int32_t days) const;

    // Status changes. Approve moves only a draft or pending bill (any other comes back
    // unchanged); cancel and dispute accept any status. DatabaseError "Failed to approve bill"
    // (cancel, dispute) for an unknown id.
    core::Result<core::Bill> approve_bill(const core::Uuid& id) const;
    core::Result<core::Bill> cancel_bill(const core::Uuid& id) const;
    core::Result<core::Bill> dispute_bill(const core::Uuid& id) const;
    // Only a draft (ValidationError "Can only delete draft bills"); NotFound for an unknown id;
    // the items go with it.
    core::Result<void> delete_bill(const core::Uuid& id) const;

    // Payments. create_payment checks the amount, the allocations and their total before the
    // write, then each distinct bill (exists, same supplier, approved / partially_paid /
    // overdue, its allocations at most its amount_due), stores the pending payment with its
    // allocations and moves each bill to paid or partially_paid.
    core::Result<core::BillPayment> create_payment(const core::CreateBillPayment& input) const;
    core::Result<std::optional<core::BillPayment>> get_payment(const core::Uuid& id) const;
    core::Result<std::optional<core::BillPayment>> get_payment_by_number(std::string_view number) const;
    // Newest payment_date first; limit and offset written into the SQL, no default, no cap.
    core::Result<std::vector<core::BillPayment>> list_payments(const core::BillPaymentFilter& filter) const;
    // Voids, deletes its allocations and recomputes each bill it paid (paid, partially_paid,
    // overdue kept, else approved); Conflict "Payment not found or already voided".
    core::Result<core::BillPayment> void_payment(const core::Uuid& id) const;
    // Any status becomes cleared; DatabaseError "Failed to clear payment" for an unknown id.
    core::Result<core::BillPayment> clear_payment(const core::Uuid& id) const;
    core::Result<std::vector<core::PaymentAllocation>> get_payment_allocations(const core::Uuid& payment_id) const;
    // One entry per allocation to the bill: a payment that allocated twice is listed twice.
    core::Result<std::vector<core::BillPayment>> get_bill_payments(const core::Uuid& bill_id) const;
    // Supplier, status and method only: the date bounds and paging play no part.
    core::Result<std::uint64_t> count_payments(const core::BillPaymentFilter& filter) const;

    // Payment runs: bookkeeping only, no payment is made and no bill changes. The run sums the
    // amount_due of the bills found and counts every id given; a repeated id (Conflict) or an
    // unknown one (ValidationError) leaves no run.
    core::Result<core::PaymentRun> create_payment_run(const core::CreatePaymentRun& input) const;
    core::Result<std::optional<core::PaymentRun>> get_payment_run(const core::Uuid& id) const;
    // Newest created first; limit and offset written into the SQL, no default, no cap.
    core::Result<std::vector<core::PaymentRun>> list_payment_runs(const core::PaymentRunFilter& filter) const;
    // From any status; DatabaseError "Failed to approve run" (process, cancel) for an unknown id.
    core::Result<core::PaymentRun> approve_payment_run(const core::Uuid& id, std::string_view approved_by) const;
    core::Result<core::PaymentRun> process_payment_run(const core::Uuid& id) const;
    core::Result<core::PaymentRun> cancel_payment_run(const core::Uuid& id) const;
    core::Result<std::vector<core::Bill>> get_payment_run_bills(const core::Uuid& run_id) const;

    // Aging over the open bills (neither paid nor cancelled), negative amounts included,
    // against one reading of the clock.
    core::Result<core::ApAgingSummary> get_aging_summary() const;
    // None when no suppliers row has the id.
    core::Result<std::optional<core::SupplierAging>> get_supplier_aging(const core::Uuid& supplier_id) const;
    core::Result<core::Decimal> get_total_outstanding() const;
    // Each bill created on its own, any number of them; a failure is reported at its index.
    core::Result<core::BatchResult<core::Bill>> create_bills_batch(std::vector<core::CreateBill> inputs) const;
    // In the order asked; unknown ids skipped, repeated ids repeated.
    core::Result<std::vector<core::Bill>> get_bills_by_ids(const std::vector<core::Uuid>& ids) const;
};

}  // namespace velmora::db
