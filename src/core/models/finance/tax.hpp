// The records of the tax domain (jurisdictions, rates, exemptions, settings, addresses, the
// calculation request and result), its enumerations with their text forms, strict and lenient
// readers, the rounding rule named by the settings, and the built-in reference tables of US
// states, EU VAT and Canadian provinces. Not the storage (db/repos/finance/tax) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations -------------------------------------------------------------------------

enum class JurisdictionLevel : std::uint8_t { Country, State, County, City, District, Special };
enum class TaxType : std::uint8_t { SalesTax, Vat, Gst, Hst, Pst, Qst, ConsumptionTax, Custom };
enum class ProductTaxCategory : std::uint8_t {
    Standard, Reduced, SuperReduced, ZeroRated, Exempt, Digital, Clothing, Food, PreparedFood, Medical,
    Educational, Luxury,
};
enum class TaxCalculationMethod : std::uint8_t { Exclusive, Inclusive };
enum class ExemptionType : std::uint8_t {
    Resale, NonProfit, Government, Educational, Religious, Medical, Manufacturing, Agricultural, Export,
    Diplomatic, Other,
};
enum class TaxCompoundMethod : std::uint8_t { Combined, Compound, Separate };

template <> struct VariantNames<JurisdictionLevel> { static constexpr VariantTable table = VariantTable::JurisdictionLevel; };
template <> struct VariantNames<ExemptionType> { static constexpr VariantTable table = VariantTable::ExemptionType; };
template <> struct VariantNames<TaxCompoundMethod> { static constexpr VariantTable table = VariantTable::TaxCompoundMethod; };

// The stored text forms ("state", "sales_tax", "zero_rated", "exclusive", "non_profit", "combined").
std::string_view jurisdiction_level_text(JurisdictionLevel v);
std::string_view tax_type_text(TaxType v);
std::string_view product_category_text(ProductTaxCategory v);
std::string_view calculation_method_text(TaxCalculationMethod v);
std::string_view exemption_type_text(ExemptionType v);
std::string_view compound_method_text(TaxCompoundMethod v);

// Stored texts read back. Level, exemption type and compound method forgive surrounding white
// space (they were written by hand in older rows); tax type, category and calculation method
// must be the whole text. ASCII letters fold in every case; the exemption type also reads
// "non-profit" and "nonprofit".
std::optional<JurisdictionLevel> parse_jurisdiction_level(std::string_view text);
std::optional<TaxType> parse_tax_type(std::string_view text);
std::optional<ProductTaxCategory> parse_product_category(std::string_view text);
std::optional<TaxCalculationMethod> parse_calculation_method(std::string_view text);
std::optional<ExemptionType> parse_exemption_type(std::string_view text);
std::optional<TaxCompoundMethod> parse_compound_method(std::string_view text);

// Arguments from callers: the whole text lower-cased, nothing trimmed, compared with the text
// forms; anything else is the first value (country, sales_tax, standard). Never fails.
JurisdictionLevel parse_jurisdiction_level_arg(std::string_view text);
TaxType parse_tax_type_arg(std::string_view text);
ProductTaxCategory parse_product_category_arg(std::string_view text);
// "nonprofit" and "non_profit" are NonProfit; every unknown text, "non-profit" included, Other.
ExemptionType parse_exemption_type_arg(std::string_view text);

// ---- Jurisdictions and rates ---------------------------------------------------------------

