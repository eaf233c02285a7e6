// The SQLite accounts receivable store: aging, collections and dunning, write-offs, credit memos
// and their application, payment applications, customer summaries and statements, days sales
// outstanding and days to pay, over the invoices table and the five ar_* tables. Not the records
// (core/models/finance/accounts_receivable) nor the Python classes. Nothing here posts to the ledger: the
// ledger reads write-offs, invoices and payments as stored.
//
// Usage:
//   AccountsReceivableRepository ar(pool);
//   auto memo = ar.create_credit_memo({.customer_id = c, .amount = *Decimal::parse("100")});
//   auto after = ar.apply_credit_memo({.credit_memo_id = memo->id, .invoice_id = inv, .amount = ...});
//
// Every write is one transaction on one connection, and every settlement change recomputes the
// invoice inside it. A sum, quotient or product beyond the decimal range fails with
// DatabaseError "<table>.<column>: decimal overflow" and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/accounts_receivable.hpp"
#include "core/models/finance/invoice.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Shared readers and the settlement rule ------------------------------------------------

// The customer of an invoice on the caller's connection; the no-rows failure (NotFound) when
// there is no such invoice.
SqlResult<core::Uuid> get_invoice_customer_id(Connection& conn, const core::Uuid& invoice_id);

// Rewrites amount_paid (payment + credit memo applications), balance_due (total - paid, not
// clamped) and status (paid at a balance of 0 or less, else partially_paid when anything is
// paid, else sent) on the caller's connection, inside its transaction; the status replaces
// whatever the invoice held. NotFound for an unknown invoice.
SqlResult<void> recompute_invoice_settlement(Connection& conn, const core::Uuid& invoice_id);

// Rows of the 14 ar_credit_memos columns in table order, of the 13 ar_write_offs columns and of
// the 13 ar_collection_activities columns; of the six ar_payment_applications columns.
SqlResult<core::CreditMemo> map_credit_memo_row(const Statement& row);
SqlResult<core::WriteOff> map_write_off_row(const Statement& row);
SqlResult<core::CollectionActivity> map_collection_activity_row(const Statement& row);
SqlResult<core::PaymentApplication> map_payment_application_row(const Statement& row);

// ---- The store -----------------------------------------------------------------------------

class AccountsReceivableRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Aging. An invoice is open when its status is not paid, voided or written_off and its
    // balance is above zero; each call ages against one reading of the clock.
    // The summary parses every due date before it looks at the balance, so an unreadable due
    // date fails it even at a balance of 0; the customer forms skip such a row.
    core::Result<core::AgingSummary> get_aging_summary() const;
    // None when no customers row has this id.
    core::Result<std::optional<core::CustomerAging>> get_customer_aging(const core::Uuid& customer_id) const;
    // One entry per customer with open invoices, filtered (overdue_only, min_balance, bucket),
    // largest total first, equal totals by customer id, then offset and limit (no default).
    core::Result<std::vector<core::CustomerAging>> get_aging_report(const core::AgingReportFilter& filter) const;

    // Collections.
    // NotFound for an unknown invoice; the record is built from the input, both dates now.
    core::Result<core::CollectionActivity> create_collection_activity(
        const core::CreateCollectionActivityInput& input) const;
    // Newest activity date first; no default limit; an offset alone skips without bounding.
    core::Result<std::vector<core::CollectionActivity>> list_collection_activities(
        const core::CollectionActivityFilter& filter) const;
    // An unknown invoice changes nothing and is no error.
    core::Result<void> update_collection_status(const core::Uuid& invoice_id, core::CollectionStatus status) const;
    // Open invoices past due (text against datetime('now')) not dunned in the last 7 days,
    // oldest due first, with a balance above zero.
    core::Result<std::vector<core::Invoice>> get_invoices_for_dunning() const;
    // Stamps the invoice, moves its collection status and logs the activity in one write;
    // NotFound (nothing written) for an unknown invoice.
    core::Result<core::CollectionActivity> send_dunning_letter(const core::Uuid& invoice_id,
                                                               core::DunningLetterType letter,
                                                               std::optional<std::string> performed_by) const;

    // Write-offs. The amount is stored as given; the invoice becomes written_off whatever it was.
    // Conflict "Invoice not found or already written off" for an invoice written off already.
    core::Result<core::WriteOff> create_write_off(const core::CreateWriteOffInput& input) const;
    core::Result<std::optional<core::WriteOff>> get_write_off(const core::Uuid& id) const;
    // Newest write-off date first; reversed ones only with include_reversed.
    core::Result<std::vector<core::WriteOff>> list_write_offs(const core::WriteOffFilter& filter) const;
    // ValidationError "Write-off already reversed"; the invoice goes back to overdue.
    core::Result<core::WriteOff> reverse_write_off(const core::Uuid& id) const;

    // Credit memos. Creation checks only that the amount is not negative (InvalidInput
    // "amount", "cannot be negative", nothing written) and the database's constraints.
    core::Result<core::CreditMemo> create_credit_memo(const core::CreateCreditMemoInput& input) const;
    core::Result<std::optional<core::CreditMemo>> get_credit_memo(const core::Uuid& id) const;
    core::Result<std::optional<core::CreditMemo>> get_credit_memo_by_number(std::string_view number) const;
    // Newest issue first; with has_unapplied_balance the limit counts the kept memos.
    core::Result<std::vector<core::CreditMemo>> list_credit_memos(const core::CreditMemoFilter& filter) const;
    // Checks the amount, the memo, the customer and the invoice balance (see the .cpp for the
    // order), then writes the application, the memo and the invoice settlement in one write.
    core::Result<core::CreditMemo> apply_credit_memo(const core::ApplyCreditMemoInput& input) const;
    // ValidationError "Cannot void credit memo with applications"; Conflict "Credit memo not
    // found or already voided". The amounts stay.
    core::Result<core::CreditMemo> void_credit_memo(const core::Uuid& id) const;
    // Every memo of the customer with an unapplied amount above zero, voided ones included.
    core::Result<std::vector<core::CreditMemo>> get_unapplied_credit_memos(const core::Uuid& customer_id) const;

    // Payment applications: all in one write, each checked against the balance the earlier
    // ones left; an unknown payment fails at COMMIT on its foreign key.
    core::Result<std::vector<core::PaymentApplication>> apply_payment(const core::ApplyPaymentInput& input) const;
    // By created_at, then id.
    core::Result<std::vector<core::PaymentApplication>> get_payment_applications(const core::Uuid& payment_id) const;
    // Deletes and recomputes the invoice in one write; NotFound for an unknown application.
    core::Result<void> delete_payment_application(const core::Uuid& id) const;

    // Summaries and statements. None for an unknown customer.
    core::Result<std::optional<core::CustomerArSummary>> get_customer_ar_summary(const core::Uuid& customer_id) const;
    // Bounds inclusive; lines by date (invoice lines before payment lines at one instant), the
    // running balance accumulated in that order. NotFound for an unknown customer.
    core::Result<core::CustomerStatement> get_customer_statement(const core::CustomerStatementRequest& request) const;
    core::Result<core::Decimal> get_total_outstanding() const;
    // Receivables / sales of the last `days` days x days; 0 without sales (negative days give none).
    core::Result<core::Decimal> get_dso(std::int32_t days) const;
    // The mean of (application date - invoice date) in days over the customer's paid invoices,
    // truncated; none without such an application.
    core::Result<std::optional<std::int32_t>> get_average_days_to_pay(const core::Uuid& customer_id) const;
    // The summaries of the customers that exist, in the order of the ids.
    core::Result<std::vector<core::CustomerArSummary>> get_customer_ar_summaries(
        const std::vector<core::Uuid>& customer_ids) const;
};

}  // namespace velmora::db
