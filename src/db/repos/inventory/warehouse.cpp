// The warehouse repository over the tables of migration 016: the stored address form, the row
// readers, warehouses and zones, locations, and the stock at locations with its movements. The
// cycle-count operations of the same repository live in warehouse_cycle_counts.cpp. The SQL
// of each operation sits beside the function that runs it.
#include "db/repos/inventory/warehouse.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

namespace json = core::json;
using core::CommerceError;
using core::Location;
using core::LocationInventory;
using core::StockMovement;
using core::Timestamp;
using core::Uuid;
using core::Warehouse;
using core::WarehouseAddress;
using core::WarehouseZone;
using primitives::Decimal;

namespace {

// Labels for row failures, not names to build SQL from: four of them differ from the tables the
// queries use (warehouses, warehouse_zones, locations, inventory_movements), and only
// location_inventory is spelled alike. kStockTable also opens the overflow message below.
constexpr std::string_view kWarehouseTable = "warehouse";
constexpr std::string_view kZoneTable = "warehouse_zone";
constexpr std::string_view kLocationTable = "location";
constexpr std::string_view kStockTable = "location_inventory";
constexpr std::string_view kMovementTable = "inventory_movement";

// An enumeration column: its text through `parse`, an unknown word the row failure naming
// `type_name`.
template <class Parse>
auto enum_named(const Statement& row, std::string_view table, std::string_view column, std::string_view type_name,
                Parse&& parse) -> SqlResult<typename std::invoke_result_t<Parse&, std::string_view>::value_type> {
    // Copied into a string because the text is used twice: by the parser and, when the word is
    // unknown, in the failure that quotes it.
    VELMORA_TRY(std::string text, text_named(row, column));
    return require_variant(parse(text), type_name, table, column, text);
}

// A stored flag is set only when it holds exactly 1 (2 and -1 read as false).
SqlResult<bool> flag_named(const Statement& row, std::string_view column) {
    VELMORA_TRY(std::int32_t v, int32_named(row, column));
    return v == 1;
}

// The id SQLite gave the row just inserted, as the 32-bit id these tables use. After a row whose
// id is the largest of that range SQLite gives one past it, which no reader of the table could
// read back: it fails as the id column (the first) would, and the write that made it rolls back.
SqlResult<std::int32_t> inserted_id(const Connection& conn) {
    return narrow_stored_integer<std::int32_t>(conn.last_insert_rowid(), 0);
}

// Sums and differences of stored quantities are assumed to stay in the decimal range; one
// that leaves it fails the operation with this text rather than wrapping.
CommerceError quantity_overflow(std::string_view column) {
    // For quantity_on_hand the message reads "location_inventory.quantity_on_hand: decimal
    // overflow". The column names the value being computed, which need not be stored:
    // quantity_available is reported this way too.
    return CommerceError::database(std::string(kStockTable) + "." + std::string(column) + ": decimal overflow");
}

// Only a result outside the decimal range is an error. A negative difference is returned like any
// other, so 3 minus 5 gives -2, and a caller that must not go below zero has to test for it.
SqlResult<Decimal> stock_difference(const Decimal& a, const Decimal& b, std::string_view column) {
    auto r = a.checked_sub(b);
    if (!r) return unexpected_error(quantity_overflow(column));
    return *r;
}

// Widens to 64 bits, the integer form the parameter list takes, for queries whose values are
// collected at run time.
SqlValue sql_int(std::int32_t v) { return SqlValue(static_cast<std::int64_t>(v)); }
// Writes exactly 1 or 0, in keeping with flag_named, which takes nothing but 1 as set.
SqlValue sql_flag(bool v) { return SqlValue(static_cast<std::int64_t>(v ? 1 : 0)); }

// ---- The stored address ------------------------------------------------------------------------

constexpr std::array<json::Field, 7> kAddressFields = {{
    {"street1", true, false},
    {"street2", false, false},
    {"city", true, false},
    {"state", true, false},
    {"postal_code", true, false},
    {"country", true, false},
    {"phone", false, false},
}};
// A field's position in kAddressFields is the index read_address switches on, so the table and the
// switch must be reordered together. The names must also match the members
// warehouse_address_to_json writes, or stored addresses stop being readable.
constexpr json::Shape kAddressShape{"struct WarehouseAddress", kAddressFields, false};

// Parses one stored address into a fresh struct. read_struct calls the lambda with the index of
// the field it has met, and the lambda reads the value straight into the matching member; on
// failure the half-filled struct is dropped and only the error leaves.
json::Result<WarehouseAddress> read_address(std::string_view text) {
    json::Reader r(text);
    WarehouseAddress a;
    auto st = r.read_struct(kAddressShape, [&a](std::size_t index, json::Reader& in) -> json::Status {
        // Fields 1 and 6, the second street line and the phone, go through the optional reader, in
        // step with their false in the table. The phone sits in the default branch, so an eighth
        // field without a case of its own would be read into the phone.
        switch (index) {
            case 0: return in.read_string(a.street1);
            case 1: return in.read_optional_string(a.street2);
            case 2: return in.read_string(a.city);
            case 3: return in.read_string(a.state);
            case 4: return in.read_string(a.postal_code);
            case 5: return in.read_string(a.country);
            default: return in.read_optional_string(a.phone);
        }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    // A struct that was read is not enough: the reader must also accept the end of the text before
    // the address is returned.
    if (auto fin = r.finish(); !fin) return std::unexpected(std::move(fin.error()));
    return a;
}

// ---- Locations, shared pieces --------------------------------------------------------------------

constexpr std::string_view kLocationById = R"(SELECT * FROM locations WHERE id = ?1)";

// An absent row is an empty optional, not an error, and the callers decide what it means:
// get_location hands it on, update_location requires the row, and after an insert or update it is
// a database error.
SqlResult<std::optional<Location>> location_by_id(Connection& conn, std::int32_t id) {
    return first_row_with(conn, kLocationById, map_location_row, id);
}

// The conditions of list_locations and count_locations, in their fixed order.
void append_location_conditions(std::string& sql, SqlParams& params, const core::LocationFilter& f) {
    // Each condition adds one placeholder and pushes one value in the same branch, because
    // unnumbered placeholders are matched by position. For warehouse 3 and is_active true the text
    // grows by " AND warehouse_id = ? AND is_active = ?" with the values 3 and 1. The caller's SQL
    // must already hold a WHERE, hence its "WHERE 1=1".
    if (f.warehouse_id) {
        sql += " AND warehouse_id = ?";
        params.push_back(sql_int(*f.warehouse_id));
    }
    if (f.location_type) {
        sql += " AND location_type = ?";
        params.emplace_back(std::string(core::location_type_text(*f.location_type)));
    }
    if (f.zone) {
        sql += " AND zone = ?";
        params.emplace_back(*f.zone);
    }
    if (f.aisle) {
        sql += " AND aisle = ?";
        params.emplace_back(*f.aisle);
    }
    if (f.is_pickable) {
        sql += " AND is_pickable = ?";
        params.push_back(sql_flag(*f.is_pickable));
    }
    if (f.is_receivable) {
        sql += " AND is_receivable = ?";
        params.push_back(sql_flag(*f.is_receivable));
    }
    if (f.is_active) {
        sql += " AND is_active = ?";
        params.push_back(sql_flag(*f.is_active));
    }
}

// Must run inside a transaction the caller holds open: a failure after the INSERT, in the id check
// or the read back, is undone only by that transaction's rollback.
SqlResult<Location> insert_location(Connection& conn, const core::CreateLocation& input, Timestamp now) {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO locations (warehouse_id, code, location_type, zone, aisle, rack, level, bin,
            max_weight_kg, max_volume_m3, is_pickable, is_receivable, is_active, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1, ?13, ?13))";
    // The code comes from the input together with a fresh uuid, and is worked out here because the
    // row's integer id does not exist until SQLite has inserted it.
    const std::string code = core::location_code_for(input, Uuid::new_v4());
    // An input that does not say whether the location is pickable or receivable gets both as true.
    // A new location is active by the literal 1 in the SQL, and ?13 fills both timestamps from one
    // value.
    VELMORA_CHECK(run_with(conn, kInsert, input.warehouse_id, code, core::location_type_text(input.location_type),
                           input.zone, input.aisle, input.rack, input.level, input.bin, input.max_weight_kg,
                           input.max_volume_m3, input.is_pickable.value_or(true), input.is_receivable.value_or(true),
                           now));
    VELMORA_TRY(const std::int32_t id, inserted_id(conn));
    // Reads the row again instead of building it from the input, so columns the INSERT does not
    // name, such as current_weight_kg, come back as the table holds them.
    VELMORA_TRY(std::optional<Location> created, location_by_id(conn, id));
    if (!created) return unexpected_error(CommerceError::database("Failed to retrieve created location"));
    return std::move(*created);
}

// Keeps the rows that hold stock on hand.
void drop_empty_rows(std::vector<LocationInventory>& rows) {
    // Works on parsed decimals after the query, since quantity texts compared in SQL would go
    // character by character and put "10" before "9". Zero rows go, and negative ones too.
    // Adjustments and moves leave a row in place when it reaches zero, so such rows are normal.
    std::erase_if(rows, [](const LocationInventory& r) { return !r.quantity_on_hand.is_positive(); });
}

// The conditions shared by list_movements and count_movements, after the FROM clause.
// A warehouse is matched through its locations, so that the movements from or to them are found
// by the location indexes rather than by joining every movement to its locations.
void append_movement_query(std::string& sql, SqlParams& params, const core::StockMovementFilter& f) {
    // A condition that is always true, so that each filter below can start with AND, whichever of
    // them comes first or whether there is one at all.
    sql += " WHERE 1=1";
    if (f.warehouse_id) {
        // Both halves of the OR have their own placeholder, so the id is pushed twice. Either side
        // is enough: a movement between two warehouses is found under both, and one with a NULL
        // from_location_id still matches through its destination.
        sql += " AND (m.from_location_id IN (SELECT id FROM locations WHERE warehouse_id = ?)"
               " OR m.to_location_id IN (SELECT id FROM locations WHERE warehouse_id = ?))";
        params.push_back(sql_int(*f.warehouse_id));
        params.push_back(sql_int(*f.warehouse_id));
    }
    if (f.location_id) {
        // Same pattern as the warehouse condition: one id, two placeholders, two values. Dropping
        // one push would shift every later value onto the wrong condition.
        sql += " AND (m.from_location_id = ? OR m.to_location_id = ?)";
        params.push_back(sql_int(*f.location_id));
        params.push_back(sql_int(*f.location_id));
    }
    if (f.sku) {
        sql += " AND m.sku = ?";
        params.emplace_back(*f.sku);
    }
    if (f.lot_id) {
        sql += " AND m.lot_id = ?";
        params.emplace_back(f.lot_id->to_string());
    }
    if (f.movement_type) {
        sql += " AND m.movement_type = ?";
        params.emplace_back(std::string(core::movement_type_text(*f.movement_type)));
    }
    // Compared as stored text: the RFC 3339 texts this system writes sort as time does.
    if (f.from_date) {
        // Both ends are inclusive: a movement stamped exactly at from_date or to_date is kept.
        sql += " AND m.created_at >= ?";
        params.emplace_back(core::format_rfc3339(*f.from_date));
    }
    if (f.to_date) {
        sql += " AND m.created_at <= ?";
        params.emplace_back(core::format_rfc3339(*f.to_date));
    }
}

// Expects a query that yields one row with an integer in its first column. COUNT(*) does so even
// when nothing matches, where the row holds 0, so an empty table is not an error.
SqlResult<std::int64_t> count_of(Connection& conn, const std::string& sql, const SqlParams& params) {
    return conn.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
}

}  // namespace

// ---- Stored forms and row readers -----------------------------------------------------------

std::string warehouse_address_to_json(const WarehouseAddress& a) {
    // The writer appends to this string, which therefore has to be declared before it; the reserve
    // only saves regrowth for a typical address and sets no limit.
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    w.begin_object();
    w.member("street1", a.street1);
    w.member("street2", a.street2);
    w.member("city", a.city);
    w.member("state", a.state);
    w.member("postal_code", a.postal_code);
    w.member("country", a.country);
    w.member("phone", a.phone);
    w.end_object();
    return out;
}

// Turns a JSON error into a row failure that names the warehouse label, the address_json column
// and the offending text, so callers handle it like any other unreadable column.
SqlResult<WarehouseAddress> parse_warehouse_address_column(std::string_view text) {
    auto a = read_address(text);
    if (!a) return std::unexpected(invalid_json_failure(kWarehouseTable, "address_json", text, a.error()));
    return std::move(*a);
}

// Reads columns by name and stops at the first that fails. Every warehouse read goes through here,
// and so does the read that starts update_warehouse, so a row with an unknown type or an
// unreadable address cannot be updated until the stored value is put right.
SqlResult<Warehouse> map_warehouse_row(const Statement& row) {
    Warehouse w;
    VELMORA_TRY(w.id, int32_named(row, "id"));
    VELMORA_TRY(w.code, text_named(row, "code"));
    VELMORA_TRY(w.name, text_named(row, "name"));
    VELMORA_TRY(w.warehouse_type, enum_named(row, kWarehouseTable, "warehouse_type", core::kWarehouseTypeName,
                                             core::parse_warehouse_type));
    // Two steps with two kinds of failure: the column must first be text, and that text must then
    // parse as an address.
    VELMORA_TRY(std::string address, text_named(row, "address_json"));
    VELMORA_TRY(w.address, parse_warehouse_address_column(address));
    VELMORA_TRY(w.timezone, optional_text_named(row, "timezone"));
    VELMORA_TRY(w.is_active, flag_named(row, "is_active"));
    VELMORA_TRY(w.created_at, datetime_named(row, kWarehouseTable, "created_at"));
    VELMORA_TRY(w.updated_at, datetime_named(row, kWarehouseTable, "updated_at"));
    return w;
}

// Zones carry created_at but no updated_at, which is why update_zone takes no time stamp.
SqlResult<WarehouseZone> map_warehouse_zone_row(const Statement& row) {
    WarehouseZone z;
    VELMORA_TRY(z.id, int32_named(row, "id"));
    VELMORA_TRY(z.warehouse_id, int32_named(row, "warehouse_id"));
    VELMORA_TRY(z.code, text_named(row, "code"));
    VELMORA_TRY(z.name, text_named(row, "name"));
    VELMORA_TRY(z.description, optional_text_named(row, "description"));
    VELMORA_TRY(z.is_active, flag_named(row, "is_active"));
    VELMORA_TRY(z.created_at, datetime_named(row, kZoneTable, "created_at"));
    return z;
}

// Also used on the joined rows of get_pickable_locations_with_stock. Lookup by name makes that
// possible: the extra stock columns there have their own aliases and do not disturb the ones read
// here.
SqlResult<Location> map_location_row(const Statement& row) {
    Location l;
    VELMORA_TRY(l.id, int32_named(row, "id"));
    VELMORA_TRY(l.warehouse_id, int32_named(row, "warehouse_id"));
    VELMORA_TRY(l.code, text_named(row, "code"));
    VELMORA_TRY(l.location_type, enum_named(row, kLocationTable, "location_type", core::kLocationTypeName,
                                            core::parse_location_type));
    VELMORA_TRY(l.zone, optional_text_named(row, "zone"));
    VELMORA_TRY(l.aisle, optional_text_named(row, "aisle"));
    VELMORA_TRY(l.rack, optional_text_named(row, "rack"));
    VELMORA_TRY(l.level, optional_text_named(row, "level"));
    VELMORA_TRY(l.bin, optional_text_named(row, "bin"));
    // The two limits and the two current loads are optional decimals: an absent value stays absent
    // and is not turned into zero.
    VELMORA_TRY(l.max_weight_kg, optional_decimal_named(row, kLocationTable, "max_weight_kg"));
    VELMORA_TRY(l.max_volume_m3, optional_decimal_named(row, kLocationTable, "max_volume_m3"));
    VELMORA_TRY(l.current_weight_kg, optional_decimal_named(row, kLocationTable, "current_weight_kg"));
    VELMORA_TRY(l.current_volume_m3, optional_decimal_named(row, kLocationTable, "current_volume_m3"));
    VELMORA_TRY(l.is_pickable, flag_named(row, "is_pickable"));
    VELMORA_TRY(l.is_receivable, flag_named(row, "is_receivable"));
    VELMORA_TRY(l.is_active, flag_named(row, "is_active"));
    VELMORA_TRY(l.created_at, datetime_named(row, kLocationTable, "created_at"));
    VELMORA_TRY(l.updated_at, datetime_named(row, kLocationTable, "updated_at"));
    return l;
}

// The quantities are read before the identifying columns, so when several columns of a row are
// bad, the error names a quantity first.
SqlResult<LocationInventory> map_location_inventory_row(const Statement& row) {
    LocationInventory s;
    VELMORA_TRY(s.quantity_on_hand, decimal_named(row, kStockTable, "quantity_on_hand"));
    VELMORA_TRY(s.quantity_reserved, decimal_named(row, kStockTable, "quantity_reserved"));
    VELMORA_TRY(s.location_id, int32_named(row, "location_id"));
    VELMORA_TRY(s.sku, text_named(row, "sku"));
    VELMORA_TRY(s.lot_id, optional_uuid_named(row, kStockTable, "lot_id"));
    // Not a stored column but worked out on each read: 10 on hand with 4 reserved gives 6
    // available. It needs both quantities, so it must follow them.
    VELMORA_TRY(s.quantity_available,
                stock_difference(s.quantity_on_hand, s.quantity_reserved, "quantity_available"));
    VELMORA_TRY(s.updated_at, datetime_named(row, kStockTable, "updated_at"));
    return s;
}

SqlResult<StockMovement> map_stock_movement_row(const Statement& row) {
    StockMovement m;
    VELMORA_TRY(m.id, uuid_named(row, kMovementTable, "id"));
    VELMORA_TRY(std::string type, text_named(row, "movement_type"));
    // Does not use enum_named, because a failure here carries the text of movement_type_error,
    // wrapped as a validation message, in addition to the type, the label, the column and the word
    // found.
    auto parsed = core::parse_movement_type(type);
    if (!parsed) {
        return std::unexpected(
            invalid_column_failure(core::kMovementTypeName, kMovementTable, "movement_type", type,
                                   CommerceError::validation(core::movement_type_error(type)).message()));
    }
    m.movement_type = *parsed;
    // Either end may be absent: an adjustment is stored with a destination only, while a transfer
    // names both.
    VELMORA_TRY(m.from_location_id, optional_int32_named(row, "from_location_id"));
    VELMORA_TRY(m.to_location_id, optional_int32_named(row, "to_location_id"));
    VELMORA_TRY(m.sku, text_named(row, "sku"));
    VELMORA_TRY(m.lot_id, optional_uuid_named(row, kMovementTable, "lot_id"));
    VELMORA_TRY(m.quantity, decimal_named(row, kMovementTable, "quantity"));
    VELMORA_TRY(m.reference_type, optional_text_named(row, "reference_type"));
    VELMORA_TRY(m.reference_id, optional_uuid_named(row, kMovementTable, "reference_id"));
    VELMORA_TRY(m.reason, optional_text_named(row, "reason"));
    VELMORA_TRY(m.performed_by, optional_text_named(row, "performed_by"));
    VELMORA_TRY(m.created_at, datetime_named(row, kMovementTable, "created_at"));
    return m;
}

// ---- Stock routines on an open transaction ----------------------------------------------------

SqlResult<std::optional<StockRowTexts>> find_location_stock(Connection& conn, std::int32_t location_id,
                                                            std::string_view sku, std::string_view lot_key) {
    // Location, sku and lot together pick the row. COALESCE is needed because in SQL a NULL lot_id
    // equals nothing, so a plain comparison could not find the row of stock kept without a lot.
    // set_location_stock must use the same condition, or it would update a different row from the
    // one found.
    static constexpr std::string_view kFind = R"(
        SELECT quantity_on_hand, quantity_reserved FROM location_inventory
        WHERE location_id = ?1 AND sku = ?2 AND COALESCE(lot_id, '') = ?3)";
    return first_row_with(
        conn, kFind,
        [](const Statement& row) -> SqlResult<StockRowTexts> {
            StockRowTexts t;
            // The quantities leave here as raw text. Each caller parses the ones it needs and so
            // decides which column an error names first; a move, for example, never parses the
            // destination's reserved quantity.
            VELMORA_TRY(t.quantity_on_hand, row.get_text(0));
            VELMORA_TRY(t.quantity_reserved, row.get_text(1));
            return t;
        },
        location_id, sku, lot_key);
}

