// The SQLite returns store: the row readers, creation with the returnable rule, the reads and
// the keyset listing, updates and status steps, and the batches, each SQL beside its operation.
#include "db/repos/sales/returns.hpp"

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreateReturn;
using core::Result;
using core::Return;
using core::ReturnFilter;
using core::ReturnItem;
using core::ReturnStatus;
using core::Timestamp;
using core::UpdateReturn;
using core::Uuid;
using primitives::Decimal;

namespace {

// These names go to the column readers and parsers, not into the SQL, which names the tables
// `returns` and `return_items`. Changing them does not change any query.
constexpr std::string_view kReturnTable = "return";
constexpr std::string_view kItemTable = "return_item";

// One text serves both ways the refund can overflow: the amount of a single line and the running
// total.
constexpr std::string_view kRefundOutOfRange = "Return refund amount exceeds the supported decimal range";

}  // namespace

// ---- Enumeration columns -------------------------------------------------------------------

SqlResult<ReturnStatus> parse_return_status_column(std::string_view text) {
    // The table and column names are fixed here because read_return hands this function to
    // parse_text_at as a plain callback. The raw text goes along with the parsed result, so that a
    // failure can be tied to the stored value.
    return require_variant(core::parse_return_status(text), core::kReturnStatusTypeName, kReturnTable, "status", text);
}

SqlResult<core::ReturnReason> parse_return_reason_column(std::string_view text) {
    return require_variant(core::parse_return_reason(text), core::kReturnReasonTypeName, kReturnTable, "reason", text);
}

SqlResult<core::ItemCondition> parse_item_condition_column(std::string_view text) {
    return require_variant(core::parse_item_condition(text), core::kItemConditionTypeName, kItemTable, "condition",
                           text);
}

// ---- Row readers ---------------------------------------------------------------------------

namespace {

// Holds the position of each column, looked up by name. The queries on `returns` use SELECT *, so
// the order of columns in the table does not matter to the reader, and one lookup can serve many
// rows.
struct ReturnColumns {
    int id, order_id, customer_id, status, reason, reason_details, idempotency_key, refund_amount, refund_method,
        tracking_number, notes, version, created_at, updated_at;

    explicit ReturnColumns(const ColumnLookup& c)
        : id(c.find("id")), order_id(c.find("order_id")), customer_id(c.find("customer_id")),
          status(c.find("status")), reason(c.find("reason")), reason_details(c.find("reason_details")),
          idempotency_key(c.find("idempotency_key")), refund_amount(c.find("refund_amount")),
          refund_method(c.find("refund_method")), tracking_number(c.find("tracking_number")), notes(c.find("notes")),
          version(c.find("version")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Builds a return from its own row only and leaves `items` empty; load_return_with_items or
// attach_items fills them in. The first column that cannot be read ends the function with that
// error, so no half-read return gets out.
SqlResult<Return> read_return(const Statement& row, const ReturnColumns& c) {
    Return v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kReturnTable, "id"));
    VELMORA_TRY(v.order_id, uuid_at(row, c.order_id, kReturnTable, "order_id"));
    VELMORA_TRY(v.customer_id, uuid_at(row, c.customer_id, kReturnTable, "customer_id"));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_return_status_column));
    VELMORA_TRY(v.reason, parse_text_at(row, c.reason, "reason", parse_return_reason_column));
    VELMORA_TRY(v.reason_details, optional_text_at(row, c.reason_details, "reason_details"));
    VELMORA_TRY(v.idempotency_key, optional_text_at(row, c.idempotency_key, "idempotency_key"));
    VELMORA_TRY(v.refund_amount, optional_decimal_at(row, c.refund_amount, kReturnTable, "refund_amount"));
    VELMORA_TRY(v.refund_method, optional_text_at(row, c.refund_method, "refund_method"));
    VELMORA_TRY(v.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(v.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(std::optional<std::int32_t> version, optional_int32_at(row, c.version, "version"));
    // A row with a NULL version counts as version 1.
    v.version = version.value_or(1);
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kReturnTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kReturnTable, "updated_at"));
    return v;
}

// The same lookup for item rows. Both item queries list the same eight columns, so a column added
// here has to be added to kSelectItems and kSelectItemsHead too.
struct ItemColumns {
    int id, return_id, order_item_id, sku, name, quantity, condition, refund_amount;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), return_id(c.find("return_id")), order_item_id(c.find("order_item_id")),
          sku(c.find("sku")), name(c.find("name")), quantity(c.find("quantity")), condition(c.find("condition")),
          refund_amount(c.find("refund_amount")) {}
};

