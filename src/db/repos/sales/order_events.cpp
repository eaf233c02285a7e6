// The order facade declared in order_events.hpp.
#include "db/repos/sales/order_events.hpp"

#include <optional>
#include <utility>

#include "db/backend.hpp"
#include "db/repos/sales/orders.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

namespace {

// The event enumerations are declared in the same order as the order model's.
events::OrderStatus to_event(core::OrderStatus s) { return static_cast<events::OrderStatus>(s); }
// The cast carries the number across without a check. A value inserted into one enumeration needs
// the same place in the other, or events would name the wrong status.
events::PaymentStatus to_event(core::PaymentStatus s) { return static_cast<events::PaymentStatus>(s); }
events::FulfillmentStatus to_event(core::FulfillmentStatus s) { return static_cast<events::FulfillmentStatus>(s); }

}  // namespace

// Turns a bare status into an UpdateOrder and hands it to apply_order_update, so both entry points
// emit the same events. Statuses other than Refunded and Shipped change nothing but the status
// field.
core::Result<core::Order> update_order_status(const CommerceBackend& backend, events::EventHub& hub,
                                              const core::Uuid& id, core::OrderStatus status) {
    core::UpdateOrder input;
    input.status = status;
    if (status == core::OrderStatus::Refunded) {
        // A refund asked for this way always passes the refund check.
        input.payment_status = core::PaymentStatus::Refunded;
    } else if (status == core::OrderStatus::Shipped) {
        // Whether the order has a number is decided inside the update's transaction: a number
        // stored by another writer since any read here stays. A missing order is left to the
        // update, which reports OrderNotFound.
        input.tracking_number = "AUTO-" + id.to_string();
        // Makes the generated number a fallback: an order that already has a tracking number keeps
        // it, one without gets "AUTO-" followed by its id.
        input.tracking_number_if_none = true;
    }
    return apply_order_update(backend, hub, id, input);
}

// Reads the order, updates it, then compares the two states to find which events are due. Events
// go out only after the update has succeeded, so a failed one announces nothing.
core::Result<core::Order> apply_order_update(const CommerceBackend& backend, events::EventHub& hub,
                                             const core::Uuid& id, const core::UpdateOrder& input) {
    auto previous = backend.orders()->get(id);
    if (!previous) return std::unexpected(std::move(previous.error()));
    auto updated = backend.orders()->update(id, input);
    if (!updated) return std::unexpected(std::move(updated.error()));
    // Empty when the read found no such order; there is then no earlier state to compare with.
    if (*previous) {
        const core::Order& before = **previous;
        const core::Order& after = *updated;
        // The stored update time is used for each event below, so all events of one update carry
        // the same timestamp.
        const core::Timestamp at = after.updated_at;
        // Compares stored states, not the fields of the input: setting Shipped on an order that is
        // already Shipped emits no status event.
        if (before.status != after.status) {
            events::emit_event(hub, events::OrderStatusChanged{.order_id = after.id,
                                                               .from_status = to_event(before.status),
                                                               .to_status = to_event(after.status),
                                                               .timestamp = at});
            // Sits inside the change check, so cancelling an already cancelled order does not
            // repeat the event. It follows the general status event and takes the order's notes as
            // the reason.
            if (after.status == core::OrderStatus::Cancelled) {
                events::emit_event(hub, events::OrderCancelled{.order_id = after.id, .reason = after.notes, .timestamp = at});
            }
        }
        // Checked independently of the status, so one call can emit several events: moving a paid
        // order to Refunded gives the status event first, then this one.
        if (before.payment_status != after.payment_status) {
            events::emit_event(hub, events::OrderPaymentStatusChanged{.order_id = after.id,
                                                                      .from_status = to_event(before.payment_status),
                                                                      .to_status = to_event(after.payment_status),
                                                                      .timestamp = at});
        }
        if (before.fulfillment_status != after.fulfillment_status) {
            events::emit_event(hub, events::OrderFulfillmentStatusChanged{
                                        .order_id = after.id,
                                        .from_status = to_event(before.fulfillment_status),
                                        .to_status = to_event(after.fulfillment_status),
                                        .timestamp = at});
        }
    }
    return updated;
}

// Only builds the event; emitting it is left to the caller. The timestamp is the order's creation
// time, so it does not depend on when this is called, and item_count is the number of entries in
// items.
events::CommerceEvent build_order_created_event(const core::Order& order) {
    return events::OrderCreated{.order_id = order.id,
                                .customer_id = order.customer_id,
                                .total_amount = order.total_amount,
                                .item_count = order.items.size(),
                                .timestamp = order.created_at};
}

}  // namespace velmora::db
