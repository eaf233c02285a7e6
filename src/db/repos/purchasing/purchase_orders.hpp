// The SQLite store of purchasing: suppliers, purchase orders with their lines, the status
// operations under the transition table, receiving, line edits, lists, counts and the batch
// forms; with the row readers of `suppliers`, `purchase_orders` and `purchase_order_items` and
// the routines other domains call on a connection they hold. Not the records
// (core/models/purchasing/purchase_order) nor the Python classes.
//
// Usage:
//   PurchaseOrderRepository repo(pool);
//   auto s = repo.create_supplier({.name = "Acme"});
//   auto po = repo.create({.supplier_id = s->id, .items = {{.sku = "A-1", .name = "Bolt",
//                          .quantity = *Decimal::parse("10"), .unit_cost = *Decimal::parse("1.50")}}});
//   repo.receive(po->id, {{.item_id = po->items[0].id, .quantity = *Decimal::parse("4")}});
//
// Every write that returns a record reads it back on its own connection before COMMIT. Status
// operations check the transition and write in one immediate transaction, so no other writer
// can move the order between the check and the write. Only `receive` retries on a busy
// database; the others wait the connection's busy time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/purchasing/purchase_order.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Suppliers listed without a limit give this many rows; a given limit is not capped.
inline constexpr std::uint32_t kSupplierPageSize = 100;

// ---- Row readers: one row of "SELECT *" over the table, columns by name -------------------
// Messages name the tables "supplier", "purchase_order" and "purchase_order_item".

// ASCII case ignored, aliases accepted; "Invalid velmora_core::models::purchase_order::
// PaymentTerms for <table>.payment_terms: '<text>' - Matching variant not found".
SqlResult<core::PaymentTerms> parse_payment_terms_column(std::string_view text, std::string_view table);
// "Invalid velmora_core::models::purchase_order::PurchaseOrderStatus for purchase_order.status:
// '<text>' - Unknown purchase order status: <text>".
SqlResult<core::PurchaseOrderStatus> parse_purchase_order_status_column(std::string_view text);
SqlResult<core::Supplier> supplier_from_row(const Statement& row);
// The header only: `items` stays empty.
SqlResult<core::PurchaseOrder> purchase_order_from_row(const Statement& row);
SqlResult<core::PurchaseOrderItem> purchase_order_item_from_row(const Statement& row);

// ---- Routines on a connection the caller holds (inside its transaction when one is open) ----

// The supplier, or none.
SqlResult<std::optional<core::Supplier>> find_supplier(Connection& c, const core::Uuid& id);
// The order's lines in the order SQLite yields them; empty for an unknown order.
SqlResult<std::vector<core::PurchaseOrderItem>> load_purchase_order_items(Connection& c, const core::Uuid& id);
// The order with its lines, or none.
SqlResult<std::optional<core::PurchaseOrder>> load_purchase_order(Connection& c, const core::Uuid& id);
// subtotal = the exact sum of the stored line totals, total from it and the stored header
// amounts, both written with a fresh updated_at. NotFound for an unknown order.
SqlResult<void> recalculate_totals(Connection& c, const core::Uuid& id);

class PurchaseOrderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Suppliers ----
    // Active, with the defaults of CreateSupplier; a code clash is Conflict.
    core::Result<core::Supplier> create_supplier(core::CreateSupplier input) const;
    core::Result<std::optional<core::Supplier>> get_supplier(const core::Uuid& id) const;
    // Exact, case-sensitive code.
    core::Result<std::optional<core::Supplier>> get_supplier_by_code(std::string_view code) const;
    // Merged over the stored row; stored terms aliases are written back in their full form.
    core::Result<core::Supplier> update_supplier(const core::Uuid& id, core::UpdateSupplier input) const;
    // By name, byte-wise; 100 rows when no limit, a limit is not capped.
    core::Result<std::vector<core::Supplier>> list_suppliers(const core::SupplierFilter& filter) const;
    // Deactivates; an unknown id is no error.
    core::Result<void> delete_supplier(const core::Uuid& id) const;

    // ---- Orders ----
    // A draft with a new number and its lines, for an existing supplier (active or not;
    // NotFound otherwise), all in one transaction.
    core::Result<core::PurchaseOrder> create(core::CreatePurchaseOrder input) const;
    core::Result<std::optional<core::PurchaseOrder>> get(const core::Uuid& id) const;
    // Exact, case-sensitive number.
    core::Result<std::optional<core::PurchaseOrder>> get_by_number(std::string_view number) const;
    // Header fields merged over the stored ones, totals recomputed; any status.
    core::Result<core::PurchaseOrder> update(const core::Uuid& id, core::UpdatePurchaseOrder input) const;
    // Newest order_date first, then the larger id; each order with its lines.
    core::Result<std::vector<core::PurchaseOrder>> list(const core::PurchaseOrderFilter& filter) const;
    // The 500 newest orders of the supplier.
    core::Result<std::vector<core::PurchaseOrder>> for_supplier(const core::Uuid& supplier_id) const;
    // A draft and its lines; ValidationError "Can only delete draft purchase orders" otherwise.
    core::Result<void> delete_purchase_order(const core::Uuid& id) const;

    // ---- Status operations: the same status is always allowed and rewrites the step's columns ----
    core::Result<core::PurchaseOrder> submit_for_approval(const core::Uuid& id) const;
    core::Result<core::PurchaseOrder> approve(const core::Uuid& id, std::string approved_by) const;
    core::Result<core::PurchaseOrder> send_to_supplier(const core::Uuid& id) const;
    // No reference keeps the stored one; any given text replaces it.
    core::Result<core::PurchaseOrder> acknowledge(const core::Uuid& id,
                                                  std::optional<std::string> supplier_reference) const;
    core::Result<core::PurchaseOrder> hold(const core::Uuid& id) const;
    core::Result<core::PurchaseOrder> cancel(const core::Uuid& id) const;
    // Adds each quantity (above zero) to its line's received total, never past the ordered
    // quantity, then derives the status from every line: received (and delivered now) when all
    // are complete, partially_received when any has something, else unchanged. Any status is
    // accepted. One retried transaction: a failing line undoes the whole call.
    core::Result<core::PurchaseOrder> receive(const core::Uuid& id,
                                              std::vector<core::ReceivePurchaseOrderItem> items) const;
    core::Result<core::PurchaseOrder> complete(const core::Uuid& id) const;

    // ---- Line edits: any status; the order's totals follow ----
    // "FOREIGN KEY constraint failed" for an order id that is not stored.
    core::Result<core::PurchaseOrderItem> add_item(const core::Uuid& purchase_order_id,
                                                   core::CreatePurchaseOrderItem item) const;
    // A full rewrite of the editable fields: omitted optional ones are cleared; product and
    // unit of measure are kept.
    core::Result<core::PurchaseOrderItem> update_item(const core::Uuid& id, core::UpdatePurchaseOrderItem item) const;
    core::Result<void> delete_item(const core::Uuid& id) const;
    // Empty for an unknown order.
    core::Result<std::vector<core::PurchaseOrderItem>> get_items(const core::Uuid& purchase_order_id) const;

    // Conditions of the filter only: no cursor, limit or offset.
    core::Result<std::int64_t> count(const core::PurchaseOrderFilter& filter) const;
    // Honours active_only only.
    core::Result<std::int64_t> count_suppliers(const core::SupplierFilter& filter) const;

    // ---- Batches of at most MAX_BATCH_SIZE items ----
    core::Result<core::BatchResult<core::PurchaseOrder>> create_batch(std::vector<core::CreatePurchaseOrder> inputs) const;
    core::Result<std::vector<core::PurchaseOrder>> create_batch_atomic(
        std::vector<core::CreatePurchaseOrder> inputs) const;
    core::Result<core::BatchResult<core::PurchaseOrder>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdatePurchaseOrder>> updates) const;
    core::Result<std::vector<core::PurchaseOrder>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdatePurchaseOrder>> updates) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    // Every id checked (exists, draft) before anything is deleted.
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // The stored orders among `ids`, each once, in the order SQLite yields them.
    core::Result<std::vector<core::PurchaseOrder>> get_batch(std::vector<core::Uuid> ids) const;

private:
    // check_transition, then `sql` bound to the target's text, `argument` when given, the
    // current time `stamps` times and the id, in one immediate transaction; then the read-back.
    core::Result<core::PurchaseOrder> change_status(const core::Uuid& id, core::PurchaseOrderStatus target,
                                                    std::string_view sql, std::optional<SqlValue> argument,
                                                    int stamps) const;
};

}  // namespace velmora::db
