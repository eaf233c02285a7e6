// The custom-objects facade: each write of a type or a record through the repository, followed
// by its event once it succeeded. Publishing never fails the operation; a failed operation
// publishes nothing. Not the store itself (CustomObjectRepository) nor the Python classes.
#pragma once

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/platform/custom_object.hpp"
#include "core/uuid.hpp"

namespace velmora::events {
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

// CustomObjectTypeCreated stamped with the type's created_at.
core::Result<core::CustomObjectType> create_custom_object_type(const CommerceBackend& backend, events::EventHub& hub,
                                                               const core::CreateCustomObjectType& input);
// CustomObjectTypeUpdated, stamped with the returned updated_at, only when the input has a
// field; fields_changed names them in the order "display_name", "description", "fields".
core::Result<core::CustomObjectType> update_custom_object_type(const CommerceBackend& backend, events::EventHub& hub,
                                                               const core::Uuid& id,
                                                               const core::UpdateCustomObjectType& input);
// Reads the type, then deletes it; CustomObjectTypeDeleted (the current time) only when the
// read found it.
core::Result<void> delete_custom_object_type(const CommerceBackend& backend, events::EventHub& hub,
                                             const core::Uuid& id);

// CustomObjectCreated with the owner, stamped with created_at.
core::Result<core::CustomObject> create_custom_object(const CommerceBackend& backend, events::EventHub& hub,
                                                      const core::CreateCustomObject& input);
// CustomObjectUpdated, stamped with the returned updated_at, only when the input has a field;
// fields_changed: "handle", "owner" (once, for either owner text), "values".
core::Result<core::CustomObject> update_custom_object(const CommerceBackend& backend, events::EventHub& hub,
                                                      const core::Uuid& id, const core::UpdateCustomObject& input);
// Reads the record, then deletes it; CustomObjectDeleted (the current time) only when the read
// found it.
core::Result<void> delete_custom_object(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id);

// The argument groups an update names, in their fixed order.
std::vector<std::string> custom_object_type_fields_changed(const core::UpdateCustomObjectType& input);
std::vector<std::string> custom_object_fields_changed(const core::UpdateCustomObject& input);

}  // namespace velmora::db
