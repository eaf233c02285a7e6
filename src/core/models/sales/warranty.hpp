// The warranty records: warranties and their claims, the inputs they are created, changed and
// listed from, their enumerations with the stored texts, the warranty and claim numbers, the
// validity rule, the end date of a term in months and the claim status rules. Not their
// storage (db/repos/sales/warranties) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration orders are fixed.
enum class WarrantyStatus : std::uint8_t { Active, Expired, Voided, Transferred };

enum class WarrantyType : std::uint8_t { Standard, Extended, Limited, Lifetime, AccidentalDamage, Comprehensive };

enum class ClaimStatus : std::uint8_t {
    Submitted,
    UnderReview,
    InfoRequested,
    Approved,
    Denied,
    InProgress,
    Completed,
    Cancelled,
};

enum class ClaimResolution : std::uint8_t { None, Repair, Replacement, Refund, StoreCredit, Denied };

// The lower-case texts, the only forms written.
std::string_view warranty_status_text(WarrantyStatus status) noexcept;
std::string_view warranty_type_text(WarrantyType type) noexcept;
std::string_view claim_status_text(ClaimStatus status) noexcept;
std::string_view claim_resolution_text(ClaimResolution resolution) noexcept;

// Owned copies of the texts, for callers outside this domain (the serial-number lookup).
std::string warranty_type_to_string(WarrantyType type);
std::string claim_status_to_string(ClaimStatus status);
std::string claim_resolution_to_string(ClaimResolution resolution);

// Stored texts read back: the words with ASCII case ignored, nothing trimmed; the claim status
// also reads "canceled" as cancelled.
std::optional<WarrantyStatus> parse_warranty_status(std::string_view text) noexcept;
std::optional<WarrantyType> parse_warranty_type(std::string_view text) noexcept;
std::optional<ClaimStatus> parse_claim_status(std::string_view text) noexcept;
std::optional<ClaimResolution> parse_claim_resolution(std::string_view text) noexcept;

// The resolution a caller names when completing a claim: lower-cased (full Unicode), then one
// of "repair", "replacement", "refund", "store_credit", "denied"; anything else is none, which
// completion then refuses.
ClaimResolution claim_resolution_from_request(std::string_view text);

inline constexpr std::string_view kWarrantyStatusTypeName = "velmora_core::models::warranty::WarrantyStatus";
inline constexpr std::string_view kWarrantyTypeTypeName = "velmora_core::models::warranty::WarrantyType";
inline constexpr std::string_view kClaimStatusTypeName = "velmora_core::models::warranty::ClaimStatus";
inline constexpr std::string_view kClaimResolutionTypeName = "velmora_core::models::warranty::ClaimResolution";

// "WRN-" / "CLM-" + the UTC time as "%Y%m%d%H%M%S%3f" + "-" + the first 8 lower-case hex digits
// of a fresh random UUID: 30 characters. Unique only by the tables' constraints.
std::string generate_warranty_number();
std::string generate_claim_number();