// Uses the required readers for every field, whereas read_return accepts a missing value in
// several columns: an item always has a sku, a name and a refund amount.
SqlResult<ReturnItem> read_item(const Statement& row, const ItemColumns& c) {
    ReturnItem v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(v.return_id, uuid_at(row, c.return_id, kItemTable, "return_id"));
    VELMORA_TRY(v.order_item_id, uuid_at(row, c.order_item_id, kItemTable, "order_item_id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.name, text_at(row, c.name, "name"));
    VELMORA_TRY(v.quantity, int32_at(row, c.quantity, "quantity"));
    VELMORA_TRY(v.condition, parse_text_at(row, c.condition, "condition", parse_item_condition_column));
    VELMORA_TRY(v.refund_amount, decimal_at(row, c.refund_amount, kItemTable, "refund_amount"));
    return v;
}

constexpr std::string_view kSelectReturn = R"(SELECT * FROM returns WHERE id = ?)";
constexpr std::string_view kSelectItems = R"(SELECT id, return_id, order_item_id, sku, name, quantity, condition, refund_amount
        FROM return_items WHERE return_id = ?)";
// Ends with an open parenthesis on purpose: load_items_by_return_ids adds one placeholder per id
// and then closes it.
constexpr std::string_view kSelectItemsHead = R"(SELECT id, return_id, order_item_id, sku, name, quantity, condition, refund_amount
        FROM return_items WHERE return_id IN ()";

}  // namespace

// Looks the columns up anew on each call, which suits a single row; the list reads go through
// read_all with ReturnColumns instead.
SqlResult<Return> map_return_row(const Statement& row) { return read_return(row, ReturnColumns(ColumnLookup(row))); }

SqlResult<ReturnItem> map_return_item_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// Gives the bare return without its items, and a missing row is an error here rather than an empty
// result. The atomic update batch uses it and attaches the items of all its returns afterwards.
SqlResult<Return> load_return_row(Connection& conn, const Uuid& id) {
    return require_row(read_first<ReturnColumns>(conn, kSelectReturn, read_return, id));
}

SqlResult<std::vector<ReturnItem>> load_return_items(Connection& conn, const Uuid& return_id) {
    return read_all<ItemColumns>(conn, kSelectItems, read_item, return_id);
}

// Groups the items by the text of their return id. A return without items has no entry in the map,
// so a caller has to treat a missing key as an empty list.
SqlResult<std::map<std::string, std::vector<ReturnItem>>> load_items_by_return_ids(Connection& conn,
                                                                                  std::span<const Uuid> ids) {
    std::map<std::string, std::vector<ReturnItem>> out;
    // With no ids there is nothing to look for, and the statement is not even prepared.
    if (ids.empty()) return out;
    VELMORA_TRY(Statement st, conn.prepare(std::string(kSelectItemsHead) + sql_placeholders(ids.size()) + ")"));
    VELMORA_CHECK(st.bind_all(uuids_to_sql_params(ids)));
    VELMORA_TRY(std::vector<ReturnItem> items, read_all<ItemColumns>(st, read_item));
    for (ReturnItem& item : items) out[item.return_id.to_string()].push_back(std::move(item));
    return out;
}

namespace {

// The return with its items, or none.
SqlResult<std::optional<Return>> load_return_with_items(Connection& c, const Uuid& id) {
    auto found = read_first<ReturnColumns>(c, kSelectReturn, read_return, id);
    // Two cases leave here: the read failed, or it worked and found no row. Only a return that was
    // found goes on to the item query.
    if (!found || !*found) return found;
    VELMORA_TRY((*found)->items, load_return_items(c, id));
    return found;
}

// The return an operation has just written, read back with its items on the same connection;
// ReturnNotFound when the row is gone.
SqlResult<Return> reread(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<Return> found, load_return_with_items(c, id));
    if (!found) return unexpected_error(CommerceError::return_not_found(id));
    return std::move(*found);
}

