// The by-name column reads declared in named_columns.hpp.
#include "db/named_columns.hpp"

#include <string>

#include "db/columns.hpp"

namespace velmora::db {

namespace {

// Runs `read(position)` on the position of a required column.
template <class F>
auto at_column(int index, std::string_view column, F&& read) -> decltype(read(0)) {
    // The position is checked before read runs, so the lambdas below see only an index that is not
    // negative. With index -1 and column "status" the result is the invalid-column-name failure
    // for "status", and the row is not touched.
    auto at = need_column(index, column);
    // The error is moved into a new unexpected because at is a SqlResult<int>, while the function
    // returns whatever result type read gives.
    if (!at) return std::unexpected(std::move(at.error()));
    // A failure from read goes back unchanged. An index past the last column is not caught here,
    // since need_column tests only for a negative one.
    return read(*at);
}

// Runs `read(position)` on the position of the column named `column`.
template <class F>
auto named_column(const Statement& row, std::string_view column, F&& read) -> decltype(read(0)) {
    // The name is resolved again on every call, so a mapper that runs over many rows pays for one
    // lookup per column per row. The position readers above take an index that ColumnLookup found
    // once.
    auto at = row.column_index(column);
    if (!at) return std::unexpected(std::move(at.error()));
    return read(*at);
}

}  // namespace

SqlResult<std::string> text_at(const Statement& row, int index, std::string_view column) {
    // Capturing by reference is enough here and in the readers below: at_column calls the lambda
    // before it returns and does not keep it.
    return at_column(index, column, [&](int i) { return row.get_text(i); });
}

SqlResult<std::optional<std::string>> optional_text_at(const Statement& row, int index, std::string_view column) {
    // The optional is about the value, not the column: index -1 is still a failure here, so a
    // column left out of a SELECT cannot pass for a stored NULL.
    return at_column(index, column, [&](int i) { return row.get_optional_text(i); });
}

SqlResult<std::int64_t> int64_at(const Statement& row, int index, std::string_view column) {
    return at_column(index, column, [&](int i) { return row.get_int64(i); });
}

SqlResult<std::int32_t> int32_at(const Statement& row, int index, std::string_view column) {
    return at_column(index, column, [&](int i) { return read_int32_column(row, i); });
}

SqlResult<std::optional<std::int32_t>> optional_int32_at(const Statement& row, int index, std::string_view column) {
    return at_column(index, column, [&](int i) { return read_optional_int32_column(row, i); });
}

SqlResult<std::uint32_t> uint32_at(const Statement& row, int index, std::string_view column) {
    // integer_at makes the need_column check itself, so this reader does not go through at_column.
    return integer_at<std::uint32_t>(row, index, column);
}

SqlResult<bool> nonzero_flag_at(const Statement& row, int index, std::string_view column) {
    // Reading through int32_at keeps its failures: a missing column or a value it cannot read
    // comes back as the error and is not taken for false.
    auto v = int32_at(row, index, column);
    if (!v) return std::unexpected(std::move(v.error()));
    // The test is against zero, not one, so 1, 2 and -1 all give true and only 0 gives false.
    return *v != 0;
}

SqlResult<double> real_at(const Statement& row, int index, std::string_view column) {
    return at_column(index, column, [&](int i) { return row.get_double(i); });
}

SqlResult<core::Uuid> uuid_at(const Statement& row, int index, std::string_view table, std::string_view column) {
    // The table name goes only to the value reader. A missing column fails in at_column before
    // that, with an error built from the column name alone.
    return at_column(index, column, [&](int i) { return read_uuid_column(row, i, table, column); });
}

SqlResult<std::optional<core::Uuid>> optional_uuid_at(const Statement& row, int index, std::string_view table,
                                                      std::string_view column) {
    return at_column(index, column, [&](int i) { return read_optional_uuid_column(row, i, table, column); });
}

SqlResult<primitives::Decimal> decimal_at(const Statement& row, int index, std::string_view table,
                                          std::string_view column) {
    return at_column(index, column, [&](int i) { return read_decimal_column(row, i, table, column); });
}

SqlResult<std::optional<primitives::Decimal>> optional_decimal_at(const Statement& row, int index,
                                                                  std::string_view table, std::string_view column) {
    return at_column(index, column, [&](int i) { return read_optional_decimal_column(row, i, table, column); });
}

SqlResult<core::Timestamp> datetime_at(const Statement& row, int index, std::string_view table,
                                       std::string_view column) {
    return at_column(index, column, [&](int i) { return read_datetime_column(row, i, table, column); });
}

SqlResult<std::optional<core::Timestamp>> optional_datetime_at(const Statement& row, int index,
                                                               std::string_view table, std::string_view column) {
    return at_column(index, column, [&](int i) { return read_optional_datetime_column(row, i, table, column); });
}

SqlResult<core::Date> date_at(const Statement& row, int index, std::string_view table, std::string_view column) {
    return at_column(index, column, [&](int i) { return read_date_column(row, i, table, column); });
}

SqlResult<std::vector<core::Uuid>> json_uuid_list_at(const Statement& row, int index, std::string_view table,
                                                     std::string_view column) {
    return at_column(index, column, [&](int i) { return read_json_uuid_list_column(row, i, table, column); });
}

SqlResult<primitives::CurrencyCode> currency_at(const Statement& row, int index) {
    // The literal is used only for the missing-column failure and does not find the column. The
    // caller must pass the position of "currency", because any other index that is not negative is
    // read as it stands.
    return at_column(index, "currency", [&](int i) { return row_get_currency_code(row, i); });
}

SqlResult<primitives::CurrencyCode> currency_code_at(const Statement& row, int index, std::string_view table) {
    // The return type is spelled out because the two returns have different types, an unexpected
    // and the parser's result, from which a lambda cannot deduce one.
    return at_column(index, "currency", [&](int i) -> SqlResult<primitives::CurrencyCode> {
        // The text is taken as a view and parsed before the lambda returns, while the row is still
        // the statement's current one.
        auto text = row.get_text_view(i);
        if (!text) return std::unexpected(std::move(text.error()));
        return parse_currency_code_column(*text, table);
    });
}

// ---- By name, looked up at each read

SqlResult<std::int64_t> int64_named(const Statement& row, std::string_view column) {
    return named_column(row, column, [&](int i) { return row.get_int64(i); });
}

SqlResult<std::int32_t> int32_named(const Statement& row, std::string_view column) {
    return named_column(row, column, [&](int i) { return read_int32_column(row, i); });
}

SqlResult<std::optional<std::int32_t>> optional_int32_named(const Statement& row, std::string_view column) {
    return named_column(row, column, [&](int i) { return read_optional_int32_column(row, i); });
}

SqlResult<std::optional<std::int64_t>> optional_int64_named(const Statement& row, std::string_view column) {
    // As with the position readers, a result without the column is a failure and does not give
    // none.
    return named_column(row, column, [&](int i) { return row.get_optional_int64(i); });
}

SqlResult<std::string> text_named(const Statement& row, std::string_view column) {
    return named_column(row, column, [&](int i) { return row.get_text(i); });
}

SqlResult<std::optional<std::string>> optional_text_named(const Statement& row, std::string_view column) {
    return named_column(row, column, [&](int i) { return row.get_optional_text(i); });
}

SqlResult<core::Uuid> uuid_named(const Statement& row, std::string_view table, std::string_view column) {
    // The value reader is the one uuid_at uses, so the two differ only in how the position is
    // found.
    return named_column(row, column, [&](int i) { return read_uuid_column(row, i, table, column); });
}

SqlResult<std::optional<core::Uuid>> optional_uuid_named(const Statement& row, std::string_view table,
                                                         std::string_view column) {
    return named_column(row, column, [&](int i) { return read_optional_uuid_column(row, i, table, column); });
}

SqlResult<primitives::Decimal> decimal_named(const Statement& row, std::string_view table, std::string_view column) {
    return named_column(row, column, [&](int i) { return read_decimal_column(row, i, table, column); });
}

SqlResult<std::optional<primitives::Decimal>> optional_decimal_named(const Statement& row, std::string_view table,
                                                                     std::string_view column) {
    return named_column(row, column, [&](int i) { return read_optional_decimal_column(row, i, table, column); });
}

SqlResult<core::Timestamp> datetime_named(const Statement& row, std::string_view table, std::string_view column) {
    return named_column(row, column, [&](int i) { return read_datetime_column(row, i, table, column); });
}

SqlResult<std::optional<core::Timestamp>> optional_datetime_named(const Statement& row, std::string_view table,
                                                                  std::string_view column) {
    return named_column(row, column, [&](int i) { return read_optional_datetime_column(row, i, table, column); });
}

SqlResult<std::optional<core::Uuid>> find_id_by_text(Connection& c, std::string_view sql, std::string_view key,
                                                     std::string_view table) {
    // The mapper returns an owned string, not a view, because the statement belongs to
    // first_row_with and is gone when that call returns. The key is bound as ?1, and at most one
    // row is stepped, so further matches go unseen.
    auto text = first_row_with(c, sql, [](const Statement& row) { return row.get_text(0); }, key);
    if (!text) return std::unexpected(std::move(text.error()));
    // Two layers are told apart: the outer result says whether the query worked, the inner
    // optional whether there was a row. An unknown document number therefore gives an empty
    // optional, not an error.
    if (!*text) return std::optional<core::Uuid>();
    // The "id" here only names the column for the parser. The value is column 0 of the query,
    // whatever the SELECT calls it.
    auto id = parse_uuid_text(**text, table, "id");
    // The parser reports a core error, which has to be converted because SqlResult carries a
    // SqliteFailure.
    if (!id) return std::unexpected(core_error_to_sqlite(std::move(id.error())));
    return std::optional<core::Uuid>(*id);
}

}  // namespace velmora::db
