// The shared converters between extracted Python values and domain values: text and floats
// into UUIDs, decimals, dates, timestamps, JSON, currency codes and search texts, each failure
// a ValueError that names the value by its label; and the text and float forms in which a data
// record holds domain values for Python. They never touch a Python object, so they run under the
// state lock.
//
// The label stands unchanged inside the message: as a rule the parameter's name ("price",
// "product_id"), at times a domain noun ("price level").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/models/finance/currency.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "frame/failure.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"
#include "primitives/int128.hpp"

namespace velmora::py {

using primitives::CurrencyCode;
using primitives::Decimal;

// ---- Python values into domain values ------------------------------------------------------

// The float's exact binary value, to at most 28 fraction digits (0.1 gives
// 0.1000000000000000055511151231, 2.5 gives 2.5); NaN, infinities and magnitudes beyond the
// decimal's range fail: "Invalid <label>: expected a finite decimal value".
Outcome<Decimal> decimal_from_float_arg(std::string_view label, double value);
Outcome<std::optional<Decimal>> decimal_from_float_arg(std::string_view label, std::optional<double> value);

// The float carried over digit by digit (Decimal::from_double_stepwise: 0.3 gives
// 0.2999999999999999888977697536, 99.99 gives 99.9899999999999948840923025), for the amounts
// whose domain reads floats that way; the same failures and text as decimal_from_float_arg.
Outcome<Decimal> decimal_from_float_arg_stepwise(std::string_view label, double value);
Outcome<std::optional<Decimal>> decimal_from_float_arg_stepwise(std::string_view label, std::optional<double> value);

// The decimal text ("-12.50"); "Invalid <label> decimal".
Outcome<Decimal> parse_decimal_arg(std::string_view label, std::string_view text);

// The optional decimal filter arguments of list methods: "Invalid decimal for <label>".
Outcome<std::optional<Decimal>> parse_decimal_filter_arg(std::string_view label,
                                                         const std::optional<std::string>& text);

// UUIDs in any standard text form (32 digits, hyphenated, braced, "urn:uuid:"), either case.
// "Invalid <label> UUID: <the parser's description>"
Outcome<core::Uuid> parse_uuid_arg_detailed(std::string_view label, std::string_view text);
// "Invalid <label> UUID"
Outcome<core::Uuid> parse_uuid_arg(std::string_view label, std::string_view text);
Outcome<std::optional<core::Uuid>> parse_optional_uuid_arg(std::string_view label,
                                                           const std::optional<std::string>& text);
// The optional filter arguments of list methods: "Invalid UUID for <label>"
Outcome<std::optional<core::Uuid>> parse_uuid_filter_arg(std::string_view label,
                                                         const std::optional<std::string>& text);
// The inline id check of many methods: the fixed "Invalid UUID", no label, no detail.
Outcome<core::Uuid> parse_uuid_inline(std::string_view text);

// A signed 32-bit integer written in decimal: an optional "+" or "-", then ASCII digits only,
// nothing around them, within -2147483648..2147483647. Anything else gives `message` (the
// domain's fixed text, "Invalid warehouse ID").
Outcome<std::int32_t> parse_int32_text_arg(std::string_view text, const char* message);

// An unsigned 64-bit integer written in decimal: an optional single "+", then ASCII digits only
// (leading zeros allowed), nothing around them, at most 18446744073709551615. Anything else
// gives "Invalid <label>: expected unsigned integer string".
Outcome<std::uint64_t> parse_u64_text_arg(std::string_view label, std::string_view text);
Outcome<std::optional<std::uint64_t>> parse_optional_u64_text_arg(std::string_view label,
                                                                  const std::optional<std::string>& text);

// A signed 128-bit integer written in decimal: an optional "+" or "-", then ASCII digits only
// (leading zeros allowed), nothing around them. Anything else, or a value beyond the range,
// gives "Invalid <label>: expected integer string".
Outcome<primitives::Int128> parse_i128_text_arg(std::string_view label, std::string_view text);

// An int already taken as unsigned 32-bit, narrowed to 8 bits: above 255 gives
// "Invalid <label>: out of range".
Outcome<std::uint8_t> narrow_u8_arg(std::string_view label, std::uint32_t value);

// "%Y-%m-%d" as a whole, an existing day: "Invalid <label> date (expected YYYY-MM-DD)".
Outcome<core::Date> parse_date_arg(std::string_view label, std::string_view text);
// The same reading with a method's fixed text ("Invalid date format").
Outcome<core::Date> parse_date_fixed(std::string_view text, const char* message);
// The date of an optional report argument: today (UTC) when absent or when the text does not
// read as "%Y-%m-%d"; never an error.
core::Date date_or_today(const std::optional<std::string>& text);

// The timestamp converters read RFC 3339 with "Z" or an offset and give the UTC instant.
// An instant whose UTC form leaves the years 0000..9999 ("9999-12-31T23:59:59-01:00") is taken
// as a malformed one: stored, it would be written with a signed or five-digit year, which these
// converters refuse when it is passed back and which sorts out of time order among the stored
// texts.
//
// With a method's fixed text ("Invalid due_date format").
Outcome<core::Timestamp> parse_timestamp_fixed(std::string_view text, const char* message);
// RFC 3339 with "Z" or an offset, as the UTC instant: "Invalid <label> RFC 3339 timestamp".
Outcome<std::optional<core::Timestamp>> parse_optional_timestamp_arg(std::string_view label,
                                                                     const std::optional<std::string>& text);
// The lenient form, for arguments whose text counts as absent when it does not read: none for
// an absent text, a malformed one and one past the four-digit years alike; never an error.
std::optional<core::Timestamp> lenient_timestamp_arg(const std::optional<std::string>& text);
// The filter form: "Invalid RFC 3339 timestamp for <label>".
Outcome<std::optional<core::Timestamp>> parse_timestamp_filter_arg(std::string_view label,
                                                                   const std::optional<std::string>& text);

// One whole JSON value, only white space after it: "Invalid <label> JSON: <the reader's
// message>" ("trailing characters at line 1 column 4"). A repeated key keeps its first
// place with the last value unless the method's own rule asks for sorted keys.
Outcome<core::json::Value> parse_json_arg(std::string_view label, std::string_view text,
                                          core::json::Keys keys = core::json::Keys::last_wins);

// The same reading under a method's fixed prefix: "<prefix><the reader's message>"
// ("Invalid values_json: trailing characters at line 1 column 4").
Outcome<core::json::Value> parse_json_document_arg(std::string_view prefix, std::string_view text,
                                                   core::json::Keys keys);

// An enumeration word read by the domain's parser (`std::optional<E> parse_x(std::string_view)`);
// anything it does not recognise gives the domain's fixed ValueError text:
//   VELMORA_PY_TRY(auto status, parse_enum_arg(text, core::parse_reservation_status, "Invalid status"));
template <class Parse>
auto parse_enum_arg(std::string_view text, Parse&& parse, const char* message)
    -> Outcome<typename std::invoke_result_t<Parse&, std::string_view>::value_type> {
    auto value = parse(text);
    if (!value) return raise_value_error_static(message);
    return *value;
}
template <class Parse>
auto parse_optional_enum_arg(const std::optional<std::string>& text, Parse&& parse, const char* message)
    -> Outcome<std::optional<typename std::invoke_result_t<Parse&, std::string_view>::value_type>> {
    using E = typename std::invoke_result_t<Parse&, std::string_view>::value_type;
    if (!text) return std::optional<E>();
    auto value = parse(std::string_view(*text));
    if (!value) return raise_value_error_static(message);
    return std::optional<E>(*value);
}
// The same, the refusal naming the word: `prefix` followed by the text as passed
// ("Invalid inspection status: canceled").
template <class Parse>
auto parse_optional_enum_arg_echo(const std::optional<std::string>& text, Parse&& parse, std::string_view prefix)
    -> Outcome<std::optional<typename std::invoke_result_t<Parse&, std::string_view>::value_type>> {
    using E = typename std::invoke_result_t<Parse&, std::string_view>::value_type;
    if (!text) return std::optional<E>();
    if (auto value = parse(std::string_view(*text))) return std::optional<E>(*value);
    std::string message(prefix);
    message += *text;
    return raise_value_error(std::move(message));
}

// Three ASCII letters, upper-cased: the fixed "Invalid currency code".
Outcome<CurrencyCode> parse_currency_code_arg(std::string_view text);
Outcome<std::optional<CurrencyCode>> parse_optional_currency_arg(const std::optional<std::string>& text);

// One of the 36 store currencies (parse_currency: upper-cased, nothing trimmed):
// "Invalid currency code '<text>': Unknown currency code: <text>", the text as given both times.
Outcome<core::Currency> parse_currency_arg(std::string_view text);

// The float's exact binary value as decimal_from_float_arg gives it, but a NaN, an infinity or
// a magnitude of 2^96 or more fails with the method's own fixed text ("Invalid amount").
Outcome<Decimal> exact_decimal_from_float(double value, const char* message);

// The lenient rounding-mode argument: the whole text lower-cased, nothing trimmed, then "up",
// "down", "half_down" or "half_even"; any other text, and none, is half_up. Never fails.
core::RoundingMode parse_rounding_mode_arg(const std::optional<std::string>& text);

// The text of a search filter, which the engine matches with LIKE, as given; absent stays
// absent. A text holding a NUL would match rows that do not hold it (core::search_text_fault):
// "<label> cannot contain a NUL character", before anything is read.
Outcome<std::optional<std::string>> search_text_arg(std::string_view label, std::optional<std::string> text);

// ---- Domain values into the forms a data record holds -----------------------------------------

// Each record of a list turned into its data record by `convert`, in order:
//   return convert_each(std::move(cards), [](core::GiftCard g) { return to_data(std::move(g)); });
template <class Record, class Convert>
auto convert_each(std::vector<Record> rows, Convert&& convert) {
    std::vector<std::invoke_result_t<Convert&, Record&&>> out;
    out.reserve(rows.size());
    for (Record& r : rows) out.push_back(convert(std::move(r)));
    return out;
}

// Compact JSON text; "null" for a value that cannot be written.
std::string json_to_text(const core::json::Value& value);

// A decimal as the float a float field or float result shows, in every domain: the double
// nearest to its value (ties to even), so 19.99 reads as the float 19.99, 10.50 as 10.5, and a
// float entered reads back as itself whatever digits its decimal keeps.
double decimal_to_float(const Decimal& value) noexcept;
std::optional<double> decimal_to_float(const std::optional<Decimal>& value) noexcept;

// RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits ("2024-05-01T12:00:01.500+00:00").
std::string timestamp_to_rfc3339_text(core::Timestamp value);
std::optional<std::string> timestamp_to_rfc3339_text(const std::optional<core::Timestamp>& value);

// The hyphenated lower-case form, the date as "%Y-%m-%d", the decimal at its own scale.
inline std::string uuid_text(const core::Uuid& value) { return value.to_string(); }
inline std::string date_text(const core::Date& value) { return value.to_string(); }
inline std::string decimal_text(const Decimal& value) { return value.to_string(); }
std::optional<std::string> uuid_text(const std::optional<core::Uuid>& value);
std::optional<std::string> date_text(const std::optional<core::Date>& value);
std::optional<std::string> decimal_text(const std::optional<Decimal>& value);

}  // namespace velmora::py