// Gives each return the items stored for its id, read with one statement on `c`.
SqlResult<void> attach_items(Connection& c, std::vector<Return>& returns) {
    std::vector<Uuid> ids;
    ids.reserve(returns.size());
    for (const Return& v : returns) ids.push_back(v.id);
    // One query for the whole page instead of one per return: a page of 50 returns costs two
    // statements, not 51.
    VELMORA_TRY(auto items, load_items_by_return_ids(c, ids));
    for (Return& v : returns) {
        auto it = items.find(v.id.to_string());
        // A return that has no entry keeps the empty list that read_return gave it.
        if (it != items.end()) v.items = std::move(it->second);
    }
    return {};
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------

SqlResult<ReturnableLine> check_order_item_returnable(Connection& conn, std::string_view order_id,
                                                      std::string_view order_item_id, std::int64_t requested) {
    ReturnableLine line;
    std::string line_order;
    std::int64_t ordered = 0;
    {
        // The inner braces end this statement before the next one is prepared; only the copied
        // values outlive it.
        VELMORA_TRY(Statement st, prepare_with(conn, R"(SELECT sku, name, unit_price, order_id, quantity FROM order_items WHERE id = ?)",
                                               order_item_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) {
            return unexpected_error(
                CommerceError::validation("Order item " + std::string(order_item_id) + " not found"));
        }
        VELMORA_TRY(line.sku, st.get_text(0));
        VELMORA_TRY(line.name, st.get_text(1));
        // The price stays text here and is parsed by insert_new_return, which does the arithmetic.
        VELMORA_TRY(line.unit_price, st.get_text(2));
        VELMORA_TRY(line_order, st.get_text(3));
        VELMORA_TRY(ordered, st.get_int64(4));
    }
    // Ids are compared as text, so the caller must pass the order id in the form in which
    // order_items stores it.
    if (line_order != order_id) {
        return unexpected_error(CommerceError::validation("Order item " + std::string(order_item_id) +
                                                          " does not belong to order " + std::string(order_id)));
    }
    // Every return that still stands holds its units: a rejected or cancelled one frees them.
    VELMORA_TRY(Statement st, prepare_with(conn, R"(SELECT COALESCE(SUM(ri.quantity), 0) FROM return_items ri
        JOIN returns r ON ri.return_id = r.id
        WHERE ri.order_item_id = ? AND r.status NOT IN ('rejected', 'cancelled'))",
                                           order_item_id));
    // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns
    // the NULL sum of no rows into 0. An item that was never returned therefore counts 0 returned
    // units.
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    VELMORA_TRY(std::int64_t returned, st.get_int64(0));
    // With 5 ordered and 3 already returned, a request for 2 gives 5 and passes, while a request
    // for 3 gives 6 and is refused with "only 2 remain returnable".
    if (requested + returned > ordered) {
        return unexpected_error(CommerceError::validation(
            "Cannot return " + std::to_string(requested) + " of order item " + std::string(order_item_id) +
            ": only " + std::to_string(ordered - returned) + " remain returnable (" + std::to_string(ordered) +
            " ordered, " + std::to_string(returned) + " already returned)"));
    }
    return line;
}

namespace {

// The status is written as a literal and has to match the text of ReturnStatus::Requested, which
// the returned record carries. The refund amount is left out because it is known only after the
// items; the UPDATE at the end of insert_new_return sets it.
constexpr std::string_view kInsertReturn =
    R"(INSERT INTO returns (id, order_id, customer_id, status, reason, reason_details, idempotency_key, notes, created_at, updated_at)
        VALUES (?, ?, ?, 'requested', ?, ?, ?, ?, ?, ?))";

constexpr std::string_view kInsertItem =
    R"(INSERT INTO return_items (id, return_id, order_item_id, sku, name, quantity, condition, refund_amount)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

// Inserts one new return with its items on `c`, inside the caller's transaction, and gives it
// as written: the rows of earlier items already count when a later item is checked.
SqlResult<Return> insert_new_return(Connection& c, const CreateReturn& in) {
    Return v;
    v.id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string order_text = in.order_id.to_string();
    // The lambda gathers the ways this lookup can fail into one result, so that a single test
    // below can replace them all with OrderNotFound. The customer is taken from the order, not
    // from the request.
    auto customer = [&]() -> SqlResult<std::string> {
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT customer_id FROM orders WHERE id = ?)", order_text));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        return st.get_text(0);
    }();
    // Whatever keeps the order from being read, the caller sees the order as missing.
    if (!customer) return unexpected_error(CommerceError::order_not_found(in.order_id));
    const std::string customer_text = std::move(*customer);
    VELMORA_TRY(v.customer_id, to_sql_result(parse_uuid_text(customer_text, kReturnTable, "customer_id")));
    v.order_id = in.order_id;
    v.status = ReturnStatus::Requested;
    v.reason = in.reason;
    v.reason_details = in.reason_details;
    v.idempotency_key = in.idempotency_key;
    v.notes = in.notes;
    // One reading of the clock serves both columns, so a new return has equal created_at and
    // updated_at until something changes it.
    v.created_at = now;
    v.updated_at = now;
    // The return row goes in before its items. The returnable check joins return_items to returns,
    // so an item counts only when its return is already there.
    VELMORA_CHECK(run_with(c, kInsertReturn, v.id, order_text, customer_text, core::return_reason_text(v.reason),
                           v.reason_details, v.idempotency_key, v.notes, now, now));
    Decimal total;
    v.items.reserve(in.items.size());
    for (const core::CreateReturnItem& item : in.items) {
        // An item sent without a condition is stored as New.
        ReturnItem row{.id = Uuid::new_v4(),
                       .return_id = v.id,
                       .order_item_id = item.order_item_id,
                       .quantity = item.quantity,
                       .condition = item.condition.value_or(core::ItemCondition::New)};
        const std::string item_text = item.order_item_id.to_string();
        // Checking and inserting alternate for each item. If 5 units were ordered and one request
        // lists the same order item twice with 3 units each, the first line is stored, and the
        // second then finds 3 returned, reaches 6 and is refused. Checking all lines first would
        // let both through.
        VELMORA_TRY(ReturnableLine line, check_order_item_returnable(c, order_text, item_text, item.quantity));
        VELMORA_TRY(Decimal price, to_sql_result(parse_decimal_value(line.unit_price, "order_item", "unit_price")));
        // A scale-0 quantity keeps the price's scale: 10.50 x 2 is 21.00.
        auto refund = price.checked_mul(Decimal::from_int64(item.quantity));
        // If the multiplication overflowed, `sum` takes over the empty `refund`, so the one test
        // that follows covers both the product and the addition.
        auto sum = refund ? total.checked_add(*refund) : refund;
        if (!sum) return unexpected_error(CommerceError::validation(std::string(kRefundOutOfRange)));
        total = *sum;
        // The sku and name are copies made at the time of the return, so a later change to the
        // order item does not alter them.
        row.sku = std::move(line.sku);
        row.name = std::move(line.name);
        row.refund_amount = *refund;
        VELMORA_CHECK(run_with(c, kInsertItem, row.id, v.id, item_text, row.sku, row.name,
                               static_cast<std::int64_t>(row.quantity), core::item_condition_text(row.condition),
                               row.refund_amount));
        v.items.push_back(std::move(row));
    }
    // The total is the exact sum of the item amounts just stored; its scale is the largest.
    v.refund_amount = total;
    // For lines of 21.00 and 3.333 the total written here is 24.333.
    VELMORA_CHECK(run_with(c, R"(UPDATE returns SET refund_amount = ? WHERE id = ?)", total, v.id));
    return v;
}

