// The SQLite production batch store: the row reader, then the operations in the store's
// order, each SQL beside the function that runs it.
#include "db/repos/manufacturing/production_batches.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::ProductionBatch;
using core::ProductionBatchStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps production batches in SQLite and turns rows back into ProductionBatch values. Writes run
// inside write_transaction and, the delete apart, end by reading the row again through
// get_production_batch_in_tx on the same connection, so the caller gets what the table now holds.
// The work order ids live in one JSON text column, so adding or removing an id means reading the
// list, changing it in memory and writing it back within a single transaction. Reads share one row
// reader that finds columns by name. The free functions at the end ask the backend for the
// capability before they touch its batch store.
constexpr std::string_view kLabel = "production_batch";

// Used by get, where no row is an empty result, and by get_production_batch_in_tx, where no row is
// a failure.
constexpr std::string_view kSelectBatch = R"(SELECT * FROM production_batches WHERE id = ?)";

// The stored list of a batch inside the write transaction; a missing batch is the no-rows
// failure and a list that does not read is the JSON reader's error with its position.
SqlResult<std::vector<Uuid>> stored_work_order_ids(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::string text,
                c.query_row(R"(SELECT work_order_ids FROM production_batches WHERE id = ?)", SqlParams{id.to_string()},
                            [](const Statement& row) { return text_at(row, 0, "work_order_ids"); }));
    auto ids = read_json_uuid_list(text);
    if (!ids) return std::unexpected(json_error_to_sqlite(std::move(ids.error())));
    return std::move(*ids);
}

// Replaces the whole stored list, so the caller must have read that list in the same transaction;
// otherwise an id added in between would be overwritten. The final read also reports a batch that
// does not exist, because an UPDATE that matches no row is not an error by itself.
SqlResult<ProductionBatch> write_work_order_ids(Connection& c, const Uuid& id, const std::vector<Uuid>& ids,
                                                const std::string& now) {
    VELMORA_CHECK(run_with(c, R"(UPDATE production_batches SET work_order_ids = ?, updated_at = ? WHERE id = ?)",
                           json_uuid_list_text(ids), now, id));
    return get_production_batch_in_tx(c, id);
}

}  // namespace

// Columns are found by name, so the order of SELECT * does not matter. The first column that fails
// ends the read with its own error, and no partly filled batch is returned.
SqlResult<ProductionBatch> read_production_batch_row(const Statement& row) {
    ProductionBatch v;
    // The list is taken first and parsed after the vendor, the order its failures report in.
    VELMORA_TRY(std::string work_orders, text_named(row, "work_order_ids"));
    VELMORA_TRY(v.id, uuid_named(row, kLabel, "id"));
    VELMORA_TRY(v.name, text_named(row, "name"));
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, require_variant(core::parse_production_batch_status(status),
                                          core::kProductionBatchStatusTypeName, kLabel, "status", status));
    VELMORA_TRY(v.vendor_id, optional_uuid_named(row, kLabel, "vendor_id"));
    // Parses the text taken at the top, so a missing column is reported before a bad id, while a
    // malformed list is reported only after the vendor.
    VELMORA_TRY(v.work_order_ids, parse_json_uuid_list_column(work_orders, kLabel, "work_order_ids"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.scheduled_start, optional_datetime_named(row, kLabel, "scheduled_start"));
    VELMORA_TRY(v.scheduled_end, optional_datetime_named(row, kLabel, "scheduled_end"));
    VELMORA_TRY(v.created_at, datetime_named(row, kLabel, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kLabel, "updated_at"));
    return v;
}

// Takes the caller's connection so that it sees rows written earlier in the same open transaction,
// before they are committed.
SqlResult<ProductionBatch> get_production_batch_in_tx(Connection& conn, const Uuid& id) {
    return require_row(first_row_with(conn, kSelectBatch, read_production_batch_row, id));
}

namespace {
// The status is a literal, so there are nine placeholders for ten columns. The arguments in create
// must keep this order, with the time given twice at the end for created_at and updated_at.
constexpr std::string_view kInsertBatch = R"(
    INSERT INTO production_batches (id, name, status, vendor_id, work_order_ids, notes, scheduled_start,
                                    scheduled_end, created_at, updated_at)
    VALUES (?, ?, 'planned', ?, ?, ?, ?, ?, ?, ?))";
}  // namespace

Result<ProductionBatch> ProductionBatchRepository::create(core::CreateProductionBatch input) const {
    const Uuid id = Uuid::new_v4();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string work_orders = json_uuid_list_text(input.work_order_ids);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ProductionBatch> {
        VELMORA_CHECK(run_with(c, kInsertBatch, id, input.name, input.vendor_id, work_orders, input.notes,
                               input.scheduled_start, input.scheduled_end, now, now));
        return get_production_batch_in_tx(c, id);
    });
}

