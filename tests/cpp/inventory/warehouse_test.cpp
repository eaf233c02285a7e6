// Tests of the warehouse repository on a real SQLite file: the stored address and the row
// readers, warehouses and zones, locations with their codes and guarded deletion, and the
// stock at locations with its movements (adjust, move, lists and counts).
#include "db/repos/inventory/warehouse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::AdjustLocationInventory;
using velmora::core::CommerceError;
using velmora::core::CreateLocation;
using velmora::core::CreateWarehouse;
using velmora::core::Location;
using velmora::core::LocationInventory;
using velmora::core::LocationType;
using velmora::core::MoveInventory;
using velmora::core::MovementType;
using velmora::core::StockMovement;
using velmora::core::Uuid;
using velmora::core::Warehouse;
using velmora::core::WarehouseAddress;
using velmora::core::WarehouseType;
using velmora::db::WarehouseRepository;
using velmora::primitives::Decimal;

using velmora::testing::error_text;

// Exercises the repository through small helpers and compares its answers with the tables.
// warehouse and location return the new id, or 0 after a reported failure, while adjust and move
// hand back the whole result so that a test can also check the error text. on_hand and count go
// past the repository with plain SQL, which shows what was really stored after a refusal. Reserved
// quantities, odd type names and broken JSON are put in place by direct SQL before the call under
// test. Locations need a warehouse first, and stock needs a location.
Decimal dec(const char* text) { return *Decimal::parse(text); }

class WarehouseTest : public velmora::testing::RepositoryTest<WarehouseRepository> {
protected:
    // The defaults suit tests with a single warehouse. A second one in the same test must pass its
    // own code, because a repeated W1 is refused as a conflict.
    std::int32_t warehouse(const std::string& code = "W1", const std::string& name = "Main") {
        auto w = repo().create_warehouse(CreateWarehouse{.code = code, .name = name});
        EXPECT_TRUE(w) << error_text(w);
        return w ? w->id : 0;
    }

    std::int32_t location(std::int32_t warehouse_id, const std::string& code) {
        auto l = repo().create_location(CreateLocation{.warehouse_id = warehouse_id, .code = code});
        EXPECT_TRUE(l) << error_text(l);
        return l ? l->id : 0;
    }

    // The quantity is a signed change, not a new total: "5" followed by "-5" leaves 0 on hand.
    // Without a lot, the stock row is the one whose lot_id is the empty string.
    velmora::core::Result<LocationInventory> adjust(std::int32_t location_id, const char* quantity,
                                                    const std::string& sku = "A",
                                                    std::optional<Uuid> lot = std::nullopt) {
        return repo().adjust_inventory(AdjustLocationInventory{
            .location_id = location_id, .sku = sku, .lot_id = lot, .quantity = dec(quantity), .reason = "test"});
    }

    velmora::core::Result<StockMovement> move(std::int32_t from, std::int32_t to, const char* quantity,
                                              const std::string& sku = "A") {
        return repo().move_inventory(MoveInventory{
            .from_location_id = from, .to_location_id = to, .sku = sku, .quantity = dec(quantity), .reason = "move"});
    }

    std::string on_hand(std::int32_t location_id, const std::string& sku = "A") {
        // The lookup ignores lot_id, so it suits tests that keep one row per location and SKU;
        // with several lots it would not say which row it read.
        return value("SELECT quantity_on_hand FROM location_inventory WHERE location_id = " +
                     std::to_string(location_id) + " AND sku = '" + sku + "'");
    }

    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }
};

// ---- Stored address and row readers --------------------------------------------------------

