// The Python classes of analytics: `Analytics` with its fourteen reports and the fourteen result
// snapshots. Decimals reach Python as floats, counts as whole ints. Not the SQL
// (db/repos/platform/analytics) nor the period rules (core/models/platform/analytics).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/platform/analytics.hpp"
#include "db/backend.hpp"
#include "db/repos/platform/analytics.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

using OptText = std::optional<std::string>;
using OptCount = std::optional<std::uint32_t>;

// Money is held as `double` and counts as 64-bit integers. The floats suit display and charts;
// exact decimal arithmetic is no longer possible once a value is in this form.
struct SalesSummaryData {
    double total_revenue = 0;
    std::int64_t order_count = 0;
    double average_order_value = 0;
    std::int64_t items_sold = 0;
    std::int64_t unique_customers = 0;
    static const ClassDef& py_class() { return sales_summary_class(); }
};

// One time bucket. `period` is the label as the repository supplies it, while `period_start` is an
// RFC3339 timestamp, the better of the two for sorting or joining.
struct RevenueByPeriodData {
    std::string period;
    double revenue = 0;
    std::int64_t order_count = 0;
    std::string period_start;
    static const ClassDef& py_class() { return revenue_by_period_class(); }
};

// `product_id` may be empty, unlike the one in `ProductPerformanceData`, so Python code can't rely
// on it as a key for each row; `sku` and `name` are always strings.
struct TopProductData {
    std::optional<std::string> product_id;
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    double revenue = 0;
    std::int64_t order_count = 0;
    static const ClassDef& py_class() { return top_product_class(); }
};

// Carries the current and the previous period side by side. The growth figures arrive already
// computed, so any rule for a previous value of zero belongs to the report, not to this struct.
struct ProductPerformanceData {
    std::string product_id;
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    double revenue = 0;
    std::int64_t previous_units_sold = 0;
    double previous_revenue = 0;
    double units_growth_percent = 0;
    double revenue_growth_percent = 0;
    static const ClassDef& py_class() { return product_performance_class(); }
};

// The two averages are floats even though one of them describes orders, because orders per
// customer is a ratio and rarely whole.
struct CustomerMetricsData {
    std::int64_t total_customers = 0;
    std::int64_t new_customers = 0;
    std::int64_t returning_customers = 0;
    double average_lifetime_value = 0;
    double average_orders_per_customer = 0;
    static const ClassDef& py_class() { return customer_metrics_class(); }
};

// Holds a customer's name and email in clear text, so logging or dumping these snapshots exposes
// personal data.
struct TopCustomerData {
    std::string customer_id;
    std::string name;
    std::string email;
    std::int64_t order_count = 0;
    double total_spent = 0;
    double average_order_value = 0;
    static const ClassDef& py_class() { return top_customer_class(); }
};

// Describes stock as a whole rather than for a period. The counts are copied as reported; nothing
// here enforces that the in-stock, low and out-of-stock figures add up to `total_skus`.
struct InventoryHealthData {
    std::int64_t total_skus = 0;
    std::int64_t in_stock_skus = 0;
    std::int64_t low_stock_skus = 0;
    std::int64_t out_of_stock_skus = 0;
    double total_value = 0;
    static const ClassDef& py_class() { return inventory_health_class(); }
};

// Quantities are floats here, not integers, because the core type keeps them as decimals. The last
// three fields can be empty, which is different from zero: an empty `days_of_stock` means no
// figure, while 0 is a figure.
struct LowStockItemData {
    std::string sku;
    std::string name;
    double on_hand = 0;
    double allocated = 0;
    double available = 0;
    std::optional<double> reorder_point;
    std::optional<double> average_daily_sales;
    std::optional<double> days_of_stock;
    static const ClassDef& py_class() { return low_stock_item_class(); }
};

// Unit counts here are whole numbers, unlike the decimal quantities of `LowStockItemData`, so the
// two snapshots can't be compared field by field without a conversion in Python.
struct InventoryMovementData {
    std::string sku;
    std::string name;
    std::int64_t units_sold = 0;
    std::int64_t units_received = 0;
    std::int64_t units_returned = 0;
    std::int64_t units_adjusted = 0;
    std::int64_t net_change = 0;
    static const ClassDef& py_class() { return inventory_movement_class(); }
};

