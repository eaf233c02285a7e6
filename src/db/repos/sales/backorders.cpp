// The backorder column parsers, row mappings, insert and BackorderRepository declared in
// backorders.hpp.
#include "db/repos/sales/backorders.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

namespace {

using core::Backorder;

// Keeps backorders, the fulfilments recorded against them and the stock allocations reserved for
// them. Rows are decoded by column position, so the column lists and the mapping functions must
// stay in step. Most writes change their rows and read the result back on the same connection
// before the transaction ends; a missing row then surfaces as NotFound. Fulfilment moves quantity
// from remaining to fulfilled and picks the next status, while allocation and cancellation change
// a backorder and its allocations together. The summary and overdue queries share one condition
// for what counts as open.
constexpr std::string_view kBackorderTable = "backorder";

// A new backorder starts with nothing fulfilled and the whole quantity remaining, so ordered
// equals fulfilled plus remaining from the first row on. The two constants, '0' and 'pending',
// take no argument: 17 columns are filled from 15 bound values.
constexpr const char* kInsertBackorder = R"sql(
INSERT INTO backorders (id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered,
                        quantity_fulfilled, quantity_remaining, status, priority, expected_date, promised_date,
                        source_location_id, notes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, 'pending', ?, ?, ?, ?, ?, ?, ?)
)sql";

// Open is defined by exclusion, so a partially fulfilled backorder counts as open along with the
// pending and allocated ones. The summaries and the overdue list all use this text and so agree on
// which rows they cover.
constexpr std::string_view kOpen = "status NOT IN ('fulfilled', 'cancelled')";

// map_backorder_allocation_row reads these by position, from id at 0 to expires_at at 8. A column
// added or moved here needs the same change there.
constexpr std::string_view kAllocationColumns =
    "id, backorder_id, sku, quantity, location_id, lot_id, status, allocated_at, expires_at";

// kBackorderColumns must name the columns in the order that map_backorder_row expects, from id at
// 0 to updated_at at 16.
const std::string kSelectBackorderById = std::string("SELECT ") + kBackorderColumns + " FROM backorders WHERE id = ?";

// The INSERT of insert_backorder; gives the new id.
SqlResult<core::Uuid> insert_backorder_row(Connection& conn, const core::CreateBackorderInput& input) {
    // The id and the number are drawn on each call. A caller that runs this again in a new attempt
    // gets a different id and number, and the returned id is the one to read back.
    const core::Uuid id = core::Uuid::new_v4();
    const core::Timestamp now = core::Timestamp::now();
    const std::string number = core::generate_backorder_number();
    // A missing priority is stored as normal, so the column holds a real value that filters and
    // the list order can use.
    const std::string_view priority =
        core::backorder_priority_text(input.priority.value_or(core::BackorderPriority::Normal));
    // The quantity is passed twice, once for quantity_ordered and once for quantity_remaining. An
    // order of 10 is stored as ordered 10, fulfilled 0, remaining 10.
    auto inserted = run_with(conn, kInsertBackorder, id, number, input.order_id, input.order_line_id,
                             input.customer_id, input.sku, input.quantity, input.quantity, priority,
                             input.expected_date, input.promised_date, input.source_location_id, input.notes, now,
                             now);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return id;
}

}  // namespace

SqlResult<core::BackorderStatus> parse_backorder_status_column(std::string_view text) {
    if (auto s = core::parse_backorder_status(text)) return *s;
    // The failure is built by hand to carry its own message with the stored text, whereas the
    // priority parser below leaves the wording to require_variant.
    return std::unexpected(invalid_column_failure(core::kBackorderStatusTypeName, kBackorderTable, "status", text,
                                                  "Unknown backorder status: " + std::string(text)));
}

SqlResult<core::BackorderPriority> parse_backorder_priority_column(std::string_view text) {
    return require_variant(core::parse_backorder_priority(text), core::kBackorderPriorityTypeName, kBackorderTable,
                           "priority", text);
}