TEST_F(WarehouseTest, ANewWarehouseStoresTheCompactAddressAndReadsBackAsReturned) {
    auto created = repo().create_warehouse(CreateWarehouse{.code = "W1", .name = "Main"});
    ASSERT_TRUE(created) << error_text(created);
    // With no address given, the full object is still written: required parts as empty strings,
    // street2 and phone as null. The comparison is on exact text, so key order and the lack of
    // spaces count too.
    EXPECT_EQ(value("SELECT address_json FROM warehouses"),
              R"({"street1":"","street2":null,"city":"","state":"","postal_code":"","country":"","phone":null})");
    auto read = repo().get_warehouse(created->id);
    // Two layers are checked here: the result may hold an error, and a successful read may hold an
    // empty optional when no row has the id.
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ(**read, *created);

    const WarehouseAddress full{.street1 = "Straße 1",
                                .street2 = "Hof \"B\"",
                                .city = "Köln",
                                .state = "NW",
                                .postal_code = "50667",
                                .country = "DE",
                                .phone = std::nullopt};
    EXPECT_EQ(velmora::db::warehouse_address_to_json(full),
              R"({"street1":"Straße 1","street2":"Hof \"B\"","city":"Köln","state":"NW","postal_code":"50667","country":"DE","phone":null})");
    auto back = velmora::db::parse_warehouse_address_column(velmora::db::warehouse_address_to_json(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

// One case overwrites one column of a valid warehouse, so a failed read can be blamed on that
// column alone.
struct StoredWarehouseCase {
    const char* name;
    const char* column;
    const char* stored;
    const char* error;  // nullptr: reads
};

// The parameter comes from WithParamInterface because the fixture already brings the gtest Test
// base; TestWithParam would add a second one.
class StoredWarehouseRows : public WarehouseTest, public ::testing::WithParamInterface<StoredWarehouseCase> {};

TEST_P(StoredWarehouseRows, ReadOrFailWithTheColumnMessage) {
    const StoredWarehouseCase& c = GetParam();
    const std::int32_t id = warehouse();
    // A column name cannot be bound as a parameter, so it is joined into the SQL. The stored value
    // is bound, which lets JSON with quotes go in unescaped.
    auto st = raw_.prepare(std::string("UPDATE warehouses SET ") + c.column + " = ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, c.stored));
    ASSERT_TRUE(st->run());
    auto read = repo().get_warehouse(id);
    if (c.error == nullptr) {
        EXPECT_TRUE(read && *read) << error_text(read);
    } else {
        EXPECT_EQ(error_text(read), c.error);
    }
}

// Type names match without regard to case or underscore but are not trimmed, so " retail" fails.
// An address may carry unknown keys, lack street2 and phone, or be an array in field order; an
// empty object, empty text or a repeated key fails. The message quotes the first 50 characters of
// the stored text and then adds dots, even after a short "{}". Column 24 in the last case is the
// closing quote of the second "street1".
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredWarehouseRows,
    ::testing::Values(
        StoredWarehouseCase{"MixedCaseType", "warehouse_type", "Third_Party", nullptr},
        StoredWarehouseCase{"TypeWithoutUnderscore", "warehouse_type", "THIRDPARTY", nullptr},
        StoredWarehouseCase{"UnknownType", "warehouse_type", "wholesale",
                            "Database error: Conversion error from type Text at index: 0, Invalid "
                            "velmora_core::models::warehouse::WarehouseType for warehouse.warehouse_type: "
                            "'wholesale' - Matching variant not found"},
        StoredWarehouseCase{"TypeWithBlank", "warehouse_type", " retail",
                            "Database error: Conversion error from type Text at index: 0, Invalid "
                            "velmora_core::models::warehouse::WarehouseType for warehouse.warehouse_type: "
                            "' retail' - Matching variant not found"},
        StoredWarehouseCase{"DefaultAddress", "address_json", "{}",
                            "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                            "warehouse.address_json: '{}...' - missing field `street1` at line 1 column 2"},
        StoredWarehouseCase{"EmptyAddress", "address_json", "",
                            "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                            "warehouse.address_json: '...' - EOF while parsing a value at line 1 column 0"},
        StoredWarehouseCase{"ExtraKeysNoStreet2", "address_json",
                            R"({"street1":"x","city":"c","state":"s","postal_code":"p","country":"c","dock":7})",
                            nullptr},
        StoredWarehouseCase{"SevenElementArray", "address_json", R"(["x",null,"c","s","p","c","555"])", nullptr},
        StoredWarehouseCase{"RepeatedKey", "address_json",
                            R"({"street1":"x","street1":"y","city":"c","state":"s","postal_code":"p","country":"c"})",
                            "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                            "warehouse.address_json: '{\"street1\":\"x\",\"street1\":\"y\",\"city\":\"c\",\"state\":\"s...' "
                            "- duplicate field `street1` at line 1 column 24"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarehouseTest, FlagsReadTrueOnlyForOneAndLocationTypesFoldCase) {
    const std::int32_t w = warehouse();
    const std::int32_t l = location(w, "A");
    // A flag of 2 would be true in SQL, but the row readers accept 1 as true and nothing else, so
    // both flags below read as false.
    exec("UPDATE warehouses SET is_active = 2");
    exec("UPDATE locations SET is_pickable = 2, location_type = 'PICK'");
    auto read_w = repo().get_warehouse(w);
    ASSERT_TRUE(read_w && *read_w);
    EXPECT_FALSE((*read_w)->is_active);
    auto read_l = repo().get_location(l);
    ASSERT_TRUE(read_l && *read_l);
    EXPECT_FALSE((*read_l)->is_pickable);
    EXPECT_EQ((*read_l)->location_type, LocationType::Pick);
    exec("UPDATE locations SET location_type = 'crossdock'");
    EXPECT_EQ((*repo().get_location(l))->location_type, LocationType::CrossDock);
    // The word "dock" is part of a valid name but not one itself. The list fails as a whole
    // because of this one row, so a caller gets the error and no partial list.
    exec("UPDATE locations SET location_type = 'dock'");
    EXPECT_EQ(error_text(repo().get_locations_for_warehouse(w)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::warehouse::LocationType for location.location_type: 'dock' - Matching variant "
              "not found");
}

// ---- Warehouses and zones ------------------------------------------------------------------

TEST_F(WarehouseTest, WarehouseCodesAreUniqueAndCaseSensitive) {
    warehouse("W1");
    // Differs from W1 in case alone and is accepted, so neither the unique index nor the lookup
    // below folds case.
    EXPECT_TRUE(repo().create_warehouse(CreateWarehouse{.code = "w1", .name = "Other"}));
    EXPECT_EQ(error_text(repo().create_warehouse(CreateWarehouse{.code = "W1", .name = "Again"})),
              "Conflict: UNIQUE constraint failed: warehouses.code");
    auto by_code = repo().get_warehouse_by_code("w1");
    ASSERT_TRUE(by_code && *by_code);
    EXPECT_EQ((*by_code)->name, "Other");
    // The star opens the result, leaving the optional: an unknown code or id is a successful read
    // that found nothing, unlike an update, which reports "Record not found".
    EXPECT_FALSE(*repo().get_warehouse_by_code("W2"));
    EXPECT_FALSE(*repo().get_warehouse(999));
}

TEST_F(WarehouseTest, UpdateMergesAndTheTriggerRestampsTheStoredRow) {
    const std::int32_t id = warehouse();
    // Only the type and timezone are given; the name checked below has to come from the stored
    // row.
    auto updated = repo().update_warehouse(
        id, velmora::core::UpdateWarehouse{.warehouse_type = WarehouseType::Returns, .timezone = "Europe/Berlin"});
    ASSERT_TRUE(updated) << error_text(updated);
    EXPECT_EQ(updated->name, "Main");
    EXPECT_EQ(updated->warehouse_type, WarehouseType::Returns);
    EXPECT_EQ(updated->timezone, std::optional<std::string>("Europe/Berlin"));
    // An absent timezone keeps the stored one; nothing can clear it.
    auto again = repo().update_warehouse(id, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->timezone, std::optional<std::string>("Europe/Berlin"));
    // Read from the table because the trigger writes its stamp there. The trailing Z marks the
    // trigger's format.
    const std::string stored = value("SELECT updated_at FROM warehouses");
    EXPECT_EQ(stored.back(), 'Z') << stored;
    EXPECT_EQ(error_text(repo().update_warehouse(999, {})), "Record not found");
}

TEST_F(WarehouseTest, ListFiltersSortsByNameAndPages) {
    // Inserted out of order, so the sorted names below cannot come from insertion order.
    warehouse("C", "Charlie");
    warehouse("A", "Alpha");
    const std::int32_t b = warehouse("B", "Bravo");
    ASSERT_TRUE(repo().update_warehouse(b, velmora::core::UpdateWarehouse{.is_active = false}));
    auto all = repo().list_warehouses({});
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (const Warehouse& w : *all) names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    // The filter runs before the page is cut. The active names are Alpha and Charlie, so offset 1
    // gives Charlie; paging over all three first would have landed on the inactive Bravo.
    auto active = repo().list_warehouses(velmora::core::WarehouseFilter{.is_active = true, .limit = 1, .offset = 1});
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 1u);
    EXPECT_EQ((*active)[0].name, "Charlie");
    // The count ignores the page.
    EXPECT_EQ(*repo().count_warehouses(velmora::core::WarehouseFilter{.is_active = true, .limit = 1}), 2);
    EXPECT_EQ(*repo().count_warehouses(velmora::core::WarehouseFilter{.warehouse_type = WarehouseType::Retail}), 0);
}

TEST_F(WarehouseTest, DeleteIsRefusedWhileLocationsOrCountsReferToTheWarehouse) {
    const std::int32_t w = warehouse();
    ASSERT_TRUE(repo().create_zone({.warehouse_id = w, .code = "Z", .name = "Zone"}));
    const std::int32_t l = location(w, "A");
    // The zone made above does not count as an obstacle. Locations are refused with the
    // repository's own message, while the cycle count further down is caught by the foreign key,
    // hence the different texts.
    EXPECT_EQ(error_text(repo().delete_warehouse(w)), "Validation error: Cannot delete warehouse with existing locations");
    EXPECT_EQ(count("warehouses"), "1");
    ASSERT_TRUE(repo().delete_location(l));
    // The line needs no stock or location behind it; the count's link to the warehouse is enough
    // to block the delete.
    ASSERT_TRUE(repo().create_cycle_count(
        {.warehouse_id = w, .lines = {velmora::core::CreateCycleCountLine{.sku = "A", .expected_quantity = dec("1")}}}));
    EXPECT_EQ(error_text(repo().delete_warehouse(w)), "Validation error: FOREIGN KEY constraint failed");
    exec("DELETE FROM cycle_counts");
    EXPECT_TRUE(repo().delete_warehouse(w));
    EXPECT_EQ(count("warehouses"), "0");
    EXPECT_EQ(count("warehouse_zones"), "0");  // the cascade
    EXPECT_TRUE(repo().delete_warehouse(w));   // nothing left: still a success
}

TEST_F(WarehouseTest, ZonesBelongToOneWarehouseAndKeepAbsentFields) {
    const std::int32_t w1 = warehouse("W1");
    const std::int32_t w2 = warehouse("W2");
    auto z = repo().create_zone({.warehouse_id = w1, .code = "B", .name = "Bulk", .description = "back"});
    ASSERT_TRUE(z) << error_text(z);
    EXPECT_TRUE(z->is_active);
    // Zone codes are unique within a warehouse, not across them, so B may exist in both W1 and W2
    // while a second B in W1 conflicts.
    EXPECT_TRUE(repo().create_zone({.warehouse_id = w2, .code = "B", .name = "Other"}));
    EXPECT_EQ(error_text(repo().create_zone({.warehouse_id = w1, .code = "B", .name = "Dup"})),
              "Conflict: UNIQUE constraint failed: warehouse_zones.warehouse_id, warehouse_zones.code");
    EXPECT_EQ(error_text(repo().create_zone({.warehouse_id = 99, .code = "X", .name = "None"})),
              "Validation error: FOREIGN KEY constraint failed");
    ASSERT_TRUE(repo().create_zone({.warehouse_id = w1, .code = "A", .name = "Aisle"}));

    // The description is left out and must survive. An absent field means "keep", so an update has
    // no way to say "remove".
    auto updated = repo().update_zone(z->id, {.name = "Bulk 2", .is_active = false});
    ASSERT_TRUE(updated) << error_text(updated);
    EXPECT_EQ(updated->description, std::optional<std::string>("back"));  // cannot be cleared
    EXPECT_FALSE(updated->is_active);
    auto zones = repo().get_zones_for_warehouse(w1);
    ASSERT_TRUE(zones);
    ASSERT_EQ(zones->size(), 2u);  // the inactive one too, by code
    EXPECT_EQ((*zones)[0].code, "A");
    EXPECT_EQ((*zones)[1].code, "B");
    EXPECT_EQ(error_text(repo().update_zone(999, {})), "Record not found");
    // Deleting an id that does not exist succeeds, while updating one is an error. Callers cannot
    // learn from delete_zone whether a row was there.
    EXPECT_TRUE(repo().delete_zone(999));
    EXPECT_TRUE(repo().delete_zone(z->id));
    EXPECT_FALSE(*repo().get_zone(z->id));
}

// ---- Locations -------------------------------------------------------------------------------

TEST(LocationCode, GivenThenPositionPartsThenGenerated) {
    // A fixed id makes the generated code predictable: LOC- and the first eight hex digits,
    // 0a1b2c3d, in upper case.
    const Uuid id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // A given code wins even when it is empty or when position parts are present too; what matters
    // is whether the field is set, not what it holds.
    EXPECT_EQ(velmora::core::location_code_for({.code = ""}, id), "");
    EXPECT_EQ(velmora::core::location_code_for({.code = "X", .zone = "Z"}, id), "X");
    // Parts that are set are joined with a dash and absent ones are skipped. An empty part still
    // takes its place, so zone "" with bin "B" gives "-B" in the next check.
    EXPECT_EQ(velmora::core::location_code_for({.rack = "R1", .bin = "3"}, id), "R1-3");
    EXPECT_EQ(velmora::core::location_code_for({.zone = "", .bin = "B"}, id), "-B");
    EXPECT_EQ(velmora::core::location_code_for({}, id), "LOC-0A1B2C3D");
}

TEST_F(WarehouseTest, CreateLocationStoresDefaultsAndRefusesDuplicates) {
    const std::int32_t w = warehouse();
    // No code is given, so it is built from rack and bin. Of the flags only is_receivable is set;
    // the others must come back with their default of true.
    auto l = repo().create_location(CreateLocation{.warehouse_id = w, .rack = "R1", .bin = "3",
                                                   .max_weight_kg = dec("12.50"), .is_receivable = false});
    ASSERT_TRUE(l) << error_text(l);
    EXPECT_EQ(l->code, "R1-3");
    EXPECT_TRUE(l->is_active);
    EXPECT_TRUE(l->is_pickable);
    EXPECT_FALSE(l->is_receivable);
    EXPECT_EQ(l->max_weight_kg->to_string(), "12.50");
    EXPECT_FALSE(l->current_weight_kg);
    EXPECT_EQ(l->created_at, l->updated_at);
    // The code built from the parts occupies the same unique key as a typed one, so giving "R1-3"
    // by hand collides with it. The same code in W2 is fine.
    EXPECT_EQ(error_text(repo().create_location(CreateLocation{.warehouse_id = w, .code = "R1-3"})),
              "Conflict: UNIQUE constraint failed: locations.warehouse_id, locations.code");
    EXPECT_TRUE(repo().create_location(CreateLocation{.warehouse_id = warehouse("W2"), .code = "R1-3"}));
    EXPECT_EQ(error_text(repo().create_location(CreateLocation{.warehouse_id = 999, .code = "X"})),
              "Validation error: FOREIGN KEY constraint failed");
    auto generated = repo().create_location(CreateLocation{.warehouse_id = w});
    ASSERT_TRUE(generated);
    // regex_match has to cover the whole string, so a longer code or lower-case digits would fail.
    // The id is random here, which is why the shape is tested and not the value.
    EXPECT_TRUE(std::regex_match(generated->code, std::regex("LOC-[0-9A-F]{8}"))) << generated->code;
}

TEST_F(WarehouseTest, UpdateLocationKeepsAbsentFields) {
    const std::int32_t w = warehouse();
    auto l = repo().create_location(CreateLocation{.warehouse_id = w, .code = "A", .zone = "Z1"});
    ASSERT_TRUE(l);
    // Turns off one flag and gives nothing else; zone and code have to be taken over from the
    // stored location.
    auto u = repo().update_location(l->id, velmora::core::UpdateLocation{.is_active = false});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_FALSE(u->is_active);
    EXPECT_EQ(u->zone, std::optional<std::string>("Z1"));
    EXPECT_EQ(u->code, "A");
    EXPECT_EQ(value("SELECT updated_at FROM locations").back(), 'Z');
    EXPECT_EQ(error_text(repo().update_location(999, {})), "Record not found");
}

TEST_F(WarehouseTest, DeleteLocationIsBlockedOnlyByStockOnHand) {
    const std::int32_t w = warehouse();
    const std::int32_t held = location(w, "HELD");
    const std::int32_t empty = location(w, "EMPTY");
    // Three rows set the limits of the guard: 0.5 on hand blocks the delete, while 0 on hand with
    // 5 reserved and -1 on hand do not. The quantity must be above zero, and reservations are not
    // considered.
    exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand, quantity_reserved) VALUES (" +
         std::to_string(held) + ", 'A', '0.5', '0'), (" + std::to_string(empty) + ", 'A', '0', '5'), (" +
         std::to_string(empty) + ", 'B', '-1', '0')");
    EXPECT_EQ(error_text(repo().delete_location(held)), "Validation error: Cannot delete location with inventory");
    EXPECT_TRUE(repo().delete_location(empty));
    EXPECT_EQ(count("location_inventory"), "1");  // the empty location's rows went with it
    EXPECT_TRUE(repo().delete_location(999));
    // A quantity that cannot be parsed stops the delete with an error. Counting it as zero would
    // have removed the location together with its stock row.
    exec("UPDATE location_inventory SET quantity_on_hand = 'lots'");
    EXPECT_EQ(error_text(repo().delete_location(held)),
              "Database error: Invalid decimal for location_inventory.quantity_on_hand: 'lots' - Invalid decimal: "
              "unknown character");
}

TEST_F(WarehouseTest, LocationListsFilterAndPage) {
    const std::int32_t w = warehouse();
    for (const char* code : {"C", "A", "B"}) location(w, code);
    auto b = repo().get_location_by_code(w, "B");
    ASSERT_TRUE(b && *b);
    // B changes in two ways at once: it becomes the sole staging location and drops out of the
    // receivable list, which leaves A and C.
    ASSERT_TRUE(repo().update_location((*b)->id, {.location_type = LocationType::Staging, .is_receivable = false}));
    EXPECT_EQ(repo().get_locations_for_warehouse(w)->size(), 3u);
    EXPECT_EQ((*repo().get_locations_for_warehouse(w))[0].code, "A");
    auto receivable = repo().get_receivable_locations(w);
    ASSERT_TRUE(receivable);
    EXPECT_EQ(receivable->size(), 2u);
    auto staging = repo().list_locations({.location_type = LocationType::Staging});
    ASSERT_TRUE(staging);
    ASSERT_EQ(staging->size(), 1u);
    EXPECT_EQ((*staging)[0].code, "B");
    EXPECT_EQ(*repo().count_locations({.warehouse_id = w, .limit = 1}), 3);
    // In code order the third of A, B and C is C, although it was created first. The count above
    // gave 3 despite its limit of 1.
    auto page = repo().list_locations({.warehouse_id = w, .limit = 1, .offset = 2});
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0].code, "C");
    EXPECT_TRUE(repo().get_locations_for_warehouse(999)->empty());
}

TEST_F(WarehouseTest, LocationsForAWarehouseStopAtFiveHundred) {
    const std::int32_t w = warehouse();
    // One recursive statement makes 600 locations, L0001 to L0600. The padding to four digits
    // makes text order equal to number order, so a list cut at 500 must end with L0500.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO locations (warehouse_id, code) SELECT " + std::to_string(w) + ", printf('L%04d', i) FROM n");
    auto all = repo().get_locations_for_warehouse(w);
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 500u);
    EXPECT_EQ(all->back().code, "L0500");
}

TEST_F(WarehouseTest, PickableLocationsNeedUnreservedStockAndRepeatPerLot) {
    const std::int32_t w = warehouse();
    const std::int32_t two_lots = location(w, "A");
    const std::int32_t reserved = location(w, "B");
    const std::int32_t inactive = location(w, "C");
    ASSERT_TRUE(repo().update_location(inactive, {.is_active = false}));
    const std::string lot1 = Uuid::new_v4().to_string();
    const std::string lot2 = Uuid::new_v4().to_string();
    // Available stock is on hand less reserved: 1 and 3 for the two lots at A, and 0 at B. C has 9
    // available but is inactive, so it is left out as well.
    exec("INSERT INTO location_inventory (location_id, sku, lot_id, quantity_on_hand, quantity_reserved) VALUES (" +
         std::to_string(two_lots) + ", 'S', '" + lot1 + "', '2', '1'), (" + std::to_string(two_lots) + ", 'S', '" +
         lot2 + "', '3', '0'), (" + std::to_string(reserved) + ", 'S', '', '4', '4'), (" + std::to_string(inactive) +
         ", 'S', '', '9', '0')");
    auto pickable = repo().get_pickable_locations_with_stock(w, "S");
    ASSERT_TRUE(pickable) << error_text(pickable);
    // The answer has one entry per matching stock row, so location A comes twice, once for its two
    // lots each. Code that needs distinct locations has to remove the repeats itself.
    ASSERT_EQ(pickable->size(), 2u);
    EXPECT_EQ((*pickable)[0].id, two_lots);
    EXPECT_EQ((*pickable)[1].id, two_lots);

    // The stock rows of one location: on hand 0 is left out, reserved beyond on hand shows.
    exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand, quantity_reserved) VALUES (" +
         std::to_string(reserved) + ", 'Z', '0', '5'), (" + std::to_string(reserved) + ", 'Y', '3', '5')");
    auto rows = repo().get_location_inventory(reserved);
    ASSERT_TRUE(rows);
    std::vector<std::string> seen;
    for (const LocationInventory& r : *rows) seen.push_back(r.sku + ":" + r.quantity_available.to_string());
    // Sorted so that the test does not depend on the order of the rows. S gives 4 - 4 = 0 and Y
    // gives 3 - 5 = -2; Z has nothing on hand and is missing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"S:0", "Y:-2"}));
}

TEST_F(WarehouseTest, BatchCreatesEachItemAndReportsFailuresByPosition) {
    const std::int32_t w = warehouse();
    // The second item repeats the code of the first and is the one expected to fail. The item
    // after it must still be created, so a failure does not undo or stop the rest.
    std::vector<CreateLocation> items{{.warehouse_id = w, .code = "A"},
                                      {.warehouse_id = w, .code = "A"},
                                      {.warehouse_id = w, .code = "B"}};
    // Beyond the limit other batches refuse: this one takes any number.
    for (int i = 0; i < 1001; ++i) items.push_back({.warehouse_id = w, .code = "X" + std::to_string(i)});
    auto result = repo().create_locations_batch(items);
    ASSERT_TRUE(result) << error_text(result);
    // Three items above and 1001 from the loop make 1004; one duplicate leaves 1003 successes. The
    // failure's index is the zero-based place in the input, here 1.
    EXPECT_EQ(result->total, 1004u);
    EXPECT_EQ(result->success_count, 1003u);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].index, 1u);
    EXPECT_EQ(static_cast<int>(result->failures[0].code), 2);

    const std::int32_t a = result->successes[0].id;
    // The answer follows the ids asked for: a repeated id gives a repeated location, and an
    // unknown one is dropped without an error, so three ids give two entries.
    auto by_ids = repo().get_locations_by_ids({a, 999999, a});
    ASSERT_TRUE(by_ids);
    ASSERT_EQ(by_ids->size(), 2u);
    EXPECT_EQ((*by_ids)[1].id, a);
}

