// Fuzz target of the converters between the texts and floats Python hands over and the domain
// values: every text argument reader, with the value it gives written back in the form a data
// record shows and read again to the same value. The input is "<choice byte><8 bytes of a
// float><text>".
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "frame/convert.hpp"
#include "support.hpp"

namespace py = velmora::py;
namespace core = velmora::core;
namespace json = velmora::core::json;
using velmora::fuzz::printable;

namespace {

// A refusal of a text argument is a ValueError whose message names the label.
bool refused_naming(const py::Failure& f, std::string_view label) {
  return f.kind() == py::Failure::Kind::Value && f.message().find(label) != std::string::npos;
}

void check_float(double x) {
  auto d = py::decimal_from_float_arg("price", x);
  auto stepwise = py::decimal_from_float_arg_stepwise("quantity", x);
  FUZZ_CHECK(d.has_value() == stepwise.has_value(), json::format_double(x));
  if (!d) {
    FUZZ_CHECK(refused_naming(d.error(), "price") && (!std::isfinite(x) || std::fabs(x) >= 7.9e28),
               std::to_string(x));
    return;
  }
  const double shown = py::decimal_to_float(*d);
  FUZZ_CHECK(std::isfinite(shown), d->to_string());
  // The float field of a decimal made from a float is that float again, when the decimal kept
  // enough digits of it (tiny magnitudes keep few of their 28 fraction digits).
  if (x == 0 || std::fabs(x) >= 1e-9) {
    FUZZ_CHECK(shown == x, d->to_string() + " shown as " + json::format_double(shown));
    // So is the float carried over digit by digit, as the quantities of manufacturing take it.
    const double shown_stepwise = py::decimal_to_float(*stepwise);
    FUZZ_CHECK(shown_stepwise == x, stepwise->to_string() + " shown as " + json::format_double(shown_stepwise));
  }
  auto text = py::parse_decimal_arg("price", py::decimal_text(*d));
  FUZZ_CHECK(text && text->to_string() == d->to_string(), d->to_string());
}

}  // namespace

VELMORA_FUZZ_TARGET(converters, data) {
  velmora::fuzz::Input in(data);
  const std::uint8_t choice = in.byte();
  const double x = std::bit_cast<double>(in.u64());
  const std::string_view text = in.rest();
  const std::string owned(text);
  if (choice & 1) check_float(x);

  if (auto d = py::parse_decimal_arg("amount", text)) {
    auto back = py::parse_decimal_arg("amount", py::decimal_text(*d));
    FUZZ_CHECK(back && py::decimal_text(*back) == py::decimal_text(*d), printable(text));
    const double f = py::decimal_to_float(*d);
    FUZZ_CHECK(std::isfinite(f), printable(text));
  } else {
    FUZZ_CHECK(d.error().message() == "Invalid amount decimal", d.error().message());
  }

  auto id = py::parse_uuid_arg_detailed("product_id", text);
  auto plain_id = py::parse_uuid_arg("product_id", text);
  auto optional_id = py::parse_optional_uuid_arg("product_id", owned);
  auto filter_id = py::parse_uuid_filter_arg("product_id", owned);
  auto inline_id = py::parse_uuid_inline(text);
  FUZZ_CHECK(id.has_value() == plain_id.has_value() && id.has_value() == optional_id.has_value() &&
                 id.has_value() == filter_id.has_value() && id.has_value() == inline_id.has_value(),
             printable(text));
  if (id) {
    auto back = py::parse_uuid_inline(py::uuid_text(*id));
    FUZZ_CHECK(back && *back == *id && **optional_id == *id && **filter_id == *id, printable(text));
  } else {
    FUZZ_CHECK(refused_naming(id.error(), "product_id") &&
                   plain_id.error().message() == "Invalid product_id UUID" &&
                   filter_id.error().message() == "Invalid UUID for product_id" &&
                   inline_id.error().message() == "Invalid UUID",
               id.error().message());
  }

  if (auto date = py::parse_date_arg("due_date", text)) {
    auto back = py::parse_date_arg("due_date", py::date_text(*date));
    FUZZ_CHECK(back && *back == *date, printable(text));
  } else {
    FUZZ_CHECK(date.error().message() == "Invalid due_date date (expected YYYY-MM-DD)",
               date.error().message());
  }

  auto at = py::parse_optional_timestamp_arg("starts_at", owned);
  auto filter_at = py::parse_timestamp_filter_arg("starts_at", owned);
  FUZZ_CHECK(at.has_value() == filter_at.has_value(), printable(text));
  if (at) {
    FUZZ_CHECK(at->has_value() && *filter_at == *at, printable(text));
    const std::string shown = py::timestamp_to_rfc3339_text(**at);
    auto back = py::parse_optional_timestamp_arg("starts_at", shown);
    FUZZ_CHECK(back && *back == *at, shown);
  } else {
    FUZZ_CHECK(at.error().message() == "Invalid starts_at RFC 3339 timestamp" &&
                   filter_at.error().message() == "Invalid RFC 3339 timestamp for starts_at",
               at.error().message());
  }

  auto keys = (choice & 2) ? core::json::Keys::sorted : core::json::Keys::last_wins;
  if (auto value = py::parse_json_arg("metadata", text, keys)) {
    const std::string shown = py::json_to_text(*value);
    auto back = py::parse_json_arg("metadata", shown, keys);
    FUZZ_CHECK(back && *back == *value, shown);
    FUZZ_CHECK(py::json_to_text(*back) == shown, shown);
  } else {
    FUZZ_CHECK(value.error().message().starts_with("Invalid metadata JSON: "), value.error().message());
  }

  // Integer ids written as text: an optional sign, ASCII digits, the 32-bit range. Read
  // independently with from_chars (which takes no "+"), and written back to the same value.
  auto int_id = py::parse_int32_text_arg(text, "Invalid warehouse ID");
  std::string_view digits = text;
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  std::int32_t expected = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  const bool reads = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  FUZZ_CHECK(int_id.has_value() == reads, printable(text));
  if (int_id) {
    FUZZ_CHECK(*int_id == expected, printable(text));
    auto back = py::parse_int32_text_arg(std::to_string(*int_id), "Invalid warehouse ID");
    FUZZ_CHECK(back && *back == *int_id, printable(text));
  } else {
    FUZZ_CHECK(int_id.error().message() == "Invalid warehouse ID", int_id.error().message());
  }

  auto currency = py::parse_optional_currency_arg(owned);
  if (currency) {
    FUZZ_CHECK(currency->has_value(), printable(text));
    auto back = py::parse_optional_currency_arg(std::string((*currency)->as_str()));
    FUZZ_CHECK(back && *back == *currency, printable(text));
  } else {
    FUZZ_CHECK(currency.error().message() == "Invalid currency code", currency.error().message());
  }
}
