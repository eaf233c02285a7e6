// The code and symbol tables of Currency and its parser, the JSON of a currency list and the
// text forms of RoundingMode.
#include "core/models/finance/currency.hpp"

#include <array>
#include <ostream>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Keeps one table of currencies with code and symbol, and derives from it the full list, both
// lookups, the parser and the JSON form of a currency list. Lookups use the enumerator's value as
// the row index, which a compile-time check on the row order makes valid. Text comes in by two
// routes: parse_currency upper-cases before it compares, while the JSON reader takes exact codes.
// The rounding mode texts and their parser stand apart at the end, with one table for writing and
// another for reading.
struct CurrencyInfo {
    Currency currency;
    std::string_view code;
    std::string_view symbol;
};

// Codes are distinct but symbols are not: "$" stands for USD and MXN, "¥" for JPY and CNY, "kr"
// for three currencies. A symbol therefore can't be mapped back to a currency.
constexpr std::array<CurrencyInfo, kCurrencyCount> kCurrencies = {{
    {Currency::Usd, "USD", "$"},    {Currency::Eur, "EUR", "€"},   {Currency::Gbp, "GBP", "£"},
    {Currency::Jpy, "JPY", "¥"},    {Currency::Cad, "CAD", "C$"},  {Currency::Aud, "AUD", "A$"},
    {Currency::Chf, "CHF", "CHF"},  {Currency::Cny, "CNY", "¥"},   {Currency::Hkd, "HKD", "HK$"},
    {Currency::Sgd, "SGD", "S$"},   {Currency::Sek, "SEK", "kr"},  {Currency::Nok, "NOK", "kr"},
    {Currency::Dkk, "DKK", "kr"},   {Currency::Nzd, "NZD", "NZ$"}, {Currency::Mxn, "MXN", "$"},
    {Currency::Inr, "INR", "₹"},    {Currency::Brl, "BRL", "R$"},  {Currency::Krw, "KRW", "₩"},
    {Currency::Zar, "ZAR", "R"},    {Currency::Rub, "RUB", "₽"},   {Currency::Try, "TRY", "₺"},
    {Currency::Pln, "PLN", "zł"},   {Currency::Thb, "THB", "฿"},   {Currency::Idr, "IDR", "Rp"},
    {Currency::Myr, "MYR", "RM"},   {Currency::Php, "PHP", "₱"},   {Currency::Czk, "CZK", "Kč"},
    {Currency::Ils, "ILS", "₪"},    {Currency::Aed, "AED", "د.إ"}, {Currency::Sar, "SAR", "﷼"},
    {Currency::Twd, "TWD", "NT$"},  {Currency::Vnd, "VND", "₫"},   {Currency::Btc, "BTC", "₿"},
    {Currency::Eth, "ETH", "Ξ"},    {Currency::Usdc, "USDC", "USDC"}, {Currency::Usdt, "USDT", "USDT"},
}};

// Also catches a missing row: the array would be filled up with a zero-valued last entry, whose
// currency is Usd (0) at index 35, and the comparison fails.
constexpr bool table_in_declaration_order() {
    for (std::size_t i = 0; i < kCurrencies.size(); ++i)
        if (static_cast<std::size_t>(kCurrencies[i].currency) != i) return false;
    return true;
}
// Stops the build when a row is out of place; otherwise currency_code and currency_symbol would
// return another currency's texts.
static_assert(table_in_declaration_order());

constexpr std::array<Currency, kCurrencyCount> make_all() {
    std::array<Currency, kCurrencyCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kCurrencies[i].currency;
    return all;
}
// Has static storage, so the span that all_currencies returns stays valid for the whole program.
constexpr std::array<Currency, kCurrencyCount> kAll = make_all();

// The cast matters where char is signed: the bytes of "€" would be negative there and pass as
// below 0x80.
bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::span<const Currency> all_currencies() { return kAll; }

// The value must be a declared enumerator, since the index is not checked. The view points to a
// string literal and does not expire.
std::string_view currency_code(Currency currency) {
    return kCurrencies[static_cast<std::size_t>(currency)].code;
}

std::string_view currency_symbol(Currency currency) {
    return kCurrencies[static_cast<std::size_t>(currency)].symbol;
}

