// The query plans of the landed domains' lists and lookups: every SELECT that a list, a count, a
// lookup or order creation runs is caught on the pool's connections and planned again with
// EXPLAIN QUERY PLAN. A statement with a filter or an order may neither sort into a temporary
// B-tree nor read its table without an index, so its cost follows the rows it returns, not the
// size of the table.
//
// The reports and closes that take a period, a date or a key are held to their window: a
// statement given a value to bind may not walk the whole of a table that grows with the business
// (orders and their lines, journal entries and lines, stock transactions and movements, payments,
// invoices, returns), through an index or not. Grouping and sorting the window's own rows is their
// work and stays allowed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/models/finance/accounts_receivable.hpp"
#include "core/models/platform/analytics.hpp"
#include "core/models/sales/cart.hpp"
#include "core/models/catalog/customer.hpp"
#include "core/models/inventory/inventory.hpp"
#include "core/models/sales/order.hpp"
#include "core/models/finance/payment.hpp"
#include "core/models/finance/payment_obligation.hpp"
#include "core/models/finance/prepayment.hpp"
#include "core/models/catalog/product.hpp"
#include "core/models/sales/shipment.hpp"
#include "core/models/sales/shipping_zone.hpp"
#include "core/models/finance/general_ledger.hpp"
#include "core/models/inventory/warehouse.hpp"
#include "db/backend.hpp"
#include "db/connection_setup.hpp"
#include "db/general_ledger_close.hpp"
#include "db/repos/all.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::SqliteBackend;
using velmora::primitives::Decimal;

// The pool's size and also the number of connections SetUp and TearDown check out. The two uses
// must agree, or some connection would run its statements untraced.
constexpr int kConnections = 3;

// The SQL text (with its ? placeholders) of every statement run on the traced connections,
// with the name of the first call that ran it.
struct Captured {
    // Set before a domain call runs, since the trace callback reads it while the statements start.
    std::string current_call;
    // Keyed by SQL text, so a statement shared by several calls is planned once and reported under
    // the first of them.
    std::map<std::string, std::string> statements;
};

// Has the signature sqlite3_trace_v2 requires. For SQLITE_TRACE_STMT the third argument is the
// prepared statement. The SQL is taken from it and not from the last argument, which is only a
// comment when a trigger starts; the statement's own text keeps its placeholders and can be
// prepared again.
int on_statement(unsigned type, void* context, void* stmt, void* /*text*/) {
    if (type != SQLITE_TRACE_STMT) return 0;
    auto* captured = static_cast<Captured*>(context);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // emplace leaves an existing entry alone, which is what keeps the first caller's name.
    if (sql != nullptr) captured->statements.emplace(sql, captured->current_call);
    return 0;
}

// A statement gives its plan a filter or an order to honour: a WHERE clause beyond the
// "WHERE 1=1" that dynamic filters start from, or an ORDER BY.
bool has_filter_or_order(const std::string& text) {
    std::string sql = text;
    // 9 is the length of "WHERE 1=1". Each round removes one occurrence, so the loop ends. "SELECT
    // COUNT(*) FROM t WHERE 1=1" is left without a WHERE and gives false; the same statement with
    // an ORDER BY gives true.
    for (auto at = sql.find("WHERE 1=1"); at != std::string::npos; at = sql.find("WHERE 1=1")) sql.erase(at, 9);
    return sql.find("WHERE") != std::string::npos || sql.find("ORDER BY") != std::string::npos;
}

// Every line of a statement's plan; one that cannot be planned gives a single line saying why.
std::vector<std::string> plan_of(sqlite3* db, const std::string& sql) {
    std::vector<std::string> lines;
    sqlite3_stmt* st = nullptr;
    // The placeholders stay unbound. SQLite treats them as NULL, and the statement is only
    // explained, never run, so no values are needed to get its plan.
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(db, explain.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // The failure is returned as a plan line so that both detectors report it; an empty result
        // would look like a plan without faults. A failed prepare leaves st null, so there is
        // nothing to finalize on this path.
        lines.push_back(std::string("cannot plan: ") + sqlite3_errmsg(db));
        return lines;
    }
    while (sqlite3_step(st) == SQLITE_ROW) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    // The text of a column is valid only until the next step or finalize, so each detail (column 3
    // of the plan's rows) has been copied into a string by now.
    sqlite3_finalize(st);
    return lines;
}

// A statement without a value to bind has no window or key: a lifetime figure, which reads all.
bool has_value_to_bind(const std::string& sql) { return sql.find('?') != std::string::npos; }