// One fixed counter for each status, not a map. A new order status therefore needs a new member
// here, a line in `order_status_breakdown` and a `.field` entry before Python can see it.
struct OrderStatusBreakdownData {
    std::int64_t pending = 0;
    std::int64_t confirmed = 0;
    std::int64_t processing = 0;
    std::int64_t shipped = 0;
    std::int64_t delivered = 0;
    std::int64_t cancelled = 0;
    std::int64_t refunded = 0;
    static const ClassDef& py_class() { return order_status_breakdown_class(); }
};

// The averages and percentages are optional so that "nothing to measure" stays apart from a real
// 0. The two counts are always present and start at zero.
struct FulfillmentMetricsData {
    std::optional<double> avg_time_to_ship_hours;
    std::optional<double> avg_time_to_deliver_hours;
    std::optional<double> on_time_shipping_percent;
    std::optional<double> on_time_delivery_percent;
    std::int64_t shipped_today = 0;
    std::int64_t awaiting_shipment = 0;
    static const ClassDef& py_class() { return fulfillment_metrics_class(); }
};

// Mixes a count, a percentage and a money amount; the last two are both floats, so only the names
// tell their units apart.
struct ReturnMetricsData {
    std::int64_t total_returns = 0;
    double return_rate_percent = 0;
    double total_refunded = 0;
    static const ClassDef& py_class() { return return_metrics_class(); }
};

// `days_until_stockout` and `recommended_reorder_qty` can be empty, and callers must test for that
// before doing arithmetic. `trend` is text taken from an enum, so it has a closed set of values.
struct DemandForecastData {
    std::string sku;
    std::string name;
    double average_daily_demand = 0;
    double forecasted_demand = 0;
    double confidence = 0;
    double current_stock = 0;
    std::optional<std::int32_t> days_until_stockout;
    std::optional<double> recommended_reorder_qty;
    std::string trend;
    static const ClassDef& py_class() { return demand_forecast_class(); }
};

// The forecast is a value with a lower and an upper bound. `based_on_periods` is an unsigned
// 32-bit count, matching the core type, where the other snapshots use signed 64-bit counts.
struct RevenueForecastData {
    std::string period;
    double forecasted_revenue = 0;
    double lower_bound = 0;
    double upper_bound = 0;
    double confidence_level = 0;
    std::uint32_t based_on_periods = 0;
    static const ClassDef& py_class() { return revenue_forecast_class(); }
};

// Turns a vector of core rows into a vector of snapshots of the same length and order. `Out` has
// to be named by the caller, while `In` and `F` are deduced. The vector is taken by value, so
// callers move it in and give up its contents; an empty vector gives an empty result.
template <class Out, class In, class F>
std::vector<Out> map_rows(std::vector<In> rows, F&& convert) {
    std::vector<Out> out;
    // The final size is known, so a single allocation is enough and no finished snapshot has to be
    // relocated while the list grows.
    out.reserve(rows.size());
    // Each row is moved into the converter, whose parameter is by value, so it can in turn move
    // the strings out. `convert` itself is called once for each row and so isn't forwarded.
    for (In& r : rows) out.push_back(convert(std::move(r)));
    return out;
}

// Builds the query for reports that have no granularity. `limit` defaults to absent, which lets
// reports without a limit parameter pass only the period.
core::AnalyticsQuery period_query(const OptText& period, OptCount limit = std::nullopt) {
    // The middle argument is the granularity, left absent on purpose. The builder returns a query
    // and not an `Outcome`, so there is no error to pass on at this point.
    return core::build_analytics_query(period, std::nullopt, limit);
}

// The query is built inside the repository call and the result is one struct, not a list. `limit`
// is still passed on with the period. The average comes from the repository and isn't recomputed
// from the two floats, which would add rounding error.
Outcome<SalesSummaryData> sales_summary(Facade& f, OptText period, OptCount limit) {
    VELMORA_PY_TRY(core::SalesSummary s, f.backend().analytics()->sales_summary(period_query(period, limit)));
    return SalesSummaryData{.total_revenue = decimal_to_float(s.total_revenue),
                            .order_count = s.order_count,
                            .average_order_value = decimal_to_float(s.average_order_value),
                            .items_sold = s.items_sold,
                            .unique_customers = s.unique_customers};
}

