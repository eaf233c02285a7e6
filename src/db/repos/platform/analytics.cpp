// The analytics reports, each statement beside the operation that runs it.
#include "db/repos/platform/analytics.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AnalyticsQuery;
using core::DateRange;
using core::Decimal;
using core::Result;
using core::Timestamp;

namespace {

constexpr std::string_view kTable = "analytics";

// The filter every sales figure shares.
#define VELMORA_COUNTED_ORDER "status NOT IN ('cancelled', 'refunded')"

SqlParams range_params(const DateRange& range) {
    return SqlParams{core::bound_text(range.start), core::bound_text(range.end)};
}

SqlResult<std::int64_t> single_int(Connection& c, std::string_view sql, const SqlParams& params) {
    return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
}

SqlResult<std::string> single_text(Connection& c, std::string_view sql, const SqlParams& params) {
    return c.query_row(sql, params, [](const Statement& row) { return row.get_text(0); });
}

// The one figure SQL computed as a float.
SqlResult<Decimal> single_float(Connection& c, std::string_view sql, std::string_view column) {
    return c.query_row(sql, {}, [&](const Statement& row) { return read_float_decimal_column(row, 0, kTable, column); });
}

SqlResult<Decimal> decimal_value(std::string_view text, std::string_view column) {
    return to_sql_result(parse_decimal_value(text, kTable, column));
}

SqlResult<Decimal> decimal_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(const std::string_view text, row.get_text_view(index));
    return decimal_value(text, column);
}

// The limit of a ranked report: 10 when absent, never capped.
std::int64_t report_limit(const AnalyticsQuery& query) { return query.limit.value_or(10); }

// A stored instant of RFC 3339 text (a blank, "T" or "t" before the time, an offset); other
// forms read as none.
std::optional<Timestamp> rfc3339_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = core::parse_rfc3339(*text);
    if (!t) return std::nullopt;
    return *t;
}

// ---- Sales ------------------------------------------------------------------------------------

// A floating average depends on the order of its terms: the period's orders, found by their
// instant, are averaged in the order they were written, whichever index finds them.
constexpr std::string_view kSalesTotals = R"(SELECT decimal_sum(total_amount) AS revenue, COUNT(*) AS order_count,
       COALESCE(AVG(total_amount), 0) AS avg_order,
       COUNT(DISTINCT customer_id) AS unique_customers
FROM (SELECT total_amount, customer_id FROM orders
      WHERE created_at >= ?1 AND created_at <= ?2 AND )" VELMORA_COUNTED_ORDER R"(
      ORDER BY rowid))";

constexpr std::string_view kItemsSold = R"(SELECT COALESCE(SUM(oi.quantity), 0)
FROM order_items oi JOIN orders o ON oi.order_id = o.id
WHERE o.created_at >= ?1 AND o.created_at <= ?2 AND o.)" VELMORA_COUNTED_ORDER;

// The previous range ends where the current one starts, exclusive, so no order counts twice.
constexpr std::string_view kPreviousTotals = R"(SELECT decimal_sum(total_amount) AS revenue, COUNT(*) AS order_count
FROM orders WHERE created_at >= ?1 AND created_at < ?2 AND )" VELMORA_COUNTED_ORDER;

struct SalesTotals {
    std::string revenue;
    std::int64_t order_count = 0;
    Decimal average;
    std::int64_t unique_customers = 0;
};

