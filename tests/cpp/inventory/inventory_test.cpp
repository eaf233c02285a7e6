// Tests of the inventory repository and the reservation engine on real SQLite files: item
// creation rows, stock levels, the three balance formulas (reserve, adjust, expire/release)
// and confirm writing none, reservation expiry, the retries of the reservation writes,
// listings, the low-stock rule, transaction history, batch operations and lookups, with the
// exact texts of their failures; and the events that follow the changes.
#include "db/repos/inventory/inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/pool.hpp"
#include "db/repos/inventory/inventory_events.hpp"
#include "db/write.hpp"
#include "events/event_hub.hpp"
#include "event_test_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AdjustInventory;
using velmora::core::BatchErrorCode;
using velmora::core::CommerceError;
using velmora::core::CreateInventoryItem;
using velmora::core::InventoryFilter;
using velmora::core::InventoryTransaction;
using velmora::core::ReservationStatus;
using velmora::core::ReserveStockInput;
using velmora::core::Timestamp;
using velmora::core::TransactionType;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::InventoryRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// The result of the parse is dereferenced unchecked, so a malformed text must not be passed.
// Trailing zeros are kept, which the scale checks on stored quantities depend on.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Turns both outcomes into text, so one EXPECT_EQ checks that a call failed and how; an unexpected
// success shows up as "<success>".
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Looks at one database file from two sides: the repository works through the pool, while `raw_`
// is a separate connection that reads stored texts and plants states the repository would not
// write. The retry waits are recorded in `waits_` and not slept.
class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = velmora::testing::test_config(dir_.file("inventory.db"), 3);
        // Must be set before the pool is opened with this config. The function returns without
        // sleeping, so tests that use up all retries stay fast. It records the wait first and then
        // runs the hook, if a test has set one.
        config.settings.retry_sleeper = [this](velmora::db::RetryWait wait) {
            waits_.push_back(wait);
            if (on_wait_) on_wait_();
        };
        pool_ = velmora::testing::open_or_fail(config);
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        // Opened after the pool, on the same file, so the tables are there already.
        auto raw = Connection::open(dir_.file("inventory.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // Lets this connection wait for a lock held by the pool for a while instead of failing at
        // once.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const InventoryRepository& repo() { return *repo_; }

    // The first column of the first row as text ("NULL" for NULL, "<no row>" for none).
    std::string value(const std::string& sql) {
        // Reads through `raw_`, so it sees what was committed and not what an open transaction of
        // the pool holds.
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        // A failed query also comes back as text. It then fails the comparison with the database's
        // message in the output.
        if (!r) return r.error().kind() == velmora::db::SqliteFailure::Kind::NoRows ? "<no row>" : r.error().text();
        return *r;
    }
    // ASSERT leaves only this helper, not the test that called it. The test is marked as failed
    // but runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }

    // The balance at location 1 of the item, as stored: "on_hand/allocated/available@version".
    std::string balance(std::int64_t item_id, int location = 1) {
        // Quantities are joined as stored, so "12.50" and "12.5" differ here. The version at the
        // end shows how many times the repository wrote the row: a new row is at 1, and plain
        // updates through exec() leave it alone.
        return value("SELECT quantity_on_hand || '/' || quantity_allocated || '/' || quantity_available || '@' || "
                     "version FROM inventory_balances WHERE item_id = " +
                     std::to_string(item_id) + " AND location_id = " + std::to_string(location));
    }

    // Quantities are given as text to keep their scale. The name "Item " plus the sku is checked
    // by the stock test. On failure the id is -1, which matches no row, and the failure is
    // recorded without stopping the test.
    std::int64_t create(const std::string& sku, std::optional<std::string> quantity = std::nullopt,
                        std::optional<std::string> reorder_point = std::nullopt) {
        CreateInventoryItem input{.sku = sku, .name = "Item " + sku};
        if (quantity) input.initial_quantity = dec(*quantity);
        if (reorder_point) input.reorder_point = dec(*reorder_point);
        auto item = repo().create_item(input);
        EXPECT_TRUE(item) << error_text(item);
        return item ? item->id : -1;
    }

    // Needed before stock can be put anywhere but location 1, which a new database already has
    // under the name "Default Warehouse".
    void add_location(int id) {
        exec("INSERT INTO inventory_locations (id, name, code) VALUES (" + std::to_string(id) + ", 'Site " +
             std::to_string(id) + "', 'L" + std::to_string(id) + "')");
    }

    // Uses one fixed reference, "order" and "A-1", which the lookup by reference and the event
    // tests expect. A negative or zero `expires` gives a reservation that is stale from the start;
    // without a location the default one applies.
    velmora::core::Result<velmora::core::InventoryReservation> reserve(const std::string& sku,
                                                                        const std::string& quantity,
                                                                        std::optional<std::int64_t> expires = {},
                                                                        std::optional<std::int32_t> location = {}) {
        return repo().reserve(ReserveStockInput{.sku = sku,
                                                .location_id = location,
                                                .quantity = dec(quantity),
                                                .reference_type = "order",
                                                .reference_id = "A-1",
                                                .expires_in_seconds = expires});
    }

    // Runs one engine routine inside a transaction of its own on a pooled connection.
    template <class F>
    auto in_tx(F&& body) {
        // Gives access to the engine functions that expect a caller's transaction. What the body
        // writes is committed if it returns a success, even when an engine call inside it was
        // refused.
        return velmora::db::write_transaction(pool_, std::forward<F>(body));
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the
    // connections must be closed before the directory is removed.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    // Optional because the repository needs an open pool, which exists only after SetUp has run.
    std::optional<InventoryRepository> repo_;
    Connection raw_;
    // One entry per wait between two attempts, so its size is the number of retries made.
    std::vector<velmora::db::RetryWait> waits_;
    // Runs between attempts, at a point where the failed one has ended. A test uses it to change
    // the database before the next try.
    std::function<void()> on_wait_;
};

// ---- Items ----------------------------------------------------------------------------------

TEST_F(InventoryTest, CreateItemWritesItemBalanceAndOpeningReceiptAtOneInstant) {
    auto item = repo().create_item(CreateInventoryItem{
        .sku = "ABC-1", .name = "Widget", .initial_quantity = dec("25"), .reorder_point = dec("5")});
    ASSERT_TRUE(item) << error_text(item);
    EXPECT_EQ(item->sku, "ABC-1");
    EXPECT_EQ(item->unit_of_measure, "EA");
    EXPECT_TRUE(item->is_active);
    EXPECT_EQ(item->description, std::nullopt);
    // Equality here, and the same text in the rows checked below, shows that the clock is read
    // once per creation and not once per row.
    EXPECT_EQ(item->created_at, item->updated_at);

    const std::string id = std::to_string(item->id);
    const std::string instant = velmora::core::format_rfc3339(item->created_at);
    EXPECT_EQ(value("SELECT created_at || '|' || updated_at FROM inventory_items WHERE id = " + id),
              instant + "|" + instant);
    EXPECT_EQ(balance(item->id), "25/0/25@1");
    // quote() makes NULL visible and puts quotes around text, so the result also shows that the
    // reorder point is stored as text and that no safety stock or last count is set.
    EXPECT_EQ(value("SELECT quote(reorder_point) || quote(safety_stock) || quote(last_counted_at) || updated_at "
                    "FROM inventory_balances WHERE item_id = " + id),
              "'5'NULLNULL" + instant);
    // The opening quantity leaves a receipt with a fixed reason and no reference. The input named
    // no location, so the row carries the default, 1.
    EXPECT_EQ(value("SELECT transaction_type || '|' || quantity || '|' || reason || '|' || quote(reference_type) || "
                    "quote(reference_id) || quote(created_by) || '|' || created_at || '|' || location_id "
                    "FROM inventory_transactions WHERE item_id = " + id),
              "receipt|25|Initial stock|NULLNULLNULL|" + instant + "|1");

    auto read = repo().get_item(item->id);
    ASSERT_TRUE(read && *read) << error_text(read);
    // The item returned by the creation must equal a later read field by field, including the
    // instants after their trip through text.
    EXPECT_EQ(**read, *item);
}

struct OpeningCase {
    const char* initial;        // nullptr: absent
    // Expected twice in the balance, since nothing is allocated yet: "0.00" stands for
    // "0.00/0/0.00@1".
    const char* stored;         // on hand and available as stored
    int receipts;
};

class OpeningQuantity : public InventoryTest, public ::testing::WithParamInterface<OpeningCase> {};

// A receipt depends on the sign of the value, while the balance keeps the text. Zero in any scale,
// and "-0", creates the item and its balance but no transaction.
TEST_P(OpeningQuantity, OnlyAPositiveQuantityRecordsAReceipt) {
    const OpeningCase& c = GetParam();
    const std::int64_t id =
        create("SKU-1", c.initial ? std::optional<std::string>(c.initial) : std::nullopt);
    EXPECT_EQ(balance(id), std::string(c.stored) + "/0/" + c.stored + "@1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), std::to_string(c.receipts));
}

// "-0" is not taken for a negative quantity: it is accepted and stored with its sign. The smallest
// step above, 0.5, already records a receipt.
INSTANTIATE_TEST_SUITE_P(Items, OpeningQuantity,
                         ::testing::Values(OpeningCase{nullptr, "0", 0}, OpeningCase{"0.00", "0.00", 0},
                                           OpeningCase{"-0", "-0", 0}, OpeningCase{"0.5", "0.5", 1}));

// Stock cannot start below zero, on any of the three creation paths, and a refusal leaves no
// row behind: no item, no balance, no transaction.
TEST_F(InventoryTest, ANegativeInitialQuantityIsRefusedOnEveryCreationPath) {
    const std::string refused = "Invalid input: initial_quantity - cannot be negative";
    const CreateInventoryItem negative{.sku = "NEG-1", .name = "n", .initial_quantity = dec("-3")};
    EXPECT_EQ(error_text(repo().create_item(negative)), refused);

    // In the item-by-item batch the valid first item is kept, and the refusal is reported at its
    // zero-based position, 1.
    auto per_item = repo().batch_create_items({{.sku = "OK-1", .name = "y", .initial_quantity = dec("2")}, negative});
    ASSERT_TRUE(per_item) << error_text(per_item);
    ASSERT_EQ(per_item->failures.size(), 1u);
    EXPECT_EQ(per_item->failures[0].index, 1u);
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::Validation);

    // The valid A-1 comes before the refused item here, so its absence afterwards shows the whole
    // batch was undone or never written.
    EXPECT_EQ(error_text(repo().batch_create_items_atomic(
                  {{.sku = "A-1", .name = "a", .initial_quantity = dec("1")}, negative})),
              refused);
    // OK-1 from the item-by-item batch is the sole survivor, with one balance and one receipt for
    // its quantity of 2.
    EXPECT_EQ(value("SELECT group_concat(sku) FROM inventory_items"), "OK-1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_balances"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), "1");
}

TEST_F(InventoryTest, DuplicateSkuIsRefusedAndCaseMatters) {
    const std::int64_t first = create("ABC-1", "4");
    auto again = repo().create_item(CreateInventoryItem{.sku = "ABC-1", .name = "Other", .initial_quantity = dec("9")});
    // The second creation asks for 9, but the balance stays 4 at version 1: a repeated sku neither
    // adds to the stock nor replaces it.
    EXPECT_EQ(error_text(again), "Duplicate SKU: ABC-1");
    EXPECT_EQ(balance(first), "4/0/4@1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_balances"), "1");
    // Skus are compared exactly, so the lower-case form is another item.
    EXPECT_TRUE(repo().create_item(CreateInventoryItem{.sku = "abc-1", .name = "Lower"}));
}

