// Currency codes (any three ASCII letters) and the closed Currency list with its codes,
// symbols and parser.
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <sstream>
#include <string>
#include <unordered_set>

#include "core/models/finance/currency.hpp"
#include "primitives/currency.hpp"

namespace {

using velmora::core::Currency;
using velmora::primitives::CurrencyCode;
using velmora::primitives::CurrencyCodeError;
using velmora::primitives::parse_currency_code;

// ---- CurrencyCode --------------------------------------------------------------------

struct CodeCase {
    const char* text;
    const char* expected;  // the code, or "error: " and the message
};
// GoogleTest prints a failing parameter through this operator. Without it, the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << '"' << c.text << '"'; }

class ParseCurrencyCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ParseCurrencyCode, UpperCasesLettersAndRefusesTheRest) {
    const auto r = parse_currency_code(GetParam().text);
    // Success and failure are folded into one text so that a single comparison covers both. The
    // "error: " prefix cannot be mistaken for a three-letter code.
    EXPECT_EQ(r ? std::string(r->as_str()) : "error: " + r.error().message(), GetParam().expected);
}

// The length is checked before the letters: " USD" has four bytes and fails on length, while " US"
// has three and fails on the space. A single "€" is three bytes in UTF-8, so it also gets as far
// as the letter check. "@" and "[" are the ASCII neighbours of "A" and "Z" and catch a range test
// that is off by one. "XYZ" passes, because no list of known currencies is consulted.
INSTANTIATE_TEST_SUITE_P(
    Currency, ParseCurrencyCode,
    ::testing::Values(
        CodeCase{"USD", "USD"}, CodeCase{"usd", "USD"}, CodeCase{"uSd", "USD"}, CodeCase{"eur", "EUR"},
        CodeCase{"XYZ", "XYZ"}, CodeCase{"zzz", "ZZZ"},
        CodeCase{"", "error: currency code must be exactly 3 characters, got 0"},
        CodeCase{"gb", "error: currency code must be exactly 3 characters, got 2"},
        CodeCase{"USDC", "error: currency code must be exactly 3 characters, got 4"},
        CodeCase{" USD", "error: currency code must be exactly 3 characters, got 4"},
        // Length counts bytes: three euro signs are 9 bytes, two "Å" are 4.
        CodeCase{"€€€", "error: currency code must be exactly 3 characters, got 9"},
        CodeCase{"ÅÅ", "error: currency code must be exactly 3 characters, got 4"},
        CodeCase{"€", "error: currency code must contain only ASCII letters"},
        CodeCase{"US1", "error: currency code must contain only ASCII letters"},
        CodeCase{"U-S", "error: currency code must contain only ASCII letters"},
        CodeCase{" US", "error: currency code must contain only ASCII letters"},
        CodeCase{"US ", "error: currency code must contain only ASCII letters"},
        CodeCase{"U@D", "error: currency code must contain only ASCII letters"},
        CodeCase{"U[D", "error: currency code must contain only ASCII letters"}),
                         velmora::test::PrintedName());

// The debug form is separate from message(): it gives the variant's name and, for a wrong length,
// the number of bytes found.
TEST(CurrencyCodeError, DebugFormNamesTheVariant) {
    EXPECT_EQ(parse_currency_code("USDC").error(), CurrencyCodeError::invalid_length(4));
    EXPECT_EQ(parse_currency_code("USDC").error().debug_string(), "InvalidLength(4)");
    EXPECT_EQ(parse_currency_code("U1D").error(), CurrencyCodeError::invalid_characters());
    EXPECT_EQ(parse_currency_code("U1D").error().debug_string(), "InvalidCharacters");
}

TEST(CurrencyCode, TextFormIgnoresStreamWidth) {
    const CurrencyCode usd = *parse_currency_code("usd");
    EXPECT_EQ(velmora::primitives::currency_code_as_str(usd), "USD");
    std::ostringstream os;
    // A plain string insertion would pad the code to eight characters. The operator for codes
    // writes the three letters alone.
    os.width(8);
    os << usd;
    EXPECT_EQ(os.str(), "USD");
}

TEST(CurrencyCode, ComparesAndHashesByLetters) {
    // Being constexpr, this also checks that a literal code can be built at compile time.
    constexpr CurrencyCode usd = CurrencyCode::literal("USD");
    EXPECT_EQ(usd, *parse_currency_code("usd"));
    EXPECT_NE(usd, *parse_currency_code("EUR"));
    EXPECT_LT(*parse_currency_code("EUR"), usd);
    // "Usd" is upper-cased while parsing and so equals the first entry. Three insertions leave two
    // elements, which needs equal codes to have equal hashes.
    std::unordered_set<CurrencyCode> set{usd, *parse_currency_code("Usd"), *parse_currency_code("gbp")};
    EXPECT_EQ(set.size(), 2u);
}

// ---- Currency ------------------------------------------------------------------------

struct CurrencyRow {
    Currency currency;
    const char* code;
    // Symbols are not unique: USD and MXN share "$", JPY and CNY share "¥". A symbol therefore
    // cannot be turned back into one currency.
    const char* symbol;
};

