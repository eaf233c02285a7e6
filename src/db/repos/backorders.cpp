// The backorder column parsers, row mapping and insert declared in backorders.hpp.
#include "db/repos/backorders.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"

namespace velmora::db {

namespace {

using core::Backorder;

// Label used in conversion failures, not a table name for SQL: the statements say `backorders`,
// while errors read "backorder.status".
constexpr std::string_view kBackorderTable = "backorder";

// Fifteen placeholders for 17 columns: fulfilled and status are literals in the text, so the bound
// values skip both. Adding a column means changing this list, the arguments in
// insert_backorder_row, kBackorderColumns and map_backorder_row together.
constexpr const char* kInsertBackorder = R"sql(
INSERT INTO backorders (id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered,
                        quantity_fulfilled, quantity_remaining, status, priority, expected_date, promised_date,
                        source_location_id, notes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, 'pending', ?, ?, ?, ?, ?, ?, ?)
)sql";

// Built on the first call and kept for the life of the program. It selects kBackorderColumns, and
// not `*`, because map_backorder_row reads by position.
const std::string& select_backorder_by_id() {
    static const std::string sql = std::string("SELECT ") + kBackorderColumns + " FROM backorders WHERE id = ?";
    return sql;
}

}  // namespace

// Builds its failure by hand because the message repeats the rejected text; the priority parser
// leaves its wording to require_variant.
SqlResult<core::BackorderStatus> parse_backorder_status_column(std::string_view text) {
    if (auto s = core::parse_backorder_status(text)) return *s;
    return std::unexpected(invalid_column_failure(core::kBackorderStatusTypeName, kBackorderTable, "status", text,
                                                  "Unknown backorder status: " + std::string(text)));
}

SqlResult<core::BackorderPriority> parse_backorder_priority_column(std::string_view text) {
    return require_variant(core::parse_backorder_priority(text), core::kBackorderPriorityTypeName, kBackorderTable,
                           "priority", text);
}

// The indices 0 to 16 follow kBackorderColumns, so a column added in the middle of that list
// shifts each later read here. On a failure the partly filled record is dropped.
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

SqlResult<core::Uuid> insert_backorder_row(Connection& conn, const core::CreateBackorderInput& input) {
    const core::Uuid id = core::Uuid::new_v4();
    const core::Timestamp now = core::Timestamp::now();
    const std::string number = core::generate_backorder_number();
    // An input without a priority is stored as Normal, so the column gets a text that the priority
    // parser can read back.
    const std::string_view priority =
        core::backorder_priority_text(input.priority.value_or(core::BackorderPriority::Normal));
    // The quantity is bound twice, as ordered and as remaining: an input of 10 is stored as
    // ordered 10, fulfilled 0, remaining 10. `now` is also bound twice, so a new row has equal
    // creation and update times.
    auto inserted = run_with(conn, kInsertBackorder, id, number, input.order_id, input.order_line_id,
                             input.customer_id, input.sku, input.quantity, input.quantity, priority,
                             input.expected_date, input.promised_date, input.source_location_id, input.notes, now,
                             now);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return id;
}

SqlResult<Backorder> insert_backorder(Connection& conn, const core::CreateBackorderInput& input) {
    // A failed insert returns here, before the read-back.
    VELMORA_TRY(const core::Uuid id, insert_backorder_row(conn, input));
    auto st = prepare_with(conn, select_backorder_by_id(), id);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    // The row was inserted on this same connection, so its absence is reported as a failure and
    // not as an empty result.
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    return map_backorder_row(*st);
}

}  // namespace velmora::db
