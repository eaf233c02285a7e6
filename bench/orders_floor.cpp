// The floors of the order-creation benchmark, straight through the SQLite C API with statements
// prepared once, on a connection set up with the engine's pragmas, one transaction per order.
// Not a test and not part of the library; bench/orders.py runs it and compares.
//
//   bench_orders_floor <database file> <orders> <customer id> <stocked SKUs> [present|minimal]
//
// "present" (the default) sends the statements one order creation of the engine sends today,
// pragma and repeated reads included. "minimal" stores the same rows with the least SQL a correct
// creation needs: no per-transaction pragma, the item and its balances in one read, the sweep of
// expired holds before the stock is summed, and no read of a row it has just written.
//
// Order n has two lines: "BENCH-A<n % stocked SKUs>" (in stock) and "BENCH-B" (none). The
// database must hold the schema, the customer and those SKUs (bench/orders.py prepares it).
// Prints "seconds=<elapsed>" for the timed loop.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/models/sales/backorder.hpp"
#include "core/models/sales/order.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection_setup.hpp"
#include "primitives/decimal.hpp"

namespace {

using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::primitives::Decimal;

[[noreturn]] void die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

// The statements of one creation, in the text the engine sends.
constexpr const char* kInsertOrder = R"sql(
INSERT INTO orders (id, order_number, customer_id, status, order_date, total_amount, currency, payment_status,
                    fulfillment_status, payment_method, shipping_method, notes, shipping_address, billing_address,
                    created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";
constexpr const char* kInsertItem = R"sql(
INSERT INTO order_items (id, order_id, product_id, variant_id, sku, name, quantity, unit_price, discount,
                         tax_amount, total)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";
constexpr const char* kItemIdBySku = "SELECT id FROM inventory_items WHERE sku = ?";
constexpr const char* kSumAvailable = "SELECT quantity_available FROM inventory_balances WHERE item_id = ?";
constexpr const char* kItemBySku = "SELECT * FROM inventory_items WHERE sku = ?";
constexpr const char* kStale = R"(
        SELECT id, quantity FROM inventory_reservations
        WHERE item_id = ? AND location_id = ?
          AND status IN ('pending', 'confirmed', 'allocated')
          AND expires_at IS NOT NULL AND expires_at < ?)";
constexpr const char* kBalance = "SELECT * FROM inventory_balances WHERE item_id = ? AND location_id = ?";
constexpr const char* kInsertReservation = R"(
        INSERT INTO inventory_reservations
            (id, item_id, location_id, quantity, status, reference_type, reference_id, expires_at, created_at)
        VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?))";
constexpr const char* kAllocate = R"(
        UPDATE inventory_balances
        SET quantity_allocated = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?)";
constexpr const char* kInsertBackorder = R"sql(
INSERT INTO backorders (id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered,
                        quantity_fulfilled, quantity_remaining, status, priority, expected_date, promised_date,
                        source_location_id, notes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, 'pending', ?, ?, ?, ?, ?, ?, ?)
)sql";
constexpr const char* kBackorderById =
    "SELECT id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered, quantity_fulfilled, "
    "quantity_remaining, status, priority, expected_date, promised_date, source_location_id, notes, created_at, "
    "updated_at FROM backorders WHERE id = ?";

// The minimal floor's reads: the item with every balance row of it (the sum over locations and the
// row of location 1 in one pass), and the expired holds of location 1, found by the SKU.
constexpr const char* kItemWithBalances = R"(
        SELECT i.id, b.location_id, b.quantity_on_hand, b.quantity_allocated, b.quantity_available, b.version
        FROM inventory_items i LEFT JOIN inventory_balances b ON b.item_id = i.id
        WHERE i.sku = ?)";
