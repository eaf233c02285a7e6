// The floor of the order-creation benchmark: the statements one order creation runs, issued
// straight through the SQLite C API with statements prepared once, on a connection set up
// with the engine's pragmas, one transaction per order. Not a test and not part of the
// library; bench/orders.py runs it and compares.
//
//   bench_orders_floor <database file> <orders> <customer id> <stocked SKUs>
//
// Order n has two lines: "BENCH-A<n % stocked SKUs>" (in stock) and "BENCH-B" (none). The
// database must hold the schema, the customer and those SKUs (bench/orders.py prepares it). Prints "seconds=<elapsed>" for the timed loop.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/models/backorder.hpp"
#include "core/models/order.hpp"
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

// The timed loop: `orders` creations, one transaction each. The statements are finalized when
// it returns, before the connection closes.
double create_orders(sqlite3* db, long orders, const std::string& customer, long skus) {
    Stmt insert_order(db, kInsertOrder), insert_item(db, kInsertItem), item_id_by_sku(db, kItemIdBySku),
        sum_available(db, kSumAvailable), item_by_sku(db, kItemBySku), stale(db, kStale), balance(db, kBalance),
        insert_reservation(db, kInsertReservation), allocate(db, kAllocate), insert_backorder(db, kInsertBackorder),
        backorder_by_id(db, kBackorderById);

    std::vector<std::vector<Line>> by_sku;
    for (long i = 0; i < skus; ++i) {
        by_sku.push_back({{"BENCH-A" + std::to_string(i), 2, dec("12.5")}, {"BENCH-B", 1, dec("4.25")}});
    }
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < orders; ++n) {
        const std::vector<Line>& lines = by_sku[static_cast<std::size_t>(n % skus)];
        exec(db, "PRAGMA defer_foreign_keys = ON");
        exec(db, "BEGIN IMMEDIATE");
        const std::string order_id = Uuid::new_v4().to_string();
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
                    const Decimal new_allocated = *allocated.checked_add(wanted);
                    insert_reservation.text(1, Uuid::new_v4().to_string()).integer(2, item_id).integer(3, 1)
                        .text(4, wanted.to_string()).text(5, "order").text(6, order_id).null(7).text(8, rnow).run();
                    allocate.text(1, new_allocated.to_string()).text(2, on_hand.checked_sub(new_allocated)->to_string())
                        .text(3, rnow).integer(4, item_id).integer(5, 1).integer(6, version).run();
                    if (sqlite3_changes(db) == 0) die(db, "balance version");
                    reserved = wanted;
                }
            }
            const Decimal shortfall = *quantity.checked_sub(reserved);
            if (!shortfall.is_positive()) continue;
            const std::string bo_id = Uuid::new_v4().to_string();
            const std::string bo_now = velmora::core::format_rfc3339(Timestamp::now());
            insert_backorder.text(1, bo_id).text(2, velmora::core::generate_backorder_number()).text(3, order_id)
                .text(4, item_ids[i]).text(5, customer).text(6, l.sku).text(7, shortfall.to_string())
                .text(8, shortfall.to_string()).text(9, "normal").null(10).null(11).null(12)
                .text(13, "Auto backorder: insufficient stock").text(14, bo_now).text(15, bo_now).run();
            backorder_by_id.text(1, bo_id);
            backorder_by_id.step();
            backorder_by_id.reset();
        }
        exec(db, "COMMIT");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <database> <orders> <customer id> <stocked SKUs>\n", argv[0]);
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

    const double seconds = create_orders(db, orders, customer, skus);
    sqlite3_close(db);
    std::printf("seconds=%.9f\n", seconds);
    return 0;
}