// The indexes follow kBackorderColumns, not the order of the table, so the function fits only a
// SELECT that uses that list. The first column that cannot be decoded returns its error and no
// backorder.
SqlResult<Backorder> map_backorder_row(const Statement& row) {
    constexpr std::string_view t = kBackorderTable;
    Backorder b;
    VELMORA_TRY(b.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(b.backorder_number, row.get_text(1));
    VELMORA_TRY(b.order_id, read_uuid_column(row, 2, t, "order_id"));
    VELMORA_TRY(b.order_line_id, read_optional_uuid_column(row, 3, t, "order_line_id"));
    VELMORA_TRY(b.customer_id, read_uuid_column(row, 4, t, "customer_id"));
    VELMORA_TRY(b.sku, row.get_text(5));
    VELMORA_TRY(b.quantity_ordered, read_decimal_column(row, 6, t, "quantity_ordered"));
    VELMORA_TRY(b.quantity_fulfilled, read_decimal_column(row, 7, t, "quantity_fulfilled"));
    VELMORA_TRY(b.quantity_remaining, read_decimal_column(row, 8, t, "quantity_remaining"));
    VELMORA_TRY(b.status, parse_text_at(row, 9, "status", parse_backorder_status_column));
    VELMORA_TRY(b.priority, parse_text_at(row, 10, "priority", parse_backorder_priority_column));
    VELMORA_TRY(b.expected_date, read_optional_datetime_column(row, 11, t, "expected_date"));
    VELMORA_TRY(b.promised_date, read_optional_datetime_column(row, 12, t, "promised_date"));
    VELMORA_TRY(b.source_location_id, read_optional_int32_column(row, 13));
    VELMORA_TRY(b.notes, row.get_optional_text(14));
    VELMORA_TRY(b.created_at, read_datetime_column(row, 15, t, "created_at"));
    VELMORA_TRY(b.updated_at, read_datetime_column(row, 16, t, "updated_at"));
    return b;
}

// Works on the connection it is given and opens no transaction, so the insert commits or rolls
// back with whatever else its caller does there. The row is read back by id, and the caller
// receives the stored values rather than its own input.
SqlResult<Backorder> insert_backorder(Connection& conn, const core::CreateBackorderInput& input) {
    VELMORA_TRY(const core::Uuid id, insert_backorder_row(conn, input));
    auto st = prepare_with(conn, kSelectBackorderById, id);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    return map_backorder_row(*st);
}

namespace {

const std::string kSelectBackorderByNumber =
    std::string("SELECT ") + kBackorderColumns + " FROM backorders WHERE backorder_number = ?";

const std::string kSelectAllocationById =
    std::string("SELECT ") + std::string(kAllocationColumns) + " FROM backorder_allocations WHERE id = ?";

// An unknown id is an empty optional here. Lookups return it as it is, while read_back_backorder
// makes it an error for the writes.
SqlResult<std::optional<Backorder>> find_backorder(Connection& conn, const core::Uuid& id) {
    return first_row_with(conn, kSelectBackorderById, map_backorder_row, id);
}

// The read-back of a write, on the write's own connection: no row is NotFound.
SqlResult<Backorder> read_back_backorder(Connection& conn, const core::Uuid& id) {
    return require_row(find_backorder(conn, id));
}

// Keeps an absent text apart from an empty one: absent gives a default OptText, and a present text
// is wrapped even if its length is 0.
OptText as_view(const std::optional<std::string>& text) {
    return text ? OptText(*text) : OptText();
}

SqlResult<std::int32_t> count_at(Statement& st, int index) {
    // COUNT and SUM over no open row give NULL for the sums: those count as 0.
    auto v = read_optional_int32_column(st, index);
    if (!v) return std::unexpected(std::move(v.error()));
    return v->value_or(0);
}

// The allocation status update of release and confirm, then the row read back.
core::Result<core::BackorderAllocation> set_allocation_status(const ConnectionPool& pool, const core::Uuid& id,
                                                              std::string_view sql) {
    // The statement must have one placeholder, for the allocation id. An unknown id changes no row
    // and raises no error by itself; the read-back then finds nothing and fails as NotFound.
    return immediate_write(pool, [&](Connection& conn) -> SqlResult<core::BackorderAllocation> {
        if (auto r = run_with(conn, sql, id); !r) return std::unexpected(std::move(r.error()));
        return require_row(first_row_with(conn, kSelectAllocationById, map_backorder_allocation_row, id));
    });
}

// Only reservations still held are selected: an allocation that was released, confirmed or expired
// no longer appears.
const std::string kSelectReservedAllocations =
    std::string("SELECT ") + std::string(kAllocationColumns) +
    " FROM backorder_allocations WHERE backorder_id = ? AND status = 'reserved'";

// The counts overlap and need not add up to the total. With three open rows, one pending and
// critical, one allocated and normal, one partially fulfilled and critical, the columns are 3, 1,
// 1 and 2. Column order matters, since the summary reads them by position.
const std::string kSummaryCounts = std::string(R"sql(
SELECT
                    COUNT(*),
                    SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END),
                    SUM(CASE WHEN status = 'allocated' THEN 1 ELSE 0 END),
                    SUM(CASE WHEN priority = 'critical' THEN 1 ELSE 0 END)
                 FROM backorders WHERE )sql") + std::string(kOpen);
// The comparison is strict, so a backorder expected at exactly the bound time is not yet overdue.
// One without an expected date is left out.
const std::string kSummaryOverdue = std::string("SELECT COUNT(*) FROM backorders WHERE ") + std::string(kOpen) +
                                    " AND expected_date IS NOT NULL AND expected_date < ?";
// The quantities are fetched as rows and added by sum_decimal_column, because SUM in SQLite would
// add text decimals as floating point and could lose exactness.
const std::string kSummaryRemaining =
    std::string("SELECT quantity_remaining FROM backorders WHERE ") + std::string(kOpen);

// MIN skips NULL, so the earliest expected date comes from the rows that have one and is NULL when
// none does. As an aggregate without GROUP BY, the query gives one row even for a SKU with no open
// backorder, with a count of 0.
const std::string kSkuSummaryHead =
    std::string("SELECT COUNT(*), MIN(created_at), MIN(expected_date) FROM backorders WHERE sku = ? AND ") +
    std::string(kOpen);
const std::string kSkuSummaryRemaining =
    std::string("SELECT quantity_remaining FROM backorders WHERE sku = ? AND ") + std::string(kOpen);

const std::string kSelectOverdue = std::string("SELECT ") + kBackorderColumns + " FROM backorders WHERE " +
                                   std::string(kOpen) +
                                   " AND expected_date IS NOT NULL AND expected_date < ? ORDER BY expected_date";

}  // namespace

