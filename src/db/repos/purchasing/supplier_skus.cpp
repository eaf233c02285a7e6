// The SQLite store of supplier SKUs, with the SQL of each operation beside it.
#include "db/repos/purchasing/supplier_skus.hpp"

#include <string>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::SupplierSku;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores supplier_skus rows and turns them back into SupplierSku records. Single reads, lists and
// the read-back after a write share SkuColumns and read_sku, so a row is decoded the same way on
// each path. Create and update check their amounts first, then write and read the row back inside
// one write transaction; the bulk path checks its items, writes them in a loop and returns a
// count. The free functions at the end require the backend's capability before they reach for its
// repository.
constexpr std::string_view kTable = "supplier_sku";

// Positions are found by name once and reused for the rows of a result, so SELECT * may deliver
// its columns in any order. unit_cost and min_order_qty have no position here because read_sku
// fetches those two by name.
struct SkuColumns {
    int id, product_id, supplier_id, sku, currency, lead_time_days, is_preferred, created_at, updated_at;

    explicit SkuColumns(const ColumnLookup& c)
        : id(c.find("id")), product_id(c.find("product_id")), supplier_id(c.find("supplier_id")), sku(c.find("sku")),
          currency(c.find("currency")), lead_time_days(c.find("lead_time_days")),
          is_preferred(c.find("is_preferred")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Fields are decoded one after another and the first that fails ends the read with its error, so a
// half-filled record is not handed out.
SqlResult<SupplierSku> read_sku(const Statement& row, const SkuColumns& c) {
    SupplierSku s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(s.product_id, uuid_at(row, c.product_id, kTable, "product_id"));
    VELMORA_TRY(s.supplier_id, uuid_at(row, c.supplier_id, kTable, "supplier_id"));
    VELMORA_TRY(s.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(s.unit_cost, optional_decimal_named(row, kTable, "unit_cost"));
    VELMORA_TRY(s.currency, currency_code_at(row, c.currency, kTable));
    VELMORA_TRY(s.min_order_qty, optional_decimal_named(row, kTable, "min_order_qty"));
    VELMORA_TRY(s.lead_time_days, optional_int32_at(row, c.lead_time_days, "lead_time_days"));
    VELMORA_TRY(const std::int32_t preferred, int32_at(row, c.is_preferred, "is_preferred"));
    // The flag is stored as an integer: any value but 0 reads as true, while the statements here
    // write only 1 or 0.
    s.is_preferred = preferred != 0;
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return s;
}

// An unknown id gives an empty optional, not an error. Create and update turn that into a failure
// with require_row, while get passes it on to its caller.
SqlResult<std::optional<SupplierSku>> select_sku(Connection& c, const Uuid& id) {
    return read_first<SkuColumns>(c, R"(SELECT * FROM supplier_skus WHERE id = ?)", read_sku, id);
}

// A cost, a minimum order or a lead time below zero means nothing; unit cost first, then the
// minimum, then the lead time, so create and update name the same field for the same input.
Result<void> check_amounts(const std::optional<primitives::Decimal>& unit_cost,
                           const std::optional<primitives::Decimal>& min_order_qty,
                           const std::optional<std::int32_t>& lead_time_days) {
    // The first failing check returns at once: a unit cost of -1 together with a lead time of -5
    // reports unit_cost alone.
    VELMORA_CHECK(core::validate_not_negative("unit_cost", unit_cost));
    VELMORA_CHECK(core::validate_not_negative("min_order_qty", min_order_qty));
    return core::validate_not_negative("lead_time_days", lead_time_days);
}

}  // namespace

SqlResult<SupplierSku> supplier_sku_from_row(const Statement& row) {
    return read_sku(row, SkuColumns(ColumnLookup(row)));
}

Result<SupplierSku> SupplierSkuRepository::create(const core::CreateSupplierSku& input) const {
    VELMORA_CHECK(check_amounts(input.unit_cost, input.min_order_qty, input.lead_time_days));
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    // One instant fills both created_at and updated_at, so the two are equal on a new row.
    const Timestamp now = Timestamp::now();
    const primitives::CurrencyCode currency = input.currency.value_or(primitives::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SupplierSku> {
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO supplier_skus (id, product_id, supplier_id, sku, unit_cost, currency, min_order_qty, lead_time_days, is_preferred, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?))",
            id, input.product_id, input.supplier_id, input.sku, input.unit_cost, currency, input.min_order_qty,
            input.lead_time_days, now, now));
        // The result is the row as SQLite stored it, decoded by read_sku, and not a copy of the
        // input. An error here leaves the callback before the commit.
        return require_row(select_sku(c, id));
    });
}

Result<std::optional<SupplierSku>> SupplierSkuRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_sku(c, id); });
}

