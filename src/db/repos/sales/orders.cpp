// The order store declared in orders.hpp: column readers and row mappings, creation with its
// stock step, the reads, deletion and line editing, the update with the status machine and its
// side effects, and the batch operations.
#include "db/repos/sales/orders.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/models/sales/backorder.hpp"
#include "core/models/inventory/inventory.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/repos/sales/backorders.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "db/write.hpp"

namespace velmora::db {

namespace json = core::json;
using core::CommerceError;
using core::CreateOrder;
using core::CreateOrderItem;
using core::Order;
using core::OrderItem;
using core::OrderStatus;
using core::PaymentStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// The singular name goes into the errors about unreadable column text. The SQL statements name the
// table orders themselves, so changing this text changes messages and not queries.
constexpr std::string_view kOrderTable = "order";

// ---- The address JSON ----

constexpr std::array<json::Field, 6> kAddressFields = {{
    {"line1", true, false},
    {"line2", false, false},
    {"city", true, false},
    {"state", false, false},
    {"postal_code", true, false},
    {"country", true, false},
}};
// A field's position in kAddressFields is the index that the callback in read_address switches on,
// so the table and the switch must be reordered together. The fields flagged true are the ones
// read with read_string; the others go through read_optional_string.
constexpr json::Shape kAddressShape{"struct Address", kAddressFields, false};

// Parses the stored text of one address into a local value, so a failure halfway hands nothing
// partial back. The text is accepted only when the object reads and finish succeeds after it;
// either error goes to the caller, and parse_address_column wraps it with the table and column
// names.
json::Result<core::Address> read_address(std::string_view text) {
    json::Reader r(text);
    core::Address a;
    auto st = r.read_struct(kAddressShape, [&a](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return in.read_string(a.line1);
            case 1: return in.read_optional_string(a.line2);
            case 2: return in.read_string(a.city);
            case 3: return in.read_optional_string(a.state);
            case 4: return in.read_string(a.postal_code);
            // Stands for index 5, the country. A seventh field added to the table without its own
            // case would be read into the country as well.
            default: return in.read_string(a.country);
        }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto fin = r.finish(); !fin) return std::unexpected(std::move(fin.error()));
    return a;
}

// ---- Statements ----

constexpr const char* kInsertOrder = R"sql(
INSERT INTO orders (id, order_number, customer_id, status, order_date, total_amount, currency, payment_status,
                    fulfillment_status, payment_method, shipping_method, notes, shipping_address, billing_address,
                    created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";

// Checkout: at most one order per cart (the partial unique index on cart_id).
constexpr const char* kInsertCartOrder = R"sql(
INSERT OR IGNORE INTO orders (id, order_number, customer_id, status, order_date, total_amount, currency,
                              payment_status, fulfillment_status, payment_method, shipping_method, notes,
                              shipping_address, billing_address, cart_id, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";

// The eleven placeholders are bound in this column order in two places, insert_order_items and
// OrderRepository::add_item. A new or moved column has to be changed in both.
constexpr const char* kInsertOrderItem = R"sql(
INSERT INTO order_items (id, order_id, product_id, variant_id, sku, name, quantity, unit_price, discount,
                         tax_amount, total)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";

constexpr const char* kSelectItemBySku = "SELECT id FROM inventory_items WHERE sku = ?";
constexpr const char* kBalancesOfItem = "SELECT * FROM inventory_balances WHERE item_id = ?";
constexpr const char* kSelectOrderById = "SELECT * FROM orders WHERE id = ?";
constexpr const char* kSelectOrderByNumber = "SELECT * FROM orders WHERE order_number = ?";
constexpr const char* kSelectOrderByCart = "SELECT * FROM orders WHERE cart_id = ?";
// read_stored_state reads these three columns by position: 0 is the version, 1 the status, 2 the
// payment status.
constexpr const char* kSelectOrderState = "SELECT version, status, payment_status FROM orders WHERE id = ?";
constexpr const char* kAutoBackorderNote = "Auto backorder: insufficient stock";

// Names its columns explicitly because map_order_item_row reads them by position. The order
// queries can use SELECT * since OrderColumns finds their columns by name.
const std::string kSelectItemsOfOrder =
    std::string("SELECT ") + kOrderItemColumns + " FROM order_items WHERE order_id = ?";

// ---- Creation pieces ----

struct PreparedOrder {
    // Its items stay empty here; insert_order_items fills them as it writes the lines.
    Order order;
    // Entry i belongs to input.items[i]. insert_order_items indexes it by the same i, so the
    // length and the order must match the input.
    std::vector<Decimal> line_totals;
};

// Everything of a new order that is computed, not stored: id, number, instant, currency,
// line totals and the order total. Each call is a fresh attempt with fresh values.
Result<PreparedOrder> prepare_order(const CreateOrder& input) {
    PreparedOrder p;
    Order& o = p.order;
    o.id = Uuid::new_v4();
    o.order_number = core::generate_order_number();
    // One reading of the clock serves order_date, created_at and updated_at, so the three are
    // equal in a new order.
    const Timestamp now = Timestamp::now();
    o.customer_id = input.customer_id;
    o.order_date = o.created_at = o.updated_at = now;
    // Without a currency in the input the default of Order stays. The three statuses are not set
    // here either, so their defaults are what insert_order_row stores.
    if (input.currency) o.currency = *input.currency;
    o.payment_method = input.payment_method;
    o.shipping_method = input.shipping_method;
    o.notes = input.notes;
    o.shipping_address = input.shipping_address;
    o.billing_address = input.billing_address;
    p.line_totals.reserve(input.items.size());
    Decimal total;
    for (const CreateOrderItem& item : input.items) {
        // A missing discount or tax amount enters the calculation as a default Decimal, and
        // insert_order_items stores that same default in the line, so the stored amounts agree
        // with the computed total.
        auto line = core::compute_line_total(item.quantity, item.unit_price, item.discount.value_or(Decimal()),
                                             item.tax_amount.value_or(Decimal()));
        if (!line) return std::unexpected(std::move(line.error()));
        // The order total is the running sum of the line totals: lines of 20.00 and 5.50 give
        // 25.50. A sum that does not fit ends the creation with a validation error before anything
        // is written.
        auto sum = total.checked_add(*line);
        if (!sum) return std::unexpected(CommerceError::validation(std::string(core::kOrderAmountOverflow)));
        total = *sum;
        p.line_totals.push_back(*line);
    }
    o.total_amount = total;
    return p;
}

// No address gives an empty optional. insert_order_row binds it as the column's missing value,
// while run_order_update takes it to mean that the column is left alone.
std::optional<std::string> address_json(const std::optional<core::Address>& a) {
    if (!a) return std::nullopt;
    return core::address_to_json(*a);
}

// The orders row; in cart mode INSERT OR IGNORE with the cart id, giving false when the cart
// already has an order.
SqlResult<bool> insert_order_row(Connection& conn, const Order& o, const std::optional<Uuid>& cart_id) {
    const auto shipping = address_json(o.shipping_address);
    const auto billing = address_json(o.billing_address);
    const std::string_view status = core::order_status_text(o.status);
    const std::string_view payment = core::order_payment_status_text(o.payment_status);
    const std::string_view fulfillment = core::fulfillment_status_text(o.fulfillment_status);
    // Outside cart mode the plain INSERT is used, so a constraint conflict comes back as an error
    // and is not swallowed. Reaching the return means the row was written.
    if (!cart_id) {
        VELMORA_CHECK(run_with(conn, kInsertOrder, o.id, o.order_number, o.customer_id, status, o.order_date,
                               o.total_amount, o.currency, payment, fulfillment, o.payment_method, o.shipping_method,
                               o.notes, shipping, billing, o.created_at, o.updated_at));
        return true;
    }
    VELMORA_TRY(std::int64_t changed,
                run_with(conn, kInsertCartOrder, o.id, o.order_number, o.customer_id, status, o.order_date,
                         o.total_amount, o.currency, payment, fulfillment, o.payment_method, o.shipping_method, o.notes,
                         shipping, billing, *cart_id, o.created_at, o.updated_at));
    // INSERT OR IGNORE reports a skipped row as zero changes, not as an error. SQLite also skips a
    // row for other constraints than the cart index, which is why create_order_in_tx looks the
    // cart's order up and reports a database error when there is none.
    return changed > 0;
}

// The order's items, one reused statement, in input order; fills o.items.
SqlResult<void> insert_order_items(Connection& conn, Order& o, const CreateOrder& input,
                                   const std::vector<Decimal>& line_totals) {
    // Prepared once for all lines. The loop then repeats reset, bind and run for each of them.
    VELMORA_TRY(Statement st, conn.prepare_cached(kInsertOrderItem));
    o.items.reserve(input.items.size());
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        const CreateOrderItem& in = input.items[i];
        // The line gets its id here, before it is stored, and keeps it in o.items.
        // reserve_and_backorder later uses that id to tie a backorder to its line.
        OrderItem item{.id = Uuid::new_v4(),
                       .order_id = o.id,
                       .product_id = in.product_id,
                       .variant_id = in.variant_id,
                       .sku = in.sku,
                       .name = in.name,
                       .quantity = in.quantity,
                       .unit_price = in.unit_price,
                       .discount = in.discount.value_or(Decimal()),
                       .tax_amount = in.tax_amount.value_or(Decimal()),
                       .total = line_totals[i]};
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before bind_many from the second line on.
        st.reset();
        VELMORA_CHECK(st.bind_many(item.id, item.order_id, item.product_id, item.variant_id, item.sku, item.name,
                                   item.quantity, item.unit_price, item.discount, item.tax_amount, item.total));
        VELMORA_CHECK(st.run());
        o.items.push_back(std::move(item));
    }
    return {};
}

// One item's stock as the stock step sees it, from one read of its balance rows: the exact sum
// of the available quantities at every location, and the row at the default location (where
// the reservation is taken) mapped as it went by; a mapping failure waits in it until a
// reservation needs the row.
struct ItemStock {
    // Covers all locations together, so it can exceed what the default location holds. With 3 at
    // location 1 and 4 at location 2 it is 7.
    Decimal available;
    // Has three states: empty when no balance row lies at the default location, an error when that
    // row could not be mapped, and otherwise the mapped balance. reserve_and_backorder tests them
    // in that order before it dereferences twice.
    std::optional<SqlResult<core::InventoryBalance>> default_row;
};

// Makes a single pass over the item's balance rows, adding each row's available quantity and
// setting aside the one at the default location. Column positions are looked up once before the
// loop, because the query is a SELECT *.
SqlResult<ItemStock> read_item_stock(Connection& conn, std::int64_t item_id) {
    VELMORA_TRY(Statement st, prepare_with(conn, kBalancesOfItem, item_id));
    const ColumnLookup columns(st);
    const int available_at = columns.find("quantity_available");
    const int location_at = columns.find("location_id");
    DecimalColumnSum sum("inventory_balance", "quantity_available");
    ItemStock stock;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        VELMORA_CHECK(to_sql_result(sum.add(st, available_at)));
        // The type is tested first because SQLite converts other types when asked for an integer;
        // a value that is not stored as an integer must not pass for the default location.
        if (st.column_type(location_at) == ColumnType::Integer &&
            st.column_int64(location_at) == core::kDefaultLocationId) {
            // The result is kept without checking it. An unreadable row therefore does not stop an
            // order that takes nothing from stock, for instance when the sum is zero and the whole
            // line is backordered.
            stock.default_row = map_inventory_balance_row(st);
        }
    }
    stock.available = sum.total();
    return stock;
}

// Reserves what stock is available for each line at the default location and backorders the
// rest. Holds at the default location whose expiry has passed are released first, so the
// availability counts them. The availability is read anew for every line, so an earlier line
// of the same SKU lowers what a later one sees.
SqlResult<void> reserve_and_backorder(Connection& conn, const Order& o) {
    VELMORA_TRY(Statement lookup, conn.prepare_cached(kSelectItemBySku));
    // Together with the type "order", this text is the key under which update_order_in_tx finds
    // the reservations again when the order ships or is cancelled. Both sides must write the id in
    // the same form.
    const std::string order_ref = o.id.to_string();
    // Walks o.items, which insert_order_items fills, so this must run after it. Called earlier it
    // would loop over nothing, and the backorders would have no line ids to refer to.
    for (const OrderItem& item : o.items) {
        // Needed at the top as well as after the read below: a line whose SKU was not found leaves
        // through continue with the statement still stepped.
        lookup.reset();
        VELMORA_CHECK(lookup.bind_text(1, item.sku));
        VELMORA_TRY(bool found, lookup.step());
        if (!found) continue;  // a SKU without inventory gets neither reservation nor backorder
        VELMORA_TRY(std::int64_t item_id, lookup.get_int64(0));
        // The id has been copied out, so the lookup can be closed before the writes that follow.
        // Otherwise its read would stay open while reservations and balances change.
        lookup.reset();

        const Timestamp now = Timestamp::now();
        // Has to precede read_item_stock. Quantities given back by expired holds count only if the
        // balances are read afterwards. The same instant is then passed to the reservation.
        VELMORA_CHECK(expire_stale_reservations(conn, item_id, core::kDefaultLocationId, now));
        VELMORA_TRY(ItemStock stock, read_item_stock(conn, item_id));
        const Decimal quantity = Decimal::from_int64(item.quantity);
        Decimal reserved;
        if (stock.available.is_positive()) {
            // No balance row at the default location fails the creation as "no row".
            if (!stock.default_row) return std::unexpected(SqliteFailure::no_rows());
            if (!*stock.default_row) return std::unexpected(std::move(stock.default_row->error()));
            // Asks for the smaller of the ordered and the available quantity. For 10 ordered and 7
            // available it asks for 7. If the default location holds all 7, then 7 are reserved
            // and 3 backordered; if it holds 3 and another location 4, the reservation is refused
            // as short and all 10 are backordered.
            const Decimal wanted = quantity <= stock.available ? quantity : stock.available;
            auto r = reserve_on_balance(conn,
                                        core::ReserveStockInput{.sku = item.sku,
                                                                .location_id = std::nullopt,
                                                                .quantity = wanted,
                                                                .reference_type = "order",
                                                                .reference_id = order_ref,
                                                                .expires_in_seconds = std::nullopt},
                                        **stock.default_row, now);
            if (r) {
                // Set only after the reservation succeeded. On a shortage it stays at its initial
                // value, and the subtraction below then yields the full quantity.
                reserved = wanted;
            } else {
                // The sum spans every location but the reservation is taken at location 1
                // only: a short row there means nothing reserved, and all of it backordered.
                const CommerceError* e = r.error().application_error();
                // Only a shortage is absorbed. Any other application error, and a failure that
                // carries no application error at all, ends the creation, because the reservation
                // may have failed for reasons that a backorder would hide.
                if (e == nullptr || !e->is(CommerceError::Kind::InsufficientStock)) {
                    return std::unexpected(std::move(r.error()));
                }
            }
        }
        auto shortfall = quantity.checked_sub(reserved);
        if (!shortfall) return unexpected_error(CommerceError::validation(std::string(core::kOrderAmountOverflow)));
        // A fully reserved line leaves nothing to backorder: 5 ordered and 5 reserved give a
        // shortfall of 0.
        if (!shortfall->is_positive()) continue;
        // Read back with the backorder row reader inside the creation: a row it refuses fails the
        // whole order rather than leaving a backorder that no list can read.
        VELMORA_CHECK(insert_backorder(conn, core::CreateBackorderInput{.order_id = o.id,
                                                                        .order_line_id = item.id,
                                                                        .customer_id = o.customer_id,
                                                                        .sku = item.sku,
                                                                        .quantity = *shortfall,
                                                                        .priority = std::nullopt,
                                                                        .expected_date = std::nullopt,
                                                                        .promised_date = std::nullopt,
                                                                        .source_location_id = std::nullopt,
                                                                        .notes = std::string(kAutoBackorderNote)}));
    }
    return {};
}

// The order row and its items without any stock work: what the all-or-nothing batch creation
// stores.
SqlResult<Order> insert_plain_order(Connection& conn, const CreateOrder& input) {
    // Takes no cart id and writes neither reservations nor backorders. When such an order ships
    // later, ship_pre_check has nothing to confirm unless something else reserved stock under the
    // order's id.
    VELMORA_TRY(PreparedOrder p, to_sql_result(prepare_order(input)));
    VELMORA_CHECK(insert_order_row(conn, p.order, std::nullopt));
    VELMORA_CHECK(insert_order_items(conn, p.order, input, p.line_totals));
    return std::move(p.order);
}

// Replaces the order's items with the stored lines; an order without lines gets an empty list. The
// order is taken by value, so callers move theirs in and use the returned one.
SqlResult<Order> with_items(Connection& conn, Order order) {
    VELMORA_TRY(order.items, load_order_items(conn, order.id));
    return order;
}

// ---- Update pieces ----

struct StoredState {
    // The version the row had when the decision was made. run_order_update puts it into the WHERE
    // clause, which ties the write to the state that was checked.
    std::int32_t version = 0;
    OrderStatus status = OrderStatus::Pending;
    PaymentStatus payment_status = PaymentStatus::Pending;
};

// The version and the two statuses an update decides on; OrderNotFound without a row. The
// statuses are parsed even when no status change is asked for.
SqlResult<StoredState> read_stored_state(Connection& conn, const Uuid& id) {
    // All three values are read before anything is written, and the defaults of StoredState never
    // reach a caller: each path either fills every field or returns an error.
    VELMORA_TRY(Statement st, prepare_with(conn, kSelectOrderState, id));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return unexpected_error(CommerceError::order_not_found(id));
    StoredState s;
    VELMORA_TRY(s.version, read_int32_column(st, 0));
    VELMORA_TRY(std::string status, st.get_text(1));
    VELMORA_TRY(std::string payment, st.get_text(2));
    auto parsed_status = core::parse_order_status(status);
    if (!parsed_status) {
        return unexpected_error(unknown_variant_error(core::kOrderStatusTypeName, kOrderTable, "status", status));
    }
    auto parsed_payment = core::parse_order_payment_status(payment);
    if (!parsed_payment) {
        return unexpected_error(
            unknown_variant_error(core::kPaymentStatusTypeName, kOrderTable, "payment_status", payment));
    }
    s.status = *parsed_status;
    s.payment_status = *parsed_payment;
    return s;
}

// The status machine's verdict on a requested change, with the refund check; what is left to
// do comes back (Ship and Cancel have side effects).
SqlResult<core::OrderTransition> decide_transition(const StoredState& stored, const core::UpdateOrder& input) {
    // Requires input.status to be set, since it is dereferenced without a test; both callers test
    // it first. The transition is only acted on after check_order_transition has accepted the same
    // pair of statuses.
    const core::OrderTransition t = core::order_transition(stored.status, *input.status);
    VELMORA_CHECK(to_sql_result(core::check_order_transition(stored.status, *input.status)));
    if (t == core::OrderTransition::Refund) {
        // A payment status in the same input takes precedence over the stored one. A change that
        // sets both the order and the payment to refunded is thus judged by refunded, whatever the
        // row held before.
        VELMORA_CHECK(to_sql_result(core::check_refundable(input.payment_status.value_or(stored.payment_status))));
    }
    return t;
}

// Runs the version-checked UPDATE of every present field; VersionConflict when no row changed.
SqlResult<void> run_order_update(Connection& conn, const Uuid& id, std::int32_t version, Timestamp now,
                                 const core::UpdateOrder& input, const std::optional<std::string>& shipping_json,
                                 const std::optional<std::string>& billing_json) {
    // The version is checked for room to rise before any SQL is built, so a counter at its upper
    // limit ends as an error and the row is not touched.
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(version, "version"));
    PartialUpdate update("orders", core::format_rfc3339(now));
    // Each present field adds one assignment and its value; an absent one adds nothing and the
    // column keeps its content. It follows that an empty optional means "unchanged" here and
    // cannot be used to clear a column.
    if (input.status) update.set("status = ?", std::string(core::order_status_text(*input.status)));
    if (input.payment_status) {
        update.set("payment_status = ?", std::string(core::order_payment_status_text(*input.payment_status)));
    }
    if (input.fulfillment_status) {
        update.set("fulfillment_status = ?", std::string(core::fulfillment_status_text(*input.fulfillment_status)));
    }
    if (input.tracking_number) {
        // With the flag set the database decides at the moment of writing: a row that holds "T1"
        // keeps it when "AUTO-7" is offered, and a row with NULL takes "AUTO-7". The result does
        // not depend on an earlier read of the order.
        update.set(input.tracking_number_if_none ? "tracking_number = COALESCE(tracking_number, ?)"
                                                 : "tracking_number = ?",
                   *input.tracking_number);
    }
    if (input.notes) update.set("notes = ?", *input.notes);
    // Only the prepared JSON is looked at, not input.shipping_address. A caller that has an
    // address must pass its JSON too, or the column stays as it was; the billing address works the
    // same way.
    if (shipping_json) update.set("shipping_address = ?", *shipping_json);
    if (billing_json) update.set("billing_address = ?", *billing_json);
    // Matches the row only while it still has the version that was read. If version 4 was read and
    // another writer has moved the row to 5, nothing matches and the caller gets a version
    // conflict naming 4.
    update.where_id_at_version(id, version);
    VELMORA_TRY(std::int64_t changed, conn.execute(update.sql(), update.params()));
    // A row deleted since the read also gives zero changes and is reported as a conflict, not as a
    // missing order.
    if (changed == 0) return unexpected_error(CommerceError::version_conflict("order", id.to_string(), version));
    return {};
}

