// The SQLite order store: the row mappings of `orders` and `order_items` with their column
// readers, order creation with its stock reservations and automatic backorders, the reads and
// listings, deletion and line editing, the version-checked update with the status machine and
// its stock side effects, and the batch operations. Not the records and rules themselves
// (core/models/sales/order), not the events (repos/sales/order_events) and not the Python classes.
//
// Tables (migrations 001, 008, 012, 033): orders, order_items. Money is exact decimal text,
// ids hyphenated lower-case UUIDs, timestamps RFC 3339 with "+00:00" (rows that took a column
// default hold SQLite's "YYYY-MM-DD HH:MM:SS", which reads as well).
//
// One write is one transaction on one connection, and what a write returns is read on that
// connection before COMMIT. The routines taking a Connection& work inside a transaction the
// caller holds and neither begin nor end one; checkout runs create_order_in_tx in cart mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/order.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Column readers ------------------------------------------------------------------------
// Every failure is a row conversion error (DatabaseError "Conversion error from type Text at
// index: 0, " + the message once it reaches the caller).

// NULL or the empty text: no address. Otherwise the whole text must be one JSON object with
// string `line1`, `city`, `postal_code`, `country` and string-or-null `line2`, `state` (other
// keys ignored, a repeated key refused), or an array of the six values in field order:
// "Invalid JSON for <table>.<column>: '<first 50 bytes>...' - <reader's text at line L column C>".
SqlResult<std::optional<core::Address>> parse_address_column(std::optional<std::string_view> text,
                                                             std::string_view table, std::string_view column);

// "Invalid velmora_core::models::order::OrderStatus for order.status: '<text>' - Matching
// variant not found", and likewise for payment_status and fulfillment_status.
SqlResult<core::OrderStatus> parse_order_status_column(std::string_view text);
SqlResult<core::PaymentStatus> parse_order_payment_status_column(std::string_view text);
SqlResult<core::FulfillmentStatus> parse_fulfillment_status_column(std::string_view text);

// ---- Row mappings --------------------------------------------------------------------------

// The positions of the `orders` columns in one result, found once per statement.
struct OrderColumns {
    int id, order_number, customer_id, status, order_date, total_amount, currency, payment_status,
        fulfillment_status, payment_method, shipping_method, tracking_number, notes, shipping_address,
        billing_address, version, created_at, updated_at;
    explicit OrderColumns(const Statement& stmt);
};

// A row carrying every column of `orders` by name (SELECT *), read in the fixed order that
// decides which failure is reported first (the addresses, then id ... updated_at). Items are
// left empty; a NULL version reads as 1.
SqlResult<core::Order> map_order_row(const Statement& row, const OrderColumns& columns);
SqlResult<core::Order> map_order_row(const Statement& row);

// The eleven `order_items` columns every item SELECT names, in this order.
inline constexpr const char* kOrderItemColumns =
    "id, order_id, product_id, variant_id, sku, name, quantity, unit_price, discount, tax_amount, total";
// A row selected with kOrderItemColumns; table label "order_item". A stored variant id that is
// not a UUID reads as no variant.
SqlResult<core::OrderItem> map_order_item_row(const Statement& row);

// ---- Shared loaders (on a connection the caller holds) -------------------------------------

// Prepares `sql`, binds `param` as ?1 and maps the first row; none when there is no row.
SqlResult<std::optional<core::Order>> fetch_order_row(Connection& conn, std::string_view sql,
                                                      std::string_view param);
// The items of one order, in the database's order.
SqlResult<std::vector<core::OrderItem>> load_order_items(Connection& conn, const core::Uuid& order_id);
// Steps a bound statement and maps every row; the first bad row fails the whole read.
SqlResult<std::vector<core::Order>> collect_order_rows(Statement& stmt);
// The items of many orders with one statement per 500 ids; orders without items have no entry.
SqlResult<std::unordered_map<core::Uuid, std::vector<core::OrderItem>>> load_items_for_orders(
    Connection& conn, const std::vector<core::Uuid>& order_ids);

// ---- Creation --------------------------------------------------------------------------------

// The work of one creation inside the caller's write transaction, for an input that has passed
// validate_create_order: numbers the order, computes the totals, inserts the order row and its
// items, and for each item whose SKU has an inventory item reserves what is available at
// location 1 (InsufficientStock counts as nothing reserved) and records an automatic backorder
// for the rest. In cart mode (`cart_id` required: ValidationError "cart_id is required for
// cart checkout") the row is inserted only when the cart has no order yet; otherwise the
// existing order is returned with its stored items and nothing else is written.
SqlResult<core::Order> create_order_in_tx(Connection& conn, const std::optional<core::Uuid>& cart_id, bool cart_mode,
                                          const core::CreateOrder& input);
// The order made for the cart, with its items; none when there is none.
SqlResult<std::optional<core::Order>> find_order_by_cart_id(Connection& conn, const core::Uuid& cart_id);

