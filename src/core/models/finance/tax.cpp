// The tax enumerations' text forms and readers, the address JSON, the rounding rule and the
// built-in reference tables.
#include "core/models/finance/tax.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

using primitives::Decimal;
using primitives::RoundingStrategy;

namespace {

// A text's position is its enumerator's value, because lenient casts the index straight to the
// enum. Each list must therefore follow the declaration order in tax.hpp: "city" at index 3 is
// JurisdictionLevel::City. A text inserted in the middle shifts the ones after it, and a list
// shorter than its declared size still compiles, ending in empty texts.
constexpr std::array<std::string_view, 6> kLevels{"country", "state", "county", "city", "district", "special"};
constexpr std::array<std::string_view, 8> kTaxTypes{"sales_tax", "vat", "gst", "hst",
                                                    "pst", "qst", "consumption_tax", "custom"};
// Some words recur in kExemptionTypes at other positions ("medical" is 9 here and 5 there), so an
// index from one list means nothing in the other.
constexpr std::array<std::string_view, 12> kCategories{
    "standard", "reduced", "super_reduced", "zero_rated", "exempt",  "digital",
    "clothing", "food",    "prepared_food", "medical",    "educational", "luxury"};
constexpr std::array<std::string_view, 2> kMethods{"exclusive", "inclusive"};
constexpr std::array<std::string_view, 11> kExemptionTypes{
    "resale",  "non_profit",    "government",   "educational", "religious", "medical",
    "manufacturing", "agricultural", "export", "diplomatic", "other"};
// Accepted on reading only: exemption_type_text takes its words from kExemptionTypes, so a row
// read as "nonprofit" is written back as "non_profit". parse_exemption_type_arg does not consult
// this table.
constexpr std::array<EnumSpelling<ExemptionType>, 2> kExemptionAliases{
    {{"non-profit", ExemptionType::NonProfit}, {"nonprofit", ExemptionType::NonProfit}}};
constexpr std::array<std::string_view, 3> kCompoundMethods{"combined", "compound", "separate"};

// The lenient argument reading: full lower-casing, an exact match, else the first value.
template <class E, std::size_t N>
E lenient(const std::array<std::string_view, N>& texts, std::string_view text) {
    const std::string lowered = to_lower(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (lowered == texts[i]) return static_cast<E>(i);
    }
    // The caller cannot tell this fallback from a real match: "vat " with its trailing space comes
    // back as SalesTax, just as "sales_tax" does.
    return static_cast<E>(0);
}

}  // namespace

std::string_view jurisdiction_level_text(JurisdictionLevel v) { return enum_text(kLevels, v); }
std::string_view tax_type_text(TaxType v) { return enum_text(kTaxTypes, v); }
std::string_view product_category_text(ProductTaxCategory v) { return enum_text(kCategories, v); }
std::string_view calculation_method_text(TaxCalculationMethod v) { return enum_text(kMethods, v); }
std::string_view exemption_type_text(ExemptionType v) { return enum_text(kExemptionTypes, v); }
std::string_view compound_method_text(TaxCompoundMethod v) { return enum_text(kCompoundMethods, v); }

std::optional<JurisdictionLevel> parse_jurisdiction_level(std::string_view text) {
    return parse_enum_text<JurisdictionLevel>(kLevels, trim(text));
}
std::optional<TaxType> parse_tax_type(std::string_view text) { return parse_enum_text<TaxType>(kTaxTypes, text); }
std::optional<ProductTaxCategory> parse_product_category(std::string_view text) {
    return parse_enum_text<ProductTaxCategory>(kCategories, text);
}
std::optional<TaxCalculationMethod> parse_calculation_method(std::string_view text) {
    return parse_enum_text<TaxCalculationMethod>(kMethods, text);
}
std::optional<ExemptionType> parse_exemption_type(std::string_view text) {
    return parse_enum_text<ExemptionType>(kExemptionTypes, kExemptionAliases, trim(text));
}
std::optional<TaxCompoundMethod> parse_compound_method(std::string_view text) {
    return parse_enum_text<TaxCompoundMethod>(kCompoundMethods, trim(text));
}

// Differs from parse_jurisdiction_level on the same input: " state" is State there, since it
// trims, but Country here.
JurisdictionLevel parse_jurisdiction_level_arg(std::string_view text) {
    return lenient<JurisdictionLevel>(kLevels, text);
}
TaxType parse_tax_type_arg(std::string_view text) { return lenient<TaxType>(kTaxTypes, text); }
ProductTaxCategory parse_product_category_arg(std::string_view text) {
    return lenient<ProductTaxCategory>(kCategories, text);
}
ExemptionType parse_exemption_type_arg(std::string_view text) {
    // The loop is written out instead of calling lenient, whose fallback is index 0 and would turn
    // an unknown type into Resale.
    const std::string lowered = to_lower(text);
    // The table holds only "non_profit", so without this test the unseparated spelling would end
    // as Other.
    if (lowered == "nonprofit") return ExemptionType::NonProfit;
    for (std::size_t i = 0; i < kExemptionTypes.size(); ++i) {
        if (lowered == kExemptionTypes[i]) return static_cast<ExemptionType>(i);
    }
    // Unlike the other arguments, an unknown type is Other, not the first value.
    return ExemptionType::Other;
}

