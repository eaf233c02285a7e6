// The text forms and parsers of the credit enumerations, the application number and the
// credit check rule.
#include "core/models/finance/credit.hpp"

#include <array>
#include <utility>

#include "core/models/enum_text.hpp"
#include "core/settling_amount.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

using AS = CreditAccountStatus;
// Turns the credit enumerations into their stored texts and back, makes application numbers and
// decides credit checks. Each enumeration has a text table that serves both its text function and
// its parser, so a written form reads back to the same value; alias tables are passed to the
// parsers alone. The credit check works purely on its arguments: it settles the amount against the
// account, copies the account's figures, then lets status and available credit decide. It reuses
// the account status text in its refusal reason.
constexpr std::array<std::string_view, 5> kAccountStatusTexts{"active", "suspended", "on_hold", "closed",
                                                              "pending_review"};
// Aliases are read but not written: "onhold" parses to OnHold, which goes out again as "on_hold".
constexpr std::array<EnumSpelling<AS>, 2> kAccountStatusAliases{{
    {"onhold", AS::OnHold},
    {"pendingreview", AS::PendingReview},
}};

// The table holds no enumerators, so position is the only link to RiskRating: "high" must stay
// third because High is declared third.
constexpr std::array<std::string_view, 4> kRiskTexts{"low", "medium", "high", "critical"};

using HT = CreditHoldType;
constexpr std::array<std::string_view, 5> kHoldTypeTexts{"over_limit", "past_due", "manual", "new_customer",
                                                         "high_risk"};
constexpr std::array<EnumSpelling<HT>, 4> kHoldTypeAliases{{
    {"overlimit", HT::OverLimit},
    {"pastdue", HT::PastDue},
    {"newcustomer", HT::NewCustomer},
    {"highrisk", HT::HighRisk},
}};

constexpr std::array<std::string_view, 3> kHoldStatusTexts{"active", "released", "expired"};

using APS = CreditApplicationStatus;
constexpr std::array<std::string_view, 6> kApplicationStatusTexts{"pending",  "under_review",     "approved",
                                                                  "rejected", "more_info_needed", "withdrawn"};
// Two of these are different words rather than forms without "_", so the text read is not kept:
// "denied" becomes Rejected and is written back as "rejected".
constexpr std::array<EnumSpelling<APS>, 4> kApplicationStatusAliases{{
    {"underreview", APS::UnderReview},
    {"denied", APS::Rejected},
    {"moreinfoneeded", APS::MoreInfoNeeded},
    {"info_needed", APS::MoreInfoNeeded},
}};

using TT = CreditTransactionType;
constexpr std::array<std::string_view, 6> kTransactionTypeTexts{"charge",     "payment",   "credit_memo",
                                                                "adjustment", "write_off", "limit_change"};
constexpr std::array<EnumSpelling<TT>, 3> kTransactionTypeAliases{{
    {"creditmemo", TT::CreditMemo},
    {"writeoff", TT::WriteOff},
    {"limitchange", TT::LimitChange},
}};

}  // namespace

std::string_view credit_account_status_text(CreditAccountStatus status) noexcept {
    return enum_text(kAccountStatusTexts, status);
}
std::optional<CreditAccountStatus> parse_credit_account_status(std::string_view text) noexcept {
    return parse_enum_text<CreditAccountStatus>(kAccountStatusTexts, kAccountStatusAliases, text);
}

std::string_view risk_rating_text(RiskRating rating) noexcept { return enum_text(kRiskTexts, rating); }
std::optional<RiskRating> parse_risk_rating(std::string_view text) noexcept {
    return parse_enum_text<RiskRating>(kRiskTexts, text);
}

std::string_view credit_hold_type_text(CreditHoldType type) noexcept { return enum_text(kHoldTypeTexts, type); }
std::optional<CreditHoldType> parse_credit_hold_type(std::string_view text) noexcept {
    return parse_enum_text<CreditHoldType>(kHoldTypeTexts, kHoldTypeAliases, text);
}

std::string_view credit_hold_status_text(CreditHoldStatus status) noexcept {
    return enum_text(kHoldStatusTexts, status);
}
std::optional<CreditHoldStatus> parse_credit_hold_status(std::string_view text) noexcept {
    return parse_enum_text<CreditHoldStatus>(kHoldStatusTexts, text);
}

std::string_view credit_application_status_text(CreditApplicationStatus status) noexcept {
    return enum_text(kApplicationStatusTexts, status);
}
std::optional<CreditApplicationStatus> parse_credit_application_status(std::string_view text) noexcept {
    return parse_enum_text<CreditApplicationStatus>(kApplicationStatusTexts, kApplicationStatusAliases, text);
}

std::string_view credit_transaction_type_text(CreditTransactionType type) noexcept {
    return enum_text(kTransactionTypeTexts, type);
}
std::optional<CreditTransactionType> parse_credit_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<CreditTransactionType>(kTransactionTypeTexts, kTransactionTypeAliases, text);
}

std::string generate_application_number() {
    std::string number = "CAPP-";
    // The day is the UTC one, so near midnight it can differ from the local date.
    number += format_utc(Timestamp::now(), "%Y%m%d");
    number += '-';
    // The first six characters of a UUID's text are hex digits that lie before its first hyphen
    // and are random in version 4. That gives 16^6 = 16,777,216 suffixes a day, so two calls can
    // return the same number and a caller has to expect a clash when storing it.
    number += to_upper(Uuid::new_v4().to_string().substr(0, 6));
    return number;
}

CreditCheckResult evaluate_credit_check(const Uuid& customer_id, const Decimal& given_amount,
                                        const std::optional<CreditAccount>& account, Timestamp checked_at,
                                        std::optional<double> given) {
    // Settled before anything else so that the comparison, the reported requested_amount and the
    // reason text all use the same figure. Without an account there is no available credit to
    // settle against, and the amount stays as given.
    const Decimal amount = account ? settling_amount(given_amount, given, account->available_credit) : given_amount;
    // approved and requires_approval start false and reason starts empty, so each branch below
    // sets just what differs from a plain refusal.
    CreditCheckResult r{.customer_id = customer_id, .requested_amount = amount, .checked_at = checked_at};
    if (!account) {
        r.requires_approval = true;
        r.reason = "No credit account found";
        return r;
    }
    // Copied before the decision, so a refused result also carries the figures it was judged on.
    r.credit_limit = account->credit_limit;
    r.available_credit = account->available_credit;
    r.current_balance = account->current_balance;
    // Status comes before the amount: a suspended account with 500 available is refused a request
    // for 10, and requires_approval stays false.
    if (account->status != CreditAccountStatus::Active) {
        r.reason = "Account status: " + std::string(credit_account_status_text(account->status));
    } else if (account->available_credit >= amount) {
        // Equality passes: 100 available covers a request for 100, while 100.01 goes to the branch
        // below.
        r.approved = true;
    } else {
        r.requires_approval = true;
        r.reason = "Insufficient credit: available $" + account->available_credit.to_string() + ", required $" +
                   amount.to_string();
    }
    return r;
}

}  // namespace velmora::core
