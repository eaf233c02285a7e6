// The SQLite store of supplier prepayments: creation, reads, applications against bills or
// payment obligations, their reversal and the refund of the remaining balance, with the row
// readers of `prepayments` and `prepayment_applications`. Not the records
// (core/models/finance/prepayment) nor the Python classes. Targets are recorded by kind and id only.
//
// Usage:
//   PrepaymentRepository repo(pool);
//   auto p = repo.create_prepayment({.supplier_id = s, .amount = *Decimal::parse("100")});
//   repo.apply_prepayment(p->id, {.target_type = PrepaymentTargetType::Bill, .target_id = bill,
//                                 .amount = *Decimal::parse("60")});
//
// Every write is one retried immediate transaction whose result is read back inside it.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/prepayment.hpp"
#include "db/pool.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Table "prepayment", column "status".
SqlResult<core::PrepaymentStatus> parse_prepayment_status_column(std::string_view text);
// Table "prepayment_app", column "target_type".
SqlResult<core::PrepaymentTargetType> parse_prepayment_target_type_column(std::string_view text);
// Rows read by column name; messages name the tables "prepayment" and "prepayment_app".
SqlResult<core::Prepayment> prepayment_from_row(const Statement& row);
SqlResult<core::PrepaymentApplication> prepayment_application_from_row(const Statement& row);

class PrepaymentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Open, remaining equal to amount; ValidationError "prepayment amount must be positive" for
    // an amount of zero or less, before any database work.
    core::Result<core::Prepayment> create_prepayment(const core::CreatePrepayment& input) const;
    core::Result<std::optional<core::Prepayment>> get_prepayment(const core::Uuid& id) const;
    // Newest first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::Prepayment>> list_prepayments(const core::PrepaymentFilter& filter) const;
    // Checks in this order: the prepayment exists (NotFound), is open (Conflict "prepayment is
    // not open for application"), the amount is above zero (ValidationError "application amount
    // must be positive") and at most the remaining balance (ValidationError "application
    // exceeds remaining balance"). Applied when nothing remains. Returns the prepayment.
    core::Result<core::Prepayment> apply_prepayment(const core::Uuid& id, const core::ApplyPrepayment& input) const;
    // Oldest first, reversed ones included.
    core::Result<std::vector<core::PrepaymentApplication>> list_prepayment_applications(
        const core::Uuid& prepayment_id) const;
    // Restores the application's amount once: NotFound for an application of another
    // prepayment, Conflict "application already reversed" and "cannot reverse against a
    // refunded prepayment". A stored amount that does not read as a decimal fails with that
    // conversion error and changes nothing.
    core::Result<core::Prepayment> reverse_prepayment_application(const core::Uuid& prepayment_id,
                                                                  const core::Uuid& application_id) const;
    // Remaining "0", status refunded; Conflict "cannot refund a cancelled prepayment".
    core::Result<core::Prepayment> refund_prepayment(const core::Uuid& id) const;

};

}  // namespace velmora::db