// Positions match the SELECT in get_backorder_fulfillments, from id at 0 to fulfilled_by at 7, so
// the two must be changed together. An unknown source type fails the row.
SqlResult<core::BackorderFulfillment> map_backorder_fulfillment_row(const Statement& row) {
    constexpr std::string_view t = "backorder_fulfillment";
    core::BackorderFulfillment f;
    VELMORA_TRY(f.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(f.backorder_id, read_uuid_column(row, 1, t, "backorder_id"));
    VELMORA_TRY(f.quantity, read_decimal_column(row, 2, t, "quantity"));
    VELMORA_TRY(f.source_type, parse_text_at(row, 3, "source_type", [](std::string_view text) {
                    return require_variant(core::parse_fulfillment_source_type(text),
                                           "velmora_core::models::backorder::FulfillmentSourceType", t,
                                           "source_type", text);
                }));
    VELMORA_TRY(f.source_id, read_optional_uuid_column(row, 4, t, "source_id"));
    VELMORA_TRY(f.notes, row.get_optional_text(5));
    VELMORA_TRY(f.fulfilled_at, read_datetime_column(row, 6, t, "fulfilled_at"));
    VELMORA_TRY(f.fulfilled_by, row.get_optional_text(7));
    return f;
}

// Reads the columns of kAllocationColumns by position. location_id, lot_id and expires_at may be
// NULL and stay empty in the record; the other columns are required, and an unknown status fails
// the row.
SqlResult<core::BackorderAllocation> map_backorder_allocation_row(const Statement& row) {
    constexpr std::string_view t = "backorder_allocation";
    core::BackorderAllocation a;
    VELMORA_TRY(a.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(a.backorder_id, read_uuid_column(row, 1, t, "backorder_id"));
    VELMORA_TRY(a.sku, row.get_text(2));
    VELMORA_TRY(a.quantity, read_decimal_column(row, 3, t, "quantity"));
    VELMORA_TRY(a.location_id, read_optional_int32_column(row, 4));
    VELMORA_TRY(a.lot_id, read_optional_uuid_column(row, 5, t, "lot_id"));
    VELMORA_TRY(a.status, parse_text_at(row, 6, "status", [](std::string_view text) {
                    return require_variant(core::parse_allocation_status(text),
                                           "velmora_core::models::backorder::AllocationStatus", t, "status", text);
                }));
    VELMORA_TRY(a.allocated_at, read_datetime_column(row, 7, t, "allocated_at"));
    VELMORA_TRY(a.expires_at, read_optional_datetime_column(row, 8, t, "expires_at"));
    return a;
}

core::Result<Backorder> BackorderRepository::create_backorder(const core::CreateBackorderInput& input) const {
    // A negative quantity is refused before a transaction is opened, so it costs no write lock.
    VELMORA_CHECK(core::validate_not_negative("quantity", input.quantity));
    return immediate_write(pool_, [&](Connection& conn) { return insert_backorder(conn, input); });
}

core::Result<std::optional<Backorder>> BackorderRepository::get_backorder(const core::Uuid& id) const {
    return plain_read(pool_, [&](Connection& conn) { return find_backorder(conn, id); });
}

core::Result<std::optional<Backorder>> BackorderRepository::get_backorder_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& conn) {
        return first_row_with(conn, kSelectBackorderByNumber, map_backorder_row, number);
    });
}