SqlResult<core::SalesSummary> sales_summary_on(Connection& c, const AnalyticsQuery& query) {
    const DateRange range = core::period_date_range(query);
    const SqlParams current = range_params(range);
    VELMORA_TRY(SalesTotals totals, c.query_row(kSalesTotals, current, [](const Statement& row) -> SqlResult<SalesTotals> {
        SalesTotals t;
        VELMORA_TRY(t.revenue, row.get_text(0));
        VELMORA_TRY(t.order_count, row.get_int64(1));
        VELMORA_TRY(t.average, read_float_decimal_column(row, 2, kTable, "average_order_value"));
        VELMORA_TRY(t.unique_customers, row.get_int64(3));
        return t;
    }));
    core::SalesSummary s{.order_count = totals.order_count,
                         .items_sold = single_int(c, kItemsSold, current).value_or(0),
                         .unique_customers = totals.unique_customers,
                         .period_start = range.start,
                         .period_end = range.end};
    auto previous = c.query_row(kPreviousTotals, range_params(core::previous_date_range(range)),
                                [](const Statement& row) -> SqlResult<std::pair<std::string, std::int64_t>> {
                                    VELMORA_TRY(std::string revenue, row.get_text(0));
                                    VELMORA_TRY(std::int64_t count, row.get_int64(1));
                                    return std::pair{std::move(revenue), count};
                                })
                        .value_or(std::pair<std::string, std::int64_t>{"0", 0});
    VELMORA_TRY(s.total_revenue, decimal_value(totals.revenue, "revenue"));
    VELMORA_TRY(const Decimal previous_revenue, decimal_value(previous.first, "previous_revenue"));
    s.revenue_growth_percent = core::revenue_growth_percent(s.total_revenue, previous_revenue);
    s.order_growth_percent = core::order_growth_percent(s.order_count, previous.second);
    s.average_order_value = totals.average;
    return s;
}

// The bucket label of each granularity, computed by SQLite on the UTC text. The week is the
// ISO week: the Thursday of the row's week gives its year and number.
std::string_view bucket_expression(core::TimeGranularity g) {
    switch (g) {
        case core::TimeGranularity::Hour: return "strftime('%Y-%m-%d %H:00', created_at)";
        case core::TimeGranularity::Day: return "strftime('%Y-%m-%d', created_at)";
        case core::TimeGranularity::Week:
            return "strftime('%Y', created_at, '-3 days', 'weekday 4') || '-W' || "
                   "substr('0' || ((strftime('%j', created_at, '-3 days', 'weekday 4') - 1) / 7 + 1), -2, 2)";
        case core::TimeGranularity::Month: return "strftime('%Y-%m', created_at)";
        case core::TimeGranularity::Quarter:
            return "strftime('%Y', created_at) || '-Q' || ((CAST(strftime('%m', created_at) AS INTEGER) - 1) / 3 + 1)";
        case core::TimeGranularity::Year: return "strftime('%Y', created_at)";
    }
    return "strftime('%Y-%m-%d', created_at)";
}

// ---- Products ---------------------------------------------------------------------------------

// The revenue sums are texts: they are ranked as numbers, or "9.00" would rank above "10.00".
// The lines of the period's orders are averaged in the order they were written, as the sales
// totals are.
constexpr std::string_view kTopProducts = R"(SELECT MAX(product_id) AS product_id, sku, MAX(name) AS name,
       SUM(quantity) AS units_sold, decimal_sum(total) AS revenue,
       COUNT(DISTINCT order_id) AS order_count,
       COALESCE(AVG(unit_price), 0) AS avg_price
FROM (SELECT oi.product_id, oi.sku, oi.name, oi.quantity, oi.total, oi.order_id, oi.unit_price
      FROM order_items oi JOIN orders o ON oi.order_id = o.id
      WHERE o.created_at >= ?1 AND o.created_at <= ?2 AND o.)" VELMORA_COUNTED_ORDER R"(
      ORDER BY oi.rowid)
GROUP BY sku
ORDER BY CAST(decimal_sum(total) AS REAL) DESC, sku
LIMIT ?3)";

SqlResult<core::TopProduct> read_top_product(const Statement& row) {
    core::TopProduct p;
    VELMORA_TRY(const std::optional<std::string_view> id, row.get_optional_text_view(0));
    if (id) {
        if (auto parsed = core::Uuid::parse(*id)) p.product_id = *parsed;
    }
    VELMORA_TRY(p.sku, row.get_text(1));
    VELMORA_TRY(p.name, row.get_text(2));
    VELMORA_TRY(p.units_sold, row.get_int64(3));
    VELMORA_TRY(p.revenue, decimal_at(row, 4, "revenue"));
    VELMORA_TRY(p.order_count, row.get_int64(5));
    VELMORA_TRY(p.average_price, read_float_decimal_column(row, 6, kTable, "average_price"));
    return p;
}

SqlResult<std::vector<core::TopProduct>> top_products_on(Connection& c, const AnalyticsQuery& query) {
    SqlParams params = range_params(core::period_date_range(query));
    params.emplace_back(report_limit(query));
    return c.query_map(kTopProducts, params, read_top_product);
}

// ---- Customers --------------------------------------------------------------------------------

