// Tests of the cost-accounting store on real SQLite files: the SKU filter's LIKE substring and
// paging, the last-cost update, a busy average update retried, the SKU cost summary with its
// current-year variances, layers consumed first or last in, the cost journal and its posting to
// the ledger, variances, adjustments with their approval, and roll-ups from bills of materials.
#include "db/repos/finance/cost_accounting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/repos/manufacturing/bom.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "ledger_posting_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CostAdjustmentStatus;
using velmora::core::CostLayer;
using velmora::core::CostTransaction;
using velmora::core::CostTransactionType;
using velmora::core::ItemCost;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::CostAccountingRepository;
using velmora::primitives::Decimal;

// Parses a literal and keeps its scale, so "4" and "4.00" are equal in value but print
// differently. Tests that compare to_string() therefore check the scale as well as the number. The
// text must parse, because the result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Turns either outcome into text. An expected message can then be compared directly, and a call
// that unexpectedly succeeds shows up as "<success>" in the failure output.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Shared helpers for the suites below. Set-up goes through the repository where it can, and
// through raw SQL where a test needs a state the repository would not write itself, such as a
// fixed date or another writer's spelling.
class CostAccountingTest : public velmora::testing::RepositoryTest<CostAccountingRepository> {
protected:
    // Stores a cost row with only the standard cost given. A new row takes its average from that
    // figure, which later tests rely on: after cost("W-1", "4") the average is 4. The ASSERT
    // leaves only this helper on failure, not the calling test.
    void cost(const std::string& sku, std::string_view standard = "1") {
        auto r = repo().set_item_cost({.sku = sku, .standard_cost = dec(standard)});
        ASSERT_TRUE(r) << error_text(r);
    }
    // Puts `qty` of a new item on hand at location 1. INSERT OR IGNORE lets repeated calls share
    // that location, and the balance finds the item's generated id through its SKU. Cost rows and
    // layers are separate, so a test that needs them must add them itself.
    void stock(const std::string& sku, const std::string& qty) {
        exec("INSERT OR IGNORE INTO inventory_locations (id, code, name) VALUES (1, 'L1', 'L1')");
        exec("INSERT INTO inventory_items (sku, name) VALUES ('" + sku + "', 'x')");
        exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand) SELECT id, 1, '" + qty +
             "' FROM inventory_items WHERE sku = '" + sku + "'");
    }
    // A layer of `sku` whose date is fixed by `date`, so that the order of consumption is known.
    CostLayer layer(const std::string& sku, std::string_view qty, std::string_view unit, const std::string& date) {
        auto r = repo().create_layer({.sku = sku, .quantity = dec(qty), .unit_cost = dec(unit)});
        EXPECT_TRUE(r) << error_text(r);
        // The date is overwritten after creation, so the returned copy still carries the original
        // layer_date. Callers use its id and quantities, not its date.
        exec("UPDATE cost_layers SET layer_date = '" + date + "' WHERE id = '" + r->id.to_string() + "'");
        return *r;
    }
    // Reads the stored text rather than a parsed decimal, so a remainder of "0.00" is
    // distinguished from "0".
    std::string remaining(const CostLayer& l) {
        return value("SELECT remaining_quantity FROM cost_layers WHERE id = '" + l.id.to_string() + "'");
    }
    // Keeps the order of the result, so callers can check sorting and paging. A failed query
    // records a failure and yields an empty list.
    std::vector<std::string> skus(const velmora::core::ItemCostFilter& filter) {
        auto r = repo().list_item_costs(filter);
        EXPECT_TRUE(r) << error_text(r);
        std::vector<std::string> out;
        if (r) for (const ItemCost& c : *r) out.push_back(c.sku);
        return out;
    }
};

TEST_F(CostAccountingTest, TheSkuFilterIsALikeSubstringSortedBySku) {
    // The SKUs go in unsorted, so the order seen below comes from the query. The pattern "a_1"
    // needs exactly one character between "a" and "1": it finds "AB1", "a_1" and the tail of
    // "xa-1", but not "A1", which has nothing in between.
    for (const char* sku : {"xa-1", "AB1", "a_1", "b-2", "A1"}) cost(sku);
    // "_" stays a wildcard and ASCII letters fold.
    EXPECT_EQ(skus({.sku = "a_1"}), (std::vector<std::string>{"AB1", "a_1", "xa-1"}));
    // Sorting does not fold case although matching does: "AB1" precedes "a_1" because capitals
    // come before lower-case letters in byte order. A case-folding sort would put "a_1" ahead of
    // "AB1".
    EXPECT_EQ(skus({}), (std::vector<std::string>{"A1", "AB1", "a_1", "b-2", "xa-1"}));
    // Paging applies after the sort: the offset skips "A1" and the limit takes the next two.
    EXPECT_EQ(skus({.limit = 2, .offset = 1}), (std::vector<std::string>{"AB1", "a_1"}));
    // A limit of zero means no rows, not an unlimited list.
    EXPECT_TRUE(skus({.limit = 0}).empty());
    // The method filter compares the stored text exactly, so "FIFO" is missed and only the
    // lower-case spelling below is found.
    exec("UPDATE item_costs SET cost_method = 'FIFO' WHERE sku = 'b-2'");
    EXPECT_EQ(skus({.cost_method = velmora::core::CostMethod::Fifo}), (std::vector<std::string>{}));
    exec("UPDATE item_costs SET cost_method = 'fifo' WHERE sku = 'b-2'");
    EXPECT_EQ(skus({.cost_method = velmora::core::CostMethod::Fifo}), (std::vector<std::string>{"b-2"}));
}

TEST_F(CostAccountingTest, LastCostMovesAloneAndNeedsARow) {
    // Standard and average both start at 4, so the unchanged average below shows that a new last
    // cost does not feed into it.
    cost("W-1", "4");
    auto r = repo().update_last_cost("W-1", dec("7.50"));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->last_cost.to_string(), "7.50");
    EXPECT_EQ(r->average_cost.to_string(), "4");
    // An unknown SKU is refused, not created, unlike applying an adjustment, which adds the
    // missing cost row.
    EXPECT_EQ(error_text(repo().update_last_cost("nope", dec("1"))), "Record not found");
}

