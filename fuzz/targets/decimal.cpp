// Fuzz target of the four decimal readers and the arithmetic on what they read: the input is
// "<choice byte><text a>|<text b>", the first text read by every reader and the two combined.
#include <bit>
#include <cmath>
#include <string>

#include "primitives/decimal.hpp"
#include "support.hpp"

using velmora::primitives::Decimal;
using velmora::primitives::DecimalErrorKind;
using velmora::primitives::RoundingStrategy;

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