struct TaxJurisdiction {
    Uuid id;
    std::optional<Uuid> parent_id;
    std::string name;
    std::string code;
    JurisdictionLevel level = JurisdictionLevel::Country;
    std::string country_code;
    std::optional<std::string> state_code;
    std::optional<std::string> county;
    std::optional<std::string> city;
    std::vector<std::string> postal_codes;
    bool active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct TaxRate {
    Uuid id;
    Uuid jurisdiction_id;
    TaxType tax_type = TaxType::SalesTax;
    ProductTaxCategory product_category = ProductTaxCategory::Standard;
    primitives::Decimal rate;
    std::string name;
    std::optional<std::string> description;
    bool is_compound = false;
    std::int32_t priority = 0;
    std::optional<primitives::Decimal> threshold_min;
    std::optional<primitives::Decimal> threshold_max;
    std::optional<primitives::Decimal> fixed_amount;
    Date effective_from;
    std::optional<Date> effective_to;
    bool active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateTaxJurisdiction {
    std::optional<Uuid> parent_id;
    std::string name;
    std::string code;
    JurisdictionLevel level = JurisdictionLevel::Country;
    std::string country_code;
    std::optional<std::string> state_code;
    std::optional<std::string> county;
    std::optional<std::string> city;
    std::vector<std::string> postal_codes;
};

struct CreateTaxRate {
    Uuid jurisdiction_id;
    TaxType tax_type = TaxType::SalesTax;
    ProductTaxCategory product_category = ProductTaxCategory::Standard;
    primitives::Decimal rate;
    std::string name;
    std::optional<std::string> description;
    bool is_compound = false;
    std::int32_t priority = 0;
    std::optional<primitives::Decimal> threshold_min;
    std::optional<primitives::Decimal> threshold_max;
    std::optional<primitives::Decimal> fixed_amount;
    Date effective_from;
    std::optional<Date> effective_to;
};

struct TaxJurisdictionFilter {
    std::optional<std::string> country_code;
    std::optional<std::string> state_code;
    std::optional<JurisdictionLevel> level;
    bool active_only = false;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct TaxRateFilter {
    std::optional<Uuid> jurisdiction_id;
    std::optional<TaxType> tax_type;
    std::optional<ProductTaxCategory> product_category;
    bool active_only = false;
    std::optional<Date> effective_date;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Exemptions ------------------------------------------------------------------------------

struct TaxExemption {
    Uuid id;
    Uuid customer_id;
    ExemptionType exemption_type = ExemptionType::Resale;
    std::optional<std::string> certificate_number;
    std::optional<std::string> issuing_authority;
    std::vector<Uuid> jurisdiction_ids;
    std::vector<ProductTaxCategory> exempt_categories;
    Date effective_from;
    std::optional<Date> expires_at;
    bool verified = false;
    std::optional<Timestamp> verified_at;
    std::optional<std::string> notes;
    bool active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateTaxExemption {
    Uuid customer_id;
    ExemptionType exemption_type = ExemptionType::Resale;
    std::optional<std::string> certificate_number;
    std::optional<std::string> issuing_authority;
    std::vector<Uuid> jurisdiction_ids;
    std::vector<ProductTaxCategory> exempt_categories;
    Date effective_from;
    std::optional<Date> expires_at;
    std::optional<std::string> notes;
};

// ---- Addresses and settings ----------------------------------------------------------------

struct TaxAddress {
    std::optional<std::string> line1;
    std::optional<std::string> line2;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> postal_code;
    std::string country;
    friend bool operator==(const TaxAddress&, const TaxAddress&) = default;
};

// Compact object, the six keys always present in field order, absent fields as null.
std::string serialize_tax_address_json(const TaxAddress& address);
// An object (keys in any order, unknown keys skipped, a repeat refused, "country" required)
// or an array of the six values in field order; nothing but white space after it.
json::Result<TaxAddress> read_tax_address_json(std::string_view text);

struct TaxSettings {
    Uuid id;
    bool enabled = true;
    TaxCalculationMethod calculation_method = TaxCalculationMethod::Exclusive;
    TaxCompoundMethod compound_method = TaxCompoundMethod::Combined;
    bool tax_shipping = true;
    bool tax_handling = true;
    bool tax_gift_wrap = true;
    std::optional<TaxAddress> origin_address;
    ProductTaxCategory default_product_category = ProductTaxCategory::Standard;
    std::string rounding_mode = "half_up";
    std::int32_t decimal_places = 2;
    bool validate_addresses = false;
    std::optional<std::string> tax_provider;
    std::optional<std::string> provider_credentials;
    Timestamp created_at;
    Timestamp updated_at;
};

// The settings a store has before any are stored: a fresh random id, the clock read for each time.
TaxSettings default_tax_settings();

// ---- Calculation -----------------------------------------------------------------------------

struct TaxLineItem {
    std::string id;
    std::string product_id;
    std::string sku;
    std::string name;
    primitives::Decimal quantity;
    primitives::Decimal unit_price;
    primitives::Decimal discount_amount;
    ProductTaxCategory product_category = ProductTaxCategory::Standard;
    std::optional<std::string> tax_code;
};

struct TaxCalculationRequest {
    std::vector<TaxLineItem> line_items;
    TaxAddress shipping_address;
    std::optional<TaxAddress> billing_address;
    std::optional<primitives::Decimal> shipping_amount;
    std::optional<Date> transaction_date;
    std::optional<Uuid> customer_id;
};

struct TaxDetail {
    TaxType tax_type = TaxType::SalesTax;
    std::string jurisdiction_name;
    primitives::Decimal rate;
    primitives::Decimal amount;
};

struct LineItemTax {
    std::string line_item_id;
    primitives::Decimal taxable_amount;
    primitives::Decimal tax_amount;
    primitives::Decimal effective_rate;
    bool is_exempt = false;
    std::optional<std::string> exemption_reason;
    std::vector<TaxDetail> tax_details;
};

struct TaxBreakdown {
    Uuid jurisdiction_id;
    std::string jurisdiction_name;
    TaxType tax_type = TaxType::SalesTax;
    std::string rate_name;
    primitives::Decimal rate;
    primitives::Decimal taxable_amount;
    primitives::Decimal tax_amount;
    bool is_compound = false;
};

struct JurisdictionTaxSummary {
    Uuid jurisdiction_id;
    std::string jurisdiction_name;
    std::string jurisdiction_code;
    JurisdictionLevel level = JurisdictionLevel::Country;
    primitives::Decimal rate;
    primitives::Decimal amount;
};

struct AppliedExemption {
    Uuid exemption_id;
    ExemptionType exemption_type = ExemptionType::Resale;
    std::optional<std::string> certificate_number;
    primitives::Decimal amount_exempt;
    primitives::Decimal tax_saved;
};

struct TaxCalculationResult {
    Uuid id;
    std::vector<LineItemTax> line_items;
    std::vector<TaxBreakdown> tax_breakdown;
    std::vector<JurisdictionTaxSummary> jurisdiction_summary;
    std::optional<AppliedExemption> exemption_details;
    primitives::Decimal subtotal;
    primitives::Decimal total_tax;
    primitives::Decimal shipping_tax;
    primitives::Decimal total;
    Timestamp calculated_at;
    bool exemptions_applied = false;
    bool is_estimate = true;
};

// The reason every exempt line shows.
inline constexpr std::string_view kCustomerExemptionReason = "Customer exemption";
// What a product, sum or quotient beyond the decimal's range fails with (ValidationError).
inline constexpr std::string_view kTaxAmountOutOfRange = "Tax amount exceeds the supported decimal range";

// The rounding rule a settings name stands for: ASCII letters folded, nothing trimmed; an
// unknown name (the empty one too) is half away from zero.
primitives::RoundingStrategy tax_rounding_strategy(std::string_view rounding_mode);
// Rounded to `decimal_places` with the rule; a negative count rounds nothing (it stands for
// an enormous unsigned one).
primitives::Decimal round_tax_amount(const primitives::Decimal& amount, std::string_view rounding_mode,
                                     std::int32_t decimal_places);

// ---- Built-in reference tables -----------------------------------------------------------------
// Rates are decimal texts; an absent rate is empty.

struct UsStateTaxRow {
    std::string_view state_code, state_name, state_rate;
    bool has_local_taxes, origin_based, tax_shipping, tax_clothing, tax_food, tax_digital;
};
struct EuVatRow {
    std::string_view country_code, country_name, standard_rate, reduced_rate, super_reduced_rate, parking_rate;
};
struct CanadianTaxRow {
    std::string_view province_code, province_name, gst_rate, pst_rate, hst_rate, qst_rate, total_rate;
};

// The row whose code the text is once upper-cased (nothing trimmed), or null.
const UsStateTaxRow* find_us_state_tax(std::string_view code);
const EuVatRow* find_eu_vat(std::string_view code);
const CanadianTaxRow* find_canadian_tax(std::string_view code);
// The 27 member states; "GR" for Greece, and no "GB".
bool is_eu_country(std::string_view code);

}  // namespace velmora::core