TEST_F(CostAccountingTest, ABusyAverageUpdateWaitsForTheOtherWriter) {
    // The stock on hand is the weight of the old average, so it has to exist before the update:
    // (10 × 5 + 10 × 8) ÷ 20 = 6.5.
    stock("W-1", "10");
    cost("W-1", "5");
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the
    // update below meets a busy database from its first attempt.
    exec("BEGIN IMMEDIATE");
    // The lock has to be released from another thread, since this one is held inside
    // update_average_cost until the update succeeds or gives up.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exec("COMMIT");
    });
    auto r = repo().update_average_cost("W-1", dec("10"), dec("8"));
    // Joined before any ASSERT, because a failed ASSERT returns from the test and destroying a
    // joinable std::thread terminates the whole process.
    release.join();
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->average_cost.to_string(), "6.5");
    EXPECT_EQ(r->last_cost.to_string(), "8");
}

TEST_F(CostAccountingTest, TheSummaryAddsOnlyThisYearsVariances) {
    stock("W-1", "4");
    cost("W-1", "2.50");
    // The average is moved away from the standard cost to show which one values the stock: 4 × 3 =
    // 12, where the standard cost would give 4 × 2.50 = 10.
    exec("UPDATE item_costs SET average_cost = '3' WHERE sku = 'W-1'");
    const char* insert = "INSERT INTO cost_variances (id, sku, variance_type, standard_cost, actual_cost, quantity, "
                         "variance_amount, variance_percent, total_variance, variance_date, created_at) VALUES ";
    // SQLite fills in the current year, so the row counts whenever the test runs. The expected sum
    // is 1.25 + 2 = 3.25.
    exec(std::string(insert) + "('v1', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '1.25', "
                               "strftime('%Y-01-05T00:00:00Z', 'now'), 'now')");
    // A date near the end of the year counts even when it still lies ahead of today, so the range
    // is the whole calendar year and not the year to date.
    exec(std::string(insert) + "('v2', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '2', "
                               "strftime('%Y-12-30T00:00:00Z', 'now'), 'now')");
    // The large amount from an old year would make the sum 103.25 if the year were not checked.
    exec(std::string(insert) + "('v3', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '100', "
                               "'2001-06-01T00:00:00Z', 'now')");
    auto s = repo().get_sku_cost_summary("W-1");
    ASSERT_TRUE(s) << error_text(s);
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->quantity_on_hand.to_string(), "4");
    EXPECT_EQ((*s)->standard_cost.to_string(), "2.50");
    EXPECT_EQ((*s)->total_value.to_string(), "12");
    EXPECT_EQ((*s)->current_year_variance.to_string(), "3.25");
    // A cost without an inventory item has no summary.
    cost("ghost");
    // The missing summary is a successful call holding an empty optional, so callers must test
    // both the result and its content.
    auto none = repo().get_sku_cost_summary("ghost");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// ---- Cost layers ------------------------------------------------------------------------------

TEST_F(CostAccountingTest, ALayerKeepsTheScaleOfItsTotalAndReadsItsSourceFolded) {
    // The total is the exact product, with the scales of both factors added: 10 × 1.25 gives
    // "12.50" rather than "12.5". No layer date is passed, so the date falls back to the creation
    // time, and the whole quantity starts as remaining.
    auto l = repo().create_layer({.sku = "W-1",
                                  .quantity = dec("10"),
                                  .unit_cost = dec("1.25"),
                                  .source_type = velmora::core::CostLayerSource::OpeningBalance,
                                  .location_id = 7});
    ASSERT_TRUE(l) << error_text(l);
    EXPECT_EQ(l->remaining_quantity.to_string(), "10");
    EXPECT_EQ(l->total_cost.to_string(), "12.50");
    EXPECT_EQ(l->layer_date, l->created_at);
    EXPECT_EQ(l->location_id, 7);
    // Checks the spelling written to the database. The loop below covers the wider set of
    // spellings accepted on reading.
    EXPECT_EQ(value("SELECT source_type FROM cost_layers"), "opening_balance");
    // An unknown id is not an error: the call succeeds with an empty optional.
    EXPECT_EQ(repo().get_layer(Uuid::new_v4())->has_value(), false);

    // Reading ignores case and also takes "opening" as a second name for the opening balance.
    for (auto [stored, read] : {std::pair{"Purchase", velmora::core::CostLayerSource::Purchase},
                                std::pair{"OPENING", velmora::core::CostLayerSource::OpeningBalance}}) {
        // The update has no WHERE clause because the table holds this one layer.
        exec(std::string("UPDATE cost_layers SET source_type = '") + stored + "'");
        auto back = repo().get_layer(l->id);
        ASSERT_TRUE(back && *back) << error_text(back);
        EXPECT_EQ((*back)->source_type, read) << stored;
    }
    // A source that matches no variant fails the whole listing instead of being skipped or
    // replaced by a default. The message names the column and quotes the stored text.
    exec("UPDATE cost_layers SET source_type = 'gift'");
    EXPECT_EQ(error_text(repo().list_layers({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::cost_accounting::CostLayerSource for cost_layer.source_type: 'gift' - "
              "Matching variant not found");
}

// The quantity fits a decimal by itself but twice it does not, so the failure comes from computing
// the total. It has to surface before a row is stored, as the zero count shows.
TEST_F(CostAccountingTest, ALayerTotalBeyondTheDecimalRangeStoresNothing) {
    auto r = repo().create_layer({.sku = "W-1", .quantity = dec("50000000000000000000000000000"),
                                  .unit_cost = dec("2")});
    EXPECT_EQ(error_text(r), "Database error: cost_layer.total_cost: decimal overflow");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_layers"), "0");
}

// One expected run over the same two layers. Figures are kept as text so that the comparison
// covers their scale.
struct ConsumptionCase {
    const char* name;
    bool lifo;
    // (quantity, unit cost, total) of each issue in the order taken.
    std::vector<std::tuple<std::string, std::string, std::string>> issues;
    // What is left in the layer with the earlier date; the next field is the same for the later
    // one.
    const char* older_left;
    const char* newer_left;
};

// Adds the parameter to the common fixture, so the parameterised tests can use the same layer and
// SQL helpers.
class ConsumptionTest : public CostAccountingTest, public ::testing::WithParamInterface<ConsumptionCase> {};

TEST_P(ConsumptionTest, IssuesFromTheLayersInDateOrder) {
    const ConsumptionCase& k = GetParam();
    // An issue of 7 empties one layer of 5 and takes 2 from the other. First in first out costs 5
    // × 2.00 + 2 × 3.00 = 16.00; last in first out costs 5 × 3.00 + 2 × 2.00 = 19.00.
    const CostLayer older = layer("W-1", "5", "2.00", "2025-01-01T00:00:00Z");
    const CostLayer newer = layer("W-1", "5", "3.00", "2025-02-01T00:00:00Z");
    // This layer is older and larger than the others, so an oldest-first issue that ignored the
    // SKU would be served from it alone.
    layer("OTHER", "100", "1", "2024-01-01T00:00:00Z");
    const velmora::core::ConsumeCostLayers issue{
        .sku = "W-1", .quantity = dec("7"), .reference_type = "order", .notes = "pick"};
    auto r = k.lifo ? repo().consume_layers_lifo(issue) : repo().consume_layers_fifo(issue);
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), k.issues.size());
    // Each layer touched yields its own transaction, and the reference type and notes of the
    // request are copied onto both of them.
    for (std::size_t i = 0; i < k.issues.size(); ++i) {
        const CostTransaction& t = (*r)[i];
        EXPECT_EQ(t.transaction_type, CostTransactionType::Issue);
        EXPECT_EQ(std::tuple(t.quantity.to_string(), t.unit_cost.to_string(), t.total_cost.to_string()), k.issues[i]);
        EXPECT_EQ(t.reference_type, "order");
        EXPECT_EQ(t.notes, "pick");
        // The newer layer is expected first for last in first out and second otherwise. With lifo
        // false and i = 0 the comparison is false == true, which selects the older layer.
        EXPECT_EQ(t.layer_id, (k.lifo == (i == 0)) ? newer.id : older.id);
    }
    EXPECT_EQ(remaining(older), k.older_left);
    EXPECT_EQ(remaining(newer), k.newer_left);
    // The journal holds what the call returned.
    auto listed = repo().list_transactions({.sku = "W-1", .transaction_type = CostTransactionType::Issue});
    ASSERT_TRUE(listed) << error_text(listed);
    EXPECT_EQ(listed->size(), k.issues.size());
    // Both orders leave the same quantity, 10 − 7 = 3; only the layer that holds it differs.
    EXPECT_EQ(repo().get_remaining_quantity("W-1")->to_string(), "3");
}

// The case name becomes the suffix of the test name, so it must be unique and made of characters
// GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(
    Orders, ConsumptionTest,
    ::testing::Values(ConsumptionCase{"fifo", false, {{"5", "2.00", "10.00"}, {"2", "3.00", "6.00"}}, "0", "3"},
                      ConsumptionCase{"lifo", true, {{"5", "3.00", "15.00"}, {"2", "2.00", "4.00"}}, "3", "0"}),
    [](const ::testing::TestParamInfo<ConsumptionCase>& info) { return std::string(info.param.name); });