core::Result<Backorder> BackorderRepository::update_backorder(const core::Uuid& id,
                                                             const core::UpdateBackorderInput& input) const {
    // COALESCE keeps the stored value wherever the input binds NULL, so one fixed statement serves
    // any mix of fields. It also means that a date, location or note can be replaced here but not
    // cleared. updated_at has no COALESCE and moves even when the input is empty.
    static constexpr std::string_view kUpdate = R"sql(
UPDATE backorders SET
                priority = COALESCE(?, priority),
                expected_date = COALESCE(?, expected_date),
                promised_date = COALESCE(?, promised_date),
                source_location_id = COALESCE(?, source_location_id),
                notes = COALESCE(?, notes),
                updated_at = ?
             WHERE id = ?)sql";
    const core::Timestamp now = core::Timestamp::now();
    // Left empty, this binds NULL, and COALESCE then keeps the stored priority; unlike creation,
    // an absent priority does not mean normal.
    std::optional<std::string_view> priority;
    if (input.priority) priority = core::backorder_priority_text(*input.priority);
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<Backorder> {
        auto r = run_with(conn, kUpdate, priority, input.expected_date, input.promised_date, input.source_location_id,
                          input.notes, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        // An unknown id passes the UPDATE with no row changed, and it is this read that turns it
        // into NotFound.
        return read_back_backorder(conn, id);
    });
}

core::Result<std::vector<Backorder>> BackorderRepository::list_backorders(const core::BackorderFilter& filter) const {
    // Only fixed fragments and the integer limit enter the text; every value is bound.
    std::string sql = std::string("SELECT ") + kBackorderColumns + " FROM backorders WHERE 1=1";
    SqlParams params;
    // Text and value are added in one step, so the placeholders and the parameters stay in the
    // same order whichever filters are present. An SKU and a status give AND sku = ? AND status =
    // ?, with the SKU as the first parameter.
    const auto condition = [&](const char* text, std::string bound) {
        sql += text;
        params.emplace_back(std::move(bound));
    };
    if (filter.order_id) condition(" AND order_id = ?", filter.order_id->to_string());
    if (filter.customer_id) condition(" AND customer_id = ?", filter.customer_id->to_string());
    if (filter.sku) condition(" AND sku = ?", *filter.sku);
    if (filter.status) condition(" AND status = ?", std::string(core::backorder_status_text(*filter.status)));
    if (filter.priority) condition(" AND priority = ?", std::string(core::backorder_priority_text(*filter.priority)));
    // The CASE gives each priority a rank, so the order does not depend on how the words sort. A
    // critical backorder made today comes before a normal one made last week, and within one rank
    // the oldest comes first.
    sql += " ORDER BY CASE priority WHEN 'critical' THEN 1 WHEN 'high' THEN 2 WHEN 'normal' THEN 3 ELSE 4 END, "
           "created_at ASC";
    // Without a limit no LIMIT clause is added, and every matching row is returned.
    if (filter.limit) sql += " LIMIT " + std::to_string(*filter.limit);
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::vector<Backorder>> {
        auto st = conn.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        std::vector<Backorder> out;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            // One row that cannot be decoded fails the whole list; the rows gathered so far are
            // dropped, not returned as a partial result.
            VELMORA_TRY(Backorder b, map_backorder_row(*st));
            out.push_back(std::move(b));
        }
        return out;
    });
}