// Calls the query builder directly, since `period_query` would drop the granularity. An absent
// granularity is handed on as absent, while `revenue_forecast` picks a month itself. The empty
// braces are the limit, which this report doesn't offer.
Outcome<std::vector<RevenueByPeriodData>> revenue_by_period(Facade& f, OptText period, OptText granularity) {
    VELMORA_PY_TRY(std::vector<core::RevenueByPeriod> rows,
                   f.backend().analytics()->revenue_by_period(core::build_analytics_query(period, granularity, {})));
    // The converter owns its row, so moving `r.period` out affects nothing else. The start time
    // becomes text here, which spares Python a timestamp type of its own.
    return map_rows<RevenueByPeriodData>(std::move(rows), [](core::RevenueByPeriod r) {
        return RevenueByPeriodData{.period = std::move(r.period),
                                   .revenue = decimal_to_float(r.revenue),
                                   .order_count = r.order_count,
                                   .period_start = timestamp_to_rfc3339_text(r.period_start)};
    });
}

// An absent limit is passed on as absent; no default count is chosen here. The ranking is the
// order of the returned rows, and `map_rows` preserves it, so position in the Python list is
// meaningful.
Outcome<std::vector<TopProductData>> top_products(Facade& f, OptText period, OptCount limit) {
    VELMORA_PY_TRY(std::vector<core::TopProduct> rows, f.backend().analytics()->top_products(period_query(period, limit)));
    return map_rows<TopProductData>(std::move(rows), [](core::TopProduct p) {
        // The id goes into an optional string, so a product without one can be shown with an empty
        // id while its SKU, name and figures remain.
        return TopProductData{.product_id = uuid_text(p.product_id),
                              .sku = std::move(p.sku),
                              .name = std::move(p.name),
                              .units_sold = p.units_sold,
                              .revenue = decimal_to_float(p.revenue),
                              .order_count = p.order_count};
    });
}

// One period selects the whole comparison: the caller can't choose the previous period separately,
// because the query has only the period and the limit to work from.
Outcome<std::vector<ProductPerformanceData>> product_performance(Facade& f, OptText period, OptCount limit) {
    VELMORA_PY_TRY(std::vector<core::ProductPerformance> rows,
                   f.backend().analytics()->product_performance(period_query(period, limit)));
    return map_rows<ProductPerformanceData>(std::move(rows), [](core::ProductPerformance p) {
        // Growth is converted from the repository's decimals rather than derived from the floats
        // beside it. Deriving it here would need its own rule for a previous value of zero.
        return ProductPerformanceData{.product_id = uuid_text(p.product_id),
                                      .sku = std::move(p.sku),
                                      .name = std::move(p.name),
                                      .units_sold = p.units_sold,
                                      .revenue = decimal_to_float(p.revenue),
                                      .previous_units_sold = p.previous_units_sold,
                                      .previous_revenue = decimal_to_float(p.previous_revenue),
                                      .units_growth_percent = decimal_to_float(p.units_growth_percent),
                                      .revenue_growth_percent = decimal_to_float(p.revenue_growth_percent)};
    });
}

// Uses the default of `period_query`, so the query has no limit. The result covers customers as a
// group and has no rows to cut off.
Outcome<CustomerMetricsData> customer_metrics(Facade& f, OptText period) {
    VELMORA_PY_TRY(core::CustomerMetrics m, f.backend().analytics()->customer_metrics(period_query(period)));
    return CustomerMetricsData{.total_customers = m.total_customers,
                               .new_customers = m.new_customers,
                               .returning_customers = m.returning_customers,
                               .average_lifetime_value = decimal_to_float(m.average_lifetime_value),
                               .average_orders_per_customer = decimal_to_float(m.average_orders_per_customer)};
}

// Works like `top_products`, with customers as the rows: the limit is passed through untouched and
// the list order is the ranking.
Outcome<std::vector<TopCustomerData>> top_customers(Facade& f, OptText period, OptCount limit) {
    VELMORA_PY_TRY(std::vector<core::TopCustomer> rows,
                   f.backend().analytics()->top_customers(period_query(period, limit)));
    return map_rows<TopCustomerData>(std::move(rows), [](core::TopCustomer c) {
        return TopCustomerData{.customer_id = uuid_text(c.customer_id),
                               .name = std::move(c.name),
                               .email = std::move(c.email),
                               .order_count = c.order_count,
                               .total_spent = decimal_to_float(c.total_spent),
                               .average_order_value = decimal_to_float(c.average_order_value)};
    });
}

