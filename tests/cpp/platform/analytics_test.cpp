// Tests of the analytics rules and reports: date ranges at chosen instants, the lenient period
// texts, the demand figures of an item stocked at two locations, and side statements that fail
// on a database missing a table, each keeping its own zero rule.
#include "db/repos/platform/analytics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::AnalyticsQuery;
using velmora::core::DateRange;
using velmora::core::Decimal;
using velmora::core::TimeGranularity;
using velmora::core::TimePeriod;
using velmora::core::Timestamp;
using velmora::db::AnalyticsRepository;
using velmora::testing::error_text;

// Checks the analytics rules in two layers. Some tests call pure functions with chosen instants,
// texts and numbers, so their results do not hang on the clock; the others plant rows by raw SQL
// and run the repository's reports, with row times taken from the current clock because the
// reports measure their ranges from now. Two tests drop tables to make single statements fail, and
// the order of steps matters there: rows go in first, then foreign keys are switched off, then the
// tables go.
Timestamp at(const char* text) { return *velmora::core::parse_rfc3339(text); }

// Comparing times as text also checks how the fraction is written: .250 keeps three digits, and a
// whole second has none.
std::string text(Timestamp t) { return velmora::core::bound_text(t); }

struct RangeCase {
    const char* now;
    TimePeriod period;
    const char* start;
    const char* end;
};

class PeriodRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PeriodRangeTest, StartsAndEndsWhereTheCalendarSays) {
    const RangeCase& c = GetParam();
    const DateRange r = velmora::core::period_date_range(c.period, at(c.now));
    EXPECT_EQ(text(r.start), c.start);
    EXPECT_EQ(text(r.end), c.end);
}

// LastMonth and Yesterday end at 23:59:59 of their last day, while the other periods here end at
// the given instant, fraction included. The rolling periods count days, not calendar units: from
// 2024-03-01, seven days back is 02-23 because February has 29 days, LastQuarter is 90 days back
// at 2023-12-02, and LastYear is 365 days back at 2023-03-02, a day late because the span holds a
// leap day.
INSTANTIATE_TEST_SUITE_P(
    Calendar, PeriodRangeTest,
    ::testing::Values(
        RangeCase{"2025-01-01T08:30:00.250+00:00", TimePeriod::ThisYear, "2025-01-01T00:00:00+00:00",
                  "2025-01-01T08:30:00.250+00:00"},
        RangeCase{"2025-01-01T08:30:00.250+00:00", TimePeriod::ThisMonth, "2025-01-01T00:00:00+00:00",
                  "2025-01-01T08:30:00.250+00:00"},
        RangeCase{"2025-01-01T08:30:00+00:00", TimePeriod::LastMonth, "2024-12-01T00:00:00+00:00",
                  "2024-12-31T23:59:59+00:00"},
        RangeCase{"2025-01-01T08:30:00+00:00", TimePeriod::Yesterday, "2024-12-31T00:00:00+00:00",
                  "2024-12-31T23:59:59+00:00"},
        RangeCase{"2024-03-01T00:00:01+00:00", TimePeriod::LastMonth, "2024-02-01T00:00:00+00:00",
                  "2024-02-29T23:59:59+00:00"},
        RangeCase{"2023-03-01T12:00:00+00:00", TimePeriod::LastMonth, "2023-02-01T00:00:00+00:00",
                  "2023-02-28T23:59:59+00:00"},
        RangeCase{"2024-03-01T12:00:00.000001+00:00", TimePeriod::Last7Days, "2024-02-23T12:00:00.000001+00:00",
                  "2024-03-01T12:00:00.000001+00:00"},
        RangeCase{"2024-03-01T12:00:00+00:00", TimePeriod::LastQuarter, "2023-12-02T12:00:00+00:00",
                  "2024-03-01T12:00:00+00:00"},
        RangeCase{"2024-03-01T12:00:00+00:00", TimePeriod::LastYear, "2023-03-02T12:00:00+00:00",
                  "2024-03-01T12:00:00+00:00"},
        RangeCase{"2024-03-01T12:00:00+00:00", TimePeriod::AllTime, "2000-01-01T00:00:00+00:00",
                  "2024-03-01T12:00:00+00:00"},
        RangeCase{"2024-03-01T12:00:00+00:00", TimePeriod::Today, "2024-03-01T00:00:00+00:00",
                  "2024-03-01T12:00:00+00:00"}));

TEST(PeriodRange, AbsentIsThirtyDaysAndThePreviousRangeEndsAtTheStart) {
    const Timestamp now = at("2024-03-31T10:00:00.123456789+00:00");
    const DateRange r = velmora::core::period_date_range(std::nullopt, now);
    EXPECT_EQ(r, velmora::core::period_date_range(TimePeriod::Last30Days, now));
    // Thirty days before 31 March is 1 March, with the nanoseconds kept.
    EXPECT_EQ(text(r.start), "2024-03-01T10:00:00.123456789+00:00");
    // The previous range has the same length and touches this one: thirty days before 1 March is
    // 31 January in a leap year, and its end equals the start of the later range.
    const DateRange p = velmora::core::previous_date_range(r);
    EXPECT_EQ(text(p.start), "2024-01-31T10:00:00.123456789+00:00");
    EXPECT_EQ(p.end, r.start);
}