core::Result<Backorder> BackorderRepository::cancel_backorder(const core::Uuid& id) const {
    static constexpr std::string_view kCancel = "UPDATE backorders SET status = 'cancelled', updated_at = ? WHERE id = ?";
    // Only allocations still reserved are released; those already confirmed or expired keep their
    // status.
    static constexpr std::string_view kRelease =
        "UPDATE backorder_allocations SET status = 'released' WHERE backorder_id = ? AND status = 'reserved'";
    const core::Timestamp now = core::Timestamp::now();
    // Both statements in one transaction: a cancelled backorder never keeps its stock reserved.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<Backorder> {
        if (auto r = run_with(conn, kCancel, now, id); !r) return std::unexpected(std::move(r.error()));
        if (auto r = run_with(conn, kRelease, id); !r) return std::unexpected(std::move(r.error()));
        // For an unknown id neither UPDATE changes a backorder, and the read-back reports
        // NotFound.
        return read_back_backorder(conn, id);
    });
}

core::Result<std::vector<Backorder>> BackorderRepository::get_backorders_for_order(const core::Uuid& order_id) const {
    // This and the two lookups after it set a single filter and no limit, so they return every
    // match, closed backorders included, in the priority order of list_backorders.
    return list_backorders(core::BackorderFilter{.order_id = order_id});
}

core::Result<std::vector<Backorder>> BackorderRepository::get_backorders_for_customer(
    const core::Uuid& customer_id) const {
    return list_backorders(core::BackorderFilter{.customer_id = customer_id});
}

core::Result<std::vector<Backorder>> BackorderRepository::get_backorders_for_sku(std::string_view sku) const {
    return list_backorders(core::BackorderFilter{.sku = std::string(sku)});
}