constexpr const char* kStaleBySku = R"(
        SELECT r.id, r.quantity FROM inventory_reservations r JOIN inventory_items i ON i.id = r.item_id
        WHERE i.sku = ? AND r.location_id = ?
          AND r.status IN ('pending', 'confirmed', 'allocated')
          AND r.expires_at IS NOT NULL AND r.expires_at < ?)";

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) die(db, sql);
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt& text(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& integer(int i, std::int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) die(db_, sqlite3_sql(s_));
        return false;
    }
    void run() {
        while (step()) {
        }
        sqlite3_reset(s_);
    }
    void reset() { sqlite3_reset(s_); }
    std::string column(int i) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
    }
    std::int64_t column_int(int i) const { return sqlite3_column_int64(s_, i); }
    bool is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    int columns() const { return sqlite3_column_count(s_); }
    int find(const char* name) const {
        for (int i = 0; i < columns(); ++i)
            if (std::string(sqlite3_column_name(s_, i)) == name) return i;
        return -1;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(db, sql.c_str());
}

Decimal dec(const std::string& text) {
    auto d = Decimal::parse(text);
    if (!d) std::exit(2);
    return *d;
}

struct Line {
    std::string sku;
    std::int32_t quantity;
    Decimal price;
};

// The lines of order n are lines_by_order[n % skus]: a stocked SKU of its own and the one without stock.
std::vector<std::vector<Line>> lines_by_order(long skus) {
    std::vector<std::vector<Line>> by_sku;
    for (long i = 0; i < skus; ++i) {
        by_sku.push_back({{"BENCH-A" + std::to_string(i), 2, dec("12.5")}, {"BENCH-B", 1, dec("4.25")}});
    }
    return by_sku;
}

// The order row and its line rows, as both floors write them first; gives the line ids.
std::vector<std::string> insert_order_rows(Stmt& insert_order, Stmt& insert_item, const std::string& order_id,
                                           const std::string& customer, const std::vector<Line>& lines) {
    const std::string number = velmora::core::generate_order_number();
    const std::string now = velmora::core::format_rfc3339(Timestamp::now());
    std::vector<Decimal> totals;
    Decimal total;
    for (const Line& l : lines) {
        totals.push_back(*velmora::core::compute_line_total(l.quantity, l.price, Decimal(), Decimal()));
        total = *total.checked_add(totals.back());
    }
    insert_order.text(1, order_id).text(2, number).text(3, customer).text(4, "pending").text(5, now)
        .text(6, total.to_string()).text(7, "USD").text(8, "pending").text(9, "unfulfilled")
        .null(10).null(11).null(12).null(13).null(14).text(15, now).text(16, now).run();
    std::vector<std::string> item_ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        item_ids.push_back(Uuid::new_v4().to_string());
        insert_item.text(1, item_ids.back()).text(2, order_id).text(3, Uuid::new_v4().to_string()).null(4)
            .text(5, lines[i].sku).text(6, "Widget").integer(7, lines[i].quantity)
            .text(8, lines[i].price.to_string()).text(9, "0").text(10, "0").text(11, totals[i].to_string()).run();
    }
    return item_ids;
}

// The automatic backorder of a line's shortfall; gives its id.
std::string insert_backorder_row(Stmt& insert_backorder, const std::string& order_id, const std::string& line_id,
                                 const std::string& customer, const std::string& sku, const Decimal& shortfall) {
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = velmora::core::format_rfc3339(Timestamp::now());
    insert_backorder.text(1, id).text(2, velmora::core::generate_backorder_number()).text(3, order_id)
        .text(4, line_id).text(5, customer).text(6, sku).text(7, shortfall.to_string())
        .text(8, shortfall.to_string()).text(9, "normal").null(10).null(11).null(12)
        .text(13, "Auto backorder: insufficient stock").text(14, now).text(15, now).run();
    return id;
}

// The balance row of an item at location 1, as a reservation reads it.
struct Balance {
    std::int64_t item_id;
    Decimal on_hand;
    Decimal allocated;
    std::int64_t version;
};