// Gives the stored return with its items, or none when the key is new. create_return calls it
// twice, once before the write and once inside it.
SqlResult<std::optional<Return>> find_by_idempotency_key(Connection& c, const std::string& key) {
    auto found = read_first<ReturnColumns>(c, R"(SELECT * FROM returns WHERE idempotency_key = ?)", read_return, key);
    if (!found || !*found) return found;
    VELMORA_TRY((*found)->items, load_return_items(c, (*found)->id));
    return found;
}

}  // namespace

Result<Return> ReturnRepository::create_return(const CreateReturn& input) const {
    if (input.idempotency_key) {
        // A read outside the write: a replay finds the return as it is now, unchanged.
        VELMORA_TRY(std::optional<Return> stored, plain_read(pool_, [&](Connection& c) {
                        return find_by_idempotency_key(c, *input.idempotency_key);
                    }));
        // This comes before the item checks, so a known key gets the stored return even if the
        // items sent with it this time would be refused.
        if (stored) return std::move(*stored);
    }
    if (input.items.empty()) return std::unexpected(CommerceError::validation("Return must have at least one item"));
    for (const core::CreateReturnItem& item : input.items) {
        // Checked before the write begins, so a bad quantity does not take the write lock. The
        // number is part of the message: a quantity of 0 ends in "got 0".
        if (item.quantity <= 0) {
            return std::unexpected(CommerceError::validation("Return item quantity must be positive, got " +
                                                             std::to_string(item.quantity)));
        }
    }
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Return> {
        // Asked again under the write lock: a request with the same key may have been stored
        // since the look above, and this one is its replay, not a second return.
        if (input.idempotency_key) {
            VELMORA_TRY(std::optional<Return> stored, find_by_idempotency_key(c, *input.idempotency_key));
            if (stored) return std::move(*stored);
        }
        VELMORA_TRY(Return v, insert_new_return(c, input));
        // The result is read back rather than taken from `v`, so it also shows what the insert did
        // not set, such as the version.
        return reread(c, v.id);
    });
}

