// The code and symbol tables of Currency and its parser.
#include "core/models/currency.hpp"

#include <array>
#include <ostream>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Keeps one constexpr table row per Currency and answers the lookups and the parser from it. An
// enumerator's value is its row index, so the code and symbol lookups index directly, while
// parsing scans the codes. A compile-time check ties row order to the enumeration, and the list of
// all currencies is derived from the rows, so both follow the table when a currency is added.
struct CurrencyInfo {
    Currency currency;
    std::string_view code;
    std::string_view symbol;
};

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

// A row omitted at the end is value-initialised to Usd, whose value 0 does not equal index 35, so
// a short table fails the build just as two swapped rows do.
constexpr bool table_in_declaration_order() {
    for (std::size_t i = 0; i < kCurrencies.size(); ++i)
        if (static_cast<std::size_t>(kCurrencies[i].currency) != i) return false;
    return true;
}
static_assert(table_in_declaration_order());

constexpr std::array<Currency, kCurrencyCount> make_all() {
    std::array<Currency, kCurrencyCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kCurrencies[i].currency;
    return all;
}
constexpr std::array<Currency, kCurrencyCount> kAll = make_all();

bool is_ascii(std::string_view text) {
    // Plain char may be signed, so a UTF-8 byte such as 0xC5 would compare as negative without the
    // cast and pass for ASCII.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::span<const Currency> all_currencies() { return kAll; }

std::string_view currency_code(Currency currency) {
    // The index is not range-checked; the argument must be a declared enumerator.
    return kCurrencies[static_cast<std::size_t>(currency)].code;
}

std::string_view currency_symbol(Currency currency) {
    return kCurrencies[static_cast<std::size_t>(currency)].symbol;
}

std::expected<Currency, std::string> parse_currency(std::string_view text) {
    // Full upper-casing matters only beyond ASCII, where a letter such as "ſ" (long s)
    // upper-cases to "S"; plain ASCII text takes the cheap path.
    const std::string upper = is_ascii(text) ? to_ascii_upper(text) : to_upper(text);
    // The length is taken after upper-casing because the mapping can change the byte count: "uſd"
    // has four bytes, its upper case "USD" three.
    if (upper.size() == 3 || upper.size() == 4) {
        for (const auto& info : kCurrencies)
            if (info.code == upper) return info.currency;
    }
    return std::unexpected("Unknown currency code: " + std::string(text));
}

std::ostream& operator<<(std::ostream& os, Currency currency) { return os << currency_code(currency); }

}  // namespace velmora::core