// Takes no arguments, so it builds no query, and the only failure it can pass on is one from the
// repository.
Outcome<InventoryHealthData> inventory_health(Facade& f) {
    VELMORA_PY_TRY(core::InventoryHealth h, f.backend().analytics()->inventory_health());
    return InventoryHealthData{.total_skus = h.total_skus,
                               .in_stock_skus = h.in_stock_skus,
                               .low_stock_skus = h.low_stock_skus,
                               .out_of_stock_skus = h.out_of_stock_skus,
                               .total_value = decimal_to_float(h.total_value)};
}

// The threshold arrives as a Python float but is compared as a decimal, so it has to be converted
// before the query. Omitting it and passing 0.0 are different: the first sends no limit, the
// second sends a limit of zero.
Outcome<std::vector<LowStockItemData>> low_stock_items(Facade& f, std::optional<double> threshold) {
    std::optional<core::Decimal> limit;
    if (threshold) {
        // A threshold that can't be converted ends the call here with "Invalid threshold", before
        // the database is touched. On success the value is assigned to the outer `limit`, which
        // must be declared outside this block to survive it.
        VELMORA_PY_TRY(limit, exact_decimal_from_float(*threshold, "Invalid threshold"));
    }
    VELMORA_PY_TRY(std::vector<core::LowStockItem> rows, f.backend().analytics()->low_stock_items(limit));
    return map_rows<LowStockItemData>(std::move(rows), [](core::LowStockItem i) {
        // `available` is copied from the row and not worked out as on hand minus allocated, so the
        // definition of availability stays in one place. The last three conversions fill optional
        // fields.
        return LowStockItemData{.sku = std::move(i.sku),
                                .name = std::move(i.name),
                                .on_hand = decimal_to_float(i.on_hand),
                                .allocated = decimal_to_float(i.allocated),
                                .available = decimal_to_float(i.available),
                                .reorder_point = decimal_to_float(i.reorder_point),
                                .average_daily_sales = decimal_to_float(i.average_daily_sales),
                                .days_of_stock = decimal_to_float(i.days_of_stock)};
    });
}

// Only the period can be chosen; with no limit in the query, the length of the list depends on the
// data.
Outcome<std::vector<InventoryMovementData>> inventory_movement(Facade& f, OptText period) {
    VELMORA_PY_TRY(std::vector<core::InventoryMovement> rows,
                   f.backend().analytics()->inventory_movement(period_query(period)));
    return map_rows<InventoryMovementData>(std::move(rows), [](core::InventoryMovement m) {
        // `net_change` is passed on as the repository reports it. Don't replace it with a sum of
        // the other four columns without checking how each is signed.
        return InventoryMovementData{.sku = std::move(m.sku),
                                     .name = std::move(m.name),
                                     .units_sold = m.units_sold,
                                     .units_received = m.units_received,
                                     .units_returned = m.units_returned,
                                     .units_adjusted = m.units_adjusted,
                                     .net_change = m.net_change};
    });
}

// Copies counter by counter. A member left out of this list would still compile and silently show
// its default of 0, so a new status needs attention here as well.
Outcome<OrderStatusBreakdownData> order_status_breakdown(Facade& f, OptText period) {
    VELMORA_PY_TRY(core::OrderStatusBreakdown b, f.backend().analytics()->order_status_breakdown(period_query(period)));
    return OrderStatusBreakdownData{.pending = b.pending,
                                    .confirmed = b.confirmed,
                                    .processing = b.processing,
                                    .shipped = b.shipped,
                                    .delivered = b.delivered,
                                    .cancelled = b.cancelled,
                                    .refunded = b.refunded};
}

// The four optional figures go through `decimal_to_float` and stay optional in the result, so the
// code doesn't turn a missing average into 0 hours. The counts are plain copies.
Outcome<FulfillmentMetricsData> fulfillment_metrics(Facade& f, OptText period) {
    VELMORA_PY_TRY(core::FulfillmentMetrics m, f.backend().analytics()->fulfillment_metrics(period_query(period)));
    return FulfillmentMetricsData{.avg_time_to_ship_hours = decimal_to_float(m.avg_time_to_ship_hours),
                                  .avg_time_to_deliver_hours = decimal_to_float(m.avg_time_to_deliver_hours),
                                  .on_time_shipping_percent = decimal_to_float(m.on_time_shipping_percent),
                                  .on_time_delivery_percent = decimal_to_float(m.on_time_delivery_percent),
                                  .shipped_today = m.shipped_today,
                                  .awaiting_shipment = m.awaiting_shipment};
}

