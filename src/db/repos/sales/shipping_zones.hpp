// The SQLite store of shipping zones (table `shipping_zones`, its three list columns as JSON
// arrays of strings) and the matching of zones to a destination. Not the records or the
// matching rule itself (core/models/sales/shipping_zone) nor the Python classes.
//
// Usage:
//   ShippingZoneRepository repo(pool);
//   auto z = repo.create({.name = "West", .countries = {"US"}, .postal_codes = {"94*"}});
//   auto zones = repo.find_matching_zones("US", std::nullopt, "94105");
//
// Create, update and delete are retried immediate transactions; create and update read the
// zone back inside them. Reads are single statements. Failures go through map_sqlite_error; a
// stored row that does not read fails the whole operation.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/shipping_zone.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A `shipping_zones` row read by column name; messages name the table "shipping_zone".
SqlResult<core::ShippingZone> shipping_zone_from_row(const Statement& row);

class ShippingZoneRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, priority 0 when absent, created_at equal to updated_at.
    core::Result<core::ShippingZone> create(const core::CreateShippingZone& input) const;
    core::Result<std::optional<core::ShippingZone>> get(const core::Uuid& id) const;
    // Changes the given fields and always updated_at; NotFound for an unknown id.
    core::Result<core::ShippingZone> update(const core::Uuid& id, const core::UpdateShippingZone& input) const;
    // Priority ascending, then newest first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::ShippingZone>> list(const core::ShippingZoneFilter& filter) const;
    // Success whether or not the zone existed; its shipping methods are left in place.
    core::Result<void> delete_zone(const core::Uuid& id) const;
    // Every active zone that covers the destination (core::zone_covers_destination), priority
    // ascending and then newest first. All active zones are examined, however many there are.
    core::Result<std::vector<core::ShippingZone>> find_matching_zones(std::string_view country,
                                                                      std::optional<std::string_view> region,
                                                                      std::optional<std::string_view> postal_code) const;
};

}  // namespace velmora::db