// Before an order ships: every reservation is examined and those past their expiry are
// expired; when none was, all are confirmed. Gives the first reservation found expired, which
// keeps the order from shipping.
SqlResult<std::optional<Uuid>> ship_pre_check(Connection& conn, const std::string& order_ref, Timestamp now) {
    // The ids come oldest first, so the "first" expired reservation is the one created earliest.
    // An order without reservations passes both loops and may ship.
    VELMORA_TRY(std::vector<Uuid> ids, list_reservation_ids_by_reference(conn, "order", order_ref));
    std::optional<Uuid> first_expired;
    for (const Uuid& rid : ids) {
        VELMORA_TRY(ReservationState r, read_reservation_state(conn, rid));
        bool expired = r.status == core::ReservationStatus::Expired;
        // Strictly earlier: a reservation that expires exactly at now still counts as valid, and
        // one without an expiry never becomes overdue here. Reservations that are no longer active
        // are not expired again.
        if (core::is_active(r.status) && r.expires_at && *r.expires_at < now) {
            VELMORA_CHECK(expire_reservation(conn, rid, r.item_id, r.location_id, r.quantity, now));
            expired = true;
        }
        // Only the first id is remembered, but the loop goes on, so that every overdue reservation
        // of the order is expired in this pass and not just the one reported.
        if (expired && !first_expired) first_expired = rid;
    }
    // Leaving before the second loop means that nothing is confirmed once any reservation has been
    // found expired.
    if (first_expired) return first_expired;
    for (const Uuid& rid : ids) {
        VELMORA_TRY(bool was_expired, confirm_reservation_in_tx(conn, rid, now));
        // Confirming can itself report an expiry. The reservations confirmed before it in this
        // loop stay confirmed, because the caller commits even when the order is refused.
        if (was_expired) return std::optional<Uuid>(rid);
    }
    return std::optional<Uuid>();
}