// The hold on `wanted` at location 1: the reservation row and the version-checked balance update.
void reserve_at_location(sqlite3* db, Stmt& insert_reservation, Stmt& allocate, const Balance& b,
                         const Decimal& wanted, const std::string& order_id, const std::string& now) {
    const Decimal new_allocated = *b.allocated.checked_add(wanted);
    insert_reservation.text(1, Uuid::new_v4().to_string()).integer(2, b.item_id).integer(3, 1)
        .text(4, wanted.to_string()).text(5, "order").text(6, order_id).null(7).text(8, now).run();
    allocate.text(1, new_allocated.to_string()).text(2, b.on_hand.checked_sub(new_allocated)->to_string())
        .text(3, now).integer(4, b.item_id).integer(5, 1).integer(6, b.version).run();
    if (sqlite3_changes(db) == 0) die(db, "balance version");
}

// The timed loop: `orders` creations, one transaction each (after the pragma when `defer` is
// set): the order and line rows, then `write_stock(lines, order id, line ids)` for the holds and
// backorders of its lines.
template <class WriteStock>
double timed_orders(sqlite3* db, long orders, long skus, bool defer, const std::string& customer,
                    WriteStock write_stock) {
    Stmt insert_order(db, kInsertOrder), insert_item(db, kInsertItem);
    const std::vector<std::vector<Line>> by_sku = lines_by_order(skus);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < orders; ++n) {
        const std::vector<Line>& lines = by_sku[static_cast<std::size_t>(n % skus)];
        if (defer) exec(db, "PRAGMA defer_foreign_keys = ON");
        exec(db, "BEGIN IMMEDIATE");
        const std::string order_id = Uuid::new_v4().to_string();
        write_stock(lines, order_id, insert_order_rows(insert_order, insert_item, order_id, customer, lines));
        exec(db, "COMMIT");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine's statements. Every statement is finalized when the function returns, before the
// connection closes.
double create_orders(sqlite3* db, long orders, const std::string& customer, long skus) {
    Stmt item_id_by_sku(db, kItemIdBySku), sum_available(db, kSumAvailable), item_by_sku(db, kItemBySku),
        stale(db, kStale), balance(db, kBalance),
        insert_reservation(db, kInsertReservation), allocate(db, kAllocate), insert_backorder(db, kInsertBackorder),
        backorder_by_id(db, kBackorderById);

    return timed_orders(db, orders, skus, true, customer,
                        [&](const std::vector<Line>& lines, const std::string& order_id,
                            const std::vector<std::string>& item_ids) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            item_id_by_sku.text(1, l.sku);
            if (!item_id_by_sku.step()) {
                item_id_by_sku.reset();
                continue;
            }
            const std::int64_t item_id = item_id_by_sku.column_int(0);
            item_id_by_sku.reset();
            Decimal available;
            sum_available.integer(1, item_id);
            while (sum_available.step()) available = *available.checked_add(dec(sum_available.column(0)));
            sum_available.reset();
            const Decimal quantity = Decimal::from_int64(l.quantity);
            Decimal reserved;
            if (available.is_positive()) {
                const Decimal wanted = quantity <= available ? quantity : available;
                const std::string rnow = velmora::core::format_rfc3339(Timestamp::now());
                item_by_sku.text(1, l.sku);
                item_by_sku.step();
                item_by_sku.reset();
                stale.integer(1, item_id).integer(2, 1).text(3, rnow);
                while (stale.step()) {
                }
                stale.reset();
                balance.integer(1, item_id).integer(2, 1);
                balance.step();
                const Decimal on_hand = dec(balance.column(balance.find("quantity_on_hand")));
                const Decimal allocated = dec(balance.column(balance.find("quantity_allocated")));
                const Decimal row_available = dec(balance.column(balance.find("quantity_available")));
                const std::int64_t version = balance.column_int(balance.find("version"));
                balance.reset();
                if (!(row_available < wanted)) {
                    reserve_at_location(db, insert_reservation, allocate, {item_id, on_hand, allocated, version},
                                        wanted, order_id, rnow);
                    reserved = wanted;
                }
            }
            const Decimal shortfall = *quantity.checked_sub(reserved);
            if (!shortfall.is_positive()) continue;
            const std::string bo_id = insert_backorder_row(insert_backorder, order_id, item_ids[i], customer, l.sku,
                                                           shortfall);
            backorder_by_id.text(1, bo_id);
            backorder_by_id.step();
            backorder_by_id.reset();
        }
    });
}