constexpr std::string_view kTotalCustomers = "SELECT COUNT(*) FROM customers";
constexpr std::string_view kNewCustomers = "SELECT COUNT(*) FROM customers WHERE created_at >= ?1 AND created_at <= ?2";
constexpr std::string_view kReturningCustomers =
    "SELECT COUNT(*) FROM (SELECT customer_id FROM orders GROUP BY customer_id HAVING COUNT(*) > 1)";
constexpr std::string_view kAverageLifetimeValue = R"(SELECT COALESCE(AVG(total), 0) FROM
    (SELECT SUM(total_amount) AS total FROM orders WHERE )" VELMORA_COUNTED_ORDER R"( GROUP BY customer_id))";
constexpr std::string_view kAverageOrdersPerCustomer = R"(SELECT COALESCE(AVG(cnt), 0) FROM
    (SELECT COUNT(*) AS cnt FROM orders GROUP BY customer_id))";

// The three lifetime figures above in one pass over the orders, grouped by customer as each of
// them groups: a customer's counted total is NULL when none of its orders counts, so the average
// passes it over as the counted-only grouping does.
constexpr std::string_view kLifetimeFigures = R"(SELECT COUNT(CASE WHEN cnt > 1 THEN 1 END),
       COALESCE(AVG(counted_total), 0), COALESCE(AVG(cnt), 0)
FROM (SELECT COUNT(*) AS cnt,
             SUM(CASE WHEN )" VELMORA_COUNTED_ORDER R"( THEN total_amount END) AS counted_total
      FROM orders GROUP BY customer_id))";

// Customers without counted orders stay in the list, with zero figures. The period's orders are
// summed per customer first; the customers without any fill the list after them, and of those
// only the first by id can rank, all having the same zero total, so no more than the limit of
// them is read. They are grouped by id as the whole list once was, so that rows without an id
// still make one. A customer's orders are averaged in the order of the customer's order list.
constexpr std::string_view kTopCustomers = R"(WITH spent AS (
    SELECT customer_id, decimal_sum(total_amount) AS total_spent, COUNT(*) AS order_count,
           COALESCE(AVG(total_amount), 0) AS avg_order,
           MIN(created_at) AS first_order, MAX(created_at) AS last_order
    FROM (SELECT customer_id, total_amount, created_at FROM orders
          WHERE created_at >= ?1 AND created_at <= ?2 AND )" VELMORA_COUNTED_ORDER R"(
          ORDER BY customer_id, order_date, id)
    GROUP BY customer_id)
SELECT id, email, name, total_spent, order_count, avg_order, first_order, last_order FROM (
    SELECT c.id, c.email, COALESCE(c.first_name || ' ' || c.last_name, c.email) AS name,
           s.total_spent, s.order_count, s.avg_order, s.first_order, s.last_order
    FROM spent s JOIN customers c ON c.id = s.customer_id
    UNION ALL
    SELECT * FROM (
        SELECT c.id, c.email, COALESCE(c.first_name || ' ' || c.last_name, c.email) AS name,
               '0' AS total_spent, 0 AS order_count, 0 AS avg_order, NULL AS first_order, NULL AS last_order
        FROM customers c
        WHERE NOT EXISTS (SELECT 1 FROM spent s WHERE s.customer_id = c.id)
        GROUP BY c.id
        ORDER BY c.id
        LIMIT ?3))
ORDER BY CAST(total_spent AS REAL) DESC, id
LIMIT ?3)";

struct LifetimeFigures {
    std::int64_t returning = 0;
    Decimal lifetime;
    Decimal orders;
};

SqlResult<core::TopCustomer> read_top_customer(const Statement& row) {
    core::TopCustomer t;
    VELMORA_TRY(const std::string id, row.get_text(0));
    t.customer_id = core::Uuid::parse(id).value_or(core::Uuid::nil());
    VELMORA_TRY(t.email, row.get_text(1));
    VELMORA_TRY(t.name, row.get_text(2));
    VELMORA_TRY(const std::string total, row.get_text(3));
    VELMORA_TRY(t.order_count, row.get_int64(4));
    VELMORA_TRY(const std::optional<std::string> first, row.get_optional_text(6));
    VELMORA_TRY(const std::optional<std::string> last, row.get_optional_text(7));
    VELMORA_TRY(t.total_spent, decimal_value(total, "total_spent"));
    VELMORA_TRY(t.average_order_value, read_float_decimal_column(row, 5, kTable, "average_order_value"));
    t.first_order = rfc3339_or_none(first);
    t.last_order = rfc3339_or_none(last);
    return t;
}

