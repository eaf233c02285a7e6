/*
 * Times order creations sent straight to SQLite, in two variants that store the same order, line,
 * hold and backorder rows but differ in what they read. Each variant prepares its statements, then
 * gives timed_orders a callback that gathers one line's stock into an ItemStock and passes it to
 * reserve_and_backorder. timed_orders writes the order and its lines before it calls back, because
 * a backorder row names the line id. One transaction covers each order, and a failed step ends the
 * process, so a time is returned only for a run that finished.
 */
#include "floors/order_floors.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/models/sales/backorder.hpp"
#include "core/models/sales/order.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection_setup.hpp"

namespace velmora::bench {
namespace {

using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

// Exits without unwinding, so an open transaction is never committed and SQLite discards it. The
// message is the connection's last one, which may say nothing useful when the caller stops over a
// value rather than an SQLite error.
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
// Eleven parameters, one per column, bound in this order by insert_order_rows.
constexpr const char* kInsertItem = R"sql(
INSERT INTO order_items (id, order_id, product_id, variant_id, sku, name, quantity, unit_price, discount,
                         tax_amount, total)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";
constexpr const char* kItemIdBySku = "SELECT id FROM inventory_items WHERE sku = ?";
// Takes item id, location and current time, in that order. The holds this program inserts have a
// null expiry, so they never match here however many orders run.
constexpr const char* kStale = R"(
        SELECT id, quantity FROM inventory_reservations
        WHERE item_id = ? AND location_id = ? AND expires_at < ?
          AND status IN ('pending', 'confirmed', 'allocated') AND expires_at IS NOT NULL)";
// With SELECT * the column positions depend on the schema, so the reader looks them up by name
// instead of assuming them.
constexpr const char* kBalancesOfItem = "SELECT * FROM inventory_balances WHERE item_id = ?";
constexpr const char* kInsertReservation = R"(
        INSERT INTO inventory_reservations
            (id, item_id, location_id, quantity, status, reference_type, reference_id, expires_at, created_at)
        VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?))";
// The update matches only while the row still has the version that was read. If it has moved on,
// no row changes, and the caller notices by the change count. Each success raises the version by
// one, so the next line on the same item must read the balance again.
constexpr const char* kAllocate = R"(
        UPDATE inventory_balances
        SET quantity_allocated = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?)";
// Seventeen columns but fifteen parameters: quantity_fulfilled and status are literals, so
// quantity_remaining is parameter 8 and priority is parameter 9.
constexpr const char* kInsertBackorder = R"sql(
INSERT INTO backorders (id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered,
                        quantity_fulfilled, quantity_remaining, status, priority, expected_date, promised_date,
                        source_location_id, notes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, 'pending', ?, ?, ?, ?, ?, ?, ?)
)sql";
// The seventeen columns listed here are the number that the read-back loop in insert_backorder_row
// walks through.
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
// Joins through the SKU, so its first parameter is text, where kStale takes the item id that an
// earlier read had to find.
constexpr const char* kStaleBySku = R"(
        SELECT r.id, r.quantity FROM inventory_reservations r JOIN inventory_items i ON i.id = r.item_id
        WHERE i.sku = ? AND r.location_id = ?
          AND r.status IN ('pending', 'confirmed', 'allocated')
          AND r.expires_at IS NOT NULL AND r.expires_at < ?)";

constexpr std::int64_t kLocation = 1;

// Owns one prepared statement for its whole life; copying is deleted so that it is finalized once.
// The binders return the object, so calls can be chained. Parameters count from 1 and result
// columns from 0, as in SQLite. Bindings survive a reset, so each use must bind again every value
// that changes.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) die(db, sql);
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which lets callers bind
    // temporaries such as the result of to_string().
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
    // True means a row is ready to read, false that the statement is done. A caller that uses step
    // directly must reset the statement before binding it again, since SQLite refuses to bind one
    // that is still in progress.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) die(db_, sqlite3_sql(s_));
        return false;
    }
    // For statements whose rows don't matter: steps to the end, then resets, so the next chain of
    // binds can start at once.
    void run() {
        while (step()) {
        }
        sqlite3_reset(s_);
    }
    void reset() { sqlite3_reset(s_); }
    // The text is fetched before its length because fetching may convert the value, and the byte
    // count must be that of the converted text. SQL NULL comes back as an empty string, so callers
    // that must tell them apart ask is_null first. The copy stays valid after the next step or
    // reset.
    std::string column(int i) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
    }
    std::int64_t column_int(int i) const { return sqlite3_column_int64(s_, i); }
    bool is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    // The position of a result column by name; known once the statement is prepared.
    int find(std::string_view name) const {
        for (int i = 0; i < sqlite3_column_count(s_); ++i)
            if (name == sqlite3_column_name(s_, i)) return i;
        die(db_, "no such result column");
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(db, sql.c_str());
}