core::Result<Backorder> BackorderRepository::fulfill_backorder(const core::FulfillBackorderInput& input) const {
    static constexpr std::string_view kRead =
        "SELECT status, quantity_remaining, quantity_fulfilled FROM backorders WHERE id = ?";
    static constexpr std::string_view kInsert = R"sql(
INSERT INTO backorder_fulfillments (id, backorder_id, quantity, source_type,
                    source_id, notes, fulfilled_at, fulfilled_by)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql";
    static constexpr std::string_view kUpdate = R"sql(
UPDATE backorders SET quantity_fulfilled = ?, quantity_remaining = ?, status = ?, updated_at = ?
                 WHERE id = ?)sql";
    // This needs no stored data, so it is tested before the transaction. It also guarantees that a
    // successful fulfilment lowers the remaining quantity.
    if (!input.quantity.is_positive()) {
        return std::unexpected(core::CommerceError::validation("Fulfillment quantity must be greater than zero"));
    }
    // Fixed once: a retried attempt stores the same fulfilment id and time.
    const core::Uuid fulfillment_id = core::Uuid::new_v4();
    const core::Timestamp now = core::Timestamp::now();
    // The backorder is read back before COMMIT: a row its reader refuses fails the fulfilment
    // with nothing stored, so a caller who retries after the error does not fulfil twice.
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<Backorder> {
        // Status and quantities are read inside the write transaction, so the limits checked below
        // still hold when the new totals are stored. Reading them beforehand would let two
        // fulfilments both start from the same remaining quantity.
        auto st = prepare_with(conn, kRead, input.backorder_id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return unexpected_error(core::CommerceError::not_found());
        VELMORA_TRY(const core::BackorderStatus status, parse_text_at(*st, 0, "status", parse_backorder_status_column));
        VELMORA_TRY(const primitives::Decimal remaining, read_decimal_column(*st, 1, kBackorderTable, "quantity_remaining"));
        VELMORA_TRY(const primitives::Decimal fulfilled, read_decimal_column(*st, 2, kBackorderTable, "quantity_fulfilled"));
        // The three values are already in locals, so the read can be ended here, before the same
        // connection starts to write.
        st->reset();
        if (status == core::BackorderStatus::Fulfilled || status == core::BackorderStatus::Cancelled) {
            return unexpected_error(core::CommerceError::validation("Backorder cannot be fulfilled"));
        }
        // A quantity equal to the remainder is allowed and closes the backorder. With 6 remaining,
        // 6 is accepted and 7 is refused with a message that names both figures.
        if (input.quantity > remaining) {
            return unexpected_error(core::CommerceError::validation("Cannot fulfill " + input.quantity.to_string() +
                                                                    " - only " + remaining.to_string() +
                                                                    " remaining"));
        }
        // Both totals are computed with overflow checks before anything is written, so an overflow
        // returns an error and leaves no fulfilment row behind.
        auto new_fulfilled = fulfilled.checked_add(input.quantity);
        if (!new_fulfilled) return unexpected_error(decimal_overflow_error("backorders", "quantity_fulfilled"));
        auto new_remaining = remaining.checked_sub(input.quantity);
        if (!new_remaining) return unexpected_error(decimal_overflow_error("backorders", "quantity_remaining"));
        // The check above rules out a negative remainder, so not positive means exactly zero. From
        // fulfilled 4 and remaining 6, a quantity of 2 gives 6 and 4 and PartiallyFulfilled, while
        // 6 gives 10 and 0 and Fulfilled.
        const core::BackorderStatus next = new_remaining->is_positive() ? core::BackorderStatus::PartiallyFulfilled
                                                                        : core::BackorderStatus::Fulfilled;
        // The fulfilment row and the new totals belong together: a failure of either statement
        // returns from the callback, so neither is committed. Both use the same timestamp, which
        // makes fulfilled_at equal to the updated_at written with it.
        auto ins = run_with(conn, kInsert, fulfillment_id, input.backorder_id, input.quantity,
                            core::fulfillment_source_type_text(input.source_type), input.source_id, input.notes, now,
                            input.fulfilled_by);
        if (!ins) return std::unexpected(std::move(ins.error()));
        auto upd = run_with(conn, kUpdate, *new_fulfilled, *new_remaining, core::backorder_status_text(next), now,
                            input.backorder_id);
        if (!upd) return std::unexpected(std::move(upd.error()));
        return read_back_backorder(conn, input.backorder_id);
    });
}

core::Result<std::vector<core::BackorderFulfillment>> BackorderRepository::get_backorder_fulfillments(
    const core::Uuid& id) const {
    // The column order is the one map_backorder_fulfillment_row reads by position, and the oldest
    // fulfilment comes first. An unknown backorder id gives an empty list, not an error.
    static constexpr std::string_view kSql = R"sql(
SELECT id, backorder_id, quantity, source_type, source_id, notes, fulfilled_at, fulfilled_by
             FROM backorder_fulfillments WHERE backorder_id = ? ORDER BY fulfilled_at)sql";
    return plain_read(pool_, [&](Connection& conn) { return rows_with(conn, kSql, map_backorder_fulfillment_row, id); });
}

core::Result<core::BackorderAllocation> BackorderRepository::allocate_backorder(
    const core::AllocateBackorderInput& input) const {
    static constexpr std::string_view kInsert = R"sql(
INSERT INTO backorder_allocations (id, backorder_id, sku, quantity, location_id,
                lot_id, status, allocated_at, expires_at)
             VALUES (?, ?, ?, ?, ?, ?, 'reserved', ?, ?))sql";
    // The condition on status lets only a pending backorder become allocated. A partially
    // fulfilled one keeps its status when stock is reserved for it, and matching no row is not an
    // error.
    static constexpr std::string_view kMark = R"sql(