// Reads the order back instead of patching a copy in memory, so the caller sees what the row
// really holds, such as the tracking number that COALESCE kept. Inside the transaction the read
// includes the writes just made.
SqlResult<Order> reread_order(Connection& conn, const Uuid& id) {
    VELMORA_TRY(std::optional<Order> order, fetch_order_row(conn, kSelectOrderById, id.to_string()));
    if (!order) return unexpected_error(CommerceError::order_not_found(id));
    return with_items(conn, std::move(*order));
}

// Appends " IN (?, ...)" lists: the SQL of a chunk of ids.
std::string in_list_sql(std::string_view head, std::size_t n) {
    // The head must end with the opening parenthesis; this adds n placeholders and closes the
    // list. The same number of values has to be bound, and callers leave early for an empty list
    // so that n is at least 1.
    std::string sql(head);
    sql += sql_placeholders(n);
    sql += ")";
    return sql;
}

// The conditions list and count share, in their fixed order.
void append_filter(std::string& sql, SqlParams& params, const core::OrderFilter& f) {
    // Expects SQL that already has a WHERE, which is why list and count start with "WHERE 1=1" and
    // every condition can begin with AND. Each condition appends its text and its value together;
    // separating the two would shift the bindings of all that follow.
    if (f.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(f.customer_id->to_string());
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::order_status_text(*f.status)));
    }
    if (f.payment_status) {
        sql += " AND payment_status = ?";
        params.emplace_back(std::string(core::order_payment_status_text(*f.payment_status)));
    }
    if (f.fulfillment_status) {
        sql += " AND fulfillment_status = ?";
        params.emplace_back(std::string(core::fulfillment_status_text(*f.fulfillment_status)));
    }
    // The stored form, so the comparison of texts is one of instants.
    if (f.from_date) {
        // Both date limits are inclusive: an order placed exactly at from_date or to_date is part
        // of the result.
        sql += " AND order_date >= ?";
        params.emplace_back(core::format_rfc3339(*f.from_date));
    }
    if (f.to_date) {
        sql += " AND order_date <= ?";
        params.emplace_back(core::format_rfc3339(*f.to_date));
    }
}

