// The SQLite store of integration value mappings (table `integration_mappings`, unique on
// integration, mapping group, field name and external value) and their lookup. Not the
// records (core/models/channels/integration_mapping) nor the Python classes.
//
// Usage:
//   IntegrationMappingRepository repo(pool);
//   repo.bulk_upsert({{"shop", "carrier", "name", "UPS", "ups"}});
//   auto v = repo.resolve({"shop", "carrier", "name", "UPS"});  // "ups"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/integration_mapping.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// An `integration_mappings` row read by column name; messages name the table
// "integration_mapping".
SqlResult<core::IntegrationMapping> map_integration_mapping_row(const Statement& row);

class IntegrationMappingRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active; Conflict with the database's uniqueness message for a key already stored,
    // active or not.
    core::Result<core::IntegrationMapping> create(const core::CreateIntegrationMappingInput& input) const;
    core::Result<std::optional<core::IntegrationMapping>> get(const core::Uuid& id) const;
    // Always moves updated_at; NotFound for an unknown id.
    core::Result<core::IntegrationMapping> update(const core::Uuid& id,
                                                  const core::UpdateIntegrationMapping& input) const;
    // By group, field and external value, regardless of integration.
    core::Result<std::vector<core::IntegrationMapping>> list(const core::IntegrationMappingFilter& filter) const;
    // One statement in a retried write transaction; success for an unknown id.
    core::Result<void> delete_mapping(const core::Uuid& id) const;
    // All items in one transaction under one time; an existing key keeps its id and
    // created_at, takes the new internal value and is active again. Counts 1 per item.
    core::Result<std::uint64_t> bulk_upsert(const std::vector<core::CreateIntegrationMappingInput>& items) const;
    // The internal value of the active mapping of the key, matched exactly; none when no
    // active row matches. A failing database is an error, never a silent none.
    core::Result<std::optional<std::string>> resolve(const core::IntegrationMappingKey& key) const;
};

}  // namespace velmora::db
