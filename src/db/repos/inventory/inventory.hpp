// The storage of inventory: items, per-location balances, the audit trail, stock adjustments,
// stock reservations, listings, batch operations and lookups; and the reservation engine, the
// routines that work inside a write transaction the caller already holds (order creation and
// order status changes run them in the order's own transaction). Not the events that
// follow a change (repos/inventory/inventory_events publishes those) and not stock snapshots
// (repos/inventory/stock_snapshots).
//
// Tables (migration 002): inventory_items, inventory_locations, inventory_balances,
// inventory_transactions, inventory_reservations. Quantities are exact decimal text,
// timestamps RFC 3339 text with "+00:00"; every balance update carries a version check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/inventory.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row mapping ---------------------------------------------------------------------------
// Each mapper reads one row of the statement's current step. A stored value that does not
// read is a row conversion error naming the singular table label ("inventory_item",
// "inventory_balance", "inventory_transaction", "inventory_reservation") and the column.

// Any statement selecting all columns of inventory_items (by name).
SqlResult<core::InventoryItem> map_inventory_item_row(const Statement& row);
// Any statement selecting all columns of inventory_balances (by name).
SqlResult<core::InventoryBalance> map_inventory_balance_row(const Statement& row);
// The balance columns plus `location_name` (by name).
SqlResult<core::LocationStock> map_location_stock_row(const Statement& row);
// All columns of inventory_transactions (by name).
SqlResult<core::InventoryTransaction> map_inventory_transaction_row(const Statement& row);
// The nine columns id, item_id, location_id, quantity, status, reference_type, reference_id,
// expires_at, created_at, in this order (kReservationColumns).
SqlResult<core::InventoryReservation> map_reservation_row(const Statement& row);
inline constexpr const char* kReservationColumns =
    "id, item_id, location_id, quantity, status, reference_type, reference_id, expires_at, created_at";

// ---- Reservation engine --------------------------------------------------------------------
// Each routine runs on `conn` inside the caller's open write transaction and neither begins,
// commits nor rolls back: writes made before a failure stay on the connection for the caller
// to roll back (or to keep, as order creation keeps the stale-sweep expiries after an
// InsufficientStock). Domain failures come packed as application errors
// (failure.application_error()); map_sqlite_error gives the CommerceError of any failure.
//
// Balance arithmetic is exact decimal arithmetic: reserve sets allocated + q and
// available = on-hand - new allocated; expiry and release set allocated - q and
// available + q; confirm leaves the balance alone. Each balance update is conditioned on the
// version read just before it (VersionConflict on "inventory_balance" "<item>:<location>").

// What the routines below read of one reservation before they change it. ReservationNotFound(id)
// without a row; a stored status no parser accepts is DatabaseError
// "Invalid inventory_reservation.status '<text>': Matching variant not found".
struct ReservationState {
    std::int64_t item_id = 0;
    std::int32_t location_id = 0;
    primitives::Decimal quantity;
    core::ReservationStatus status = core::ReservationStatus::Pending;
    std::optional<core::Timestamp> expires_at;
};
SqlResult<ReservationState> read_reservation_state(Connection& conn, const core::Uuid& id);

// Expires the item's active reservations at the location whose expiry lies before `now`
// (pending, confirmed or allocated) and gives their quantities back to the balance row. Every
// stale row is read before any is written; a partial index holds only the active
// reservations that carry an expiry, so the sweep reads the stale ones alone however many
// open holds the item has.
SqlResult<void> expire_stale_reservations(Connection& conn, std::int64_t item_id, std::int32_t location_id,
                                          core::Timestamp now);

// The second half of reserve_stock_in_tx, for a caller that has found the item, swept it and
// read `balance` (the item's row at the reserving location) on this transaction itself:
// InsufficientStock against the row's available quantity, the expiry check, the pending
// reservation and the version-checked allocation, all at `now`.
SqlResult<core::InventoryReservation> reserve_on_balance(Connection& conn, const core::ReserveStockInput& input,
                                                         const core::InventoryBalance& balance, core::Timestamp now);

// Expires the item's stale active reservations at the location (expiry before now), then
// creates a pending reservation and allocates its quantity on the balance row. Failures:
// ValidationError "Quantity must be greater than zero"; InventoryItemNotFound(sku); no
// balance row (NoRows, reported as NotFound); InsufficientStock against this one row's stored
// available quantity; ValidationError for an expiry outside the years 1 to 9999.
SqlResult<core::InventoryReservation> reserve_stock_in_tx(Connection& conn, const core::ReserveStockInput& input);

// Gives the quantity of one active reservation back to its balance row and marks it
// "expired". Callers call it only for active reservations.
SqlResult<void> expire_reservation(Connection& conn, const core::Uuid& reservation_id, std::int64_t item_id,
                                   std::int32_t location_id, const primitives::Decimal& quantity,
                                   core::Timestamp now);

// Releases one reservation, or expires it when its expiry has passed; a terminal reservation
// is left alone. ReservationNotFound(id) when there is no row.
SqlResult<void> release_reservation_in_tx(Connection& conn, const core::Uuid& reservation_id);