TEST_F(CostAccountingTest, ConsumptionSkipsEmptyLayersAndTakesAnEqualRemainderAtTheNeededScale) {
    // The two unusable layers have the earliest dates, so a first-in-first-out issue meets them
    // before the full one. Taking from them would journal extra transactions or change their
    // remainders.
    const CostLayer empty = layer("W-1", "0", "9", "2025-01-01T00:00:00Z");
    const CostLayer negative = layer("W-1", "-2", "9", "2025-01-02T00:00:00Z");
    const CostLayer full = layer("W-1", "5.00", "1.10", "2025-01-03T00:00:00Z");
    auto r = repo().consume_layers_fifo({.sku = "W-1", .quantity = dec("5")});
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), 1u);
    // The layer holds "5.00" and the request asks for "5". When the two are equal, the transaction
    // carries the request's scale and the remainder keeps the layer's, as 5.00 − 5 = 0.00.
    EXPECT_EQ((*r)[0].quantity.to_string(), "5");
    EXPECT_EQ((*r)[0].layer_id, full.id);
    EXPECT_EQ(remaining(full), "0.00");
    EXPECT_EQ(remaining(empty), "0");
    EXPECT_EQ(remaining(negative), "-2");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_transactions"), "1");
    // Nothing to issue: nothing touched, nothing journaled.
    auto none = repo().consume_layers_lifo({.sku = "W-1", .quantity = dec("0")});
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_transactions"), "1");
    // The negative layer lowers the remaining sum.
    EXPECT_EQ(repo().get_remaining_quantity("W-1")->to_string(), "-2.00");
    // A SKU with no layers has a remainder of zero, not an error.
    EXPECT_EQ(repo().get_remaining_quantity("none")->to_string(), "0");
}

TEST_F(CostAccountingTest, AShortConsumptionKeepsEveryLayerAndJournalsNothing) {
    // Together the layers hold 3.5 against a request for 4, so the message reports a shortage of
    // 0.5. Neither layer may lose anything, even though both could have been emptied on the way.
    const CostLayer a = layer("W-1", "2", "1", "2025-01-01T00:00:00Z");
    const CostLayer b = layer("W-1", "1.5", "1", "2025-01-02T00:00:00Z");
    EXPECT_EQ(error_text(repo().consume_layers_fifo({.sku = "W-1", .quantity = dec("4")})),
              "Validation error: Insufficient remaining cost layers for sku W-1 (short by 0.5)");
    EXPECT_EQ(remaining(a), "2");
    EXPECT_EQ(remaining(b), "1.5");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_transactions"), "0");
    // With no layers at all the shortage is the full request, and the error is the same kind as
    // for a partial shortage.
    EXPECT_EQ(error_text(repo().consume_layers_lifo({.sku = "none", .quantity = dec("3")})),
              "Validation error: Insufficient remaining cost layers for sku none (short by 3)");
    // A total beyond the range on the second layer undoes the first layer's take too.
    const CostLayer huge = layer("W-2", "1", "50000000000000000000000000000", "2025-01-02T00:00:00Z");
    // Created second but dated first, so it is consumed first. Its own total, 1 × 1, is fine,
    // which puts the failure on the second step, after a take has already been worked out.
    const CostLayer small = layer("W-2", "1", "1", "2025-01-01T00:00:00Z");
    // Raised by SQL because creating the layer with a quantity of 10 would already overflow its
    // own total. With 10 remaining there is enough for the other 4 units, so the error is the
    // overflow of 4 × the unit cost and not a shortage.
    exec("UPDATE cost_layers SET remaining_quantity = '10' WHERE id = '" + huge.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().consume_layers_fifo({.sku = "W-2", .quantity = dec("5")})),
              "Database error: cost_transaction.total_cost: decimal overflow");
    EXPECT_EQ(remaining(small), "1");
    EXPECT_EQ(remaining(huge), "10");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_transactions"), "0");
}

