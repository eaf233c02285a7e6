// The returns facade: request validation, the request, approval and rejection with the events
// that follow them.
#include "db/repos/sales/return_events.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/returns.hpp"
#include "events/commerce_event.hpp"
#include "events/event_hub.hpp"

namespace velmora::db {

using core::Result;
using core::Return;

namespace {

// The event enumerations list the same values in the same order as the records'.
events::ReturnStatus event_status(core::ReturnStatus status) {
    // The cast goes by number with no check, so a value added in the middle of only one of the two
    // enumerations would publish a different status from the stored one.
    return static_cast<events::ReturnStatus>(static_cast<std::uint8_t>(status));
}

events::ReturnReason event_reason(core::ReturnReason reason) {
    return static_cast<events::ReturnReason>(static_cast<std::uint8_t>(reason));
}

void publish_status_change(events::EventHub& hub, const std::optional<Return>& before, const Return& after) {
    // An unchanged status gives no event, and neither does an empty `before`, since there is then
    // no earlier status to report.
    if (before && before->status != after.status) {
        events::emit_event(hub, events::ReturnStatusChanged{.return_id = after.id,
                                                            .from_status = event_status(before->status),
                                                            .to_status = event_status(after.status),
                                                            .timestamp = after.updated_at});
    }
}

}  // namespace

Result<void> validate_return_request(const core::CreateReturn& input) {
    std::vector<core::FieldError> errors;
    if (input.order_id.is_nil()) errors.push_back({"order_id", "cannot be nil"});
    if (input.items.empty()) errors.push_back({"items", "cannot be empty"});
    // The request's own fields are settled before the item loop starts, so a nil order is reported
    // ahead of a bad item.
    VELMORA_CHECK(core::first_field_error(std::move(errors)));
    for (const core::CreateReturnItem& item : input.items) {
        std::vector<core::FieldError> item_errors;
        if (item.order_item_id.is_nil()) item_errors.push_back({"order_item_id", "cannot be nil"});
        // Zero is refused as well as a negative number; the error names the field, not the
        // position of the item.
        if (item.quantity < 1) item_errors.push_back({"quantity", "must be positive"});
        VELMORA_CHECK(core::first_field_error(std::move(item_errors)));
    }
    return {};
}

// The item count is the number of lines, not of units: a return with lines of quantity 3 and 1
// gives 2.
events::CommerceEvent build_return_requested_event(const Return& stored) {
    return events::ReturnRequested{.return_id = stored.id,
                                   .order_id = stored.order_id,
                                   .customer_id = stored.customer_id,
                                   .reason = event_reason(stored.reason),
                                   .item_count = stored.items.size(),
                                   .timestamp = stored.created_at};
}

Result<Return> request_return(const CommerceBackend& backend, events::EventHub& hub, const core::CreateReturn& input) {
    VELMORA_CHECK(validate_return_request(input));
    // A failed store call leaves the function here, before the event, so listeners hear only of
    // returns that were stored.
    VELMORA_TRY(Return stored, backend.returns()->create_return(input));
    events::emit_event(hub, build_return_requested_event(stored));
    return stored;
}

Result<Return> approve_return(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id) {
    // The old status has to be read first, because the step overwrites it and returns only the new
    // record.
    VELMORA_TRY(std::optional<Return> before, backend.returns()->get_return(id));
    VELMORA_TRY(Return after, backend.returns()->approve_return(id));
    // The general status change goes out before the specific approval; a subscriber to both sees
    // them in that order.
    publish_status_change(hub, before, after);
    events::emit_event(hub, events::ReturnApproved{.return_id = after.id, .order_id = after.order_id,
                                                   .timestamp = after.updated_at});
    return after;
}

Result<Return> reject_return(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id,
                             std::string_view reason) {
    // An unknown id gives an empty value here, not an error; the step that follows is what reports
    // the missing return.
    VELMORA_TRY(std::optional<Return> before, backend.returns()->get_return(id));
    VELMORA_TRY(Return after, backend.returns()->reject_return(id, reason));
    publish_status_change(hub, before, after);
    // The event takes its own copy of the reason, as `reason` is only a view of the caller's text.
    events::emit_event(hub, events::ReturnRejected{.return_id = after.id,
                                                   .order_id = after.order_id,
                                                   .reason = std::string(reason),
                                                   .timestamp = after.updated_at});
    return after;
}

}  // namespace velmora::db
