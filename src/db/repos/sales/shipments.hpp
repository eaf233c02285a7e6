// The SQLite store of shipments with their items and tracking events: creation, reads and
// lookups, updates, the status changes, items and events, counting and the batch operations.
// Not the records (core/models/sales/shipment) nor the Python classes.
//
// Usage:
//   ShipmentRepository repo(pool);
//   auto s = repo.create({.order_id = order, .recipient_name = "Ada", .shipping_address = "1 Main St"});
//   repo.ship(s->id, "1Z999");
//
// Failures are reported raw: every storage failure is a DatabaseError carrying the SQLite
// layer's own text (a unique clash too), and a stored value that does not read is a
// DatabaseError naming the table "shipment" (or "shipment_item", "shipment_event") and the
// column. Only the all-or-nothing batches and get_batch map failures with map_sqlite_error.
// No operation retries on a busy database beyond SQLite's own busy time-out.
//
// Every write that returns the shipment runs in one immediate transaction on one connection
// and reads the shipment back inside it; a shipment missing at that point is NotFound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/shipment.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Shipment lists without a limit give this many rows; a given limit is used uncapped.
inline constexpr std::uint32_t kShipmentPageSize = 100;

class ShipmentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Pending, with a new id and number, carrier other and method standard when absent, the
    // link of the carrier and tracking number; the shipment row and one row per item in one
    // transaction. Returns the record built from these values (items in input order).
    core::Result<core::Shipment> create(core::CreateShipment input) const;
    // With its items (storage order) and events (newest event_time first); none for an
    // unknown id.
    core::Result<std::optional<core::Shipment>> get(const core::Uuid& id) const;
    // Exact, case-sensitive number.
    core::Result<std::optional<core::Shipment>> get_by_number(std::string_view number) const;
    // Tracking numbers are not unique: one of the shipments that share it.
    core::Result<std::optional<core::Shipment>> get_by_tracking_number(std::string_view tracking_number) const;
    // Given fields replace the stored ones, absent ones keep them; the tracking link is derived
    // afresh from the resulting carrier and number (NULL without a number). NotFound for an
    // unknown id. Writes any status over any other.
    core::Result<core::Shipment> update(const core::Uuid& id, core::UpdateShipment input) const;
    // Newest created_at first; filter.limit rows (100 when absent) after filter.offset.
    core::Result<std::vector<core::Shipment>> list(const core::ShipmentFilter& filter) const;
    // The 100 newest shipments of the order.
    core::Result<std::vector<core::Shipment>> list_by_order(const core::Uuid& order_id) const;

    // ---- Status changes: no transition rules, any status may follow any other ----
    // Sets cancelled; an unknown id is no error (nothing is read).
    core::Result<void> cancel(const core::Uuid& id) const;
    core::Result<core::Shipment> mark_processing(const core::Uuid& id) const;
    core::Result<core::Shipment> mark_ready_to_ship(const core::Uuid& id) const;
    // Shipped at now. With a tracking number: that number, and the stored carrier's link for
    // it (the carrier other keeps the stored link). Without one: the stored number and link.
    core::Result<core::Shipment> ship(const core::Uuid& id, std::optional<std::string> tracking_number) const;
    core::Result<core::Shipment> mark_in_transit(const core::Uuid& id) const;
    core::Result<core::Shipment> mark_out_for_delivery(const core::Uuid& id) const;
    // Delivered at now; shipped_at is left as it is.
    core::Result<core::Shipment> mark_delivered(const core::Uuid& id) const;
    core::Result<core::Shipment> mark_failed(const core::Uuid& id) const;
    core::Result<core::Shipment> put_on_hold(const core::Uuid& id) const;
    // As cancel, but reads the shipment back: NotFound for an unknown id.
    core::Result<core::Shipment> mark_cancelled(const core::Uuid& id) const;

    // ---- Items and events: the shipment row is not touched ----
    // "FOREIGN KEY constraint failed" for a shipment id that is not stored.
    core::Result<core::ShipmentItem> add_item(const core::Uuid& shipment_id, core::CreateShipmentItem item) const;
    // Success whether or not the item existed.
    core::Result<void> remove_item(const core::Uuid& item_id) const;
    core::Result<std::vector<core::ShipmentItem>> get_items(const core::Uuid& shipment_id) const;
    core::Result<core::ShipmentEvent> add_event(const core::Uuid& shipment_id, core::AddShipmentEvent event) const;
    core::Result<std::vector<core::ShipmentEvent>> get_events(const core::Uuid& shipment_id) const;

    // Honours order_id, status and carrier only.
    core::Result<std::uint32_t> count(const core::ShipmentFilter& filter) const;

    // ---- Batches of at most MAX_BATCH_SIZE items ----
    // Per item through create; failures carry no id.
    core::Result<core::BatchResult<core::Shipment>> create_batch(std::vector<core::CreateShipment> inputs) const;
    // All or nothing, in input order.
    core::Result<std::vector<core::Shipment>> create_batch_atomic(std::vector<core::CreateShipment> inputs) const;
    // Per item through update; an unknown id fails that item with NotFound.
    core::Result<core::BatchResult<core::Shipment>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateShipment>> updates) const;
    // All or nothing. Writes the given status, shipping cost, estimated delivery and notes
    // only when given; the other editable columns are rewritten from the merged values with a
    // link rebuilt from the stored or given carrier. NotFound for any unknown id. Returns every
    // pair's shipment in its final state, in input order.
    core::Result<std::vector<core::Shipment>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateShipment>> updates) const;
    // Per item through cancel, so an unknown id counts as a success.
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    // All or nothing: removes the shipments' items and events and marks them cancelled; rows
    // are kept and unknown ids are passed over.
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // The stored shipments among `ids`, each once, in the order SQLite yields them.
    core::Result<std::vector<core::Shipment>> get_batch(std::vector<core::Uuid> ids) const;

    // The readers every shipment read uses.
    core::Result<std::vector<core::ShipmentItem>> load_shipment_items(const core::Uuid& shipment_id) const;
    core::Result<std::vector<core::ShipmentEvent>> load_shipment_events(const core::Uuid& shipment_id) const;

private:
    // The seven changes that write only the status and updated_at.
    core::Result<core::Shipment> set_shipment_status(const core::Uuid& id, core::ShipmentStatus status) const;
};

}  // namespace velmora::db