TEST_F(CostAccountingTest, ListingLayersDropsExhaustedOnesBeforeTheLimit) {
    // Exhausted layers carry the earliest dates and listings run oldest first. If the limit of 2
    // were applied before they are dropped, the listing of open layers would come back empty.
    const CostLayer gone1 = layer("W-1", "0", "1", "2025-01-01T00:00:00Z");
    const CostLayer gone2 = layer("W-1", "-1", "1", "2025-01-02T00:00:00Z");
    const CostLayer open1 = layer("W-1", "1", "1", "2025-01-03T00:00:00Z");
    const CostLayer open2 = layer("W-1", "2", "1", "2025-01-04T00:00:00Z");
    layer("W-1", "3", "1", "2025-01-05T00:00:00Z");
    layer("W-2", "3", "1", "2025-01-05T00:00:00Z");
    // Reduces a listing to its ids in the order returned, so one comparison checks the filter, the
    // order and the limit together.
    const auto ids = [&](const velmora::core::CostLayerFilter& f) {
        auto r = repo().list_layers(f);
        EXPECT_TRUE(r) << error_text(r);
        std::vector<Uuid> out;
        if (r) for (const CostLayer& l : *r) out.push_back(l.id);
        return out;
    };
    EXPECT_EQ(ids({.sku = "W-1", .has_remaining = true, .limit = 2}), (std::vector<Uuid>{open1.id, open2.id}));
    EXPECT_EQ(ids({.sku = "W-1", .limit = 2}), (std::vector<Uuid>{gone1.id, gone2.id}));
    // Passing false does not drop exhausted layers, so the first two by date are the same as with
    // the flag unset.
    EXPECT_EQ(ids({.sku = "W-1", .has_remaining = false, .limit = 2}), (std::vector<Uuid>{gone1.id, gone2.id}));
    EXPECT_TRUE(ids({.limit = 0}).empty());
    // Zero is checked with the flag as well, since dropping exhausted layers before the limit must
    // not lose the rule that zero means no rows.
    EXPECT_TRUE(ids({.has_remaining = true, .limit = 0}).empty());
    EXPECT_EQ(ids({}).size(), 6u);
    EXPECT_EQ(ids({.source_type = velmora::core::CostLayerSource::Production}).size(), 0u);
}

// ---- Cost transactions ----------------------------------------------------------------------

