// The SQLite store of vendor returns, with the SQL of each operation beside it.
#include "db/repos/purchasing/vendor_returns.hpp"

#include <string>
#include <utility>

#include "core/models/document_number.hpp"
#include "core/try.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Result;
using core::Timestamp;
using core::Uuid;
using core::VendorReturn;
using core::VendorReturnItem;
using core::VendorReturnStatus;

namespace {

// Stores vendor returns in two tables, a header row and its item rows, and moves a return through
// its statuses. Creation writes the header and then the items in one transaction, and
// load_vendor_return joins them again for single reads and for the read-back after each write.
// Submit, process and cancel differ only in the statuses they accept, their refusal text and their
// UPDATE; change_status runs the shared sequence of check, update and reload. Lists read the
// headers first and attach the items afterwards.
constexpr std::string_view kReturnTable = "vendor_return";
constexpr std::string_view kItemTable = "vendor_return_item";

// Positions are resolved by name once per result and reused for its rows, so the order of columns
// in the table does not matter to read_return.
struct ReturnColumns {
    int id, number, supplier_id, purchase_order_id, status, currency, credit_generated, notes, processed_at,
        created_at, updated_at;

    explicit ReturnColumns(const ColumnLookup& c)
        : id(c.find("id")), number(c.find("number")), supplier_id(c.find("supplier_id")),
          purchase_order_id(c.find("purchase_order_id")), status(c.find("status")), currency(c.find("currency")),
          credit_generated(c.find("credit_generated")), notes(c.find("notes")), processed_at(c.find("processed_at")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Stored text that matches no known status becomes an error naming the table and column, so a row
// with an unknown status fails the read and is not given a default.
SqlResult<VendorReturnStatus> parse_status_column(std::string_view text) {
    return require_variant(core::parse_vendor_return_status(text), core::kVendorReturnStatusName, kReturnTable,
                           "status", text);
}

SqlResult<core::VendorReturnReason> parse_reason_column(std::string_view text) {
    return require_variant(core::parse_vendor_return_reason(text), core::kVendorReturnReasonName, kItemTable,
                           "reason", text);
}

// Decodes the header row only: items is left as constructed, and load_vendor_return or the list
// fills it afterwards. The first column that cannot be decoded ends the read with its error.
SqlResult<VendorReturn> read_return(const Statement& row, const ReturnColumns& c) {
    VendorReturn r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kReturnTable, "id"));
    VELMORA_TRY(r.number, text_at(row, c.number, "number"));
    VELMORA_TRY(r.supplier_id, uuid_at(row, c.supplier_id, kReturnTable, "supplier_id"));
    VELMORA_TRY(r.purchase_order_id, optional_uuid_at(row, c.purchase_order_id, kReturnTable, "purchase_order_id"));
    VELMORA_TRY(r.status, parse_text_at(row, c.status, "status", parse_status_column));
    VELMORA_TRY(r.currency, currency_code_at(row, c.currency, kReturnTable));
    VELMORA_TRY(const std::int32_t credit, int32_at(row, c.credit_generated, "credit_generated"));
    // The flag is held as an integer, and any value but 0 counts as true.
    r.credit_generated = credit != 0;
    VELMORA_TRY(r.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(r.processed_at, optional_datetime_at(row, c.processed_at, kReturnTable, "processed_at"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kReturnTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kReturnTable, "updated_at"));
    return r;
}

struct ItemColumns {
    int id, vendor_return_id, product_id, sku, quantity, unit_cost, reason;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), vendor_return_id(c.find("vendor_return_id")), product_id(c.find("product_id")),
          sku(c.find("sku")), quantity(c.find("quantity")), unit_cost(c.find("unit_cost")), reason(c.find("reason")) {}
};

SqlResult<VendorReturnItem> read_item(const Statement& row, const ItemColumns& c) {
    VendorReturnItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(i.vendor_return_id, uuid_at(row, c.vendor_return_id, kItemTable, "vendor_return_id"));
    VELMORA_TRY(i.product_id, uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.quantity, decimal_at(row, c.quantity, kItemTable, "quantity"));
    VELMORA_TRY(i.unit_cost, decimal_at(row, c.unit_cost, kItemTable, "unit_cost"));
    VELMORA_TRY(i.reason, parse_text_at(row, c.reason, "reason", parse_reason_column));
    return i;
}

// One status step: the stored status checked by `accepts` (else Conflict `refusal`), then `sql`
// bound to `args`, then the read-back, all in one retried transaction.
template <class Accepts, class... Args>
Result<VendorReturn> change_status(const ConnectionPool& pool, const Uuid& id, Accepts accepts,
                                   std::string_view refusal, std::string_view sql, const Args&... args) {
    // The status is read inside the same write transaction that changes it, so no other writer can
    // move the return between the check and the UPDATE. The callback refers to the caller's
    // arguments, including a timestamp made in the call, so a repeated attempt binds the same
    // values.
    return write_transaction(pool, [&](Connection& c) -> SqlResult<VendorReturn> {
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT status FROM vendor_returns WHERE id = ?)", id));
        VELMORA_TRY(const bool has_row, st.step());
        // An unknown id has no status to check. It ends here as a missing row, before the refusal
        // text could be applied to it.
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(const VendorReturnStatus status, parse_text_at(st, 0, "status", parse_status_column));
        // The refusal leaves the callback as an error before the UPDATE has run, so the stored
        // return keeps its status and its updated_at.
        if (!accepts(status)) return unexpected_error(CommerceError::conflict(std::string(refusal)));
        // The arguments bind by position, so each caller must list them in the order of the
        // placeholders in its own SQL, with the id last for the WHERE clause.
        VELMORA_CHECK(run_with(c, sql, args...));
        return require_row(load_vendor_return(c, id));
    });
}

}  // namespace