UPDATE backorders SET status = 'allocated', updated_at = ?
             WHERE id = ? AND status = 'pending')sql";
    const core::Uuid id = core::Uuid::new_v4();
    const core::Timestamp now = core::Timestamp::now();
    // The allocation and the status change commit together or not at all.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<core::BackorderAllocation> {
        // The backorder is loaded first for two reasons: an unknown id fails before an allocation
        // is inserted, and the allocation takes its sku from the stored backorder, since the
        // statement needs one and the code uses none from the input.
        VELMORA_TRY(const Backorder b, read_back_backorder(conn, input.backorder_id));
        auto ins = run_with(conn, kInsert, id, input.backorder_id, b.sku, input.quantity, input.location_id,
                            input.lot_id, now, input.expires_at);
        if (!ins) return std::unexpected(std::move(ins.error()));
        if (auto r = run_with(conn, kMark, now, input.backorder_id); !r) return std::unexpected(std::move(r.error()));
        // The record is assembled from the values just bound and is not read back. A change to the
        // INSERT must be repeated here, including the status, which is a constant in the SQL and
        // Reserved in the record.
        return core::BackorderAllocation{.id = id,
                                         .backorder_id = input.backorder_id,
                                         .sku = b.sku,
                                         .quantity = input.quantity,
                                         .location_id = input.location_id,
                                         .lot_id = input.lot_id,
                                         .status = core::AllocationStatus::Reserved,
                                         .allocated_at = now,
                                         .expires_at = input.expires_at};
    });
}

core::Result<std::vector<core::BackorderAllocation>> BackorderRepository::get_backorder_allocations(
    const core::Uuid& id) const {
    return plain_read(pool_, [&](Connection& conn) {
        // The result holds current reservations and not the history: once confirmed or released,
        // an allocation drops out of it.
        return rows_with(conn, kSelectReservedAllocations, map_backorder_allocation_row, id);
    });
}

core::Result<core::BackorderAllocation> BackorderRepository::release_backorder_allocation(const core::Uuid& id) const {
    return set_allocation_status(pool_, id, "UPDATE backorder_allocations SET status = 'released' WHERE id = ?");
}

core::Result<core::BackorderAllocation> BackorderRepository::confirm_backorder_allocation(const core::Uuid& id) const {
    return set_allocation_status(pool_, id, "UPDATE backorder_allocations SET status = 'confirmed' WHERE id = ?");
}

core::Result<std::uint32_t> BackorderRepository::expire_backorder_allocations() const {
    // The status condition makes the call repeatable, since a row that has expired is not matched
    // again. An allocation without an expiry time stays reserved, and one that expires at exactly
    // the bound time waits for a later call.
    static constexpr std::string_view kExpire = R"sql(
UPDATE backorder_allocations SET status = 'expired'
             WHERE status = 'reserved' AND expires_at IS NOT NULL AND expires_at < ?)sql";
    const core::Timestamp now = core::Timestamp::now();
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<std::uint32_t> {
        // The statement's count of changed rows is the result, so 0 means that nothing was due.
        VELMORA_TRY(const std::int64_t changed, run_with(conn, kExpire, now));
        return static_cast<std::uint32_t>(changed);
    });
}

core::Result<std::vector<Backorder>> BackorderRepository::scan_pending_backorders_for_sku(std::string_view sku) const {
    auto pending =
        list_backorders(core::BackorderFilter{.sku = std::string(sku), .status = core::BackorderStatus::Pending});
    if (!pending) return std::unexpected(std::move(pending.error()));
    return std::vector<Backorder>{};
}