// Parses with the stock label and the given column, so a bad quantity is reported alike by
// adjustments, moves, the pickable search and the location delete.
SqlResult<Decimal> parse_stock_quantity(std::string_view text, std::string_view column) {
    return to_sql_result(parse_decimal_value(text, kStockTable, column));
}

// The change may be negative: 5 and -7 give -2 without an error. Only leaving the decimal range
// fails, so adjust_inventory tests the sign itself.
SqlResult<Decimal> location_stock_sum(const Decimal& on_hand, const Decimal& change) {
    auto r = on_hand.checked_add(change);
    if (!r) return unexpected_error(quantity_overflow("quantity_on_hand"));
    return *r;
}

// Writes the new total, not a change, so the total must come from a read in the same transaction;
// otherwise an update made in between would be lost. An UPDATE that matches no row is not
// reported, so callers first make sure the row exists. The reserved quantity is left alone.
SqlResult<void> set_location_stock(Connection& conn, std::int32_t location_id, std::string_view sku,
                                   std::string_view lot_key, const Decimal& on_hand, Timestamp now) {
    static constexpr std::string_view kUpdate = R"(
        UPDATE location_inventory SET quantity_on_hand = ?1, updated_at = ?2
        WHERE location_id = ?3 AND sku = ?4 AND COALESCE(lot_id, '') = ?5)";
    VELMORA_CHECK(run_with(conn, kUpdate, on_hand, now, location_id, sku, lot_key));
    return {};
}

