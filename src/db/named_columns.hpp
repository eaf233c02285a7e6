// Reading "SELECT *" results by column name: the positions of a record's columns are found
// once per statement (or looked up at each read, the `*_named` readers) and every row is read
// with them through the shared column readers of db/columns.hpp; and the small statement
// helpers those readers go with. Not the value readers themselves.
//
//   struct RefundColumns {
//       int id, status;
//       explicit RefundColumns(const ColumnLookup& c) : id(c.find("id")), status(c.find("status")) {}
//   };
//   SqlResult<Refund> read_refund(const Statement& row, const RefundColumns& c) {
//       auto id = uuid_at(row, c.id, "refund", "id"); ...
//   }
//   auto all = read_all<RefundColumns>(stmt, read_refund);
//
// Every `*_at` reader takes the position that ColumnLookup found (-1 when the result has no
// such column, which fails with SQLite's invalid-column-name failure) and the column's name.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/columns.hpp"
#include "db/sqlite.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::db {

// The result columns of one prepared statement by name (exact match).
class ColumnLookup {
public:
    explicit ColumnLookup(const Statement& stmt) noexcept : stmt_(stmt), count_(stmt.column_count()) {}

    // The position of the column named `name`, or -1 when the result has none.
    int find(std::string_view name) const noexcept {
        for (int i = 0; i < count_; ++i) {
            if (stmt_.column_name(i) == name) return i;
        }
        return -1;
    }

private:
    const Statement& stmt_;
    int count_;
};

// The position of a column a reader requires; a missing one is the invalid-column-name failure.
inline SqlResult<int> need_column(int index, std::string_view name) {
    if (index < 0) return std::unexpected(SqliteFailure::invalid_column_name(name));
    return index;
}

// ---- By position found by name ---------------------------------------------------------------

SqlResult<std::string> text_at(const Statement& row, int index, std::string_view column);
SqlResult<std::optional<std::string>> optional_text_at(const Statement& row, int index, std::string_view column);
SqlResult<std::int64_t> int64_at(const Statement& row, int index, std::string_view column);
SqlResult<std::int32_t> int32_at(const Statement& row, int index, std::string_view column);
SqlResult<std::optional<std::int32_t>> optional_int32_at(const Statement& row, int index, std::string_view column);
// An INTEGER counted from 0 to 4294967295; outside it "Integer <n> out of range at index <i>".
SqlResult<std::uint32_t> uint32_at(const Statement& row, int index, std::string_view column);
// An INTEGER read into the field type T, as read_integer_column reads it (db/columns.hpp): a
// value outside T's range is "Integer <n> out of range at index <i>".
template <std::integral T>
SqlResult<T> integer_at(const Statement& row, int index, std::string_view column) {
    auto at = need_column(index, column);
    if (!at) return std::unexpected(std::move(at.error()));
    return read_integer_column<T>(row, *at);
}

// An INTEGER flag read as a signed 32-bit value, any non-zero value true.
SqlResult<bool> nonzero_flag_at(const Statement& row, int index, std::string_view column);
// A REAL column; an INTEGER is widened, NULL, TEXT and BLOB are the invalid-column-type failure.
SqlResult<double> real_at(const Statement& row, int index, std::string_view column);
// The shared readers of db/columns.hpp, messages naming `table`.`column`.
SqlResult<core::Uuid> uuid_at(const Statement& row, int index, std::string_view table, std::string_view column);
SqlResult<std::optional<core::Uuid>> optional_uuid_at(const Statement& row, int index, std::string_view table,
                                                      std::string_view column);
SqlResult<primitives::Decimal> decimal_at(const Statement& row, int index, std::string_view table,
                                          std::string_view column);
SqlResult<std::optional<primitives::Decimal>> optional_decimal_at(const Statement& row, int index,
                                                                  std::string_view table, std::string_view column);
SqlResult<core::Timestamp> datetime_at(const Statement& row, int index, std::string_view table,
                                       std::string_view column);
SqlResult<std::optional<core::Timestamp>> optional_datetime_at(const Statement& row, int index,
                                                               std::string_view table, std::string_view column);
SqlResult<core::Date> date_at(const Statement& row, int index, std::string_view table, std::string_view column);
SqlResult<std::vector<core::Uuid>> json_uuid_list_at(const Statement& row, int index, std::string_view table,
                                                     std::string_view column);
// The "currency" column by the database layer's reading (row_get_currency_code).
SqlResult<primitives::CurrencyCode> currency_at(const Statement& row, int index);
// The "currency" column by parse_currency_code_column, its message naming `table`.
SqlResult<primitives::CurrencyCode> currency_code_at(const Statement& row, int index, std::string_view table);

// ---- By name, looked up at each read ---------------------------------------------------------
// For a mapper that reads a row once and needs no ColumnLookup; a result without the column is
// the invalid-column-name failure.