// Gives each order the items stored for it (a copy: the same order may appear twice).
void attach_items(std::vector<Order>& orders, const std::unordered_map<Uuid, std::vector<OrderItem>>& items) {
    for (Order& o : orders) {
        auto it = items.find(o.id);
        // An order without stored lines has no entry in the map and keeps the items it came with,
        // which are empty after map_order_row.
        if (it != items.end()) o.items = it->second;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Column readers

SqlResult<std::optional<core::Address>> parse_address_column(std::optional<std::string_view> text,
                                                             std::string_view table, std::string_view column) {
    // NULL and empty text both mean that there is no address. Any other text has to parse, and a
    // failure is reported with the table, the column and the text.
    if (!text || text->empty()) return std::optional<core::Address>();
    auto a = read_address(*text);
    if (!a) return std::unexpected(invalid_json_failure(table, column, *text, a.error()));
    return std::optional<core::Address>(std::move(*a));
}

// This and the two readers after it share one signature, text in and enum or error out, so that
// map_order_row can hand them to parse_text_at.
SqlResult<OrderStatus> parse_order_status_column(std::string_view text) {
    return require_variant(core::parse_order_status(text), core::kOrderStatusTypeName, kOrderTable, "status", text);
}
SqlResult<PaymentStatus> parse_order_payment_status_column(std::string_view text) {
    return require_variant(core::parse_order_payment_status(text), core::kPaymentStatusTypeName, kOrderTable,
                           "payment_status", text);
}
SqlResult<core::FulfillmentStatus> parse_fulfillment_status_column(std::string_view text) {
    return require_variant(core::parse_fulfillment_status(text), core::kFulfillmentStatusTypeName, kOrderTable,
                           "fulfillment_status", text);
}

// ---------------------------------------------------------------------------
// Row mappings

OrderColumns::OrderColumns(const Statement& stmt) {
    // Resolves the names to positions once per statement, so mapping many rows does not repeat the
    // search. The positions are valid only for the statement they were taken from.
    const ColumnLookup c(stmt);
    id = c.find("id");
    order_number = c.find("order_number");
    customer_id = c.find("customer_id");
    status = c.find("status");
    order_date = c.find("order_date");
    total_amount = c.find("total_amount");
    currency = c.find("currency");
    payment_status = c.find("payment_status");
    fulfillment_status = c.find("fulfillment_status");
    payment_method = c.find("payment_method");
    shipping_method = c.find("shipping_method");
    tracking_number = c.find("tracking_number");
    notes = c.find("notes");
    shipping_address = c.find("shipping_address");
    billing_address = c.find("billing_address");
    version = c.find("version");
    created_at = c.find("created_at");
    updated_at = c.find("updated_at");
}

// Maps the columns of the orders row and leaves items empty; loading the lines is a separate step
// for the caller. The first column that fails ends the mapping, so no half-filled order is
// returned.
SqlResult<Order> map_order_row(const Statement& row, const OrderColumns& c) {
    constexpr std::string_view t = "order";
    auto address_at = [&row](int index, std::string_view column) -> SqlResult<std::optional<core::Address>> {
        VELMORA_TRY(int at, need_column(index, column));
        VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(at));
        return parse_address_column(text, "order", column);
    };
    Order o;
    // The reading order decides which of several bad columns is reported.
    VELMORA_TRY(o.shipping_address, address_at(c.shipping_address, "shipping_address"));
    VELMORA_TRY(o.billing_address, address_at(c.billing_address, "billing_address"));
    VELMORA_TRY(o.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(o.order_number, text_at(row, c.order_number, "order_number"));
    VELMORA_TRY(o.customer_id, uuid_at(row, c.customer_id, t, "customer_id"));
    VELMORA_TRY(o.status, parse_text_at(row, c.status, "status", parse_order_status_column));
    VELMORA_TRY(o.order_date, datetime_at(row, c.order_date, t, "order_date"));
    VELMORA_TRY(o.total_amount, decimal_at(row, c.total_amount, t, "total_amount"));
    VELMORA_TRY(o.currency, currency_at(row, c.currency));
    VELMORA_TRY(o.payment_status,
                parse_text_at(row, c.payment_status, "payment_status", parse_order_payment_status_column));
    VELMORA_TRY(o.fulfillment_status,
                parse_text_at(row, c.fulfillment_status, "fulfillment_status", parse_fulfillment_status_column));
    VELMORA_TRY(o.payment_method, optional_text_at(row, c.payment_method, "payment_method"));
    VELMORA_TRY(o.shipping_method, optional_text_at(row, c.shipping_method, "shipping_method"));
    VELMORA_TRY(o.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(o.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(std::optional<std::int32_t> version, optional_int32_at(row, c.version, "version"));
    // A NULL version reads as 1.
    o.version = version.value_or(1);
    VELMORA_TRY(o.created_at, datetime_at(row, c.created_at, t, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_at(row, c.updated_at, t, "updated_at"));
    return o;
}

// For a single row. It searches the column names on every call, so loops should build OrderColumns
// once, as collect_order_rows does.
SqlResult<Order> map_order_row(const Statement& row) { return map_order_row(row, OrderColumns(row)); }

// Reads by position, 0 for the id up to 10 for the total, and therefore depends on the order of
// kOrderItemColumns. A change to that list must be made here as well.
SqlResult<OrderItem> map_order_item_row(const Statement& row) {
    constexpr std::string_view t = "order_item";
    OrderItem item;
    VELMORA_TRY(item.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(item.order_id, read_uuid_column(row, 1, t, "order_id"));
    VELMORA_TRY(item.product_id, read_uuid_column(row, 2, t, "product_id"));
    VELMORA_TRY(std::optional<std::string_view> variant, row.get_optional_text_view(3));
    if (variant) {
        // A variant id that does not read is dropped, not reported.
        if (auto v = Uuid::parse(*variant)) item.variant_id = *v;
    }
    VELMORA_TRY(item.sku, row.get_text(4));
    VELMORA_TRY(item.name, row.get_text(5));
    VELMORA_TRY(item.quantity, read_int32_column(row, 6));
    VELMORA_TRY(item.unit_price, read_decimal_column(row, 7, t, "unit_price"));
    VELMORA_TRY(item.discount, read_decimal_column(row, 8, t, "discount"));
    VELMORA_TRY(item.tax_amount, read_decimal_column(row, 9, t, "tax_amount"));
    VELMORA_TRY(item.total, read_decimal_column(row, 10, t, "total"));
    return item;
}

// ---------------------------------------------------------------------------
// Shared loaders

SqlResult<std::optional<Order>> fetch_order_row(Connection& conn, std::string_view sql, std::string_view param) {
    // For queries with one text parameter. It maps the first row only and leaves the items empty.
    // An empty optional means no row was found; a row that cannot be read is an error, so the two
    // cases stay distinct.
    VELMORA_TRY(Statement st, prepare_with(conn, sql, param));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::optional<Order>();
    VELMORA_TRY(Order o, map_order_row(st));
    return std::optional<Order>(std::move(o));
}

// The query has no ORDER BY, so callers should not rely on the sequence of the lines. An unknown
// order id gives an empty list and no error.
SqlResult<std::vector<OrderItem>> load_order_items(Connection& conn, const Uuid& order_id) {
    VELMORA_TRY(Statement st, prepare_with(conn, kSelectItemsOfOrder, order_id));
    std::vector<OrderItem> items;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        VELMORA_TRY(OrderItem item, map_order_item_row(st));
        items.push_back(std::move(item));
    }
    return items;
}

SqlResult<std::vector<Order>> collect_order_rows(Statement& stmt) {
    std::vector<Order> orders;
    std::optional<OrderColumns> columns;
    for (;;) {
        VELMORA_TRY(bool has_row, stmt.step());
        if (!has_row) break;
        // Built at the first row, once for the whole result; an empty result never needs the
        // positions.
        if (!columns) columns.emplace(stmt);
        VELMORA_TRY(Order o, map_order_row(stmt, *columns));
        orders.push_back(std::move(o));
    }
    return orders;
}

SqlResult<std::unordered_map<Uuid, std::vector<OrderItem>>> load_items_for_orders(Connection& conn,
                                                                                 const std::vector<Uuid>& order_ids) {
    // Keeps the number of bound values per statement bounded, since SQLite limits it. For 1200 ids
    // the loop runs three times, with starts 0, 500 and 1000 and sizes 500, 500 and 200.
    constexpr std::size_t kChunk = 500;
    std::unordered_map<Uuid, std::vector<OrderItem>> out;
    if (order_ids.empty()) return out;
    out.reserve(order_ids.size());
    const std::string head = std::string("SELECT ") + kOrderItemColumns + " FROM order_items WHERE order_id IN (";
    for (std::size_t start = 0; start < order_ids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, order_ids.size() - start);
        const std::span<const Uuid> chunk(order_ids.data() + start, n);
        const SqlParams params = uuids_to_sql_params(chunk);
        // The SQL is built again for each chunk because the last one may need fewer placeholders.
        VELMORA_TRY(Statement st, conn.prepare_bound(in_list_sql(head, n), params));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(OrderItem item, map_order_item_row(st));
            const Uuid owner = item.order_id;
            // The entry is created when an order's first line arrives, so orders without lines are
            // missing from the map. Callers must look up with find or extract and accept a miss.
            out[owner].push_back(std::move(item));
        }
    }
    return out;
}

// Keeps the order and any duplicates of its input; the ids serve as the key list for
// load_items_for_orders.
std::vector<Uuid> collect_order_ids(const std::vector<Order>& orders) {
    std::vector<Uuid> ids;
    ids.reserve(orders.size());
    for (const Order& o : orders) ids.push_back(o.id);
    return ids;
}

// ---------------------------------------------------------------------------
// Creation

SqlResult<Order> create_order_in_tx(Connection& conn, const std::optional<Uuid>& cart_id, bool cart_mode,
                                    const CreateOrder& input) {
    VELMORA_TRY(PreparedOrder p, to_sql_result(prepare_order(input)));
    // Refused before the first write. Past this point cart mode implies a cart id, which the
    // dereference in the conflict branch relies on.
    if (cart_mode && !cart_id) {
        return unexpected_error(CommerceError::validation("cart_id is required for cart checkout"));
    }
    // Outside cart mode a cart id is not passed on, even if the caller supplied one, so the plain
    // INSERT is used.
    VELMORA_TRY(bool inserted, insert_order_row(conn, p.order, cart_mode ? cart_id : std::nullopt));
    // The cart already has an order. It is returned with its stored lines, the freshly prepared
    // one is dropped, and no lines, reservations or backorders are written. Repeating a checkout
    // therefore does not take stock twice.
    if (!inserted) {
        VELMORA_TRY(std::optional<Order> existing, find_order_by_cart_id(conn, *cart_id));
        if (!existing) {
            return unexpected_error(CommerceError::database("Order exists for cart_id but could not be loaded"));
        }
        return std::move(*existing);
    }
    // The order row, then the lines, then the stock: lines refer to the order, and the stock step
    // walks the items this call fills. All of it shares the caller's transaction.
    VELMORA_CHECK(insert_order_items(conn, p.order, input, p.line_totals));
    VELMORA_CHECK(reserve_and_backorder(conn, p.order));
    return std::move(p.order);
}

SqlResult<std::optional<Order>> find_order_by_cart_id(Connection& conn, const Uuid& cart_id) {
    VELMORA_TRY(std::optional<Order> order, fetch_order_row(conn, kSelectOrderByCart, cart_id.to_string()));
    if (!order) return order;
    VELMORA_TRY(Order full, with_items(conn, std::move(*order)));
    return std::optional<Order>(std::move(full));
}

// ---------------------------------------------------------------------------
// Update pieces

SqlResult<std::vector<Uuid>> list_reservation_ids_by_reference(Connection& conn, std::string_view reference_type,
                                                               std::string_view reference_id) {
    // Collects all ids before returning, so the statement is finished when callers start to
    // confirm, expire or release the same rows.
    VELMORA_TRY(Statement st, prepare_with(conn,
                                           "SELECT id FROM inventory_reservations WHERE reference_type = ? "
                                           "AND reference_id = ? ORDER BY created_at",
                                           reference_type, reference_id));
    std::vector<Uuid> ids;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        VELMORA_TRY(std::string_view text, st.get_text_view(0));
        // The text view is parsed at once, because SQLite's column memory does not outlive the
        // next step. One unreadable id fails the whole listing instead of leaving a reservation
        // out.
        VELMORA_TRY(Uuid id, to_sql_result(parse_uuid_text(text, "inventory_reservation", "id")));
        ids.push_back(id);
    }
    return ids;
}

SqlResult<void> cancel_order_backorders_in_tx(Connection& conn, const Uuid& order_id) {
    // Sets every backorder of the order to cancelled, whatever its status was. Of the allocations
    // below only the reserved ones become released. A second run finds no reserved allocation left
    // and just renews updated_at.
    VELMORA_CHECK(run_with(conn, "UPDATE backorders SET status = 'cancelled', updated_at = ? WHERE order_id = ?",
                           Timestamp::now(), order_id));
    VELMORA_CHECK(run_with(conn,
                           "UPDATE backorder_allocations SET status = 'released'\n"
                           "WHERE backorder_id IN (SELECT id FROM backorders WHERE order_id = ?)\n"
                           "AND status = 'reserved'",
                           order_id));
    return {};
}

SqlResult<void> recompute_order_total(Connection& conn, const Uuid& order_id) {
    std::int32_t version = 0;
    {
        // The block ends the statement's life before the sum and the UPDATE run. A missing order
        // is reported here, which is what add_item relies on for its not-found error.
        VELMORA_TRY(Statement st, prepare_with(conn, "SELECT version FROM orders WHERE id = ?", order_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return unexpected_error(CommerceError::order_not_found(order_id));
        VELMORA_TRY(version, read_int32_column(st, 0));
    }
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(version, "version"));
    const SqlValue params[] = {SqlValue(order_id.to_string())};
    // Adds up all stored lines again instead of adjusting the old total, so the result does not
    // depend on what orders.total_amount held. Removing a 5.50 line from an order with a 20.00
    // line leaves 20.00.
    VELMORA_TRY(Decimal total,
                to_sql_result(sum_decimal_column(conn, "SELECT total FROM order_items WHERE order_id = ?", params,
                                                 "order_item", "total")));
    // The write is tied to the version read above and raises it by one: 4 becomes 5. A concurrent
    // change makes the condition miss and ends as a version conflict.
    VELMORA_TRY(std::int64_t changed,
                run_with(conn,
                         "UPDATE orders SET total_amount = ?, updated_at = ?, version = version + 1 "
                         "WHERE id = ? AND version = ?",
                         total, Timestamp::now(), order_id, version));
    if (changed == 0) return unexpected_error(CommerceError::version_conflict("order", order_id.to_string(), version));
    return {};
}

SqlResult<OrderUpdateOutcome> update_order_in_tx(Connection& conn, const Uuid& id, const PreparedOrderUpdate& update) {
    const core::UpdateOrder& input = *update.input;
    // One instant: the new updated_at and the time reservations expire against.
    const Timestamp now = Timestamp::now();
    // Read within the transaction that also writes, so the status decision, the pre-check and the
    // version condition all rest on the same row.
    VELMORA_TRY(StoredState stored, read_stored_state(conn, id));
    const std::string id_text = id.to_string();
    if (input.status) {
        VELMORA_TRY(core::OrderTransition t, decide_transition(stored, input));
        // Reservations are examined only when the transition is Ship. Other updates, including
        // those without a status, go straight to the write.
        if (t == core::OrderTransition::Ship) {
            VELMORA_TRY(std::optional<Uuid> expired, ship_pre_check(conn, id_text, now));
            if (expired) {
                // The order stays as it was; the expirations (and confirmations) are kept by
                // committing, and the refusal is reported afterwards.
                VELMORA_TRY(Order order, reread_order(conn, id));
                // A success value that carries an error. Returning the error directly would undo
                // the expirations along with everything else; OrderRepository::update turns the
                // pending error into a failure once the transaction is through.
                return OrderUpdateOutcome{std::move(order), CommerceError::reservation_expired(*expired)};
            }
        }
    }
    // Comes after the pre-check, so an order is marked shipped only when its reservations were
    // confirmed. If this write fails, the error leaves the transaction and the confirmations do
    // not stand alone.
    VELMORA_CHECK(run_order_update(conn, id, stored.version, now, input, update.shipping_address_json,
                                   update.billing_address_json));
    // Also for an order that was cancelled already: releasing is idempotent.
    if (input.status == OrderStatus::Cancelled) {
        VELMORA_TRY(std::vector<Uuid> reservations, list_reservation_ids_by_reference(conn, "order", id_text));
        // Follows the update, so stock is given back only after the cancellation has been written.
        // A failed release fails the whole update.
        for (const Uuid& rid : reservations) VELMORA_CHECK(release_reservation_in_tx(conn, rid));
        VELMORA_CHECK(cancel_order_backorders_in_tx(conn, id));
    }
    VELMORA_TRY(Order order, reread_order(conn, id));
    return OrderUpdateOutcome{std::move(order), std::nullopt};
}

// ---------------------------------------------------------------------------
// OrderRepository

Result<Order> OrderRepository::create(const CreateOrder& input) const {
    // Validated before a transaction is opened, so bad input never takes the write lock.
    if (auto v = core::validate_create_order(input); !v) return std::unexpected(std::move(v.error()));
    // Every attempt starts over: a retried creation gets a new id, number and instant.
    return write_transaction(pool_, [&](Connection& c) { return create_order_in_tx(c, std::nullopt, false, input); });
}

Result<std::optional<Order>> OrderRepository::get(const Uuid& id) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The lambda lets the inner steps return early with a SqlResult; to_result turns its outcome
    // into the public error type in one place. The other reads follow the same pattern.
    return to_result([&]() -> SqlResult<std::optional<Order>> {
        VELMORA_TRY(std::optional<Order> order, fetch_order_row(conn->get(), kSelectOrderById, id.to_string()));
        if (!order) return order;
        VELMORA_TRY(order->items, load_order_items(conn->get(), id));
        return order;
    }());
}

Result<std::optional<Order>> OrderRepository::get_by_number(std::string_view order_number) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result([&]() -> SqlResult<std::optional<Order>> {
        VELMORA_TRY(std::optional<Order> order, fetch_order_row(conn->get(), kSelectOrderByNumber, order_number));
        if (!order) return order;
        // The lines are looked up by the id of the order found, since order_items knows the order
        // by id and not by number.
        VELMORA_TRY(order->items, load_order_items(conn->get(), order->id));
        return order;
    }());
}

Result<Order> OrderRepository::update(const Uuid& id, const core::UpdateOrder& input) const {
    // Only an address that is present is checked. Both checks run before the transaction, so an
    // invalid address changes nothing.
    if (input.shipping_address) {
        if (auto v = core::validate_address(*input.shipping_address, "order.shipping_address"); !v) {
            return std::unexpected(std::move(v.error()));
        }
    }
    if (input.billing_address) {
        if (auto v = core::validate_address(*input.billing_address, "order.billing_address"); !v) {
            return std::unexpected(std::move(v.error()));
        }
    }
    // Serialized once and used by each attempt of the transaction. It holds a pointer to input,
    // not a copy, so it must not outlive this call.
    const PreparedOrderUpdate prepared{.input = &input,
                                       .shipping_address_json = address_json(input.shipping_address),
                                       .billing_address_json = address_json(input.billing_address)};
    auto r = write_transaction(pool_, [&](Connection& c) { return update_order_in_tx(c, id, prepared); });
    if (!r) return std::unexpected(std::move(r.error()));
    // Must be looked at after the transaction, because the transaction itself succeeded. Without
    // this test a refused shipment would be returned as an updated order.
    if (r->pending) return std::unexpected(std::move(*r->pending));
    return std::move(r->order);
}

Result<std::vector<Order>> OrderRepository::list(const core::OrderFilter& filter) const {
    std::string sql = "SELECT * FROM orders WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, filter);
    if (filter.cursor) {
        // Continues below the cursor in the descending order used here: rows with an earlier date,
        // and among rows of the same date those with a smaller id. The date occurs twice in the
        // condition and is therefore bound twice.
        sql += " AND (order_date < ? OR (order_date = ? AND id < ?))";
        params.emplace_back(filter.cursor->order_date);
        params.emplace_back(filter.cursor->order_date);
        params.emplace_back(filter.cursor->id);
    }
    // The id breaks ties between orders of the same date. The cursor condition compares the same
    // two columns, so the two must change together or pages would repeat or lose rows.
    sql += " ORDER BY order_date DESC, id DESC";
    // With a cursor the page starts after the cursor's row; an offset would skip past it.
    append_pagination(sql, filter.limit, filter.cursor ? std::nullopt : filter.offset);

    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result([&]() -> SqlResult<std::vector<Order>> {
        std::vector<Order> orders;
        {
            VELMORA_TRY(Statement st, conn->get().prepare_bound(sql, params));
            // The inner block closes the statement before the lines are loaded on the same
            // connection. Loading them for the whole page at once avoids one query per order.
            VELMORA_TRY(orders, collect_order_rows(st));
        }
        VELMORA_TRY(auto items, load_items_for_orders(conn->get(), collect_order_ids(orders)));
        for (Order& o : orders) {
            // Moves the lines out of the map instead of copying them, which works because each
            // order occurs once in this result. attach_items copies for lists that may repeat an
            // order.
            auto node = items.extract(o.id);
            if (!node.empty()) o.items = std::move(node.mapped());
        }
        return orders;
    }());
}

Result<void> OrderRepository::delete_order(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Lines go first, since they refer to the order. An unknown id deletes nothing and still
        // counts as success.
        VELMORA_CHECK(run_with(c, "DELETE FROM order_items WHERE order_id = ?", id));
        VELMORA_CHECK(run_with(c, "DELETE FROM orders WHERE id = ?", id));
        return {};
    });
}

