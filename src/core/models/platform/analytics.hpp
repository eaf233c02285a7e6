// The records of the analytics reports: reporting periods and bucket sizes with their lenient
// text readers, the query that carries them to storage, the date range of a period and its bound
// text, the result records and the pure rules behind the figures (growth, forecast bounds,
// demand per item). Not the SQL (db/repos/platform/analytics) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

enum class TimePeriod : std::uint8_t {
    Today, Yesterday, Last7Days, Last30Days, ThisMonth, LastMonth,
    ThisQuarter, LastQuarter, ThisYear, LastYear, AllTime
};

enum class TimeGranularity : std::uint8_t { Hour, Day, Week, Month, Quarter, Year };

enum class DemandTrend : std::uint8_t { Rising, Stable, Falling };

// "rising", "stable", "falling".
std::string_view demand_trend_text(DemandTrend trend) noexcept;

// The caller's period text, lower-cased by the Unicode rules and matched whole; a text that
// names no period is Last30Days, so a report never fails on its period.
TimePeriod parse_time_period(std::string_view text);
// As parse_time_period; an unknown word is Day.
TimeGranularity parse_time_granularity(std::string_view text);

struct AnalyticsQuery {
    std::optional<TimePeriod> period;
    std::optional<TimeGranularity> granularity;
    std::optional<std::uint32_t> limit;
};

// Absent texts stay absent; present ones are read leniently (never fails).
AnalyticsQuery build_analytics_query(const std::optional<std::string>& period,
                                     const std::optional<std::string>& granularity,
                                     std::optional<std::uint32_t> limit);

// Both ends inclusive unless a report says otherwise.
struct DateRange {
    Timestamp start;
    Timestamp end;
    friend bool operator==(const DateRange&, const DateRange&) = default;
};

// The range of `period` at the instant `now` (absent: the last 30 days). Rolling windows
// subtract exact seconds and keep now's time of day; the quarter periods and LastYear are
// rolling too, not calendar ones. Yesterday and LastMonth end at 23:59:59 with no fraction.
DateRange period_date_range(std::optional<TimePeriod> period, Timestamp now);
// As above at the current UTC instant.
DateRange period_date_range(const AnalyticsQuery& query);
// The range of the same length that ends where `current` starts (its end is exclusive).
DateRange previous_date_range(const DateRange& current);

// The text a report binds for an instant: RFC 3339, "+00:00", 0, 3, 6 or 9 fraction digits.
// Compared with the stored created_at texts as plain text.
std::string bound_text(Timestamp t);

// ---- Sales ------------------------------------------------------------------------------------

struct SalesSummary {
    Decimal total_revenue;
    Decimal average_order_value;
    std::int64_t order_count = 0;
    std::int64_t items_sold = 0;
    std::int64_t unique_customers = 0;
    Timestamp period_start;
    Timestamp period_end;
    // Absent only when the change leaves the decimal range.
    std::optional<Decimal> revenue_growth_percent;
    std::optional<Decimal> order_growth_percent;
};

// (current - previous) / previous x 100, exactly; from a zero previous revenue, 100 when the
// current is not zero, else 0. Absent when the quotient leaves the decimal range.
std::optional<Decimal> revenue_growth_percent(const Decimal& current, const Decimal& previous);
// The same rule over counts, computed in double precision.
std::optional<Decimal> order_growth_percent(std::int64_t current, std::int64_t previous);

struct RevenueByPeriod {
    std::string period;
    Decimal revenue;
    std::int64_t order_count = 0;
    Timestamp period_start;
};

// ---- Revenue forecast ---------------------------------------------------------------------------

// A list longer than this would be the same element repeated until memory runs out.
inline constexpr std::uint32_t kMaxForecastPeriods = 10000;

struct RevenueForecast {
    std::string period;
    Decimal forecasted_revenue;
    Decimal lower_bound;
    Decimal upper_bound;
    Decimal confidence_level;
    std::uint32_t based_on_periods = 0;
};

// The look-back window of a granularity in days: 90 for Day, 180 for Week, 365 otherwise.
std::int64_t forecast_window_days(TimeGranularity granularity) noexcept;

// ValidationError "periods_ahead must not exceed 10000" above kMaxForecastPeriods.
Result<void> check_forecast_periods(std::uint32_t periods_ahead);

// `periods_ahead` equal elements "Period +1".. around `average`: bounds x 0.85 and x 1.15,
// confidence 0.8, based_on_periods the window in days / 30. ValidationError above
// kMaxForecastPeriods, or when a bound leaves the decimal range.
Result<std::vector<RevenueForecast>> build_revenue_forecast(const Decimal& average, std::uint32_t periods_ahead,
                                                            TimeGranularity granularity);

// ---- Returns ----------------------------------------------------------------------------------

