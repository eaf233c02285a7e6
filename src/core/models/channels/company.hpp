// The records, inputs and status of companies (business customers), their shipping addresses,
// product price overrides and contacts. Not their storage (db/repos/channels/companies) nor their Python
// classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

enum class CompanyStatus : std::uint8_t { Active, Inactive };

// "active", "inactive".
std::string_view company_status_text(CompanyStatus status) noexcept;
// The whole text with ASCII letters folded, nothing trimmed; none for anything else.
std::optional<CompanyStatus> parse_company_status(std::string_view text) noexcept;

inline constexpr std::string_view kCompanyStatusTypeName = "velmora_core::models::company::CompanyStatus";

struct Company {
    Uuid id;
    std::string name;
    std::optional<std::string> reference;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<std::int32_t> payment_terms_days;
    CompanyStatus status = CompanyStatus::Active;
    std::vector<std::string> tags;
    json::Value metadata;  // JSON null when there is none
    Timestamp created_at;
    Timestamp updated_at;
};

struct CompanyShippingAddress {
    Uuid id;
    Uuid company_id;
    std::optional<std::string> label;
    std::optional<std::string> name;
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> region;
    std::optional<std::string> postal_code;
    std::string country;
    bool is_default = false;  // nothing limits a company to one default
    Timestamp created_at;
    Timestamp updated_at;
};

struct CompanyPriceOverride {
    Uuid company_id;
    Uuid product_id;  // no foreign key
    primitives::Decimal price;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    Timestamp created_at;
    Timestamp updated_at;
};

// A contact belongs to companies only through the ids in its list: deleting a company leaves
// its id in the lists of its contacts.
struct Contact {
    Uuid id;
    std::string first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> title;
    std::vector<Uuid> company_ids;  // stored order, duplicates kept
    bool portal_enabled = false;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

// A new company is always active; an absent currency is USD. Nothing is checked for form.
struct CreateCompany {
    std::string name;
    std::optional<std::string> reference;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<primitives::CurrencyCode> currency;
    std::optional<std::int32_t> payment_terms_days;
    std::vector<std::string> tags;
    json::Value metadata;
};

// An absent field leaves its column unchanged; a present one replaces it whole, so a nullable
// column cannot be set back to NULL.
struct UpdateCompany {
    std::optional<std::string> name;
    std::optional<std::string> reference;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<primitives::CurrencyCode> currency;
    std::optional<std::int32_t> payment_terms_days;
    std::optional<CompanyStatus> status;
    std::optional<std::vector<std::string>> tags;
    std::optional<json::Value> metadata;
};

struct CompanyFilter {
    std::optional<CompanyStatus> status;
    // Matched with LIKE against name, reference and e-mail; its % _ and \ are literal.
    std::optional<std::string> search;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// Stored with portal access off and active; at least one company id is required.
struct CreateContact {
    std::string first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> title;
    std::vector<Uuid> company_ids;
};

}  // namespace velmora::core