TEST_F(CostAccountingTest, RecordedTransactionsKeepTheirProductAndReadBackNewestFirst) {
    // The receipt refers to this layer, and the foreign key on layer_id needs the row to exist
    // first.
    const CostLayer l = layer("W-1", "5", "2", "2025-01-01T00:00:00Z");
    const Uuid doc = Uuid::new_v4();
    auto receipt = repo().record_transaction({.sku = "W-1",
                                              .transaction_type = CostTransactionType::Receipt,
                                              .quantity = dec("3"),
                                              .unit_cost = dec("2.50"),
                                              .layer_id = l.id,
                                              .reference_type = "po",
                                              .reference_id = doc});
    ASSERT_TRUE(receipt) << error_text(receipt);
    EXPECT_EQ(receipt->total_cost.to_string(), "7.50");
    // A negative quantity is accepted for an adjustment, and its sign carries into the total: −2 ×
    // 4 = −8.
    auto back = repo().record_transaction(
        {.sku = "W-1", .transaction_type = CostTransactionType::Adjustment, .quantity = dec("-2"),
         .unit_cost = dec("4")});
    ASSERT_TRUE(back) << error_text(back);
    EXPECT_EQ(back->total_cost.to_string(), "-8");
    // Both rows were created moments apart, so the receipt is moved into the past to make the
    // newest-first order certain: the adjustment at index 0, the receipt at index 1.
    exec("UPDATE cost_transactions SET created_at = '2025-01-01T00:00:00Z' WHERE id = '" + receipt->id.to_string() +
         "'");

    auto all = repo().list_transactions({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, back->id);
    EXPECT_EQ((*all)[0].layer_id, std::nullopt);
    EXPECT_EQ((*all)[1].total_cost.to_string(), "7.50");
    EXPECT_EQ((*all)[1].layer_id, l.id);
    EXPECT_EQ((*all)[1].reference_id, doc);
    EXPECT_EQ((*all)[1].reference_type, "po");
    EXPECT_TRUE(repo().list_transactions({.limit = 0})->empty());
    // The filter finds the receipt alone, leaving out the adjustment.
    EXPECT_EQ(repo().list_transactions({.transaction_type = CostTransactionType::Receipt})->size(), 1u);

    // Empty texts read as none; another case of a type reads as that type.
    exec("UPDATE cost_transactions SET layer_id = '', reference_id = '', transaction_type = 'RECEIPT'");
    all = repo().list_transactions({.sku = "W-1"});
    ASSERT_TRUE(all) << error_text(all);
    // Index 1 is the receipt, the row that had a layer and a reference before the update, so the
    // empty text really replaced values here.
    EXPECT_EQ((*all)[1].layer_id, std::nullopt);
    EXPECT_EQ((*all)[1].reference_id, std::nullopt);
    EXPECT_EQ((*all)[1].transaction_type, CostTransactionType::Receipt);
    // An unknown type is an error for the listing as a whole, as with the source of a layer.
    exec("UPDATE cost_transactions SET transaction_type = 'sale'");
    EXPECT_EQ(error_text(repo().list_transactions({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::cost_accounting::CostTransactionType for cost_transaction.transaction_type: "
              "'sale' - Matching variant not found");
}

// The repository leaves the check of the layer to the database. The foreign key failure is
// reported as a validation error, and the insert leaves no row behind.
TEST_F(CostAccountingTest, ATransactionOfAnUnknownLayerStoresNothing) {
    auto r = repo().record_transaction({.sku = "W-1",
                                        .transaction_type = CostTransactionType::Issue,
                                        .quantity = dec("1"),
                                        .unit_cost = dec("1"),
                                        .layer_id = Uuid::new_v4()});
    EXPECT_EQ(error_text(r), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_transactions"), "0");
}

// ---- Cost variances -------------------------------------------------------------------------

struct VarianceCase {
    // Inputs first, then the expected figures: amount = actual − standard, percent = amount ÷
    // standard × 100, total = amount × quantity.
    const char* standard;
    const char* actual;
    const char* quantity;
    const char* amount;
    const char* percent;  // compared by value
    const char* total;
};

// Runs on the common fixture with one set of figures per test, each against a store with no other
// variance for the SKU.
class VarianceTest : public CostAccountingTest, public ::testing::WithParamInterface<VarianceCase> {};

TEST_P(VarianceTest, FiguresAreExactAndUnrounded) {
    const VarianceCase& k = GetParam();
    auto v = repo().record_variance({.sku = "W-1",
                                     .variance_type = velmora::core::VarianceType::Purchase,
                                     .standard_cost = dec(k.standard),
                                     .actual_cost = dec(k.actual),
                                     .quantity = dec(k.quantity)});
    ASSERT_TRUE(v) << error_text(v);
    EXPECT_EQ(v->variance_amount.to_string(), k.amount);
    // Compared as decimals, because trailing zeros in a percentage depend on the division and are
    // not part of the expectation. The text is still checked below, where the stored value must
    // read back exactly as it was returned.
    EXPECT_EQ(v->variance_percent, dec(k.percent)) << v->variance_percent.to_string();
    EXPECT_EQ(v->total_variance.to_string(), k.total);
    // Without a date of its own the variance takes its creation time. The SQL check at the end
    // confirms that the two columns also hold identical text, not just the same instant.
    EXPECT_EQ(v->variance_date, v->created_at);
    auto listed = repo().list_variances({.sku = "W-1"});
    ASSERT_TRUE(listed) << error_text(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].variance_percent.to_string(), v->variance_percent.to_string());
    EXPECT_EQ((*listed)[0].total_variance.to_string(), k.total);
    EXPECT_EQ(value("SELECT variance_date = created_at FROM cost_variances"), "1");
}

// In the second case a negative amount and a negative quantity give a positive total: −2.00 × −3 =
// 6.00. A zero standard cost gives a percentage of 0 instead of a division by zero, and "0.00"
// differs from "0" only in the scale of the results.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarianceTest,
    ::testing::Values(VarianceCase{"10.00", "12.50", "4", "2.50", "25", "10.00"},
                      VarianceCase{"10.00", "8.00", "-3", "-2.00", "-20", "6.00"},
                      VarianceCase{"0", "5", "2", "5", "0", "10"},
                      VarianceCase{"0.00", "5", "2", "5.00", "0", "10.00"},
                      // 1 ÷ 3 to the decimal's full precision, then × 100: no rounding to money.
                      VarianceCase{"3", "4", "1", "1", "33.33333333333333333333333333", "1"}));

TEST_F(CostAccountingTest, VariancesListNewestFirstAndTotalBetweenInclusiveBounds) {
    const Uuid doc = Uuid::new_v4();
    // The totals are (2 − 1) × 1.5 = 1.5 here and (3 − 1) × 1 = 2 for the second, so the sum over
    // both is 3.5. It spans SKUs, since the total takes only a date range.
    auto a = repo().record_variance({.sku = "W-1", .variance_type = velmora::core::VarianceType::Labor,
                                     .standard_cost = dec("1"), .actual_cost = dec("2"), .quantity = dec("1.5"),
                                     .reference_id = doc});
    auto b = repo().record_variance({.sku = "W-2", .variance_type = velmora::core::VarianceType::Volume,
                                     .standard_cost = dec("1"), .actual_cost = dec("3"), .quantity = dec("1")});
    ASSERT_TRUE(a && b);
    // Both bounds are the exact dates of the two variances, so each would fall out if its end of
    // the range were exclusive.
    EXPECT_EQ(repo().get_total_variance(a->variance_date, b->variance_date)->to_string(), "3.5");
    // A range of a single instant still finds the variance on it. This needs the second variance
    // to have a later date than the first.
    EXPECT_EQ(repo().get_total_variance(a->variance_date, a->variance_date)->to_string(), "1.5");
    // Reversed bounds match nothing and sum to zero rather than failing.
    EXPECT_EQ(repo().get_total_variance(b->variance_date, a->variance_date)->to_string(), "0");

    // Moves the first variance well into the past, so newest first puts the second at index 0.
    exec("UPDATE cost_variances SET variance_date = '2025-01-01T00:00:00Z' WHERE id = '" + a->id.to_string() + "'");
    auto all = repo().list_variances({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, b->id);
    EXPECT_EQ((*all)[0].reference_id, std::nullopt);
    EXPECT_EQ((*all)[1].reference_id, doc);
    EXPECT_TRUE(repo().list_variances({.limit = 0})->empty());
    // Another writer's upper-case type reads back, but the filter compares the stored text.
    exec("UPDATE cost_variances SET variance_type = 'LABOR'");
    // The one row returned is the newer variance, recorded as Volume, so reading Labor here can
    // only come from the upper-case text just written.
    all = repo().list_variances({.limit = 1});
    ASSERT_TRUE(all) << error_text(all);
    EXPECT_EQ((*all)[0].variance_type, velmora::core::VarianceType::Labor);
    EXPECT_TRUE(repo().list_variances({.variance_type = velmora::core::VarianceType::Labor})->empty());
}

// ---- Cost adjustments -----------------------------------------------------------------------

TEST_F(CostAccountingTest, AnAdjustmentStartsPendingAgainstTheStandardCost) {
    cost("W-1", "10.00");
    // The average is set apart from the standard cost so that previous_cost shows which one it is
    // taken from: 10.00 is the standard, 11.00 would be the average.
    exec("UPDATE item_costs SET average_cost = '11.00'");
    auto up = repo().create_adjustment({.sku = "W-1",
                                        .adjustment_type = velmora::core::CostAdjustmentType::Revaluation,
                                        .new_cost = dec("12.50"),
                                        .reason = "supplier price",
                                        .created_by = "ann"});
    ASSERT_TRUE(up) << error_text(up);
    // The number is a fixed prefix, twelve digits of time and four upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(up->adjustment_number, std::regex("CADJ-[0-9]{12}-[0-9A-F]{4}")))
        << up->adjustment_number;
    // Position 5 is the first character after "CADJ-". The digits must come from the same instant
    // as created_at, in UTC down to the minute, and not from a second reading of the clock.
    EXPECT_EQ(up->adjustment_number.substr(5, 12), velmora::core::format_utc(up->created_at, "%Y%m%d%H%M"));
    EXPECT_EQ(up->previous_cost.to_string(), "10.00");
    EXPECT_EQ(up->adjustment_amount.to_string(), "2.50");
    EXPECT_EQ(up->status, CostAdjustmentStatus::Pending);
    EXPECT_EQ(up->created_by, "ann");
    EXPECT_EQ(up->approved_by, std::nullopt);
    EXPECT_EQ(up->approved_at, std::nullopt);

    // The type and creator may be left out and an empty reason is accepted. A lower cost gives a
    // negative amount, 9 − 10.00 = −1.00.
    auto down = repo().create_adjustment({.sku = "W-1", .new_cost = dec("9"), .reason = ""});
    ASSERT_TRUE(down) << error_text(down);
    EXPECT_EQ(down->adjustment_amount.to_string(), "-1.00");
    EXPECT_EQ(down->created_by, std::nullopt);
    // A SKU without a cost row counts as having cost 0 before, so the amount is the whole new
    // cost.
    auto fresh = repo().create_adjustment({.sku = "NEW", .new_cost = dec("4.5"), .reason = "first"});
    ASSERT_TRUE(fresh) << error_text(fresh);
    EXPECT_EQ(fresh->previous_cost.to_string(), "0");
    EXPECT_EQ(fresh->adjustment_amount.to_string(), "4.5");

    EXPECT_EQ(repo().list_adjustments({})->size(), 3u);
    EXPECT_EQ(repo().list_adjustments({.sku = "W-1"})->size(), 2u);
    EXPECT_TRUE(repo().list_adjustments({.limit = 0})->empty());
    EXPECT_EQ(repo().list_adjustments({.status = CostAdjustmentStatus::Pending})->size(), 3u);
    // Writes spellings the repository does not use. They read back as the same variants, but the
    // status filter compares stored text, so this row drops out and the pending count falls from 3
    // to 2.
    exec("UPDATE cost_adjustments SET status = 'PENDING', adjustment_type = 'WriteOff' WHERE id = '" +
         down->id.to_string() + "'");
    auto folded = repo().get_adjustment(down->id);
    ASSERT_TRUE(folded && *folded) << error_text(folded);
    EXPECT_EQ((*folded)->status, CostAdjustmentStatus::Pending);
    EXPECT_EQ((*folded)->adjustment_type, velmora::core::CostAdjustmentType::WriteOff);
    EXPECT_EQ(repo().list_adjustments({.status = CostAdjustmentStatus::Pending})->size(), 2u);
}

// Two applications of one approved adjustment released together on two pools: one applies it,
// the other finds it applied and is refused, as one after the other would be.
TEST_F(CostAccountingTest, AnAdjustmentAppliedTwiceAtOnceAppliesOnce) {
    cost("W-2", "10");
    // A second pool on the same database file gives the other thread its own connections, so the
    // two calls are kept apart by SQLite's locking and not by sharing a connection.
    auto second_pool = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("store.db"), 2));
    const CostAccountingRepository other(second_pool);
    // Repeated because a single round may not make the two calls overlap. Each round needs a new
    // adjustment, as the previous one is already applied.
    for (int round = 0; round < 10; ++round) {
        auto a = repo().create_adjustment({.sku = "W-2", .new_cost = dec("11"), .reason = "r"});
        ASSERT_TRUE(a) << error_text(a);
        ASSERT_TRUE(repo().approve_adjustment(a->id, "bob"));
        // Both threads wait on the latch until the other arrives, so neither call gets a head
        // start from thread creation.
        std::latch start(2);
        std::string outcomes[2];
        // The thread writes only its own slot, and the join comes before either slot is read, so
        // the array needs no lock. Nothing between its creation and the join can return early.
        std::thread t([&] {
            start.arrive_and_wait();
            outcomes[1] = error_text(other.apply_adjustment(a->id));
        });
        start.arrive_and_wait();
        outcomes[0] = error_text(repo().apply_adjustment(a->id));
        t.join();
        // Either call may win, so the outcomes are sorted before comparing. "<" sorts before "V",
        // which puts the success first.
        std::sort(std::begin(outcomes), std::end(outcomes));
        EXPECT_EQ(outcomes[0], "<success>") << round;
        EXPECT_EQ(outcomes[1], "Validation error: Adjustment must be approved before applying") << round;
    }
}

TEST_F(CostAccountingTest, OnlyAnApprovedAdjustmentApplies) {
    // The method and labour cost differ from the defaults so that the checks after applying can
    // show both were left alone.
    ASSERT_TRUE(repo().set_item_cost({.sku = "W-1",
                                      .cost_method = velmora::core::CostMethod::Fifo,
                                      .standard_cost = dec("10"),
                                      .labor_cost = dec("2")}));
    auto a = repo().create_adjustment({.sku = "W-1", .new_cost = dec("12.50"), .reason = "r"});
    ASSERT_TRUE(a) << error_text(a);
    const std::string refused = "Validation error: Adjustment must be approved before applying";
    EXPECT_EQ(error_text(repo().apply_adjustment(a->id)), refused);  // pending

    auto first = repo().approve_adjustment(a->id, "bob");
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->status, CostAdjustmentStatus::Approved);
    EXPECT_EQ(first->approved_by, "bob");
    ASSERT_TRUE(first->approved_at);
    // Approving again is allowed and replaces the approver, with a time no earlier than the first
    // one.
    auto second = repo().approve_adjustment(a->id, "carol");
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(second->approved_by, "carol");
    EXPECT_GE(*second->approved_at, *first->approved_at);

    // Applying changes only the standard cost of an existing row: it becomes 12.50, while the
    // average stays at 10 and the labour cost at 2.
    auto applied = repo().apply_adjustment(a->id);
    ASSERT_TRUE(applied) << error_text(applied);
    EXPECT_EQ(applied->status, CostAdjustmentStatus::Applied);
    auto item = repo().get_item_cost("W-1");
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->standard_cost.to_string(), "12.50");
    EXPECT_EQ((*item)->average_cost.to_string(), "10");
    EXPECT_EQ((*item)->labor_cost.to_string(), "2");
    EXPECT_EQ((*item)->cost_method, velmora::core::CostMethod::Fifo);
    // An applied adjustment is no longer approved, so the same status check that stops pending
    // ones also prevents a second application.
    EXPECT_EQ(error_text(repo().apply_adjustment(a->id)), refused);  // applied

    // Rejecting restores nothing and keeps the approver; approval brings it back.
    auto rejected = repo().reject_adjustment(a->id);
    ASSERT_TRUE(rejected) << error_text(rejected);
    EXPECT_EQ(rejected->status, CostAdjustmentStatus::Rejected);
    EXPECT_EQ(rejected->approved_by, "carol");
    EXPECT_EQ((*repo().get_item_cost("W-1"))->standard_cost.to_string(), "12.50");
    EXPECT_EQ(error_text(repo().apply_adjustment(a->id)), refused);  // rejected
    EXPECT_EQ(repo().approve_adjustment(a->id, "dan")->status, CostAdjustmentStatus::Approved);

    const Uuid unknown = Uuid::new_v4();
    // All three calls run while the list is built, before the first check. None of them creates an
    // adjustment for an unknown id.
    for (auto r : {repo().approve_adjustment(unknown, "x"), repo().apply_adjustment(unknown),
                   repo().reject_adjustment(unknown)}) {
        EXPECT_EQ(error_text(r), "Record not found");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_adjustments WHERE approved_by = 'x'"), "0");
}

TEST_F(CostAccountingTest, ApplyingForASkuWithoutACostCreatesIt) {
    auto a = repo().create_adjustment({.sku = "NEW", .new_cost = dec("3.25"), .reason = "r"});
    // Approval is still required here; the missing cost row does not relax it.
    ASSERT_TRUE(a && repo().approve_adjustment(a->id, "bob"));
    ASSERT_TRUE(repo().apply_adjustment(a->id));
    auto item = repo().get_item_cost("NEW");
    ASSERT_TRUE(item && *item);
    // With no earlier figures to keep, the new row takes the adjusted cost as standard, average
    // and last cost alike. An existing row would have only its standard cost changed.
    for (const Decimal& d : {(*item)->standard_cost, (*item)->average_cost, (*item)->last_cost}) {
        EXPECT_EQ(d.to_string(), "3.25");
    }
    EXPECT_EQ((*item)->cost_method, velmora::core::CostMethod::Average);
}

// ---- Cost roll-up ---------------------------------------------------------------------------

TEST_F(CostAccountingTest, ARollUpFromABillCountsMaterialAtComponentStandardCosts) {
    velmora::db::BomRepository boms(pool_);
    // Material is the sum of quantity × the component's standard cost: 2 × 1.50 + 3 × 0.25 = 3.75.
    // A component without a SKU or without a cost row adds nothing and does not fail the roll-up.
    auto bom = boms.create(
        {.product_id = Uuid::new_v4(),
         .name = "Frame",
         .components = std::vector<velmora::core::CreateBomComponent>{
             {.name = "Tube", .quantity = dec("2"), .component_sku = "TUBE"},
             {.name = "Bolt", .quantity = dec("3"), .component_sku = "BOLT"},
             {.name = "Glue", .quantity = dec("9")},                             // no SKU
             {.name = "Paint", .quantity = dec("4"), .component_sku = "PAINT"}}});  // no item cost
    ASSERT_TRUE(bom) << error_text(bom);
    cost("TUBE", "1.50");
    cost("BOLT", "0.25");
    // FRAME gets cost elements of its own so that the test can tell them apart from the bill: a
    // roll-up from a bill must ignore its labour 5 and overhead 2.
    ASSERT_TRUE(repo().set_item_cost({.sku = "FRAME", .standard_cost = dec("7"), .material_cost = dec("1"),
                                      .labor_cost = dec("5"), .overhead_cost = dec("2")}));
    // A snapshot of each SKU with its standard cost and update time. Comparing it at the end shows
    // that roll-ups are recorded without writing back to the item costs.
    const std::string costs_sql = "SELECT group_concat(sku || standard_cost || updated_at) FROM item_costs";
    const std::string item_costs_before = value(costs_sql);

    // Before the first roll-up the lookup succeeds with an empty optional.
    EXPECT_EQ(repo().get_latest_cost_rollup("FRAME")->has_value(), false);
    auto first = repo().roll_up_cost("FRAME", bom->id);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->material_cost.to_string(), "3.75");
    EXPECT_TRUE(first->labor_cost.is_zero());
    EXPECT_TRUE(first->overhead_cost.is_zero());
    EXPECT_EQ(first->total_cost.to_string(), "3.75");
    // The previous cost comes from the last roll-up of the SKU, not from its cost row. There is
    // none yet, so it is 0 although FRAME has a standard cost of 7.
    EXPECT_TRUE(first->previous_cost.is_zero());
    EXPECT_EQ(first->cost_change.to_string(), "3.75");
    EXPECT_EQ(first->bom_id, bom->id);
    EXPECT_EQ(value("SELECT rollup_date = created_at FROM cost_rollups"), "1");

    // The same bill again measures itself against the first roll-up: 3.75 − 3.75 = 0. A roll-up
    // with no change is still stored as a new row.
    auto second = repo().roll_up_cost("FRAME", bom->id);
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(second->previous_cost.to_string(), "3.75");
    EXPECT_TRUE(second->cost_change.is_zero());
    auto latest = repo().get_latest_cost_rollup("FRAME");
    ASSERT_TRUE(latest && *latest) << error_text(latest);
    EXPECT_EQ((*latest)->id, second->id);
    EXPECT_EQ((*latest)->cost_change.to_string(), second->cost_change.to_string());

    // Without a bill: the SKU's own elements, against the bill's total before.
    auto own = repo().roll_up_cost("FRAME", std::nullopt);
    ASSERT_TRUE(own) << error_text(own);
    EXPECT_EQ(own->bom_id, std::nullopt);
    // The sum of the elements, 1 + 5 + 2 = 8, and not the standard cost of 7. The change is 8 −
    // 3.75 = 4.25, so roll-ups with and without a bill share one history per SKU.
    EXPECT_EQ(own->total_cost.to_string(), "8");
    EXPECT_EQ(own->previous_cost.to_string(), "3.75");
    EXPECT_EQ(own->cost_change.to_string(), "4.25");
    // An unknown bill is not refused: it adds up to 0, which makes the change 0 − 8 = −8.
    auto falling = repo().roll_up_cost("FRAME", Uuid::new_v4());  // a bill with no components
    ASSERT_TRUE(falling) << error_text(falling);
    EXPECT_TRUE(falling->total_cost.is_zero());
    EXPECT_EQ(falling->cost_change.to_string(), "-8");
    auto nothing = repo().roll_up_cost("NOCOST", std::nullopt);
    ASSERT_TRUE(nothing) << error_text(nothing);
    EXPECT_TRUE(nothing->total_cost.is_zero());
    // Each of the five calls stored a row, including those whose total was zero.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cost_rollups"), "5");
    EXPECT_EQ(value(costs_sql), item_costs_before);
}

