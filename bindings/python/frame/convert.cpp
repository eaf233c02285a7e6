// The converters' messages and the decimal-to-float rule of the float fields.
#include "frame/convert.hpp"

#include <limits>

#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::py {

namespace {

// Copies each part into a string that owns its bytes, so a caller may pass views of temporaries
// such as an error description. The parts left out are empty and add nothing: "Invalid ", "price"
// and " decimal" give "Invalid price decimal".
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size());
    out.append(a).append(b).append(c).append(d);
    return out;
}

// The RFC 3339 instant of a timestamp argument, or none. An offset can carry a four-digit local
// time past either end of the four-digit UTC years; such an instant has no RFC 3339 form of its
// own to be stored in, so it reads as none (see convert.hpp).
std::optional<core::Timestamp> timestamp_arg(std::string_view text) {
    auto t = core::parse_rfc3339(text);
    if (!t) return std::nullopt;
    // The year tested is that of the UTC instant, not the one written in the text.
    // "0000-01-01T00:30:00+01:00" is 23:30 on the day before in UTC, which lies in year -1, so it
    // gives none.
    const int year = t->date().year();
    if (year < 0 || year > 9999) return std::nullopt;
    return *t;
}

}  // namespace

Outcome<Decimal> decimal_from_float_arg(std::string_view label, double value) {
    auto d = Decimal::from_double_exact(value);
    if (!d) return raise_value_error(joined("Invalid ", label, ": expected a finite decimal value"));
    return *d;
}

// The two layers say different things: the outer Outcome carries a refusal, the inner optional an
// absent argument. An absent float is therefore a success holding an empty optional.
Outcome<std::optional<Decimal>> decimal_from_float_arg(std::string_view label, std::optional<double> value) {
    if (!value) return std::optional<Decimal>();
    // The dereferenced argument is a plain double, so this picks the overload above and does not
    // call itself.
    VELMORA_PY_TRY(Decimal d, decimal_from_float_arg(label, *value));
    return std::optional<Decimal>(d);
}

// Only the Decimal function differs from decimal_from_float_arg, yet the two are not
// interchangeable: 0.3 ends in ...7536 here and in ...7537 as an exact binary value cut to 28
// fraction digits. The error text is the same, so a mix-up shows only in the digits.
Outcome<Decimal> decimal_from_float_arg_stepwise(std::string_view label, double value) {
    auto d = Decimal::from_double_stepwise(value);
    if (!d) return raise_value_error(joined("Invalid ", label, ": expected a finite decimal value"));
    return *d;
}

Outcome<std::optional<Decimal>> decimal_from_float_arg_stepwise(std::string_view label, std::optional<double> value) {
    if (!value) return std::optional<Decimal>();
    VELMORA_PY_TRY(Decimal d, decimal_from_float_arg_stepwise(label, *value));
    return std::optional<Decimal>(d);
}

Outcome<Decimal> parse_decimal_arg(std::string_view label, std::string_view text) {
    auto d = Decimal::parse(text);
    if (!d) return raise_value_error(joined("Invalid ", label, " decimal"));
    return *d;
}

Outcome<std::optional<Decimal>> parse_decimal_filter_arg(std::string_view label,
                                                         const std::optional<std::string>& text) {
    if (!text) return std::optional<Decimal>();
    // Parses directly instead of calling parse_decimal_arg because the label stands last in this
    // message: "Invalid decimal for price", not "Invalid price decimal".
    auto d = Decimal::parse(*text);
    if (!d) return raise_value_error(joined("Invalid decimal for ", label));
    return std::optional<Decimal>(*d);
}

Outcome<core::Uuid> parse_uuid_arg_detailed(std::string_view label, std::string_view text) {
    auto id = core::Uuid::parse(text);
    // The parser's reason is appended only here; the other UUID converters below drop it and
    // report a shorter text.
    if (!id) return raise_value_error(joined("Invalid ", label, " UUID: ", core::describe_uuid_error(id.error())));
    return *id;
}

Outcome<core::Uuid> parse_uuid_arg(std::string_view label, std::string_view text) {
    auto id = core::Uuid::parse(text);
    if (!id) return raise_value_error(joined("Invalid ", label, " UUID"));
    return *id;
}

Outcome<std::optional<core::Uuid>> parse_optional_uuid_arg(std::string_view label,
                                                           const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Uuid>();
    // Delegating keeps the wording of the required form, so an optional id that does not parse
    // reads the same as a required one.
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg(label, *text));
    return std::optional<core::Uuid>(id);
}

Outcome<std::optional<core::Uuid>> parse_uuid_filter_arg(std::string_view label,
                                                         const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Uuid>();
    // Calls the parser itself, since going through parse_uuid_arg would word the failure as
    // "Invalid product_id UUID" instead of "Invalid UUID for product_id".
    auto id = core::Uuid::parse(*text);
    if (!id) return raise_value_error(joined("Invalid UUID for ", label));
    return std::optional<core::Uuid>(*id);
}