// ---- Reads and listing ---------------------------------------------------------------------

Result<std::optional<Return>> ReturnRepository::get_return(const Uuid& id) const {
    // An unknown id is an empty value, not an error; reread is the variant that treats it as
    // ReturnNotFound.
    return plain_read(pool_, [&](Connection& c) { return load_return_with_items(c, id); });
}

namespace {

// The update statement of `changes`: updated_at first, the version raised unless `raise_version` is
// false, then the present fields in their fixed order, the id last.
SqlResult<void> apply_update(Connection& c, const Uuid& id, const UpdateReturn& changes, bool raise_version) {
    PartialUpdate update("returns", core::format_rfc3339(Timestamp::now()));
    // The database does the addition, so the new version follows from the stored one and not from
    // a value read earlier.
    if (raise_version) update.set_fixed("version = version + 1");
    if (changes.status) update.set("status = ?", std::string(core::return_status_text(*changes.status)));
    if (changes.tracking_number) update.set("tracking_number = ?", *changes.tracking_number);
    if (changes.refund_amount) update.set("refund_amount = ?", changes.refund_amount->to_string());
    if (changes.refund_method) update.set("refund_method = ?", *changes.refund_method);
    if (changes.notes) update.set("notes = ?", *changes.notes);
    update.where_id(id);
    VELMORA_CHECK(c.execute(update.sql(), update.params()));
    if (!raise_version) return {};
    // Reads the raised version back as a 32-bit number, the width read_return uses for it, while
    // the transaction is still open.
    return check_raised_counter_at<std::int32_t>(c, "SELECT version FROM returns WHERE id = ?", "version", id);
}

}  // namespace

// Sets any status without looking at the present one; the rules on which status may follow which
// belong to status_step. An UPDATE that matches no row is no error in SQLite, so the reads after
// it have to notice a missing return.
Result<Return> ReturnRepository::update_return(const Uuid& id, const UpdateReturn& changes) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Return> {
        VELMORA_CHECK(apply_update(c, id, changes, true));
        return reread(c, id);
    });
}

Result<std::vector<Return>> ReturnRepository::list_returns(const ReturnFilter& filter) const {
    // The condition 1=1 lets each filter add its own " AND ..." without knowing whether it is the
    // first. Every filter must add its parameters in the order of its question marks, since they
    // are bound by position.
    std::string sql = "SELECT * FROM returns WHERE 1=1";
    SqlParams params;
    if (filter.order_id) {
        sql += " AND order_id = ?";
        params.emplace_back(filter.order_id->to_string());
    }
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::return_status_text(*filter.status)));
    }
    if (filter.reason) {
        sql += " AND reason = ?";
        params.emplace_back(std::string(core::return_reason_text(*filter.reason)));
    }
    // Both date limits are inclusive: a return created exactly at from_date or to_date is listed.
    if (filter.from_date) {
        sql += " AND created_at >= ?";
        params.emplace_back(core::format_rfc3339(*filter.from_date));
    }
    if (filter.to_date) {
        sql += " AND created_at <= ?";
        params.emplace_back(core::format_rfc3339(*filter.to_date));
    }
    if (filter.cursor) {
        // Continues strictly after the cursor in the sort order below, with the id deciding
        // between equal times. For a cursor at 10:00 with id b, the rows (10:00, a) and (09:59, z)
        // follow, while (10:00, b) itself and (10:00, c) do not.
        sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
        params.emplace_back(filter.cursor->created_at);
        params.emplace_back(filter.cursor->created_at);
        params.emplace_back(filter.cursor->id);
    }
    // This order and the cursor condition depend on each other; changing one alone would skip or
    // repeat rows between pages. The id makes the order complete when several returns share a
    // time.
    sql += " ORDER BY created_at DESC, id DESC";
    // A cursor already says where the page starts; an offset beside it would skip rows.
    append_pagination(sql, filter.limit, filter.cursor ? std::nullopt : filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Return>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        VELMORA_TRY(std::vector<Return> found, read_all<ReturnColumns>(st, read_return));
        // The items are read on the same connection once the page is known, so limit and offset
        // count returns and not joined item rows.
        if (!found.empty()) VELMORA_CHECK(attach_items(c, found));
        return found;
    });
}