struct SkuCase {
    std::string sku;
    // The complete failure text; the parameterized test takes the empty string as "must be
    // accepted".
    std::string error;  // empty: accepted
};

class SkuRule : public InventoryTest, public ::testing::WithParamInterface<SkuCase> {};

// A refused sku leaves the table empty. The accepted cases only need to succeed, so they are not
// read back here.
TEST_P(SkuRule, IsCheckedBeforeAnyWrite) {
    auto item = repo().create_item(CreateInventoryItem{.sku = GetParam().sku, .name = "N"});
    if (GetParam().error.empty()) {
        EXPECT_TRUE(item) << error_text(item);
    } else {
        EXPECT_EQ(error_text(item), GetParam().error);
        EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_items"), "0");
    }
}

// The limit is inclusive: 100 characters pass and 101 do not. "Ärmel_2" shows that letters outside
// ASCII count as alphanumeric, while a blank or a dot inside the sku is refused.
INSTANTIATE_TEST_SUITE_P(
    Items, SkuRule,
    ::testing::Values(SkuCase{std::string(100, 'A'), ""},
                      SkuCase{std::string(101, 'A'), "Validation error: SKU cannot exceed 100 characters"},
                      SkuCase{"  ", "Validation error: SKU cannot be empty"},
                      SkuCase{"A B", "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores"},
                      SkuCase{"A.B", "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores"},
                      SkuCase{"Ärmel_2", ""}));

// The check accepts the leading space, but nothing is trimmed on the way to the table. The lookup
// is exact as well, so the item is found under " ABC-1" and not under "ABC-1".
TEST_F(InventoryTest, SurroundingSpacesPassTheRuleAndAreStoredAsGiven) {
    create(" ABC-1");
    EXPECT_EQ(value("SELECT '[' || sku || ']' FROM inventory_items"), "[ ABC-1]");
    auto plain = repo().get_item_by_sku("ABC-1");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_value());
    auto spaced = repo().get_item_by_sku(" ABC-1");
    ASSERT_TRUE(spaced && *spaced);
}

TEST_F(InventoryTest, UnknownLocationFailsAtCommitAndLeavesNothing) {
    auto item = repo().create_item(
        CreateInventoryItem{.sku = "LOC-7", .name = "N", .location_id = 7, .initial_quantity = dec("3")});
    // No location 7 exists. The foreign key failure is reported as a validation error, not as a
    // database error.
    EXPECT_EQ(error_text(item), "Validation error: FOREIGN KEY constraint failed");
    // Joins the row counts of the three tables, so "000" means that no item, balance or
    // transaction was left.
    EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM inventory_items) || (SELECT COUNT(*) FROM inventory_balances) || "
                    "(SELECT COUNT(*) FROM inventory_transactions)"),
              "000");
}

TEST_F(InventoryTest, LookupsOfUnknownItemsGiveNoneAndABadStoredInstantFailsTheRead) {
    // An unknown id is a successful read with nothing in it. Callers must test the result and then
    // the optional.
    auto none = repo().get_item(42);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto by_sku = repo().get_item_by_sku("NOPE");
    ASSERT_TRUE(by_sku);
    EXPECT_FALSE(by_sku->has_value());

    const std::int64_t id = create("BAD-1");
    // One unreadable instant makes the whole read fail, naming column and text, where a missing
    // item would not.
    exec("UPDATE inventory_items SET created_at = 'garbage'");
    EXPECT_EQ(error_text(repo().get_item(id)),
              "Database error: Conversion error from type Text at index: 0, Invalid datetime for "
              "inventory_item.created_at: 'garbage' - expected RFC3339 or SQLite datetime");
}

// ---- Stock levels ---------------------------------------------------------------------------

TEST_F(InventoryTest, StockOfAnUnknownSkuOrOtherCaseIsNone) {
    create("ABC-1");
    // The other-case sku is treated like an unknown one: success with an empty optional, not an
    // error.
    for (const char* sku : {"NOPE", "abc-1"}) {
        auto level = repo().get_stock(sku);
        ASSERT_TRUE(level) << error_text(level);
        EXPECT_FALSE(level->has_value()) << sku;
    }
}

TEST_F(InventoryTest, StockSumsTheStoredQuantitiesOfEveryLocation) {
    const std::int64_t id = create("ABC-1", "10");
    add_location(2);
    // Runs before the other rows are inserted, so it changes location 1 alone: 10 on hand, 2
    // allocated, 8 available.
    exec("UPDATE inventory_balances SET quantity_allocated = '2', quantity_available = '8'");
    exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
         "quantity_available, updated_at) VALUES (" + std::to_string(id) + ", 2, '5.5', '0', '5.5', '2024-01-01')");
    // A row whose location is gone still counts; its available quantity counts as stored (drifted).
    exec("PRAGMA foreign_keys = OFF");
    exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
         "quantity_available, updated_at) VALUES (" + std::to_string(id) + ", 9, '0.50', '0', '1', '2024-01-01')");

    auto level = repo().get_stock("ABC-1");
    ASSERT_TRUE(level && *level) << error_text(level);
    EXPECT_EQ((*level)->name, "Item ABC-1");
    // The sums are 10 + 5.5 + 0.50 = 16.00 on hand and 8 + 5.5 + 1 = 14.5 available. On hand minus
    // allocated would be 14.00, so the stored available quantities are added up and not
    // recomputed.
    EXPECT_EQ((*level)->total_on_hand.to_string(), "16.00");
    EXPECT_EQ((*level)->total_allocated.to_string(), "2");
    EXPECT_EQ((*level)->total_available.to_string(), "14.5");
    ASSERT_EQ((*level)->locations.size(), 3u);
    std::vector<std::string> names;
    for (const auto& line : (*level)->locations) {
        // The row at location 9 has no name to show, yet it keeps its line in the result; dropping
        // it would make the lines disagree with the totals.
        names.push_back(std::to_string(line.location_id) + ":" + line.location_name.value_or("<none>"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1:Default Warehouse", "2:Site 2", "9:<none>"}));
}

TEST_F(InventoryTest, FreshItemHasOneZeroLineAndItsBalanceAtVersionOne) {
    const std::int64_t id = create("ABC-1", "7");
    auto level = repo().get_stock("ABC-1");
    ASSERT_TRUE(level && *level);
    ASSERT_EQ((*level)->locations.size(), 1u);
    EXPECT_EQ((*level)->total_allocated.to_string(), "0");

    auto b = repo().get_balance(id, 1);
    ASSERT_TRUE(b && *b) << error_text(b);
    EXPECT_EQ((*b)->version, 1);
    EXPECT_EQ((*b)->quantity_on_hand.to_string(), "7");
    EXPECT_EQ((*b)->quantity_available.to_string(), "7");
    EXPECT_EQ((*b)->quantity_allocated.to_string(), "0");
    // A location without a balance row gives an empty optional, not a balance of zeros.
    auto elsewhere = repo().get_balance(id, 2);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->has_value());
}

// ---- Reservations ---------------------------------------------------------------------------

TEST_F(InventoryTest, ReserveAllocatesAndRecomputesAvailableFromOnHand) {
    const std::int64_t id = create("ABC-1", "10");
    // A drifted available quantity is replaced by on-hand minus the new allocation.
    exec("UPDATE inventory_balances SET quantity_allocated = '2', quantity_available = '5'");
    auto r = reserve("ABC-1", "1.5", 3600);
    ASSERT_TRUE(r) << error_text(r);
    // The new allocation is 2 + 1.5 = 3.5 and the available quantity 10 - 3.5 = 6.5. Taking 1.5
    // off the drifted 5 would have given 3.5. The version moves from 1 to 2.
    EXPECT_EQ(balance(id), "10/3.5/6.5@2");
    EXPECT_EQ(r->status, ReservationStatus::Pending);
    EXPECT_EQ(r->id.version(), 4u);
    ASSERT_TRUE(r->expires_at);
    // The expiry counts from the reservation's own instant, so the two differ by exactly the
    // seconds asked for.
    EXPECT_EQ(*r->expires_at, r->created_at.plus_seconds(3600));

    const std::string where = " FROM inventory_reservations WHERE id = '" + r->id.to_string() + "'";
    // Checks the stored texts, among them the quantity's scale and the default location that the
    // input left out.
    EXPECT_EQ(value("SELECT quantity || '|' || status || '|' || reference_type || '|' || reference_id || '|' || "
                    "location_id || '|' || expires_at || '|' || created_at" + where),
              "1.5|pending|order|A-1|1|" + velmora::core::format_rfc3339(*r->expires_at) + "|" +
                  velmora::core::format_rfc3339(r->created_at));
    // The balance is stamped with the reservation's instant, not with a second reading of the
    // clock.
    EXPECT_EQ(value("SELECT updated_at FROM inventory_balances"), velmora::core::format_rfc3339(r->created_at));

    auto read = repo().get_reservation(r->id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->id, r->id);
    EXPECT_EQ((*read)->quantity.to_string(), "1.5");
    EXPECT_EQ((*read)->expires_at, r->expires_at);
}

TEST_F(InventoryTest, ReservingEverythingAvailableLeavesZero) {
    const std::int64_t id = create("ABC-1", "4");
    // Asking for exactly what is available is allowed; the refusal starts above it.
    ASSERT_TRUE(reserve("ABC-1", "4"));
    EXPECT_EQ(balance(id), "4/4/0@2");
    // Without a number of seconds the expiry is NULL, so the reservation does not go stale.
    EXPECT_EQ(value("SELECT quote(expires_at) FROM inventory_reservations"), "NULL");
}

TEST_F(InventoryTest, ReserveRefusals) {
    const std::int64_t id = create("ABC-1", "5");
    add_location(2);
    create("ELSEWHERE", "3");
    // Moves the only balance of ELSEWHERE to location 2, so the item exists but has no row at the
    // default location.
    exec("UPDATE inventory_balances SET location_id = 2 WHERE item_id = (SELECT id FROM inventory_items "
         "WHERE sku = 'ELSEWHERE')");

    // Zero and negative quantities are refused with one message.
    EXPECT_EQ(error_text(reserve("ABC-1", "0")), "Validation error: Quantity must be greater than zero");
    EXPECT_EQ(error_text(reserve("ABC-1", "-1")), "Validation error: Quantity must be greater than zero");
    EXPECT_EQ(error_text(reserve("NOPE", "1")), "Inventory item not found: NOPE");
    // A missing balance row at the location reads like a missing item to the repository's caller...
    EXPECT_EQ(error_text(reserve("ELSEWHERE", "1")), "Inventory item not found: ELSEWHERE");
    // ...while the engine itself reports the missing row.
    auto in_engine = in_tx([](Connection& c) {
        // Calls the engine without the repository around it. This is the place to see which of the
        // two turns a missing balance row into "item not found".
        return velmora::db::reserve_stock_in_tx(
            c, ReserveStockInput{.sku = "ELSEWHERE", .quantity = dec("1"), .reference_type = "t", .reference_id = "r"});
    });
    EXPECT_EQ(error_text(in_engine), "Record not found");
    // The quantities are compared as decimals: 5.01 is refused against 5, and the message shows
    // both numbers.
    EXPECT_EQ(error_text(reserve("ABC-1", "5.01")), "Insufficient stock for SKU ABC-1: requested 5.01, available 5");
    // Naming the location reaches its balance row.
    auto at_two = reserve("ELSEWHERE", "1", std::nullopt, 2);
    ASSERT_TRUE(at_two) << error_text(at_two);
    EXPECT_EQ(at_two->location_id, 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_reservations WHERE location_id = 1"), "0");
    // Still version 1, so none of the refusals above wrote the balance of ABC-1.
    EXPECT_EQ(balance(id), "5/0/5@1");
}

TEST_F(InventoryTest, OtherLocationsStockDoesNotCount) {
    create("ABC-1", "0");
    add_location(2);
    // Location 2 gets 10 while the default location stays at 0. The reservation looks at its own
    // location alone and reports 0 available.
    ASSERT_TRUE(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("10"), .reason = "r", .location_id = 2}));
    EXPECT_EQ(error_text(reserve("ABC-1", "1")), "Insufficient stock for SKU ABC-1: requested 1, available 0");
}

