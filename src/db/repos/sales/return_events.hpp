// The returns facade: a return request checked before any database work and announced once
// stored, and the approval and rejection of a return with the status change they make. It runs
// repository calls and publishes after they succeed; publishing never fails the operation. Not
// the store itself (ReturnRepository) and not the usage counters, which the Python layer keeps.
#pragma once

#include <string_view>

#include "core/errors.hpp"
#include "core/models/sales/returns.hpp"
#include "core/uuid.hpp"

namespace velmora::events {
class CommerceEvent;
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

// The request's own checks, in this order: InvalidInput "order_id - cannot be nil", "items -
// cannot be empty", then per item "order_item_id - cannot be nil", "quantity - must be positive".
core::Result<void> validate_return_request(const core::CreateReturn& input);

// Validates, runs ReturnRepository::create_return and publishes ReturnRequested. A replayed
// idempotency key gives the stored return and is announced again.
core::Result<core::Return> request_return(const CommerceBackend& backend, events::EventHub& hub,
                                          const core::CreateReturn& input);

// Read the return (the previous status), run the step, then publish ReturnStatusChanged (when
// the read found it in another status) followed by ReturnApproved / ReturnRejected, stamped
// with the returned record's updated_at. A failure is returned and publishes nothing.
core::Result<core::Return> approve_return(const CommerceBackend& backend, events::EventHub& hub,
                                          const core::Uuid& id);
core::Result<core::Return> reject_return(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id,
                                         std::string_view reason);

// ReturnRequested of a stored return: its id, order, customer, reason, number of items and
// created_at.
events::CommerceEvent build_return_requested_event(const core::Return& stored);

}  // namespace velmora::db
