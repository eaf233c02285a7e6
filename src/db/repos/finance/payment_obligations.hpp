// The SQLite store of supplier payment obligations: creation, reads, payments against the
// outstanding balance, status changes, bill links and the dashboard, with the row reader of
// `payment_obligations`. Not the records (core/models/finance/payment_obligation) nor the Python
// classes. Suppliers, purchase orders and bills are stored by id and never looked up.
//
// Usage:
//   PaymentObligationRepository repo(pool);
//   auto o = repo.create_obligation({.supplier_id = s, .amount = *Decimal::parse("100.00"),
//                                    .due_date = *Date::from_ymd(2024, 6, 30)});
//   auto paid = repo.record_obligation_payment(o->id, *Decimal::parse("40"));
//
// Every write is one retried immediate transaction whose result is read back inside it.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/payment_obligation.hpp"
#include "db/pool.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Table "payment_obligation" and column "status" are fixed in the message.
SqlResult<core::PaymentObligationStatus> parse_obligation_status_column(std::string_view text);
// A row of `payment_obligations`, columns by name; messages name the table "payment_obligation".
SqlResult<core::PaymentObligation> obligation_from_row(const Statement& row);

class PaymentObligationRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Pending, nothing paid, no bills; ValidationError "payment obligation amount must be
    // positive" for an amount of zero or less, before any database work.
    core::Result<core::PaymentObligation> create_obligation(const core::CreatePaymentObligation& input) const;
    core::Result<std::optional<core::PaymentObligation>> get_obligation(const core::Uuid& id) const;
    // Earliest due date first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::PaymentObligation>> list_payment_obligations(
        const core::PaymentObligationFilter& filter) const;
    // Checks in this order: amount above zero (ValidationError "payment amount must be
    // positive"), the obligation exists (NotFound), not cancelled (Conflict "cannot pay a
    // cancelled obligation"), at most the outstanding balance (ValidationError "payment <amount>
    // exceeds outstanding balance <balance>"). Then paid when nothing remains, else
    // partially paid.
    core::Result<core::PaymentObligation> record_obligation_payment(const core::Uuid& id,
                                                                    const core::Decimal& amount) const;
    // Any status from any status; amount_paid is not touched.
    core::Result<core::PaymentObligation> set_obligation_status(const core::Uuid& id,
                                                                core::PaymentObligationStatus status) const;
    // Appends the bill unless already linked; updated_at moves either way.
    core::Result<core::PaymentObligation> link_bill(const core::Uuid& id, const core::Uuid& bill_id) const;
    // Over every pending, scheduled and partially paid obligation: their count and outstanding
    // sum, and of those with a balance due before `today` the count and sum.
    core::Result<core::PaymentObligationDashboard> obligation_dashboard(const core::Date& today) const;

};

}  // namespace velmora::db
