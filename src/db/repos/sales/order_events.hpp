// The order facade: status changes with what they imply (the payment status of a refund, a
// tracking number when shipping), order updates followed by one event per changed status, and
// the event of a created order. It runs repository calls and publishes after they succeed;
// publishing never fails the operation. Not the update itself (OrderRepository::update) and
// not the usage counters, which the Python layer keeps.
#pragma once

#include "core/errors.hpp"
#include "core/models/sales/order.hpp"
#include "core/uuid.hpp"

namespace velmora::events {
class CommerceEvent;
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

// Builds the UpdateOrder of a status change and applies it with apply_order_update: refunded
// also sets the payment status refunded; shipped first reads the order and, when it exists and
// has no tracking number, sets "AUTO-" + its id (a failed read is returned, nothing updated).
core::Result<core::Order> update_order_status(const CommerceBackend& backend, events::EventHub& hub,
                                              const core::Uuid& id, core::OrderStatus status);

// Reads the order (the previous state), runs OrderRepository::update, and when there was a
// previous state publishes, in this order: OrderStatusChanged (then OrderCancelled, its reason
// the order's notes, when it became cancelled), OrderPaymentStatusChanged and
// OrderFulfillmentStatusChanged, each only when that status changed, all stamped with the
// returned order's updated_at. Any failure is returned unchanged and publishes nothing.
core::Result<core::Order> apply_order_update(const CommerceBackend& backend, events::EventHub& hub,
                                             const core::Uuid& id, const core::UpdateOrder& input);

// OrderCreated of a stored order: its id, customer, total, number of items and created_at.
events::CommerceEvent build_order_created_event(const core::Order& order);

}  // namespace velmora::db
