// The SQLite store of the tax domain (tables `tax_jurisdictions`, `tax_rates`,
// `tax_exemptions`, `tax_settings`, `tax_calculations`), the rates that apply to an address,
// and the tax calculation over those rates. Not the records, enumerations or rounding rule
// (core/models/finance/tax) nor the Python classes.
//
// Usage:
//   TaxRepository repo(pool);
//   auto us = repo.get_jurisdiction_by_code("US-CA");
//   auto result = repo.calculate_tax(request);
//
// Every write is one retried write transaction whose row is read back before COMMIT, so a
// stored row that does not read fails the whole operation and leaves nothing. Failures go
// through map_sqlite_error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/tax.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// ---- Stored enumeration words ----------------------------------------------------------------
// The row conversion failure of an unknown word names the enumeration's type path, the table
// word and the column; level, exemption type and compound method give their own reason.

SqlResult<core::JurisdictionLevel> parse_jurisdiction_level_column(std::string_view text);
SqlResult<core::TaxType> parse_tax_type_column(std::string_view text);
SqlResult<core::ProductTaxCategory> parse_product_category_column(std::string_view text, std::string_view table,
                                                                  std::string_view column);
SqlResult<core::ExemptionType> parse_exemption_type_column(std::string_view text);
SqlResult<core::TaxCompoundMethod> parse_compound_method_column(std::string_view text);
// NULL or the empty text gives none; any other text is a "%Y-%m-%d" date.
SqlResult<std::optional<core::Date>> parse_optional_date_column(std::optional<std::string_view> text,
                                                                std::string_view table, std::string_view column);

// ---- Row readers (columns in the order of the selects below) -----------------------------------

inline constexpr std::string_view kTaxJurisdictionColumns =
    "id, parent_id, name, code, level, country_code, state_code, county, city, postal_codes, active, "
    "created_at, updated_at";
SqlResult<core::TaxJurisdiction> read_tax_jurisdiction_row(const Statement& row);

inline constexpr std::string_view kTaxRateColumns =
    "id, jurisdiction_id, tax_type, product_category, rate, name, description, is_compound, priority, "
    "threshold_min, threshold_max, fixed_amount, effective_from, effective_to, active, created_at, updated_at";
SqlResult<core::TaxRate> read_tax_rate_row(const Statement& row);

inline constexpr std::string_view kTaxExemptionColumns =
    "id, customer_id, exemption_type, certificate_number, issuing_authority, jurisdiction_ids, "
    "exempt_categories, effective_from, expires_at, verified, verified_at, notes, active, created_at, updated_at";
SqlResult<core::TaxExemption> read_tax_exemption_row(const Statement& row);

inline constexpr std::string_view kTaxSettingsColumns =
    "id, enabled, calculation_method, compound_method, tax_shipping, tax_handling, tax_gift_wrap, "
    "origin_address, default_product_category, rounding_mode, decimal_places, validate_addresses, "
    "tax_provider, provider_credentials, created_at, updated_at";
SqlResult<core::TaxSettings> read_tax_settings_row(const Statement& row);

// ---- Stored calculation JSON ---------------------------------------------------------------------
// Compact, keys in field order, decimals as strings at their own scale.

std::string tax_line_items_json(const std::vector<core::LineItemTax>& lines);
std::string tax_breakdown_json(const std::vector<core::TaxBreakdown>& breakdown);
std::string applied_exemption_json(const core::AppliedExemption& exemption);

class TaxRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Jurisdictions and rates ----
    core::Result<core::TaxJurisdiction> create_jurisdiction(const core::CreateTaxJurisdiction& input) const;
    core::Result<std::optional<core::TaxJurisdiction>> get_jurisdiction(const core::Uuid& id) const;
    // The code compared byte by byte, nothing trimmed or folded.
    core::Result<std::optional<core::TaxJurisdiction>> get_jurisdiction_by_code(std::string_view code) const;
    // By country, state (none as ''), level text and name; 500 rows without a limit, never over 1000.
    core::Result<std::vector<core::TaxJurisdiction>> list_jurisdictions(const core::TaxJurisdictionFilter& filter) const;
    // Nothing is validated; an unknown jurisdiction is the database's reference check.
    core::Result<core::TaxRate> create_rate(const core::CreateTaxRate& input) const;
    core::Result<std::optional<core::TaxRate>> get_rate(const core::Uuid& id) const;
    // By priority and name; the date window includes both ends.
    core::Result<std::vector<core::TaxRate>> list_rates(const core::TaxRateFilter& filter,
                                                        RowScope scope = RowScope::Page) const;
    // The active rates of the jurisdictions coded `country` and `country-state`, in effect on
    // `date` and of exactly `category` (each when given), stably by priority: among equal
    // priorities the country's come first.
    core::Result<std::vector<core::TaxRate>> get_rates_for_address(const core::TaxAddress& address,
                                                                   std::optional<core::ProductTaxCategory> category,
                                                                   std::optional<core::Date> date) const;

    // ---- Exemptions ----
    core::Result<core::TaxExemption> create_exemption(const core::CreateTaxExemption& input) const;
    core::Result<std::optional<core::TaxExemption>> get_exemption(const core::Uuid& id) const;
    // Active (exactly 1) and in force on today's UTC date, in no particular order.
    core::Result<std::vector<core::TaxExemption>> get_customer_exemptions(const core::Uuid& customer_id) const;

    // ---- Settings ----
    // The row "default", or the built-in defaults (not stored) when it is missing.
    core::Result<core::TaxSettings> get_settings() const;
    // Upserts the row "default" (its created_at kept, updated_at now) and reads it back.
    core::Result<core::TaxSettings> update_settings(const core::TaxSettings& settings) const;
    // Reads the settings, lets `change` edit them and upserts them as update_settings does, in one
    // write transaction: a change beside another keeps the other's edit. `change` may run more
    // than once.
    core::Result<core::TaxSettings> change_settings(const std::function<void(core::TaxSettings&)>& change) const;

    // ---- Calculation ----
    // Tax-exclusive; writes nothing. Only total_tax and shipping_tax are rounded.
    core::Result<core::TaxCalculationResult> calculate_tax(const core::TaxCalculationRequest& request) const;
    // Stores the result as an audit row; a second record of one result is Conflict.
    core::Result<void> record_calculation(const core::TaxCalculationResult& result,
                                          const std::optional<core::Uuid>& order_id,
                                          const std::optional<core::Uuid>& cart_id,
                                          const std::optional<core::Uuid>& customer_id,
                                          const core::TaxAddress& shipping_address, std::string_view currency) const;
};

// The embedded layer's way to a new rate: the backend's tax repository, one create_rate.
core::Result<core::TaxRate> create_tax_rate(const CommerceBackend& backend, const core::CreateTaxRate& input);

}  // namespace velmora::db