// ---- Stock and movements -------------------------------------------------------------------

TEST_F(WarehouseTest, AdjustCreatesAndChangesTheRowWithOneMovementEach) {
    const std::int32_t l = location(warehouse(), "A");
    auto created = adjust(l, "5");
    ASSERT_TRUE(created) << error_text(created);
    EXPECT_EQ(created->quantity_on_hand.to_string(), "5");
    EXPECT_EQ(created->quantity_available.to_string(), "5");
    // Stock without a lot stores an empty string, not NULL; a NULL would have swallowed the whole
    // joined text. The movement does store NULL for the same missing lot, which is why the next
    // query needs COALESCE.
    EXPECT_EQ(value("SELECT quantity_reserved || '|' || lot_id FROM location_inventory"), "0|");
    EXPECT_EQ(value("SELECT movement_type || '|' || quantity || '|' || to_location_id || '|' || "
                    "COALESCE(from_location_id, 'NULL') || '|' || COALESCE(lot_id, 'NULL') FROM inventory_movements"),
              "adjustment|5|" + std::to_string(l) + "|NULL|NULL");

    auto down = adjust(l, "-5");
    ASSERT_TRUE(down) << error_text(down);
    // The row stays at 0 instead of being deleted, so the next adjustment finds it. That is why
    // taking 1 more gives a different message than taking 1 from a SKU that has no row yet.
    EXPECT_EQ(on_hand(l), "0");
    EXPECT_EQ(value("SELECT updated_at FROM location_inventory").back(), 'Z');  // the trigger's stamp
    EXPECT_EQ(error_text(adjust(l, "-1")), "Validation error: Adjustment would result in negative inventory");
    EXPECT_EQ(error_text(adjust(l, "-1", "NEW")), "Validation error: Cannot create negative inventory");
    auto zero = adjust(l, "0", "ZERO");
    ASSERT_TRUE(zero);
    EXPECT_EQ(on_hand(l, "ZERO"), "0");
    // The changes of 5, -5 and 0 left one movement each, and the two refused ones left none. Even
    // a change of zero creates its row and its record.
    EXPECT_EQ(count("inventory_movements"), "3");
    EXPECT_EQ(count("location_inventory"), "2");
}