// ---- A receipt through the stock, the costs and the layers ----------------------------------

TEST_F(CostAccountingTest, AReceiptMovesTheAverageTheLayersTheVarianceAndTheSummary) {
    // Works on the same pool as the cost repository, so each sees what the other has written.
    velmora::db::InventoryRepository inventory(pool_);
    ASSERT_TRUE(inventory.create_item({.sku = "W-1", .name = "Widget", .initial_quantity = dec("10")}));
    cost("W-1", "5");
    const CostLayer opening = layer("W-1", "10", "5", "2025-01-01T00:00:00Z");
    // The receipt: its cost first (against the stock before it), then the stock itself.
    auto averaged = repo().update_average_cost("W-1", dec("10"), dec("8"));
    ASSERT_TRUE(averaged) << error_text(averaged);
    EXPECT_EQ(averaged->average_cost.to_string(), "6.5");
    ASSERT_TRUE(inventory.adjust({.sku = "W-1", .quantity = dec("10"), .reason = "receipt"}));
    // Layers are kept apart from stock and average, so the receipt needs its own layer at its own
    // unit cost of 8.
    const CostLayer received = layer("W-1", "10", "8", "2025-02-01T00:00:00Z");
    // The receipt cost 3 more than standard on each of 10 units, which gives the 30 in the
    // summary. It is dated now and so falls in the current year.
    ASSERT_TRUE(repo().record_variance({.sku = "W-1", .variance_type = velmora::core::VarianceType::Purchase,
                                        .standard_cost = dec("5"), .actual_cost = dec("8"), .quantity = dec("10")}));

    auto summary = repo().get_sku_cost_summary("W-1");
    ASSERT_TRUE(summary && *summary) << error_text(summary);
    EXPECT_EQ((*summary)->quantity_on_hand.to_string(), "20");
    // 20 on hand × the average of 6.5, with the scale of the product.
    EXPECT_EQ((*summary)->total_value.to_string(), "130.0");
    EXPECT_EQ((*summary)->current_year_variance.to_string(), "30");

    // Takes all 10 of the opening layer at 5 and 2 of the received one at 8, for 50 + 16, and
    // leaves 8 in the newer layer.
    auto issued = repo().consume_layers_fifo({.sku = "W-1", .quantity = dec("12")});
    ASSERT_TRUE(issued) << error_text(issued);
    ASSERT_EQ(issued->size(), 2u);
    EXPECT_EQ((*issued)[0].total_cost.to_string(), "50");
    EXPECT_EQ((*issued)[1].total_cost.to_string(), "16");
    EXPECT_EQ(remaining(opening), "0");
    EXPECT_EQ(remaining(received), "8");
    // Valuation reads the stock, not the layers: fifo values at the average.
    auto fifo = repo().get_inventory_valuation(velmora::core::CostMethod::Fifo);
    ASSERT_TRUE(fifo) << error_text(fifo);
    // Consuming layers did not lower the stock, so this is still 20 × 6.5 = 130. The layers alone
    // would give 8 × 8 = 64. Compared by value, since the scale does not matter here.
    EXPECT_EQ(fifo->total_value, dec("130"));
}

