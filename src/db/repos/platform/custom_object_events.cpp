// The custom-objects facade: writes followed by their events.
#include "db/repos/platform/custom_object_events.hpp"

#include <optional>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/repos/platform/custom_objects.hpp"
#include "events/commerce_event.hpp"
#include "events/event_hub.hpp"

namespace velmora::db {

using core::CustomObject;
using core::CustomObjectType;
using core::Result;
using core::Timestamp;
using core::Uuid;

// Passes each write of a type or record to the backend's repository and, once it has succeeded,
// hands a matching event to the hub. VELMORA_TRY and VELMORA_CHECK return early with the error, so
// control reaches emit_event only after a successful write. The two helpers judge an update by its
// input alone, without comparing stored values, and an empty list suppresses the event. Deletes
// read the row first, because the event needs a handle that can no longer be looked up afterwards.
std::vector<std::string> custom_object_type_fields_changed(const core::UpdateCustomObjectType& input) {
    std::vector<std::string> out;
    if (input.display_name) out.emplace_back("display_name");
    if (input.description) out.emplace_back("description");
    if (input.fields) out.emplace_back("fields");
    return out;
}

// Works from the presence of each argument, so resending an unchanged handle still lists it. An
// input with a handle and only an owner_id gives "handle", "owner".
std::vector<std::string> custom_object_fields_changed(const core::UpdateCustomObject& input) {
    std::vector<std::string> out;
    if (input.handle) out.emplace_back("handle");
    if (input.owner_type || input.owner_id) out.emplace_back("owner");
    if (input.values) out.emplace_back("values");
    return out;
}

Result<CustomObjectType> create_custom_object_type(const CommerceBackend& backend, events::EventHub& hub,
                                                   const core::CreateCustomObjectType& input) {
    VELMORA_TRY(CustomObjectType t, backend.custom_objects()->create_type(input));
    // The id and time come from the returned type, since the repository generates both during the
    // insert.
    events::emit_event(hub, events::CustomObjectTypeCreated{.type_id = t.id, .handle = t.handle, .timestamp = t.created_at});
    return t;
}

Result<CustomObjectType> update_custom_object_type(const CommerceBackend& backend, events::EventHub& hub,
                                                   const Uuid& id, const core::UpdateCustomObjectType& input) {
    std::vector<std::string> changed = custom_object_type_fields_changed(input);
    VELMORA_TRY(CustomObjectType t, backend.custom_objects()->update_type(id, input));
    // An update without fields still runs update_type, which raises the version and updated_at;
    // only the event is left out.
    if (!changed.empty()) {
        events::emit_event(hub, events::CustomObjectTypeUpdated{
                                    .type_id = t.id, .handle = t.handle, .fields_changed = std::move(changed),
                                    .timestamp = t.updated_at});
    }
    return t;
}

Result<void> delete_custom_object_type(const CommerceBackend& backend, events::EventHub& hub, const Uuid& id) {
    // A failing read ends the operation before anything is deleted. An unknown id passes this line
    // with an empty optional and then fails in delete_type.
    VELMORA_TRY(const std::optional<CustomObjectType> before, backend.custom_objects()->get_type(id));
    VELMORA_CHECK(backend.custom_objects()->delete_type(id));
    if (before) {
        // The delete returns no row and so no time of its own, hence the clock is read here.
        events::emit_event(hub, events::CustomObjectTypeDeleted{
                                    .type_id = before->id, .handle = before->handle, .timestamp = Timestamp::now()});
    }
    return {};
}

Result<CustomObject> create_custom_object(const CommerceBackend& backend, events::EventHub& hub,
                                          const core::CreateCustomObject& input) {
    VELMORA_TRY(CustomObject o, backend.custom_objects()->create_object(input));
    events::emit_event(hub, events::CustomObjectCreated{.object_id = o.id,
                                                        .type_handle = o.type_handle,
                                                        .owner_type = o.owner_type,
                                                        .owner_id = o.owner_id,
                                                        .timestamp = o.created_at});
    return o;
}

Result<CustomObject> update_custom_object(const CommerceBackend& backend, events::EventHub& hub, const Uuid& id,
                                          const core::UpdateCustomObject& input) {
    // New values count as the single entry "values", whichever keys inside them differ.
    std::vector<std::string> changed = custom_object_fields_changed(input);
    VELMORA_TRY(CustomObject o, backend.custom_objects()->update_object(id, input));
    if (!changed.empty()) {
        events::emit_event(hub, events::CustomObjectUpdated{.object_id = o.id,
                                                            .type_handle = o.type_handle,
                                                            .fields_changed = std::move(changed),
                                                            .timestamp = o.updated_at});
    }
    return o;
}

Result<void> delete_custom_object(const CommerceBackend& backend, events::EventHub& hub, const Uuid& id) {
    // The handle of the type comes from the join in this read, so it has to happen while the
    // record still exists.
    VELMORA_TRY(const std::optional<CustomObject> before, backend.custom_objects()->get_object(id));
    VELMORA_CHECK(backend.custom_objects()->delete_object(id));
    if (before) {
        events::emit_event(hub, events::CustomObjectDeleted{
                                    .object_id = before->id, .type_handle = before->type_handle,
                                    .timestamp = Timestamp::now()});
    }
    return {};
}

}  // namespace velmora::db
