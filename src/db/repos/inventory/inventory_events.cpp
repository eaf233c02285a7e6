// The events that follow committed inventory changes.
#include "db/repos/inventory/inventory_events.hpp"

#include "db/backend.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

namespace {

// Turns inventory changes that have already been made into events on the hub. The adjustment and
// reservation publishers work from the record the change returned, then read the balance through
// the backend, and both end in this shared low-stock check. A confirm or release starts from an id
// instead: publish_reservation_event looks up the reservation and its item and hands them to one
// of the two builder functions. Failed or empty reads end the work silently.
void alert_if_low(events::EventHub& hub, const std::string& sku, std::int32_t location_id,
                  const core::InventoryBalance& balance, core::Timestamp timestamp) {
    // The point is tested for presence before it is read. The comparison is strict: with a reorder
    // point of 10, an available quantity of 10 raises nothing and 9.5 raises the alert.
    if (!balance.reorder_point || !(balance.quantity_available < *balance.reorder_point)) return;
    events::emit_event(hub, events::LowStockAlert{.sku = sku,
                                                  .location_id = location_id,
                                                  .current_quantity = balance.quantity_available,
                                                  .reorder_point = *balance.reorder_point,
                                                  .timestamp = timestamp});
}

}  // namespace

void publish_item_created(events::EventHub& hub, const core::InventoryItem& item) {
    events::emit_event(hub, events::InventoryItemCreated{
                                .item_id = item.id, .sku = item.sku, .name = item.name, .timestamp = item.created_at});
}

// The transaction carries only the change, so the resulting quantity needs a fresh read. That read
// shows the balance as it is now, which may already include a later change.
void publish_adjustment(const CommerceBackend& backend, events::EventHub& hub,
                        const core::InventoryTransaction& transaction, const std::string& sku,
                        const std::string& reason) {
    auto balance = backend.inventory()->get_balance(transaction.item_id, transaction.location_id);
    // The first test catches a failed read, the second a read that found no row.
    if (!balance || !*balance) return;
    events::emit_event(hub, events::InventoryAdjusted{.item_id = transaction.item_id,
                                                      .sku = sku,
                                                      .location_id = transaction.location_id,
                                                      .quantity_change = transaction.quantity,
                                                      .new_quantity = (*balance)->quantity_on_hand,
                                                      .reason = reason,
                                                      .timestamp = transaction.created_at});
    // The check looks at available, not on-hand, stock: 12 on hand with 5 allocated leaves 7,
    // which is below a reorder point of 10.
    alert_if_low(hub, sku, transaction.location_id, **balance, transaction.created_at);
}

// The reservation event needs nothing from the balance and goes out first, so a failed balance
// read costs only the alert.
void publish_reservation(const CommerceBackend& backend, events::EventHub& hub,
                         const core::InventoryReservation& reservation, const std::string& sku) {
    events::emit_event(hub, events::InventoryReserved{.reservation_id = reservation.id,
                                                      .sku = sku,
                                                      .quantity = reservation.quantity,
                                                      .reference_type = reservation.reference_type,
                                                      .reference_id = reservation.reference_id,
                                                      .timestamp = reservation.created_at});
    auto balance = backend.inventory()->get_balance(reservation.item_id, reservation.location_id);
    if (!balance || !*balance) return;
    alert_if_low(hub, sku, reservation.location_id, **balance, reservation.created_at);
}

// The reservation record has a creation time but no confirmation time, so the event takes the
// current instant.
events::CommerceEvent build_reservation_confirmed_event(const core::InventoryReservation& reservation,
                                                        const std::string& sku) {
    return events::InventoryReservationConfirmed{
        .reservation_id = reservation.id,
        .sku = sku,
        .quantity = reservation.quantity,
        .timestamp = core::Timestamp::now(),
    };
}

events::CommerceEvent build_reservation_released_event(const core::InventoryReservation& reservation,
                                                       const std::string& sku) {
    return events::InventoryReservationReleased{
        .reservation_id = reservation.id,
        .sku = sku,
        .quantity = reservation.quantity,
        .timestamp = core::Timestamp::now(),
    };
}

// Two reads are needed because the reservation holds the item's id and the event wants its SKU.
void publish_reservation_event(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& reservation_id,
                               ReservationEventBuilder build) {
    auto reservation = backend.inventory()->get_reservation(reservation_id);
    if (!reservation || !*reservation) return;
    auto item = backend.inventory()->get_item((*reservation)->item_id);
    if (!item || !*item) return;
    events::emit_event(hub, build(**reservation, (*item)->sku));
}

}  // namespace velmora::db