SqlResult<std::int64_t> int64_named(const Statement& row, std::string_view column);
SqlResult<std::int32_t> int32_named(const Statement& row, std::string_view column);
SqlResult<std::optional<std::int32_t>> optional_int32_named(const Statement& row, std::string_view column);
SqlResult<std::optional<std::int64_t>> optional_int64_named(const Statement& row, std::string_view column);
// An INTEGER read into the field type T, as integer_at reads it.
template <std::integral T>
SqlResult<T> integer_named(const Statement& row, std::string_view column) {
    auto at = row.column_index(column);
    if (!at) return std::unexpected(std::move(at.error()));
    return read_integer_column<T>(row, *at);
}
// As integer_named, NULL giving none.
template <std::integral T>
SqlResult<std::optional<T>> optional_integer_named(const Statement& row, std::string_view column) {
    auto at = row.column_index(column);
    if (!at) return std::unexpected(std::move(at.error()));
    return read_optional_integer_column<T>(row, *at);
}
SqlResult<std::string> text_named(const Statement& row, std::string_view column);
SqlResult<std::optional<std::string>> optional_text_named(const Statement& row, std::string_view column);
SqlResult<core::Uuid> uuid_named(const Statement& row, std::string_view table, std::string_view column);
// NULL and the empty text give none.
SqlResult<std::optional<core::Uuid>> optional_uuid_named(const Statement& row, std::string_view table,
                                                         std::string_view column);
SqlResult<primitives::Decimal> decimal_named(const Statement& row, std::string_view table, std::string_view column);
SqlResult<std::optional<primitives::Decimal>> optional_decimal_named(const Statement& row, std::string_view table,
                                                                     std::string_view column);
SqlResult<core::Timestamp> datetime_named(const Statement& row, std::string_view table, std::string_view column);
SqlResult<std::optional<core::Timestamp>> optional_datetime_named(const Statement& row, std::string_view table,
                                                                  std::string_view column);

// A required TEXT column read through `parse(text)`.
template <class F>
auto parse_text_at(const Statement& row, int index, std::string_view column, F&& parse)
    -> decltype(parse(std::string_view())) {
    auto at = need_column(index, column);
    if (!at) return std::unexpected(std::move(at.error()));
    auto text = row.get_text_view(*at);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse(*text);
}

// An optional TEXT column read through `parse(text)`; NULL gives none.
template <class F>
auto parse_optional_text_at(const Statement& row, int index, std::string_view column, F&& parse)
    -> SqlResult<std::optional<typename decltype(parse(std::string_view()))::value_type>> {
    using T = typename decltype(parse(std::string_view()))::value_type;
    auto at = need_column(index, column);
    if (!at) return std::unexpected(std::move(at.error()));
    auto text = row.get_optional_text_view(*at);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<T>();
    auto v = parse(**text);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
}

// ---- Whole results ---------------------------------------------------------------------------

template <class Read, class Cols>
using RowRecord = typename std::invoke_result_t<Read&, const Statement&, const Cols&>::value_type;

// Steps `stmt` once: none when it yields no row, else the row read with `read`.
template <class Cols, class Read>
SqlResult<std::optional<RowRecord<Read, Cols>>> read_first(Statement& stmt, Read&& read) {
    auto has_row = stmt.step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::nullopt;
    const Cols cols{ColumnLookup(stmt)};
    auto rec = read(std::as_const(stmt), cols);
    if (!rec) return std::unexpected(std::move(rec.error()));
    return std::optional<RowRecord<Read, Cols>>(std::move(*rec));
}

// The cached statement for `sql` with `args` bound, stepped once as read_first does.
template <class Cols, class Read, class... Args>
SqlResult<std::optional<RowRecord<Read, Cols>>> read_first(Connection& c, std::string_view sql, Read&& read,
                                                           const Args&... args);

// The cached statement for `sql` with `args` bound, every row read as read_all does.
template <class Cols, class Read, class... Args>
SqlResult<std::vector<RowRecord<Read, Cols>>> read_all(Connection& c, std::string_view sql, Read&& read,
                                                       const Args&... args);

// The record an operation requires: none becomes the no-rows failure (reported as NotFound).
template <class T>
SqlResult<T> require_row(SqlResult<std::optional<T>> found) {
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(SqliteFailure::no_rows());
    return std::move(**found);
}

// The record a write reads back before COMMIT: none is the operation's own DatabaseError
// `missing` ("Failed to cancel wave"), for a row that was never there or is gone.
template <class T>
SqlResult<T> read_back(SqlResult<std::optional<T>> found, std::string_view missing) {
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return unexpected_error(core::CommerceError::database(std::string(missing)));
    return std::move(**found);
}

// Every row of `stmt` in order; the first row that cannot be read fails the whole read.
template <class Cols, class Read>
SqlResult<std::vector<RowRecord<Read, Cols>>> read_all(Statement& stmt, Read&& read) {
    std::vector<RowRecord<Read, Cols>> out;
    const Cols cols{ColumnLookup(stmt)};
    for (;;) {
        auto has_row = stmt.step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) break;
        auto rec = read(std::as_const(stmt), cols);
        if (!rec) return std::unexpected(std::move(rec.error()));
        out.push_back(std::move(*rec));
    }
    return out;
}

