// The SQLite invoice store: invoices with their lines, their totals, queries, status steps and
// payments, line edits and the seven batch operations, with the row readers and enumeration
// column parsers of the two tables. Not the records themselves (core/models/finance/invoice) nor the
// Python classes; accounts receivable reads the same rows through the readers declared here.
//
// Usage:
//   InvoiceRepository repo(pool);
//   auto inv = repo.create({.customer_id = customer, .items = {{.description = "Hours",
//                          .quantity = *Decimal::parse("2"), .unit_price = *Decimal::parse("50")}}});
//   auto paid = repo.record_payment(inv->id, {.amount = *Decimal::parse("100")});
//
// One write is one transaction on one connection, and the invoice a write returns is read back
// inside that transaction. A sum or difference that leaves the decimal range fails the write with
// DatabaseError "<table>.<column>: decimal overflow" and writes nothing.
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
#include "core/models/finance/invoice.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Enumeration columns and row readers ---------------------------------------------------
// A word that is none of the values fails the row with the conversion message
// "Invalid <type name> for invoice.<column>: '<text>' - Unknown invoice <status|type>: <text>".

SqlResult<core::InvoiceStatus> parse_invoice_status_column(std::string_view text);
SqlResult<core::InvoiceType> parse_invoice_type_column(std::string_view text);
// The status word read outside a row: the same message as DatabaseError.
core::Result<core::InvoiceStatus> parse_invoice_status_value(std::string_view text);

// A row of "SELECT * FROM invoices" (columns by name; other columns ignored), items empty.
SqlResult<core::Invoice> map_invoice_row(const Statement& row);
// A row of "SELECT * FROM invoice_items".
SqlResult<core::InvoiceItem> map_invoice_item_row(const Statement& row);

// The invoice row with this id; the no-rows failure when there is none.
SqlResult<core::Invoice> query_invoice_row(Connection& conn, const core::Uuid& id);
// The invoice's lines by sort_order; an id without lines (or without invoice) gives none.
SqlResult<std::vector<core::InvoiceItem>> load_invoice_items(Connection& conn, const core::Uuid& id);
// The invoice with its lines, or none.
SqlResult<std::optional<core::Invoice>> load_invoice_with_items(Connection& conn, const core::Uuid& id);
// The lines of many invoices, by invoice id text, each list by sort_order; 500 ids per query.
// An invoice without lines has no entry.
SqlResult<std::map<std::string, std::vector<core::InvoiceItem>>> load_items_for_invoices(
    Connection& conn, std::span<const core::Uuid> ids);

// Rewrites subtotal (the rounded sum of the line totals), total (subtotal - discount + tax +
// shipping, rounded) and balance_due (total - amount_paid, rounded) and updated_at, inside the
// caller's transaction. The status is never touched. NotFound for an unknown id.
SqlResult<void> recalculate_invoice_totals(Connection& conn, const core::Uuid& id);

// ---- The store -----------------------------------------------------------------------------

class InvoiceRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A new draft with its lines: line totals and header amounts rounded to two places, totals
    // derived from them. Nothing of the input is looked up or checked.
    core::Result<core::Invoice> create(const core::CreateInvoice& input) const;
    core::Result<std::optional<core::Invoice>> get(const core::Uuid& id) const;
    core::Result<std::optional<core::Invoice>> get_by_number(std::string_view invoice_number) const;
    // Present fields replace the stored ones (amounts unrounded), then the totals are derived
    // again; the status stays whatever the balance becomes.
    core::Result<core::Invoice> update(const core::Uuid& id, const core::UpdateInvoice& input) const;
    // Newest invoice_date first; see InvoiceFilter for what runs in SQL and what in memory.
    core::Result<std::vector<core::Invoice>> list(core::InvoiceFilter filter) const;
    core::Result<std::vector<core::Invoice>> list_for_customer(const core::Uuid& customer_id) const;
    core::Result<std::vector<core::Invoice>> list_for_order(const core::Uuid& order_id) const;
    // Drafts only: ValidationError "Can only delete draft invoices" otherwise.
    core::Result<void> delete_invoice(const core::Uuid& id) const;

    // The status steps apply from any status.
    core::Result<core::Invoice> send(const core::Uuid& id) const;
    // Only a sent invoice becomes viewed; viewed_at is set once, whatever the status.
    core::Result<core::Invoice> mark_viewed(const core::Uuid& id) const;
    // amount_paid += amount (rounded), balance = total - paid (rounded); paid at a balance of 0
    // or less (paid_at now), else partially_paid; from any status. Retried on a busy database.
    // ValidationError "Invoice payment amount must be positive" for an amount of 0 or less.
    core::Result<core::Invoice> record_payment(const core::Uuid& id, const core::RecordInvoicePayment& payment) const;
    core::Result<core::Invoice> void_invoice(const core::Uuid& id) const;
    core::Result<core::Invoice> mark_written_off(const core::Uuid& id) const;
    core::Result<core::Invoice> mark_disputed(const core::Uuid& id) const;

    // Lines one at a time, on an invoice in any status. The line total here is exact (not
    // rounded), and the invoice's totals stay until recalculate_totals or update runs.
    // An unknown invoice is refused by the foreign key (ValidationError).
    core::Result<core::InvoiceItem> add_item(const core::Uuid& invoice_id, const core::CreateInvoiceItem& item) const;
    // Replaces sku, description, amounts, unit and sort_order (absent ones become NULL or 0).
    core::Result<core::InvoiceItem> update_item(const core::Uuid& item_id, const core::CreateInvoiceItem& item) const;
    // Removing nothing is success.
    core::Result<void> remove_item(const core::Uuid& item_id) const;
    core::Result<std::vector<core::InvoiceItem>> get_items(const core::Uuid& invoice_id) const;
    core::Result<core::Invoice> recalculate_totals(const core::Uuid& id) const;

    core::Result<std::vector<core::Invoice>> get_overdue() const;
    // Only customer_id, status and overdue count; every other criterion is ignored.
    core::Result<std::int64_t> count(core::InvoiceFilter filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none. The per-item forms run the single
    // operation per item and report per item; the _atomic forms run in one transaction.

    core::Result<core::BatchResult<core::Invoice>> create_batch(std::vector<core::CreateInvoice> items) const;
    // Unlike create, amounts and line totals are stored exactly as given or computed; only the
    // derived totals are rounded. Lines come back in input order.
    core::Result<std::vector<core::Invoice>> create_batch_atomic(std::vector<core::CreateInvoice> items) const;
    core::Result<core::BatchResult<core::Invoice>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateInvoice>> items) const;
    // A missing id fails the whole batch with NotFound.
    core::Result<std::vector<core::Invoice>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateInvoice>> items) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    // All listed drafts or nothing; unknown ids are passed over. A non-draft refuses the batch:
    // "Can only delete draft invoices. Invoice <id> has status <stored status>".
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each invoice once with its lines; unknown ids are left out.
    core::Result<std::vector<core::Invoice>> get_by_ids(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