core::Result<core::BackorderSummary> BackorderRepository::get_backorder_summary() const {
    // Taken once before the read, so the overdue count is measured against a single moment.
    const core::Timestamp now = core::Timestamp::now();
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<core::BackorderSummary> {
        core::BackorderSummary s;
        {
            auto st = prepare_with(conn, kSummaryCounts);
            if (!st) return std::unexpected(std::move(st.error()));
            // Only an error is tested, not whether a row came back, because an aggregate without
            // GROUP BY yields one row even on an empty table. count_at then turns the NULL sums
            // into 0.
            if (auto r = st->step(); !r) return std::unexpected(std::move(r.error()));
            VELMORA_TRY(s.total_backorders, count_at(*st, 0));
            VELMORA_TRY(s.pending_count, count_at(*st, 1));
            VELMORA_TRY(s.allocated_count, count_at(*st, 2));
            VELMORA_TRY(s.critical_count, count_at(*st, 3));
            st->reset();
        }
        {
            auto st = prepare_with(conn, kSummaryOverdue, now);
            if (!st) return std::unexpected(std::move(st.error()));
            if (auto r = st->step(); !r) return std::unexpected(std::move(r.error()));
            VELMORA_TRY(s.overdue_count, count_at(*st, 0));
            st->reset();
        }
        // The total adds the remaining quantities, not the ordered ones: open backorders with 6
        // and 4 left give 10, whatever was already delivered. A stored quantity that cannot be
        // summed fails the whole summary.
        VELMORA_TRY(s.total_quantity,
                    to_sql_result(sum_decimal_column(conn, kSummaryRemaining, {}, "backorders", "quantity_remaining")));
        return s;
    });
}

core::Result<std::optional<core::SkuBackorderSummary>> BackorderRepository::get_sku_backorder_summary(
    std::string_view sku) const {
    constexpr std::string_view label = "sku_backorder_summary";
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::optional<core::SkuBackorderSummary>> {
        core::SkuBackorderSummary s{.sku = std::string(sku)};
        // The dates are held as text, so they outlive the reset of the statement and are parsed
        // only once the SKU is known to have open backorders.
        std::optional<std::string> oldest, earliest;
        {
            auto st = prepare_with(conn, kSkuSummaryHead, sku);
            if (!st) return std::unexpected(std::move(st.error()));
            if (auto r = st->step(); !r) return std::unexpected(std::move(r.error()));
            VELMORA_TRY(s.backorder_count, count_at(*st, 0));
            VELMORA_TRY(oldest, st->get_optional_text(1));
            VELMORA_TRY(earliest, st->get_optional_text(2));
            st->reset();
        }
        // A SKU whose backorders are all closed, or that has none, gives an empty optional and not
        // a summary of zeros. Returning here also skips the query for the quantities.
        if (s.backorder_count == 0) return std::optional<core::SkuBackorderSummary>();
        // The span passed below points at this variable and does not own it, so it must stay alive
        // until the sum is done.
        const SqlValue param = std::string(sku);
        VELMORA_TRY(s.total_quantity, to_sql_result(sum_decimal_column(conn, kSkuSummaryRemaining,
                                                                       std::span(&param, 1), "backorders",
                                                                       "quantity_remaining")));
        VELMORA_TRY(s.oldest_date, to_sql_result(parse_optional_datetime_value(as_view(oldest), label, "oldest_date")));
        // The date may be absent even when backorders exist, if none of the open ones has an
        // expected date; the optional parser leaves the field empty then.
        VELMORA_TRY(s.earliest_expected,
                    to_sql_result(parse_optional_datetime_value(as_view(earliest), label, "earliest_expected")));
        return std::optional<core::SkuBackorderSummary>(std::move(s));
    });
}

core::Result<std::vector<Backorder>> BackorderRepository::get_overdue_backorders() const {
    const core::Timestamp now = core::Timestamp::now();
    // Rows come in order of expected date, the longest overdue first, and priority plays no part,
    // unlike in list_backorders.
    return plain_read(pool_, [&](Connection& conn) { return rows_with(conn, kSelectOverdue, map_backorder_row, now); });
}

core::Result<std::int64_t> BackorderRepository::count_pending_backorders() const {
    // Counts the status pending alone, so allocated and partially fulfilled backorders are left
    // out although they are still open.
    static constexpr std::string_view kSql = "SELECT COUNT(*) FROM backorders WHERE status = 'pending'";
    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::int64_t> {
        auto st = prepare_with(conn, kSql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto r = st->step(); !r) return std::unexpected(std::move(r.error()));
        // COUNT gives a number even for no rows, so a plain integer read is enough and the NULL
        // handling of count_at is not needed.
        VELMORA_TRY(const std::int64_t n, st->get_int64(0));
        st->reset();
        return n;
    });
}

}  // namespace velmora::db