// ---- Posting to the ledger ------------------------------------------------------------------

class CostPostingTest : public velmora::testing::LedgerPostingTest<CostAccountingRepository> {};

TEST_F(CostPostingTest, ARecordedReceiptAndALayerIssuePostToTheLedger) {
    open_this_month();
    configure(false, false);
    // The amount posted is the transaction's stored total, 4 × 2.50 = 10.00, and its id links the
    // two sides: posting takes only the id.
    auto receipt = repo().record_transaction({.sku = "W-1",
                                              .transaction_type = CostTransactionType::Receipt,
                                              .quantity = dec("4"),
                                              .unit_cost = dec("2.50")});
    ASSERT_TRUE(receipt) << error_text(receipt);
    auto in = gl_->auto_post_cost_transaction(receipt->id);
    ASSERT_TRUE(in) << error_text(in);
    ASSERT_EQ(in->lines.size(), 2u);
    // A receipt debits 1200 and credits 5010 with the same amount, so the entry balances. The
    // debit line comes first, which the index-based checks here and below depend on.
    EXPECT_EQ(in->lines[0].account_number, "1200");
    EXPECT_EQ(in->lines[0].debit_amount.to_string(), "10.00");
    EXPECT_EQ(in->lines[1].account_number, "5010");
    EXPECT_EQ(in->lines[1].credit_amount.to_string(), "10.00");
    EXPECT_EQ(in->description, "Inventory Cost " + receipt->id.to_string());

    // The issue below draws on this layer, and its unit cost of 2.50 sets the cost of the unit
    // issued.
    ASSERT_TRUE(repo().create_layer({.sku = "W-1", .quantity = dec("4"), .unit_cost = dec("2.50")}));
    auto issued = repo().consume_layers_fifo({.sku = "W-1", .quantity = dec("1")});
    ASSERT_TRUE(issued && issued->size() == 1u) << error_text(issued);
    // Transactions journaled by a layer consumption post in the same way as ones recorded
    // directly, through their id.
    auto out = gl_->auto_post_cost_transaction((*issued)[0].id);
    ASSERT_TRUE(out) << error_text(out);
    // An issue reverses the accounts of a receipt: 5010 is debited with 1 × 2.50 and 1200 takes
    // the credit.
    EXPECT_EQ(out->lines[0].account_number, "5010");
    EXPECT_EQ(out->lines[0].debit_amount.to_string(), "2.50");
    EXPECT_EQ(out->lines[1].account_number, "1200");
}

}  // namespace
