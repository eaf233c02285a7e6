// The closed list of the 36 currencies that the store's currency settings know, with their
// code texts and symbols. Not the open currency code of records and columns
// (primitives::CurrencyCode), which accepts any three letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

// The order is fixed (it is the variant index); stored data uses only the code text.
enum class Currency : std::uint8_t {
    Usd, Eur, Gbp, Jpy, Cad, Aud, Chf, Cny, Hkd, Sgd, Sek, Nok,
    Dkk, Nzd, Mxn, Inr, Brl, Krw, Zar, Rub, Try, Pln, Thb, Idr,
    Myr, Php, Czk, Ils, Aed, Sar, Twd, Vnd, Btc, Eth, Usdc, Usdt,
};

inline constexpr std::size_t kCurrencyCount = 36;

// All 36 in declaration order.
std::span<const Currency> all_currencies();

// The code text, which is also the display and JSON form: "USD", ..., "USDC", "USDT" (the
// two stablecoins have four letters, so not every Currency is a valid CurrencyCode).
std::string_view currency_code(Currency currency);
// The UTF-8 symbol put before a formatted amount: "$", "€", "kr", "CHF", ...
std::string_view currency_symbol(Currency currency);

// Upper-cases the whole text (full Unicode mapping) and matches it against the codes;
// nothing is trimmed. The failure is "Unknown currency code: " followed by the text as
// given, for callers to embed in their own errors.
std::expected<Currency, std::string> parse_currency(std::string_view text);

std::ostream& operator<<(std::ostream& os, Currency currency);

}  // namespace velmora::core