// ---- Inventory --------------------------------------------------------------------------------

constexpr std::string_view kTotalItems = "SELECT COUNT(*) FROM inventory_items";

// Quantities are stored as text and compared as exact decimals: on hand 5 against a reorder
// point of 10 is low, although the text "5" sorts after "10", and 10.000000000000000001 is above
// 10, though a double holds both alike. A text that is no decimal fails the statement. A row of
// an item without balances matches none of the three.
constexpr std::string_view kStockLevels = R"(SELECT
    SUM(CASE WHEN to_point > 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN to_point <= 0 AND to_zero > 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN to_zero <= 0 THEN 1 ELSE 0 END)
FROM (SELECT decimal_compare(ib.quantity_on_hand, COALESCE(ib.reorder_point, 10)) AS to_point,
             decimal_compare(ib.quantity_on_hand, 0) AS to_zero
      FROM inventory_items ii LEFT JOIN inventory_balances ib ON ib.item_id = ii.id))";

constexpr std::string_view kStockValue = R"(SELECT decimal_sum_product(ib.quantity_on_hand, COALESCE(pv.cost, pv.price, 0))
FROM inventory_items ii
LEFT JOIN inventory_balances ib ON ib.item_id = ii.id
LEFT JOIN product_variants pv ON pv.sku = ii.sku)";

// The reorder points of an item's locations come as one JSON array of the stored texts, so the
// greatest is chosen by value here (the engine's MAX over texts picks "9" over "10").
constexpr std::string_view kLowStockRows = R"(SELECT ii.sku, ii.name,
       decimal_sum(ib.quantity_on_hand) AS on_hand, decimal_sum(ib.quantity_allocated) AS allocated,
       json_group_array(ib.reorder_point) AS reorder_points
FROM inventory_items ii LEFT JOIN inventory_balances ib ON ii.id = ib.item_id
GROUP BY ii.id, ii.sku, ii.name)";

// The greatest of the stored reorder points by value, as its stored text reads; none when no
// location has one.
SqlResult<std::optional<Decimal>> greatest_reorder_point(std::string_view json_texts) {
    auto parsed = core::json::parse(json_texts);
    if (!parsed) return std::unexpected(json_error_to_sqlite(std::move(parsed.error())));
    std::optional<Decimal> greatest;
    if (const auto* items = parsed->if_array()) {
        for (const core::json::Value& v : *items) {
            const std::string* text = v.if_string();
            if (text == nullptr) continue;
            VELMORA_TRY(const Decimal point, decimal_value(*text, "reorder_point"));
            if (!greatest || point > *greatest) greatest = point;
        }
    }
    return greatest;
}

SqlResult<core::LowStockItem> read_low_stock_row(const Statement& row) {
    core::LowStockItem item;
    VELMORA_TRY(item.sku, row.get_text(0));
    VELMORA_TRY(item.name, row.get_text(1));
    VELMORA_TRY(item.on_hand, decimal_at(row, 2, "on_hand"));
    VELMORA_TRY(item.allocated, decimal_at(row, 3, "allocated"));
    VELMORA_TRY(const std::string_view points, row.get_text_view(4));
    VELMORA_TRY(item.reorder_point, greatest_reorder_point(points));
    VELMORA_TRY(item.available, checked_decimal(item.on_hand.checked_sub(item.allocated), kTable, "available"));
    return item;
}

// A quantity text with a fraction or a point sums as a floating value, which no integer field
// holds: the report then fails. "+ 0" makes ABS keep an integral quantity integral. Only items
// with transactions in the period can have a change, so the period's transactions lead. Equal
// changes keep the items' order, which walking the items once gave them.
constexpr std::string_view kInventoryMovement = R"(SELECT ii.sku, ii.name,
    COALESCE(SUM(CASE WHEN it.transaction_type = 'sale' THEN ABS(it.quantity + 0) ELSE 0 END), 0) AS units_sold,
    COALESCE(SUM(CASE WHEN it.transaction_type = 'adjustment_in' THEN it.quantity ELSE 0 END), 0) AS units_received,
    COALESCE(SUM(CASE WHEN it.transaction_type = 'return' THEN it.quantity ELSE 0 END), 0) AS units_returned,
    COALESCE(SUM(CASE WHEN it.transaction_type IN ('adjustment_in', 'adjustment_out') THEN it.quantity ELSE 0 END), 0)
        AS units_adjusted,
    COALESCE(SUM(it.quantity), 0) AS net_change
