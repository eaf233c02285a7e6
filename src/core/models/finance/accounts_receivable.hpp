// The accounts receivable records: aging, collection activities, write-offs, credit memos,
// payment applications, customer summaries and statements, with their inputs and filters, the
// six enumerations with their stored texts, the aging bucket rule and the "WO-"/"CM-" document
// numbers. Not their storage (db/repos/finance/accounts_receivable) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// ---- Enumerations (declaration order is the stored order) ---------------------------------

enum class DunningLetterType : std::uint8_t { Reminder1, Reminder2, Reminder3, DemandLetter, CollectionNotice };

enum class CollectionActivityType : std::uint8_t {
    DunningLetterSent,
    PhoneCall,
    Email,
    InPersonVisit,
    PromiseToPay,
    PaymentPlanCreated,
    SentToCollections,
    WriteOffApproved,
    DisputeLogged,
    DisputeResolved,
    Note,
};

// Written only: nothing reads it back.
enum class CollectionStatus : std::uint8_t {
    None,
    Reminder1Sent,
    Reminder2Sent,
    Reminder3Sent,
    InCollections,
    SentToAgency,
    WrittenOff,
    PromiseToPay,
    PaymentPlan,
};

enum class WriteOffReason : std::uint8_t {
    Uncollectible,
    Bankruptcy,
    CustomerDispute,
    SmallBalance,
    AccountClosed,
    Deceased,
    Other,
};

enum class CreditMemoReason : std::uint8_t {
    ReturnedGoods,
    PricingError,
    Overpayment,
    Damaged,
    ServiceCredit,
    GoodwillAdjustment,
    Other,
};

enum class CreditMemoStatus : std::uint8_t { Open, PartiallyApplied, FullyApplied, Voided };

// The stored lower-case texts ("reminder_1", "dunning_letter_sent", "reminder_1_sent", ...).
std::string_view dunning_letter_type_text(DunningLetterType v) noexcept;
std::string_view collection_activity_type_text(CollectionActivityType v) noexcept;
std::string_view collection_status_text(CollectionStatus v) noexcept;
std::string_view write_off_reason_text(WriteOffReason v) noexcept;
std::string_view credit_memo_reason_text(CreditMemoReason v) noexcept;
std::string_view credit_memo_status_text(CreditMemoStatus v) noexcept;

// Stored texts read back with ASCII case ignored; none for any other text.
std::optional<DunningLetterType> parse_dunning_letter_type(std::string_view text) noexcept;
std::optional<CollectionActivityType> parse_collection_activity_type(std::string_view text) noexcept;
std::optional<WriteOffReason> parse_write_off_reason(std::string_view text) noexcept;
std::optional<CreditMemoReason> parse_credit_memo_reason(std::string_view text) noexcept;
std::optional<CreditMemoStatus> parse_credit_memo_status(std::string_view text) noexcept;

// The loose reason a caller names: the whole text lower-cased (full Unicode), then
// "returned_goods"/"return", "pricing_error"/"price", "overpayment", "damaged",
// "service_credit"/"service", "goodwill"/"adjustment"; everything else (the stored word
// "goodwill_adjustment" and the empty text included) is Other. Never fails.
CreditMemoReason credit_memo_reason_from_label(std::string_view text);

// The collection status a dunning letter leaves: reminder_N -> reminder_N_sent, demand and
// collection notices -> in_collections.
CollectionStatus collection_status_after_letter(DunningLetterType letter) noexcept;

inline constexpr std::string_view kDunningLetterTypeTypeName =
    "velmora_core::models::accounts_receivable::DunningLetterType";
inline constexpr std::string_view kCollectionActivityTypeTypeName =
    "velmora_core::models::accounts_receivable::CollectionActivityType";
inline constexpr std::string_view kWriteOffReasonTypeName = "velmora_core::models::accounts_receivable::WriteOffReason";
inline constexpr std::string_view kCreditMemoReasonTypeName =
    "velmora_core::models::accounts_receivable::CreditMemoReason";
inline constexpr std::string_view kCreditMemoStatusTypeName =
    "velmora_core::models::accounts_receivable::CreditMemoStatus";