TEST_F(InventoryTest, ExpiryBeyondYear9999IsRefusedAndNothingStays) {
    const std::int64_t id = create("ABC-1", "5");
    // The largest and the smallest 64-bit number of seconds must both end in the range error.
    // Neither may wrap around into a valid instant.
    EXPECT_EQ(error_text(reserve("ABC-1", "1", std::numeric_limits<std::int64_t>::max())),
              "Validation error: Reservation expiry is out of range (years 1 to 9999)");
    EXPECT_EQ(error_text(reserve("ABC-1", "1", std::numeric_limits<std::int64_t>::min())),
              "Validation error: Reservation expiry is out of range (years 1 to 9999)");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_reservations"), "0");
    EXPECT_EQ(balance(id), "5/0/5@1");
}

TEST_F(InventoryTest, NextReserveExpiresStaleReservationsOfTheSameItemAndLocationOnly) {
    const std::int64_t a = create("A-1", "5");
    const std::int64_t b = create("B-1", "5");
    auto forever = reserve("A-1", "1");
    // An expiry one second in the past makes the reservation stale at once, but it is allocated
    // like any other until something expires it.
    auto stale = reserve("A-1", "4", -1);
    auto other_item = reserve("B-1", "2", -1);
    ASSERT_TRUE(stale && other_item && forever);
    // Two reservations, 1 + 4, take all 5 and bring the version from 1 to 3. The stale one still
    // blocks stock here.
    EXPECT_EQ(balance(a), "5/5/0@3");

    // The stale 4 come back first, so 3 fit.
    auto next = reserve("A-1", "3");
    ASSERT_TRUE(next) << error_text(next);
    // Expiring the stale 4 gives 1/4 at version 4, and reserving 3 then gives 4/1 at version 5.
    // The sweep and the reservation are two separate writes of the balance.
    EXPECT_EQ(balance(a), "5/4/1@5");
    auto status = [&](const Uuid& id) {
        return value("SELECT status FROM inventory_reservations WHERE id = '" + id.to_string() + "'");
    };
    EXPECT_EQ(status(stale->id), "expired");
    EXPECT_EQ(status(forever->id), "pending");
    // B-1's reservation is just as stale but belongs to another item, so it stays pending and
    // B-1's balance is not written.
    EXPECT_EQ(status(other_item->id), "pending");
    EXPECT_EQ(balance(b), "5/2/3@2");
}

TEST_F(InventoryTest, FailedReserveRollsBackItsSweepButTheEngineLeavesItToTheCaller) {
    const std::int64_t id = create("A-1", "5");
    auto stale = reserve("A-1", "2", -1);
    ASSERT_TRUE(stale);
    // The repository's transaction rolls back the sweep with the refused reserve.
    EXPECT_EQ(error_text(reserve("A-1", "9")), "Insufficient stock for SKU A-1: requested 9, available 5");
    // After the rollback the stale 2 are allocated again and the version is back at 2.
    EXPECT_EQ(balance(id), "5/2/3@2");
    // A caller that carries on after InsufficientStock (order creation) commits the sweep.
    auto kept = in_tx([](Connection& c) -> SqlResult<bool> {
        auto r = velmora::db::reserve_stock_in_tx(
            c, ReserveStockInput{.sku = "A-1", .quantity = dec("9"), .reference_type = "order", .reference_id = "o"});
        // Tells a refusal by the application's rules from a failure of the database; only the
        // former carries an application error.
        const CommerceError* e = r ? nullptr : r.error().application_error();
        return e != nullptr && e->is(CommerceError::Kind::InsufficientStock);
    });
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept);
    // One write, from the sweep alone: version 3, nothing allocated, and no trace of the refused
    // 9.
    EXPECT_EQ(balance(id), "5/0/5@3");
}

struct GiveBackCase {
    // The stored texts before the quantity is given back; the on-hand quantity stays at 0
    // throughout.
    const char* allocated;
    const char* available;
    const char* quantity;
    const char* expected;  // allocated/available after
};

class GiveBack : public InventoryTest, public ::testing::WithParamInterface<GiveBackCase> {};

// Expiry and release give the quantity back in exact decimals, keeping the scale; a value
// whose floating-point form would read back as "1.0e+15" stays a plain decimal.
TEST_P(GiveBack, ExpiryAndReleaseComputeAllocatedMinusAndAvailablePlusExactly) {
    const GiveBackCase& c = GetParam();
    // Both ways of giving back run in one test and must agree on the numbers. The tables are
    // emptied for each round, children before items, since the rows refer to the item.
    for (const bool expire : {true, false}) {
        SCOPED_TRACE(expire ? "expire" : "release");
        exec("DELETE FROM inventory_reservations");
        exec("DELETE FROM inventory_transactions");
        exec("DELETE FROM inventory_balances");
        exec("DELETE FROM inventory_items");
        const std::int64_t id = create("ABC-1");
        // On hand is 0 here, so an available quantity computed from it would be negative, for
        // example 0 - 3 = -3 in the first case. The expected 7 is 5 + 2, from the stored available
        // quantity.
        exec(std::string("UPDATE inventory_balances SET quantity_allocated = '") + c.allocated +
             "', quantity_available = '" + c.available + "'");
        const Uuid rid = Uuid::new_v4();
        // Written without an expiry, so the release really releases and does not turn into an
        // expiry.
        exec("INSERT INTO inventory_reservations (id, item_id, location_id, quantity, status, reference_type, "
             "reference_id, created_at) VALUES ('" + rid.to_string() + "', " + std::to_string(id) + ", 1, '" +
             c.quantity + "', 'pending', 'order', 'o', '2024-01-01T00:00:00+00:00')");
        // Expiry is an engine function that needs a transaction around it, while release is
        // reached through the repository, which opens its own.
        auto done = expire ? in_tx([&](Connection& conn) {
            return velmora::db::expire_reservation(conn, rid, id, 1, dec(c.quantity), Timestamp::now());
        })
                           : repo().release_reservation(rid);
        ASSERT_TRUE(done) << error_text(done);
        EXPECT_EQ(value("SELECT quantity_allocated || '/' || quantity_available || '@' || version "
                        "FROM inventory_balances"),
                  std::string(c.expected) + "@2");
        EXPECT_EQ(value("SELECT status FROM inventory_reservations"), expire ? "expired" : "released");
    }
}