// ---- Address JSON ------------------------------------------------------------------------------

namespace {

// The order here fixes the index handed to the switch in read_tax_address_json, so the two must
// change together. The names must also match the keys that serialize_tax_address_json writes, or
// stored addresses no longer read back. Only "country" has its first flag set, being the one
// required key.
constexpr std::array<json::Field, 6> kAddressFields{{
    {"line1", false, false},
    {"line2", false, false},
    {"city", false, false},
    {"state", false, false},
    {"postal_code", false, false},
    {"country", true, false},
}};
constexpr json::Shape kAddressShape{"struct TaxAddress", kAddressFields, false};

}  // namespace

std::string serialize_tax_address_json(const TaxAddress& a) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("line1", a.line1);
    w.member("line2", a.line2);
    w.member("city", a.city);
    w.member("state", a.state);
    w.member("postal_code", a.postal_code);
    w.member("country", a.country);
    w.end_object();
    return out;
}

json::Result<TaxAddress> read_tax_address_json(std::string_view text) {
    json::Reader r(text);
    TaxAddress a;
    // Called with a field's position in kAddressFields, whatever order the keys come in; each case
    // fills the matching member of the captured address.
    auto st = r.read_struct(kAddressShape, [&a](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return in.read_optional_string(a.line1);
            case 1: return in.read_optional_string(a.line2);
            case 2: return in.read_optional_string(a.city);
            case 3: return in.read_optional_string(a.state);
            case 4: return in.read_optional_string(a.postal_code);
            // Index 5, "country", which is a plain string and not an optional one. A seventh field
            // added to the table without its own case would land here and overwrite the country.
            default: return in.read_string(a.country);
        }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    // read_struct ends with the address value itself, so text left after it is caught only here:
    // {"country":"US"} x fails at this step. The address is returned only once both checks pass,
    // never half filled.
    if (auto fin = r.finish(); !fin) return std::unexpected(std::move(fin.error()));
    return a;
}

// Each call makes a different id, so a caller that needs one stable record must keep the result.
// The two clock reads may differ slightly, so equal times cannot be relied on to mean "never
// updated". The other fields keep the initialisers of TaxSettings.
TaxSettings default_tax_settings() {
    TaxSettings s;
    s.id = Uuid::new_v4();
    s.created_at = Timestamp::now();
    s.updated_at = Timestamp::now();
    return s;
}

// ---- Rounding ----------------------------------------------------------------------------------

RoundingStrategy tax_rounding_strategy(std::string_view rounding_mode) {
    const std::string m = to_ascii_lower(rounding_mode);
    // The directed modes differ by sign. At two places -1.251 becomes -1.26 with "up" or "floor",
    // and -1.25 with "down" or "ceil".
    if (m == "up" || m == "away_from_zero") return RoundingStrategy::AwayFromZero;
    if (m == "down" || m == "truncate" || m == "toward_zero") return RoundingStrategy::TowardZero;
    if (m == "ceil" || m == "ceiling") return RoundingStrategy::ToPositiveInfinity;
    if (m == "floor") return RoundingStrategy::ToNegativeInfinity;
    // Only exact ties differ among the half modes: at two places "half_even" takes 0.125 to 0.12
    // and 0.135 to 0.14, while "half_down" takes them to 0.12 and 0.13.
    if (m == "banker" || m == "bankers" || m == "half_even" || m == "half_to_even") return RoundingStrategy::HalfEven;
    if (m == "half_down") return RoundingStrategy::HalfTowardZero;
    // "half_up", the default in TaxSettings, has no branch of its own and is served here, so
    // changing this fallback changes the default rounding. Ties move away from zero: 2.345 becomes
    // 2.35 and -2.345 becomes -2.35.
    return RoundingStrategy::HalfAwayFromZero;
}

Decimal round_tax_amount(const Decimal& amount, std::string_view rounding_mode, std::int32_t decimal_places) {
    // A negative count read as unsigned is beyond any scale: nothing to round.
    if (decimal_places < 0) return amount;
    return amount.round_dp(static_cast<std::uint32_t>(decimal_places), tax_rounding_strategy(rounding_mode));
}

// ---- Reference tables ---------------------------------------------------------------------------

namespace {

// Rates are fractions, so "0.0725" is 7.25%. The six flags are positional, in the order of
// UsStateTaxRow, and swapping two still compiles: CA reads as local taxes, origin based, shipping
// untaxed, clothing taxed, food and digital untaxed. A state without a row yields null, which is
// not the same as a zero rate such as Oregon's "0".
constexpr std::array<UsStateTaxRow, 13> kUsStates{{
    {"AL", "Alabama", "0.04", true, false, true, true, true, true},
    {"AK", "Alaska", "0", true, false, false, false, false, false},
    {"AZ", "Arizona", "0.056", true, true, true, true, false, true},
    {"CA", "California", "0.0725", true, true, false, true, false, false},
    {"CO", "Colorado", "0.029", true, false, true, true, false, true},
    {"DE", "Delaware", "0", false, false, false, false, false, false},
    {"FL", "Florida", "0.06", true, false, true, true, false, true},
    {"MT", "Montana", "0", false, false, false, false, false, false},
    {"NH", "New Hampshire", "0", false, false, false, false, false, false},
    {"NY", "New York", "0.04", true, false, true, false, false, true},
    {"OR", "Oregon", "0", false, false, false, false, false, false},
    {"TX", "Texas", "0.0625", true, true, true, true, false, true},
    {"WA", "Washington", "0.065", true, false, true, true, false, true},
}};

// The last three columns are reduced, super-reduced and parking. An empty text means the country
// has no such rate and must be tested for before it is read as a number: AT has no super-reduced
// rate but a parking rate of 0.13.
constexpr std::array<EuVatRow, 10> kEuVat{{
    {"AT", "Austria", "0.20", "0.10", "", "0.13"},
    {"BE", "Belgium", "0.21", "0.12", "0.06", "0.12"},
    {"DE", "Germany", "0.19", "0.07", "", ""},
    {"ES", "Spain", "0.21", "0.10", "0.04", ""},
    {"FR", "France", "0.20", "0.10", "0.055", ""},
    {"GB", "United Kingdom", "0.20", "0.05", "", ""},
    {"IE", "Ireland", "0.23", "0.135", "0.048", "0.135"},
    {"IT", "Italy", "0.22", "0.10", "0.04", ""},
    {"NL", "Netherlands", "0.21", "0.09", "", ""},
    {"SE", "Sweden", "0.25", "0.12", "0.06", ""},
}};

// The last column is stored, not computed, so it must be kept equal to the sum of the others: for
// QC 0.05 + 0.09975 = 0.14975. Provinces with an HST rate carry "0" for GST, not an empty text.
constexpr std::array<CanadianTaxRow, 8> kCanada{{
    {"AB", "Alberta", "0.05", "", "", "", "0.05"},
    {"BC", "British Columbia", "0.05", "0.07", "", "", "0.12"},
    {"MB", "Manitoba", "0.05", "0.07", "", "", "0.12"},
    {"NB", "New Brunswick", "0", "", "0.15", "", "0.15"},
    {"NS", "Nova Scotia", "0", "", "0.15", "", "0.15"},
    {"ON", "Ontario", "0", "", "0.13", "", "0.13"},
    {"QC", "Quebec", "0.05", "", "", "0.09975", "0.14975"},
    {"SK", "Saskatchewan", "0.05", "0.06", "", "", "0.11"},
}};

constexpr std::array<std::string_view, 27> kEuMembers{"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI",
                                                      "FR", "DE", "GR", "HU", "IE", "IT", "LV", "LT", "LU",
                                                      "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE"};

// The row types name their code column differently, so the caller passes code_of to pick it. The
// pointer returned leads into a constant table that lives as long as the program, so callers never
// free it.
template <class Row, std::size_t N, class Code>
const Row* find_row(const std::array<Row, N>& rows, std::string_view code, Code code_of) {
    const std::string upper = to_upper(code);
    for (const Row& row : rows) {
        if (code_of(row) == upper) return &row;
    }
    return nullptr;
}

}  // namespace

const UsStateTaxRow* find_us_state_tax(std::string_view code) {
    return find_row(kUsStates, code, [](const UsStateTaxRow& r) { return r.state_code; });
}
const EuVatRow* find_eu_vat(std::string_view code) {
    return find_row(kEuVat, code, [](const EuVatRow& r) { return r.country_code; });
}
const CanadianTaxRow* find_canadian_tax(std::string_view code) {
    return find_row(kCanada, code, [](const CanadianTaxRow& r) { return r.province_code; });
}
// Membership comes from its own list, independent of kEuVat: "pl" is a member though find_eu_vat
// returns null for it, and "GB" has a VAT row without being a member.
bool is_eu_country(std::string_view code) {
    const std::string upper = to_upper(code);
    // The list is not sorted ("HR" follows "BG"), so the search has to be linear.
    return std::find(kEuMembers.begin(), kEuMembers.end(), upper) != kEuMembers.end();
}

}  // namespace velmora::core