Result<OrderItem> OrderRepository::add_item(const Uuid& order_id, const CreateOrderItem& input) const {
    // Tested here because the item's own validation does not see the order id.
    if (order_id.is_nil()) return std::unexpected(CommerceError::invalid_input("order.id", "cannot be nil"));
    if (auto v = core::validate_order_item(input); !v) return std::unexpected(std::move(v.error()));
    // Made once: a retried attempt inserts the same line.
    auto total = core::compute_line_total(input.quantity, input.unit_price, input.discount.value_or(Decimal()),
                                          input.tax_amount.value_or(Decimal()));
    if (!total) return std::unexpected(std::move(total.error()));
    const OrderItem item{.id = Uuid::new_v4(),
                         .order_id = order_id,
                         .product_id = input.product_id,
                         .variant_id = input.variant_id,
                         .sku = input.sku,
                         .name = input.name,
                         .quantity = input.quantity,
                         .unit_price = input.unit_price,
                         .discount = input.discount.value_or(Decimal()),
                         .tax_amount = input.tax_amount.value_or(Decimal()),
                         .total = *total};
    // The line goes in before the order is read, and an order that does not exist is reported
    // as not found by the recomputation, not as the line's broken key: the key waits for COMMIT.
    auto r = deferred_key_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kInsertOrderItem, item.id, item.order_id, item.product_id, item.variant_id, item.sku,
                               item.name, item.quantity, item.unit_price, item.discount, item.tax_amount, item.total));
        // Runs in the same transaction as the insert, so the new line and the new total are stored
        // together or not at all. In contrast to creation, this path makes no reservation and no
        // backorder.
        return recompute_order_total(c, order_id);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return item;
}