TEST_F(WarehouseTest, AdjustBelowTheReservedQuantityShowsANegativeAvailable) {
    const std::int32_t l = location(warehouse(), "A");
    exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand, quantity_reserved) VALUES (" +
         std::to_string(l) + ", 'A', '4', '3')");
    // On hand goes from 4 to 2, which is allowed, and 2 - 3 reserved gives -1 available. The guard
    // against negative stock looks at on hand, not at what is available.
    auto r = adjust(l, "-2");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->quantity_available.to_string(), "-1");
}

TEST_F(WarehouseTest, AMovementThatCannotBeWrittenLeavesTheStockAsItWas) {
    const std::int32_t l = location(warehouse(), "A");
    ASSERT_TRUE(adjust(l, "5"));
    // The trigger makes the movement insert fail while the stock table stays writable. Stock and
    // movement must therefore share one transaction, or the first write would remain without its
    // record.
    exec("CREATE TRIGGER refuse_movements BEFORE INSERT ON inventory_movements "
         "BEGIN SELECT RAISE(ABORT, 'movements refused'); END");
    EXPECT_EQ(error_text(adjust(l, "3")), "Validation error: movements refused");
    EXPECT_EQ(on_hand(l), "5");
    // Repeats the failure for a SKU without a row: the first call had to undo an update, this one
    // an insert.
    EXPECT_EQ(error_text(adjust(l, "3", "NEW")), "Validation error: movements refused");
    EXPECT_EQ(count("location_inventory"), "1");
}