SqlResult<void> insert_location_stock(Connection& conn, std::int32_t location_id, std::string_view sku,
                                      std::string_view lot_key, const Decimal& on_hand, Timestamp now) {
    // A new stock row starts with nothing reserved, written as the text '0'. lot_key goes into
    // lot_id as it is, so the next find_location_stock with the same key meets this row again.
    static constexpr std::string_view kInsert = R"(
        INSERT INTO location_inventory (location_id, sku, lot_id, quantity_on_hand, quantity_reserved, updated_at)
        VALUES (?1, ?2, ?3, ?4, '0', ?5))";
    VELMORA_CHECK(run_with(conn, kInsert, location_id, sku, lot_key, on_hand, now));
    return {};
}

// Writes the movement exactly as given, id and time included, so the caller fixes both. It checks
// nothing against the stock and belongs in the same transaction as the stock write it records.
SqlResult<void> insert_stock_movement(Connection& conn, const StockMovement& m) {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO inventory_movements (id, movement_type, from_location_id, to_location_id, sku, lot_id,
            quantity, reference_type, reference_id, reason, performed_by, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))";
    VELMORA_CHECK(run_with(conn, kInsert, m.id, core::movement_type_text(m.movement_type), m.from_location_id,
                           m.to_location_id, m.sku, m.lot_id, m.quantity, m.reference_type, m.reference_id, m.reason,
                           m.performed_by, m.created_at));
    return {};
}

