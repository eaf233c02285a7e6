// The SQLite store of search-configuration profiles (table `search_configs`): create, get,
// update, list, delete, the active one, and making one active. Not the records and their JSON
// lists (core/models/catalog/search_config) nor the Python classes.
//
// Usage:
//   SearchConfigRepository repo(pool);
//   auto made = repo.create({.name = "Catalogue"});       // inactive, four empty lists
//   repo.set_active(made->id);                            // the only active profile now
//
// Writes are retried immediate transactions (the ones that return a row read it back inside
// them, so a stored list that does not read back, a weight that is not finite, rolls the write
// back); reads are one statement on a pooled connection.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/search_config.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of a "SELECT *" read by column name; messages name the table "search_config".
SqlResult<core::SearchConfig> map_search_config_row(const Statement& row);

// One profile on a connection the caller holds; no row is the no-rows failure (NotFound).
SqlResult<core::SearchConfig> load_search_config(Connection& c, const core::Uuid& id);

class SearchConfigRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    core::Result<core::SearchConfig> create(const core::CreateSearchConfig& input) const;
    core::Result<std::optional<core::SearchConfig>> get(const core::Uuid& id) const;
    // Always moves updated_at; is_active is written to this row alone. NotFound for an unknown
    // id, nothing changed.
    core::Result<core::SearchConfig> update(const core::Uuid& id, const core::UpdateSearchConfig& input) const;
    // Newest first; 500 rows without a limit, at most 1000.
    core::Result<std::vector<core::SearchConfig>> list(const core::SearchConfigFilter& filter) const;
    // Succeeds whether or not a row was there.
    core::Result<void> delete_config(const core::Uuid& id) const;
    // One profile whose flag is set; which one, when several are, is not defined.
    core::Result<std::optional<core::SearchConfig>> get_active() const;
    // Clears every flag and sets this one's, all updated_at moved to one time; NotFound for an
    // unknown id, and then every flag keeps its earlier value.
    core::Result<core::SearchConfig> set_active(const core::Uuid& id) const;
};

}  // namespace velmora::db