// ---- Update pieces (inside the caller's transaction) ---------------------------------------

// The ids of the reservations of a reference, oldest created_at first.
SqlResult<std::vector<core::Uuid>> list_reservation_ids_by_reference(Connection& conn,
                                                                     std::string_view reference_type,
                                                                     std::string_view reference_id);
// Every backorder of the order becomes 'cancelled', and their 'reserved' allocations 'released'.
SqlResult<void> cancel_order_backorders_in_tx(Connection& conn, const core::Uuid& order_id);
// Writes the order total again as the exact sum of its item totals, bumping the version under
// a check of the version read (VersionConflict on "order"); OrderNotFound without a row.
SqlResult<void> recompute_order_total(Connection& conn, const core::Uuid& order_id);

// One attempt of an update: the order as re-read, and the error to return after COMMIT
// (ReservationExpired from the ship pre-check, whose expirations must stay).
struct OrderUpdateOutcome {
    core::Order order;
    std::optional<core::CommerceError> pending;
};
// An UpdateOrder with its addresses already written as JSON text.
struct PreparedOrderUpdate {
    const core::UpdateOrder* input = nullptr;
    std::optional<std::string> shipping_address_json;
    std::optional<std::string> billing_address_json;
};
SqlResult<OrderUpdateOutcome> update_order_in_tx(Connection& conn, const core::Uuid& id,
                                                 const PreparedOrderUpdate& update);

// ---- The repository --------------------------------------------------------------------------

class OrderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Validates, then runs create_order_in_tx (no cart) in the retried write. A customer id
    // that names no customer fails at COMMIT: ValidationError "FOREIGN KEY constraint failed".
    core::Result<core::Order> create(const core::CreateOrder& input) const;
    // None when no order has the id (or the number, compared byte for byte).
    core::Result<std::optional<core::Order>> get(const core::Uuid& id) const;
    core::Result<std::optional<core::Order>> get_by_number(std::string_view order_number) const;
    // Checks the status change against the status machine and writes every present field in
    // one version-checked UPDATE, with the ship pre-check (confirming the order's reservations)
    // and the cancel side effects (releasing them, cancelling the backorders) in the same
    // transaction; returns the order as re-read. A reservation found expired while shipping
    // commits the expirations and returns ReservationExpired, the order unchanged.
    core::Result<core::Order> update(const core::Uuid& id, const core::UpdateOrder& input) const;
    // Newest order_date first, ties by descending id; 500 by default, at most 1000.
    core::Result<std::vector<core::Order>> list(const core::OrderFilter& filter) const;
    // Removes the order and its items; an unknown id succeeds. A return that still refers to
    // the order fails at COMMIT with ValidationError.
    core::Result<void> delete_order(const core::Uuid& id) const;
    // Inserts the line (id and total made once, before the first attempt) and derives the
    // order total again.
    core::Result<core::OrderItem> add_item(const core::Uuid& order_id, const core::CreateOrderItem& item) const;
    // Deletes the line if it belongs to the order, and derives the total again in any case.
    core::Result<void> remove_item(const core::Uuid& order_id, const core::Uuid& item_id) const;
    // The orders matching the filter's conditions; cursor, limit and offset are ignored.
    core::Result<std::int64_t> count(const core::OrderFilter& filter) const;

    // ---- Batches: at most 1000 items each, refused before anything else ----

    // One connection, one plain transaction per order (no pragma, no retry), each order a
    // full creation with reservations and backorders; item failures are collected. Every
    // input is validated before the first order is created: a failing one fails the call and
    // nothing is created.
    core::Result<core::BatchResult<core::Order>> batch_create_orders(std::vector<core::CreateOrder> inputs) const;
    // Every order in one plain transaction, without reservations or backorders; the first
    // failure rolls everything back.
    core::Result<std::vector<core::Order>> batch_create_orders_atomic(std::vector<core::CreateOrder> inputs) const;
    // update() per item.
    core::Result<core::BatchResult<core::Order>> batch_update_orders(
        std::vector<std::pair<core::Uuid, core::UpdateOrder>> updates) const;
    // The status machine and the same UPDATE for every pair in one plain transaction, without
    // the ship pre-check or the cancel side effects; the items are read before COMMIT.
    core::Result<std::vector<core::Order>> batch_update_orders_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateOrder>> updates) const;
    // delete_order() per id; unknown ids succeed.
    core::Result<core::BatchResult<core::Uuid>> batch_delete_orders(std::vector<core::Uuid> ids) const;
    // Both DELETEs over all ids in one plain transaction.
    core::Result<void> batch_delete_orders_atomic(std::vector<core::Uuid> ids) const;
    // The found orders with their items, each once, in the database's row order.
    core::Result<std::vector<core::Order>> get_orders_by_ids(const std::vector<core::Uuid>& ids) const;
};

// The ids of the orders, in list order.
std::vector<core::Uuid> collect_order_ids(const std::vector<core::Order>& orders);

}  // namespace velmora::db
