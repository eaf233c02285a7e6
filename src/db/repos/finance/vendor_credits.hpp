// The SQLite store of vendor credits: creation, reads, applications against bills or payment
// obligations, their reversal and cancellation, with the row readers of `vendor_credits` and
// `vendor_credit_applications`. Not the records (core/models/finance/vendor_credit) nor the Python
// classes. Targets are recorded by kind and id only: no bill or obligation is read or changed.
//
// Usage:
//   VendorCreditRepository repo(pool);
//   auto vc = repo.create({.supplier_id = s, .amount = *Decimal::parse("100")});
//   repo.apply(vc->id, {.target_type = VendorCreditTargetType::Bill, .target_id = bill,
//                       .amount = *Decimal::parse("60")});
//
// Every write is one retried immediate transaction whose result is read back inside it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/vendor_credit.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Rows read by column name; messages name the tables "vendor_credit" and "vendor_credit_app".
SqlResult<core::VendorCredit> map_vendor_credit_row(const Statement& row);
SqlResult<core::VendorCreditApplication> map_vendor_credit_application_row(const Statement& row);

// The credit on the caller's connection; none is the no-rows failure (NotFound).
SqlResult<core::VendorCredit> fetch_vendor_credit(Connection& conn, const core::Uuid& id);

class VendorCreditRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Open, remaining equal to amount; ValidationError "vendor credit amount must be positive"
    // for an amount of zero or less, before any database work.
    core::Result<core::VendorCredit> create(const core::CreateVendorCredit& input) const;
    core::Result<std::optional<core::VendorCredit>> get(const core::Uuid& id) const;
    // Newest first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::VendorCredit>> list(const core::VendorCreditFilter& filter) const;
    // Checks in this order: the credit exists (NotFound), is not cancelled (Conflict "cannot
    // apply a cancelled vendor credit"), the amount is above zero (ValidationError "application
    // amount must be positive") and at most the remaining balance (ValidationError "application
    // exceeds remaining balance"). Applied when nothing remains. Returns the credit.
    core::Result<core::VendorCredit> apply(const core::Uuid& id, const core::ApplyVendorCredit& input) const;
    // Oldest first, reversed ones included; an unknown credit gives an empty list.
    core::Result<std::vector<core::VendorCreditApplication>> list_applications(const core::Uuid& id) const;
    // Restores the application's amount once: NotFound for an application of another credit,
    // Conflict "application already reversed". A cancelled credit stays cancelled. A stored
    // amount that does not read as a decimal fails with that conversion error and changes
    // nothing.
    core::Result<core::VendorCredit> reverse_application(const core::Uuid& id, const core::Uuid& application_id) const;
    // From any status while no application is active (Conflict "cannot cancel a vendor credit
    // with active applications"); the balance stays. NotFound for an unknown credit.
    core::Result<core::VendorCredit> cancel(const core::Uuid& id) const;
};

}  // namespace velmora::db