Result<void> OrderRepository::remove_item(const Uuid& order_id, const Uuid& item_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The order id in the condition keeps the call from removing a line of another order whose
        // id was passed by mistake.
        VELMORA_CHECK(run_with(c, "DELETE FROM order_items WHERE id = ? AND order_id = ?", item_id, order_id));
        // Runs even when nothing was deleted: the version still moves.
        return recompute_order_total(c, order_id);
    });
}

Result<std::int64_t> OrderRepository::count(const core::OrderFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM orders WHERE 1=1";
    SqlParams params;
    // Uses the same conditions as list but none of its cursor, limit or offset, so the number
    // covers the whole filtered set and not one page.
    append_filter(sql, params, filter);
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result(conn->get().query_row(sql, params, [](const Statement& st) { return st.get_int64(0); }));
}

// ---------------------------------------------------------------------------
// Batches

Result<core::BatchResult<Order>> OrderRepository::batch_create_orders(std::vector<CreateOrder> inputs) const {
    if (auto ok = check_batch_size(inputs.size()); !ok) return std::unexpected(std::move(ok.error()));
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Checked before the first order is created, so a bad input leaves nothing behind.
    for (const CreateOrder& input : inputs) {
        if (auto v = core::validate_create_order(input); !v) return std::unexpected(std::move(v.error()));
    }
    core::BatchResult<Order> result;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Each order has a transaction of its own on the shared connection. If the second of three
        // fails, the first and third are stored and the result holds one error with index 1.
        auto r = immediate_transaction(
            conn->get(), [&](Connection& c) { return create_order_in_tx(c, std::nullopt, false, inputs[i]); });
        if (r) {
            result.record_success(std::move(*r));
        } else {
            result.record_failure(core::make_batch_item_error(i, std::nullopt, map_sqlite_error(std::move(r.error()))));
        }
    }
    return result;
}

