// The query building helpers declared in query.hpp.
#include "db/query.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "primitives/decimal.hpp"

namespace velmora::db {

// A caller's limit is capped at MAX_PAGE_LIMIT, while default_limit is used as it is when no limit
// is given. A limit of 0 is kept and yields no rows. The numbers go into the text rather than into
// bound parameters, so the caller's parameter list stays as it was.
void append_pagination(std::string& sql, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                       std::uint32_t default_limit) {
    const std::uint32_t n = limit ? std::min(*limit, MAX_PAGE_LIMIT) : default_limit;
    sql.append(" LIMIT ");
    sql.append(std::to_string(n));
    if (offset) {
        sql.append(" OFFSET ");
        sql.append(std::to_string(*offset));
    }
}

void append_pagination(std::string& sql, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                       RowScope scope) {
    // With any scope but Page the statement is left untouched, even when a limit or an offset was
    // given.
    if (scope == RowScope::Page) append_pagination(sql, limit, offset);
}

void append_unbounded_pagination(std::string& sql, std::optional<std::uint32_t> limit,
                                 std::optional<std::uint32_t> offset) {
    if (!limit && !offset) return;
    sql.append(" LIMIT ");
    // SQLite takes OFFSET only after a LIMIT, and a negative limit means no bound: an offset of 20
    // alone gives " LIMIT -1 OFFSET 20".
    sql.append(limit ? std::to_string(*limit) : std::string("-1"));
    if (offset) {
        sql.append(" OFFSET ");
        sql.append(std::to_string(*offset));
    }
}

std::string sql_placeholders(std::size_t n) {
    // An empty list still has to form valid SQL: `IN (NULL)` is true for no row. Returning here
    // also keeps the size computed below from wrapping around at 0.
    if (n == 0) return "NULL";
    std::string out;
    // One character for the first "?" and three for each further ", ?": n = 3 gives "?, ?, ?", 7
    // characters.
    out.reserve(n * 3 - 2);
    out.push_back('?');
    for (std::size_t i = 1; i < n; ++i) out.append(", ?");
    return out;
}

SqlParams uuids_to_sql_params(std::span<const core::Uuid> ids) {
    SqlParams out;
    out.reserve(ids.size());
    for (const auto& id : ids) out.emplace_back(id.to_string());
    return out;
}

SqlParams strings_to_sql_params(std::span<const std::string> values) {
    SqlParams out;
    out.reserve(values.size());
    for (const auto& v : values) out.emplace_back(v);
    return out;
}

SqlParams strings_to_sql_params(std::span<const std::string_view> values) {
    SqlParams out;
    out.reserve(values.size());
    for (auto v : values) out.emplace_back(std::string(v));
    return out;
}

// `before` and `after` are added unescaped, so wildcards passed there keep their meaning. Literal
// text "5%_a" becomes "5\%\_a", which matches as meant only in a statement that says ESCAPE '\',
// since LIKE in SQLite has no escape character by default.
core::Result<std::string> like_pattern(std::string_view argument, std::string_view text, LikeText kind,
                                       std::string_view before, std::string_view after) {
    if (auto fault = core::search_text_fault(argument, text)) {
        return std::unexpected(core::CommerceError::validation(std::move(*fault)));
    }
    std::string out;
    out.reserve(before.size() + text.size() + after.size());
    out.append(before);
    if (kind == LikeText::Literal) {
        // Byte-wise is character-wise here: the three escaped characters are
        // ASCII and never occur inside a UTF-8 multi-byte sequence.
        for (char c : text) {
            if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
    } else {
        out.append(text);
    }
    out.append(after);
    return out;
}

core::CommerceError decimal_overflow_error(std::string_view table, std::string_view column) {
    std::string m(table);
    m.push_back('.');
    m.append(column);
    m.append(": decimal overflow");
    return core::CommerceError::database(std::move(m));
}

SqlResult<primitives::Decimal> checked_decimal(std::expected<primitives::Decimal, primitives::DecimalError> v,
                                               std::string_view table, std::string_view column) {
    if (!v) return std::unexpected(core_error_to_sqlite(decimal_overflow_error(table, column)));
    return *v;
}

core::Result<void> DecimalColumnSum::add(const Statement& row, int index) {
    auto text = row.get_optional_text_view(index);
    if (!text) return std::unexpected(map_sqlite_error(std::move(text.error())));
    // NULL and empty text add nothing to the sum and are not errors.
    if (!*text || (*text)->empty()) return {};
    auto value = parse_decimal_value(**text, table_, column_);
    if (!value) return std::unexpected(std::move(value.error()));
    auto sum = total_.checked_add(*value);
    if (!sum) return std::unexpected(decimal_overflow_error(table_, column_));
    // Assigned only once the checked addition succeeded, so a failed row leaves the total of the
    // rows before it.
    total_ = *sum;
    return {};
}

// Adds up the first column of the query row by row as Decimal values. SUM in SQLite would turn
// decimal text into floating point and lose exactness.
core::Result<primitives::Decimal> sum_decimal_column(Connection& conn, std::string_view sql,
                                                     std::span<const SqlValue> params, std::string_view table,
                                                     std::string_view column) {
    auto st = conn.prepare_bound(sql, params);
    if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
    DecimalColumnSum sum(table, column);
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(map_sqlite_error(std::move(row.error())));
        if (!*row) break;
        if (auto added = sum.add(*st, 0); !added) return std::unexpected(std::move(added.error()));
    }
    return sum.total();
}

// The fragment and its value are added together or not at all, which keeps placeholders and
// parameters in step. Each fragment therefore needs exactly one "?", and filters must be appended
// in the order their placeholders stand in the statement.
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment, const std::optional<core::Uuid>& value) {
    if (!value) return;
    sql += fragment;
    params.emplace_back(value->to_string());
}

