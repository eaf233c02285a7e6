// The SQLite payment store: payments with idempotency keys, refunds under the refund rule,
// customers' stored payment methods and the payment batch operations, with the row readers
// and enumeration column parsers of those tables. Not the records themselves
// (core/models/finance/payment) and not the Python classes.
//
// Usage:
//   PaymentRepository repo(pool);
//   auto p = repo.create_payment({.amount = *Decimal::parse("100"), .idempotency_key = "k1"});
//   auto r = repo.create_refund({.payment_id = p->id, .amount = *Decimal::parse("40")});
//
// A store object holds one reference to the connection pool and nothing else; every
// operation takes its own connection. One write is one transaction on one connection, and
// the record a write returns is read back inside that transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/payment.hpp"
#include "db/pool.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Enumeration columns -------------------------------------------------------------------
// A text that is no form or alias fails the row with the conversion message
// "Invalid <type name> for <table>.<column>: '<text>' - Matching variant not found".

// Table "payment" and column "status" are fixed.
SqlResult<core::PaymentTransactionStatus> parse_payment_status_column(std::string_view text);
SqlResult<core::PaymentMethodType> parse_payment_method_type_column(std::string_view text, std::string_view table,
                                                                    std::string_view column);
// Column "card_brand".
SqlResult<core::CardBrand> parse_card_brand_column(std::string_view text, std::string_view table);
// Column "blockchain_network".
SqlResult<core::BlockchainNetwork> parse_blockchain_network_column(std::string_view text, std::string_view table);
// Column "stablecoin_type".
SqlResult<core::StablecoinType> parse_stablecoin_type_column(std::string_view text, std::string_view table);
// Table "refund" and column "status" are fixed.
SqlResult<core::RefundStatus> parse_refund_status_column(std::string_view text);

// ---- Row readers (columns looked up by name) -----------------------------------------------

// A row of `payments`; messages name the table "payment". The nine crypto fields are read
// when the row has columns of those names and are absent otherwise.
SqlResult<core::Payment> map_payment_row(const Statement& row);
// A row of `refunds`; messages name the table "refund".
SqlResult<core::Refund> map_refund_row(const Statement& row);
// A row of `payment_methods`; messages name the table "payment_method".
SqlResult<core::PaymentMethod> map_payment_method_row(const Statement& row);

// ---- The store -----------------------------------------------------------------------------

class PaymentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Payments. None of these checks amounts, currencies or status changes.

    // A new pending payment; with an idempotency key that is already stored, that stored
    // payment unchanged (nothing compared, nothing written).
    core::Result<core::Payment> create_payment(const core::CreatePayment& input) const;
    core::Result<std::optional<core::Payment>> get_payment(const core::Uuid& id) const;
    core::Result<std::optional<core::Payment>> get_payment_by_number(std::string_view payment_number) const;
    // External ids are not unique: whichever matching row SQLite yields first.
    core::Result<std::optional<core::Payment>> get_payment_by_external_id(std::string_view external_id) const;
    // Absent fields keep their stored values. NotFound for an unknown id.
    core::Result<core::Payment> update_payment(const core::Uuid& id, const core::UpdatePayment& input) const;
    // Newest created_at first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::Payment>> list_payments(const core::PaymentFilter& filter) const;
    core::Result<std::vector<core::Payment>> get_payments_for_order(const core::Uuid& order_id) const;
    core::Result<std::vector<core::Payment>> get_payments_for_invoice(const core::Uuid& invoice_id) const;
    core::Result<core::Payment> mark_payment_processing(const core::Uuid& id) const;
    // Status completed; paid_at and updated_at both the same new instant.
    core::Result<core::Payment> mark_payment_completed(const core::Uuid& id) const;
    // Status failed with the reason; an absent code clears an earlier one.
    core::Result<core::Payment> mark_payment_failed(const core::Uuid& id, std::string_view reason,
                                                    std::optional<std::string> code) const;
    core::Result<core::Payment> cancel_payment(const core::Uuid& id) const;

    // Refunds.

    // A new pending refund of at most amount - amount_refunded - the outstanding (pending and
    // processing) refunds; with an idempotency key that is already stored, that refund
    // unchanged, the rule not run. The payment row is not changed.
    core::Result<core::Refund> create_refund(const core::CreateRefund& input) const;
    core::Result<std::optional<core::Refund>> get_refund(const core::Uuid& id) const;
    // Newest first, all of them.
    core::Result<std::vector<core::Refund>> get_refunds_for_payment(const core::Uuid& payment_id) const;
    // pending or processing: completed, its amount added to the payment's amount_refunded and
    // the payment partially_refunded or refunded. completed: unchanged. failed or cancelled:
    // ValidationError "Cannot complete a <status> refund".
    core::Result<core::Refund> complete_refund(const core::Uuid& id) const;
    // Failed with the reason; the payment is not touched. A completed refund is refused with
    // ValidationError "Cannot fail a completed refund", since its amount is already counted
    // in the payment's amount_refunded.
    core::Result<core::Refund> fail_refund(const core::Uuid& id, std::string_view reason) const;

    // Stored payment methods; a customer has at most one default.

    // With is_default true the customer's other methods stop being default.
    core::Result<core::PaymentMethod> create_payment_method(const core::CreatePaymentMethod& input) const;
    // The default first, then newest first.
    core::Result<std::vector<core::PaymentMethod>> get_payment_methods(const core::Uuid& customer_id) const;
    // Removing nothing is success; deleting the default promotes nothing.
    core::Result<void> delete_payment_method(const core::Uuid& id) const;
    // Clears every default of the customer, then sets the one method if it is the customer's.
    core::Result<void> set_default_payment_method(const core::Uuid& customer_id, const core::Uuid& method_id) const;

    // Counts every matching payment; limit and offset are ignored.
    core::Result<std::int64_t> count_payments(const core::PaymentFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none. The per-item forms run each item as
    // the single operation does and report per item; the _atomic forms run in one transaction
    // and fail as a whole.

    core::Result<core::BatchResult<core::Payment>> create_batch(std::vector<core::CreatePayment> items) const;
    // No idempotency lookup: a key already stored or repeated in the batch is Conflict. The
    // records are built in memory and so carry the input's crypto fields.
    core::Result<std::vector<core::Payment>> create_batch_atomic(std::vector<core::CreatePayment> items) const;
    core::Result<core::BatchResult<core::Payment>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdatePayment>> items) const;
    core::Result<std::vector<core::Payment>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdatePayment>> items) const;
    // Only the payment row goes; a payment with refunds is refused by the foreign key.
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    // The listed payments' refunds go first, then the payments; unknown ids are ignored.
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each payment once; unknown ids are left out.
    core::Result<std::vector<core::Payment>> get_by_ids(std::vector<core::Uuid> ids) const;

};

}  // namespace velmora::db