// Must match the prefix plan_of writes; if the two drift apart, statements that fail to prepare go
// unreported.
bool unplannable(const std::string& detail) { return detail.starts_with("cannot plan: "); }

// The plan lines that read a whole table with no index, or sort into a temporary B-tree.
std::vector<std::string> costly_steps(sqlite3* db, const std::string& sql) {
    std::vector<std::string> found;
    for (const std::string& detail : plan_of(db, sql)) {
        // One test covers every use of such a tree: SQLite writes "USE TEMP B-TREE FOR ORDER BY",
        // and likewise for GROUP BY and DISTINCT.
        const bool temp_tree = detail.find("USE TEMP B-TREE") != std::string::npos;
        // "SCAN t" alone; "SCAN t USING [COVERING] INDEX i" walks an index in its order, and a
        // table-valued function (json_each) or a constant row is no stored table.
        const bool bare_scan = detail.starts_with("SCAN ") && detail.find(" USING ") == std::string::npos &&
                               detail.find("VIRTUAL TABLE") == std::string::npos &&
                               detail.find("CONSTANT ROW") == std::string::npos;
        // A line is added once even if it meets more than one condition. "SEARCH t USING INDEX i"
        // meets none of them.
        if (temp_tree || bare_scan || unplannable(detail)) found.push_back(detail);
    }
    return found;
}

// The tables that grow with the business, whose whole a windowed report may not read.
const std::set<std::string, std::less<>> kGrowingTables = {
    "orders",          "order_items",     "gl_journal_entries",  "gl_journal_entry_lines", "inventory_transactions",
    "inventory_movements", "payments",    "invoices",            "returns",                "return_items",
    "ar_payment_applications"};

// The plan lines that walk the whole of a growing table: "SCAN x", with or without an index,
// where x is the table or the alias the statement gives it.
std::vector<std::string> growing_table_scans(sqlite3* db, const std::string& sql) {
    // The plan prints a table under its alias when it has one, so the names have to be resolved
    // through the statement's own text. "FROM orders o JOIN order_items AS oi" maps orders and o
    // to orders, and order_items and oi to order_items.
    std::map<std::string, std::string, std::less<>> table_of;
    // Relies on the SQL style of keywords in upper case and names in lower case. In "FROM orders
    // WHERE" the second group cannot match WHERE, so the keyword is not mistaken for an alias. SQL
    // in another case would not be resolved. Static, so the pattern is compiled once.
    static const std::regex kNamed(R"(\b(?:FROM|JOIN)\s+([a-z_][a-z_0-9]*)(?:\s+(?:AS\s+)?([a-z_][a-z_0-9]*))?)");
    for (std::sregex_iterator it(sql.begin(), sql.end(), kNamed), end; it != end; ++it) {
        const std::string table = (*it)[1];
        // The name of a common table expression lands here as well. It maps to itself, is not
        // among the growing tables, and so a scan of it is ignored.
        table_of[table] = table;
        if ((*it)[2].matched) table_of[(*it)[2]] = table;
    }
    std::vector<std::string> found;
    for (const std::string& detail : plan_of(db, sql)) {
        // Comes before the SCAN test, which would otherwise skip this line.
        if (unplannable(detail)) found.push_back(detail);
        if (!detail.starts_with("SCAN ")) continue;
        // 5 is the length of "SCAN ". For "SCAN o USING INDEX i" the next space is at 6, and 6 - 5
        // = 1 character gives "o". For "SCAN orders" no space follows; npos - 5 is still far
        // beyond the end, and substr stops at the end with "orders".
        const auto table = table_of.find(detail.substr(5, detail.find(' ', 5) - 5));
        // Only SCAN lines get this far. A SEARCH goes through a key or a range, which is how a
        // statement stays inside its window.
        if (table != table_of.end() && kGrowingTables.contains(table->second)) found.push_back(detail);
    }
    return found;
}

