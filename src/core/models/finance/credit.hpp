// The customer credit records: credit accounts with their limits, balances and holds, credit
// checks, the credit ledger, credit holds and credit applications, with their enumerations and
// stored texts, the application number and the credit check rule. Not their storage
// (db/repos/finance/credit) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. The parsers compare the whole text with the written forms and
// the aliases named, ASCII letters without regard to case, nothing trimmed.

enum class CreditAccountStatus : std::uint8_t { Active, Suspended, OnHold, Closed, PendingReview };
enum class RiskRating : std::uint8_t { Low, Medium, High, Critical };
enum class CreditHoldType : std::uint8_t { OverLimit, PastDue, Manual, NewCustomer, HighRisk };
enum class CreditHoldStatus : std::uint8_t { Active, Released, Expired };
enum class CreditApplicationStatus : std::uint8_t {
    Pending,
    UnderReview,
    Approved,
    Rejected,
    MoreInfoNeeded,
    Withdrawn,
};
enum class CreditTransactionType : std::uint8_t { Charge, Payment, CreditMemo, Adjustment, WriteOff, LimitChange };

// "active", "suspended", "on_hold", "closed", "pending_review"; also read: "onhold", "pendingreview".
std::string_view credit_account_status_text(CreditAccountStatus status) noexcept;
std::optional<CreditAccountStatus> parse_credit_account_status(std::string_view text) noexcept;
// "low", "medium", "high", "critical".
std::string_view risk_rating_text(RiskRating rating) noexcept;
std::optional<RiskRating> parse_risk_rating(std::string_view text) noexcept;
// "over_limit", "past_due", "manual", "new_customer", "high_risk"; also the forms without "_".
std::string_view credit_hold_type_text(CreditHoldType type) noexcept;
std::optional<CreditHoldType> parse_credit_hold_type(std::string_view text) noexcept;
// "active", "released", "expired".
std::string_view credit_hold_status_text(CreditHoldStatus status) noexcept;
std::optional<CreditHoldStatus> parse_credit_hold_status(std::string_view text) noexcept;
// "pending", "under_review", "approved", "rejected", "more_info_needed", "withdrawn"; also read:
// "underreview", "denied", "moreinfoneeded", "info_needed".
std::string_view credit_application_status_text(CreditApplicationStatus status) noexcept;
std::optional<CreditApplicationStatus> parse_credit_application_status(std::string_view text) noexcept;
// "charge", "payment", "credit_memo", "adjustment", "write_off", "limit_change"; also the three
// compound forms without "_".
std::string_view credit_transaction_type_text(CreditTransactionType type) noexcept;
std::optional<CreditTransactionType> parse_credit_transaction_type(std::string_view text) noexcept;

inline constexpr std::string_view kCreditAccountStatusTypeName = "velmora_core::models::credit::CreditAccountStatus";
inline constexpr std::string_view kRiskRatingTypeName = "velmora_core::models::credit::RiskRating";
inline constexpr std::string_view kCreditHoldTypeTypeName = "velmora_core::models::credit::CreditHoldType";
inline constexpr std::string_view kCreditHoldStatusTypeName = "velmora_core::models::credit::CreditHoldStatus";
inline constexpr std::string_view kCreditApplicationStatusTypeName =
    "velmora_core::models::credit::CreditApplicationStatus";
inline constexpr std::string_view kCreditTransactionTypeTypeName =
    "velmora_core::models::credit::CreditTransactionType";

// The Python class shows the variant name ("Active", "OnHold").
template <>
struct VariantNames<CreditAccountStatus> {
    static constexpr VariantTable table = VariantTable::CreditAccountStatus;
};

inline constexpr CurrencyCode kDefaultCreditCurrency = CurrencyCode::literal("USD");

// "CAPP-" + the UTC date as "%Y%m%d" + "-" + the first 6 characters of a fresh random UUID in
// upper case. Unique only by the table's constraint.
std::string generate_application_number();

// ---- Accounts ------------------------------------------------------------------------------