Result<std::vector<Order>> OrderRepository::batch_create_orders_atomic(std::vector<CreateOrder> inputs) const {
    return all_or_nothing_batch<Order>(pool_, inputs, [](Connection& c, const CreateOrder& input) -> SqlResult<Order> {
        // Checked inside the shared transaction: an invalid third input undoes the two orders
        // already inserted. insert_plain_order then leaves stock alone, unlike the per-item batch.
        VELMORA_CHECK(to_sql_result(core::validate_create_order(input)));
        return insert_plain_order(c, input);
    });
}

Result<core::BatchResult<Order>> OrderRepository::batch_update_orders(
    std::vector<std::pair<Uuid, core::UpdateOrder>> updates) const {
    // Goes through update for each entry, so address checks, the ship pre-check, the cancel side
    // effects and the version check apply to every order separately.
    return per_item_batch<Order>(updates, kBatchIdOfKey, [&](const auto& u) { return update(u.first, u.second); });
}

Result<std::vector<Order>> OrderRepository::batch_update_orders_atomic(
    std::vector<std::pair<Uuid, core::UpdateOrder>> updates) const {
    if (auto ok = check_batch_size(updates.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (updates.empty()) return std::vector<Order>();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Order>> {
        std::vector<Order> orders;
        orders.reserve(updates.size());
        for (const auto& [id, input] : updates) {
            const Timestamp now = Timestamp::now();
            // Read anew for every entry. When the same order occurs twice, the second entry sees
            // the status and version that the first one just wrote, and so does not conflict with
            // it.
            VELMORA_TRY(StoredState stored, read_stored_state(c, id));
            // The status machine alone: no ship pre-check and no cancel side effects here.
            if (input.status) VELMORA_CHECK(decide_transition(stored, input));
            std::optional<std::string> shipping, billing;
            if (input.shipping_address) {
                // Address checks happen as each entry is reached, so a bad address in a later
                // entry also undoes the updates before it.
                VELMORA_CHECK(to_sql_result(core::validate_address(*input.shipping_address, "order.shipping_address")));
                shipping = core::address_to_json(*input.shipping_address);
            }
            if (input.billing_address) {
                VELMORA_CHECK(to_sql_result(core::validate_address(*input.billing_address, "order.billing_address")));
                billing = core::address_to_json(*input.billing_address);
            }
            VELMORA_CHECK(run_order_update(c, id, stored.version, now, input, shipping, billing));
            VELMORA_TRY(std::optional<Order> order, fetch_order_row(c, kSelectOrderById, id.to_string()));
            if (!order) return std::unexpected(SqliteFailure::no_rows());
            // Holds the row as it stands after this entry. An order updated twice appears twice,
            // each time with the state its own update left, while the lines attached below are the
            // same for both.
            orders.push_back(std::move(*order));
        }
        // Read inside the transaction, so a failure here still undoes the batch.
        VELMORA_TRY(auto items, load_items_for_orders(c, collect_order_ids(orders)));
        attach_items(orders, items);
        return orders;
    });
}

Result<core::BatchResult<Uuid>> OrderRepository::batch_delete_orders(std::vector<Uuid> ids) const {
    // delete_order reports success for an id that matches nothing, so unknown ids are not recorded
    // as failures.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_order(id); });
}

Result<void> OrderRepository::batch_delete_orders_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return {};
    // Both statements take the same ids in the same number, so one parameter list serves them.
    // Repeated ids do no harm in an IN list.
    const SqlParams params = uuids_to_sql_params(ids);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(c.execute(in_list_sql("DELETE FROM order_items WHERE order_id IN (", ids.size()), params));
        VELMORA_CHECK(c.execute(in_list_sql("DELETE FROM orders WHERE id IN (", ids.size()), params));
        return {};
    });
}

Result<std::vector<Order>> OrderRepository::get_orders_by_ids(const std::vector<Uuid>& ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Order>();
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result([&]() -> SqlResult<std::vector<Order>> {
        std::vector<Order> orders;
        {
            const SqlParams params = uuids_to_sql_params(ids);
            // Ids without an order are simply absent from the result, and a repeated id yields one
            // order. There is no ORDER BY, so callers should match by id and not by position.
            VELMORA_TRY(Statement st, conn->get().prepare_bound(
                                          in_list_sql("SELECT * FROM orders WHERE id IN (", ids.size()), params));
            VELMORA_TRY(orders, collect_order_rows(st));
        }
        VELMORA_TRY(auto items, load_items_for_orders(conn->get(), collect_order_ids(orders)));
        attach_items(orders, items);
        return orders;
    }());
}

}  // namespace velmora::db
