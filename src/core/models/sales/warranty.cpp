// The text forms and parsers of the warranty and claim enumerations, the document numbers, the
// validity rule, the term end and the claim status tables.
#include "core/models/sales/warranty.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Turns warranty and claim enumerators into their stored texts and back, and holds the rules that
// decide cover, term ends and claim moves. Each text table is indexed by an enumerator's numeric
// value, so its entries must stay in the order the enum declares them. Writing goes through these
// tables, and the parsers search the same ones. The validity rule reads a warranty record without
// changing it. Two separate tables govern claims, one for status updates and one for decisions,
// and they allow the same moves to approved, denied, completed and cancelled, so a change to one
// needs the matching change in the other.
constexpr std::array<std::string_view, 4> kWarrantyStatusTexts{"active", "expired", "voided", "transferred"};
constexpr std::array<std::string_view, 6> kWarrantyTypeTexts{
    "standard", "extended", "limited", "lifetime", "accidental_damage", "comprehensive",
};
constexpr std::array<std::string_view, 8> kClaimStatusTexts{
    "submitted", "under_review", "info_requested", "approved", "denied", "in_progress", "completed", "cancelled",
};
// Used for reading only: a claim read from "canceled" gets the text "cancelled" when it is written
// again.
constexpr std::array<EnumSpelling<ClaimStatus>, 1> kClaimStatusAliases{{{"canceled", ClaimStatus::Cancelled}}};
constexpr std::array<std::string_view, 6> kClaimResolutionTexts{
    "none", "repair", "replacement", "refund", "store_credit", "denied",
};

constexpr std::int64_t kSecondsPerTermMonth = 30 * 86'400;

}  // namespace

std::string_view warranty_status_text(WarrantyStatus status) noexcept {
    return enum_text(kWarrantyStatusTexts, status);
}
std::string_view warranty_type_text(WarrantyType type) noexcept { return enum_text(kWarrantyTypeTexts, type); }
std::string_view claim_status_text(ClaimStatus status) noexcept { return enum_text(kClaimStatusTexts, status); }
std::string_view claim_resolution_text(ClaimResolution resolution) noexcept {
    return enum_text(kClaimResolutionTexts, resolution);
}

std::string warranty_type_to_string(WarrantyType type) { return std::string(warranty_type_text(type)); }
std::string claim_status_to_string(ClaimStatus status) { return std::string(claim_status_text(status)); }
std::string claim_resolution_to_string(ClaimResolution resolution) {
    return std::string(claim_resolution_text(resolution));
}

std::optional<WarrantyStatus> parse_warranty_status(std::string_view text) noexcept {
    return parse_enum_text<WarrantyStatus>(kWarrantyStatusTexts, text);
}
std::optional<WarrantyType> parse_warranty_type(std::string_view text) noexcept {
    return parse_enum_text<WarrantyType>(kWarrantyTypeTexts, text);
}
std::optional<ClaimStatus> parse_claim_status(std::string_view text) noexcept {
    return parse_enum_text<ClaimStatus>(kClaimStatusTexts, kClaimStatusAliases, text);
}
std::optional<ClaimResolution> parse_claim_resolution(std::string_view text) noexcept {
    return parse_enum_text<ClaimResolution>(kClaimResolutionTexts, text);
}

// Unlike parse_claim_resolution, an unknown word does not give an empty optional here but None, so
// the caller cannot tell it from a literal "none". Nothing is trimmed.
ClaimResolution claim_resolution_from_request(std::string_view text) {
    const std::string lower = to_lower(text);
    // "none" itself reads as none like any unknown word, so only the five others are looked for.
    for (std::size_t i = 1; i < kClaimResolutionTexts.size(); ++i) {
        // The table index doubles as the enumerator: "Store_Credit" lower-cases to the entry at
        // index 4, which is StoreCredit.
        if (lower == kClaimResolutionTexts[i]) return static_cast<ClaimResolution>(i);
    }
    return ClaimResolution::None;
}

std::string generate_warranty_number() { return timestamped_document_number("WRN-"); }
std::string generate_claim_number() { return timestamped_document_number("CLM-"); }