// The rate is already a percentage when it arrives, as the field name says, and isn't scaled here;
// multiplying by 100 in this function would inflate it a hundredfold.
Outcome<ReturnMetricsData> return_metrics(Facade& f, OptText period) {
    VELMORA_PY_TRY(core::ReturnMetrics m, f.backend().analytics()->return_metrics(period_query(period)));
    return ReturnMetricsData{.total_returns = m.total_returns,
                             .return_rate_percent = decimal_to_float(m.return_rate_percent),
                             .total_refunded = decimal_to_float(m.total_refunded)};
}

// The list of SKUs is passed on as an optional, which keeps "no list given" apart from "an empty
// list". SKUs aren't checked for existence or duplicates at this level.
Outcome<std::vector<DemandForecastData>> demand_forecast(Facade& f, std::optional<std::vector<std::string>> skus,
                                                         OptCount days_ahead) {
    // The horizon falls back to 30 days only when it is absent: `None` gives 30, 7 gives 7, and an
    // explicit 0 stays 0 because `value_or` doesn't treat zero as missing.
    VELMORA_PY_TRY(std::vector<core::DemandForecast> rows,
                   f.backend().analytics()->demand_forecast(skus, days_ahead.value_or(30)));
    return map_rows<DemandForecastData>(std::move(rows), [](core::DemandForecast d) {
        // `days_until_stockout` is already an optional integer and is copied without conversion.
        // The trend text is copied into a string of its own, so the snapshot doesn't depend on the
        // storage behind `demand_trend_text`.
        return DemandForecastData{.sku = std::move(d.sku),
                                  .name = std::move(d.name),
                                  .average_daily_demand = decimal_to_float(d.average_daily_demand),
                                  .forecasted_demand = decimal_to_float(d.forecasted_demand),
                                  .confidence = decimal_to_float(d.confidence),
                                  .current_stock = decimal_to_float(d.current_stock),
                                  .days_until_stockout = d.days_until_stockout,
                                  .recommended_reorder_qty = decimal_to_float(d.recommended_reorder_qty),
                                  .trend = std::string(core::demand_trend_text(d.trend))};
    });
}

// The Python order of arguments is periods first, then granularity, while `revenue_by_period`
// takes its granularity after a period text; the two calls aren't interchangeable.
Outcome<std::vector<RevenueForecastData>> revenue_forecast(Facade& f, OptCount periods_ahead, OptText granularity) {
    // The forecast needs a definite granularity, so absence is settled here as `Month`. Given text
    // is parsed straight to an enum value, with no empty result to test, unlike the actor kind in
    // the activity log.
    const core::TimeGranularity g =
        granularity ? core::parse_time_granularity(*granularity) : core::TimeGranularity::Month;
    // An omitted count means three periods ahead. Called with no arguments, the method therefore
    // asks for 3 monthly periods; with `periods_ahead=6` it asks for 6, still monthly.
    VELMORA_PY_TRY(std::vector<core::RevenueForecast> rows,
                   f.backend().analytics()->revenue_forecast(periods_ahead.value_or(3), g));
    return map_rows<RevenueForecastData>(std::move(rows), [](core::RevenueForecast r) {
        // The bounds are converted one by one from decimals, so they stay independent of the
        // rounding of `forecasted_revenue`. The confidence level is passed on in the scale the
        // repository uses.
        return RevenueForecastData{.period = std::move(r.period),
                                   .forecasted_revenue = decimal_to_float(r.forecasted_revenue),
                                   .lower_bound = decimal_to_float(r.lower_bound),
                                   .upper_bound = decimal_to_float(r.upper_bound),
                                   .confidence_level = decimal_to_float(r.confidence_level),
                                   .based_on_periods = r.based_on_periods};
    });
}

}  // namespace

