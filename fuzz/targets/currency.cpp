// Fuzz target of the two currency readers: the open three-letter code of records and columns,
// and the closed list of the store's currencies with its Unicode upper-casing.
#include <string>

#include "core/models/finance/currency.hpp"
#include "core/validation.hpp"
#include "primitives/currency.hpp"
#include "support.hpp"

using velmora::fuzz::printable;
namespace core = velmora::core;
namespace primitives = velmora::primitives;

VELMORA_FUZZ_TARGET(currency, text) {
  auto code = primitives::parse_currency_code(text);
  if (code) {
    const std::string_view letters = code->as_str();
    FUZZ_CHECK(text.size() == 3 && letters.size() == 3, printable(text));
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = text[i];
      const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      FUZZ_CHECK(letters[i] == upper && upper >= 'A' && upper <= 'Z', printable(text));
    }
    auto again = primitives::parse_currency_code(letters);
    FUZZ_CHECK(again && *again == *code, printable(text));
    FUZZ_CHECK(core::validate_currency_code(letters).has_value(), printable(text));
  } else {
    const auto& e = code.error();
    FUZZ_CHECK((e.kind == primitives::CurrencyCodeError::Kind::InvalidLength) == (text.size() != 3),
               printable(text));
    if (e.kind == primitives::CurrencyCodeError::Kind::InvalidLength)
      FUZZ_CHECK(e.length == text.size(), printable(text));
    FUZZ_CHECK(!e.message().empty() && !e.debug_string().empty(), printable(text));
  }
  // What the strict validator lets through is a code already in its stored form.
  if (core::validate_currency_code(text)) FUZZ_CHECK(code && code->as_str() == text, printable(text));

  auto known = core::parse_currency(text);
  if (known) {
    const std::string_view name = core::currency_code(*known);
    auto again = core::parse_currency(name);
    FUZZ_CHECK(again && *again == *known, printable(text));
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    auto from_lower = core::parse_currency(lower);
    FUZZ_CHECK(from_lower && *from_lower == *known, printable(text));
  } else {
    FUZZ_CHECK(known.error() == "Unknown currency code: " + std::string(text), printable(text));
  }
}