// ---- Warehouses ------------------------------------------------------------------------------

namespace {

// Shared by get_warehouse and by the read that starts update_warehouse.
constexpr std::string_view kWarehouseById = R"(SELECT * FROM warehouses WHERE id = ?1)";

// Used by both list_warehouses and count_warehouses, so that the total and the pages always speak
// of the same rows. A new filter belongs here rather than in one of them.
void append_warehouse_conditions(std::string& sql, SqlParams& params, const core::WarehouseFilter& f) {
    if (f.warehouse_type) {
        sql += " AND warehouse_type = ?";
        params.emplace_back(std::string(core::warehouse_type_text(*f.warehouse_type)));
    }
    if (f.is_active) {
        sql += " AND is_active = ?";
        params.push_back(sql_flag(*f.is_active));
    }
}

}  // namespace

core::Result<Warehouse> WarehouseRepository::create_warehouse(const core::CreateWarehouse& input) const {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO warehouses (code, name, warehouse_type, address_json, timezone, is_active, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6))";
    const Timestamp now = Timestamp::now();
    // In a transaction, so an id past the 32-bit range leaves no row behind.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<Warehouse> {
        VELMORA_CHECK(run_with(conn, kInsert, input.code, input.name, core::warehouse_type_text(input.warehouse_type),
                               warehouse_address_to_json(input.address), input.timezone, now));
        VELMORA_TRY(const std::int32_t id, inserted_id(conn));
        // Put together from the input instead of being read back, so what is set here has to agree
        // with the INSERT: is_active with its literal 1, and both timestamps with ?6. A column
        // added to the table must be considered in both places.
        return Warehouse{.id = id,
                         .code = input.code,
                         .name = input.name,
                         .warehouse_type = input.warehouse_type,
                         .address = input.address,
                         .timezone = input.timezone,
                         .is_active = true,
                         .created_at = now,
                         .updated_at = now};
    });
}

core::Result<std::optional<Warehouse>> WarehouseRepository::get_warehouse(std::int32_t id) const {
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kWarehouseById, map_warehouse_row, id); });
}

// Takes the code as it is, with no trimming or change of case before the comparison; a code nobody
// uses gives an empty optional.
core::Result<std::optional<Warehouse>> WarehouseRepository::get_warehouse_by_code(std::string_view code) const {
    static constexpr std::string_view kByCode = R"(SELECT * FROM warehouses WHERE code = ?1)";
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kByCode, map_warehouse_row, code); });
}