// Text that doesn't parse ends the program with status 2, apart from the status 1 of die.
Decimal dec(const std::string& text) {
    auto d = Decimal::parse(text);
    if (!d) std::exit(2);
    return *d;
}

// The order row and its line rows, as both floors write them first; gives the line ids.
std::vector<std::string> insert_order_rows(Stmt& insert_order, Stmt& insert_item, const std::string& order_id,
                                           const std::string& customer, const std::vector<FloorLine>& lines) {
    const std::string number = core::generate_order_number();
    const std::string now = core::format_rfc3339(Timestamp::now());
    // The order row holds the sum and is written first, so the line totals are worked out up front
    // and kept for the line rows. Two at 12.5 and one at 4.25 give 25 and 4.25, and an order total
    // of 29.25.
    std::vector<Decimal> totals;
    Decimal total;
    for (const FloorLine& l : lines) {
        totals.push_back(*core::compute_line_total(l.quantity, l.price, Decimal(), Decimal()));
        total = *total.checked_add(totals.back());
    }
    insert_order.text(1, order_id).text(2, number).text(3, customer).text(4, "pending").text(5, now)
        .text(6, total.to_string()).text(7, "USD").text(8, "pending").text(9, "unfulfilled")
        .null(10).null(11).null(12).null(13).null(14).text(15, now).text(16, now).run();
    std::vector<std::string> item_ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The ids are collected in line order, so the caller can pair item_ids[i] with lines[i].
        item_ids.push_back(Uuid::new_v4().to_string());
        // The product id is new on each line and refers to nothing else here; stock is found by
        // the SKU alone.
        insert_item.text(1, item_ids.back()).text(2, order_id).text(3, Uuid::new_v4().to_string()).null(4)
            .text(5, lines[i].sku).text(6, kFloorItemName).integer(7, lines[i].quantity)
            .text(8, lines[i].price.to_string()).text(9, "0").text(10, "0").text(11, totals[i].to_string()).run();
    }
    return item_ids;
}

// The automatic backorder of a line's shortfall, and, when `backorder_by_id` is given, its row
// read back by id column by column as the engine does.
void insert_backorder_row(sqlite3* db, Stmt& insert_backorder, Stmt* backorder_by_id, const std::string& order_id,
                          const std::string& line_id, const std::string& customer, const std::string& sku,
                          const Decimal& shortfall) {
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string id = Uuid::new_v4().to_string();
    // The shortfall is bound twice, as quantity ordered and as quantity remaining, because nothing
    // is fulfilled yet. The ordered quantity is thus the missing part, not the whole line: a line
    // of 5 with 3 held stores 2 and 2.
    insert_backorder.text(1, id).text(2, core::generate_backorder_number())
        .text(3, order_id).text(4, line_id).text(5, customer).text(6, sku).text(7, shortfall.to_string())
        .text(8, shortfall.to_string()).text(9, "normal").null(10).null(11).null(12)
        .text(13, "Auto backorder: insufficient stock").text(14, now).text(15, now).run();
    if (backorder_by_id == nullptr) return;
    if (!backorder_by_id->text(1, id).step()) die(db, "backorder read-back");
    std::size_t read = 0;
    // Fetching each column gives the read-back its real cost, and testing the summed sizes below
    // puts the fetched text to use.
    for (int i = 0; i < 17; ++i) read += backorder_by_id->column(i).size();
    if (read == 0) die(db, "backorder read-back");
    backorder_by_id->reset();
}

// An item's stock as one creation sees it: the available quantity summed over every location,
// and the balance row at location 1, where the hold is taken.
struct ItemStock {
    // The defaults describe an item without balance rows: nothing available and no row at location
    // 1, so the whole line becomes a backorder.
    std::int64_t item_id = 0;
    Decimal available;
    bool at_location = false;
    Decimal on_hand, allocated, row_available;
    std::int64_t version = 0;

