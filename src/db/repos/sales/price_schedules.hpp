// The SQLite store of price schedules and their per-product prices, and the resolution of the
// scheduled price of a product at an instant, with the row reader of `price_schedules`. Not the
// records (core/models/sales/price_schedule) nor the Python classes; no other domain's amounts change.
//
// Usage:
//   PriceScheduleRepository repo(pool);
//   auto s = repo.create({.name = "Summer", .starts_at = start, .ends_at = end, .priority = 10});
//   repo.set_entry(s->id, product_id, *Decimal::parse("17.50"));
//   auto price = repo.resolve_price(product_id, Timestamp::now());   // 17.50 inside the window
//
// Writes are retried immediate transactions that read their rows back before COMMIT.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/price_schedule.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `price_schedules`, columns by name; messages name "price_schedule".
SqlResult<core::PriceSchedule> price_schedule_from_row(const Statement& row);

class CommerceBackend;

class PriceScheduleRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active; "USD" when no currency; neither the window nor the code is checked.
    core::Result<core::PriceSchedule> create(const core::CreatePriceSchedule& input) const;
    core::Result<std::optional<core::PriceSchedule>> get(const core::Uuid& id) const;
    // The present fields and updated_at; NotFound for an unknown id.
    core::Result<core::PriceSchedule> update(const core::Uuid& id, const core::UpdatePriceSchedule& input) const;
    // Priority highest first, then newest first; 500 rows when no limit, never more than 1000.
    core::Result<std::vector<core::PriceSchedule>> list(const core::PriceScheduleFilter& filter) const;
    // The schedule and its entries; an unknown id is no error.
    core::Result<void> delete_schedule(const core::Uuid& id) const;
    // A negative price is InvalidInput ("price", "cannot be negative") before any write. An
    // unknown schedule fails the deferred foreign key at COMMIT: ValidationError.
    core::Result<core::PriceScheduleEntry> set_entry(const core::Uuid& schedule_id, const core::Uuid& product_id,
                                                     const primitives::Decimal& price) const;
    core::Result<void> delete_entry(const core::Uuid& schedule_id, const core::Uuid& product_id) const;
    core::Result<std::vector<core::PriceScheduleEntry>> list_entries(const core::Uuid& schedule_id) const;
    // The price of the first active schedule, in list order, whose window holds `at` and that
    // has an entry for the product; none when no schedule applies. Every active schedule is a
    // candidate, and a failing price query or a stored price that is no decimal is an error,
    // never a reason to fall through to a lower-priority price.
    core::Result<std::optional<primitives::Decimal>> resolve_price(const core::Uuid& product_id,
                                                                   core::Timestamp at) const;
};

// The writing steps of the Python methods: the price-schedules capability required, then the
// repository's operation; nothing added, nothing checked here.
core::Result<core::PriceSchedule> create_price_schedule(const CommerceBackend& backend,
                                                        const core::CreatePriceSchedule& input);
core::Result<core::PriceSchedule> update_price_schedule(const CommerceBackend& backend, const core::Uuid& id,
                                                        const core::UpdatePriceSchedule& input);
core::Result<core::PriceScheduleEntry> set_price_schedule_entry(const CommerceBackend& backend,
                                                                const core::Uuid& schedule_id,
                                                                const core::Uuid& product_id,
                                                                const primitives::Decimal& price);

}  // namespace velmora::db