core::Result<Warehouse> WarehouseRepository::update_warehouse(std::int32_t id,
                                                              const core::UpdateWarehouse& input) const {
    static constexpr std::string_view kUpdate = R"(
        UPDATE warehouses SET name = ?1, warehouse_type = ?2, address_json = ?3, timezone = ?4, is_active = ?5,
            updated_at = ?6
        WHERE id = ?7)";
    // The read and the write share one transaction, so the merge is of the row being replaced.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<Warehouse> {
        // An unknown id ends the update here, before anything is written.
        VELMORA_TRY(Warehouse w, require_row(first_row_with(conn, kWarehouseById, map_warehouse_row, id)));
        // A field left out of the input keeps its stored value. The merged row is then written
        // whole, so the UPDATE needs no variants for different sets of fields. The code is not
        // among them and cannot be changed through this method.
        if (input.name) w.name = *input.name;
        if (input.warehouse_type) w.warehouse_type = *input.warehouse_type;
        if (input.address) w.address = *input.address;
        if (input.timezone) w.timezone = *input.timezone;
        if (input.is_active) w.is_active = *input.is_active;
        // Stamped on the struct and bound from it, so the returned warehouse and the stored row
        // carry the same time.
        w.updated_at = Timestamp::now();
        VELMORA_CHECK(run_with(conn, kUpdate, w.name, core::warehouse_type_text(w.warehouse_type),
                               warehouse_address_to_json(w.address), w.timezone, w.is_active, w.updated_at, id));
        return w;
    });
}

core::Result<std::vector<Warehouse>> WarehouseRepository::list_warehouses(const core::WarehouseFilter& filter) const {
    std::string sql = "SELECT * FROM warehouses WHERE 1=1";
    SqlParams params;
    append_warehouse_conditions(sql, params, filter);
    // Added after the conditions and before the paging, the order SQL demands. Pages need a fixed
    // order, or the same warehouse could turn up on two of them.
    sql += " ORDER BY name";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_warehouse_row); });
}

core::Result<void> WarehouseRepository::delete_warehouse(std::int32_t id) const {
    static constexpr std::string_view kCountLocations = R"(SELECT COUNT(*) FROM locations WHERE warehouse_id = ?1)";
    static constexpr std::string_view kDelete = R"(DELETE FROM warehouses WHERE id = ?1)";
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<void> {
        // Count and delete share the transaction, so no location can be added between them. A
        // single location is enough to refuse, active or not and with or without stock. Zones are
        // not tested. For an id that does not exist the count is 0 and the DELETE matches nothing.
        VELMORA_TRY(std::int64_t locations, count_of(conn, std::string(kCountLocations), SqlParams{sql_int(id)}));
        if (locations > 0) {
            return unexpected_error(CommerceError::validation("Cannot delete warehouse with existing locations"));
        }
        VELMORA_CHECK(run_with(conn, kDelete, id));
        return {};
    });
}

// Ignores the filter's limit and offset: with 120 matches and a limit of 50 the answer is 120, the
// number needed to work out the pages.
core::Result<std::int64_t> WarehouseRepository::count_warehouses(const core::WarehouseFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM warehouses WHERE 1=1";
    SqlParams params;
    append_warehouse_conditions(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) { return count_of(c, sql, params); });
}

// ---- Zones -------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kZoneById = R"(SELECT * FROM warehouse_zones WHERE id = ?1)";

// Used right after a write on the same transaction, where the zone is expected to exist. Its
// absence is therefore a database error with the caller's message, not a plain "not found".
SqlResult<WarehouseZone> reread_zone(Connection& conn, std::int32_t id, const char* missing) {
    VELMORA_TRY(std::optional<WarehouseZone> zone, first_row_with(conn, kZoneById, map_warehouse_zone_row, id));
    if (!zone) return unexpected_error(CommerceError::database(missing));
    return std::move(*zone);
}

}  // namespace

core::Result<WarehouseZone> WarehouseRepository::create_zone(const core::CreateWarehouseZone& input) const {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO warehouse_zones (warehouse_id, code, name, description, is_active, created_at)
        VALUES (?1, ?2, ?3, ?4, 1, ?5))";
    const Timestamp now = Timestamp::now();
    // The insert, the id check and the read back stand or fall together: an id outside the 32-bit
    // range or an unreadable row rolls the new zone back.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<WarehouseZone> {
        VELMORA_CHECK(run_with(conn, kInsert, input.warehouse_id, input.code, input.name, input.description, now));
        VELMORA_TRY(const std::int32_t id, inserted_id(conn));
        return reread_zone(conn, id, "Failed to retrieve created zone");
    });
}

core::Result<std::optional<WarehouseZone>> WarehouseRepository::get_zone(std::int32_t id) const {
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kZoneById, map_warehouse_zone_row, id); });
}

core::Result<std::vector<WarehouseZone>> WarehouseRepository::get_zones_for_warehouse(
    std::int32_t warehouse_id) const {
    static constexpr std::string_view kByWarehouse =
        R"(SELECT * FROM warehouse_zones WHERE warehouse_id = ?1 ORDER BY code)";
    // Returns inactive zones as well and applies no paging; a warehouse without zones, or an
    // unknown one, gives an empty list.
    return plain_read(pool_,
                      [&](Connection& c) { return rows_with(c, kByWarehouse, map_warehouse_zone_row, warehouse_id); });
}

core::Result<WarehouseZone> WarehouseRepository::update_zone(std::int32_t id,
                                                             const core::UpdateWarehouseZone& input) const {
    static constexpr std::string_view kUpdate =
        R"(UPDATE warehouse_zones SET name = ?1, description = ?2, is_active = ?3 WHERE id = ?4)";
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<WarehouseZone> {
        // Merges as update_warehouse does: load the row, replace the fields given, write all three
        // back. The warehouse and the code of a zone stay as they were created.
        VELMORA_TRY(WarehouseZone z, require_row(first_row_with(conn, kZoneById, map_warehouse_zone_row, id)));
        if (input.name) z.name = *input.name;
        if (input.description) z.description = *input.description;
        if (input.is_active) z.is_active = *input.is_active;
        VELMORA_CHECK(run_with(conn, kUpdate, z.name, z.description, z.is_active, id));
        // Returns the stored row rather than the merged struct, so the caller sees what the table
        // holds after the update.
        return reread_zone(conn, id, "Failed to retrieve updated zone");
    });
}

core::Result<void> WarehouseRepository::delete_zone(std::int32_t id) const {
    static constexpr std::string_view kDelete = R"(DELETE FROM warehouse_zones WHERE id = ?1)";
    // A single DELETE with nothing to check first; an id without a row changes nothing and still
    // succeeds.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kDelete, id));
        return {};
    });
}

// ---- Locations -----------------------------------------------------------------------------------