TEST_F(WarehouseTest, MoveChecksAvailabilityAndMovesOneLotKey) {
    const std::int32_t w = warehouse();
    const std::int32_t from = location(w, "FROM");
    const std::int32_t to = location(w, "TO");
    exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand, quantity_reserved) VALUES (" +
         std::to_string(from) + ", 'A', '10', '2.5')");
    // Ten on hand less 2.5 reserved leaves 7.5, so 7.6 is refused by a tenth. The three refused
    // moves must leave no movement, which the count below confirms.
    EXPECT_EQ(error_text(move(from, to, "7.6")),
              "Validation error: Insufficient available quantity. Requested: 7.6, Available: 7.5");
    EXPECT_EQ(error_text(move(from, to, "-1")), "Validation error: Move quantity cannot be negative");
    EXPECT_EQ(error_text(move(from, to, "1", "NONE")), "Record not found");
    EXPECT_EQ(count("inventory_movements"), "0");

    // Moves exactly what is available, the largest amount allowed. The source keeps the 2.5 that
    // is reserved, and the target row starts with 0 reserved, so reservations do not travel with
    // the stock.
    auto moved = move(from, to, "7.5");
    ASSERT_TRUE(moved) << error_text(moved);
    EXPECT_EQ(moved->movement_type, MovementType::Transfer);
    EXPECT_EQ(on_hand(from), "2.5");
    EXPECT_EQ(on_hand(to), "7.5");
    EXPECT_EQ(value("SELECT quantity_reserved FROM location_inventory WHERE location_id = " + std::to_string(to)), "0");
    ASSERT_TRUE(move(to, to, "1"));  // onto itself: unchanged, still recorded
    EXPECT_EQ(on_hand(to), "7.5");
    ASSERT_TRUE(move(to, from, "0"));
    // The full move, the move onto itself and the move of zero are each recorded, which makes
    // three.
    EXPECT_EQ(count("inventory_movements"), "3");

    auto listed = repo().list_movements({.movement_type = MovementType::Transfer, .limit = 1});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    auto first = repo().list_movements({.sku = "A"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->back(), *moved);  // read back as written, oldest last
}

