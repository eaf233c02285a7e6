// Tests of the cost-accounting store on real SQLite files: the SKU filter's LIKE substring and
// paging, the last-cost update, a busy average update retried, and the SKU cost summary with
// its current-year variances.
#include "db/repos/cost_accounting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::ItemCost;
using velmora::db::CostAccountingRepository;
using velmora::primitives::Decimal;

// The parse result is dereferenced unchecked, so pass only literals that are known to parse.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    // A success yields a marker string, so comparing it with an expected message fails readably
    // instead of reading an error that is not there.
    return r ? std::string("<success>") : r.error().message();
}

class CostAccountingTest : public velmora::testing::RepositoryTest<CostAccountingRepository> {
protected:
    // Goes through the repository, so the row gets its own starting values: the average cost
    // begins equal to the standard cost. A failed ASSERT here leaves only this helper, not the
    // calling test.
    void cost(const std::string& sku, std::string_view standard = "1") {
        auto r = repo().set_item_cost({.sku = sku, .standard_cost = dec(standard)});
        ASSERT_TRUE(r) << error_text(r);
    }
    // Writes the inventory rows directly. OR IGNORE lets repeated calls share location 1, and the
    // balance finds its item id by SKU. Both arguments are pasted into the SQL, so they must not
    // contain a quote.
    void stock(const std::string& sku, const std::string& qty) {
        exec("INSERT OR IGNORE INTO inventory_locations (id, code, name) VALUES (1, 'L1', 'L1')");
        exec("INSERT INTO inventory_items (sku, name) VALUES ('" + sku + "', 'x')");
        exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand) SELECT id, 1, '" + qty +
             "' FROM inventory_items WHERE sku = '" + sku + "'");
    }
    std::vector<std::string> skus(const velmora::core::ItemCostFilter& filter) {
        auto r = repo().list_item_costs(filter);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed
        // listing returns an empty vector but still marks the test as failed.
        EXPECT_TRUE(r) << error_text(r);
        std::vector<std::string> out;
        if (r) for (const ItemCost& c : *r) out.push_back(c.sku);
        return out;
    }
};

TEST_F(CostAccountingTest, TheSkuFilterIsALikeSubstringSortedBySku) {
    // Inserted out of order, so the sorted results below cannot come from insertion order.
    for (const char* sku : {"xa-1", "AB1", "a_1", "b-2", "A1"}) cost(sku);
    // "_" stays a wildcard and ASCII letters fold.
    EXPECT_EQ(skus({.sku = "a_1"}), (std::vector<std::string>{"AB1", "a_1", "xa-1"}));
    // The order is by byte, not by folded letter: upper case comes before lower case, so "AB1"
    // precedes "a_1".
    EXPECT_EQ(skus({}), (std::vector<std::string>{"A1", "AB1", "a_1", "b-2", "xa-1"}));
    // Offset 1 skips "A1", then the limit takes the next two.
    EXPECT_EQ(skus({.limit = 2, .offset = 1}), (std::vector<std::string>{"AB1", "a_1"}));
    // A limit of zero means no rows, not unlimited rows.
    EXPECT_TRUE(skus({.limit = 0}).empty());
    exec("UPDATE item_costs SET cost_method = 'FIFO' WHERE sku = 'b-2'");
    // The stored method text is matched by exact case, unlike the SKU filter.
    EXPECT_EQ(skus({.cost_method = velmora::core::CostMethod::Fifo}), (std::vector<std::string>{}));
    exec("UPDATE item_costs SET cost_method = 'fifo' WHERE sku = 'b-2'");
    EXPECT_EQ(skus({.cost_method = velmora::core::CostMethod::Fifo}), (std::vector<std::string>{"b-2"}));
}

TEST_F(CostAccountingTest, LastCostMovesAloneAndNeedsARow) {
    cost("W-1", "4");
    auto r = repo().update_last_cost("W-1", dec("7.50"));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->last_cost.to_string(), "7.50");
    EXPECT_EQ(r->average_cost.to_string(), "4");
    EXPECT_EQ(error_text(repo().update_last_cost("nope", dec("1"))), "Record not found");
}

TEST_F(CostAccountingTest, ABusyAverageUpdateWaitsForTheOtherWriter) {
    stock("W-1", "10");
    cost("W-1", "5");
    // IMMEDIATE takes SQLite's write lock at once, without needing a write first, so the update
    // below meets a busy database.
    exec("BEGIN IMMEDIATE");
    // The COMMIT needs a thread of its own because this one is blocked inside the update until the
    // lock goes.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exec("COMMIT");
    });
    auto r = repo().update_average_cost("W-1", dec("10"), dec("8"));
    // Join before any ASSERT: an early return would destroy a joinable thread and terminate the
    // process.
    release.join();
    ASSERT_TRUE(r) << error_text(r);
    // Weighted by quantity: (10 × 5 + 10 × 8) / 20 = 6.5.
    EXPECT_EQ(r->average_cost.to_string(), "6.5");
    EXPECT_EQ(r->last_cost.to_string(), "8");
}

TEST_F(CostAccountingTest, TheSummaryAddsOnlyThisYearsVariances) {
    stock("W-1", "4");
    cost("W-1", "2.50");
    // Sets the average apart from the standard cost, so the total shows which one is used: 4 × 3 =
    // 12, not 4 × 2.50 = 10.
    exec("UPDATE item_costs SET average_cost = '3' WHERE sku = 'W-1'");
    const char* insert = "INSERT INTO cost_variances (id, sku, variance_type, standard_cost, actual_cost, quantity, "
                         "variance_amount, variance_percent, total_variance, variance_date, created_at) VALUES ";
    // SQLite fills in the current year, so the dates near both ends of it hold whenever the test
    // runs.
    exec(std::string(insert) + "('v1', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '1.25', "
                               "strftime('%Y-01-05T00:00:00Z', 'now'), 'now')");
    exec(std::string(insert) + "('v2', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '2', "
                               "strftime('%Y-12-30T00:00:00Z', 'now'), 'now')");
    exec(std::string(insert) + "('v3', 'W-1', 'purchase_price', '1', '2', '1', '1', '100', '100', "
                               "'2001-06-01T00:00:00Z', 'now')");
    auto s = repo().get_sku_cost_summary("W-1");
    ASSERT_TRUE(s) << error_text(s);
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->quantity_on_hand.to_string(), "4");
    EXPECT_EQ((*s)->standard_cost.to_string(), "2.50");
    EXPECT_EQ((*s)->total_value.to_string(), "12");
    // 1.25 + 2 from total_variance; the 2001 row would have made it 103.25.
    EXPECT_EQ((*s)->current_year_variance.to_string(), "3.25");
    // A cost without an inventory item has no summary.
    cost("ghost");
    auto none = repo().get_sku_cost_summary("ghost");
    // Absence is a successful result holding an empty optional, not an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

}  // namespace