// Registers the reports on the shared `ApiState`. Each name in `params` stands for the C++
// parameter at the same position after `Facade&`, so swapping two entries would bind Python
// keywords to the wrong arguments. The `error` text is a prefix and needs its trailing colon and
// space.
const ClassDef& analytics_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Analytics", "Business intelligence and forecasting operations.")
            .method<&sales_summary>({.name = "sales_summary", .params = {"period=None", "limit=None"},
                                     .error = "Failed to get sales summary: ", .doc = "Get sales summary."})
            .method<&revenue_by_period>({.name = "revenue_by_period", .params = {"period=None", "granularity=None"},
                                         .error = "Failed to get revenue: ", .doc = "Get revenue by period."})
            .method<&top_products>({.name = "top_products", .params = {"period=None", "limit=None"},
                                    .error = "Failed to get top products: ", .doc = "Get top selling products."})
            .method<&product_performance>({.name = "product_performance", .params = {"period=None", "limit=None"},
                                           .error = "Failed to get product performance: ",
                                           .doc = "Get product performance with period comparison."})
            .method<&customer_metrics>({.name = "customer_metrics", .params = {"period=None"},
                                        .error = "Failed to get customer metrics: ", .doc = "Get customer metrics."})
            .method<&top_customers>({.name = "top_customers", .params = {"period=None", "limit=None"},
                                     .error = "Failed to get top customers: ", .doc = "Get top customers by spend."})
            .method<&inventory_health>({.name = "inventory_health", .error = "Failed to get inventory health: ",
                                        .doc = "Get inventory health summary."})
            .method<&low_stock_items>({.name = "low_stock_items", .params = {"threshold=None"},
                                       .error = "Failed to get low stock items: ", .doc = "Get low stock items."})
            .method<&inventory_movement>({.name = "inventory_movement", .params = {"period=None"},
                                          .error = "Failed to get inventory movement: ",
                                          .doc = "Get inventory movement summary."})
            .method<&order_status_breakdown>({.name = "order_status_breakdown", .params = {"period=None"},
                                              .error = "Failed to get order status breakdown: ",
                                              .doc = "Get order status breakdown."})
            .method<&fulfillment_metrics>({.name = "fulfillment_metrics", .params = {"period=None"},
                                           .error = "Failed to get fulfillment metrics: ",
                                           .doc = "Get fulfillment metrics."})
            .method<&return_metrics>({.name = "return_metrics", .params = {"period=None"},
                                      .error = "Failed to get return metrics: ", .doc = "Get return metrics."})
            .method<&demand_forecast>({.name = "demand_forecast", .params = {"skus=None", "days_ahead=None"},
                                       .error = "Failed to get demand forecast: ", .doc = "Get demand forecast."})
            .method<&revenue_forecast>({.name = "revenue_forecast", .params = {"periods_ahead=None", "granularity=None"},
                                        .error = "Failed to get revenue forecast: ", .doc = "Get revenue forecast."})
            .build();
    return def;
}

// The template argument fixes which struct the attributes read from. Construction happens once, on
// first use, and C++ guarantees that concurrent first calls wait for it.
const ClassDef& sales_summary_class() {
    static const ClassDef def = ClassBuilder<SalesSummaryData>("SalesSummary", "Sales summary metrics.")
                                    .field<&SalesSummaryData::total_revenue>("total_revenue")
                                    .field<&SalesSummaryData::order_count>("order_count")
                                    .field<&SalesSummaryData::average_order_value>("average_order_value")
                                    .field<&SalesSummaryData::items_sold>("items_sold")
                                    .field<&SalesSummaryData::unique_customers>("unique_customers")
                                    .build();
    return def;
}

// `period_start` is exposed last, as a string; Python code that needs date arithmetic has to parse
// it first.
const ClassDef& revenue_by_period_class() {
    static const ClassDef def =
        ClassBuilder<RevenueByPeriodData>("RevenueByPeriod", "Revenue metrics grouped by time period.")
            .field<&RevenueByPeriodData::period>("period")
            .field<&RevenueByPeriodData::revenue>("revenue")
            .field<&RevenueByPeriodData::order_count>("order_count")
            .field<&RevenueByPeriodData::period_start>("period_start")
            .build();
    return def;
}

// The attribute for `product_id` is bound to an optional member, the only one in this class, so
// callers should expect it to be missing on some rows.
const ClassDef& top_product_class() {
    static const ClassDef def = ClassBuilder<TopProductData>("TopProduct", "Top selling product metrics.")
                                    .field<&TopProductData::product_id>("product_id")
                                    .field<&TopProductData::sku>("sku")
                                    .field<&TopProductData::name>("name")
                                    .field<&TopProductData::units_sold>("units_sold")
                                    .field<&TopProductData::revenue>("revenue")
                                    .field<&TopProductData::order_count>("order_count")
                                    .build();
    return def;
}

