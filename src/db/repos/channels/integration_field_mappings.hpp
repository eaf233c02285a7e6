// The SQLite store of integration field mappings (table `integration_field_mappings`): source
// field paths of an integration account mapped to destination fields with a transform. Not
// the records (core/models/channels/integration_field_mapping) nor the Python classes.
//
// Usage:
//   IntegrationFieldMappingRepository repo(pool);
//   auto m = repo.create({.integration_account = "acct", .mapping_group = "orders",
//                         .source_field = "order.id", .destination_field = "external_id"});
//   auto groups = repo.distinct_groups("acct");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/integration_field_mapping.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// An `integration_field_mappings` row read by column name; messages name the table "ifm".
SqlResult<core::IntegrationFieldMapping> map_integration_field_mapping_row(const Statement& row);

// Inserts one active mapping on `c` with `now` as both timestamps; returns its id text.
SqlResult<std::string> insert_integration_field_mapping(Connection& c, const core::NewIntegrationFieldMapping& input,
                                                        const std::string& now);

class IntegrationFieldMappingRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    core::Result<core::IntegrationFieldMapping> create(const core::NewIntegrationFieldMapping& input) const;
    core::Result<std::optional<core::IntegrationFieldMapping>> get(const core::Uuid& id) const;
    // Always moves updated_at; NotFound for an unknown id.
    core::Result<core::IntegrationFieldMapping> update(const core::Uuid& id,
                                                       const core::UpdateIntegrationFieldMapping& input) const;
    // By group, then source field.
    core::Result<std::vector<core::IntegrationFieldMapping>> list(
        const core::IntegrationFieldMappingFilter& filter) const;
    // One statement in a retried write transaction; success for an unknown id.
    core::Result<void> delete_mapping(const core::Uuid& id) const;
    // All or nothing, one time for every row; the number stored.
    core::Result<std::uint64_t> bulk_create(const std::vector<core::NewIntegrationFieldMapping>& items) const;
    // One statement per id in one transaction; an id given twice deletes once.
    core::Result<std::uint64_t> bulk_delete(const std::vector<core::Uuid>& ids) const;
    // Ascending, without duplicates, inactive mappings included.
    core::Result<std::vector<std::string>> distinct_groups(std::string_view integration_account) const;
};

}  // namespace velmora::db