// One customer has at most one account; the other credit tables refer to it by customer id.
struct CreditAccount {
    Uuid id;
    Uuid customer_id;
    Decimal credit_limit;
    Decimal available_credit;  // stored: limit - balance - hold after every recalculation
    Decimal current_balance;
    Decimal hold_amount;       // the sum of the active reservations
    CurrencyCode currency = kDefaultCreditCurrency;
    CreditAccountStatus status = CreditAccountStatus::Active;
    std::optional<std::string> payment_terms;
    std::optional<RiskRating> risk_rating;
    std::optional<Timestamp> last_review_date;
    std::optional<Timestamp> next_review_date;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

// A new account is active with balance and hold 0 and available credit equal to the limit.
struct CreateCreditAccount {
    Uuid customer_id;
    Decimal credit_limit;
    std::optional<CurrencyCode> currency;  // USD
    std::optional<std::string> payment_terms;
    std::optional<RiskRating> risk_rating;
    std::optional<std::string> notes;
};

// Present fields replace the stored ones; none can be set back to NULL.
struct UpdateCreditAccount {
    std::optional<Decimal> credit_limit;
    std::optional<CreditAccountStatus> status;
    std::optional<std::string> payment_terms;
    std::optional<RiskRating> risk_rating;
    std::optional<std::string> notes;
};

struct CreditAccountFilter {
    std::optional<Uuid> customer_id;
    std::optional<CreditAccountStatus> status;
    std::optional<bool> over_limit;  // true: balance above limit, filtered after the query
    std::optional<std::uint32_t> limit;
};

// ---- Credit checks -------------------------------------------------------------------------

struct CreditCheckResult {
    Uuid customer_id;
    Decimal requested_amount;
    bool approved = false;
    bool requires_approval = false;
    std::optional<std::string> reason;  // none when approved
    Decimal credit_limit;               // 0 without an account
    Decimal available_credit;           // the stored value; 0 without an account
    Decimal current_balance;            // 0 without an account
    Timestamp checked_at;
};

// The decision on `amount` against the customer's account as stored:
//  - no account: refused, a person decides, "No credit account found";
//  - not active: refused, no person, "Account status: <status text>";
//  - available credit >= amount: approved;
//  - otherwise refused, a person decides, "Insufficient credit: available $<a>, required $<b>".
// Only the stored available credit counts; the amount is not validated. An amount given as a
// float (`given`) that is the double nearest to the available credit asks for exactly that.
CreditCheckResult evaluate_credit_check(const Uuid& customer_id, const Decimal& amount,
                                        const std::optional<CreditAccount>& account, Timestamp checked_at,
                                        std::optional<double> given = std::nullopt);

// ---- Ledger --------------------------------------------------------------------------------

// One row of the append-only ledger; running_balance is the account balance when it was written.
struct CreditTransaction {
    Uuid id;
    Uuid customer_id;
    CreditTransactionType transaction_type = CreditTransactionType::Charge;
    Decimal amount;
    Decimal running_balance;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
    Timestamp created_at;
};

struct CreateCreditTransaction {
    Uuid customer_id;
    CreditTransactionType transaction_type = CreditTransactionType::Charge;
    Decimal amount;  // any sign
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
};

struct CreditTransactionFilter {
    std::optional<Uuid> customer_id;
    std::optional<CreditTransactionType> transaction_type;
    std::optional<std::uint32_t> limit;
};

struct CreditSummary {
    Uuid customer_id;
    Decimal credit_limit;
    Decimal current_balance;
    Decimal available_credit;
    std::uint32_t active_hold_count = 0;
};

// The whole balance counts as current; the later buckets are always 0.
struct CustomerCreditAging {
    Uuid customer_id;
    Decimal current;
    Decimal days_1_30;
    Decimal days_31_60;
    Decimal days_61_90;
    Decimal days_over_90;
    Decimal total;
};

// ---- Holds ---------------------------------------------------------------------------------

// Bookkeeping only: a hold changes nothing on the account.
struct CreditHold {
    Uuid id;
    Uuid customer_id;
    std::optional<Uuid> order_id;
    CreditHoldType hold_type = CreditHoldType::Manual;
    Decimal hold_amount;
    std::string reason;
    CreditHoldStatus status = CreditHoldStatus::Active;
    std::optional<std::string> placed_by;
    Timestamp placed_at;
    std::optional<std::string> released_by;
    std::optional<Timestamp> released_at;
    std::optional<std::string> release_notes;
    Timestamp created_at;
};

struct CreateCreditHold {
    Uuid customer_id;  // must have an account
    std::optional<Uuid> order_id;
    CreditHoldType hold_type = CreditHoldType::Manual;
    Decimal hold_amount;  // zero or more
    std::string reason;
    std::optional<std::string> placed_by;
};

struct ReleaseCreditHold {
    Uuid id;
    std::optional<std::string> released_by;
    std::optional<std::string> release_notes;
};

struct CreditHoldFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> order_id;
    std::optional<CreditHoldStatus> status;
    std::optional<std::uint32_t> limit;
};

// ---- Applications --------------------------------------------------------------------------

struct CreditApplication {
    Uuid id;
    std::string application_number;
    Uuid customer_id;
    Decimal requested_limit;
    std::optional<Decimal> approved_limit;
    CreditApplicationStatus status = CreditApplicationStatus::Pending;
    std::optional<std::string> business_name;
    std::optional<std::string> tax_id;
    std::optional<std::int32_t> years_in_business;
    std::optional<Decimal> annual_revenue;
    std::optional<std::string> bank_reference;
    std::optional<std::string> trade_references;
    Timestamp submitted_at;
    std::optional<std::string> reviewed_by;
    std::optional<Timestamp> reviewed_at;
    std::optional<std::string> decision_notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateCreditApplication {
    Uuid customer_id;  // neither the customer nor an account need exist
    Decimal requested_limit;
    std::optional<std::string> business_name;
    std::optional<std::string> tax_id;
    std::optional<std::int32_t> years_in_business;
    std::optional<Decimal> annual_revenue;
    std::optional<std::string> bank_reference;
    std::optional<std::string> trade_references;
};

// Any status may be decided; an approval with a limit carries the limit to the account.
struct ReviewCreditApplication {
    Uuid id;
    CreditApplicationStatus status = CreditApplicationStatus::Approved;
    std::optional<Decimal> approved_limit;
    std::string reviewed_by;
    std::optional<std::string> decision_notes;
};

struct CreditApplicationFilter {
    std::optional<Uuid> customer_id;
    std::optional<CreditApplicationStatus> status;
    std::optional<std::uint32_t> limit;
};

}  // namespace velmora::core
