// Turning stored column text back into typed values (UUIDs, decimals,
// timestamps, dates, currency codes, JSON) with the one error wording of the
// system, and the writer of the stored cart address. Not SQL building and not
// the writers of the other stored forms (the Statement binds do that).
//
// Two failure forms:
//  - Row form (parse_*_column, and the Statement overloads): a SqliteFailure of
//    kind Conversion at index 0 with stored type Text, for use inside row
//    mappers; map_sqlite_error turns it into DatabaseError
//    "Conversion error from type Text at index: 0, " + message.
//  - Direct form (parse_*_text, parse_decimal_value, ...): DatabaseError with
//    the message itself.
// Messages name the table and column given by the caller and echo the stored
// value between single quotes: "Invalid UUID for customers.id: 'x' - ...".
//
// Optional readers: absent (NULL) and the empty text both give none.
//
// The failure texts that several row readers share (an unknown enumeration
// word, a JSON column that does not read, an integer that does not fit the
// field it is read into) are built here too, so every domain reports them alike.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/sales/cart_address.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/sqlite.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::db {

using OptText = std::optional<std::string_view>;

// ---- Shared parts ----------------------------------------------------------

// Every accepted stored timestamp form (RFC 3339, its lenient reading, and
// SQLite's "%Y-%m-%d %H:%M:%S" with optional fraction and "T"), or none.
std::optional<core::Timestamp> parse_timestamp_text(std::string_view text);

// Compact JSON object, keys in field order, absent optional fields as null.
std::string serialize_cart_address_json(const core::CartAddress& address);

// A JSON array of UUID texts (hyphenated or plain) and nothing else; a bad
// element fails at its position with "UUID parsing failed: " + the reason.
core::json::Result<std::vector<core::Uuid>> read_json_uuid_list(std::string_view text);

// The writing side of the list columns: a compact JSON array of the texts in order, duplicates
// kept ("[]" for none), and of the ids as quoted hyphenated lower-case texts.
std::string json_string_list_text(const std::vector<std::string>& texts);
std::string json_uuid_list_text(const std::vector<core::Uuid>& ids);

// ---- Shared failure texts ---------------------------------------------------

// "Invalid <type_name> for <table>.<column>: '<text>' - <reason>": the row conversion failure
// (index 0, type Text) of a stored value that its parser refused with `reason`.
SqliteFailure invalid_column_failure(std::string_view type_name, std::string_view table, std::string_view column,
                                     std::string_view text, std::string_view reason);

// Why a stored enumeration word was refused.
inline constexpr std::string_view kUnknownVariantText = "Matching variant not found";

// "Invalid <type_name> for <table>.<column>: '<text>' - Matching variant not found"
std::string unknown_variant_message(std::string_view type_name, std::string_view table, std::string_view column,
                                    std::string_view text);
// That message as a row conversion failure (index 0, type Text).
SqliteFailure unknown_variant_failure(std::string_view type_name, std::string_view table, std::string_view column,
                                      std::string_view text);
// That message as DatabaseError, for a stored word read outside a row mapper.
core::CommerceError unknown_variant_error(std::string_view type_name, std::string_view table,
                                          std::string_view column, std::string_view text);

// The value an enumeration parser gave for the stored `text`, or
// unknown_variant_failure when it gave none.
template <class E>
SqlResult<E> require_variant(std::optional<E> parsed, std::string_view type_name, std::string_view table,
                             std::string_view column, std::string_view text) {
    if (!parsed) return std::unexpected(unknown_variant_failure(type_name, table, column, text));
    return *parsed;
}

// "Invalid JSON for <table>.<column>: '<first 50 bytes>...' - <error.to_string()>": stored
// documents can be long, so only a prefix is echoed, cut where a character ends (the message
// stays valid UTF-8), and the dots follow whether or not anything was cut.
std::string json_column_message(std::string_view table, std::string_view column, std::string_view text,
                                const core::json::Error& error);
// That message as a row conversion failure (index 0, type Text).
SqliteFailure invalid_json_failure(std::string_view table, std::string_view column, std::string_view text,
                                   const core::json::Error& error);

// "Integer <value> out of range at index <index>": an INTEGER column whose value does not
// fit the field it is read into. Reported as DatabaseError with that text.
SqliteFailure integer_out_of_range(std::int64_t value, int index);

// ---- Row form --------------------------------------------------------------

