// Small shared pieces for SQL built at run time: pagination clauses, IN-list
// placeholders and their parameters, LIKE escaping, and the exact sum of a
// column of decimal text. Not a query builder: SQL text is only ever made of
// fixed fragments, counts and integer limits; every outside value is bound.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {
class Uuid;
class Timestamp;
}

namespace velmora::db {

inline constexpr std::uint32_t DEFAULT_PAGE_LIMIT = 500;
inline constexpr std::uint32_t MAX_PAGE_LIMIT = 1000;

// Appends " LIMIT n" (n = `default_limit` when absent, else min(limit, 1000); 0 stays 0)
// and, when an offset is given (0 included), " OFFSET m". `sql` must already
// end with its WHERE and ORDER BY clauses.
void append_pagination(std::string& sql, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                       std::uint32_t default_limit = DEFAULT_PAGE_LIMIT);

// Which rows of a list a read returns. A list handed back to a caller is one `Page` of it: the
// filter's limit and offset as append_pagination gives them. A computation (a sum, a close, an
// application, a match, an index, a sweep) stands for `Every` matching row, so it reads them all,
// in the same order, whatever their number: a fixed page would leave the rest out silently.
enum class RowScope { Page, Every };

// append_pagination for a `Page`; nothing at all for `Every`.
void append_pagination(std::string& sql, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                       RowScope scope);

// The page of a list without a default or a cap: " LIMIT n" only when a limit is given, and
// " OFFSET m" only when an offset is given (" LIMIT -1 OFFSET m" for an offset alone);
// nothing at all without either, so every matching row comes back.
void append_unbounded_pagination(std::string& sql, std::optional<std::uint32_t> limit,
                                 std::optional<std::uint32_t> offset);

// One optional condition of a list filter: when the value is present, `fragment` (a fixed text
// such as " AND supplier_id = ?") and the value bound as text (a UUID hyphenated, an instant as
// RFC 3339, an enumeration through its text function).
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment, const std::optional<core::Uuid>& value);
// Text as given; a flag as the INTEGER 1 or 0.
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment,
                   const std::optional<std::string>& value);
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment, std::optional<bool> value);
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment,
                   const std::optional<core::Timestamp>& value);
template <class E, class Text>
void append_filter(std::string& sql, SqlParams& params, std::string_view fragment, const std::optional<E>& value,
                   Text text) {
    if (!value) return;
    sql += fragment;
    params.emplace_back(std::string(text(*value)));
}

// "?, ?, ?" for n = 3, "?" for 1, and "NULL" for 0 so that "IN (NULL)" stays
// valid SQL and matches nothing.
std::string sql_placeholders(std::size_t n);

// One TEXT parameter per element, in order: UUIDs in hyphenated lower case.
// Callers handle the empty list and the batch limit first.
SqlParams uuids_to_sql_params(std::span<const core::Uuid> ids);
SqlParams strings_to_sql_params(std::span<const std::string> values);
SqlParams strings_to_sql_params(std::span<const std::string_view> values);

// Runs `head` + the placeholders of `ids` + ")" once, the current time (RFC 3339) bound
// before the ids: the bulk status change of an atomic batch ("UPDATE t SET status =
// 'cancelled', updated_at = ? WHERE id IN ("). Unknown ids change nothing; returns the rows
// changed.
SqlResult<std::int64_t> stamp_rows_with_ids(Connection& conn, std::string_view head, std::span<const core::Uuid> ids);

// How a caller's text stands in a LIKE pattern: its "%" and "_" acting as the wildcards they
// are, or escaped so that every character matches itself (bound to "... LIKE ? ESCAPE '\'").
enum class LikeText : bool { Wildcards, Literal };

// The pattern `before` + text + `after` of a filter argument's text ("%" on both sides by
// default: contained anywhere), the text escaped when Literal (a backslash before each "%", "_"
// and "\", nothing else changed). Every pattern made from a caller's
// text is made here. A text with a search_text_fault is refused with that ValidationError,
// before the filter reads anything.
core::Result<std::string> like_pattern(std::string_view argument, std::string_view text, LikeText kind,
                                       std::string_view before = "%", std::string_view after = "%");

// DatabaseError "<table>.<column>: decimal overflow": a sum or difference of stored amounts
// that leaves the decimal range. The operation reporting it writes nothing.
core::CommerceError decimal_overflow_error(std::string_view table, std::string_view column);
// The result of checked decimal arithmetic inside a row mapping or a transaction body: an
// overflow becomes that error.
SqlResult<primitives::Decimal> checked_decimal(std::expected<primitives::Decimal, primitives::DecimalError> v,
                                               std::string_view table, std::string_view column);

// Runs `sql` (whose column 0 is stored decimal text) and adds every row
// exactly; NULL and empty text are skipped. A non-TEXT column 0 is the invalid
// column type failure; an unparsable value is the "Invalid decimal for ..."
// DatabaseError; a total out of range is DatabaseError
// "<table>.<column>: decimal overflow".
core::Result<primitives::Decimal> sum_decimal_column(Connection& conn, std::string_view sql,
                                                     std::span<const SqlValue> params, std::string_view table,
                                                     std::string_view column);

// The running sum behind sum_decimal_column, for a caller that reads other columns of the same
// rows as it adds: add() takes one row's column, with the same skips and failures.
class DecimalColumnSum {
public:
    DecimalColumnSum(std::string_view table, std::string_view column) noexcept : table_(table), column_(column) {}

    core::Result<void> add(const Statement& row, int index);
    const primitives::Decimal& total() const noexcept { return total_; }

private:
    std::string_view table_;
    std::string_view column_;
    primitives::Decimal total_;
};

// A partial update of one row: "UPDATE <table> SET updated_at = ?", then each present field's
// fixed assignment ("name = ?") in the order added, then the WHERE clause with its values bound
// last. Only values are bound; the table, assignments and conditions are the caller's literals.
class PartialUpdate {
public:
    PartialUpdate(std::string_view table, std::string updated_at);
    // For a table without an updated_at column: the SET list holds only what set() adds, so
    // the caller runs the statement only when has_assignments().
    static PartialUpdate without_timestamp(std::string_view table);

    void set(std::string_view assignment, SqlValue value);
    // A field that can be cleared: absent leaves the column, present without text writes NULL.
    void set_clearable(std::string_view assignment, const std::optional<std::optional<std::string>>& field);
    // An assignment that binds nothing, such as "version = version + 1".
    void set_fixed(std::string_view assignment);
    bool has_assignments() const noexcept { return assignments_ > 0; }

    // Each appends the WHERE clause; call one of them once, before running sql() with params().
    void where_id(const core::Uuid& id);
    // The optimistic write: raises the version and matches only the row still at `version`,
    // so no row changed means another writer came first.
    void where_id_at_version(const core::Uuid& id, std::int64_t version);
    // `condition` is a fixed text ("id = ? AND order_id = ?"); `values` bind its placeholders.
    void where(std::string_view condition, SqlParams values);

    const std::string& sql() const noexcept { return sql_; }
    const SqlParams& params() const noexcept { return params_; }

private:
    explicit PartialUpdate(std::string_view table);

    std::string sql_;
    SqlParams params_;
    std::size_t assignments_ = 0;
};

// The first column of the single row of a "SELECT COUNT(*) ..." built from fixed fragments,
// with `params` bound in order.
SqlResult<std::int64_t> count_rows(Connection& conn, const std::string& sql, const SqlParams& params);

}  // namespace velmora::db