    void add_row(std::int64_t location, const Decimal& on_hand_, const Decimal& allocated_,
                 const Decimal& available_, std::int64_t version_) {
        // Every row adds to the sum, but only the row at location 1 fills the other fields. With 3
        // available at location 1 and 4 elsewhere, available is 7 and row_available is 3.
        available = *available.checked_add(available_);
        if (location != kLocation) return;
        at_location = true;
        on_hand = on_hand_;
        allocated = allocated_;
        row_available = available_;
        version = version_;
    }
};

// Holds what there is of a line at location 1 (a row short of it holds nothing) and backorders
// the rest: the hold is the reservation row and the version-checked balance update.
void reserve_and_backorder(sqlite3* db, Stmt& insert_reservation, Stmt& allocate, Stmt& insert_backorder,
                           Stmt* backorder_by_id, const ItemStock& stock, const FloorLine& line,
                           const std::string& order_id, const std::string& line_id, const std::string& customer,
                           const std::string& now) {
    const Decimal quantity = Decimal::from_int64(line.quantity);
    Decimal reserved;
    if (stock.available.is_positive()) {
        if (!stock.at_location) die(db, "no balance at location 1");
        // The sum over all locations caps the hold, but the row at location 1 must cover it alone.
        // A line of 5 with 3 available, all at location 1, holds 3 and backorders 2. With 3 there
        // and 4 elsewhere, wanted is 5, the row falls short, and all 5 are backordered.
        const Decimal wanted = quantity <= stock.available ? quantity : stock.available;
        if (!(stock.row_available < wanted)) {
            const Decimal new_allocated = *stock.allocated.checked_add(wanted);
            insert_reservation.text(1, Uuid::new_v4().to_string()).integer(2, stock.item_id).integer(3, kLocation)
                .text(4, wanted.to_string()).text(5, "order").text(6, order_id).null(7).text(8, now).run();
            // Available is computed anew as on hand minus allocated, not lowered by the hold. With
            // 100 on hand and 4 allocated, a hold of 2 stores 6 allocated and 94 available.
            allocate.text(1, new_allocated.to_string())
                .text(2, stock.on_hand.checked_sub(new_allocated)->to_string()).text(3, now)
                .integer(4, stock.item_id).integer(5, kLocation).integer(6, stock.version).run();
            // The change count belongs to the latest write on the connection, so it must be read
            // before another statement writes. Zero means the version no longer matched.
            if (sqlite3_changes(db) == 0) die(db, "balance version");
            reserved = wanted;
        }
    }
    const Decimal shortfall = *quantity.checked_sub(reserved);
    if (shortfall.is_positive()) {
        insert_backorder_row(db, insert_backorder, backorder_by_id, order_id, line_id, customer, line.sku, shortfall);
    }
}

