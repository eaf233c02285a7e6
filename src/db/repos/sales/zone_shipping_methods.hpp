// The SQLite store of the shipping methods of zones (table `zone_shipping_methods`, rate tiers
// as JSON in its `conditions` column) and the rate quote over the active methods. Not the
// records or the rate rule itself (core/models/sales/shipping_zone) nor the Python classes.
//
// Usage:
//   auto m = create_zone_shipping_method(backend, {.zone_id = zone, .name = "Ground",
//                                                  .method_type = ShippingMethodType::Flat,
//                                                  .base_rate = *Decimal::parse("5.50")});
//   auto rates = backend.zone_shipping_methods()->calculate_rates({.country = "US"});
//
// Create and delete are retried immediate transactions, create reading the method back inside
// it; get, list and the quote are single statements. Failures go through map_sqlite_error; a
// stored row that does not read fails the whole operation. Create refuses a negative rate or bound
// (core::validate_create_zone_shipping_method) before any database work; nothing else is
// checked: the zone need not exist, and names, days and inverted bounds are stored as given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/sales/shipping_zone.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// The stored form of a condition list: a JSON array without white space of objects with the
// keys "min_weight", "max_weight", "min_price", "max_price" and "rate" in this order, each a
// decimal text string or null; "[]" for none.
std::string shipping_conditions_to_json(std::span<const core::ShippingCondition> conditions);
// Reads a stored condition list: one JSON array whose elements are objects (keys in any order,
// unknown keys skipped, a repeated key refused, absent or null bounds absent, "rate" required)
// or arrays of exactly the five values in field order. Decimals are JSON strings (plain or
// with an exponent) or JSON numbers, taken exactly as written.
core::json::Result<std::vector<core::ShippingCondition>> shipping_conditions_from_json(std::string_view text);

// A `zone_shipping_methods` row read by column name; messages name the table
// "zone_shipping_method".
SqlResult<core::ZoneShippingMethod> zone_shipping_method_from_row(const Statement& row);

class ZoneShippingMethodRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, created_at equal to updated_at, conditions as re-read from the stored JSON.
    // InvalidInput for a negative base rate, condition rate or bound, with nothing written.
    core::Result<core::ZoneShippingMethod> create(const core::CreateZoneShippingMethod& input) const;
    core::Result<std::optional<core::ZoneShippingMethod>> get(const core::Uuid& id) const;
    // Newest first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::ZoneShippingMethod>> list(const core::ZoneShippingMethodFilter& filter) const;
    // Success whether or not the method existed.
    core::Result<void> delete_method(const core::Uuid& id) const;
    // One rate per active method of any zone, in the order the methods were stored, each in
    // the method's own currency (core::shipping_rate_for). The destination and currency of the
    // request do not narrow the methods.
    core::Result<std::vector<core::ZoneShippingRate>> calculate_rates(
        const core::ZoneShippingRateRequest& request) const;
};

// The create entry of the Python layer: the backend's zone-shipping-methods capability, then
// `create` on a repository of its own.
core::Result<core::ZoneShippingMethod> create_zone_shipping_method(const CommerceBackend& backend,
                                                                   core::CreateZoneShippingMethod input);

}  // namespace velmora::db
