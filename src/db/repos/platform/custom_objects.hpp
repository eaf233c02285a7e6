// The SQLite store of custom object types and their records: the six type operations and the
// six record operations, with the row readers of `custom_object_types` and of the record query
// (records joined to their type for its handle). Not the records and rules
// (core/models/platform/custom_object), the events (custom_object_events) nor the Python classes.
//
// Usage:
//   CustomObjectRepository repo(pool);
//   auto t = repo.create_type({.handle = "size_chart", .display_name = "Size chart",
//                              .fields = {{.key = "size", .field_type = CustomFieldType::String, .required = true}}});
//   auto o = repo.create_object({.type_handle = "size_chart", .values = *json::parse(R"({"size":"M"})")});
//
// Creates and updates are immediate transactions without busy retry (a locked database waits
// for the connection's busy time-out), updates reading back before COMMIT; the deletes are one
// statement each, and deleting a type removes its records through the foreign key's cascade.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/platform/custom_object.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row holding the eight columns of `custom_object_types` by name (label
// "custom_object_type"); a NULL version reads as 1.
SqlResult<core::CustomObjectType> map_custom_object_type_row(const Statement& row);
// A row of the record query by name (label "custom_object"); a NULL version reads as 1.
SqlResult<core::CustomObject> map_custom_object_row(const Statement& row);

class CustomObjectRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // The handle, display-name and field-list rules before any database work; Conflict
    // "custom_object_type.handle already exists: <handle>". Version 1.
    core::Result<core::CustomObjectType> create_type(const core::CreateCustomObjectType& input) const;
    core::Result<std::optional<core::CustomObjectType>> get_type(const core::Uuid& id) const;
    // The handle exactly as given.
    core::Result<std::optional<core::CustomObjectType>> get_type_by_handle(const std::string& handle) const;
    // NotFound before any rule; the display name (given or stored) is checked again; the
    // version rises by one even when nothing is given.
    core::Result<core::CustomObjectType> update_type(const core::Uuid& id,
                                                     const core::UpdateCustomObjectType& input) const;
    core::Result<std::vector<core::CustomObjectType>> list_types(const core::CustomObjectTypeFilter& filter) const;
    // NotFound for an unknown id.
    core::Result<void> delete_type(const core::Uuid& id) const;

    // Checks the type handle, handle and owner pair first, then finds the type (exact handle),
    // validates the values and counts the handle inside the transaction.
    core::Result<core::CustomObject> create_object(const core::CreateCustomObject& input) const;
    core::Result<std::optional<core::CustomObject>> get_object(const core::Uuid& id) const;
    // Both texts exactly as given; a record without a handle is never found.
    core::Result<std::optional<core::CustomObject>> get_object_by_handle(const std::string& type_handle,
                                                                         const std::string& handle) const;
    // New values are checked against the type's current definitions; without them the stored
    // text is kept byte for byte. The version rises by one even when nothing is given.
    core::Result<core::CustomObject> update_object(const core::Uuid& id, const core::UpdateCustomObject& input) const;
    core::Result<std::vector<core::CustomObject>> list_objects(const core::CustomObjectFilter& filter) const;
    // NotFound for an unknown id.
    core::Result<void> delete_object(const core::Uuid& id) const;
};

}  // namespace velmora::db