struct Warranty {
    Uuid id;
    std::string warranty_number;
    Uuid customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::optional<std::string> sku;
    std::optional<std::string> serial_number;
    WarrantyStatus status = WarrantyStatus::Active;
    WarrantyType warranty_type = WarrantyType::Standard;
    std::optional<std::string> provider;
    std::optional<std::string> coverage_description;
    Timestamp purchase_date;
    Timestamp start_date;
    std::optional<Timestamp> end_date;  // none: the cover does not end
    std::optional<std::int32_t> duration_months;
    std::optional<primitives::Decimal> max_coverage_amount;
    std::optional<primitives::Decimal> deductible;
    std::optional<std::int32_t> max_claims;  // none: no limit
    std::int32_t claims_used = 0;
    std::optional<std::string> terms;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

// Whether the warranty gives cover at `now`: active, started at or before it, not ended before
// it, and below its claim limit when it has one.
bool warranty_is_valid_at(const Warranty& warranty, const Timestamp& now);
// The same at the current instant.
bool warranty_is_valid(const Warranty& warranty);
// Releases a record taken by value; records own all their texts, so this is the destructor.
void drop_warranty(Warranty warranty) noexcept;

// The end of a term of `months` periods of 30 days (2,592,000 s) from `start`, the time of day
// kept; none when it falls outside the years 1 to 9999, where stored dates stop sorting as text.
std::optional<Timestamp> warranty_term_end(const Timestamp& start, std::int32_t months);

inline constexpr std::string_view kWarrantyEndOverflow = "`DateTime + TimeDelta` overflowed";

struct CreateWarranty {
    Uuid customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::optional<std::string> sku;
    std::optional<std::string> serial_number;
    std::optional<WarrantyType> warranty_type;  // standard
    std::optional<std::string> provider;
    std::optional<std::string> coverage_description;
    std::optional<Timestamp> purchase_date;  // the creation instant
    std::optional<Timestamp> start_date;     // the purchase date
    std::optional<Timestamp> end_date;       // from duration_months, else none
    std::optional<std::int32_t> duration_months;
    std::optional<primitives::Decimal> max_coverage_amount;
    std::optional<primitives::Decimal> deductible;
    std::optional<std::int32_t> max_claims;
    std::optional<std::string> terms;
    std::optional<std::string> notes;
};

// Present fields replace the stored ones; none can set a column back to NULL; no status rule.
struct UpdateWarranty {
    std::optional<WarrantyStatus> status;
    std::optional<std::string> serial_number;
    std::optional<Timestamp> end_date;
    std::optional<std::string> coverage_description;
    std::optional<std::string> terms;
    std::optional<std::string> notes;
};

struct WarrantyFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> product_id;
    std::optional<std::string> sku;
    std::optional<std::string> serial_number;
    std::optional<WarrantyStatus> status;
    std::optional<WarrantyType> warranty_type;
    std::optional<bool> active_only;      // active and not ended now; false is as absent
    std::optional<std::uint32_t> limit;   // list only: 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // list only
};

struct WarrantyClaim {
    Uuid id;
    std::string claim_number;
    Uuid warranty_id;
    Uuid customer_id;  // the warranty's holder when filed
    ClaimStatus status = ClaimStatus::Submitted;
    ClaimResolution resolution = ClaimResolution::None;
    std::string issue_description;
    std::optional<std::string> issue_category;
    std::optional<Timestamp> issue_date;
    std::optional<std::string> contact_phone;
    std::optional<std::string> contact_email;
    std::optional<std::string> shipping_address;
    std::optional<primitives::Decimal> repair_cost;
    std::optional<Uuid> replacement_product_id;
    std::optional<primitives::Decimal> refund_amount;
    std::optional<std::string> denial_reason;
    std::optional<std::string> internal_notes;
    std::optional<std::string> customer_notes;
    Timestamp submitted_at;
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> resolved_at;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateWarrantyClaim {
    Uuid warranty_id;
    std::string issue_description;
    std::optional<std::string> issue_category;
    std::optional<Timestamp> issue_date;
    std::optional<std::string> contact_phone;
    std::optional<std::string> contact_email;
    std::optional<std::string> shipping_address;
    std::optional<std::string> customer_notes;
};

struct UpdateWarrantyClaim {
    std::optional<ClaimStatus> status;
    std::optional<ClaimResolution> resolution;
    std::optional<primitives::Decimal> repair_cost;
    std::optional<Uuid> replacement_product_id;
    std::optional<primitives::Decimal> refund_amount;
    std::optional<std::string> denial_reason;
    std::optional<std::string> internal_notes;
    std::optional<std::string> customer_notes;
};

struct WarrantyClaimFilter {
    std::optional<Uuid> warranty_id;
    std::optional<Uuid> customer_id;  // list only
    std::optional<ClaimStatus> status;
    std::optional<std::uint32_t> limit;   // list only: 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // list only
};

// Whether an update may move a claim from `from` to a different `to`: submitted to
// under_review, info_requested, approved, denied or cancelled; under_review to info_requested,
// approved, denied, in_progress or cancelled; info_requested to under_review, approved, denied
// or cancelled; approved to in_progress, completed or cancelled; in_progress to completed or
// cancelled; denied, completed and cancelled to nothing.
bool claim_transition_allowed(ClaimStatus from, ClaimStatus to) noexcept;

enum class ClaimDecision : std::uint8_t { Approve, Deny, Complete, Cancel };

// Why `decision` is refused for a claim stored in `status` ("Claim is already approved",
// "Cannot deny an approved claim", ...), or none when the status allows it.
std::optional<std::string_view> claim_decision_refusal(ClaimDecision decision, ClaimStatus status) noexcept;

}  // namespace velmora::core