// The results keep the finer scale: 5.0 - 2 = 3.0 and 2.5 + 2.25 = 4.75. The last case has 17
// significant digits, where 1000000000000000.5 - 0.5 must give "1000000000000000.0".
INSTANTIATE_TEST_SUITE_P(Reservations, GiveBack,
                         ::testing::Values(GiveBackCase{"5", "5", "2", "3/7"}, GiveBackCase{"5.0", "5", "2", "3.0/7"},
                                           GiveBackCase{"5", "2.5", "2.25", "2.75/4.75"},
                                           GiveBackCase{"1000000000000000.5", "0", "0.5", "1000000000000000.0/0.5"}));

TEST_F(InventoryTest, ConfirmChangesOnlyTheStatus) {
    const std::int64_t id = create("ABC-1", "10");
    auto r = reserve("ABC-1", "3");
    ASSERT_TRUE(r);
    // Confirming leaves the 3 allocated, so the whole balance, version included, must read the
    // same before and after.
    const std::string before = balance(id);
    // The version would not reveal a write that touched the instant alone, so it is compared
    // separately.
    const std::string updated = value("SELECT updated_at FROM inventory_balances");
    EXPECT_TRUE(repo().confirm_reservation(r->id));
    EXPECT_EQ(balance(id), before);
    EXPECT_EQ(value("SELECT updated_at FROM inventory_balances"), updated);
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "confirmed");
    // Confirming again writes the same status and still touches no balance.
    EXPECT_TRUE(repo().confirm_reservation(r->id));
    EXPECT_EQ(balance(id), before);
}

TEST_F(InventoryTest, ReleasingTwiceGivesBackOnce) {
    const std::int64_t id = create("ABC-1", "10");
    auto r = reserve("ABC-1", "3");
    ASSERT_TRUE(r);
    // A confirmed reservation can still be released, and its allocation comes back in full.
    ASSERT_TRUE(repo().confirm_reservation(r->id));
    EXPECT_TRUE(repo().release_reservation(r->id));
    // Version 3 comes from creation, reservation and release; the confirmation added none. The
    // second release must leave this version in place, which shows that it wrote nothing, not
    // merely that it restored the numbers.
    EXPECT_EQ(balance(id), "10/0/10@3");
    EXPECT_TRUE(repo().release_reservation(r->id));
    EXPECT_EQ(balance(id), "10/0/10@3");
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "released");
    // Confirming a released reservation succeeds and changes nothing.
    EXPECT_TRUE(repo().confirm_reservation(r->id));
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "released");
}

TEST_F(InventoryTest, ConfirmingAnExpiredReservationFailsAfterTheExpiryIsCommitted) {
    const std::int64_t id = create("ABC-1", "10");
    auto r = reserve("ABC-1", "4", -1);
    ASSERT_TRUE(r);
    // The reservation is past its expiry but still holds its 4, as nothing has swept it yet.
    EXPECT_EQ(balance(id), "10/4/6@2");
    const std::string expected = "Inventory reservation expired: " + r->id.to_string();
    // The call fails and yet has an effect: the status becomes expired and the stock is given
    // back. If the failure rolled its transaction back, the stale 4 would stay allocated.
    EXPECT_EQ(error_text(repo().confirm_reservation(r->id)), expected);
    auto read = repo().get_reservation(r->id);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->status, ReservationStatus::Expired);
    EXPECT_EQ(balance(id), "10/0/10@3");
    // Already expired: the same failure, nothing written.
    EXPECT_EQ(error_text(repo().confirm_reservation(r->id)), expected);
    // The second attempt finds the status already expired, so the version stays at 3 and the 4 are
    // not given back twice.
    EXPECT_EQ(balance(id), "10/0/10@3");
}

TEST_F(InventoryTest, ReleasePastTheExpiryExpiresInstead) {
    const std::int64_t id = create("ABC-1", "10");
    // Zero seconds puts the expiry at the creation instant, which has been reached by the time the
    // release runs.
    auto r = reserve("ABC-1", "4", 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(repo().release_reservation(r->id));
    // The caller sees a success, but the stored status is expired and not released. The stock
    // comes back either way.
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "expired");
    EXPECT_EQ(balance(id), "10/0/10@3");
}

TEST_F(InventoryTest, ConfirmBeforeTheExpiryConfirms) {
    create("ABC-1", "10");
    // An hour ahead, so the expiry cannot be reached while the test runs.
    auto r = reserve("ABC-1", "4", 3600);
    ASSERT_TRUE(r);
    EXPECT_TRUE(repo().confirm_reservation(r->id));
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "confirmed");
}