TEST(PeriodText, IsLowerCasedAndMatchedWhole) {
    using velmora::core::parse_time_granularity;
    using velmora::core::parse_time_period;
    EXPECT_EQ(parse_time_period("LAST_7_DAYS"), TimePeriod::Last7Days);
    EXPECT_EQ(parse_time_period("AllTime"), TimePeriod::AllTime);
    // Hyphens are not taken for underscores and blanks are not trimmed; text that matches no
    // period falls back to thirty days instead of failing.
    EXPECT_EQ(parse_time_period("last-7-days"), TimePeriod::Last30Days);
    EXPECT_EQ(parse_time_period(" today"), TimePeriod::Last30Days);
    EXPECT_EQ(parse_time_period(""), TimePeriod::Last30Days);
    // The Kelvin sign lower-cases to "k" by the Unicode rules.
    EXPECT_EQ(parse_time_granularity("WEE\u212ALY"), TimeGranularity::Week);
    EXPECT_EQ(parse_time_granularity("fortnight"), TimeGranularity::Day);
    // Absent stays absent in the query, unlike unknown text, which the parser turns into a period.
    EXPECT_FALSE(velmora::core::build_analytics_query(std::nullopt, std::nullopt, std::nullopt).period);
}

TEST(DemandFigures, TruncateAndHoldDaysOfStockAtTheLimits) {
    // A stock of 1e12 at 0.4 a day lasts 2.5e12 days, beyond a 32-bit integer, so the figure stops
    // at 2147483647; with that much in hand no reorder is advised.
    auto f = velmora::core::demand_forecast_from("S", "N", 0.4, 1e12, 7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->days_until_stockout, 2147483647);
    EXPECT_FALSE(f->recommended_reorder_qty);
    EXPECT_EQ(f->trend, velmora::core::DemandTrend::Falling);
    // Stock may be negative: -3.5 at one a day gives -3, cut towards zero where rounding down
    // would give -4. The reorder quantity is thirty days of demand whatever the horizon, here 30
    // for a horizon of 0, while the forecast demand follows the horizon and is zero.
    auto g = velmora::core::demand_forecast_from("S", "N", 1.0, -3.5, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->days_until_stockout, -3);
    EXPECT_EQ(g->recommended_reorder_qty->to_string(), "30");
    EXPECT_EQ(g->forecasted_demand, Decimal());
    EXPECT_EQ(g->trend, velmora::core::DemandTrend::Stable);
}

class AnalyticsTest : public velmora::testing::RepositoryTest<AnalyticsRepository> {
protected:
    // An hour back lies inside a thirty-day range and before the instant at which a report is run.
    std::string recent() { return text(Timestamp::now().plus_seconds(-3600)); }
};

TEST_F(AnalyticsTest, DemandSumsSalesOnceAndStockOverEveryLocation) {
    exec("INSERT INTO inventory_items (id, sku, name) VALUES (1, 'TWO', 'Two places')");
    // Two balances and two sales for one item: joining them row by row would count the sales
    // twice. Free stock is (10 - 2) + (7 - 0) = 15.
    exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated) "
         "VALUES (1, 1, '10', '2'), (1, 2, '7', '0')");
    // Sales are stored as negative quantities; 30 + 15 over 30 days is 1.5 a day, so 15 in stock
    // lasts 10 days and thirty days of demand is 45.0.
    exec("INSERT INTO inventory_transactions (item_id, transaction_type, quantity, created_at) VALUES "
         "(1, 'sale', '-30', '" + recent() + "'), (1, 'sale', '-15', '" + recent() + "')");
    auto rows = repo().demand_forecast(std::nullopt, 30);
    ASSERT_TRUE(rows) << error_text(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].average_daily_demand.to_string(), "1.5");
    EXPECT_EQ((*rows)[0].current_stock.to_string(), "15");
    EXPECT_EQ((*rows)[0].days_until_stockout, 10);
    EXPECT_EQ((*rows)[0].recommended_reorder_qty->to_string(), "45.0");
}