// A test runs domain calls through call(), which fills captured_ by way of the trace, and then
// hands the collected SQL to expect_plans once. The results of the calls matter little: a lookup
// that finds no row has still had its SQL recorded.
class QueryPlans : public ::testing::Test {
protected:
    void SetUp() override {
        auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("plans.db"), kConnections));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use backend_
        // without checking it.
        ASSERT_TRUE(pool.valid());
        // Has to be stored before the next line moves pool into the backend. SetUp and TearDown
        // check connections out through pool_.
        pool_ = pool;
        backend_.emplace(std::move(pool));
        // Every pooled connection is held at once, so each gets the trace.
        std::vector<velmora::db::PooledConnection> held;
        // A connection let go inside the loop could be handed out again in the next round, leaving
        // another one without the trace; held prevents that.
        for (int i = 0; i < kConnections; ++i) {
            auto c = velmora::db::get_connection(pool_);
            ASSERT_TRUE(c) << c.error().message();
            // SQLite keeps this raw pointer to captured_ for as long as the trace is set, which is
            // why TearDown has to remove it.
            sqlite3_trace_v2(c->get().handle(), SQLITE_TRACE_STMT, on_statement, &captured_);
            held.push_back(std::move(*c));
        }
    }
    // captured_ is declared last and therefore destroyed first, before the backend and the pool.
    // With the trace still set, a statement run while the connections close would write into a
    // destroyed map.
    void TearDown() override {
        std::vector<velmora::db::PooledConnection> held;
        for (int i = 0; i < kConnections; ++i) {
            auto c = velmora::db::get_connection(pool_);
            // Skips a failed checkout instead of stopping, so the remaining connections still lose
            // their trace.
            if (!c) continue;
            // An empty event mask with a null callback switches tracing off for this connection.
            sqlite3_trace_v2(c->get().handle(), 0, nullptr, nullptr);
            held.push_back(std::move(*c));
        }
    }

    // Plans every captured SELECT that `applies` to again, on a connection of its own set up as
    // the pool's are (the reports call the engine's decimal aggregates), expecting `faults` to
    // find nothing in it; returns how many were planned.
    int expect_plans(bool (*applies)(const std::string&),
                     std::vector<std::string> (*faults)(sqlite3*, const std::string&)) {
        // This connection has no trace, so planning adds nothing to captured_ while the loop below
        // walks it. It opens the same file, so it plans against the schema the calls ran on.
        auto raw = Connection::open(dir_.file("plans.db"));
        EXPECT_TRUE(raw) << raw.error().text();
        // Returns 0, which also fails the caller's lower bound on the number of statements. The
        // function returns a value, so ASSERT cannot be used here.
        if (!raw || !velmora::db::configure_connection(*raw)) return 0;
        int checked = 0;
        for (const auto& [sql, name] : captured_.statements) {
            // SQL written as an indented multi-line string starts with blanks or line breaks,
            // which would hide its first keyword from the test below.
            const auto start = sql.find_first_not_of(" \n\t");
            if (start == std::string::npos) continue;
            const std::string trimmed = sql.substr(start);
            if (!trimmed.starts_with("SELECT") && !trimmed.starts_with("WITH")) continue;
            if (!applies(trimmed)) continue;
            // Counts distinct statements, not calls, and only those that applies accepted. Callers
            // compare it with a minimum, so a run that captured nothing cannot pass.
            ++checked;
            const auto found = faults(raw->handle(), trimmed);
            // Not fatal, so one run lists every offending statement with the call that first ran
            // it and the plan lines at fault.
            EXPECT_TRUE(found.empty()) << name << "\n  " << trimmed << "\n  plan: " << ::testing::PrintToString(found);
        }
        return checked;
    }

    // Runs one call of a domain under `name`; the call itself must succeed.
    template <class F>
    void call(const std::string& name, F&& f) {
        // The name has to be in place before f runs, because on_statement reads it while f is
        // executing. It stays set afterwards, until the next call replaces it.
        captured_.current_call = name;
        auto r = f(*backend_);
        // Checks only for an error. A lookup of an unknown id that succeeds with an empty value
        // passes.
        EXPECT_TRUE(r) << name << ": " << r.error().message();
    }

    // Declared first so that it outlives the pool and the backend, whose database file lies in it.
    velmora::testing::TempDir dir_;
    velmora::db::ConnectionPool pool_;
    // Optional because the backend needs an open pool, which exists only once SetUp has run.
    std::optional<SqliteBackend> backend_;
    Captured captured_;
};

template <class E>
E first_of() {
    // Gives the enumerator with value 0. Which one that is does not matter: the filter only has to
    // be set for its condition to enter the SQL, and the rows it returns are not looked at.
    return static_cast<E>(0);
}

// Named filters of one kind: the empty filter first, then one per setter.
template <class Filter>
std::vector<std::pair<std::string, Filter>> filters(
    std::initializer_list<std::pair<const char*, std::function<void(Filter&)>>> setters) {
    // Setters are applied one at a time and not combined. Three setters named status,
    // accepts_marketing and cursor give four filters: none, status, accepts_marketing and cursor.
    std::vector<std::pair<std::string, Filter>> out;
    out.emplace_back("none", Filter{});
    for (const auto& [name, set] : setters) {
        // A new filter for each setter, so no condition carries over from the one before.
        Filter f{};
        set(f);
        out.emplace_back(name, std::move(f));
    }
    return out;
}

