// The `Commerce` class: its constructor, which builds the Commerce state, the sixty-five
// properties that hand out API objects over that state, and `vector`. Not the domain methods
// (api/<domain>.cpp) nor the state's pieces (storage, events).
#include <string>
#include <utility>

#include "api/class_list.hpp"
#include "api/catalog/vector_search.hpp"
#include "db/backend.hpp"
#include "db/pool.hpp"
#include "events/event_hub.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

namespace {

// Commerce(db_path): opens the database, wraps the pool in the SQLite backend, creates the
// usage counters and the event hub, and puts them into one state behind one lock. The call
// frame runs it without the interpreter lock, so other threads run while the pool waits.
Outcome<ApiState> open_commerce(std::string db_path) {
    // A C path ends at its first NUL: "shop.db\0x" must not quietly open "shop.db".
    if (db_path.find('\0') != std::string::npos) return raise_value_error_static("embedded null byte");
    // Exactly these eight characters (no trimming, no case folding), or nothing at all, which
    // asks for the same private database.
    const bool in_memory = db_path.empty() || db_path == ":memory:";
    auto pool = db::open_database({.path = db_path, .max_connections = in_memory ? 4U : 5U});
    if (!pool) return raise_runtime_error("Failed to initialize commerce: " + pool.error().message());

    // One backend object, held as the backend and in its concrete form for vector search.
    auto sqlite = std::make_shared<db::SqliteBackend>(std::move(*pool));
    auto metrics = std::make_shared<EngineMetrics>();
    std::shared_ptr<events::EventHub> events = events::make_event_hub();

    std::optional<std::string> kept_path;
    if (!in_memory) kept_path = std::move(db_path);
    return ApiState{std::make_shared<CommerceState>(std::move(kept_path), sqlite, std::move(metrics),
                                                    std::move(events), sqlite)};
}

// vector(openai_api_key): checks nothing, takes no lock and sends nothing; the key is first
// used by a search.
VectorSearchData vector_search(const StateRef& state, std::string openai_api_key) {
    return VectorSearchData{std::move(openai_api_key), state};
}

constexpr const char* kCommerceDoc =
    "Main Commerce instance for local commerce operations.\n"
    "\n"
    "Example:\n"
    "    commerce = Commerce(\"./store.db\")\n"
    "    commerce = Commerce(\":memory:\")  # In-memory database";

constexpr const char* kVectorDoc =
    "Get the vector search API for semantic search operations.\n"
    "\n"
    "Requires OPENAI_API_KEY environment variable to be set.\n"
    "\n"
    "Example:\n"
    "    vector = commerce.vector(\"sk-...\")\n"
    "    results = vector.search_products(\"wireless bluetooth headphones\", limit=10)";

}  // namespace

const ClassDef& commerce_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Commerce", kCommerceDoc)
            .constructor<&open_commerce>({"db_path"})
            .api_property("customers", &customers_class)
            .api_property("orders", &orders_class)
            .api_property("products", &products_class)
            .api_property("custom_objects", &custom_objects_api_class,
                          "Get the custom objects API (custom states / metaobjects).")
            .api_property("custom_states", &custom_objects_api_class,
                          "Alias for `custom_objects` (for users who prefer the \"custom states\" name).")
            .api_property("inventory", &inventory_class)
            .api_property("returns", &returns_class)
            .api_property("gift_cards", &gift_cards_class)
            .api_property("loyalty", &loyalty_class)
            .api_property("store_credits", &store_credits_class)
            .api_property("reviews", &reviews_class, "Get the product reviews API.")
            .api_property("wishlists", &wishlists_class, "Get the wishlists API.")
            .api_property("segments", &segments_class, "Get the customer segments API.")
            .api_property("payments", &payments_class)
            .api_property("shipments", &shipments_class)
            .api_property("warranties", &warranties_class)
            .api_property("purchase_orders", &purchase_orders_class)
            .api_property("invoices", &invoices_class)
            .api_property("bom", &bom_api_class)
            .api_property("work_orders", &work_orders_class)
            .api_property("carts", &carts_class)
            .api_property("analytics", &analytics_class, "Get the analytics API.")
            .api_property("currency", &currency_operations_class)
            .api_property("subscriptions", &subscriptions_class)
            .api_property("promotions", &promotions_api_class)
            .api_property("tax", &tax_api_class, "Get the tax API.")
            .api_property("quality", &quality_api_class)
            .api_property("lots", &lots_api_class, "Get the lots/batch tracking API.")
            .api_property("serials", &serials_api_class, "Get the serial numbers API.")
            .api_property("warehouse", &warehouse_api_class, "Get the warehouse API.")
            .api_property("receiving", &receiving_api_class)
            .api_property("fulfillment", &fulfillment_api_class)
            .api_property("accounts_payable", &accounts_payable_api_class)
            .api_property("accounts_receivable", &accounts_receivable_api_class)
            .api_property("cost_accounting", &cost_accounting_api_class)
            .api_property("credit", &credit_api_class)
            .api_property("backorder", &backorder_api_class)
            .api_property("general_ledger", &general_ledger_api_class)
            .api_property("fixed_assets", &fixed_assets_class)
            .api_property("activity_logs", &activity_logs_class, "Get the activity logs API.")
            .api_property("channels", &channels_class)
            .api_property("companies", &companies_class)
            .api_property("units_of_measure", &units_of_measure_class, "Get the units of measure API.")
            .api_property("shipping_zones", &shipping_zones_class)
            .api_property("stock_snapshots", &stock_snapshots_class)
            .api_property("print_stations", &print_stations_class)
            .api_property("integration_mappings", &integration_mappings_class)
            .api_property("integration_field_mappings", &integration_field_mappings_class)
            .api_property("payment_obligations", &payment_obligations_class)
            .api_property("purgatory", &purgatory_class)
            .api_property("topology_snapshots", &topology_snapshots_class, "Get the topology snapshots API.")
            .api_property("vendor_returns", &vendor_returns_class)
            .api_property("fraud", &fraud_class)
            .api_property("search_config", &search_configs_class, "Get the search configuration API.")
            .api_property("erc8004", &erc8004_class)
            .api_property("revenue_recognition", &revenue_recognition_class,
                          "Get the revenue recognition (ASC 606) API.")
            .api_property("cycle_counts", &cycle_counts_class, "Get the cycle counts API.")
            .api_property("prepayments", &prepayments_class)
            .api_property("vendor_credits", &vendor_credits_class)
            .api_property("price_schedules", &price_schedules_class)
            .api_property("price_levels", &price_levels_class)
            .api_property("transfer_orders", &transfer_orders_class,
                          "Get the transfer orders API (inter-warehouse stock movement).")
            .api_property("production_batches", &production_batches_class)
            .api_property("supplier_skus", &supplier_skus_class)
            .api_property("inbound_shipments", &inbound_shipments_class)
            .method<&vector_search>({.name = "vector", .params = {"openai_api_key"}, .doc = kVectorDoc})
            .build();
    return def;
}

}  // namespace velmora::py::api