Result<SupplierSku> SupplierSkuRepository::update(const Uuid& id, const core::UpdateSupplierSku& input) const {
    VELMORA_CHECK(check_amounts(input.unit_cost, input.min_order_qty, input.lead_time_days));
    // The text and its values are built before the transaction starts, so a repeated attempt binds
    // the same updated_at. A field absent from the input adds no assignment and keeps its stored
    // value, which also means that an update cannot set an optional column back to NULL.
    PartialUpdate update("supplier_skus", core::format_rfc3339(Timestamp::now()));
    if (input.sku) update.set("sku = ?", *input.sku);
    if (input.unit_cost) update.set("unit_cost = ?", input.unit_cost->to_string());
    if (input.currency) update.set("currency = ?", std::string(input.currency->as_str()));
    if (input.min_order_qty) update.set("min_order_qty = ?", input.min_order_qty->to_string());
    if (input.lead_time_days) update.set("lead_time_days = ?", static_cast<std::int64_t>(*input.lead_time_days));
    if (input.is_preferred) update.set("is_preferred = ?", static_cast<std::int64_t>(*input.is_preferred ? 1 : 0));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SupplierSku> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // An unknown id changed nothing and fails here, rolling the transaction back.
        return require_row(select_sku(c, id));
    });
}

Result<std::vector<SupplierSku>> SupplierSkuRepository::list(const core::SupplierSkuFilter& filter) const {
    // The constant condition lets each filter append itself with AND, whether or not another came
    // before it. A product id alone gives WHERE 1=1 AND product_id = ?. Values bind by position,
    // so each fragment and its parameter must be added together, in the same order.
    std::string sql = "SELECT * FROM supplier_skus WHERE 1=1";
    SqlParams params;
    if (filter.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(filter.supplier_id->to_string());
    }
    if (filter.product_id) {
        sql += " AND product_id = ?";
        params.emplace_back(filter.product_id->to_string());
    }
    sql += " ORDER BY is_preferred DESC, sku ASC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<SupplierSku>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<SkuColumns>(st, read_sku);
    });
}

Result<void> SupplierSkuRepository::delete_supplier_sku(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of deleted rows is not looked at, which is why an unknown id succeeds.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM supplier_skus WHERE id = ?)", id));
        return {};
    });
}

Result<std::uint64_t> SupplierSkuRepository::bulk_upsert(const Uuid& supplier_id,
                                                         const std::vector<core::SupplierSkuBulkItem>& items) const {
    for (const core::SupplierSkuBulkItem& item : items) VELMORA_CHECK(core::validate_not_negative("unit_cost", item.unit_cost));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // The counter lives inside the callback, so a repeated attempt starts again from 0 and
        // does not add to the count of the one rolled back.
        std::uint64_t count = 0;
        for (const core::SupplierSkuBulkItem& item : items) {
            // An existing triple keeps its own id: the new one is dropped by the conflict.
            VELMORA_TRY(const std::int64_t changed,
                        run_with(c, R"(INSERT INTO supplier_skus (id, product_id, supplier_id, sku, unit_cost, currency, is_preferred, created_at, updated_at)
                     VALUES (?, ?, ?, ?, ?, 'USD', 0, ?, ?)
                     ON CONFLICT(product_id, supplier_id, sku) DO UPDATE SET
                        unit_cost = excluded.unit_cost,
                        updated_at = excluded.updated_at)",
                                 Uuid::new_v4(), item.product_id, supplier_id, item.sku, item.unit_cost, now, now));
            // SQLite reports one changed row for an insert and one for a conflict update. Three
            // items of which two share a product and SKU therefore give 3, although they leave two
            // rows, and the later of the pair sets the unit cost.
            count += static_cast<std::uint64_t>(changed);
        }
        return count;
    });
}

// ---- The Python layer's steps --------------------------------------------------------------

Result<SupplierSku> create_supplier_sku(const CommerceBackend& backend, const core::CreateSupplierSku& input) {
    // The requirement must come before supplier_skus() is dereferenced; when it fails, its error
    // is returned and the repository is not touched.
    VELMORA_CHECK(backend.require(BackendCapability::SupplierSkus));
    return backend.supplier_skus()->create(input);
}

Result<SupplierSku> update_supplier_sku(const CommerceBackend& backend, const Uuid& id,
                                        const core::UpdateSupplierSku& input) {
    VELMORA_CHECK(backend.require(BackendCapability::SupplierSkus));
    return backend.supplier_skus()->update(id, input);
}

Result<std::uint64_t> bulk_upsert_supplier_skus(const CommerceBackend& backend, const Uuid& supplier_id,
                                                const std::vector<core::SupplierSkuBulkItem>& items) {
    VELMORA_CHECK(backend.require(BackendCapability::SupplierSkus));
    return backend.supplier_skus()->bulk_upsert(supplier_id, items);
}

}  // namespace velmora::db