// Both ends of the term are inclusive, so a warranty is valid at exactly start_date and at exactly
// end_date. The dates are checked even for an Active status, since a passed end date does not by
// itself change the stored status. With max_claims 3, two used claims still give cover and three
// do not.
bool warranty_is_valid_at(const Warranty& warranty, const Timestamp& now) {
    if (warranty.status != WarrantyStatus::Active) return false;
    if (warranty.start_date > now) return false;
    if (warranty.end_date && now > *warranty.end_date) return false;
    if (warranty.max_claims && warranty.claims_used >= *warranty.max_claims) return false;
    return true;
}

bool warranty_is_valid(const Warranty& warranty) {
    // A warranty that is not active needs no clock.
    if (warranty.status != WarrantyStatus::Active) return false;
    return warranty_is_valid_at(warranty, Timestamp::now());
}

// The parameter's own destruction does the work, so a caller must move its record in to give it
// up; passing an lvalue destroys only a copy.
void drop_warranty(Warranty warranty) noexcept { (void)warranty; }

// Terms drift from the calendar: 12 months are 360 days, so a start of 1 January 2024 ends on 26
// December 2024.
std::optional<Timestamp> warranty_term_end(const Timestamp& start, std::int32_t months) {
    // An int32 count of 2,592,000 s stays far inside int64.
    auto end = Timestamp::from_unix(start.unix_seconds() + static_cast<std::int64_t>(months) * kSecondsPerTermMonth,
                                    start.subsec_nanos());
    // The empty result is tested first because the year check dereferences it.
    if (!end || !in_four_digit_years(*end)) return std::nullopt;
    return end;
}

// A move to the same status is false in every row, so callers must handle an unchanged status
// themselves.
bool claim_transition_allowed(ClaimStatus from, ClaimStatus to) noexcept {
    using S = ClaimStatus;
    switch (from) {
        case S::Submitted:
            return to == S::UnderReview || to == S::InfoRequested || to == S::Approved || to == S::Denied ||
                   to == S::Cancelled;
        case S::UnderReview:
            return to == S::InfoRequested || to == S::Approved || to == S::Denied || to == S::InProgress ||
                   to == S::Cancelled;
        case S::InfoRequested:
            return to == S::UnderReview || to == S::Approved || to == S::Denied || to == S::Cancelled;
        case S::Approved:
            return to == S::InProgress || to == S::Completed || to == S::Cancelled;
        case S::InProgress:
            return to == S::Completed || to == S::Cancelled;
        case S::Denied:
        case S::Completed:
        case S::Cancelled:
            return false;
    }
    // Reached only by a value outside the declared enumerators.
    return false;
}

std::optional<std::string_view> claim_decision_refusal(ClaimDecision decision, ClaimStatus status) noexcept {
    // Rows by decision, columns by stored status in declaration order; empty means allowed.
    static constexpr std::array<std::array<std::string_view, 8>, 4> kRefusals{{
        {"", "", "", "Claim is already approved", "Cannot approve a denied claim",
         "Cannot approve a claim already in progress", "Cannot approve a completed claim",
         "Cannot approve a cancelled claim"},
        {"", "", "", "Cannot deny an approved claim", "Claim is already denied", "Cannot deny a claim in progress",
         "Cannot deny a completed claim", "Cannot deny a cancelled claim"},
        {"Claim must be approved before completion", "Claim must be approved before completion",
         "Claim must be approved before completion", "", "Cannot complete a denied claim", "",
         "Claim is already completed", "Cannot complete a cancelled claim"},
        {"", "", "", "", "Cannot cancel a denied claim", "", "Cannot cancel a completed claim",
         "Claim is already cancelled"},
    }};
    // Neither index is bounds-checked, so both must be declared enumerators. Deny (1) on Approved
    // (3) gives "Cannot deny an approved claim"; Complete (2) on InProgress (5) gives the empty
    // text, meaning allowed.
    const std::string_view text = kRefusals[static_cast<std::size_t>(decision)][static_cast<std::size_t>(status)];
    if (text.empty()) return std::nullopt;
    // The view points at a string literal, so it stays valid after the call.
    return text;
}

}  // namespace velmora::core