void append_filter(std::string& sql, SqlParams& params, std::string_view fragment,
                   const std::optional<std::string>& value) {
    if (!value) return;
    sql += fragment;
    params.emplace_back(*value);
}

void append_filter(std::string& sql, SqlParams& params, std::string_view fragment, std::optional<bool> value) {
    if (!value) return;
    sql += fragment;
    // A false value is still a filter and binds 0; only an absent one leaves the statement as it
    // is.
    params.emplace_back(static_cast<std::int64_t>(*value ? 1 : 0));
}

void append_filter(std::string& sql, SqlParams& params, std::string_view fragment,
                   const std::optional<core::Timestamp>& value) {
    if (!value) return;
    sql += fragment;
    params.emplace_back(core::format_rfc3339(*value));
}

SqlResult<std::int64_t> count_rows(Connection& conn, const std::string& sql, const SqlParams& params) {
    auto st = conn.prepare_bound(sql, params);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    // A COUNT query gives one row even when it counts nothing, so a missing row is a failure and
    // not a zero.
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    return st->get_int64(0);
}

// `head` must hold one placeholder for the current time and end inside the open parenthesis of the
// id list, which is closed here. Two ids append "?, ?)" and bind three values, the time first.
SqlResult<std::int64_t> stamp_rows_with_ids(Connection& conn, std::string_view head, std::span<const core::Uuid> ids) {
    SqlParams params;
    params.reserve(ids.size() + 1);
    params.emplace_back(core::format_rfc3339(core::Timestamp::now()));
    for (SqlValue& id : uuids_to_sql_params(ids)) params.push_back(std::move(id));
    return conn.execute(std::string(head) + sql_placeholders(ids.size()) + ")", params);
}

PartialUpdate::PartialUpdate(std::string_view table) {
    sql_ = "UPDATE ";
    sql_ += table;
    sql_ += " SET ";
}

PartialUpdate::PartialUpdate(std::string_view table, std::string updated_at) : PartialUpdate(table) {
    set("updated_at = ?", std::move(updated_at));
}

PartialUpdate PartialUpdate::without_timestamp(std::string_view table) { return PartialUpdate(table); }

// Takes no value, so the assignment must not contain a placeholder.
void PartialUpdate::set_fixed(std::string_view assignment) {
    if (assignments_++ > 0) sql_ += ", ";
    sql_ += assignment;
}

void PartialUpdate::set(std::string_view assignment, SqlValue value) {
    set_fixed(assignment);
    params_.push_back(std::move(value));
}

// An absent outer optional leaves the column alone, an empty inner one sets it to NULL, and an
// inner text is written as given.
void PartialUpdate::set_clearable(std::string_view assignment, const std::optional<std::optional<std::string>>& field) {
    if (!field) return;
    set(assignment, *field ? SqlValue(**field) : SqlValue(std::monostate{}));
}

// Must come once and after the last assignment: its values are bound after those of SET, and a
// later assignment would land behind the condition.
void PartialUpdate::where(std::string_view condition, SqlParams values) {
    sql_ += " WHERE ";
    sql_ += condition;
    for (SqlValue& v : values) params_.push_back(std::move(v));
}

void PartialUpdate::where_id(const core::Uuid& id) { where("id = ?", SqlParams{id.to_string()}); }

void PartialUpdate::where_id_at_version(const core::Uuid& id, std::int64_t version) {
    // The increment and the version check are one statement: given version 7, a row still at 7
    // moves to 8, while a row changed meanwhile matches nothing and stays as it is.
    set_fixed("version = version + 1");
    where("id = ? AND version = ?", SqlParams{id.to_string(), version});
}

}  // namespace velmora::db