TEST_F(AnalyticsTest, FailingSideStatementsKeepTheirOwnZeroRule) {
    exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('c1', 'a@example.com', 'A', 'B')");
    exec("INSERT INTO returns (id, order_id, customer_id, reason, created_at) VALUES "
         "('r1', 'o1', 'c1', 'damaged', '" + recent() + "'), ('r2', 'o2', 'c1', 'damaged', '" + recent() + "')");
    // With foreign keys enforced, SQLite deletes a table's rows before dropping it and may refuse
    // the drop when other rows refer to them.
    exec("PRAGMA foreign_keys = OFF");
    exec("DROP TABLE order_items");
    exec("DROP TABLE orders");
    const AnalyticsQuery query{};

    // Customers: the order figures read zero, the customer counts still come.
    auto customers = repo().customer_metrics(query);
    ASSERT_TRUE(customers) << error_text(customers);
    EXPECT_EQ(customers->total_customers, 1);
    EXPECT_EQ(customers->returning_customers, 0);
    EXPECT_TRUE(customers->average_lifetime_value.is_zero());

    // Fulfilment: both counts read zero.
    auto fulfilment = repo().fulfillment_metrics(query);
    ASSERT_TRUE(fulfilment) << error_text(fulfilment);
    EXPECT_EQ(fulfilment->awaiting_shipment, 0);

    // Forecast: no history, so zero forecasts.
    auto forecast = repo().revenue_forecast(2, TimeGranularity::Month);
    ASSERT_TRUE(forecast) << error_text(forecast);
    EXPECT_TRUE((*forecast)[1].forecasted_revenue.is_zero());

    // Returns: a failed order count is taken as one order, but the product list fails the report.
    auto returns = repo().return_metrics(query);
    EXPECT_EQ(error_text(returns), "Database error: no such table: order_items");

    // The main statements of the sales reports fail them.
    EXPECT_EQ(error_text(repo().sales_summary(query)), "Database error: no such table: orders");
    EXPECT_EQ(error_text(repo().order_status_breakdown(query)), "Database error: no such table: orders");
}

TEST_F(AnalyticsTest, ReturnRateOfAFailedOrderCountIsReturnsTimesHundred) {
    exec("INSERT INTO returns (id, order_id, customer_id, reason, created_at) VALUES "
         "('r1', 'o1', 'c1', 'damaged', '" + recent() + "'), ('r2', 'o2', 'c1', 'worn', '" + recent() + "')");
    exec("PRAGMA foreign_keys = OFF");
    exec("DROP TABLE orders");
    // The returned-products statement reads order_items only, which still exists.
    auto m = repo().return_metrics(AnalyticsQuery{});
    ASSERT_TRUE(m) << error_text(m);
    EXPECT_EQ(m->total_returns, 2);
    EXPECT_EQ(m->return_rate_percent, Decimal::from_int64(200));
    ASSERT_EQ(m->returns_by_reason.size(), 2u);
    // A reason's share is of the returns, one of two here, so the failed order count does not
    // touch it.
    EXPECT_EQ(m->returns_by_reason[0].percentage, Decimal::from_int64(50));
}

TEST_F(AnalyticsTest, SalesSummaryBatchRefusesMoreThanAThousandBeforeRunningAny) {
    // The count alone decides: 1001 default queries are refused, one above the limit, while an
    // empty batch succeeds with an empty list.
    EXPECT_EQ(error_text(repo().sales_summary_batch(std::vector<AnalyticsQuery>(1001))),
              "Validation error: Batch size 1001 exceeds maximum of 1000");
    auto none = repo().sales_summary_batch({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('c1', 'a@example.com', 'A', 'B')");
    // Stamped now, so the order is today's whatever the time of day (an hour old, it is
    // yesterday's during the first hour of a day).
    exec("INSERT INTO orders (id, order_number, customer_id, total_amount, created_at) VALUES "
         "('o1', 'N1', 'c1', '150', '" + text(Timestamp::now()) + "')");
    std::vector<AnalyticsQuery> queries{{.period = TimePeriod::Today}, {.period = TimePeriod::Yesterday}};
    auto both = repo().sales_summary_batch(queries);
    ASSERT_TRUE(both) << error_text(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].order_count, 1);
    EXPECT_EQ((*both)[1].order_count, 0);
    // Nothing was sold in the range before today's, so the rule for a zero base gives 100 rather
    // than dividing by zero.
    EXPECT_EQ((*both)[0].revenue_growth_percent, Decimal::from_int64(100));
}

TEST(SalesGrowth, ComparesWithThePreviousRevenueExactly) {
    using velmora::core::revenue_growth_percent;
    EXPECT_EQ(revenue_growth_percent(Decimal::from_int64(150), Decimal::from_int64(100)), Decimal::from_int64(50));
    // With a base of zero the growth is 100 when there is revenue now and 0 when there is none.
    EXPECT_EQ(revenue_growth_percent(Decimal::from_int64(10), Decimal()), Decimal::from_int64(100));
    EXPECT_EQ(revenue_growth_percent(Decimal(), Decimal()), Decimal());
    // Beyond the decimal range the growth is left absent rather than failing the summary.
    const Decimal huge = *Decimal::parse("79228162514264337593543950335");
    // The smallest step at 28 places; dividing the largest 96-bit value by it gives a quotient far
    // outside the type's range.
    const Decimal tiny = *Decimal::parse("0.0000000000000000000000000001");
    EXPECT_FALSE(revenue_growth_percent(huge, tiny));
    EXPECT_EQ(velmora::core::order_growth_percent(3, 2), Decimal::from_int64(50));
}

}  // namespace