Outcome<core::Uuid> parse_uuid_inline(std::string_view text) {
    auto id = core::Uuid::parse(text);
    if (!id) return raise_value_error_static("Invalid UUID");
    return *id;
}

Outcome<std::int32_t> parse_int32_text_arg(std::string_view text, const char* message) {
    bool negative = false;
    // At most one sign is taken off. In "+-5" the "-" is left for the digit loop, which refuses
    // it.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is gone, so a lone "+" or "-" is refused along with the empty text;
    // otherwise it would read as 0.
    if (text.empty()) return raise_value_error_static(message);
    // The magnitude of the most negative value, one past the largest positive one.
    constexpr std::int64_t kLimit = 2147483648;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return raise_value_error_static(message);
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the magnitude at or below 2147483648 before the next
        // multiplication. The largest value ever formed is 21474836489, so 64 bits cannot overflow
        // however long the text is.
        if (magnitude > kLimit) return raise_value_error_static(message);
    }
    // The loop admits 2147483648 for either sign, and this line removes the positive case:
    // "-2147483648" passes, "2147483648" does not. The sign is applied in 64 bits before the cast,
    // so the lowest value needs no special handling.
    if (!negative && magnitude == kLimit) return raise_value_error_static(message);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

Outcome<std::uint64_t> parse_u64_text_arg(std::string_view label, std::string_view text) {
    auto refuse = [&] { return raise_value_error(joined("Invalid ", label, ": expected unsigned integer string")); };
    // Only "+" is taken off. A "-" reaches the digit loop and is refused, even in "-0".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return refuse();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return refuse();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication because an unsigned overflow would wrap
        // silently. With value 1844674407370955161, digit 5 gives a bound of 1844674407370955161
        // and passes, reaching the maximum; digit 6 lowers the bound to 1844674407370955160 and is
        // refused.
        if (value > (kMax - digit) / 10) return refuse();
        value = value * 10 + digit;
    }
    return value;
}

Outcome<std::optional<std::uint64_t>> parse_optional_u64_text_arg(std::string_view label,
                                                                  const std::optional<std::string>& text) {
    if (!text) return std::optional<std::uint64_t>();
    VELMORA_PY_TRY(const std::uint64_t value, parse_u64_text_arg(label, *text));
    return std::optional<std::uint64_t>(value);
}

Outcome<primitives::Int128> parse_i128_text_arg(std::string_view label, std::string_view text) {
    auto value = primitives::parse_int128(text);
    // Bad syntax and a value out of range end in the same message, so the caller cannot tell them
    // apart.
    if (!value) return raise_value_error(joined("Invalid ", label, ": expected integer string"));
    return *value;
}

Outcome<std::uint8_t> narrow_u8_arg(std::string_view label, std::uint32_t value) {
    // Must come before the cast, which would keep only the low eight bits and turn 256 into 0.
    if (value > 255) return raise_value_error(joined("Invalid ", label, ": out of range"));
    return static_cast<std::uint8_t>(value);
}

Outcome<core::Date> parse_date_arg(std::string_view label, std::string_view text) {
    auto date = core::parse_date(text);
    if (!date) return raise_value_error(joined("Invalid ", label, " date (expected YYYY-MM-DD)"));
    return *date;
}

// Carries no label: the caller's message is the whole error text, so it has to name the value
// itself if that matters.
Outcome<core::Date> parse_date_fixed(std::string_view text, const char* message) {
    auto date = core::parse_date(text);
    if (!date) return raise_value_error_static(message);
    return *date;
}

core::Date date_or_today(const std::optional<std::string>& text) {
    if (text) {
        // A text that does not parse falls out of this block and shares the path of an absent one.
        if (auto date = core::parse_date(*text)) return *date;
    }
    // The clock is read on each call. Two calls on either side of midnight UTC give different
    // dates, so code that needs one consistent day should call once and keep the result.
    return core::Timestamp::now().date();
}

Outcome<core::Timestamp> parse_timestamp_fixed(std::string_view text, const char* message) {
    // Goes through timestamp_arg, not the core parser, so the limit on the UTC year applies here
    // as in the other timestamp converters.
    auto t = timestamp_arg(text);
    if (!t) return raise_value_error_static(message);
    return *t;
}

Outcome<std::optional<core::Timestamp>> parse_optional_timestamp_arg(std::string_view label,
                                                                     const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Timestamp>();
    auto t = timestamp_arg(*text);
    if (!t) return raise_value_error(joined("Invalid ", label, " RFC 3339 timestamp"));
    return std::optional<core::Timestamp>(*t);
}

std::optional<core::Timestamp> lenient_timestamp_arg(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return timestamp_arg(*text);
}