TEST_F(InventoryTest, UnknownReservations) {
    // A fixed id, so the complete message can be compared, including the hyphenated lower-case
    // form in which it prints.
    const Uuid id = *Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
    EXPECT_EQ(error_text(repo().release_reservation(id)),
              "Inventory reservation not found: 6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
    EXPECT_EQ(error_text(repo().confirm_reservation(id)),
              "Inventory reservation not found: 6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
    // Reading an unknown reservation is a success with nothing in it, while releasing or
    // confirming one is an error.
    auto none = repo().get_reservation(id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// Reservation ids are stored in the hyphenated lower-case form, so a lookup by any parsed form
// of the id finds the row.
TEST_F(InventoryTest, ReservationIdsAreStoredHyphenatedLowerCase) {
    create("ABC-1", "10");
    auto r = reserve("ABC-1", "1");
    ASSERT_TRUE(r);
    const std::string stored = value("SELECT id FROM inventory_reservations");
    EXPECT_EQ(stored, r->id.to_string());
    EXPECT_EQ(stored.size(), 36u);
    EXPECT_EQ(velmora::core::to_ascii_lower(stored), stored);
    // The form without hyphens, put into upper case below. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    std::string upper_simple = r->id.to_simple_string();
    for (char& ch : upper_simple) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Three spellings of one id: bare upper-case digits, braces, and the URN prefix. Each is
    // normalised by parsing, so the lookup compares the same text that was stored.
    for (const std::string& form : {upper_simple, "{" + stored + "}", "urn:uuid:" + stored}) {
        auto parsed = Uuid::parse(form);
        ASSERT_TRUE(parsed) << form;
        auto read = repo().get_reservation(*parsed);
        ASSERT_TRUE(read && *read) << form;
    }
}

struct StatusCase {
    const char* stored;
    // An empty text also means that reading the reservation must succeed.
    const char* release_error;  // empty: release succeeds
};

class StoredStatus : public InventoryTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StoredStatus, IsParsedIgnoringAsciiCaseAndNothingElse) {
    const std::int64_t id = create("ABC-1", "10");
    auto r = reserve("ABC-1", "3");
    ASSERT_TRUE(r);
    // Plants the spelling directly, since the repository writes its own.
    exec(std::string("UPDATE inventory_reservations SET status = '") + GetParam().stored + "'");
    auto released = repo().release_reservation(r->id);
    auto read = repo().get_reservation(r->id);
    // Tests for the empty C string by its first character.
    if (*GetParam().release_error == '\0') {
        EXPECT_TRUE(released) << error_text(released);
        EXPECT_TRUE(read) << error_text(read);
    } else {
        // Writing and reading report an unreadable status in different words: release and confirm
        // share the short text from the parameter, and the read gives the long conversion message.
        EXPECT_EQ(error_text(released), GetParam().release_error);
        EXPECT_EQ(error_text(repo().confirm_reservation(r->id)), GetParam().release_error);
        EXPECT_EQ(error_text(read),
                  std::string("Database error: Conversion error from type Text at index: 0, Invalid "
                              "velmora_core::models::inventory::ReservationStatus for inventory_reservation.status: '") +
                      GetParam().stored + "' - Matching variant not found");
        // The refused writes leave the reservation's 3 allocated and the version unchanged.
        EXPECT_EQ(balance(id), "10/3/7@2");
    }
}

// Case is ignored, and "canceled" with one l is accepted in either case. A trailing blank is not
// trimmed and fails like an unknown word.
INSTANTIATE_TEST_SUITE_P(
    Reservations, StoredStatus,
    ::testing::Values(StatusCase{"Pending", ""}, StatusCase{"CANCELED", ""}, StatusCase{"canceled", ""},
                      StatusCase{"pending ",
                                 "Database error: Invalid inventory_reservation.status 'pending ': Matching variant not found"},
                      StatusCase{"held", "Database error: Invalid inventory_reservation.status 'held': Matching variant not found"}));

TEST_F(InventoryTest, ReservationsByReferenceListEveryStatusInCreationOrder) {
    create("ABC-1", "10");
    auto first = reserve("ABC-1", "1");
    auto second = reserve("ABC-1", "2");
    ASSERT_TRUE(first && second);
    // The first one is released, so the list must also hold reservations that are over.
    ASSERT_TRUE(repo().release_reservation(first->id));
    // Creation order is the order of the stored texts.
    exec("UPDATE inventory_reservations SET created_at = '2024-01-02T00:00:00+00:00' WHERE id = '" +
         first->id.to_string() + "'");
    exec("UPDATE inventory_reservations SET created_at = '2024-01-01T00:00:00+00:00' WHERE id = '" +
         second->id.to_string() + "'");
    auto list = repo().get_reservations_by_reference("order", "A-1");
    ASSERT_TRUE(list) << error_text(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, second->id);
    EXPECT_EQ((*list)[1].id, first->id);
    EXPECT_EQ((*list)[1].status, ReservationStatus::Released);
    // One pair has the type in another case, the other the reference id. Both must match exactly,
    // so both lists are empty but successful.
    for (auto [type, ref] : {std::pair{"Order", "A-1"}, std::pair{"order", "a-1"}}) {
        auto none = repo().get_reservations_by_reference(type, ref);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

// A balance version that moved under the update is retried as a new transaction: the trigger
// below makes the version-checked update change nothing until the wait between attempts
// drops it.
TEST_F(InventoryTest, ReserveRetriesABalanceVersionConflictWithANewAttempt) {
    const std::int64_t id = create("ABC-1", "10");
    // RAISE(IGNORE) in a BEFORE trigger skips the row without an error. The update then reports no
    // changed rows, which is also what a stale version gives.
    exec("CREATE TRIGGER skip_balance BEFORE UPDATE ON inventory_balances BEGIN SELECT RAISE(IGNORE); END");
    bool dropped = false;
    // Runs between the first attempt and the second. The flag keeps a later wait from dropping the
    // trigger again, which would fail. The drop comes from `raw_` and needs the write lock, so the
    // failed attempt must have let go of it.
    on_wait_ = [&] {
        if (!dropped) exec("DROP TRIGGER skip_balance");
        dropped = true;
    };
    auto r = reserve("ABC-1", "3");
    ASSERT_TRUE(r) << error_text(r);
    // One wait means one failed attempt and one that worked.
    EXPECT_EQ(waits_.size(), 1u);
    // Exactly one row, with the returned id: nothing remains of the first attempt.
    EXPECT_EQ(value("SELECT COUNT(*) || ':' || id FROM inventory_reservations"), "1:" + r->id.to_string());
    EXPECT_EQ(balance(id), "10/3/7@2");
}

TEST_F(InventoryTest, ReleaseGivesUpOnAConflictAfterFiftyRetries) {
    create("ABC-1", "10");
    auto r = reserve("ABC-1", "3");
    ASSERT_TRUE(r);
    // Nothing drops this trigger, so each attempt meets the same conflict until the retries are
    // used up.
    exec("CREATE TRIGGER skip_balance BEFORE UPDATE ON inventory_balances BEGIN SELECT RAISE(IGNORE); END");
    // The message names the row as item 1 at location 1 and the version the update looked for, 2,
    // as left by the reservation.
    EXPECT_EQ(error_text(repo().release_reservation(r->id)), "Version conflict on inventory_balance 1:1: expected version 2");
    EXPECT_EQ(waits_.size(), 50u);
    // The last attempt was rolled back as a whole, so the status has not moved ahead of the
    // balance.
    EXPECT_EQ(value("SELECT status FROM inventory_reservations"), "pending");
}

// Another connection takes the write lock and never lets it go. Every reservation write fails
// with the lock after one round of the write retry (50 waits), as any other retried write does,
// and leaves the reservation and the balance as they were.
struct HeldLockCase {
    // Used as the suffix of the test's name, which gtest limits to letters, digits and
    // underscores.
    const char* label;
    // Gives the three writes one signature. `pending` is the reservation made beforehand; the
    // reserve case ignores it.
    std::function<velmora::core::Result<void>(const InventoryRepository&, const Uuid& pending)> write;
};

class ReservationUnderAHeldLock : public InventoryTest, public ::testing::WithParamInterface<HeldLockCase> {};

// The reservation is made before the lock is taken, as it needs the lock itself. Release and
// confirm then have a real row to work on, so the lock is the one reason left to fail.
TEST_P(ReservationUnderAHeldLock, FailsAfterOneRoundOfTheWriteRetry) {
    const std::int64_t id = create("ABC-1", "10");
    auto pending = reserve("ABC-1", "3");
    ASSERT_TRUE(pending) << error_text(pending);
    velmora::testing::without_busy_wait(pool_);
    auto holder = Connection::open(dir_.file("inventory.db"));
    ASSERT_TRUE(holder) << holder.error().text();
    // Takes the write lock at once, without writing anything.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    // Drops what the preparation may have recorded, so the count below belongs to the write under
    // test.
    waits_.clear();

    EXPECT_EQ(error_text(GetParam().write(repo(), pending->id)), "Database error: database is locked");
    // An exact count: a second retry loop around the first would multiply the waits.
    EXPECT_EQ(waits_.size(), velmora::db::WRITE_RETRY_LIMIT);

    ASSERT_TRUE(holder->exec("ROLLBACK"));
    EXPECT_EQ(balance(id), "10/3/7@2");
    // Still one pending reservation, so the failed reserve added no row and the others did not
    // change the status.
    EXPECT_EQ(value("SELECT COUNT(*) || ':' || status FROM inventory_reservations"), "1:pending");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ReservationUnderAHeldLock,
    ::testing::Values(
        HeldLockCase{"reserve",
                     [](const InventoryRepository& repo, const Uuid&) -> velmora::core::Result<void> {
                         // Reserve returns the reservation, so its result is reduced to success or
                         // error to fit the common signature.
                         auto r = repo.reserve(ReserveStockInput{.sku = "ABC-1", .quantity = dec("1"),
                                                                 .reference_type = "order", .reference_id = "A-2"});
                         if (!r) return std::unexpected(r.error());
                         return {};
                     }},
        HeldLockCase{"release",
                     [](const InventoryRepository& repo, const Uuid& id) { return repo.release_reservation(id); }},
        HeldLockCase{"confirm",
                     [](const InventoryRepository& repo, const Uuid& id) { return repo.confirm_reservation(id); }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Adjustments ----------------------------------------------------------------------------

struct AdjustCase {
    const char* quantity;
    const char* result;  // balance after, or the failure text
};

class AdjustAgainstAllocation : public InventoryTest, public ::testing::WithParamInterface<AdjustCase> {};

// On hand 10, allocated 4, available 6.
TEST_P(AdjustAgainstAllocation, NeverGoesBelowZero) {
    // The reservation of 4 leaves 6 available, so a decrease can be stopped by the allocation
    // before the stock itself runs out.
    const std::int64_t id = create("ABC-1", "10");
    ASSERT_TRUE(reserve("ABC-1", "4"));
    auto t = repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec(GetParam().quantity), .reason = "count"});
    if (t) {
        EXPECT_EQ(balance(id), GetParam().result);
    } else {
        EXPECT_EQ(error_text(t), GetParam().result);
        // A refused change writes neither the balance nor a transaction: the single transaction
        // left is the opening receipt.
        EXPECT_EQ(balance(id), "10/4/6@2");
        EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), "1");
    }
}

// The number reported depends on what fails. Taking 7 leaves 3, fewer than the 4 allocated, and
// reports the 6 available; taking 11 would leave -1 on hand and reports the 10 on hand. Taking 6
// leaves exactly the allocated 4 and passes.
INSTANTIATE_TEST_SUITE_P(
    Adjustments, AdjustAgainstAllocation,
    ::testing::Values(AdjustCase{"-6", "4/4/0@3"}, AdjustCase{"2.50", "12.50/4/8.50@3"},
                      AdjustCase{"-7", "Insufficient stock for SKU ABC-1: requested 7, available 6"},
                      AdjustCase{"-11", "Insufficient stock for SKU ABC-1: requested 11, available 10"}));

TEST_F(InventoryTest, AdjustRecordsTheSignedChangeWithOneInstant) {
    const std::int64_t id = create("ABC-1", "10");
    auto t = repo().adjust(AdjustInventory{
        .sku = "ABC-1", .quantity = dec("-6"), .reason = "", .reference_type = "count", .reference_id = "C-9"});
    ASSERT_TRUE(t) << error_text(t);
    // The type follows from the sign: a decrease is an adjustment, and the increase further down
    // becomes a receipt.
    EXPECT_EQ(t->transaction_type, TransactionType::Adjustment);
    EXPECT_EQ(t->quantity.to_string(), "-6");
    // An empty reason is kept as an empty text and not turned into NULL; the brackets in the query
    // below make that visible.
    EXPECT_EQ(t->reason, std::optional<std::string>(""));
    EXPECT_EQ(t->created_by, std::nullopt);
    const std::string instant = velmora::core::format_rfc3339(t->created_at);
    EXPECT_EQ(value("SELECT transaction_type || '|' || quantity || '|' || reference_type || '|' || reference_id || "
                    "'|[' || reason || ']|' || quote(created_by) || '|' || created_at FROM inventory_transactions "
                    "WHERE id = " + std::to_string(t->id)),
              "adjustment|-6|count|C-9|[]|NULL|" + instant);
    // The balance and the transaction carry the same instant.
    EXPECT_EQ(value("SELECT updated_at FROM inventory_balances WHERE item_id = " + std::to_string(id)), instant);

    auto receipt = repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("1"), .reason = "found"});
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->transaction_type, TransactionType::Receipt);
}

TEST_F(InventoryTest, FirstAdjustmentAtANewLocationCreatesItsBalance) {
    const std::int64_t id = create("ABC-1");
    add_location(2);
    // A missing row counts as zero available, so a decrease is refused, and no empty balance row
    // stays behind for location 2.
    EXPECT_EQ(error_text(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("-1"), .reason = "r", .location_id = 2})),
              "Insufficient stock for SKU ABC-1: requested 1, available 0");
    EXPECT_EQ(balance(id, 2), "<no row>");

    auto t = repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("5"), .reason = "r", .location_id = 2});
    ASSERT_TRUE(t) << error_text(t);
    EXPECT_EQ(t->location_id, 2);
    // Ends at version 2, as an adjustment of an existing new row does, and not at 1.
    EXPECT_EQ(balance(id, 2), "5/0/5@2");
    const std::string instant = velmora::core::format_rfc3339(t->created_at);
    EXPECT_EQ(value("SELECT updated_at FROM inventory_balances WHERE location_id = 2"), instant);
}

TEST_F(InventoryTest, APositiveAdjustmentStillBelowTheAllocationIsRefused) {
    const std::int64_t id = create("ABC-1", "5");
    // Plants more allocated than on hand. An increase of 2 gives 7, still below 8, so even a
    // positive change is refused, with the stored available quantity of -3 in the message.
    exec("UPDATE inventory_balances SET quantity_allocated = '8', quantity_available = '-3'");
    EXPECT_EQ(error_text(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("2"), .reason = "r"})),
              "Insufficient stock for SKU ABC-1: requested 2, available -3");
    // A drifted available quantity is corrected by the next adjustment that passes.
    exec("UPDATE inventory_balances SET quantity_allocated = '4', quantity_available = '5'");
    ASSERT_TRUE(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("1"), .reason = "r"}));
    // On hand is 5 + 1 = 6 and available 6 - 4 = 2. Adding 1 to the drifted 5 would have given 6.
    EXPECT_EQ(balance(id), "6/4/2@2");
}