Result<std::optional<ProductionBatch>> ProductionBatchRepository::get(const Uuid& id) const {
    // An unknown id is a successful result holding nothing, unlike the in-transaction read, which
    // puts require_row around the same query.
    return plain_read(pool_,
                      [&](Connection& c) { return first_row_with(c, kSelectBatch, read_production_batch_row, id); });
}

Result<ProductionBatch> ProductionBatchRepository::update(const Uuid& id, core::UpdateProductionBatch input) const {
    PartialUpdate update("production_batches", core::format_rfc3339(Timestamp::now()));
    // The present fields are moved into the statement here, once and outside the transaction, so a
    // repeated attempt binds the same values. An absent field adds no assignment and keeps its
    // stored value.
    if (input.name) update.set("name = ?", std::move(*input.name));
    if (input.vendor_id) update.set("vendor_id = ?", input.vendor_id->to_string());
    if (input.status) update.set("status = ?", std::string(core::production_batch_status_text(*input.status)));
    if (input.notes) update.set("notes = ?", std::move(*input.notes));
    if (input.scheduled_start) update.set("scheduled_start = ?", core::format_rfc3339(*input.scheduled_start));
    if (input.scheduled_end) update.set("scheduled_end = ?", core::format_rfc3339(*input.scheduled_end));
    // Must follow the last set, since the placeholders are positional and the id belongs to the
    // WHERE clause at the end.
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ProductionBatch> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // Turns an unknown id into NotFound: the UPDATE has then changed nothing and this read
        // finds no row.
        return get_production_batch_in_tx(c, id);
    });
}

Result<std::vector<ProductionBatch>> ProductionBatchRepository::list(const core::ProductionBatchFilter& filter) const {
    // The constant condition lets each filter start with AND and keeps the statement valid with no
    // filter. With only a vendor given, the clause reads "WHERE 1=1 AND vendor_id = ?" with one
    // bound value.
    std::string sql = "SELECT * FROM production_batches WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::production_batch_status_text(*filter.status)));
    }
    if (filter.vendor_id) {
        sql += " AND vendor_id = ?";
        params.emplace_back(filter.vendor_id->to_string());
    }
    sql += " ORDER BY created_at DESC";
    // Comes after ORDER BY because SQLite expects LIMIT and OFFSET last.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<ProductionBatch>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        return read_all<NoColumns>(
            st, [](const Statement& row, const NoColumns&) { return read_production_batch_row(row); });
    });
}

Result<void> ProductionBatchRepository::delete_batch(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM production_batches WHERE id = ?)", id));
        return {};
    });
}

Result<ProductionBatch> ProductionBatchRepository::add_work_orders(const Uuid& id, std::vector<Uuid> ids) const {
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ProductionBatch> {
        VELMORA_TRY(std::vector<Uuid> stored, stored_work_order_ids(c, id));
        // With A, B stored and B, C given, the new list is A, B, C. The given ids are passed
        // without a move because the lambda may run again on a retry, while the stored list is
        // read afresh on each attempt and can be moved.
        return write_work_order_ids(c, id, core::merge_work_order_ids(std::move(stored), ids), now);
    });
}

Result<ProductionBatch> ProductionBatchRepository::remove_work_order(const Uuid& id, const Uuid& work_order_id) const {
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ProductionBatch> {
        VELMORA_TRY(std::vector<Uuid> stored, stored_work_order_ids(c, id));
        // Removing A from A, B, A leaves B. When the id is not in the list, the same list is
        // written back and updated_at still moves.
        return write_work_order_ids(c, id, core::remove_work_order_id(std::move(stored), work_order_id), now);
    });
}

// ---- The Python layer's steps --------------------------------------------------------------

Result<ProductionBatch> create_production_batch(const CommerceBackend& backend, core::CreateProductionBatch input) {
    // Has to come first: a backend without this capability ends here with an error, before the
    // pointer from production_batches() is used.
    VELMORA_CHECK(backend.require(BackendCapability::ProductionBatches));
    return backend.production_batches()->create(std::move(input));
}

Result<ProductionBatch> update_production_batch(const CommerceBackend& backend, const Uuid& id,
                                                core::UpdateProductionBatch input) {
    VELMORA_CHECK(backend.require(BackendCapability::ProductionBatches));
    return backend.production_batches()->update(id, std::move(input));
}

}  // namespace velmora::db