Result<std::int64_t> ReturnRepository::count_returns(const ReturnFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM returns WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::return_status_text(*filter.status)));
    }
    return plain_read(pool_, [&](Connection& c) {
        // COUNT(*) yields one row even for an empty table, so no returns is 0 and not a missing
        // row.
        return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    });
}

// ---- Status steps --------------------------------------------------------------------------

namespace {

// Which stored statuses a step starts from, and the error of any other.
using StepCheck = SqlResult<void> (*)(ReturnStatus status);

// The guard for both approval and rejection: each decides a request that is still open, so a
// second decision on the same return is refused.
SqlResult<void> must_be_requested(ReturnStatus status) {
    if (status == ReturnStatus::Requested) return {};
    return unexpected_error(CommerceError::return_cannot_be_approved(std::string(core::return_status_text(status))));
}

// Completion may start from Received directly; the inspection in between is optional.
SqlResult<void> must_be_received(ReturnStatus status) {
    if (status == ReturnStatus::Received || status == ReturnStatus::Inspecting) return {};
    return unexpected_error(CommerceError::not_permitted("Return cannot be completed in status: " +
                                                         std::string(core::return_status_text(status))));
}

// The check and the write share one transaction, so no other writer can move the return
// between them.
Result<Return> status_step(const ConnectionPool& pool, const Uuid& id, StepCheck check, const UpdateReturn& changes) {
    // Runs the check, the update and the read back in one write. A failed check leaves before
    // apply_update, so neither the status nor the version changes.
    return immediate_write(pool, [&](Connection& c) -> SqlResult<Return> {
        // A step without a check skips the first read; reread then has to find the return.
        if (check) {
            VELMORA_TRY(std::optional<Return> stored, read_first<ReturnColumns>(c, kSelectReturn, read_return, id));
            if (!stored) return unexpected_error(CommerceError::return_not_found(id));
            VELMORA_CHECK(check(stored->status));
        }
        VELMORA_CHECK(apply_update(c, id, changes, true));
        return reread(c, id);
    });
}

}  // namespace

Result<Return> ReturnRepository::approve_return(const Uuid& id) const {
    return status_step(pool_, id, must_be_requested, {.status = ReturnStatus::Approved});
}

Result<Return> ReturnRepository::reject_return(const Uuid& id, std::string_view reason) const {
    // The reason goes into the notes and replaces what was stored there. An empty reason does so
    // too, since the field is present even when its text is empty.
    return status_step(pool_, id, must_be_requested, {.status = ReturnStatus::Rejected, .notes = std::string(reason)});
}

Result<Return> ReturnRepository::complete_return(const Uuid& id) const {
    return status_step(pool_, id, must_be_received, {.status = ReturnStatus::Completed});
}

