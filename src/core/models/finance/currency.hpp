// The closed list of the 36 currencies that the store's currency settings know, with their
// code texts and symbols; the store's rounding preference; and the records of exchange rates,
// conversions and the store currency settings. Not the open currency code of records and
// columns (primitives::CurrencyCode), which accepts any three letters, nor their storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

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

// The JSON of a currency list: a compact array of codes in list order (["USD","EUR"], []).
std::string currency_list_json(std::span<const Currency> currencies);
// Reading it back is stricter than parse_currency: each element must be a code string in upper
// case ("usd" is an unknown variant); the JSON reader's positioned error otherwise.
json::Result<std::vector<Currency>> parse_currency_list_json(std::string_view text);

// The store's rounding preference. It is stored and returned only: nothing rounds by it.
enum class RoundingMode : std::uint8_t { HalfUp, HalfDown, Up, Down, HalfEven };

// "half_up", "half_down", "up", "down", "half_even".
std::string_view rounding_mode_text(RoundingMode mode);
// The stored form: Unicode white space trimmed at both ends, A-Z folded, then one of the words
// or the aliases ("half-up", "halfup", "bankers", "bankers_rounding", ...). The failure is
// "Unknown rounding mode: " followed by the text as given, untrimmed.
std::expected<RoundingMode, std::string> parse_rounding_mode(std::string_view text);

inline constexpr std::string_view kCurrencyTypeName = "velmora_core::models::currency::Currency";
inline constexpr std::string_view kRoundingModeTypeName = "velmora_core::models::currency::RoundingMode";

// One unit of `base_currency` is worth `rate` units of `quote_currency`. Computed records carry
// the source "identity" (a currency to itself) or "inverse:" + the stored source.
struct ExchangeRate {
    Uuid id;
    Currency base_currency = Currency::Usd;
    Currency quote_currency = Currency::Usd;
    primitives::Decimal rate;
    std::string source;
    Timestamp rate_at;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const ExchangeRate&, const ExchangeRate&) = default;
};

// Nothing is validated: a rate of zero or below and a base equal to the quote are stored.
struct SetExchangeRateInput {
    Currency base_currency = Currency::Usd;
    Currency quote_currency = Currency::Usd;
    primitives::Decimal rate;
    std::optional<std::string> source;  // "manual" when absent
};

struct ConvertCurrencyInput {
    primitives::Decimal amount;
    Currency from_currency = Currency::Usd;
    Currency to_currency = Currency::Usd;
};

// `converted_amount` is the exact product, never rounded; `inverse_rate` is 0 for a rate of 0.
struct ConversionResult {
    primitives::Decimal original_amount;
    Currency original_currency = Currency::Usd;
    primitives::Decimal converted_amount;
    Currency target_currency = Currency::Usd;
    primitives::Decimal rate;
    primitives::Decimal inverse_rate;
    Timestamp rate_at;
};

// No rule ties the fields together: the base need not be enabled, the list may be empty or
// repeat a currency. The defaults are those of a store without a settings row.
struct StoreCurrencySettings {
    Currency base_currency = Currency::Usd;
    std::vector<Currency> enabled_currencies{Currency::Usd, Currency::Eur, Currency::Gbp};
    bool auto_convert = true;
    RoundingMode rounding_mode = RoundingMode::HalfUp;

    friend bool operator==(const StoreCurrencySettings&, const StoreCurrencySettings&) = default;
};

// Base then quote code order; 500 rows when no limit, never more than 1000.
struct ExchangeRateFilter {
    std::optional<Currency> base_currency;
    std::optional<Currency> quote_currency;
    std::optional<Timestamp> since;  // rate_at at or after this instant
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct CurrencyPair {
    Currency base;
    Currency quote;
};

}  // namespace velmora::core