template <>
struct VariantNames<CreditMemoReason> {
    static constexpr VariantTable table = VariantTable::CreditMemoReason;
};
template <>
struct VariantNames<CreditMemoStatus> {
    static constexpr VariantTable table = VariantTable::CreditMemoStatus;
};

// ---- Document numbers ----------------------------------------------------------------------

// `prefix` + the UTC date of `at` as "%Y%m%d" + "-" + the first six characters of a fresh
// random UUID, upper case. Unique only by the table's constraint.
std::string generate_ar_document_number(std::string_view prefix, const Timestamp& at);
inline std::string generate_write_off_number() { return generate_ar_document_number("WO-", Timestamp::now()); }
inline std::string generate_credit_memo_number() { return generate_ar_document_number("CM-", Timestamp::now()); }

// ---- Aging ---------------------------------------------------------------------------------

enum class AgingBucket : std::uint8_t { Current, Days1To30, Days31To60, Days61To90, DaysOver90 };

// The bucket of a due instant against `now`, compared as full instants: due at or after now is
// current; the cut-offs now - 30, 60 and 90 days each still belong to the younger bucket.
AgingBucket aging_bucket(const Timestamp& due, const Timestamp& now) noexcept;

// Five exact sums; add() fails (false) when a sum would leave the decimal range.
struct AgingBuckets {
    Decimal current;
    Decimal days_1_30;
    Decimal days_31_60;
    Decimal days_61_90;
    Decimal days_over_90;

    Decimal& at(AgingBucket bucket) noexcept;
    const Decimal& at(AgingBucket bucket) const noexcept;
    [[nodiscard]] bool add(AgingBucket bucket, const Decimal& amount);
    // current + 1-30 + 31-60 + 61-90 + over 90, in that order; none on overflow.
    std::optional<Decimal> total() const;
    // 1-30 + 31-60 + 61-90 + over 90, in that order; none on overflow.
    std::optional<Decimal> overdue() const;
};

struct AgingSummary {
    Timestamp as_of;
    Decimal current;
    Decimal days_1_30;
    Decimal days_31_60;
    Decimal days_61_90;
    Decimal days_over_90;
    Decimal total;
};

// The summary of filled buckets read at `as_of`, with their total; none when the total leaves
// the decimal range.
std::optional<AgingSummary> aging_summary_of(const AgingBuckets& buckets, Timestamp as_of);

struct CustomerAging {
    Uuid customer_id;
    std::optional<std::string> customer_name;
    std::optional<std::string> customer_email;
    Decimal current_amount;
    Decimal days_1_30;
    Decimal days_31_60;
    Decimal days_61_90;
    Decimal days_over_90;
    Decimal total_outstanding;
    std::int32_t invoice_count = 0;
    std::optional<Timestamp> oldest_invoice_date;
};