FROM inventory_transactions it JOIN inventory_items ii ON ii.id = it.item_id
WHERE it.created_at >= ?1 AND it.created_at <= ?2
GROUP BY ii.id
HAVING net_change != 0
ORDER BY ABS(net_change) DESC, ii.id
LIMIT 50)";

SqlResult<core::InventoryMovement> read_movement(const Statement& row) {
    core::InventoryMovement m;
    VELMORA_TRY(m.sku, row.get_text(0));
    VELMORA_TRY(m.name, row.get_text(1));
    VELMORA_TRY(m.units_sold, row.get_int64(2));
    VELMORA_TRY(m.units_received, row.get_int64(3));
    VELMORA_TRY(m.units_returned, row.get_int64(4));
    VELMORA_TRY(m.units_adjusted, row.get_int64(5));
    VELMORA_TRY(m.net_change, row.get_int64(6));
    return m;
}

// Sales and stock are summed in separate sub-selects: joined in one aggregate, each sale would
// count once per balance row and the stock would come from one arbitrary location.
constexpr std::string_view kDemandHead = R"(SELECT sku, name, avg_daily, current_stock FROM (
    SELECT ii.sku AS sku, ii.name AS name,
        COALESCE((SELECT SUM(ABS(it.quantity)) FROM inventory_transactions it
                  WHERE it.item_id = ii.id AND it.transaction_type = 'sale' AND it.created_at >= ?1), 0) / 30
            AS avg_daily,
        COALESCE((SELECT SUM(ib.quantity_on_hand - ib.quantity_allocated) FROM inventory_balances ib
                  WHERE ib.item_id = ii.id), 0) AS current_stock
    FROM inventory_items ii)";
constexpr std::string_view kDemandTail = R"()
WHERE avg_daily > 0 OR current_stock < 50
ORDER BY avg_daily DESC
LIMIT 50)";

// ---- Orders -----------------------------------------------------------------------------------

constexpr std::string_view kStatusCounts = R"(SELECT status, COUNT(*) as cnt
FROM orders
WHERE created_at >= ?1 AND created_at <= ?2
GROUP BY status)";

constexpr std::string_view kShippedToday = "SELECT COUNT(*) FROM orders WHERE status = 'shipped' AND updated_at >= ?1";
constexpr std::string_view kAwaitingShipment =
    "SELECT COUNT(*) FROM orders WHERE status IN ('confirmed', 'processing')";

// ---- Returns ----------------------------------------------------------------------------------

constexpr std::string_view kReturnCount = "SELECT COUNT(*) FROM returns WHERE created_at >= ?1 AND created_at <= ?2";
constexpr std::string_view kOrderCount = "SELECT COUNT(*) FROM orders WHERE created_at >= ?1 AND created_at <= ?2";
constexpr std::string_view kRefunded =
    "SELECT decimal_sum(refund_amount) FROM returns WHERE created_at >= ?1 AND created_at <= ?2";
constexpr std::string_view kReturnReasons = R"(SELECT reason, COUNT(*) as cnt FROM returns
WHERE created_at >= ?1 AND created_at <= ?2
GROUP BY reason ORDER BY cnt DESC)";
// Units sold span every order of any date and status, not only the period's.
constexpr std::string_view kReturnedProducts = R"(SELECT ri.sku, MAX(ri.name) as name, SUM(ri.quantity) as units_returned,
       COALESCE((SELECT SUM(oi.quantity) FROM order_items oi WHERE oi.sku = ri.sku), 0) AS units_sold
FROM return_items ri JOIN returns r ON ri.return_id = r.id
WHERE r.created_at >= ?1 AND r.created_at <= ?2
GROUP BY ri.sku
ORDER BY units_returned DESC
LIMIT 10)";

// ---- Revenue forecast -------------------------------------------------------------------------