TEST_F(QueryPlans, ListsCountsAndLookupsUseAnIndexForTheirFilterAndOrder) {
    using namespace velmora::core;
    // One random id stands in for customers, products, orders and the rest. It matches no row,
    // which is enough to have each statement prepared and started.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();

    // Customers
    call("customers.get", [&](auto& b) { return b.customers()->get(id); });
    call("customers.get_by_email", [&](auto& b) { return b.customers()->get_by_email("a@example.com"); });
    call("customers.get_addresses", [&](auto& b) { return b.customers()->get_addresses(id); });
    call("customers.get_by_ids", [&](auto& b) { return b.customers()->get_by_ids({id, Uuid::new_v4()}); });
    {
        // Four filters, each listed and counted, make eight calls. Lists and counts are separate
        // statements, so each is run with every filter.
        for (auto& [name, f] : filters<CustomerFilter>(
                 {{"status", [&](CustomerFilter& f) { f.status = first_of<CustomerStatus>(); }},
                  {"accepts_marketing", [&](CustomerFilter& f) { f.accepts_marketing = true; }},
                  {"cursor", [&](CustomerFilter& f) {
                       // A cursor names the last row of the previous page by its sort key and its
                       // id. Here the key is a creation time as text; the products below use a
                       // name and the orders an order date.
                       f.cursor = CustomerCursor{.created_at = "2026-01-01T00:00:00+00:00", .id = id.to_string()};
                   }}})) {
            call("customers.list " + name, [&](auto& b) { return b.customers()->list(f); });
            call("customers.count " + name, [&](auto& b) { return b.customers()->count(f); });
        }
    }

    // Products
    call("products.get", [&](auto& b) { return b.products()->get(id); });
    call("products.get_by_slug", [&](auto& b) { return b.products()->get_by_slug("slug"); });
    call("products.get_variant", [&](auto& b) { return b.products()->get_variant(id); });
    call("products.get_variant_by_sku", [&](auto& b) { return b.products()->get_variant_by_sku("SKU"); });
    call("products.get_variants", [&](auto& b) { return b.products()->get_variants(id); });
    call("products.get_by_ids", [&](auto& b) { return b.products()->get_by_ids({id}); });
    {
        for (auto& [name, f] : filters<ProductFilter>(
                 {{"status", [&](ProductFilter& f) { f.status = first_of<ProductStatus>(); }},
                  {"product_type", [&](ProductFilter& f) { f.product_type = first_of<ProductType>(); }},
                  {"cursor",
                   [&](ProductFilter& f) { f.cursor = ProductCursor{.name = "m", .id = id.to_string()}; }}})) {
            call("products.list " + name, [&](auto& b) { return b.products()->list(f); });
            call("products.count " + name, [&](auto& b) { return b.products()->count(f); });
        }
    }

    // Carts
    call("carts.get", [&](auto& b) { return b.carts()->get(id); });
    call("carts.get_by_number", [&](auto& b) { return b.carts()->get_by_number("CART-1"); });
    call("carts.get_items", [&](auto& b) { return b.carts()->get_items(id); });
    call("carts.get_abandoned", [&](auto& b) { return b.carts()->get_abandoned(); });
    call("carts.get_expired", [&](auto& b) { return b.carts()->get_expired(); });
    call("carts.get_batch", [&](auto& b) { return b.carts()->get_batch({id}); });
    {
        for (auto& [name, f] :
             filters<CartFilter>({{"customer_id", [&](CartFilter& f) { f.customer_id = id; }},
                                  {"status", [&](CartFilter& f) { f.status = first_of<CartStatus>(); }},
                                  {"customer_email", [&](CartFilter& f) { f.customer_email = "a@example.com"; }},
                                  {"created range", [&](CartFilter& f) {
                                       // Both bounds are set by one setter, so the range is tried
                                       // as a single filter with a lower and an upper limit.
                                       f.created_after = now;
                                       f.created_before = now;
                                   }}})) {
            call("carts.list " + name, [&](auto& b) { return b.carts()->list(f); });
            call("carts.count " + name, [&](auto& b) { return b.carts()->count(f); });
        }
    }

    // Promotions
    call("promotions.get_promotion", [&](auto& b) { return b.promotions()->get_promotion(id); });
    call("promotions.get_coupon_by_code", [&](auto& b) { return b.promotions()->get_coupon_by_code("CODE"); });

    // Orders
    call("orders.get", [&](auto& b) { return b.orders()->get(id); });
    call("orders.get_by_number", [&](auto& b) { return b.orders()->get_by_number("ORD-1"); });
    call("orders.get_orders_by_ids", [&](auto& b) { return b.orders()->get_orders_by_ids({id}); });
    {
        // Six setters and the empty filter give seven filters and, with list and count, fourteen
        // calls.
        for (auto& [name, f] : filters<OrderFilter>(
                 {{"customer_id", [&](OrderFilter& f) { f.customer_id = id; }},
                  {"status", [&](OrderFilter& f) { f.status = first_of<OrderStatus>(); }},
                  {"payment_status", [&](OrderFilter& f) { f.payment_status = first_of<PaymentStatus>(); }},
                  {"fulfillment_status", [&](OrderFilter& f) { f.fulfillment_status = first_of<FulfillmentStatus>(); }},
                  {"date range",
                   [&](OrderFilter& f) {
                       f.from_date = now;
                       f.to_date = now;
                   }},
                  {"cursor", [&](OrderFilter& f) {
                       f.cursor = OrderCursor{.order_date = "2026-01-01T00:00:00+00:00", .id = id.to_string()};
                   }}})) {
            call("orders.list " + name, [&](auto& b) { return b.orders()->list(f); });
            call("orders.count " + name, [&](auto& b) { return b.orders()->count(f); });
        }
    }

    // Inventory
    call("inventory.get_item", [&](auto& b) { return b.inventory()->get_item(1); });
    call("inventory.get_item_by_sku", [&](auto& b) { return b.inventory()->get_item_by_sku("SKU"); });
    call("inventory.get_stock", [&](auto& b) { return b.inventory()->get_stock("SKU"); });
    call("inventory.get_balance", [&](auto& b) { return b.inventory()->get_balance(1, 1); });
    call("inventory.get_reservation", [&](auto& b) { return b.inventory()->get_reservation(id); });
    call("inventory.get_reservations_by_reference",
         [&](auto& b) { return b.inventory()->get_reservations_by_reference("order", id.to_string()); });
    call("inventory.get_low_stock", [&](auto& b) { return b.inventory()->get_low_stock(); });
    call("inventory.get_transactions", [&](auto& b) { return b.inventory()->get_transactions(1, 10); });
    call("inventory.get_items_by_ids", [&](auto& b) { return b.inventory()->get_items_by_ids({1, 2}); });
    call("inventory.get_stock_levels", [&](auto& b) { return b.inventory()->get_stock_levels({"A", "B"}); });
    {
        // A single flag needs no filters() helper; the two cases are written out under the same
        // naming scheme, "none" and the field.
        InventoryFilter none;
        InventoryFilter active;
        active.is_active = true;
        call("inventory.list_items none", [&](auto& b) { return b.inventory()->list_items(none); });
        call("inventory.list_items is_active", [&](auto& b) { return b.inventory()->list_items(active); });
    }

    // Payments
    call("payments.get_payment", [&](auto& b) { return b.payments()->get_payment(id); });
    call("payments.get_payment_by_number", [&](auto& b) { return b.payments()->get_payment_by_number("PAY-1"); });
    call("payments.get_payment_by_external_id",
         [&](auto& b) { return b.payments()->get_payment_by_external_id("ext"); });
    call("payments.get_payments_for_order", [&](auto& b) { return b.payments()->get_payments_for_order(id); });
    call("payments.get_payments_for_invoice", [&](auto& b) { return b.payments()->get_payments_for_invoice(id); });
    call("payments.get_refund", [&](auto& b) { return b.payments()->get_refund(id); });
    call("payments.get_refunds_for_payment", [&](auto& b) { return b.payments()->get_refunds_for_payment(id); });
    call("payments.get_payment_methods", [&](auto& b) { return b.payments()->get_payment_methods(id); });
    call("payments.get_by_ids", [&](auto& b) { return b.payments()->get_by_ids({id}); });
    {
        // Payments are only listed here, so each of these filters gives one call.
        for (auto& [name, f] : filters<PaymentFilter>(
                 {{"order_id", [&](PaymentFilter& f) { f.order_id = id; }},
                  {"invoice_id", [&](PaymentFilter& f) { f.invoice_id = id; }},
                  {"customer_id", [&](PaymentFilter& f) { f.customer_id = id; }},
                  {"status", [&](PaymentFilter& f) { f.status = first_of<PaymentTransactionStatus>(); }}})) {
            call("payments.list_payments " + name, [&](auto& b) { return b.payments()->list_payments(f); });
        }
    }

    // Shipments
    call("shipments.get", [&](auto& b) { return b.shipments()->get(id); });
    call("shipments.get_by_number", [&](auto& b) { return b.shipments()->get_by_number("SHP-1"); });
    call("shipments.get_by_tracking_number", [&](auto& b) { return b.shipments()->get_by_tracking_number("1Z"); });
    call("shipments.list_by_order", [&](auto& b) { return b.shipments()->list_by_order(id); });
    call("shipments.get_items", [&](auto& b) { return b.shipments()->get_items(id); });
    call("shipments.get_events", [&](auto& b) { return b.shipments()->get_events(id); });
    call("shipments.get_batch", [&](auto& b) { return b.shipments()->get_batch({id}); });
    {
        for (auto& [name, f] :
             filters<ShipmentFilter>({{"order_id", [&](ShipmentFilter& f) { f.order_id = id; }},
                                      {"status", [&](ShipmentFilter& f) { f.status = first_of<ShipmentStatus>(); }},
                                      {"carrier", [&](ShipmentFilter& f) { f.carrier = first_of<ShippingCarrier>(); }},
                                      {"tracking_number", [&](ShipmentFilter& f) { f.tracking_number = "1Z"; }}})) {
            call("shipments.list " + name, [&](auto& b) { return b.shipments()->list(f); });
            call("shipments.count " + name, [&](auto& b) { return b.shipments()->count(f); });
        }
    }

    // Shipping zones and their methods
    call("shipping_zones.get", [&](auto& b) { return b.shipping_zones()->get(id); });
    call("shipping_zones.find_matching_zones",
         [&](auto& b) { return b.shipping_zones()->find_matching_zones("US", "CA", "94016"); });
    {
        ShippingZoneFilter none;
        ShippingZoneFilter active;
        active.is_active = true;
        call("shipping_zones.list none", [&](auto& b) { return b.shipping_zones()->list(none); });
        call("shipping_zones.list is_active", [&](auto& b) { return b.shipping_zones()->list(active); });
    }
    call("zone_shipping_methods.get", [&](auto& b) { return b.zone_shipping_methods()->get(id); });
    {
        for (auto& [name, f] :
             filters<ZoneShippingMethodFilter>({{"zone_id", [&](ZoneShippingMethodFilter& f) { f.zone_id = id; }},
                                                {"is_active", [&](ZoneShippingMethodFilter& f) { f.is_active = true; }},
                                                {"method_type", [&](ZoneShippingMethodFilter& f) {
                                                     f.method_type = first_of<ShippingMethodType>();
                                                 }}})) {
            call("zone_shipping_methods.list " + name, [&](auto& b) { return b.zone_shipping_methods()->list(f); });
        }
    }

    // Supplier payments
    call("payment_obligations.get_obligation", [&](auto& b) { return b.payment_obligations()->get_obligation(id); });
    {
        // The fixed date is valid, so the result of from_ymd is dereferenced directly; due_before
        // is the one range among these filters.
        for (auto& [name, f] : filters<PaymentObligationFilter>(
                 {{"supplier_id", [&](PaymentObligationFilter& f) { f.supplier_id = id; }},
                  {"status", [&](PaymentObligationFilter& f) { f.status = first_of<PaymentObligationStatus>(); }},
                  {"due_before", [&](PaymentObligationFilter& f) { f.due_before = *Date::from_ymd(2026, 1, 1); }}})) {
            call("payment_obligations.list " + name,
                 [&](auto& b) { return b.payment_obligations()->list_payment_obligations(f); });
        }
    }
    call("prepayments.get_prepayment", [&](auto& b) { return b.prepayments()->get_prepayment(id); });
    call("prepayments.list_prepayment_applications",
         [&](auto& b) { return b.prepayments()->list_prepayment_applications(id); });
    {
        for (auto& [name, f] : filters<PrepaymentFilter>(
                 {{"supplier_id", [&](PrepaymentFilter& f) { f.supplier_id = id; }},
                  {"status", [&](PrepaymentFilter& f) { f.status = first_of<PrepaymentStatus>(); }}})) {
            call("prepayments.list " + name, [&](auto& b) { return b.prepayments()->list_prepayments(f); });
        }
    }

    // Stock snapshots and stored responses
    call("stock_snapshots.get", [&](auto& b) { return b.stock_snapshots()->get(id); });
    call("stock_snapshots.latest", [&](auto& b) { return b.stock_snapshots()->latest(); });
    call("stock_snapshots.list", [&](auto& b) { return b.stock_snapshots()->list(std::nullopt, std::nullopt); });
    call("http_idempotency.lookup", [&](auto& b) { return b.http_idempotency()->lookup("tenant", "key", now); });

    // The reads inside order creation and a status change: the item, the stale holds, the
    // balances and the order's reservations.
    {
        // The item and the customer are created without call(), so any new SELECT they run is
        // reported under the last name set, "http_idempotency.lookup".
        CreateInventoryItem item{.sku = "SKU-1", .name = "Item"};
        // Ten in stock against an order for 12 leaves the order two short, and its creation is
        // still expected to succeed.
        item.initial_quantity = Decimal::from_int64(10);
        ASSERT_TRUE(backend_->inventory()->create_item(item));
        CreateCustomer customer{.email = "buyer@example.com", .first_name = "B", .last_name = "C"};
        auto buyer = backend_->customers()->create(customer);
        ASSERT_TRUE(buyer) << buyer.error().message();
        CreateOrder order{.customer_id = buyer->id,
                          .items = {CreateOrderItem{.product_id = Uuid::new_v4(),
                                                    .sku = "SKU-1",
                                                    .name = "Item",
                                                    .quantity = 12,
                                                    .unit_price = Decimal::from_int64(3)}}};
        // Set by hand because call() discards the result, and the update below needs the id of the
        // created order.
        captured_.current_call = "orders.create";
        auto created = backend_->orders()->create(order);
        ASSERT_TRUE(created) << created.error().message();
        UpdateOrder change;
        // Cancelling acts on the order just created, so this update works on a real row, unlike
        // the lookups by a random id above.
        change.status = OrderStatus::Cancelled;
        call("orders.update", [&](auto& b) { return b.orders()->update(created->id, change); });
    }

    const int checked = expect_plans(has_filter_or_order, costly_steps);
    // A floor, not an exact count: it catches a trace that was not attached or a selection that
    // matches almost nothing, while statements can still be added or merged without touching it.
    EXPECT_GT(checked, 50);
}

