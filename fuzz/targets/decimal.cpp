// Fuzz target of the four decimal readers and the arithmetic on what they read: the input is
// "<choice byte><text a>|<text b>", the first text read by every reader and the two combined.
#include <algorithm>
#include <bit>
#include <optional>
#include <cmath>
#include <string>

#include "primitives/decimal.hpp"
#include "support.hpp"

using velmora::primitives::Decimal;
using velmora::primitives::DecimalErrorKind;
using velmora::primitives::RoundingStrategy;
using velmora::fuzz::printable;

namespace {

bool same_bits(const Decimal& a, const Decimal& b) {
  return a.coefficient_lo() == b.coefficient_lo() && a.coefficient_hi() == b.coefficient_hi() &&
         a.scale() == b.scale() && a.is_sign_negative() == b.is_sign_negative();
}

// What every decimal, however it was made, must satisfy.
void check_value(const Decimal& d) {
  FUZZ_CHECK(d.scale() <= Decimal::kMaxScale, d.to_string());
  const std::string text = d.to_string();
  // The canonical text reads back strictly as the same coefficient, scale and sign.
  auto back = Decimal::parse(text);
  FUZZ_CHECK(back.has_value(), text);
  FUZZ_CHECK(same_bits(*back, d), text + " read back as " + back->to_string());
  FUZZ_CHECK(back->to_string() == text, text);
  const Decimal n = d.normalized();
  FUZZ_CHECK(n == d && n.hash() == d.hash(), text + " normalized " + n.to_string());
  FUZZ_CHECK(d.negate().negate() == d && d.abs() >= Decimal(), text);
  FUZZ_CHECK(std::isfinite(d.to_double()), text);
  if (auto i = d.to_int64()) FUZZ_CHECK(Decimal::from_int64(*i) == d.trunc(), text);
}

void check_rounding(const Decimal& d, unsigned places, RoundingStrategy strategy) {
  const Decimal r = d.round_dp(places, strategy);
  if (d.scale() <= places) {
    FUZZ_CHECK(same_bits(r, d) || (d.is_zero() && r.is_zero()), d.to_string());
    return;
  }
  FUZZ_CHECK(r.scale() == places, d.to_string() + " -> " + r.to_string());
  auto rescaled = d.rescale(places, strategy);
  FUZZ_CHECK(rescaled.has_value() && *rescaled == r, d.to_string());
  // The rounded value lies within one unit of the last kept place.
  auto diff = d.checked_sub(r);
  FUZZ_CHECK(diff.has_value(), d.to_string());
  auto unit = Decimal::from_scaled(1, places);
  FUZZ_CHECK(diff->abs() < *unit, d.to_string() + " -> " + r.to_string());
  check_value(r);
}

void check_arithmetic(const Decimal& a, const Decimal& b) {
  const std::string ab = a.to_string() + " and " + b.to_string();
  FUZZ_CHECK(((a <=> b) == 0) == (a == b), ab);
  if (a == b) FUZZ_CHECK(a.hash() == b.hash(), ab);

  auto sum = a.checked_add(b);
  auto sum2 = b.checked_add(a);
  FUZZ_CHECK(sum.has_value() == sum2.has_value(), ab);
  if (sum) {
    FUZZ_CHECK(same_bits(*sum, *sum2) || (sum->is_zero() && sum2->is_zero()), ab);
    check_value(*sum);
    if (sum->scale() == std::max(a.scale(), b.scale())) {  // exact: no digits were dropped
      auto back = sum->checked_sub(b);
      FUZZ_CHECK(back.has_value() && *back == a, ab);
    }
  }
  auto difference = a.checked_sub(b);
  if (difference) {
    check_value(*difference);
    if (difference->scale() == std::max(a.scale(), b.scale())) {
      FUZZ_CHECK(difference->is_zero() == (a == b), ab);
      FUZZ_CHECK(difference->is_negative() == (a < b), ab);
    }
  }

  auto product = a.checked_mul(b);
  auto product2 = b.checked_mul(a);
  FUZZ_CHECK(product.has_value() == product2.has_value(), ab);
  if (product) {
    FUZZ_CHECK(*product == *product2, ab);
    check_value(*product);
    if (product->scale() == a.scale() + b.scale() && !b.is_zero()) {
      auto back = product->checked_div(b);
      FUZZ_CHECK(back.has_value() && *back == a, ab + " product " + product->to_string());
    }
  }

  auto quotient = a.checked_div(b);
  if (b.is_zero()) {
    FUZZ_CHECK(!quotient && quotient.error().kind == DecimalErrorKind::DivisionByZero, ab);
  } else if (quotient) {
    check_value(*quotient);
  }
}

void check_double(double x) {
  auto exact = Decimal::from_double_exact(x);
  if (exact) {
    check_value(*exact);
    // With 19 or more significant digits kept, the nearest double is the one given.
    if (x == 0 || std::fabs(x) >= 1e-9) {
      FUZZ_CHECK(exact->to_double() == x, exact->to_string());
      FUZZ_CHECK(std::signbit(exact->to_double()) == std::signbit(x), exact->to_string());
    }
  } else {
    FUZZ_CHECK(!std::isfinite(x) || std::fabs(x) >= 7.9e28, std::to_string(x));
  }
  auto shortened = Decimal::from_double_shortened(x);
  FUZZ_CHECK(shortened.has_value() == exact.has_value(), std::to_string(x));
  if (shortened) check_value(*shortened);
}

// ---- An independent reading of plain decimal text, on digit strings ----------------------

constexpr std::string_view kMaxCoefficient = "79228162514264337593543950335";  // 2^96 - 1

bool at_most_max(std::string_view digits) {
  return digits.size() < kMaxCoefficient.size() ||
         (digits.size() == kMaxCoefficient.size() && digits <= kMaxCoefficient);
}

std::string strip_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

std::string plus_one(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// The canonical text of sign, integer digits and fraction digits as the reader must give it:
// as many fraction digits as the 96-bit coefficient holds (at most 28), the last rounded half
// to even; none when even the integer part does not fit.
std::optional<std::string> expected_text(bool negative, std::string_view int_digits, std::string_view frac) {
  const std::string whole = strip_zeros(int_digits);
  if (!at_most_max(whole)) return std::nullopt;
  const bool all_zero = whole == "0" && frac.find_first_not_of('0') == std::string_view::npos;
  for (std::size_t keep = std::min<std::size_t>(frac.size(), Decimal::kMaxScale) + 1; keep-- > 0;) {
    std::string c = strip_zeros(std::string(whole) + std::string(frac.substr(0, keep)));
    if (keep < frac.size()) {
      const char next = frac[keep];
      const bool sticky = frac.find_first_not_of('0', keep + 1) != std::string_view::npos;
      const bool odd = ((c.back() - '0') & 1) != 0;
      if (next > '5' || (next == '5' && (sticky || odd))) c = strip_zeros(plus_one(c));
    }
    if (!at_most_max(c)) continue;
    std::string out = (negative && (c != "0" || all_zero)) ? "-" : "";
    if (c.size() < keep + 1) c.insert(0, keep + 1 - c.size(), '0');
    out += c.substr(0, c.size() - keep);
    if (keep > 0) out += "." + c.substr(c.size() - keep);
    return out;
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The strict reader against the independent reading: the same texts accepted, the same value.
void check_strict_oracle(std::string_view text, const std::expected<Decimal, velmora::primitives::DecimalError>& got) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  const std::size_t point = body.find('.');
  const std::string_view int_digits = body.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view{} : body.substr(point + 1);
  const bool well_formed = !int_digits.empty() && all_digits(int_digits) &&
                           (point == std::string_view::npos || (!frac.empty() && all_digits(frac)));
  if (!well_formed) {
    FUZZ_CHECK(!got, printable(text) + " read as " + got->to_string());
    return;
  }
  const auto want = expected_text(negative, int_digits, frac);
  if (!want) {
    FUZZ_CHECK(!got && got.error().kind == DecimalErrorKind::TooLarge, printable(text));
    return;
  }
  FUZZ_CHECK(got.has_value(), printable(text) + " refused: " + std::string(got.error().message()));
  FUZZ_CHECK(got->to_string() == *want, printable(text) + " read as " + got->to_string() + ", not " + *want);
}

// The lenient plain reader's value, where it accepts: the strict reading of the same digits
// without separators, a missing side of the point being no digits.
void check_lenient_oracle(std::string_view text, const Decimal& got) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  std::string cleaned;
  for (char c : body)
    if (c != '_') cleaned.push_back(c);
  const std::size_t point = cleaned.find('.');
  const std::string int_digits = cleaned.substr(0, point);
  const std::string frac = point == std::string::npos ? std::string() : cleaned.substr(point + 1);
  const auto want = expected_text(negative, int_digits, frac);
  FUZZ_CHECK(want && got.to_string() == *want,
             printable(text) + " read as " + got.to_string() + ", not " + want.value_or("a refusal"));
}

}  // namespace

VELMORA_FUZZ_TARGET(decimal, data) {
  velmora::fuzz::Input in(data);
  const std::uint8_t choice = in.byte();
  if (choice & 0x80) check_double(std::bit_cast<double>(in.u64()));
  const std::string_view text_a = in.until('|');
  const std::string_view text_b = in.rest();
  const std::string a_str(text_a);

  auto strict = Decimal::parse(text_a);
  auto trimmed = Decimal::parse_trimmed(text_a);
  auto plain = Decimal::parse_lenient_plain(text_a);
  auto lenient = Decimal::parse_lenient(text_a);
  check_strict_oracle(text_a, strict);
  if (plain) check_lenient_oracle(text_a, *plain);
  // Each reader accepts at least what the stricter one accepts, with the same result.
  if (strict) {
    check_value(*strict);
    FUZZ_CHECK(trimmed && same_bits(*trimmed, *strict), a_str);
    FUZZ_CHECK(plain && same_bits(*plain, *strict), a_str);
  }
  if (trimmed) check_value(*trimmed);
  if (plain) {
    check_value(*plain);
    FUZZ_CHECK(lenient && same_bits(*lenient, *plain), a_str);
  } else if (!lenient) {
    FUZZ_CHECK(lenient.error() == plain.error(), a_str);
  }
  if (lenient) check_value(*lenient);

  auto a = lenient ? lenient : trimmed;
  if (!a) return;
  static constexpr RoundingStrategy kStrategies[] = {
      RoundingStrategy::HalfEven,         RoundingStrategy::HalfAwayFromZero,
      RoundingStrategy::HalfTowardZero,   RoundingStrategy::TowardZero,
      RoundingStrategy::AwayFromZero,     RoundingStrategy::ToNegativeInfinity,
      RoundingStrategy::ToPositiveInfinity};
  check_rounding(*a, choice % 29, kStrategies[(choice >> 5) % 7]);

  auto b = Decimal::parse_lenient(text_b);
  if (b) check_arithmetic(*a, *b);
}