// No upper bound: an order stamped after now counts too.
std::string revenue_forecast_sql(core::TimeGranularity g) {
    const std::string_view bucket =
        g == core::TimeGranularity::Day || g == core::TimeGranularity::Week ? bucket_expression(g)
                                                                            : bucket_expression(core::TimeGranularity::Month);
    std::string sql = "SELECT decimal_sum(period_revenue), COUNT(*) FROM (SELECT decimal_sum(total_amount) AS "
                      "period_revenue FROM orders WHERE created_at >= ?1 AND " VELMORA_COUNTED_ORDER " GROUP BY ";
    sql += bucket;
    sql += ")";
    return sql;
}

}  // namespace

Result<core::SalesSummary> AnalyticsRepository::sales_summary(const AnalyticsQuery& query) const {
    return plain_read(pool_, [&](Connection& c) { return sales_summary_on(c, query); });
}

Result<std::vector<core::RevenueByPeriod>> AnalyticsRepository::revenue_by_period(const AnalyticsQuery& query) const {
    const DateRange range = core::period_date_range(query);
    const std::string_view bucket = bucket_expression(query.granularity.value_or(core::TimeGranularity::Day));
    std::string sql = "SELECT ";
    sql += bucket;
    sql += " AS period, decimal_sum(total_amount) AS revenue, COUNT(*) AS order_count, MIN(created_at) AS "
           "period_start FROM orders WHERE created_at >= ?1 AND created_at <= ?2 AND " VELMORA_COUNTED_ORDER
           " GROUP BY ";
    sql += bucket;
    sql += " ORDER BY period";
    return plain_read(pool_, [&](Connection& c) {
        return c.query_map(sql, range_params(range), [&](const Statement& row) -> SqlResult<core::RevenueByPeriod> {
            core::RevenueByPeriod r;
            VELMORA_TRY(r.period, row.get_text(0));
            VELMORA_TRY(r.revenue, decimal_at(row, 1, "revenue"));
            VELMORA_TRY(r.order_count, row.get_int64(2));
            VELMORA_TRY(const std::optional<std::string> first, row.get_optional_text(3));
            r.period_start = rfc3339_or_none(first).value_or(range.start);
            return r;
        });
    });
}

Result<std::vector<core::TopProduct>> AnalyticsRepository::top_products(const AnalyticsQuery& query) const {
    return plain_read(pool_, [&](Connection& c) { return top_products_on(c, query); });
}

Result<std::vector<core::ProductPerformance>> AnalyticsRepository::product_performance(
    const AnalyticsQuery& query) const {
    VELMORA_TRY(std::vector<core::TopProduct> top, top_products(query));
    std::vector<core::ProductPerformance> out;
    out.reserve(top.size());
    for (core::TopProduct& p : top) out.push_back(core::product_performance_from(std::move(p)));
    return out;
}

Result<core::CustomerMetrics> AnalyticsRepository::customer_metrics(const AnalyticsQuery& query) const {
    const SqlParams range = range_params(core::period_date_range(query));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::CustomerMetrics> {
        core::CustomerMetrics m{.total_customers = single_int(c, kTotalCustomers, {}).value_or(0),
                                .new_customers = single_int(c, kNewCustomers, range).value_or(0)};
        Decimal lifetime;
        Decimal orders;
        auto figures = c.query_row(kLifetimeFigures, {}, [](const Statement& row) -> SqlResult<LifetimeFigures> {
            LifetimeFigures f;
            VELMORA_TRY(f.returning, row.get_int64(0));
            VELMORA_TRY(f.lifetime, read_float_decimal_column(row, 1, kTable, "average_lifetime_value"));
            VELMORA_TRY(f.orders, read_float_decimal_column(row, 2, kTable, "average_orders_per_customer"));
            return f;
        });
        if (figures) {
            m.returning_customers = figures->returning;
            lifetime = figures->lifetime;
            orders = figures->orders;
        } else {
            // One figure failing (a sum overflow) must not zero the others: each alone.
            m.returning_customers = single_int(c, kReturningCustomers, {}).value_or(0);
            lifetime = single_float(c, kAverageLifetimeValue, "average_lifetime_value").value_or(Decimal());
            orders = single_float(c, kAverageOrdersPerCustomer, "average_orders_per_customer").value_or(Decimal());
        }
        m.average_lifetime_value = lifetime;
        m.average_orders_per_customer = orders;
        return m;
    });
}