// ---- Statements --------------------------------------------------------------------------------

// The cached statement for `sql` with the arguments bound to ?1, ?2, ...
template <class... Args>
SqlResult<Statement> prepare_with(Connection& c, std::string_view sql, const Args&... args) {
    auto st = c.prepare_cached(sql);
    if (!st) return st;
    if (auto b = st->bind_many(args...); !b) return std::unexpected(std::move(b.error()));
    return st;
}

template <class Cols, class Read, class... Args>
SqlResult<std::optional<RowRecord<Read, Cols>>> read_first(Connection& c, std::string_view sql, Read&& read,
                                                           const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_first<Cols>(*st, std::forward<Read>(read));
}

template <class Cols, class Read, class... Args>
SqlResult<std::vector<RowRecord<Read, Cols>>> read_all(Connection& c, std::string_view sql, Read&& read,
                                                       const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_all<Cols>(*st, std::forward<Read>(read));
}

// A statement built from fixed fragments with its parameters in a list (the filters of the
// list operations), count checked, every row read as read_all does.
template <class Cols, class Read>
SqlResult<std::vector<RowRecord<Read, Cols>>> read_all_bound(Connection& c, std::string_view sql,
                                                             std::span<const SqlValue> params, Read&& read) {
    auto st = c.prepare_bound(sql, params);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_all<Cols>(*st, std::forward<Read>(read));
}

// For mappers that read a row by column names alone (`SqlResult<T> map(const Statement&)`):
// read_first and read_all without a column lookup of their own.
struct NoColumns {
    explicit NoColumns(const ColumnLookup&) noexcept {}
};

template <class Map, class... Args>
auto first_row_with(Connection& c, std::string_view sql, Map&& map, const Args&... args) {
    return read_first<NoColumns>(
        c, sql, [&map](const Statement& row, const NoColumns&) { return map(row); }, args...);
}

template <class Map, class... Args>
auto rows_with(Connection& c, std::string_view sql, Map&& map, const Args&... args) {
    return read_all<NoColumns>(
        c, sql, [&map](const Statement& row, const NoColumns&) { return map(row); }, args...);
}

// The id a record is found by through another unique text (a document number): column 0 of
// the first row of `sql` with `key` bound, read as parse_uuid_text reads `table`.id; none
// without a row. The caller then loads the record by that id.
SqlResult<std::optional<core::Uuid>> find_id_by_text(Connection& c, std::string_view sql, std::string_view key,
                                                     std::string_view table);

// Column 0 of the first row of `sql` (`args` bound) as an integer; none without a row or for NULL.
template <class... Args>
SqlResult<std::optional<std::int64_t>> first_optional_int64(Connection& c, std::string_view sql,
                                                            const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::optional<std::int64_t>();
    auto value = st->get_optional_int64(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value;
}

// check_raised_counter (db/columns.hpp) on the counter that `sql` selects (column 0 of its first
// row, `args` bound), run after the statement that raised it inside the same transaction. No row
// passes (the raise found nothing to raise), and so does NULL, which a raise leaves as it is.
template <std::integral T, class... Args>
SqlResult<void> check_raised_counter_at(Connection& c, std::string_view sql, std::string_view counter,
                                        const Args&... args) {
    auto raised = first_optional_int64(c, sql, args...);
    if (!raised) return std::unexpected(std::move(raised.error()));
    if (!*raised) return {};
    return check_raised_counter<T>(**raised, counter);
}

// Runs a statement that yields no rows; returns the number of rows it changed.
template <class... Args>
SqlResult<std::int64_t> run_with(Connection& c, std::string_view sql, const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
    return c.changes();
}

// A counter of field type T raised by `raise` alone, an UPDATE that carries the counter's bound in
// its WHERE ("AND <counter> < <T's largest value>"), so that one statement is the whole raise and a
// raise past the bound writes nothing. Only when it changed no
// row does `current` run: the counter (column 0 of its first row) under the raise's conditions
// less the bound, `args` bound as for `raise`, so it names its parameters by number. A counter
// there at the bound or beyond is check_counter_can_rise's refusal; no row or NULL is no error,
// and the caller tells what raising nothing means. Returns the rows `raise` changed.
template <std::integral T, class... Args>
SqlResult<std::int64_t> raise_counter_below_bound(Connection& c, std::string_view raise, std::string_view current,
                                                  std::string_view counter, const Args&... args) {
    auto changed = run_with(c, raise, args...);
    if (!changed || *changed != 0) return changed;
    auto stands = first_optional_int64(c, current, args...);
    if (!stands) return std::unexpected(std::move(stands.error()));
    if (!*stands || **stands < std::numeric_limits<T>::max()) return 0;
    return unexpected_error(counter_past_range_error(counter, std::numeric_limits<T>::max()));
}

}  // namespace velmora::db
