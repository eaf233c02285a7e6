// The storage of warehouses (tables of migrations 016 and 062): warehouses and zones,
// locations, the stock at each location with its append-only movements, and cycle counts that
// correct that stock. Also the row readers and in-transaction stock routines that receiving,
// fulfilment, transfers and lots reuse. Not the inventory balances of db/repos/inventory/inventory,
// which nothing here reads or writes, and not the completion event (cycle_count_events).
//
// Writes: an operation that reads and then writes (updates, guarded deletes, creates read back)
// runs in one plain immediate transaction on one connection; stock changes (adjust, move,
// completion), cycle-count creation and the zone delete run in the retried write transaction,
// so stock never changes without its movement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/inventory/cycle_count.hpp"
#include "core/models/inventory/warehouse.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Stored forms and row readers -----------------------------------------------------------

// The compact object of the seven fields in field order, optional ones as null; non-ASCII
// text unescaped.
std::string warehouse_address_to_json(const core::WarehouseAddress& address);
// One JSON object (keys in any order, others ignored, a repeat refused; street2 and phone may
// be missing or null) or an array of the seven values in field order, with only white space
// around. Anything else (the empty text and "{}" included) is the invalid-JSON row failure of
// warehouse.address_json.
SqlResult<core::WarehouseAddress> parse_warehouse_address_column(std::string_view text);

// Row labels "warehouse", "warehouse_zone", "location", "location_inventory",
// "inventory_movement", "cycle_count", "cycle_count_line" in stored-value failures. Flags read
// true exactly when they hold 1; ids must fit 32 bits.
SqlResult<core::Warehouse> map_warehouse_row(const Statement& row);
SqlResult<core::WarehouseZone> map_warehouse_zone_row(const Statement& row);
SqlResult<core::Location> map_location_row(const Statement& row);
SqlResult<core::LocationInventory> map_location_inventory_row(const Statement& row);
SqlResult<core::StockMovement> map_stock_movement_row(const Statement& row);
SqlResult<core::CycleCount> map_cycle_count_row(const Statement& row);  // lines left empty
SqlResult<core::CycleCountLine> map_cycle_count_line_row(const Statement& row);

// ---- Stock routines on an open transaction ----------------------------------------------------

// The stored texts of one stock row.
struct StockRowTexts {
    std::string quantity_on_hand;
    std::string quantity_reserved;
};

// The row of (location, SKU, lot key), matched with COALESCE(lot_id, ''); none when there is
// no row. A failed statement is returned, never taken for a missing row.
SqlResult<std::optional<StockRowTexts>> find_location_stock(Connection& conn, std::int32_t location_id,
                                                            std::string_view sku, std::string_view lot_key);
// A stored quantity text of location_inventory.<column>; the DatabaseError of
// parse_decimal_value when it is no decimal.
SqlResult<core::Decimal> parse_stock_quantity(std::string_view text, std::string_view column);
// On hand plus a signed change; a sum beyond the decimal range is DatabaseError
// "location_inventory.quantity_on_hand: decimal overflow".
SqlResult<core::Decimal> location_stock_sum(const core::Decimal& on_hand, const core::Decimal& change);
// Sets the on-hand quantity of an existing row (the trigger then restamps updated_at).
SqlResult<void> set_location_stock(Connection& conn, std::int32_t location_id, std::string_view sku,
                                   std::string_view lot_key, const core::Decimal& on_hand, core::Timestamp now);
// A new row with `on_hand` and reserved "0"; a missing location breaks its foreign key.
SqlResult<void> insert_location_stock(Connection& conn, std::int32_t location_id, std::string_view sku,
                                      std::string_view lot_key, const core::Decimal& on_hand, core::Timestamp now);
// Appends one movement row, NULL for its absent fields (the lot included).
SqlResult<void> insert_stock_movement(Connection& conn, const core::StockMovement& movement);

// The cycle count with its lines ordered by SKU and lot text; none when no row has the id.
SqlResult<std::optional<core::CycleCount>> load_cycle_count(Connection& conn, const core::Uuid& id);

// ---- The repository ------------------------------------------------------------------------

class WarehouseRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Warehouses and zones
    // Inserts an active warehouse and returns the input with the new id and one timestamp for
    // both stamps, without reading the row back. A used code is Conflict.
    core::Result<core::Warehouse> create_warehouse(const core::CreateWarehouse& input) const;
    core::Result<std::optional<core::Warehouse>> get_warehouse(std::int32_t id) const;
    // Exact, case-sensitive code.
    core::Result<std::optional<core::Warehouse>> get_warehouse_by_code(std::string_view code) const;
    // NotFound for an unknown id. Writes every column and returns the merged record with its
    // own updated_at; the stored one is the trigger's ("...Z").
    core::Result<core::Warehouse> update_warehouse(std::int32_t id, const core::UpdateWarehouse& input) const;
    // By name; 500 rows by default, at most 1000.
    core::Result<std::vector<core::Warehouse>> list_warehouses(const core::WarehouseFilter& filter) const;
    // ValidationError "Cannot delete warehouse with existing locations" while it has any; zones
    // go with it; a cycle count (or another row without a cascade) referring to it is the
    // foreign-key ValidationError. An unknown id succeeds.
    core::Result<void> delete_warehouse(std::int32_t id) const;
    // Limit and offset ignored.
    core::Result<std::int64_t> count_warehouses(const core::WarehouseFilter& filter) const;
    // A missing warehouse is the foreign-key ValidationError; a code used in the same
    // warehouse Conflict.
    core::Result<core::WarehouseZone> create_zone(const core::CreateWarehouseZone& input) const;
    core::Result<std::optional<core::WarehouseZone>> get_zone(std::int32_t id) const;
    // Active and inactive, by code, unpaged.
    core::Result<std::vector<core::WarehouseZone>> get_zones_for_warehouse(std::int32_t warehouse_id) const;
    core::Result<core::WarehouseZone> update_zone(std::int32_t id, const core::UpdateWarehouseZone& input) const;
    core::Result<void> delete_zone(std::int32_t id) const;

    // ---- Locations
    // The code by location_code_for; a duplicate in the warehouse is Conflict (never retried
    // with another code). Returns the stored row.
    core::Result<core::Location> create_location(const core::CreateLocation& input) const;
    core::Result<std::optional<core::Location>> get_location(std::int32_t id) const;
    core::Result<std::optional<core::Location>> get_location_by_code(std::int32_t warehouse_id,
                                                                      std::string_view code) const;
    // NotFound for an unknown id; returns the stored row after the change.
    core::Result<core::Location> update_location(std::int32_t id, const core::UpdateLocation& input) const;
    // By code; 500 rows by default, at most 1000.
    core::Result<std::vector<core::Location>> list_locations(const core::LocationFilter& filter) const;
    // ValidationError "Cannot delete location with inventory" while any stock row holds more
    // than zero on hand; rows at zero or below go with it. An unknown id succeeds.
    core::Result<void> delete_location(std::int32_t id) const;
    core::Result<std::int64_t> count_locations(const core::LocationFilter& filter) const;
    // Every location of the warehouse by code, at most 500.
    core::Result<std::vector<core::Location>> get_locations_for_warehouse(std::int32_t warehouse_id) const;
    // Active pickable locations holding more of the SKU on hand than reserved, by code; once
    // per qualifying lot row.
    core::Result<std::vector<core::Location>> get_pickable_locations_with_stock(std::int32_t warehouse_id,
                                                                                std::string_view sku) const;
    // Active receivable locations by code, at most 500.
    core::Result<std::vector<core::Location>> get_receivable_locations(std::int32_t warehouse_id) const;
    // The location's stock rows with stock on hand.
    core::Result<std::vector<core::LocationInventory>> get_location_inventory(std::int32_t location_id) const;

    // ---- Stock and movements
    // The SKU's rows with stock on hand in the warehouse, by location code.
    core::Result<std::vector<core::LocationInventory>> get_sku_locations(std::int32_t warehouse_id,
                                                                         std::string_view sku) const;
    // Changes on hand by a signed quantity and records an "adjustment" movement, both in one
    // retried write. ValidationError "Adjustment would result in negative inventory" below
    // zero, "Cannot create negative inventory" for a negative quantity without a row.
    core::Result<core::LocationInventory> adjust_inventory(const core::AdjustLocationInventory& input) const;
    // Moves stock of one lot key between two locations with a "transfer" movement in one
    // retried write. ValidationError "Move quantity cannot be negative" before anything else;
    // NotFound without a source row; ValidationError "Insufficient available quantity.
    // Requested: q, Available: a" above on hand minus reserved. A missing destination fails
    // at COMMIT and nothing remains.
    core::Result<core::StockMovement> move_inventory(const core::MoveInventory& input) const;
    core::Result<std::vector<core::LocationInventory>> list_location_inventory(
        const core::LocationInventoryFilter& filter) const;
    // Newest first; 500 rows by default, at most 1000.
    core::Result<std::vector<core::StockMovement>> list_movements(const core::StockMovementFilter& filter) const;
    core::Result<std::int64_t> count_movements(const core::StockMovementFilter& filter) const;
    // create_location per item, any number of items; never fails as a whole.
    core::Result<core::BatchResult<core::Location>> create_locations_batch(
        const std::vector<core::CreateLocation>& inputs) const;
    // Found locations in input order, duplicates kept, unknown ids skipped.
    core::Result<std::vector<core::Location>> get_locations_by_ids(const std::vector<std::int32_t>& ids) const;

    // ---- Cycle counts
    // The checks of validate_create_cycle_count, then the count ("draft") and its lines in one
    // retried write, read back inside it: a repeated (SKU, lot) is Conflict and leaves nothing.
    core::Result<core::CycleCount> create_cycle_count(const core::CreateCycleCount& input) const;
    core::Result<std::optional<core::CycleCount>> get_cycle_count(const core::Uuid& id) const;
    // Newest first (equal times by descending id), each with its lines; continues after the
    // filter's cursor when it has one.
    core::Result<std::vector<core::CycleCount>> list_cycle_counts(const core::CycleCountFilter& filter) const;
    // Draft to in_progress; ValidationError "cannot transition cycle count from X to Y".
    core::Result<core::CycleCount> start_cycle_count(const core::Uuid& id) const;
    // One retried write, only on an in_progress count (its status read inside it). Each entry
    // updates the line of its SKU and lot (the last entry for a line wins); an entry without a
    // line ends the call, the entries before it staying recorded.
    core::Result<core::CycleCount> record_cycle_counts(const core::Uuid& id,
                                                       const std::vector<core::RecordCycleCountLine>& counts) const;
    // One retried write: every line's variance, the location's stock moved by each non-zero
    // variance with a "cycle_count" movement, the status completed. Any failure leaves none of
    // it.
    core::Result<core::CycleCount> complete_cycle_count(const core::Uuid& id) const;
    // Draft or in_progress to cancelled; stock is never touched.
    core::Result<core::CycleCount> cancel_cycle_count(const core::Uuid& id) const;

private:
    core::Result<core::CycleCount> transition_cycle_count(const core::Uuid& id, core::CycleCountStatus target) const;
};

}  // namespace velmora::db