Outcome<std::optional<core::Timestamp>> parse_timestamp_filter_arg(std::string_view label,
                                                                   const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Timestamp>();
    auto t = timestamp_arg(*text);
    // An instant outside the four-digit years gets this same text, with nothing to say that the
    // year was the cause.
    if (!t) return raise_value_error(joined("Invalid RFC 3339 timestamp for ", label));
    return std::optional<core::Timestamp>(*t);
}

Outcome<core::json::Value> parse_json_arg(std::string_view label, std::string_view text, core::json::Keys keys) {
    // The joined prefix is a temporary that lives until the call returns, long enough for the view
    // the callee takes of it. Label "metadata" gives the prefix "Invalid metadata JSON: ".
    return parse_json_document_arg(joined("Invalid ", label, " JSON: "), text, keys);
}

Outcome<core::json::Value> parse_json_document_arg(std::string_view prefix, std::string_view text,
                                                   core::json::Keys keys) {
    auto value = core::json::parse(text, keys);
    if (!value) return raise_value_error(joined(prefix, value.error().to_string()));
    // The parsed document is moved out of the local result, which avoids copying a whole tree.
    return std::move(*value);
}

Outcome<CurrencyCode> parse_currency_code_arg(std::string_view text) {
    auto code = primitives::parse_currency_code(text);
    if (!code) return raise_value_error_static("Invalid currency code");
    return *code;
}

Outcome<std::optional<CurrencyCode>> parse_optional_currency_arg(const std::optional<std::string>& text) {
    if (!text) return std::optional<CurrencyCode>();
    VELMORA_PY_TRY(CurrencyCode code, parse_currency_code_arg(*text));
    return std::optional<CurrencyCode>(code);
}

Outcome<core::Currency> parse_currency_arg(std::string_view text) {
    auto c = core::parse_currency(text);
    if (!c) return raise_value_error(joined("Invalid currency code '", text, "': ", c.error()));
    return *c;
}

// Shares the conversion of decimal_from_float_arg and differs only in the error, which is the
// caller's message unchanged.
Outcome<Decimal> exact_decimal_from_float(double value, const char* message) {
    auto d = Decimal::from_double_exact(value);
    if (!d) return raise_value_error_static(message);
    return *d;
}

core::RoundingMode parse_rounding_mode_arg(const std::optional<std::string>& text) {
    if (!text) return core::RoundingMode::HalfUp;
    // Only the letter case is evened out: "HALF_EVEN" matches, while " up" with its leading space
    // does not and ends as HalfUp.
    const std::string lower = core::to_lower(*text);
    if (lower == "up") return core::RoundingMode::Up;
    if (lower == "down") return core::RoundingMode::Down;
    if (lower == "half_down") return core::RoundingMode::HalfDown;
    if (lower == "half_even") return core::RoundingMode::HalfEven;
    // "half_up" has no test of its own; it arrives here together with unknown words.
    return core::RoundingMode::HalfUp;
}

Outcome<std::optional<std::string>> search_text_arg(std::string_view label, std::optional<std::string> text) {
    if (text) {
        // The fault is already a complete message that includes the label, so it is raised as it
        // is.
        if (auto fault = core::search_text_fault(label, *text)) return raise_value_error(std::move(*fault));
    }
    return text;
}

std::string json_to_text(const core::json::Value& value) {
    std::string out;
    out.reserve(128);
    try {
        core::json::write(value, out, core::json::Style::compact);
    } catch (...) {
        // Returns a fresh text instead of `out`, which may already hold the part written before
        // the exception.
        return "null";
    }
    return out;
}

// The nearest double to the decimal's value. (Scaling by powers of ten in double precision
// would read 19.989999999999998436805981327 back as 19.990000000000002 instead of 19.99.)
double decimal_to_float(const Decimal& value) noexcept { return value.to_double(); }

std::optional<double> decimal_to_float(const std::optional<Decimal>& value) noexcept {
    if (!value) return std::nullopt;
    // The dereferenced value selects the overload for a plain Decimal, so both forms convert
    // alike.
    return decimal_to_float(*value);
}

std::string timestamp_to_rfc3339_text(core::Timestamp value) {
    // The numeric style writes the UTC offset as "+00:00"; texts compared with these must use the
    // same spelling, not "Z".
    return core::format_rfc3339(value, core::UtcOffsetStyle::Numeric);
}

std::optional<std::string> timestamp_to_rfc3339_text(const std::optional<core::Timestamp>& value) {
    if (!value) return std::nullopt;
    return timestamp_to_rfc3339_text(*value);
}

// The optional overloads keep an absent value absent instead of turning it into an empty text.
std::optional<std::string> uuid_text(const std::optional<core::Uuid>& value) {
    if (!value) return std::nullopt;
    return value->to_string();
}

std::optional<std::string> date_text(const std::optional<core::Date>& value) {
    if (!value) return std::nullopt;
    return value->to_string();
}

std::optional<std::string> decimal_text(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    return value->to_string();
}

}  // namespace velmora::py