SqlResult<core::Uuid> parse_uuid_column(std::string_view value, std::string_view table, std::string_view column);
SqlResult<std::optional<core::Uuid>> parse_optional_uuid_column(OptText value, std::string_view table,
                                                                std::string_view column);
SqlResult<primitives::Decimal> parse_decimal_column(std::string_view value, std::string_view table,
                                                    std::string_view column);
SqlResult<std::optional<primitives::Decimal>> parse_optional_decimal_column(OptText value, std::string_view table,
                                                                            std::string_view column);
// "... ' - expected RFC3339 or SQLite datetime"
SqlResult<core::Timestamp> parse_datetime_column(std::string_view value, std::string_view table,
                                                 std::string_view column);
SqlResult<std::optional<core::Timestamp>> parse_optional_datetime_column(OptText value, std::string_view table,
                                                                         std::string_view column);
// "%Y-%m-%d" only.
SqlResult<core::Date> parse_date_column(std::string_view value, std::string_view table, std::string_view column);

// JSON messages echo at most the first 50 bytes of the value (cut on a
// character boundary) followed by "...", then the reader's positioned text.
SqlResult<core::json::Value> parse_json_value_column(std::string_view value, std::string_view table,
                                                     std::string_view column);
SqlResult<std::optional<core::json::Value>> parse_optional_json_column(OptText value, std::string_view table,
                                                                       std::string_view column);
SqlResult<std::vector<std::string>> parse_json_string_list_column(std::string_view value, std::string_view table,
                                                                  std::string_view column);
SqlResult<std::vector<core::Uuid>> parse_json_uuid_list_column(std::string_view value, std::string_view table,
                                                               std::string_view column);
// An object with the fields in any order (unknown keys ignored, a repeated key
// refused) or an array of the eleven values in field order. The stored JSON
// text null is a failure; absent or empty column gives none.
SqlResult<std::optional<core::CartAddress>> parse_cart_address_column(OptText value, std::string_view table,
                                                                      std::string_view column);
// Column "currency" always: "Invalid velmora_primitives::money::CurrencyCode
// for <table>.currency: '<value>' - <CurrencyCodeError message>".
SqlResult<primitives::CurrencyCode> parse_currency_code_column(std::string_view value, std::string_view table);

// ---- Row form, straight from a result row -----------------------------------
// The column must hold TEXT (or NULL for the optional readers); another stored
// type is the Statement's invalid-column-type failure. `index` is the column
// position, `table`/`column` the names shown in messages.

SqlResult<core::Uuid> read_uuid_column(const Statement& row, int index, std::string_view table,
                                       std::string_view column);
SqlResult<std::optional<core::Uuid>> read_optional_uuid_column(const Statement& row, int index,
                                                               std::string_view table, std::string_view column);
SqlResult<primitives::Decimal> read_decimal_column(const Statement& row, int index, std::string_view table,
                                                   std::string_view column);
SqlResult<std::optional<primitives::Decimal>> read_optional_decimal_column(const Statement& row, int index,
                                                                           std::string_view table,
                                                                           std::string_view column);
SqlResult<core::Timestamp> read_datetime_column(const Statement& row, int index, std::string_view table,
                                                std::string_view column);
SqlResult<std::optional<core::Timestamp>> read_optional_datetime_column(const Statement& row, int index,
                                                                        std::string_view table,
                                                                        std::string_view column);
SqlResult<core::Date> read_date_column(const Statement& row, int index, std::string_view table,
                                       std::string_view column);
SqlResult<core::json::Value> read_json_value_column(const Statement& row, int index, std::string_view table,
                                                    std::string_view column);
SqlResult<std::optional<core::json::Value>> read_optional_json_column(const Statement& row, int index,
                                                                      std::string_view table,
                                                                      std::string_view column);
SqlResult<std::vector<std::string>> read_json_string_list_column(const Statement& row, int index,
                                                                 std::string_view table, std::string_view column);
SqlResult<std::vector<core::Uuid>> read_json_uuid_list_column(const Statement& row, int index,
                                                              std::string_view table, std::string_view column);
SqlResult<std::optional<core::CartAddress>> read_cart_address_column(const Statement& row, int index,
                                                                     std::string_view table,
                                                                     std::string_view column);
// An integer a column gave (at `index`), as the field type T it is read into: a value outside
// T's range is integer_out_of_range, never wrapped or cut. Every narrowing of a stored integer
// goes through here, so a value planted beyond a field fails its row as one of the wrong type
// does, and every reader of the same column refuses the same rows.
template <std::integral T>
SqlResult<T> narrow_stored_integer(std::int64_t value, int index) {
    if (!std::in_range<T>(value)) return std::unexpected(integer_out_of_range(value, index));
    return static_cast<T>(value);
}