// The current and the "previous_" names differ only by prefix, so a swapped member pointer would
// still compile; check each pair when editing.
const ClassDef& product_performance_class() {
    static const ClassDef def =
        ClassBuilder<ProductPerformanceData>("ProductPerformance", "Product performance with period comparison.")
            .field<&ProductPerformanceData::product_id>("product_id")
            .field<&ProductPerformanceData::sku>("sku")
            .field<&ProductPerformanceData::name>("name")
            .field<&ProductPerformanceData::units_sold>("units_sold")
            .field<&ProductPerformanceData::revenue>("revenue")
            .field<&ProductPerformanceData::previous_units_sold>("previous_units_sold")
            .field<&ProductPerformanceData::previous_revenue>("previous_revenue")
            .field<&ProductPerformanceData::units_growth_percent>("units_growth_percent")
            .field<&ProductPerformanceData::revenue_growth_percent>("revenue_growth_percent")
            .build();
    return def;
}

// Counts and averages sit side by side; the attribute type follows the member type, so the first
// three are ints and the last two floats.
const ClassDef& customer_metrics_class() {
    static const ClassDef def =
        ClassBuilder<CustomerMetricsData>("CustomerMetrics", "Customer segment metrics.")
            .field<&CustomerMetricsData::total_customers>("total_customers")
            .field<&CustomerMetricsData::new_customers>("new_customers")
            .field<&CustomerMetricsData::returning_customers>("returning_customers")
            .field<&CustomerMetricsData::average_lifetime_value>("average_lifetime_value")
            .field<&CustomerMetricsData::average_orders_per_customer>("average_orders_per_customer")
            .build();
    return def;
}

// Shares the attribute name `average_order_value` with the sales summary, but here it covers a
// single customer.
const ClassDef& top_customer_class() {
    static const ClassDef def = ClassBuilder<TopCustomerData>("TopCustomer", "Top customer by spend.")
                                    .field<&TopCustomerData::customer_id>("customer_id")
                                    .field<&TopCustomerData::name>("name")
                                    .field<&TopCustomerData::email>("email")
                                    .field<&TopCustomerData::order_count>("order_count")
                                    .field<&TopCustomerData::total_spent>("total_spent")
                                    .field<&TopCustomerData::average_order_value>("average_order_value")
                                    .build();
    return def;
}

// Returned as one object by `inventory_health`, so there is no list to handle and no row to
// identify.
const ClassDef& inventory_health_class() {
    static const ClassDef def = ClassBuilder<InventoryHealthData>("InventoryHealth", "Inventory health summary.")
                                    .field<&InventoryHealthData::total_skus>("total_skus")
                                    .field<&InventoryHealthData::in_stock_skus>("in_stock_skus")
                                    .field<&InventoryHealthData::low_stock_skus>("low_stock_skus")
                                    .field<&InventoryHealthData::out_of_stock_skus>("out_of_stock_skus")
                                    .field<&InventoryHealthData::total_value>("total_value")
                                    .build();
    return def;
}

// Lists the optional figures after the three that are always present. Python code should test them
// against `None` rather than for truth, since 0.0 is a valid value that counts as false.
const ClassDef& low_stock_item_class() {
    static const ClassDef def = ClassBuilder<LowStockItemData>("LowStockItem", "Low stock item.")
                                    .field<&LowStockItemData::sku>("sku")
                                    .field<&LowStockItemData::name>("name")
                                    .field<&LowStockItemData::on_hand>("on_hand")
                                    .field<&LowStockItemData::allocated>("allocated")
                                    .field<&LowStockItemData::available>("available")
                                    .field<&LowStockItemData::reorder_point>("reorder_point")
                                    .field<&LowStockItemData::average_daily_sales>("average_daily_sales")
                                    .field<&LowStockItemData::days_of_stock>("days_of_stock")
                                    .build();
    return def;
}

// The whole-number members make each movement figure a Python int, so sums over many rows stay
// exact.
const ClassDef& inventory_movement_class() {
    static const ClassDef def =
        ClassBuilder<InventoryMovementData>("InventoryMovement", "Inventory movement summary.")
            .field<&InventoryMovementData::sku>("sku")
            .field<&InventoryMovementData::name>("name")
            .field<&InventoryMovementData::units_sold>("units_sold")
            .field<&InventoryMovementData::units_received>("units_received")
            .field<&InventoryMovementData::units_returned>("units_returned")
            .field<&InventoryMovementData::units_adjusted>("units_adjusted")
            .field<&InventoryMovementData::net_change>("net_change")
            .build();
    return def;
}

