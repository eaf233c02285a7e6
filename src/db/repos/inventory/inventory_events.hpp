// The events that follow a committed inventory change, built from the records the change
// returned and from follow-up reads: item created, adjusted (with the low-stock alert),
// reserved (with the low-stock alert), and the reservation-event facade that announces a
// confirm or release. Best effort throughout: nothing is reported to the caller, and a
// follow-up read that fails or finds nothing publishes nothing. Not the changes themselves
// (InventoryRepository), which publish nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/models/inventory/inventory.hpp"
#include "core/uuid.hpp"

namespace velmora::events {
class CommerceEvent;
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

// InventoryItemCreated with the item's id, SKU and name, at the item's created_at.
void publish_item_created(events::EventHub& hub, const core::InventoryItem& item);

// After an adjustment: reads the balance at the transaction's item and location and
// publishes InventoryAdjusted (new_quantity = the balance's on-hand quantity), then, when the
// balance has a reorder point and its available quantity is strictly below it, LowStockAlert;
// both at the transaction's created_at. `sku` and `reason` are the caller's arguments.
void publish_adjustment(const CommerceBackend& backend, events::EventHub& hub,
                        const core::InventoryTransaction& transaction, const std::string& sku,
                        const std::string& reason);

// After a reservation: InventoryReserved at the reservation's created_at, then the low-stock
// rule above on the balance at the reservation's item and location.
void publish_reservation(const CommerceBackend& backend, events::EventHub& hub,
                         const core::InventoryReservation& reservation, const std::string& sku);

// The event of one reservation: its id and quantity, the item's SKU, the current instant.
using ReservationEventBuilder = events::CommerceEvent (*)(const core::InventoryReservation& reservation,
                                                          const std::string& sku);
events::CommerceEvent build_reservation_confirmed_event(const core::InventoryReservation& reservation,
                                                        const std::string& sku);
events::CommerceEvent build_reservation_released_event(const core::InventoryReservation& reservation,
                                                       const std::string& sku);

// After a confirm or release: reads the reservation (get_reservation) and then its item
// (get_item), each through a new repository from `backend`, and publishes the built event.
// The reservation's status is not looked at: a confirm or release that changed nothing is
// announced all the same.
void publish_reservation_event(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& reservation_id,
                               ReservationEventBuilder build);

}  // namespace velmora::db