core::Result<Location> WarehouseRepository::create_location(const core::CreateLocation& input) const {
    const Timestamp now = Timestamp::now();
    // The time is taken once, outside the transaction, while the code and the id are settled
    // inside by insert_location.
    return immediate_write(pool_, [&](Connection& conn) { return insert_location(conn, input, now); });
}

core::Result<std::optional<Location>> WarehouseRepository::get_location(std::int32_t id) const {
    return plain_read(pool_, [&](Connection& c) { return location_by_id(c, id); });
}

core::Result<std::optional<Location>> WarehouseRepository::get_location_by_code(std::int32_t warehouse_id,
                                                                                 std::string_view code) const {
    static constexpr std::string_view kByCode = R"(SELECT * FROM locations WHERE warehouse_id = ?1 AND code = ?2)";
    // Both values are part of the key, since the lookup treats a code as belonging to a warehouse:
    // "A-01" in warehouse 1 is not found under warehouse 2.
    return plain_read(pool_,
                      [&](Connection& c) { return first_row_with(c, kByCode, map_location_row, warehouse_id, code); });
}

core::Result<Location> WarehouseRepository::update_location(std::int32_t id, const core::UpdateLocation& input) const {
    static constexpr std::string_view kUpdate = R"(
        UPDATE locations SET location_type = ?1, zone = ?2, aisle = ?3, rack = ?4, level = ?5,
            bin = ?6, max_weight_kg = ?7, max_volume_m3 = ?8, is_pickable = ?9, is_receivable = ?10,
            is_active = ?11 WHERE id = ?12)";
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<Location> {
        VELMORA_TRY(Location l, require_row(location_by_id(conn, id)));
        // Generic because the fields differ in type: an empty optional leaves the stored value
        // alone, a filled one replaces it. Text, decimals, flags and the type enumeration all
        // follow this one rule.
        auto merge = [](auto& stored, const auto& given) {
            if (given) stored = *given;
        };
        merge(l.location_type, input.location_type);
        merge(l.zone, input.zone);
        merge(l.aisle, input.aisle);
        merge(l.rack, input.rack);
        merge(l.level, input.level);
        merge(l.bin, input.bin);
        merge(l.max_weight_kg, input.max_weight_kg);
        merge(l.max_volume_m3, input.max_volume_m3);
        merge(l.is_pickable, input.is_pickable);
        merge(l.is_receivable, input.is_receivable);
        merge(l.is_active, input.is_active);
        // updated_at is the trigger's to set.
        VELMORA_CHECK(run_with(conn, kUpdate, core::location_type_text(l.location_type), l.zone, l.aisle, l.rack,
                               l.level, l.bin, l.max_weight_kg, l.max_volume_m3, l.is_pickable, l.is_receivable,
                               l.is_active, id));
        // The struct in hand still has the old updated_at, so the row is read again to pick up the
        // value the trigger wrote.
        VELMORA_TRY(std::optional<Location> updated, location_by_id(conn, id));
        if (!updated) return unexpected_error(CommerceError::database("Failed to retrieve updated location"));
        return std::move(*updated);
    });
}

core::Result<std::vector<Location>> WarehouseRepository::list_locations(const core::LocationFilter& filter) const {
    std::string sql = "SELECT * FROM locations WHERE 1=1";
    SqlParams params;
    append_location_conditions(sql, params, filter);
    // Paging relies on this order. The same conditions feed count_locations, which leaves out both
    // the order and the paging.
    sql += " ORDER BY code";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_location_row); });
}

core::Result<void> WarehouseRepository::delete_location(std::int32_t id) const {
    static constexpr std::string_view kQuantities =
        R"(SELECT quantity_on_hand FROM location_inventory WHERE location_id = ?1)";
    static constexpr std::string_view kDelete = R"(DELETE FROM locations WHERE id = ?1)";
    // The stock check and the delete share one transaction: no stock can arrive in between.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<void> {
        // Fetches all quantities of the location as text and judges them one by one, because they
        // have to be compared as decimals.
        VELMORA_TRY(std::vector<std::string> on_hand,
                    rows_with(conn, kQuantities, [](const Statement& row) { return row.get_text(0); }, id));
        for (const std::string& text : on_hand) {
            VELMORA_TRY(Decimal q, parse_stock_quantity(text, "quantity_on_hand"));
            // Only stock above zero holds the delete back: rows of "0" and "0" let it go on, while
            // "0" and "2.5" refuse it. A quantity that does not parse also stops the delete, as it
            // cannot be shown to be empty.
            if (q.is_positive()) return unexpected_error(CommerceError::validation("Cannot delete location with inventory"));
        }
        VELMORA_CHECK(run_with(conn, kDelete, id));
        return {};
    });
}

core::Result<std::int64_t> WarehouseRepository::count_locations(const core::LocationFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM locations WHERE 1=1";
    SqlParams params;
    append_location_conditions(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) { return count_of(c, sql, params); });
}

core::Result<std::vector<Location>> WarehouseRepository::get_locations_for_warehouse(std::int32_t warehouse_id) const {
    // No limit is passed, so the default limit of append_pagination applies: a warehouse with more
    // locations than that yields only the first ones by code.
    return list_locations(core::LocationFilter{.warehouse_id = warehouse_id});
}

core::Result<std::vector<Location>> WarehouseRepository::get_pickable_locations_with_stock(std::int32_t warehouse_id,
                                                                                           std::string_view sku) const {
    // The stock columns get aliases so that they can be read by name next to l.*. SQL filters on
    // warehouse, sku and the two flags; whether enough is free is decided in the loop below.
    static constexpr std::string_view kPickable = R"(
        SELECT l.*, li.quantity_on_hand AS li_on_hand,
            li.quantity_reserved AS li_reserved
        FROM locations l
        JOIN location_inventory li ON l.id = li.location_id
        WHERE l.warehouse_id = ?1 AND l.is_pickable = 1 AND l.is_active = 1
        AND li.sku = ?2
        ORDER BY l.code)";
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::vector<Location>> {
        VELMORA_TRY(Statement st, prepare_with(conn, kPickable, warehouse_id, sku));
        std::vector<Location> out;
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(std::string on_hand_text, text_named(st, "li_on_hand"));
            VELMORA_TRY(std::string reserved_text, text_named(st, "li_reserved"));
            // Parsed before the location itself, so an unreadable quantity fails the whole search
            // even if the row would have been skipped.
            VELMORA_TRY(Decimal on_hand, parse_stock_quantity(on_hand_text, "quantity_on_hand"));
            VELMORA_TRY(Decimal reserved, parse_stock_quantity(reserved_text, "quantity_reserved"));
            // Keeps a location only while some of the stock is free: 5 on hand with 5 reserved is
            // skipped, 5 with 3 is kept. Each stock row is judged by itself; quantities of
            // different lots are not added up.
            if (on_hand <= reserved) continue;
            VELMORA_TRY(Location l, map_location_row(st));
            out.push_back(std::move(l));
        }
        return out;
    });
}