Result<Return> ReturnRepository::cancel_return(const Uuid& id) const {
    // Passes no check, so no present status stops a cancellation. The units of a cancelled return
    // become returnable again, because check_order_item_returnable leaves that status out of its
    // sum.
    return status_step(pool_, id, nullptr, {.status = ReturnStatus::Cancelled});
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<Return>> ReturnRepository::create_returns_batch(std::vector<CreateReturn> items) const {
    // Each request goes through create_return and so has its own transaction, key lookup and
    // checks; one that fails does not undo those stored before it. No id can be named for a failed
    // item, as a request has none yet.
    return per_item_batch<Return>(items, kNoBatchId, [&](const CreateReturn& in) { return create_return(in); });
}

Result<std::vector<Return>> ReturnRepository::create_returns_batch_atomic(std::vector<CreateReturn> items) const {
    // All requests share one connection, so units taken by an earlier request already count for a
    // later one: with 5 ordered, two requests for 3 each fail at the second.
    return all_or_nothing_batch<Return>(pool_, items, [](Connection& c, const CreateReturn& in) -> SqlResult<Return> {
        // A negative quantity would lower the returned sum and let later returns take more
        // than was ordered; empty item lists and zero quantities do no such harm.
        for (const core::CreateReturnItem& item : in.items) {
            if (item.quantity < 0) {
                return unexpected_error(CommerceError::validation("Return item quantity must be positive, got " +
                                                                  std::to_string(item.quantity)));
            }
        }
        return insert_new_return(c, in);
    });
}

Result<core::BatchResult<Return>> ReturnRepository::update_returns_batch(
    std::vector<std::pair<Uuid, UpdateReturn>> items) const {
    // The pair's first half is the return's id, which kBatchIdOfKey picks out to name the item in
    // the batch result. Every update is its own transaction and raises the version.
    return per_item_batch<Return>(items, kBatchIdOfKey,
                                  [&](const auto& item) { return update_return(item.first, item.second); });
}

Result<std::vector<Return>> ReturnRepository::update_returns_batch_atomic(
    std::vector<std::pair<Uuid, UpdateReturn>> items) const {
    // The size limit is tested first and an empty batch answered next, both without taking the
    // write lock.
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (items.empty()) return std::vector<Return>();
    // The items are read inside the same transaction, so the result cannot fail after the
    // updates were committed, and one connection serves the whole batch.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Return>> {
        std::vector<Return> out;
        out.reserve(items.size());
        for (const auto& [id, changes] : items) {
            // The last argument leaves the version as it is, so an atomic batch changes updated_at
            // and the given fields only. It also skips the read of the version, which is why the
            // missing row is looked for here.
            VELMORA_CHECK(apply_update(c, id, changes, false));
            // An id without a row changes 0 rows. The error leaves the lambda, so one unknown id
            // fails the whole batch instead of being passed over.
            if (c.changes() == 0) return unexpected_error(CommerceError::return_not_found(id));
            VELMORA_TRY(Return v, load_return_row(c, id));
            out.push_back(std::move(v));
        }
        // Items are attached once after the loop, with a single query; the updates touch only
        // `returns`, so reading the items late gives the same rows.
        VELMORA_CHECK(attach_items(c, out));
        return out;
    });
}

namespace {

SqlResult<void> delete_returns(Connection& c, std::span<const Uuid> ids) {
    const std::string list = sql_placeholders(ids.size());
    const SqlParams params = uuids_to_sql_params(ids);
    // The items go first, so that no item row is left pointing at a deleted return. Both
    // statements use the same list and parameters and belong to the caller's transaction.
    VELMORA_CHECK(c.execute("DELETE FROM return_items WHERE return_id IN (" + list + ")", params));
    // The number of deleted rows is not examined, so an id that does not exist counts as deleted.
    VELMORA_CHECK(c.execute("DELETE FROM returns WHERE id IN (" + list + ")", params));
    return {};
}

}  // namespace

Result<core::BatchResult<Uuid>> ReturnRepository::delete_returns_batch(std::vector<Uuid> ids) const {
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) {
        // Wraps the single id as a span of length one to share delete_returns with the atomic
        // form, with a transaction for each id.
        return immediate_write(pool_, [&](Connection& c) { return delete_returns(c, std::span<const Uuid>(&id, 1)); });
    });
}

Result<void> ReturnRepository::delete_returns_batch_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    // An empty list succeeds without a write, and delete_returns therefore gets at least one id
    // from here.
    if (ids.empty()) return {};
    return immediate_write(pool_, [&](Connection& c) { return delete_returns(c, ids); });
}

Result<std::vector<Return>> ReturnRepository::get_returns_by_ids(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Return>();
    // There is no ORDER BY, so the result need not follow the order of `ids`. An unknown id is
    // left out without an error, and an id given twice yields one return; callers should match by
    // id, not by position.
    const std::string sql = "SELECT * FROM returns WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Return>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        VELMORA_TRY(std::vector<Return> found, read_all<ReturnColumns>(st, read_return));
        // Needs no test for an empty result: with no returns, load_items_by_return_ids comes back
        // before it prepares a statement.
        VELMORA_CHECK(attach_items(c, found));
        return found;
    });
}

}  // namespace velmora::db