// The order of the rows matters: each position must equal the numeric value of its enumerator and
// the position in all_currencies(). A new currency has to go in at the matching place here.
constexpr CurrencyRow kTable[] = {
    {Currency::Usd, "USD", "$"},   {Currency::Eur, "EUR", "€"},    {Currency::Gbp, "GBP", "£"},
    {Currency::Jpy, "JPY", "¥"},   {Currency::Cad, "CAD", "C$"},   {Currency::Aud, "AUD", "A$"},
    {Currency::Chf, "CHF", "CHF"}, {Currency::Cny, "CNY", "¥"},    {Currency::Hkd, "HKD", "HK$"},
    {Currency::Sgd, "SGD", "S$"},  {Currency::Sek, "SEK", "kr"},   {Currency::Nok, "NOK", "kr"},
    {Currency::Dkk, "DKK", "kr"},  {Currency::Nzd, "NZD", "NZ$"},  {Currency::Mxn, "MXN", "$"},
    {Currency::Inr, "INR", "₹"},   {Currency::Brl, "BRL", "R$"},   {Currency::Krw, "KRW", "₩"},
    {Currency::Zar, "ZAR", "R"},   {Currency::Rub, "RUB", "₽"},    {Currency::Try, "TRY", "₺"},
    {Currency::Pln, "PLN", "zł"},  {Currency::Thb, "THB", "฿"},    {Currency::Idr, "IDR", "Rp"},
    {Currency::Myr, "MYR", "RM"},  {Currency::Php, "PHP", "₱"},    {Currency::Czk, "CZK", "Kč"},
    {Currency::Ils, "ILS", "₪"},   {Currency::Aed, "AED", "د.إ"},  {Currency::Sar, "SAR", "﷼"},
    {Currency::Twd, "TWD", "NT$"}, {Currency::Vnd, "VND", "₫"},    {Currency::Btc, "BTC", "₿"},
    {Currency::Eth, "ETH", "Ξ"},   {Currency::Usdc, "USDC", "USDC"}, {Currency::Usdt, "USDT", "USDT"},
};

// The parameter is the row's index and not the row, because the position itself is one of the
// things compared.
class CurrencyTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CurrencyTable, CodeSymbolOrderAndParse) {
    const CurrencyRow& row = kTable[GetParam()];
    EXPECT_EQ(static_cast<std::size_t>(row.currency), GetParam());
    EXPECT_EQ(velmora::core::all_currencies()[GetParam()], row.currency);
    EXPECT_EQ(velmora::core::currency_code(row.currency), row.code);
    EXPECT_EQ(velmora::core::currency_symbol(row.currency), row.symbol);
    std::ostringstream os;
    // Streaming a currency gives its code, not its symbol.
    os << row.currency;
    EXPECT_EQ(os.str(), row.code);
    EXPECT_EQ(velmora::core::parse_currency(row.code), row.currency);
}

// The code serves as the test name, since GoogleTest wants names that are unique and alphanumeric,
// which symbols are not. The end of the range is exclusive, so the indexes run from 0 to 35.
INSTANTIATE_TEST_SUITE_P(Currency, CurrencyTable, ::testing::Range<std::size_t>(0, std::size(kTable)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(kTable[info.param].code); });

// The test above visits only the rows of kTable, so a currency added to the list but not to the
// table would pass it unnoticed. The two counts catch that.
TEST(CurrencyTable, HasExactlyThirtySixCurrencies) {
    EXPECT_EQ(velmora::core::all_currencies().size(), 36u);
    EXPECT_EQ(std::size(kTable), 36u);
}

struct CurrencyParseCase {
    const char* text;
    const char* expected;  // the code, or the failure message
};
std::ostream& operator<<(std::ostream& os, const CurrencyParseCase& c) { return os << '"' << c.text << '"'; }

class ParseCurrency : public ::testing::TestWithParam<CurrencyParseCase> {};

// The error of this parser is a plain string, so it is compared directly, without message().
TEST_P(ParseCurrency, UpperCasesWholeTextWithoutTrimming) {
    const auto r = velmora::core::parse_currency(GetParam().text);
    EXPECT_EQ(r ? std::string(velmora::core::currency_code(*r)) : r.error(), GetParam().expected);
}

// Here the code must belong to the closed list: "XYZ" is refused although parse_currency_code
// takes it, and the four-letter "usdc" is accepted although that parser refuses it. The message
// repeats the input unchanged, so "usd " keeps its lower case and trailing space, and " USD"
// leaves two spaces after the colon. Upper-casing only ASCII letters would make the long s case
// fail.
INSTANTIATE_TEST_SUITE_P(
    Currency, ParseCurrency,
    ::testing::Values(
        CurrencyParseCase{"usd", "USD"}, CurrencyParseCase{"Eur", "EUR"}, CurrencyParseCase{"usdc", "USDC"},
        CurrencyParseCase{"UsDt", "USDT"},
        // Full Unicode upper-casing: the long s upper-cases to "S".
        CurrencyParseCase{"u\u017fd", "USD"},
        CurrencyParseCase{"XYZ", "Unknown currency code: XYZ"},
        CurrencyParseCase{"usd ", "Unknown currency code: usd "},
        CurrencyParseCase{" USD", "Unknown currency code:  USD"},
        CurrencyParseCase{"", "Unknown currency code: "},
        CurrencyParseCase{"US", "Unknown currency code: US"},
        CurrencyParseCase{"USDX", "Unknown currency code: USDX"},
        CurrencyParseCase{"dollar", "Unknown currency code: dollar"}),
                         velmora::test::PrintedName());

}  // namespace