// Confirms one active reservation (the status only). True when the reservation is expired or
// has just been expired instead; false, with nothing written, for a cancelled or released one.
SqlResult<bool> confirm_reservation_in_tx(Connection& conn, const core::Uuid& reservation_id,
                                          core::Timestamp now);

// ---- Repository ----------------------------------------------------------------------------

class InventoryRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // 1. Validates the SKU and the initial quantity (not negative), then in one retried
    //    write: refuses a SKU already stored (DuplicateSku), inserts the item, its balance row
    //    (on hand = available = initial quantity) and, for a positive initial quantity, a
    //    'receipt' of 'Initial stock'; all with one instant. The item is built from the input,
    //    not read back.
    core::Result<core::InventoryItem> create_item(const core::CreateInventoryItem& input) const;
    // 2, 3. None when no row matches (the SKU byte for byte).
    core::Result<std::optional<core::InventoryItem>> get_item(std::int64_t item_id) const;
    core::Result<std::optional<core::InventoryItem>> get_item_by_sku(const std::string& sku) const;
    // 4. The SKU's balance rows with their location names and the exact sums of the stored
    //    quantities; none when no item has the SKU. Retried on a busy database.
    core::Result<std::optional<core::StockLevel>> get_stock(const std::string& sku) const;
    // 5. The balance row of the item at the location, or none.
    core::Result<std::optional<core::InventoryBalance>> get_balance(std::int64_t item_id,
                                                                    std::int32_t location_id) const;
    // 6. Changes the on-hand quantity by a signed, non-zero amount (creating a zero balance row
    //    first when there is none), recomputes available = on-hand - allocated, refuses a result
    //    below zero with InsufficientStock, and appends a 'receipt' or 'adjustment' row.
    core::Result<core::InventoryTransaction> adjust(const core::AdjustInventory& input) const;
    // 7 to 10. The reservation engine in a retried write of its own each, repeated on a balance
    //    version conflict or a lock met inside the body up to 50 times; a locked database the
    //    write retry has given up on is reported at once, as by any retried write. reserve
    //    reports a missing item or balance row as InventoryItemNotFound(sku); confirm reports an
    //    expired reservation as ReservationExpired(id) after the expiry has been committed.
    core::Result<core::InventoryReservation> reserve(const core::ReserveStockInput& input) const;
    core::Result<std::optional<core::InventoryReservation>> get_reservation(const core::Uuid& id) const;
    core::Result<void> release_reservation(const core::Uuid& id) const;
    core::Result<void> confirm_reservation(const core::Uuid& id) const;
    // 11. Every reservation of the reference (exact texts), oldest created_at first.
    core::Result<std::vector<core::InventoryReservation>> get_reservations_by_reference(
        const std::string& reference_type, const std::string& reference_id) const;
    // 12. Items ordered by SKU, paged (500 by default, at most 1000).
    core::Result<std::vector<core::InventoryItem>> list_items(const core::InventoryFilter& filter) const;
    // 13. The stock levels of the active SKUs with at least one balance row whose available
    //    quantity is below that row's reorder point, in order of first appearance.
    core::Result<std::vector<core::StockLevel>> get_low_stock() const;
    // 14. Inserts the record as given (its created_at included) in a retried write transaction;
    //    returns it with the new id.
    core::Result<core::InventoryTransaction> record_transaction(const core::InventoryTransaction& transaction) const;
    // 15. The item's transactions, newest created_at first, at most `limit` (no cap).
    core::Result<std::vector<core::InventoryTransaction>> get_transactions(std::int64_t item_id,
                                                                            std::uint32_t limit) const;
    // 16, 17. More than 1000 items are refused before anything else. The per-item form runs
    //    create_item for each item; the atomic form runs all items in one plain immediate
    //    transaction, without the SKU rule (the initial quantity is checked), and stops at
    //    the first failure.
    core::Result<core::BatchResult<core::InventoryItem>> batch_create_items(
        std::vector<core::CreateInventoryItem> items) const;
    core::Result<std::vector<core::InventoryItem>> batch_create_items_atomic(
        std::vector<core::CreateInventoryItem> items) const;
    // 18, 19. As above for adjust; the atomic form takes one instant for the whole batch and
    //    reports a missing item as InventoryItemNotFound.
    core::Result<core::BatchResult<core::InventoryTransaction>> batch_adjust(
        std::vector<core::AdjustInventory> items) const;
    core::Result<std::vector<core::InventoryTransaction>> batch_adjust_atomic(
        std::vector<core::AdjustInventory> items) const;
    // 20, 21. At most 1000 entries; unknown ids or SKUs are left out, repeats give one record;
    //    the database's row order.
    core::Result<std::vector<core::InventoryItem>> get_items_by_ids(const std::vector<std::int64_t>& ids) const;
    core::Result<std::vector<core::StockLevel>> get_stock_levels(const std::vector<std::string>& skus) const;
};

}  // namespace velmora::db