TEST_F(InventoryTest, AdjustRefusalsBeforeAndInsideTheTransaction) {
    create("ABC-1", "5");
    // Zero is judged by value, so "0.00" is refused like "0".
    EXPECT_EQ(error_text(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("0.00"), .reason = "r"})),
              "Validation error: Adjustment quantity cannot be zero");
    EXPECT_EQ(error_text(repo().adjust(AdjustInventory{.sku = "A.B", .quantity = dec("1"), .reason = "r"})),
              "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores");
    // The blanks pass the sku rule but are not removed, so the lookup fails and the message shows
    // them.
    EXPECT_EQ(error_text(repo().adjust(AdjustInventory{.sku = " ABC-1 ", .quantity = dec("1"), .reason = "r"})),
              "Inventory item not found:  ABC-1 ");
    // The one transaction is the opening receipt; none of the refusals added another.
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), "1");
}

TEST_F(InventoryTest, InactiveItemsAreAdjustedLikeActiveOnes) {
    const std::int64_t id = create("ABC-1", "5");
    // The flag affects the listings, not the stock: the adjustment goes through and raises the
    // version as usual.
    exec("UPDATE inventory_items SET is_active = 0");
    ASSERT_TRUE(repo().adjust(AdjustInventory{.sku = "ABC-1", .quantity = dec("1"), .reason = "r"}));
    EXPECT_EQ(balance(id), "6/0/6@2");
}

// ---- Listing and low stock --------------------------------------------------------------------