TEST_F(QueryPlans, ReportsAndClosesReadOnlyTheirWindow) {
    using namespace velmora::core;
    // Used below as an account id and a lot id, neither of which exists; the calls must succeed
    // all the same.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The two dates bound the period created below and also serve as the range of the ledger
    // reports, so reports and close look at the same month.
    const Date june = *Date::from_ymd(2026, 6, 1);
    const Date june_end = *Date::from_ymd(2026, 6, 30);

    // The receivables calls further down take this customer's id, so unlike the random id it must
    // belong to a stored row.
    CreateCustomer customer{.email = "statement@example.com", .first_name = "S", .last_name = "T"};
    auto buyer = backend_->customers()->create(customer);
    ASSERT_TRUE(buyer) << buyer.error().message();
    auto ledger = backend_->general_ledger();
    // The close below needs this setup in order: the accounts, then the period, then its opening.
    // These steps are fatal on failure because the later calls dereference period.
    ASSERT_TRUE(ledger->initialize_chart_of_accounts());
    auto period = ledger->create_period(
        {.period_name = "Jun 2026", .fiscal_year = 2026, .period_number = 6, .start_date = june, .end_date = june_end});
    ASSERT_TRUE(period) << period.error().message();
    ASSERT_TRUE(ledger->open_period(period->id));
    // Needed only as an argument of close_month. It is built once, outside the lambda, and must
    // live until that call has returned.
    velmora::events::EventHubOptions hub_options;
    hub_options.runtime = velmora::events::RuntimeChoice::Unavailable;
    auto hub = velmora::events::make_event_hub({}, hub_options);

    // Every analytics report, over a window and over all time.
    for (const TimePeriod window : {TimePeriod::Last30Days, TimePeriod::AllTime}) {
        // Keeps the two windows apart in failure messages. If a report uses the same SQL for both,
        // the statement is stored once, under " last 30 days", which runs first.
        const std::string of = window == TimePeriod::AllTime ? " all time" : " last 30 days";
        // The same query object goes to all ten reports of a window.
        const AnalyticsQuery q{.period = window, .granularity = TimeGranularity::Week, .limit = 5};
        call("analytics.sales_summary" + of, [&](auto& b) { return b.analytics()->sales_summary(q); });
        call("analytics.revenue_by_period" + of, [&](auto& b) { return b.analytics()->revenue_by_period(q); });
        call("analytics.top_products" + of, [&](auto& b) { return b.analytics()->top_products(q); });
        call("analytics.product_performance" + of, [&](auto& b) { return b.analytics()->product_performance(q); });
        call("analytics.customer_metrics" + of, [&](auto& b) { return b.analytics()->customer_metrics(q); });
        call("analytics.top_customers" + of, [&](auto& b) { return b.analytics()->top_customers(q); });
        call("analytics.inventory_movement" + of, [&](auto& b) { return b.analytics()->inventory_movement(q); });
        call("analytics.order_status_breakdown" + of,
             [&](auto& b) { return b.analytics()->order_status_breakdown(q); });
        call("analytics.fulfillment_metrics" + of, [&](auto& b) { return b.analytics()->fulfillment_metrics(q); });
        call("analytics.return_metrics" + of, [&](auto& b) { return b.analytics()->return_metrics(q); });
    }
    // Takes no window at all, so it stands outside the loop.
    call("analytics.inventory_health", [&](auto& b) { return b.analytics()->inventory_health(); });
    call("analytics.low_stock_items", [&](auto& b) { return b.analytics()->low_stock_items(std::nullopt); });
    call("analytics.demand_forecast", [&](auto& b) { return b.analytics()->demand_forecast(std::nullopt, 30); });
    // The same forecast as above, now limited to a list of SKUs, so that both forms are captured.
    // The SKUs do not exist, and the forecast must still succeed.
    call("analytics.demand_forecast skus", [&](auto& b) {
        return b.analytics()->demand_forecast(std::vector<std::string>{"A", "B"}, 30);
    });
    // The three runs share one name; a failure is told apart by the SQL printed with it.
    for (const TimeGranularity g : {TimeGranularity::Day, TimeGranularity::Week, TimeGranularity::Month}) {
        call("analytics.revenue_forecast", [&](auto& b) { return b.analytics()->revenue_forecast(3, g); });
    }

    // The ledger's statements and the month-end close with its steps, as a dry run.
    call("general_ledger.get_trial_balance", [&](auto& b) { return b.general_ledger()->get_trial_balance(june_end); });
    call("general_ledger.get_balance_sheet", [&](auto& b) { return b.general_ledger()->get_balance_sheet(june_end); });
    call("general_ledger.get_income_statement",
         [&](auto& b) { return b.general_ledger()->get_income_statement(june, june_end); });
    // The account id is unknown and the range is the month of June, so this captures the windowed
    // read without any ledger lines to return.
    call("general_ledger.get_account_ledger", [&](auto& b) {
        return b.general_ledger()->get_account_ledger(id, {.from_date = june, .to_date = june_end});
    });
    // Runs on the period opened above. Any writes among its statements are passed over by
    // expect_plans, which plans only those starting with SELECT or WITH.
    call("general_ledger.close_month dry run", [&](auto& b) {
        return velmora::db::close_month(b, *hub, period->id, {.dry_run = true});
    });

    // Receivables: the aging of all and of one customer, and a customer's statement of a period.
    call("accounts_receivable.get_aging_summary",
         [&](auto& b) { return b.accounts_receivable()->get_aging_summary(); });
    call("accounts_receivable.get_customer_aging",
         [&](auto& b) { return b.accounts_receivable()->get_customer_aging(buyer->id); });
    // The report is run with an empty filter and then for one customer, since the customer
    // condition belongs to the second form only.
    call("accounts_receivable.get_aging_report none",
         [&](auto& b) { return b.accounts_receivable()->get_aging_report({}); });
    call("accounts_receivable.get_aging_report customer_id",
         [&](auto& b) { return b.accounts_receivable()->get_aging_report({.customer_id = buyer->id}); });
    call("accounts_receivable.get_customer_statement", [&](auto& b) {
        return b.accounts_receivable()->get_customer_statement({.customer_id = buyer->id});
    });

    // Stock movements of a period, an item, a lot or a location.
    {
        // Five setters and the empty filter give six filters, each listed and counted, so twelve
        // calls. The date range again sets both bounds in one setter.
        for (auto& [name, f] : filters<StockMovementFilter>(
                 {{"date range",
                   [&](StockMovementFilter& f) {
                       f.from_date = now;
                       f.to_date = now;
                   }},
                  {"sku", [&](StockMovementFilter& f) { f.sku = "SKU"; }},
                  {"lot_id", [&](StockMovementFilter& f) { f.lot_id = id; }},
                  {"location_id", [&](StockMovementFilter& f) { f.location_id = 1; }},
                  {"warehouse_id", [&](StockMovementFilter& f) { f.warehouse_id = 1; }}})) {
            call("warehouse.list_movements " + name, [&](auto& b) { return b.warehouse()->list_movements(f); });
            call("warehouse.count_movements " + name, [&](auto& b) { return b.warehouse()->count_movements(f); });
        }
    }

    // Statements without a placeholder are neither planned nor counted here, so the number
    // returned covers only those that bind a value.
    const int checked = expect_plans(has_value_to_bind, growing_table_scans);
    // A lower bound for the same reason as in the test above; it is smaller because fewer of these
    // statements qualify.
    EXPECT_GT(checked, 25);
}

}  // namespace