// The attribute names mirror the order statuses one to one. A status added to the struct stays
// invisible to Python until it gets a line here.
const ClassDef& order_status_breakdown_class() {
    static const ClassDef def =
        ClassBuilder<OrderStatusBreakdownData>("OrderStatusBreakdown", "Order status breakdown.")
            .field<&OrderStatusBreakdownData::pending>("pending")
            .field<&OrderStatusBreakdownData::confirmed>("confirmed")
            .field<&OrderStatusBreakdownData::processing>("processing")
            .field<&OrderStatusBreakdownData::shipped>("shipped")
            .field<&OrderStatusBreakdownData::delivered>("delivered")
            .field<&OrderStatusBreakdownData::cancelled>("cancelled")
            .field<&OrderStatusBreakdownData::refunded>("refunded")
            .build();
    return def;
}

// The names state their units, hours or percent, and the values carry nothing else to show them,
// so a change of unit calls for a new name.
const ClassDef& fulfillment_metrics_class() {
    static const ClassDef def =
        ClassBuilder<FulfillmentMetricsData>("FulfillmentMetrics", "Order fulfillment metrics.")
            .field<&FulfillmentMetricsData::avg_time_to_ship_hours>("avg_time_to_ship_hours")
            .field<&FulfillmentMetricsData::avg_time_to_deliver_hours>("avg_time_to_deliver_hours")
            .field<&FulfillmentMetricsData::on_time_shipping_percent>("on_time_shipping_percent")
            .field<&FulfillmentMetricsData::on_time_delivery_percent>("on_time_delivery_percent")
            .field<&FulfillmentMetricsData::shipped_today>("shipped_today")
            .field<&FulfillmentMetricsData::awaiting_shipment>("awaiting_shipment")
            .build();
    return def;
}

// `total_returns` counts returns while `total_refunded` is an amount of money, so dividing one by
// the other gives an average refund and not a rate.
const ClassDef& return_metrics_class() {
    static const ClassDef def = ClassBuilder<ReturnMetricsData>("ReturnMetrics", "Return metrics.")
                                    .field<&ReturnMetricsData::total_returns>("total_returns")
                                    .field<&ReturnMetricsData::return_rate_percent>("return_rate_percent")
                                    .field<&ReturnMetricsData::total_refunded>("total_refunded")
                                    .build();
    return def;
}

// `trend` is exposed as a string, not an enum class, so Python compares it with text and a change
// in `demand_trend_text` reaches callers directly.
const ClassDef& demand_forecast_class() {
    static const ClassDef def = ClassBuilder<DemandForecastData>("DemandForecast", "Demand forecast for a SKU.")
                                    .field<&DemandForecastData::sku>("sku")
                                    .field<&DemandForecastData::name>("name")
                                    .field<&DemandForecastData::average_daily_demand>("average_daily_demand")
                                    .field<&DemandForecastData::forecasted_demand>("forecasted_demand")
                                    .field<&DemandForecastData::confidence>("confidence")
                                    .field<&DemandForecastData::current_stock>("current_stock")
                                    .field<&DemandForecastData::days_until_stockout>("days_until_stockout")
                                    .field<&DemandForecastData::recommended_reorder_qty>("recommended_reorder_qty")
                                    .field<&DemandForecastData::trend>("trend")
                                    .build();
    return def;
}

// Exposes the bounds next to the estimate so that callers can show the uncertainty.
// `based_on_periods` tells how much history stands behind the row, which is not the number of
// periods requested.
const ClassDef& revenue_forecast_class() {
    static const ClassDef def = ClassBuilder<RevenueForecastData>("RevenueForecast", "Revenue forecast.")
                                    .field<&RevenueForecastData::period>("period")
                                    .field<&RevenueForecastData::forecasted_revenue>("forecasted_revenue")
                                    .field<&RevenueForecastData::lower_bound>("lower_bound")
                                    .field<&RevenueForecastData::upper_bound>("upper_bound")
                                    .field<&RevenueForecastData::confidence_level>("confidence_level")
                                    .field<&RevenueForecastData::based_on_periods>("based_on_periods")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