TEST_F(InventoryTest, ListItemsFiltersBySubstringAndActiveFlagInSkuOrder) {
    // Created in another order than the expected one, so the order of insertion cannot pass for
    // the sku order.
    for (const char* sku : {"ab-1", "AB-10", "ABC-1", "Z-9"}) create(sku);
    exec("UPDATE inventory_items SET is_active = 0 WHERE sku = 'Z-9'");
    exec("UPDATE inventory_items SET is_active = 2 WHERE sku = 'ABC-1'");
    // Returns the skus in list order and marks inactive items with "(off)", so one comparison
    // covers filter, order and flag.
    auto skus = [&](InventoryFilter filter) {
        std::vector<std::string> out;
        auto items = repo().list_items(filter);
        EXPECT_TRUE(items) << error_text(items);
        if (items) {
            for (const auto& item : *items) out.push_back(item.sku + (item.is_active ? "" : "(off)"));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // The order is by bytes: upper case comes before lower case, and the hyphen before letters, so
    // AB-10 precedes ABC-1 and ab-1 is last.
    EXPECT_EQ(skus({}), (V{"AB-10", "ABC-1", "Z-9(off)", "ab-1"}));
    // An empty sku filters nothing, the same as leaving it out.
    EXPECT_EQ(skus({.sku = ""}), (V{"AB-10", "ABC-1", "Z-9(off)", "ab-1"}));
    // The substring ignores case: "b-1" is in AB-10 and ab-1, but in ABC-1 a C stands between the
    // B and the hyphen.
    EXPECT_EQ(skus({.sku = "b-1"}), (V{"AB-10", "ab-1"}));
    // The underscore stands for one character, as in a LIKE pattern, so "a_c" finds ABC-1.
    EXPECT_EQ(skus({.sku = "a_c"}), (V{"ABC-1"}));
    EXPECT_EQ(skus({.is_active = false}), (V{"Z-9(off)"}));
    // The flag compares equal to 1: a stored 2 reads as active but is not listed as such.
    EXPECT_EQ(skus({.is_active = true}), (V{"AB-10", "ab-1"}));
    // The offset skips AB-10 before the limit takes two.
    EXPECT_EQ(skus({.limit = 2, .offset = 1}), (V{"ABC-1", "Z-9(off)"}));
    EXPECT_EQ(skus({.limit = 0}), V{});
}

TEST_F(InventoryTest, LowStockIsJudgedPerBalanceRow) {
    add_location(2);
    // Inserts a balance with the given available quantity, also used as on hand. `reorder` goes
    // into the SQL as it is, so the caller passes a quoted text or the word NULL.
    auto row = [&](const std::string& sku, int location, const char* available, const char* reorder) {
        exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
             "quantity_available, reorder_point, updated_at) SELECT id, " + std::to_string(location) + ", '" +
             available + "', '0', '" + available + "', " + reorder + ", '2024-01-01' FROM inventory_items "
             "WHERE sku = '" + sku + "'");
    };
    // The creation also makes a balance at location 1. It is deleted so that the rows planted
    // below are the only ones.
    for (const char* sku : {"EQUAL", "JUST", "NEG", "SPLIT", "TWICE", "OFF", "NONE"}) {
        create(sku);
        exec(std::string("DELETE FROM inventory_balances WHERE item_id = (SELECT id FROM inventory_items WHERE sku = '") +
             sku + "')");
    }
    // 5 against 5.00 is equal by value, and equal is not low; JUST is one hundredth below and is.
    row("EQUAL", 1, "5", "'5.00'");
    row("JUST", 1, "4.99", "'5'");
    row("NEG", 1, "-1", "'0'");
    row("SPLIT", 1, "100", "'10'");  // plenty here ...
    row("SPLIT", 2, "1", "'10'");    // ... low here: returned, with totals over both
    // Low at both locations but expected once, with the sum over both.
    row("TWICE", 1, "1", "'2'");
    row("TWICE", 2, "1", "'2'");
    row("OFF", 1, "0", "'5'");
    // An inactive item is left out although 0 is below 5, and NONE because it has no reorder
    // point.
    exec("UPDATE inventory_items SET is_active = 0 WHERE sku = 'OFF'");
    row("NONE", 1, "0", "NULL");

    auto low = repo().get_low_stock();
    ASSERT_TRUE(low) << error_text(low);
    std::vector<std::string> got;
    for (const auto& level : *low) got.push_back(level.sku + "=" + level.total_available.to_string());
    // Sorted by the test, so no order of the result is promised here.
    std::sort(got.begin(), got.end());
    // SPLIT shows 101, the total of both locations, although the decision was made on the row with
    // 1.
    EXPECT_EQ(got, (std::vector<std::string>{"JUST=4.99", "NEG=-1", "SPLIT=101", "TWICE=2"}));
}

TEST_F(InventoryTest, LowStockStopsAtAnUnreadableQuantity) {
    create("ABC-1", "1", "5");
    // One bad row fails the whole call, so the caller does not get a list that silently lacks an
    // item.
    exec("UPDATE inventory_balances SET quantity_available = 'lots'");
    EXPECT_EQ(error_text(repo().get_low_stock()),
              "Database error: Invalid decimal for inventory_balance.quantity_available: 'lots' - Invalid decimal: "
              "unknown character");
}

// ---- Transaction history --------------------------------------------------------------------

TEST_F(InventoryTest, RecordedTransactionsReadBackNewestFirst) {
    const std::int64_t id = create("ABC-1");
    auto at = [](const char* text) { return *velmora::core::parse_rfc3339(text); };
    // Built by hand with its own instant. The reference, reason and author are left out and must
    // be stored as NULL, not as empty texts.
    InventoryTransaction record{.item_id = id,
                                .location_id = 1,
                                .transaction_type = TransactionType::CycleCount,
                                .quantity = dec("-2.5"),
                                .created_at = at("2024-03-01T10:00:00+00:00")};
    auto first = repo().record_transaction(record);
    ASSERT_TRUE(first) << error_text(first);
    record.transaction_type = TransactionType::Shipment;
    record.reason = "sold";
    record.created_by = "ops";
    record.created_at = at("2024-03-02T10:00:00+00:00");
    auto second = repo().record_transaction(record);
    // Inserted last but dated earliest. With a limit of 2 it must be the one missing, which shows
    // that the order follows the instant and not the id.
    record.created_at = at("2024-02-01T10:00:00+00:00");
    auto oldest = repo().record_transaction(record);
    ASSERT_TRUE(second && oldest);
    EXPECT_GT(second->id, first->id);
    EXPECT_EQ(value("SELECT quote(reference_type) || quote(reference_id) || quote(reason) || quote(created_by) "
                    "FROM inventory_transactions WHERE id = " + std::to_string(first->id)),
              "NULLNULLNULLNULL");

    // The limit is applied after sorting, so the two newest remain, newest first.
    auto latest_two = repo().get_transactions(id, 2);
    ASSERT_TRUE(latest_two) << error_text(latest_two);
    ASSERT_EQ(latest_two->size(), 2u);
    EXPECT_EQ((*latest_two)[0].id, second->id);
    EXPECT_EQ((*latest_two)[0].created_by, std::optional<std::string>("ops"));
    EXPECT_EQ((*latest_two)[1].id, first->id);
    EXPECT_EQ((*latest_two)[1].transaction_type, TransactionType::CycleCount);
    EXPECT_EQ((*latest_two)[1].reason, std::nullopt);
    EXPECT_EQ((*latest_two)[1].quantity.to_string(), "-2.5");
    // A limit of 0 and an item without history both give an empty list and no error.
    for (auto [item, limit] : {std::pair<std::int64_t, std::uint32_t>{id, 0}, {id + 100, 10}}) {
        auto none = repo().get_transactions(item, limit);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

TEST_F(InventoryTest, StoredTransactionTypesParseIgnoringCaseOrFailTheRead) {
    const std::int64_t id = create("ABC-1", "3");
    // Plants another case; the opening receipt is the only row, so the read still finds one
    // transaction.
    exec("UPDATE inventory_transactions SET transaction_type = 'Shipment'");
    auto read = repo().get_transactions(id, 10);
    ASSERT_TRUE(read && read->size() == 1) << error_text(read);
    EXPECT_EQ((*read)[0].transaction_type, TransactionType::Shipment);
    // An unknown word is not mapped to some default type: the read fails and quotes the text.
    exec("UPDATE inventory_transactions SET transaction_type = 'sale'");
    EXPECT_EQ(error_text(repo().get_transactions(id, 10)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::inventory::TransactionType for inventory_transaction.transaction_type: 'sale' - "
              "Matching variant not found");
    // No item has this id, so the foreign key refuses the row, reported as a validation error.
    EXPECT_EQ(error_text(repo().record_transaction(InventoryTransaction{.item_id = id + 50, .quantity = dec("1")})),
              "Validation error: FOREIGN KEY constraint failed");
}

// ---- Batches ----------------------------------------------------------------------------------

TEST_F(InventoryTest, EveryBatchOperationRefusesMoreThan1000Items) {
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // A thousand and one copies of one sku would also fail as duplicates or unknown items. The
    // size message shows that the size is checked before the contents.
    std::vector<CreateInventoryItem> creates(1001, CreateInventoryItem{.sku = "X", .name = "N"});
    std::vector<AdjustInventory> adjusts(1001, AdjustInventory{.sku = "X", .quantity = dec("1"), .reason = "r"});
    EXPECT_EQ(error_text(repo().batch_create_items(creates)), refused);
    EXPECT_EQ(error_text(repo().batch_create_items_atomic(creates)), refused);
    EXPECT_EQ(error_text(repo().batch_adjust(adjusts)), refused);
    EXPECT_EQ(error_text(repo().batch_adjust_atomic(adjusts)), refused);
    EXPECT_EQ(error_text(repo().get_items_by_ids(std::vector<std::int64_t>(1001, 1))), refused);
    EXPECT_EQ(error_text(repo().get_stock_levels(std::vector<std::string>(1001, "X"))), refused);
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_items"), "0");

    std::vector<CreateInventoryItem> thousand;
    // Exactly 1000 is still accepted, for the creation and for the lookup by ids.
    for (int i = 0; i < 1000; ++i) thousand.push_back({.sku = "S-" + std::to_string(i), .name = "N"});
    auto created = repo().batch_create_items_atomic(thousand);
    ASSERT_TRUE(created) << error_text(created);
    EXPECT_EQ(created->size(), 1000u);
    std::vector<std::int64_t> ids;
    for (const auto& item : *created) ids.push_back(item.id);
    auto found = repo().get_items_by_ids(ids);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1000u);
}

TEST_F(InventoryTest, EmptyBatchesReturnEmptyResults) {
    // An empty batch is a success with a total of 0, not invalid input.
    auto per_item = repo().batch_create_items({});
    ASSERT_TRUE(per_item);
    EXPECT_EQ(per_item->total, 0u);
    auto atomic = repo().batch_create_items_atomic({});
    ASSERT_TRUE(atomic);
    EXPECT_TRUE(atomic->empty());
    auto adjusted = repo().batch_adjust_atomic({});
    ASSERT_TRUE(adjusted);
    EXPECT_TRUE(adjusted->empty());
}

TEST_F(InventoryTest, BatchCreationAllOrNothingAgainstItemByItem) {
    // The third item repeats the first one's sku, so the conflict arises within the batch and not
    // with older rows.
    const std::vector<CreateInventoryItem> items{
        {.sku = "A-1", .name = "A", .initial_quantity = dec("25")},
        {.sku = "B-1", .name = "B", .unit_of_measure = "KG"},
        {.sku = "A-1", .name = "again"},
    };
    // Runs first, on an empty table. As it leaves nothing, the same input can be used again for
    // the item-by-item form.
    EXPECT_EQ(error_text(repo().batch_create_items_atomic(items)), "Duplicate SKU: A-1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_items"), "0");

    auto result = repo().batch_create_items(items);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->total, 3u);
    EXPECT_EQ(result->success_count, 2u);
    ASSERT_EQ(result->failures.size(), 1u);
    // The position is zero-based and refers to the input. A failed creation has no id to report,
    // but the message names the sku.
    EXPECT_EQ(result->failures[0].index, 2u);
    EXPECT_EQ(result->failures[0].id, std::nullopt);
    EXPECT_EQ(result->failures[0].code, BatchErrorCode::Conflict);
    EXPECT_EQ(result->failures[0].message, "Duplicate SKU: A-1");
    // The successes keep the order of the input, so B-1 with its own unit comes second.
    EXPECT_EQ(result->successes[1].unit_of_measure, "KG");
    EXPECT_EQ(balance(result->successes[0].id), "25/0/25@1");
}

TEST_F(InventoryTest, AtomicCreationHasNoSkuRuleAndChecksLocationsAtOnce) {
    // The atomic form takes skus that create_item() refuses, here an empty one and one with a
    // blank. A quantity of 0 is stored but records no receipt.
    auto loose = repo().batch_create_items_atomic(
        {{.sku = "", .name = "empty"}, {.sku = "A B", .name = "blank", .initial_quantity = dec("0")}});
    ASSERT_TRUE(loose) << error_text(loose);
    EXPECT_EQ(balance((*loose)[1].id), "0/0/0@1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), "0");

    // The item-by-item form does apply the rule: "C D" fails as a validation error while OK-1 is
    // created.
    auto per_item = repo().batch_create_items({{.sku = "C D", .name = "x"}, {.sku = "OK-1", .name = "y"}});
    ASSERT_TRUE(per_item);
    ASSERT_EQ(per_item->failures.size(), 1u);
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::Validation);

    // Location 99 does not exist. L-1, valid and first in the batch, must not stay either.
    EXPECT_EQ(error_text(repo().batch_create_items_atomic({{.sku = "L-1", .name = "n"},
                                                           {.sku = "L-99", .name = "n", .location_id = 99}})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_items WHERE sku LIKE 'L-%'"), "0");
}

TEST_F(InventoryTest, AtomicAdjustmentAppliesEveryItemOrNone) {
    const std::int64_t a = create("A-1", "10");
    const std::int64_t b = create("B-1", "1");
    // The third item is the first to fail. The error names B-1 and not the unknown sku at the end,
    // so the batch stops at the first failure.
    const std::vector<AdjustInventory> failing{
        {.sku = "A-1", .quantity = dec("1"), .reason = "r"},
        {.sku = "B-1", .quantity = dec("1"), .reason = "r"},
        {.sku = "B-1", .quantity = dec("-5"), .reason = "r"},
        {.sku = "A-1", .quantity = dec("1"), .reason = "r"},
        {.sku = "NOPE", .quantity = dec("1"), .reason = "r"},
    };
    // Available is 2 and not 1: the third item already sees the change made by the second within
    // the same transaction.
    EXPECT_EQ(error_text(repo().batch_adjust_atomic(failing)), "Insufficient stock for SKU B-1: requested 5, available 2");
    EXPECT_EQ(balance(a), "10/0/10@1");
    // The two opening receipts, for A-1 and B-1, and nothing from the batch.
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_transactions"), "2");

    // Two items of one SKU apply in turn, at one instant.
    auto applied = repo().batch_adjust_atomic({{.sku = "A-1", .quantity = dec("2.50"), .reason = "r"},
                                               {.sku = "A-1", .quantity = dec("-1"), .reason = "r"}});
    ASSERT_TRUE(applied) << error_text(applied);
    // 10 + 2.50 - 1 = 11.50, in two writes that take the version from 1 to 3.
    EXPECT_EQ(balance(a), "11.50/0/11.50@3");
    ASSERT_EQ(applied->size(), 2u);
    EXPECT_EQ((*applied)[0].created_at, (*applied)[1].created_at);
    // Ids 1 and 2 are the opening receipts, whose instants do not belong to the batch.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT created_at) FROM inventory_transactions WHERE id > 2"), "1");

    EXPECT_EQ(error_text(repo().batch_adjust_atomic({{.sku = "NOPE", .quantity = dec("1"), .reason = "r"}})),
              "Inventory item not found: NOPE");
    EXPECT_EQ(error_text(repo().batch_adjust_atomic({{.sku = "A-1", .quantity = dec("0"), .reason = "r"}})),
              "Validation error: Adjustment quantity cannot be zero");
    // B-1 is still at version 1, so none of the batches left a write on it.
    EXPECT_EQ(balance(b), "1/0/1@1");
}

TEST_F(InventoryTest, PerItemAdjustmentKeepsWhatSucceeded) {
    const std::int64_t a = create("A-1", "10");
    // Two changes that pass, then an unknown sku, a zero change and a decrease larger than the
    // stock, each failing for its own reason.
    auto result = repo().batch_adjust({
        {.sku = "A-1", .quantity = dec("1"), .reason = "r"},
        {.sku = "A-1", .quantity = dec("1"), .reason = "r"},
        {.sku = "NOPE", .quantity = dec("1"), .reason = "r"},
        {.sku = "A-1", .quantity = dec("0"), .reason = "r"},
        {.sku = "A-1", .quantity = dec("-20"), .reason = "r"},
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->total, 5u);
    EXPECT_EQ(result->success_count, 2u);
    EXPECT_EQ(result->failure_count, 3u);
    ASSERT_EQ(result->failures.size(), 3u);
    EXPECT_EQ(result->failures[0].index, 2u);
    // A failed adjustment reports the sku as its id, whereas a failed creation reports none.
    EXPECT_EQ(result->failures[0].id, std::optional<std::string>("NOPE"));
    EXPECT_EQ(result->failures[0].code, BatchErrorCode::NotFound);
    EXPECT_EQ(result->failures[0].message, "Inventory item not found: NOPE");
    EXPECT_EQ(result->failures[1].code, BatchErrorCode::Validation);
    EXPECT_EQ(result->failures[1].message, "Validation error: Adjustment quantity cannot be zero");
    // Insufficient stock has no code of its own in the batch result and arrives as Other.
    EXPECT_EQ(result->failures[2].code, BatchErrorCode::Other);
    // 10 + 1 + 1 = 12 at version 3: the later failures undid neither of the two changes.
    EXPECT_EQ(balance(a), "12/0/12@3");
}

// ---- Lookups ----------------------------------------------------------------------------------

TEST_F(InventoryTest, LookupsByIdsAndSkusLeaveOutWhatMatchesNothing) {
    const std::int64_t a = create("A-1", "3");
    const std::int64_t b = create("B-1");
    add_location(2);
    ASSERT_TRUE(repo().adjust(AdjustInventory{.sku = "A-1", .quantity = dec("1.5"), .reason = "r", .location_id = 2}));
    // Leaves B-1 as an item with no balance rows, to see whether the stock lookup still returns
    // it.
    exec("DELETE FROM inventory_balances WHERE item_id = " + std::to_string(b));

    // The repeated id gives one item and the unknown one none, so the result can be shorter than
    // the input and cannot be matched by position.
    auto items = repo().get_items_by_ids({b, a, b, 999});
    ASSERT_TRUE(items) << error_text(items);
    EXPECT_EQ(items->size(), 2u);
    auto none = repo().get_items_by_ids({999});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The repeated A-1 counts once; the other case and the leading blank match nothing.
    auto levels = repo().get_stock_levels({"A-1", "a-1", "B-1", "A-1", " B-1"});
    ASSERT_TRUE(levels) << error_text(levels);
    ASSERT_EQ(levels->size(), 2u);
    // Goes by sku, not by position, so the test holds whatever the order of the levels.
    for (const auto& level : *levels) {
        if (level.sku == "A-1") {
            EXPECT_EQ(level.locations.size(), 2u);
            // The level adds both locations: 3 + 1.5 = 4.5.
            EXPECT_EQ(level.total_on_hand.to_string(), "4.5");
            EXPECT_EQ(level.total_available.to_string(), "4.5");
        } else {
            EXPECT_EQ(level.sku, "B-1");
            // An item without balances still gets a level, with no lines and zero totals, unlike
            // an unknown sku, which is left out.
            EXPECT_TRUE(level.locations.empty());
            EXPECT_EQ(level.total_on_hand.to_string(), "0");
        }
    }
}

// ---- Events -----------------------------------------------------------------------------------

namespace events = velmora::events;

using velmora::testing::RecordingStore;

// Adds a hub whose events end up in a recording store. The tests make a change through the
// repository, call the publishing function themselves and then compare the recorded list; the
// repository calls alone are not expected to publish.
class InventoryEventsTest : public InventoryTest {
protected:
    void SetUp() override {
        // Must come first: the backend below is built on the pool that this call opens.
        InventoryTest::SetUp();
        backend_.emplace(pool_);
        store_ = std::make_shared<RecordingStore>();
        // Set up with a store and no runtime. The tests read the store straight after publishing,
        // so an event has to be there when the publishing call returns.
        hub_ = events::make_event_hub({}, {.runtime = events::RuntimeChoice::Unavailable, .store = store_});
    }

    // Reduces the recorded events to their type names, for tests that check the sequence before
    // the details.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : store_->events) out.emplace_back(events::event_type_name(e));
        return out;
    }

    std::optional<velmora::db::SqliteBackend> backend_;
    // Shared with the hub, so the test sees the very object that the hub writes to.
    std::shared_ptr<RecordingStore> store_;
    std::shared_ptr<events::EventHub> hub_;
};

TEST_F(InventoryEventsTest, ItemCreatedCarriesTheItemAndItsInstant) {
    auto item = repo().create_item(CreateInventoryItem{.sku = "SKU-1", .name = "Widget"});
    ASSERT_TRUE(item);
    velmora::db::publish_item_created(*hub_, *item);
    ASSERT_EQ(store_->events.size(), 1u);
    // Compares the complete event. Its timestamp is the item's creation instant, not the time of
    // publishing.
    EXPECT_EQ(store_->events[0], events::CommerceEvent(events::InventoryItemCreated{
                                     .item_id = item->id, .sku = "SKU-1", .name = "Widget", .timestamp = item->created_at}));
}

struct AlertCase {
    // Kept as text because it is used twice: to create the item and, parsed again, in the expected
    // alert.
    std::optional<std::string> reorder_point;
    bool alert;
};

class AdjustmentEvents : public InventoryEventsTest, public ::testing::WithParamInterface<AlertCase> {};

// On hand 12, adjusted by -2: the alert fires only when 10 is strictly below the reorder point.
TEST_P(AdjustmentEvents, AdjustedThenLowStockWhenAvailableIsBelowTheReorderPoint) {
    const std::int64_t id = create("SKU-1", "12", GetParam().reorder_point);
    auto t = repo().adjust(AdjustInventory{.sku = "SKU-1", .quantity = dec("-2"), .reason = "damaged"});
    ASSERT_TRUE(t);
    // Receives the sku and reason beside the transaction, and the backend to read the balance as
    // it stands after the change, from which 12 - 2 = 10 is reported.
    velmora::db::publish_adjustment(*backend_, *hub_, *t, "SKU-1", "damaged");
    // The adjustment comes first and the alert, if there is one, second; the comparison covers the
    // order and the number of events. Both carry the transaction's instant.
    std::vector<events::CommerceEvent> expected{events::InventoryAdjusted{.item_id = id,
                                                                          .sku = "SKU-1",
                                                                          .location_id = 1,
                                                                          .quantity_change = dec("-2"),
                                                                          .new_quantity = dec("10"),
                                                                          .reason = "damaged",
                                                                          .timestamp = t->created_at}};
    if (GetParam().alert) {
        expected.push_back(events::LowStockAlert{.sku = "SKU-1",
                                                 .location_id = 1,
                                                 .current_quantity = dec("10"),
                                                 .reorder_point = dec(*GetParam().reorder_point),
                                                 .timestamp = t->created_at});
    }
    EXPECT_EQ(store_->events, expected);
}

// 10 is below 11 and alerts. It equals 10.00 by value, which is not below, and without a reorder
// point there is nothing to compare with.
INSTANTIATE_TEST_SUITE_P(Events, AdjustmentEvents,
                         ::testing::Values(AlertCase{"11", true}, AlertCase{"10.00", false}, AlertCase{std::nullopt, false}));

TEST_F(InventoryEventsTest, ReservedThenLowStock) {
    create("SKU-1", "5", "3");
    // On hand stays 5, above the reorder point of 3, but available falls to 5 - 3 = 2. The alert
    // is therefore about the available quantity, and reports it.
    auto r = reserve("SKU-1", "3");
    ASSERT_TRUE(r);
    velmora::db::publish_reservation(*backend_, *hub_, *r, "SKU-1");
    EXPECT_EQ(store_->events, (std::vector<events::CommerceEvent>{
                                  events::InventoryReserved{.reservation_id = r->id,
                                                            .sku = "SKU-1",
                                                            .quantity = dec("3"),
                                                            .reference_type = "order",
                                                            .reference_id = "A-1",
                                                            .timestamp = r->created_at},
                                  events::LowStockAlert{.sku = "SKU-1",
                                                        .location_id = 1,
                                                        .current_quantity = dec("2"),
                                                        .reorder_point = dec("3"),
                                                        .timestamp = r->created_at}}));
}

TEST_F(InventoryEventsTest, ConfirmAndReleaseAreAnnouncedWithTheStoredSku) {
    create("W-1", "10");
    auto r = reserve("W-1", "3");
    ASSERT_TRUE(r);
    // Confirming returns no instant to compare with, so the event's timestamp can only be checked
    // against a lower bound.
    const Timestamp before = Timestamp::now();
    ASSERT_TRUE(repo().confirm_reservation(r->id));
    // Takes the reservation's id and a builder for the event. The reservation and its sku are
    // looked up through the backend, which is why the quantity and sku appear in the event without
    // being passed here.
    velmora::db::publish_reservation_event(*backend_, *hub_, r->id, &velmora::db::build_reservation_confirmed_event);
    ASSERT_TRUE(repo().release_reservation(r->id));
    velmora::db::publish_reservation_event(*backend_, *hub_, r->id, &velmora::db::build_reservation_released_event);
    // A release that changes nothing is announced all the same.
    ASSERT_TRUE(repo().release_reservation(r->id));
    velmora::db::publish_reservation_event(*backend_, *hub_, r->id, &velmora::db::build_reservation_released_event);

    // Three calls, three events: the announcement follows the call and not a change in the
    // database.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"inventory_reservation_confirmed", "inventory_reservation_released",
                                                 "inventory_reservation_released"}));
    const auto* confirmed = store_->events[0].get_if<events::InventoryReservationConfirmed>();
    // A null pointer means that the event is of another type; ASSERT stops the test before it is
    // used.
    ASSERT_NE(confirmed, nullptr);
    EXPECT_EQ(confirmed->reservation_id, r->id);
    EXPECT_EQ(confirmed->sku, "W-1");
    EXPECT_EQ(confirmed->quantity.to_string(), "3");
    EXPECT_GE(confirmed->timestamp, before);
    const auto* released = store_->events[1].get_if<events::InventoryReservationReleased>();
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->reservation_id, r->id);
    EXPECT_EQ(released->sku, "W-1");
    EXPECT_EQ(released->quantity.to_string(), "3");
}