std::expected<Currency, std::string> parse_currency(std::string_view text) {
    // Full upper-casing matters only beyond ASCII, where a letter such as "ſ" (long s)
    // upper-cases to "S"; plain ASCII text takes the cheap path.
    const std::string upper = is_ascii(text) ? to_ascii_upper(text) : to_upper(text);
    // The length is taken after upper-casing because that can change the byte count: "uſd" is four
    // bytes and becomes the three-byte "USD". Texts of any other length, the empty one included,
    // skip the search.
    if (upper.size() == 3 || upper.size() == 4) {
        for (const auto& info : kCurrencies)
            if (info.code == upper) return info.currency;
    }
    return std::unexpected("Unknown currency code: " + std::string(text));
}

std::ostream& operator<<(std::ostream& os, Currency currency) { return os << currency_code(currency); }

// The codes are plain letters, so they go between the quotes without escaping.
std::string currency_list_json(std::span<const Currency> currencies) {
    std::string out = "[";
    for (std::size_t i = 0; i < currencies.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += currency_code(currencies[i]);
        out += '"';
    }
    out += ']';
    return out;
}

json::Result<std::vector<Currency>> parse_currency_list_json(std::string_view text) {
    // Built once, on the first call, in table order, so the index that read_variant returns is
    // also the row in kCurrencies.
    static const std::array<std::string_view, kCurrencyCount> names = [] {
        std::array<std::string_view, kCurrencyCount> n{};
        for (std::size_t i = 0; i < n.size(); ++i) n[i] = kCurrencies[i].code;
        return n;
    }();
    json::Reader r(text);
    std::vector<Currency> out;
    if (auto st = r.begin_array(); !st) return std::unexpected(std::move(st.error()));
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        // No further element ends the loop; for "[]" this happens at once and the result is an
        // empty list.
        if (!*more) break;
        // Exact names only: the lenient upper-casing of parse_currency is for column text.
        auto first = r.peek_value();
        if (!first) return std::unexpected(std::move(first.error()));
        // Looks at the first character before reading, so that an element such as 1 or null is
        // reported as a wrong type and not as an unknown name.
        if (*first != '"') return std::unexpected(r.invalid_type("enum Currency"));
        auto index = r.read_variant(names);
        if (!index) return std::unexpected(std::move(index.error()));
        // Order and repeats are kept: ["EUR","EUR"] gives two entries.
        out.push_back(kCurrencies[*index].currency);
    }
    if (auto st = r.end_array(); !st) return std::unexpected(std::move(st.error()));
    if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
    return out;
}

namespace {

// Follows the declaration order of RoundingMode, where HalfEven comes last; moving "half_even"
// next to the other half modes would shift the texts of Up and Down.
constexpr std::array<std::string_view, 5> kRoundingModeTexts{"half_up", "half_down", "up", "down", "half_even"};

// The parser sees this table alone, so the written forms are listed here beside the aliases. A new
// mode needs an entry in both tables, or its stored text could not be read back.
constexpr std::array<EnumSpelling<RoundingMode>, 13> kRoundingModeSpellings{{
    {"half_up", RoundingMode::HalfUp},
    {"half-up", RoundingMode::HalfUp},
    {"halfup", RoundingMode::HalfUp},
    {"half_down", RoundingMode::HalfDown},
    {"half-down", RoundingMode::HalfDown},
    {"halfdown", RoundingMode::HalfDown},
    {"half_even", RoundingMode::HalfEven},
    {"half-even", RoundingMode::HalfEven},
    {"halfeven", RoundingMode::HalfEven},
    {"bankers", RoundingMode::HalfEven},
    {"bankers_rounding", RoundingMode::HalfEven},
    {"up", RoundingMode::Up},
    {"down", RoundingMode::Down},
}};

}  // namespace

std::string_view rounding_mode_text(RoundingMode mode) { return enum_text(kRoundingModeTexts, mode); }

std::expected<RoundingMode, std::string> parse_rounding_mode(std::string_view text) {
    // Trimming applies to the lookup only: " Bankers " gives HalfEven, while a failure quotes the
    // text with its spaces.
    if (auto mode = parse_enum_spelling(kRoundingModeSpellings, trim(text))) return *mode;
    return std::unexpected("Unknown rounding mode: " + std::string(text));
}

}  // namespace velmora::core