// An INTEGER column read as T: another stored type is the invalid column type failure, a value
// outside T's range integer_out_of_range.
template <std::integral T>
SqlResult<T> read_integer_column(const Statement& row, int index) {
    auto v = row.get_int64(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return narrow_stored_integer<T>(*v, index);
}

// As read_integer_column, NULL giving none.
template <std::integral T>
SqlResult<std::optional<T>> read_optional_integer_column(const Statement& row, int index) {
    auto v = row.get_optional_int64(index);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<T>();
    auto n = narrow_stored_integer<T>(**v, index);
    if (!n) return std::unexpected(std::move(n.error()));
    return std::optional<T>(*n);
}

// ---- Counters ----------------------------------------------------------------
// A counter a write raises by one must stay a value its reader reads: raised past the field it is
// read into, it would be stored where every read of its row fails. Such a raise is refused with
// ValidationError "<counter> cannot be raised past <the field's largest value>", and the write it
// belongs to is rolled back.

core::CommerceError counter_past_range_error(std::string_view counter, std::uint64_t largest);

// The raise of a counter of field type T that stands at `current` (as its reader read it), checked
// before the statement that raises it.
template <std::integral T>
SqlResult<void> check_counter_can_rise(T current, std::string_view counter) {
    if (current < std::numeric_limits<T>::max()) return {};
    return unexpected_error(counter_past_range_error(counter, std::numeric_limits<T>::max()));
}

// A counter of field type T as a statement left it (`raised`), checked after that statement and
// before anything else reads or commits it.
template <std::integral T>
SqlResult<void> check_raised_counter(std::int64_t raised, std::string_view counter) {
    static_assert(std::in_range<std::int64_t>(std::numeric_limits<T>::max()));
    if (std::in_range<T>(raised)) return {};
    return unexpected_error(counter_past_range_error(counter, std::numeric_limits<T>::max()));
}

// The signed 32-bit field, the most common one.
inline SqlResult<std::int32_t> read_int32_column(const Statement& row, int index) {
    return read_integer_column<std::int32_t>(row, index);
}
inline SqlResult<std::optional<std::int32_t>> read_optional_int32_column(const Statement& row, int index) {
    return read_optional_integer_column<std::int32_t>(row, index);
}

// ---- Currency codes read by the database layer -----------------------------
// Non-TEXT is an invalid column type naming the column; TEXT that is not UTF-8
// or not a code is a conversion failure at that column's index carrying the
// UTF-8 or CurrencyCodeError message.
SqlResult<primitives::CurrencyCode> currency_code_from_sql(const Statement& row, int index);
// The column named "currency".
SqlResult<primitives::CurrencyCode> get_currency_column(const Statement& row);
SqlResult<primitives::CurrencyCode> row_get_currency_code(const Statement& row, int index);

// ---- Floating figures ---------------------------------------------------------
// A figure SQL computed as a float (AVG, float arithmetic), read as the float it is, never
// through SQLite's text of it, which takes an exponent below 1e-4 and from 1e15 up ("2.0e-05",
// "1.0e+15") that no decimal reader takes. It becomes the exact decimal the float holds, rounded
// only past 28 fraction digits, as every float the reports compute does; an INTEGER is taken
// exactly. Another stored type is the invalid column type failure; a NaN, an infinity or a
// magnitude beyond the decimal range is DatabaseError "Invalid decimal for <table>.<column>:
// '<the float's shortest text>' - <reason>".
SqlResult<primitives::Decimal> read_float_decimal_column(const Statement& row, int index, std::string_view table,
                                                         std::string_view column);

// ---- Direct form (DatabaseError with the message) ---------------------------

core::Result<core::Uuid> parse_uuid_text(std::string_view value, std::string_view table, std::string_view column);
core::Result<std::optional<core::Uuid>> parse_optional_uuid_text(OptText value, std::string_view table,
                                                                 std::string_view column);
core::Result<primitives::Decimal> parse_decimal_value(std::string_view value, std::string_view table,
                                                      std::string_view column);
core::Result<core::Timestamp> parse_datetime_text(std::string_view value, std::string_view table,
                                                  std::string_view column);
core::Result<std::optional<core::Timestamp>> parse_optional_datetime_value(OptText value, std::string_view table,
                                                                           std::string_view column);

}  // namespace velmora::db