SqlResult<VendorReturn> vendor_return_from_row(const Statement& row) {
    return read_return(row, ReturnColumns(ColumnLookup(row)));
}

SqlResult<VendorReturnItem> vendor_return_item_from_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// Takes an open connection and starts no transaction, so a write can call it before its commit and
// see its own uncommitted rows. With no header row it returns at once and does not query the
// items; a return without items comes back with an empty list.
SqlResult<std::optional<VendorReturn>> load_vendor_return(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<VendorReturn> r,
                read_first<ReturnColumns>(c, R"(SELECT * FROM vendor_returns WHERE id = ?)", read_return, id));
    if (!r) return std::nullopt;
    VELMORA_TRY(r->items, read_all<ItemColumns>(
                              c, R"(SELECT * FROM vendor_return_items WHERE vendor_return_id = ? ORDER BY sku)",
                              read_item, id));
    return r;
}

Result<VendorReturn> VendorReturnRepository::create_vendor_return(core::CreateVendorReturn in) const {
    VELMORA_CHECK(core::validate_create_vendor_return(in));
    // The id and the number derived from it are made before the transaction, so a repeated attempt
    // writes the same return under the same number.
    const Uuid id = Uuid::new_v4();
    const std::string number = core::document_number_from_id("VR-", id);
    const Timestamp now = Timestamp::now();
    const core::CurrencyCode currency = in.currency.value_or(core::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<VendorReturn> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO vendor_returns (id, number, supplier_id, purchase_order_id, status,
             currency, credit_generated, notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, 'draft', ?, 0, ?, ?, ?))",
                               id, number, in.supplier_id, in.purchase_order_id, currency, in.notes, now, now));
        // The header row is inserted first because the items carry its id. A failure on any item
        // returns from the callback, so the header and the earlier items are not committed either.
        // Item ids are drawn inside the loop and are new on each attempt.
        for (const core::CreateVendorReturnItem& item : in.items) {
            VELMORA_CHECK(run_with(c, R"(INSERT INTO vendor_return_items (id, vendor_return_id, product_id, sku,
             quantity, unit_cost, reason) VALUES (?, ?, ?, '', ?, ?, ?))",
                                   Uuid::new_v4(), id, item.product_id, item.quantity, item.unit_cost,
                                   core::vendor_return_reason_text(item.reason)));
        }
        return require_row(load_vendor_return(c, id));
    });
}

Result<std::optional<VendorReturn>> VendorReturnRepository::get_vendor_return(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_vendor_return(c, id); });
}

Result<std::vector<VendorReturn>> VendorReturnRepository::list_vendor_returns(
    const core::VendorReturnFilter& filter) const {
    // The constant condition lets either filter append itself with AND. Both together give two
    // placeholders, the supplier first and the status second, and the parameters are added in that
    // same order.
    std::string sql = "SELECT * FROM vendor_returns WHERE 1=1";
    SqlParams params;
    if (filter.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(filter.supplier_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::vendor_return_status_text(*filter.status)));
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<VendorReturn>> {
        std::vector<VendorReturn> returns;
        {
            // The inner block ends the life of the header statement before the item queries run on
            // the same connection; the decoded headers stay in the outer vector.
            VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
            VELMORA_TRY(returns, read_all<ReturnColumns>(st, read_return));
        }
        // With no headers there are no ids to put between the parentheses of the IN list, so the
        // item query is skipped.
        if (returns.empty()) return returns;
        // The two fragments enclose the list of return ids, and vendor_return_id tells which
        // return an item row belongs to. This avoids one item query for each return, and the sort
        // keeps the items of a return in sku order.
        VELMORA_CHECK(attach_child_rows<ItemColumns>(
            c, returns, &VendorReturn::items, "SELECT * FROM vendor_return_items WHERE vendor_return_id IN (",
            ") ORDER BY sku", "vendor_return_id", read_item));
        return returns;
    });
}

Result<VendorReturn> VendorReturnRepository::submit_vendor_return(const Uuid& id) const {
    return change_status(
        pool_, id, [](VendorReturnStatus s) { return s == VendorReturnStatus::Draft; },
        "only draft vendor returns can be submitted",
        R"(UPDATE vendor_returns SET status = 'pending', updated_at = ? WHERE id = ?)", Timestamp::now(), id);
}

Result<VendorReturn> VendorReturnRepository::process_vendor_return(const Uuid& id, bool generate_credit) const {
    const Timestamp now = Timestamp::now();
    // One timestamp is bound twice, so processed_at and updated_at are equal after this step. A
    // call with generate_credit true on a pending return stores status processed and
    // credit_generated 1. Processed and cancelled returns both fail the test, so a second call
    // cannot replace the flag or the time of the first.
    return change_status(
        pool_, id,
        [](VendorReturnStatus s) { return s == VendorReturnStatus::Draft || s == VendorReturnStatus::Pending; },
        "vendor return is already in a terminal state",
        R"(UPDATE vendor_returns SET status = 'processed', credit_generated = ?, processed_at = ?, updated_at = ?
             WHERE id = ?)",
        std::int64_t{generate_credit ? 1 : 0}, now, now, id);
}

Result<VendorReturn> VendorReturnRepository::cancel_vendor_return(const Uuid& id) const {
    // Only Processed is refused. Cancelling a cancelled return therefore succeeds again, and its
    // updated_at moves to the later call.
    return change_status(
        pool_, id, [](VendorReturnStatus s) { return s != VendorReturnStatus::Processed; },
        "processed vendor returns cannot be cancelled",
        R"(UPDATE vendor_returns SET status = 'cancelled', updated_at = ? WHERE id = ?)", Timestamp::now(), id);
}

}  // namespace velmora::db