core::Result<std::vector<Location>> WarehouseRepository::get_receivable_locations(std::int32_t warehouse_id) const {
    // Unlike get_locations_for_warehouse this also asks for active locations, so one that is
    // closed but still marked receivable is left out. The default limit of list_locations applies
    // here too.
    return list_locations(core::LocationFilter{.warehouse_id = warehouse_id, .is_receivable = true, .is_active = true});
}

core::Result<std::vector<LocationInventory>> WarehouseRepository::get_location_inventory(
    std::int32_t location_id) const {
    static constexpr std::string_view kByLocation = R"(SELECT * FROM location_inventory WHERE location_id = ?1)";
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<LocationInventory>> {
        // All rows are read before the empty ones are dropped, so a bad value in a row without
        // stock still fails the call.
        VELMORA_TRY(std::vector<LocationInventory> rows,
                    rows_with(c, kByLocation, map_location_inventory_row, location_id));
        drop_empty_rows(rows);
        return rows;
    });
}

core::Result<core::BatchResult<Location>> WarehouseRepository::create_locations_batch(
    const std::vector<core::CreateLocation>& inputs) const {
    // Each input goes through create_location and thus through a transaction of its own: a
    // location already created stays when a later one fails. No size limit is set on the batch.
    return per_item_batch<Location>(
        inputs, kNoBatchId, [this](const core::CreateLocation& input) { return create_location(input); },
        BatchSizeLimit::None);
}

core::Result<std::vector<Location>> WarehouseRepository::get_locations_by_ids(
    const std::vector<std::int32_t>& ids) const {
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::vector<Location>> {
        std::vector<Location> out;
        out.reserve(ids.size());
        // One lookup per id, in the order given. Unknown ids are left out, so results cannot be
        // matched to ids by position; a repeated id is returned again. For 7, 99, 7 with no
        // location 99 the result is location 7 twice.
        for (std::int32_t id : ids) {
            VELMORA_TRY(std::optional<Location> l, location_by_id(conn, id));
            if (l) out.push_back(std::move(*l));
        }
        return out;
    });
}

// ---- Stock and movements ----------------------------------------------------------------------

core::Result<std::vector<LocationInventory>> WarehouseRepository::get_sku_locations(std::int32_t warehouse_id,
                                                                                    std::string_view sku) const {
    // The join serves to limit the rows to one warehouse and to sort by location code; only the
    // stock columns are selected, so the row reader sees a plain stock row. Inactive and
    // unpickable locations are included.
    static constexpr std::string_view kBySku = R"(
        SELECT li.* FROM location_inventory li
        JOIN locations l ON li.location_id = l.id
        WHERE l.warehouse_id = ?1 AND li.sku = ?2
        ORDER BY l.code)";
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<LocationInventory>> {
        VELMORA_TRY(std::vector<LocationInventory> rows, rows_with(c, kBySku, map_location_inventory_row, warehouse_id, sku));
        drop_empty_rows(rows);
        return rows;
    });
}

core::Result<LocationInventory> WarehouseRepository::adjust_inventory(const core::AdjustLocationInventory& input) const {
    const Timestamp now = Timestamp::now();
    // The movement keeps the optional lot id itself, while the stock routines need this key form,
    // which also stands for "no lot".
    const std::string key = core::lot_key(input.lot_id);
    const Uuid movement_id = Uuid::new_v4();
    // Lookup, stock write and movement in one write: the stock never changes without its
    // movement, and another writer cannot slip in between the read and the write.
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<LocationInventory> {
        VELMORA_TRY(std::optional<StockRowTexts> row, find_location_stock(conn, input.location_id, input.sku, key));
        // Filled by the branch that applies. For a new row reserved keeps its default value,
        // matching the '0' that insert_location_stock stores.
        Decimal on_hand;
        Decimal reserved;
        if (row) {
            VELMORA_TRY(Decimal stored, parse_stock_quantity(row->quantity_on_hand, "quantity_on_hand"));
            VELMORA_TRY(reserved, parse_stock_quantity(row->quantity_reserved, "quantity_reserved"));
            // The input is a change, not a new total: 5 stored and -5 gives 0, which is allowed
            // and leaves a row of zero, while -7 gives -2 and is refused before anything is
            // written.
            VELMORA_TRY(on_hand, location_stock_sum(stored, input.quantity));
            if (on_hand.is_negative()) {
                return unexpected_error(CommerceError::validation("Adjustment would result in negative inventory"));
            }
            VELMORA_CHECK(set_location_stock(conn, input.location_id, input.sku, key, on_hand, now));
        } else {
            // Without a row there is nothing to take from, so a negative change is refused. Zero
            // passes and creates an empty stock row.
            if (input.quantity.is_negative()) {
                return unexpected_error(CommerceError::validation("Cannot create negative inventory"));
            }
            on_hand = input.quantity;
            VELMORA_CHECK(insert_location_stock(conn, input.location_id, input.sku, key, on_hand, now));
        }
        // Records the signed change and not the resulting total. The location always stands as the
        // destination, even when stock is taken away, so the direction of an adjustment is read
        // from the sign of its quantity.
        VELMORA_CHECK(insert_stock_movement(conn, StockMovement{.id = movement_id,
                                                                .movement_type = core::MovementType::Adjustment,
                                                                .from_location_id = std::nullopt,
                                                                .to_location_id = input.location_id,
                                                                .sku = input.sku,
                                                                .lot_id = input.lot_id,
                                                                .quantity = input.quantity,
                                                                .reference_type = input.reference_type,
                                                                .reference_id = input.reference_id,
                                                                .reason = input.reason,
                                                                .performed_by = input.performed_by,
                                                                .created_at = now}));
        // Comes after the writes, yet a failure here still undoes them, because returning an error
        // from the lambda abandons the transaction.
        VELMORA_TRY(Decimal available, stock_difference(on_hand, reserved, "quantity_available"));
        return LocationInventory{.location_id = input.location_id,
                                 .sku = input.sku,
                                 .lot_id = input.lot_id,
                                 .quantity_on_hand = on_hand,
                                 .quantity_reserved = reserved,
                                 .quantity_available = available,
                                 .updated_at = now};
    });
}