TEST_F(InventoryEventsTest, NothingIsPublishedWhenTheReservationOrItsItemCannotBeRead) {
    create("W-1", "10");
    auto r = reserve("W-1", "3");
    ASSERT_TRUE(r);
    // An id that no row has: publishing is skipped quietly, as the function reports nothing to its
    // caller.
    velmora::db::publish_reservation_event(*backend_, *hub_, Uuid::new_v4(), &velmora::db::build_reservation_released_event);
    // Switches the check off on `raw_`, so the item can be deleted while the reservation that
    // refers to it stays. The reservation can then be read, but not its sku.
    exec("PRAGMA foreign_keys = OFF");
    exec("DELETE FROM inventory_items");
    velmora::db::publish_reservation_event(*backend_, *hub_, r->id, &velmora::db::build_reservation_confirmed_event);
    EXPECT_TRUE(store_->events.empty());
}

TEST_F(InventoryEventsTest, AnAdjustmentWhoseBalanceCannotBeReadPublishesNothing) {
    // With 13 available and a reorder point of 20, a readable balance would give an adjustment and
    // an alert. An empty store therefore shows that both were dropped.
    create("SKU-1", "12", "20");
    auto t = repo().adjust(AdjustInventory{.sku = "SKU-1", .quantity = dec("1"), .reason = "r"});
    ASSERT_TRUE(t);
    // Makes the instant unreadable, which fails the read of the balance although its quantities
    // are still valid.
    exec("UPDATE inventory_balances SET updated_at = 'never'");
    velmora::db::publish_adjustment(*backend_, *hub_, *t, "SKU-1", "r");
    EXPECT_TRUE(store_->events.empty());
}

}  // namespace