// The same rows with the least SQL: see the file comment.
double create_orders_minimal(sqlite3* db, long orders, const std::string& customer, long skus) {
    Stmt item_with_balances(db, kItemWithBalances), stale(db, kStaleBySku),
        insert_reservation(db, kInsertReservation), allocate(db, kAllocate),
        insert_backorder(db, kInsertBackorder);

    return timed_orders(db, orders, skus, false, customer,
                        [&](const std::vector<Line>& lines, const std::string& order_id,
                            const std::vector<std::string>& item_ids) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            const std::string rnow = velmora::core::format_rfc3339(Timestamp::now());
            stale.text(1, l.sku).integer(2, 1).text(3, rnow);
            if (stale.step()) die(db, "the bench holds no expiring reservation");
            stale.reset();
            item_with_balances.text(1, l.sku);
            bool found = false, at_location = false;
            std::int64_t item_id = 0, version = 0;
            Decimal available, on_hand, allocated, row_available;
            while (item_with_balances.step()) {
                found = true;
                item_id = item_with_balances.column_int(0);
                if (item_with_balances.is_null(1)) continue;
                const Decimal a = dec(item_with_balances.column(4));
                available = *available.checked_add(a);
                if (item_with_balances.column_int(1) == 1) {
                    at_location = true;
                    on_hand = dec(item_with_balances.column(2));
                    allocated = dec(item_with_balances.column(3));
                    row_available = a;
                    version = item_with_balances.column_int(5);
                }
            }
            item_with_balances.reset();
            if (!found) continue;
            const Decimal quantity = Decimal::from_int64(l.quantity);
            Decimal reserved;
            if (available.is_positive()) {
                const Decimal wanted = quantity <= available ? quantity : available;
                if (!at_location) die(db, "no balance at location 1");
                if (!(row_available < wanted)) {
                    reserve_at_location(db, insert_reservation, allocate, {item_id, on_hand, allocated, version},
                                        wanted, order_id, rnow);
                    reserved = wanted;
                }
            }
            const Decimal shortfall = *quantity.checked_sub(reserved);
            if (!shortfall.is_positive()) continue;
            insert_backorder_row(insert_backorder, order_id, item_ids[i], customer, l.sku, shortfall);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 6 ? argv[5] : "present";
    if ((argc != 5 && argc != 6) || (mode != "present" && mode != "minimal")) {
        std::fprintf(stderr, "usage: %s <database> <orders> <customer id> <stocked SKUs> [present|minimal]\n",
                     argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const long orders = std::strtol(argv[2], nullptr, 10);
    const std::string customer = argv[3];
    const long skus = std::max(1L, std::strtol(argv[4], nullptr, 10));

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        die(db, "open");
    }
    // The engine's connection setup, statement for statement.
    exec(db, std::string(velmora::db::kPragmaBatchForeignKeysPrefix) + std::to_string(velmora::db::kBusyTimeoutMs) +
                 std::string(velmora::db::kPragmaBatchForeignKeysSuffix));
    exec(db, std::string(velmora::db::kPragmaBatchJournal));
    exec(db, std::string(velmora::db::kPragmaBatchTuning));

    const double seconds = mode == "minimal" ? create_orders_minimal(db, orders, customer, skus)
                                             : create_orders(db, orders, customer, skus);
    sqlite3_close(db);
    std::printf("seconds=%.9f\n", seconds);
    return 0;
}