struct AgingReportFilter {
    std::optional<Uuid> customer_id;
    std::optional<AgingBucket> bucket;
    std::optional<Decimal> min_balance;
    std::optional<bool> overdue_only;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Collections ---------------------------------------------------------------------------

struct CollectionActivity {
    Uuid id;
    Uuid invoice_id;
    Uuid customer_id;
    CollectionActivityType activity_type = CollectionActivityType::Note;
    Timestamp activity_date;
    std::optional<DunningLetterType> dunning_letter_type;
    std::optional<std::string> notes;
    std::optional<std::string> contact_method;
    std::optional<std::string> contact_result;
    std::optional<Timestamp> promise_to_pay_date;
    std::optional<Decimal> promise_to_pay_amount;
    std::optional<std::string> performed_by;
    Timestamp created_at;
};

struct CreateCollectionActivityInput {
    Uuid invoice_id;
    CollectionActivityType activity_type = CollectionActivityType::Note;
    std::optional<DunningLetterType> dunning_letter_type;
    std::optional<std::string> notes;
    std::optional<std::string> contact_method;
    std::optional<std::string> contact_result;
    std::optional<Timestamp> promise_to_pay_date;
    std::optional<Decimal> promise_to_pay_amount;
    std::optional<std::string> performed_by;
};

struct CollectionActivityFilter {
    std::optional<Uuid> invoice_id;
    std::optional<Uuid> customer_id;
    std::optional<CollectionActivityType> activity_type;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// "Sent " + the letter's text + " dunning letter".
std::string dunning_letter_note(DunningLetterType letter);

// ---- Write-offs ----------------------------------------------------------------------------

struct WriteOff {
    Uuid id;
    std::string write_off_number;
    Uuid invoice_id;
    Uuid customer_id;
    Decimal amount;
    WriteOffReason reason = WriteOffReason::Uncollectible;
    std::optional<std::string> notes;
    Timestamp write_off_date;
    std::optional<std::string> approved_by;
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> reversed_at;
    std::optional<Uuid> gl_journal_entry_id;
    Timestamp created_at;
};

struct CreateWriteOffInput {
    Uuid invoice_id;
    Decimal amount;
    WriteOffReason reason = WriteOffReason::Uncollectible;
    std::optional<std::string> notes;
    std::optional<std::string> approved_by;
};

struct WriteOffFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> invoice_id;
    std::optional<bool> include_reversed;
    std::optional<std::uint32_t> limit;
};

// ---- Credit memos --------------------------------------------------------------------------

struct CreditMemo {
    Uuid id;
    std::string credit_memo_number;
    Uuid customer_id;
    std::optional<Uuid> original_invoice_id;
    CreditMemoReason reason = CreditMemoReason::Other;
    Decimal amount;
    Decimal applied_amount;
    Decimal unapplied_amount;
    CreditMemoStatus status = CreditMemoStatus::Open;
    std::optional<std::string> notes;
    Timestamp issue_date;
    std::optional<Uuid> gl_journal_entry_id;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateCreditMemoInput {
    Uuid customer_id;
    std::optional<Uuid> original_invoice_id;
    CreditMemoReason reason = CreditMemoReason::Other;
    Decimal amount;
    std::optional<std::string> notes;
};

struct CreditMemoFilter {
    std::optional<Uuid> customer_id;
    std::optional<CreditMemoStatus> status;
    std::optional<bool> has_unapplied_balance;
    std::optional<std::uint32_t> limit;
};

struct ApplyCreditMemoInput {
    Uuid credit_memo_id;
    Uuid invoice_id;
    Decimal amount;
};

// ---- Payment applications ------------------------------------------------------------------

struct PaymentApplication {
    Uuid id;
    Uuid payment_id;
    Uuid invoice_id;
    Decimal applied_amount;
    Timestamp applied_date;
    Timestamp created_at;
};

struct InvoiceApplicationInput {
    Uuid invoice_id;
    Decimal amount;
};

struct ApplyPaymentInput {
    Uuid payment_id;
    std::vector<InvoiceApplicationInput> applications;
};

// ---- Summaries and statements --------------------------------------------------------------

struct CustomerArSummary {
    Uuid customer_id;
    std::optional<std::string> customer_name;
    Decimal total_outstanding;
    Decimal total_overdue;
    Decimal unapplied_credits;
    std::optional<Timestamp> oldest_invoice_date;
};

struct CustomerStatementRequest {
    Uuid customer_id;
    std::optional<Timestamp> period_start;
    std::optional<Timestamp> period_end;
};

enum class StatementLineKind : std::uint8_t { Invoice, Payment };

struct CustomerStatementLine {
    Timestamp date;
    StatementLineKind kind = StatementLineKind::Invoice;
    std::string reference;
    std::string description;
    std::optional<Decimal> debit;
    std::optional<Decimal> credit;
    Decimal balance;
};

struct CustomerStatement {
    Uuid customer_id;
    std::string customer_name;
    std::optional<std::string> customer_email;
    Timestamp statement_date;
    Timestamp period_start;
    Timestamp period_end;
    std::vector<CustomerStatementLine> lines;
    Decimal total_invoiced;
    Decimal total_paid;
    Decimal total_outstanding;
    CustomerAging aging;
};

}  // namespace velmora::core