struct ReturnReasonCount {
    std::string reason;
    std::int64_t count = 0;
    Decimal percentage;
};

struct ReturnedProduct {
    std::string sku;
    std::string name;
    std::int64_t units_returned = 0;
    std::int64_t units_sold = 0;
    Decimal return_rate_percent;
};

struct ReturnMetrics {
    std::int64_t total_returns = 0;
    Decimal return_rate_percent;
    Decimal total_refunded;
    std::vector<ReturnReasonCount> returns_by_reason;
    std::vector<ReturnedProduct> top_returned_products;
};

// part x 100 / whole as an exact decimal quotient; 0 when whole is 0 or less.
Decimal percent_of(std::int64_t part, std::int64_t whole);

// ---- Products and customers ---------------------------------------------------------------------

struct TopProduct {
    std::optional<Uuid> product_id;
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    Decimal revenue;
    std::int64_t order_count = 0;
    Decimal average_price;
};

struct ProductPerformance {
    Uuid product_id;
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    Decimal revenue;
    // No earlier period is read for products: these stay zero.
    std::int64_t previous_units_sold = 0;
    Decimal previous_revenue;
    Decimal units_growth_percent;
    Decimal revenue_growth_percent;
};

// The product's row without the price figures; a missing product id becomes a new random one.
ProductPerformance product_performance_from(TopProduct top);

struct CustomerMetrics {
    std::int64_t total_customers = 0;
    std::int64_t new_customers = 0;
    std::int64_t returning_customers = 0;
    Decimal average_lifetime_value;
    Decimal average_orders_per_customer;
};

struct TopCustomer {
    Uuid customer_id;
    std::string email;
    std::string name;
    Decimal total_spent;
    std::int64_t order_count = 0;
    Decimal average_order_value;
    std::optional<Timestamp> first_order;
    std::optional<Timestamp> last_order;
};

// ---- Inventory ----------------------------------------------------------------------------------

struct InventoryHealth {
    std::int64_t total_skus = 0;
    std::int64_t in_stock_skus = 0;
    std::int64_t low_stock_skus = 0;
    std::int64_t out_of_stock_skus = 0;
    Decimal total_value;
};

struct LowStockItem {
    std::string sku;
    std::string name;
    Decimal on_hand;
    Decimal allocated;
    Decimal available;
    std::optional<Decimal> reorder_point;
    std::optional<Decimal> average_daily_sales;
    std::optional<Decimal> days_of_stock;
};

// The threshold of low_stock_items when none is given.
inline constexpr std::int64_t kDefaultLowStockThreshold = 10;

struct InventoryMovement {
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    std::int64_t units_received = 0;
    std::int64_t units_returned = 0;
    std::int64_t units_adjusted = 0;
    std::int64_t net_change = 0;
};

struct DemandForecast {
    std::string sku;
    std::string name;
    Decimal average_daily_demand;
    Decimal forecasted_demand;
    Decimal confidence;
    Decimal current_stock;
    std::optional<std::int32_t> days_until_stockout;
    std::optional<Decimal> recommended_reorder_qty;
    DemandTrend trend = DemandTrend::Stable;
};

// The figures of one item from its average daily sales and its current stock as the engine
// computed them in floating point: both carried over exactly (a value that is not finite or
// does not fit reads 0); days of stock truncated toward zero and held at the 32-bit limits; a
// reorder of 30 days' demand when fewer than 14 days remain; the trend by the level of the
// average (above 1 rising, below 0.5 falling). An exact product beyond the decimal range fails.
Result<DemandForecast> demand_forecast_from(std::string sku, std::string name, double average_daily,
                                            double current_stock, std::uint32_t days_ahead);

// ---- Orders -------------------------------------------------------------------------------------

struct OrderStatusBreakdown {
    std::int64_t pending = 0;
    std::int64_t confirmed = 0;
    std::int64_t processing = 0;
    std::int64_t shipped = 0;
    std::int64_t delivered = 0;
    std::int64_t cancelled = 0;
    std::int64_t refunded = 0;
    std::int64_t total = 0;
};

// Adds `count` orders stored under `status` to the total and, when the text is one of the
// seven stored status words byte for byte, to that word's figure.
void add_status_count(OrderStatusBreakdown& breakdown, std::string_view status, std::int64_t count);

struct FulfillmentMetrics {
    // No timing is recorded for orders: these stay absent.
    std::optional<Decimal> avg_time_to_ship_hours;
    std::optional<Decimal> avg_time_to_deliver_hours;
    std::optional<Decimal> on_time_shipping_percent;
    std::optional<Decimal> on_time_delivery_percent;
    std::int64_t shipped_today = 0;
    std::int64_t awaiting_shipment = 0;
};

}  // namespace velmora::core