Result<std::vector<core::TopCustomer>> AnalyticsRepository::top_customers(const AnalyticsQuery& query) const {
    SqlParams params = range_params(core::period_date_range(query));
    params.emplace_back(report_limit(query));
    return plain_read(pool_, [&](Connection& c) { return c.query_map(kTopCustomers, params, read_top_customer); });
}

Result<core::InventoryHealth> AnalyticsRepository::inventory_health() const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::InventoryHealth> {
        core::InventoryHealth h{.total_skus = single_int(c, kTotalItems, {}).value_or(0)};
        // A sum over no row at all is NULL: it reads 0, as does a failing statement.
        auto levels = c.query_row(kStockLevels, {}, [](const Statement& row) -> SqlResult<std::array<std::int64_t, 3>> {
            std::array<std::int64_t, 3> v{};
            for (int i = 0; i < 3; ++i) v[static_cast<std::size_t>(i)] = row.get_int64(i).value_or(0);
            return v;
        });
        if (levels) {
            h.in_stock_skus = (*levels)[0];
            h.low_stock_skus = (*levels)[1];
            h.out_of_stock_skus = (*levels)[2];
        }
        const std::string value = single_text(c, kStockValue, {}).value_or("0");
        VELMORA_TRY(h.total_value, decimal_value(value, "total_value"));
        return h;
    });
}

Result<std::vector<core::LowStockItem>> AnalyticsRepository::low_stock_items(
    const std::optional<Decimal>& threshold) const {
    const Decimal limit = threshold.value_or(Decimal::from_int64(core::kDefaultLowStockThreshold));
    VELMORA_TRY(std::vector<core::LowStockItem> rows, plain_read(pool_, [&](Connection& c) {
                    return c.query_map(kLowStockRows, {}, read_low_stock_row);
                }));
    std::erase_if(rows, [&](const core::LowStockItem& item) { return item.available > limit; });
    std::stable_sort(rows.begin(), rows.end(), [](const core::LowStockItem& a, const core::LowStockItem& b) {
        return a.available < b.available;
    });
    return rows;
}

Result<std::vector<core::InventoryMovement>> AnalyticsRepository::inventory_movement(
    const AnalyticsQuery& query) const {
    const SqlParams range = range_params(core::period_date_range(query));
    return plain_read(pool_, [&](Connection& c) { return c.query_map(kInventoryMovement, range, read_movement); });
}

Result<core::OrderStatusBreakdown> AnalyticsRepository::order_status_breakdown(const AnalyticsQuery& query) const {
    const SqlParams range = range_params(core::period_date_range(query));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::OrderStatusBreakdown> {
        VELMORA_TRY(Statement st, c.prepare_bound(kStatusCounts, range));
        core::OrderStatusBreakdown b;
        for (;;) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(const std::string_view status, st.get_text_view(0));
            VELMORA_TRY(const std::int64_t count, st.get_int64(1));
            core::add_status_count(b, status, count);
        }
        return b;
    });
}

// The period is read for the range like every report, but neither count depends on it:
// shipped today counts from the current UTC midnight, awaiting shipment over all orders.
Result<core::FulfillmentMetrics> AnalyticsRepository::fulfillment_metrics(const AnalyticsQuery&) const {
    const Timestamp midnight = Timestamp::start_of_day(Timestamp::now().date());
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::FulfillmentMetrics> {
        return core::FulfillmentMetrics{
            .shipped_today = single_int(c, kShippedToday, SqlParams{core::bound_text(midnight)}).value_or(0),
            .awaiting_shipment = single_int(c, kAwaitingShipment, {}).value_or(0)};
    });
}

