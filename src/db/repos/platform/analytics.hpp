// The analytics reports over the tables of orders, customers, inventory and returns: fifteen
// read-only operations, each on one pooled connection without a transaction. Not the records
// and rules (core/models/platform/analytics) nor the Python classes.
//
// Each report has its own rule for a failing side statement: some give a zero figure and go
// on, others fail the report; the comment of each operation says which.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/platform/analytics.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class AnalyticsRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Counted orders (not cancelled or refunded) of the period, with growth against the
    // previous range of equal length. The items and previous-range statements read 0 when
    // they fail; the main statement fails the report.
    core::Result<core::SalesSummary> sales_summary(const core::AnalyticsQuery& query) const;
    // One element per bucket of the granularity (Day when absent) holding counted orders,
    // in label order.
    core::Result<std::vector<core::RevenueByPeriod>> revenue_by_period(const core::AnalyticsQuery& query) const;
    // Per SKU, highest revenue first (compared as numbers), `limit` rows (10 by default, no cap).
    core::Result<std::vector<core::TopProduct>> top_products(const core::AnalyticsQuery& query) const;
    // The rows of top_products, reshaped; the comparison figures are zero.
    core::Result<std::vector<core::ProductPerformance>> product_performance(const core::AnalyticsQuery& query) const;
    // Five counts and averages; a failing statement gives its zero.
    core::Result<core::CustomerMetrics> customer_metrics(const core::AnalyticsQuery& query) const;
    // Every customer with the counted orders of the period, highest spend first.
    core::Result<std::vector<core::TopCustomer>> top_customers(const core::AnalyticsQuery& query) const;
    // Counts of balance rows against their reorder points (10 when unset) and the stock value;
    // a failing statement gives its zeros.
    core::Result<core::InventoryHealth> inventory_health() const;
    // Every item whose available stock over all locations is at or below `threshold` (10 when
    // absent), lowest first, ties in the engine's order.
    core::Result<std::vector<core::LowStockItem>> low_stock_items(const std::optional<core::Decimal>& threshold) const;
    // Per item, its transactions of the period summed by type; items whose net change is not
    // zero, largest first, at most 50. A fractional quantity fails the report.
    core::Result<std::vector<core::InventoryMovement>> inventory_movement(const core::AnalyticsQuery& query) const;
    core::Result<core::OrderStatusBreakdown> order_status_breakdown(const core::AnalyticsQuery& query) const;
    // Never fails but for the checkout: a failing count reads 0.
    core::Result<core::FulfillmentMetrics> fulfillment_metrics(const core::AnalyticsQuery& query) const;
    // The order count reads 1 when its statement fails; the reason and product lists fail the report.
    core::Result<core::ReturnMetrics> return_metrics(const core::AnalyticsQuery& query) const;
    // Sales ("sale" transactions of the last 30 days) and stock per item, each summed on its
    // own over all of the item's rows; at most 50 items, fastest-selling first.
    core::Result<std::vector<core::DemandForecast>> demand_forecast(const std::optional<std::vector<std::string>>& skus,
                                                                    std::uint32_t days_ahead) const;
    // The average bucket revenue of the granularity's look-back window, projected flat.
    core::Result<std::vector<core::RevenueForecast>> revenue_forecast(std::uint32_t periods_ahead,
                                                                      core::TimeGranularity granularity) const;
    // sales_summary per query, in order; more than 1000 queries are refused before any runs.
    core::Result<std::vector<core::SalesSummary>> sales_summary_batch(
        std::span<const core::AnalyticsQuery> queries) const;
};

}  // namespace velmora::db