core::Result<StockMovement> WarehouseRepository::move_inventory(const core::MoveInventory& input) const {
    // A negative move would pull stock out of the destination, even below zero.
    if (input.quantity.is_negative()) {
        return std::unexpected(CommerceError::validation("Move quantity cannot be negative"));
    }
    // Fixed before the first attempt: a retried attempt writes the same movement.
    const StockMovement movement{.id = Uuid::new_v4(),
                                 .movement_type = core::MovementType::Transfer,
                                 .from_location_id = input.from_location_id,
                                 .to_location_id = input.to_location_id,
                                 .sku = input.sku,
                                 .lot_id = input.lot_id,
                                 .quantity = input.quantity,
                                 .reference_type = std::nullopt,
                                 .reference_id = std::nullopt,
                                 .reason = input.reason,
                                 .performed_by = input.performed_by,
                                 .created_at = Timestamp::now()};
    // One key serves both ends of the move, so stock keeps its lot and is never merged with
    // another lot at the destination.
    const std::string key = core::lot_key(input.lot_id);
    const Timestamp now = movement.created_at;
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<StockMovement> {
        // The source is checked and reduced first, then the destination is raised, then the
        // movement is recorded. Any error on the way rolls all of it back, so stock cannot leave
        // one place without reaching the other.
        VELMORA_TRY(std::optional<StockRowTexts> source,
                    find_location_stock(conn, input.from_location_id, input.sku, key));
        // A source without a row for this sku and lot is "not found", which keeps it apart from a
        // row that exists but holds too little. This holds for a move of zero as well.
        if (!source) return unexpected_error(CommerceError::not_found());
        VELMORA_TRY(Decimal on_hand, parse_stock_quantity(source->quantity_on_hand, "quantity_on_hand"));
        VELMORA_TRY(Decimal reserved, parse_stock_quantity(source->quantity_reserved, "quantity_reserved"));
        // Reserved stock may not be moved: with 10 on hand and 3 reserved, 7 are available. A move
        // of 8 is refused with both numbers in the message; a move of 7 passes and leaves 3 on
        // hand, just covering the reservation.
        VELMORA_TRY(Decimal available, stock_difference(on_hand, reserved, "quantity_available"));
        if (input.quantity > available) {
            return unexpected_error(CommerceError::validation("Insufficient available quantity. Requested: " +
                                                              input.quantity.to_string() +
                                                              ", Available: " + available.to_string()));
        }
        // Taken from the quantity on hand, not from the available one: the reservation stays with
        // the source row, and subtracting from the available figure would count it twice.
        VELMORA_TRY(Decimal left, stock_difference(on_hand, input.quantity, "quantity_on_hand"));
        VELMORA_CHECK(set_location_stock(conn, input.from_location_id, input.sku, key, left, now));
        // Read after the source write, so a move onto its own location nets out.
        VELMORA_TRY(std::optional<StockRowTexts> target, find_location_stock(conn, input.to_location_id, input.sku, key));
        // With 10 on hand and a move of 4 onto the same location, the source write leaves 6, this
        // read sees 6, and the sum puts back 10. A total read before that write would have ended
        // at 14.
        if (target) {
            VELMORA_TRY(Decimal there, parse_stock_quantity(target->quantity_on_hand, "quantity_on_hand"));
            VELMORA_TRY(Decimal sum, location_stock_sum(there, input.quantity));
            VELMORA_CHECK(set_location_stock(conn, input.to_location_id, input.sku, key, sum, now));
        } else {
            // The first stock of this sku and lot at the destination, so the moved quantity is the
            // whole total.
            VELMORA_CHECK(insert_location_stock(conn, input.to_location_id, input.sku, key, input.quantity, now));
        }
        VELMORA_CHECK(insert_stock_movement(conn, movement));
        return movement;
    });
}

core::Result<std::vector<LocationInventory>> WarehouseRepository::list_location_inventory(
    const core::LocationInventoryFilter& filter) const {
    std::string sql = "SELECT li.* FROM location_inventory li";
    // The join is added only for a warehouse filter, since the stock table itself knows nothing
    // but the location. The condition on l.warehouse_id below depends on it, so both must hang on
    // the same filter.
    if (filter.warehouse_id) sql += " JOIN locations l ON li.location_id = l.id";
    sql += " WHERE 1=1";
    SqlParams params;
    if (filter.location_id) {
        sql += " AND li.location_id = ?";
        params.push_back(sql_int(*filter.location_id));
    }
    if (filter.warehouse_id) {
        sql += " AND l.warehouse_id = ?";
        params.push_back(sql_int(*filter.warehouse_id));
    }
    if (filter.sku) {
        sql += " AND li.sku = ?";
        params.emplace_back(*filter.sku);
    }
    if (filter.lot_id) {
        sql += " AND li.lot_id = ?";
        params.emplace_back(filter.lot_id->to_string());
    }
    const bool in_stock_only = filter.in_stock_only.value_or(false);
    // With in_stock_only the query must not be paged: a page cut in SQL would still lose its empty
    // rows afterwards and come out short, or even empty while stock follows on later pages.
    if (!in_stock_only) append_pagination(sql, filter.limit, filter.offset);
    auto rows = plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_location_inventory_row); });
    if (!rows || !in_stock_only) return rows;
    // Paged in memory after the empty rows are gone: no default limit and no cap here.
    drop_empty_rows(*rows);
    // Capped at the number of rows, so the erase cannot run past the end. Quantities 0, 5, 0, 3, 8
    // with offset 1 and limit 2 first shrink to 5, 3, 8 and then give 3, 8; an offset of 10 gives
    // an empty list.
    const std::size_t skip = std::min<std::size_t>(filter.offset.value_or(0), rows->size());
    rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(skip));
    // The size is tested first because resize would otherwise append blank rows when fewer than
    // the limit remain.
    if (filter.limit && rows->size() > *filter.limit) rows->resize(*filter.limit);
    return rows;
}

core::Result<std::vector<StockMovement>> WarehouseRepository::list_movements(
    const core::StockMovementFilter& filter) const {
    std::string sql = "SELECT m.* FROM inventory_movements m";
    SqlParams params;
    append_movement_query(sql, params, filter);
    // Newest first, by the stored text of the time. Added after the shared conditions, because
    // count_movements uses them without any order.
    sql += " ORDER BY m.created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_stock_movement_row); });
}

core::Result<std::int64_t> WarehouseRepository::count_movements(const core::StockMovementFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM inventory_movements m";
    SqlParams params;
    // Shares its conditions with list_movements but not the paging, so the result is the full
    // number of matches. The query needs the alias m, which those conditions use.
    append_movement_query(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) { return count_of(c, sql, params); });
}

}  // namespace velmora::db