Result<core::ReturnMetrics> AnalyticsRepository::return_metrics(const AnalyticsQuery& query) const {
    const SqlParams range = range_params(core::period_date_range(query));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::ReturnMetrics> {
        core::ReturnMetrics m{.total_returns = single_int(c, kReturnCount, range).value_or(0)};
        const std::int64_t orders = single_int(c, kOrderCount, range).value_or(1);
        m.return_rate_percent = core::percent_of(m.total_returns, orders);
        const std::string refunded = single_text(c, kRefunded, range).value_or("0");
        VELMORA_TRY(m.returns_by_reason,
                    c.query_map(kReturnReasons, range, [&](const Statement& row) -> SqlResult<core::ReturnReasonCount> {
                        core::ReturnReasonCount r;
                        VELMORA_TRY(r.reason, row.get_text(0));
                        VELMORA_TRY(r.count, row.get_int64(1));
                        r.percentage = core::percent_of(r.count, m.total_returns);
                        return r;
                    }));
        VELMORA_TRY(m.top_returned_products,
                    c.query_map(kReturnedProducts, range, [](const Statement& row) -> SqlResult<core::ReturnedProduct> {
                        core::ReturnedProduct p;
                        VELMORA_TRY(p.sku, row.get_text(0));
                        VELMORA_TRY(p.name, row.get_text(1));
                        VELMORA_TRY(p.units_returned, row.get_int64(2));
                        VELMORA_TRY(p.units_sold, row.get_int64(3));
                        p.return_rate_percent = core::percent_of(p.units_returned, p.units_sold);
                        return p;
                    }));
        VELMORA_TRY(m.total_refunded, decimal_value(refunded, "total_refunded"));
        return m;
    });
}

Result<std::vector<core::DemandForecast>> AnalyticsRepository::demand_forecast(
    const std::optional<std::vector<std::string>>& skus, std::uint32_t days_ahead) const {
    const Timestamp window_start = Timestamp::now().plus_seconds(-30 * 86'400);
    SqlParams params{core::bound_text(window_start)};
    std::string sql(kDemandHead);
    if (skus && !skus->empty()) {
        sql += " WHERE ii.sku IN (";
        sql += sql_placeholders(skus->size());
        sql += ")";
        for (const std::string& sku : *skus) params.emplace_back(sku);
    }
    sql += kDemandTail;
    return plain_read(pool_, [&](Connection& c) {
        return c.query_map(sql, params, [&](const Statement& row) -> SqlResult<core::DemandForecast> {
            VELMORA_TRY(std::string sku, row.get_text(0));
            VELMORA_TRY(std::string name, row.get_text(1));
            VELMORA_TRY(const double average, row.get_double(2));
            VELMORA_TRY(const double stock, row.get_double(3));
            return to_sql_result(core::demand_forecast_from(std::move(sku), std::move(name), average, stock, days_ahead));
        });
    });
}

Result<std::vector<core::RevenueForecast>> AnalyticsRepository::revenue_forecast(
    std::uint32_t periods_ahead, core::TimeGranularity granularity) const {
    // Refused before a connection is taken: the list would only repeat one element.
    VELMORA_CHECK(core::check_forecast_periods(periods_ahead));
    const Timestamp start = Timestamp::now().plus_seconds(-core::forecast_window_days(granularity) * 86'400);
    const std::string sql = revenue_forecast_sql(granularity);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<core::RevenueForecast>> {
        // A failing statement, a sum overflow included, forecasts from no history.
        const auto history = c.query_row(sql, SqlParams{core::bound_text(start)},
                                         [](const Statement& row) -> SqlResult<std::pair<std::string, std::int64_t>> {
                                             VELMORA_TRY(std::string total, row.get_text(0));
                                             VELMORA_TRY(std::int64_t buckets, row.get_int64(1));
                                             return std::pair{std::move(total), buckets};
                                         })
                                 .value_or(std::pair<std::string, std::int64_t>{"0", 0});
        Decimal average;
        if (history.second > 0) {
            VELMORA_TRY(const Decimal total, decimal_value(history.first, "period_revenue"));
            VELMORA_TRY(average, checked_decimal(total.checked_div(Decimal::from_int64(history.second)), kTable,
                                                 "period_revenue"));
        }
        return to_sql_result(core::build_revenue_forecast(average, periods_ahead, granularity));
    });
}

Result<std::vector<core::SalesSummary>> AnalyticsRepository::sales_summary_batch(
    std::span<const AnalyticsQuery> queries) const {
    VELMORA_CHECK(check_batch_size(queries.size()));
    std::vector<core::SalesSummary> out;
    out.reserve(queries.size());
    for (const AnalyticsQuery& q : queries) {
        VELMORA_TRY(core::SalesSummary s, sales_summary(q));
        out.push_back(std::move(s));
    }
    return out;
}

#undef VELMORA_COUNTED_ORDER

}  // namespace velmora::db