// The timed loop: `orders` creations, one transaction each: the order and line rows, then
// `write_stock(line, order id, line id)` for the hold and backorder of each line.
template <class WriteStock>
double timed_orders(sqlite3* db, long orders, long skus, const std::string& customer, WriteStock write_stock) {
    // These statements, the caller's own and all the order lines are prepared before the clock
    // starts, so the loop times only their reuse.
    Stmt insert_order(db, kInsertOrder), insert_item(db, kInsertItem);
    std::vector<std::vector<FloorLine>> by_sku;
    // One entry per stocked SKU is enough because the lines repeat: with 5 SKUs, order 7 uses
    // entry 2, which holds "BENCH-A2". skus must be at least 1, or the remainder in the loop would
    // divide by zero.
    for (long i = 0; i < skus; ++i) by_sku.push_back(floor_order_lines(i, skus));
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < orders; ++n) {
        const std::vector<FloorLine>& lines = by_sku[static_cast<std::size_t>(n % skus)];
        // IMMEDIATE takes the write lock at the start, so the transaction doesn't have to turn
        // from reader into writer halfway, where another writer could make it fail.
        exec(db, "BEGIN IMMEDIATE");
        const std::string order_id = Uuid::new_v4().to_string();
        const std::vector<std::string> line_ids = insert_order_rows(insert_order, insert_item, order_id, customer, lines);
        for (std::size_t i = 0; i < lines.size(); ++i) write_stock(lines[i], order_id, line_ids[i]);
        // The commit is inside the timed span, so its cost counts for each order.
        exec(db, "COMMIT");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<FloorLine> floor_order_lines(long n, long skus) {
    return {{"BENCH-A" + std::to_string(n % skus), 2, dec("12.5")}, {"BENCH-B", 1, dec("4.25")}};
}

void set_up_like_engine(sqlite3* db) {
    // The busy timeout is a number, so the first batch is put together from a prefix, the
    // milliseconds and a suffix; the other two are fixed text.
    exec(db, std::string(db::kPragmaBatchForeignKeysPrefix) + std::to_string(db::kBusyTimeoutMs) +
                 std::string(db::kPragmaBatchForeignKeysSuffix));
    exec(db, std::string(db::kPragmaBatchJournal));
    exec(db, std::string(db::kPragmaBatchTuning));
}

// Every statement is finalized when the function returns, before the caller closes the connection.
double same_statement_orders(sqlite3* db, long orders, const std::string& customer, long skus) {
    Stmt item_id_by_sku(db, kItemIdBySku), stale(db, kStale), balances(db, kBalancesOfItem),
        insert_reservation(db, kInsertReservation), allocate(db, kAllocate), insert_backorder(db, kInsertBackorder),
        backorder_by_id(db, kBackorderById);
    // Positions are known once the statement is prepared, so the names are searched once here and
    // not for each row.
    const int location_at = balances.find("location_id"), on_hand_at = balances.find("quantity_on_hand"),
              allocated_at = balances.find("quantity_allocated"), available_at = balances.find("quantity_available"),
              version_at = balances.find("version");

    return timed_orders(db, orders, skus, customer,
                        [&](const FloorLine& line, const std::string& order_id, const std::string& line_id) {
        item_id_by_sku.text(1, line.sku);
        // An unknown SKU gets neither hold nor backorder, but the order and its line rows, already
        // written, are still committed.
        if (!item_id_by_sku.step()) {
            item_id_by_sku.reset();
            return;
        }
        ItemStock stock;
        // The id is read before the reset, which drops the current row.
        stock.item_id = item_id_by_sku.column_int(0);
        item_id_by_sku.reset();
        const std::string now = core::format_rfc3339(Timestamp::now());
        stale.integer(1, stock.item_id).integer(2, kLocation).text(3, now);
        // Expiring a hold would take further writes that this loop does not have, so it stops
        // rather than time a different sequence.
        if (stale.step()) die(db, "the bench holds no expiring reservation");
        stale.reset();
        balances.integer(1, stock.item_id);
        while (balances.step()) {
            stock.add_row(balances.column_int(location_at), dec(balances.column(on_hand_at)),
                          dec(balances.column(allocated_at)), dec(balances.column(available_at)),
                          balances.column_int(version_at));
        }
        balances.reset();
        reserve_and_backorder(db, insert_reservation, allocate, insert_backorder, &backorder_by_id, stock, line,
                              order_id, line_id, customer, now);
    });
}

double minimal_orders(sqlite3* db, long orders, const std::string& customer, long skus) {
    Stmt item_with_balances(db, kItemWithBalances), stale(db, kStaleBySku),
        insert_reservation(db, kInsertReservation), allocate(db, kAllocate), insert_backorder(db, kInsertBackorder);

    return timed_orders(db, orders, skus, customer,
                        [&](const FloorLine& line, const std::string& order_id, const std::string& line_id) {
        // One time value serves both the expiry check and the rows written for the hold.
        const std::string now = core::format_rfc3339(Timestamp::now());
        stale.text(1, line.sku).integer(2, kLocation).text(3, now);
        if (stale.step()) die(db, "the bench holds no expiring reservation");
        stale.reset();
        item_with_balances.text(1, line.sku);
        bool found = false;
        ItemStock stock;
        while (item_with_balances.step()) {
            found = true;
            stock.item_id = item_with_balances.column_int(0);
            // The LEFT JOIN gives an item without balances a single row whose balance columns are
            // null. It is skipped before those nulls reach dec, but found is already set, so the
            // line is backordered in full. An unknown SKU gives no row at all and returns below.
            if (item_with_balances.is_null(1)) continue;
            stock.add_row(item_with_balances.column_int(1), dec(item_with_balances.column(2)),
                          dec(item_with_balances.column(3)), dec(item_with_balances.column(4)),
                          item_with_balances.column_int(5));
        }
        item_with_balances.reset();
        if (!found) return;
        // The null pointer leaves out the backorder read-back, the one difference between the
        // variants in this call.
        reserve_and_backorder(db, insert_reservation, allocate, insert_backorder, nullptr, stock, line,
                              order_id, line_id, customer, now);
    });
}

}  // namespace velmora::bench
