// The Python classes of analytics: `Analytics`, `SalesSummary`, `RevenueByPeriod`, `TopProduct`, `ProductPerformance`, `CustomerMetrics`, `TopCustomer`, `InventoryHealth`, `LowStockItem`, `InventoryMovement`, `OrderStatusBreakdown`, `FulfillmentMetrics`, `ReturnMetrics`, `DemandForecast` and `RevenueForecast`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Each function here hands out one Python class definition. It is built on the first call and kept
// in a function-local static, so later calls return a reference to the same object; C++ runs that
// initialisation once even if several threads arrive together. The entry class is built over
// `ApiState`, the result classes over `NoData`, and each builder chain goes straight from name and
// text to `build()`. The functions do not call one another, so they can be called in any order.
const ClassDef& analytics_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Analytics",
        "Business intelligence and forecasting operations.")
        .build();
    // The reference stays good until static destruction at program exit, so a caller may keep it
    // but never owns it.
    return def;
}

const ClassDef& sales_summary_class() {
    // `NoData` stands where a finished class names its value struct, as `CustomerData` does for
    // `Customer`. Giving this class fields means putting such a struct here, with a `py_class()`
    // that returns this definition.
    static const ClassDef def = ClassBuilder<NoData>("SalesSummary", "Sales summary metrics.")
        .build();
    return def;
}

const ClassDef& revenue_by_period_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevenueByPeriod",
        "Revenue metrics grouped by time period.")
        .build();
    return def;
}

const ClassDef& top_product_class() {
    static const ClassDef def = ClassBuilder<NoData>("TopProduct", "Top selling product metrics.")
        .build();
    return def;
}

const ClassDef& product_performance_class() {
    static const ClassDef def = ClassBuilder<NoData>("ProductPerformance",
        "Product performance with period comparison.")
        .build();
    return def;
}

const ClassDef& customer_metrics_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomerMetrics", "Customer segment metrics.")
        .build();
    return def;
}

const ClassDef& top_customer_class() {
    static const ClassDef def = ClassBuilder<NoData>("TopCustomer", "Top customer by spend.")
        .build();
    return def;
}

const ClassDef& inventory_health_class() {
    static const ClassDef def = ClassBuilder<NoData>("InventoryHealth", "Inventory health summary.")
        .build();
    return def;
}

const ClassDef& low_stock_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("LowStockItem", "Low stock item.")
        .build();
    return def;
}

const ClassDef& inventory_movement_class() {
    static const ClassDef def = ClassBuilder<NoData>("InventoryMovement", "Inventory movement summary.")
        .build();
    return def;
}

const ClassDef& order_status_breakdown_class() {
    static const ClassDef def = ClassBuilder<NoData>("OrderStatusBreakdown", "Order status breakdown.")
        .build();
    return def;
}

const ClassDef& fulfillment_metrics_class() {
    static const ClassDef def = ClassBuilder<NoData>("FulfillmentMetrics", "Order fulfillment metrics.")
        .build();
    return def;
}

const ClassDef& return_metrics_class() {
    static const ClassDef def = ClassBuilder<NoData>("ReturnMetrics", "Return metrics.")
        .build();
    return def;
}

const ClassDef& demand_forecast_class() {
    static const ClassDef def = ClassBuilder<NoData>("DemandForecast", "Demand forecast for a SKU.")
        .build();
    return def;
}

const ClassDef& revenue_forecast_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevenueForecast", "Revenue forecast.")
        .build();
    // Returned by reference, not by value, so that all users share one definition object.
    return def;
}

}  // namespace velmora::py::api