TEST_F(WarehouseTest, AMoveIntoAMissingLocationFailsAtCommitAndLeavesTheSource) {
    const std::int32_t from = location(warehouse(), "FROM");
    ASSERT_TRUE(adjust(from, "4"));
    // The missing target shows up at COMMIT, when the source has already been lowered. The checks
    // below find 4 on hand, one stock row and the one movement of the first adjustment, so the
    // whole move was undone.
    EXPECT_EQ(error_text(move(from, 999, "3")), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(on_hand(from), "4");
    EXPECT_EQ(count("inventory_movements"), "1");
    EXPECT_EQ(count("location_inventory"), "1");
}

TEST_F(WarehouseTest, StockListsFilterByWarehouseSkuAndLotAndPageInStockRowsInMemory) {
    const std::int32_t w1 = warehouse("W1");
    const std::int32_t w2 = warehouse("W2");
    const std::int32_t b = location(w1, "B");
    const std::int32_t a = location(w1, "A");
    const std::int32_t other = location(w2, "A");
    const Uuid lot = Uuid::new_v4();
    ASSERT_TRUE(adjust(b, "1"));
    ASSERT_TRUE(adjust(a, "2"));
    // A change of zero creates a lot row with nothing on hand. It tells apart the lists that
    // include empty rows from those that leave them out.
    ASSERT_TRUE(adjust(a, "0", "A", lot));
    ASSERT_TRUE(adjust(other, "3"));
    ASSERT_TRUE(adjust(a, "4", "Z"));

    auto sku = repo().get_sku_locations(w1, "A");
    ASSERT_TRUE(sku);
    ASSERT_EQ(sku->size(), 2u);  // the empty lot row is left out, the rest by location code
    EXPECT_EQ((*sku)[0].location_id, a);
    EXPECT_EQ((*sku)[1].location_id, b);

    auto by_lot = repo().list_location_inventory({.lot_id = lot});
    ASSERT_TRUE(by_lot);
    ASSERT_EQ(by_lot->size(), 1u);
    EXPECT_EQ((*by_lot)[0].lot_id, lot);
    // W1 holds four rows: 1 at B, then 2, the empty lot and 4 of Z at A. The empty one counts here
    // but not with in_stock_only.
    EXPECT_EQ(repo().list_location_inventory({.warehouse_id = w1})->size(), 4u);
    EXPECT_EQ(repo().list_location_inventory({.warehouse_id = w1, .limit = 2})->size(), 2u);
    auto in_stock = repo().list_location_inventory({.warehouse_id = w1, .in_stock_only = true, .offset = 1});
    ASSERT_TRUE(in_stock);
    EXPECT_EQ(in_stock->size(), 2u);  // three rows with stock, the first skipped

    // Movements of a warehouse: either end inside it.
    ASSERT_TRUE(move(other, a, "1"));
    auto into_w1 = repo().count_movements({.warehouse_id = w1});
    // Four adjustments in W1 and the transfer make 5; W2 has its own adjustment and the same
    // transfer, so 2. A transfer between warehouses is counted for both, and the two sums must not
    // be added up.
    EXPECT_EQ(*into_w1, 5);
    EXPECT_EQ(*repo().count_movements({.warehouse_id = w2}), 2);
    EXPECT_EQ(*repo().count_movements({.location_id = other}), 2);
    EXPECT_EQ(*repo().count_movements({.sku = "Z"}), 1);
    EXPECT_EQ(*repo().count_movements({.lot_id = lot}), 1);
    const auto newest = repo().list_movements({.warehouse_id = w2});
    ASSERT_TRUE(newest);
    EXPECT_EQ((*newest)[0].movement_type, MovementType::Transfer);
    // Both date limits include their own moment: starting at the transfer's stamp still finds the
    // transfer, and ending there covers all six movements.
    EXPECT_EQ(*repo().count_movements({.from_date = (*newest)[0].created_at}), 1);
    EXPECT_EQ(*repo().count_movements({.to_date = (*newest)[0].created_at}), 6);
}

TEST_F(WarehouseTest, StoredMovementTypesFoldCaseAndUnknownOnesFailTheList) {
    const std::int32_t l = location(warehouse(), "A");
    ASSERT_TRUE(adjust(l, "1"));
    exec("UPDATE inventory_movements SET movement_type = 'Transfer'");
    auto read = repo().list_movements({});
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ((*read)[0].movement_type, MovementType::Transfer);
    // As with the other stored types, letter case is forgiven but an unknown name is not, and one
    // such row makes the whole list fail.
    exec("UPDATE inventory_movements SET movement_type = 'teleport'");
    EXPECT_EQ(error_text(repo().list_movements({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::warehouse::MovementType for inventory_movement.movement_type: 'teleport' - "
              "Validation error: Invalid movement type: teleport");
}

}  // namespace
