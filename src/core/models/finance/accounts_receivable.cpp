// The stored texts, the aging bucket rule and the document numbers of accounts receivable.
#include "core/models/finance/accounts_receivable.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the receivables enumerations to and from their stored texts, sorts due dates into aging
// buckets, sums those buckets and builds document numbers. Each text function looks a value up by
// its position in a table here, and where a parser exists it reads the same table, so one edit
// changes both writing and reading. Amounts enter the buckets through add, and aging_summary_of
// then copies them out with their total. Overflow in these sums comes back as false or an empty
// optional, which callers must check.
constexpr std::array<std::string_view, 5> kDunningTexts{"reminder_1", "reminder_2", "reminder_3", "demand_letter",
                                                        "collection_notice"};
// Entries must stay in the enumerators' declaration order, because position is the only link
// between them: Note is the eleventh enumerator and "note" the eleventh text. An extra text fails
// to compile, but a missing one compiles and leaves an empty view at the end.
constexpr std::array<std::string_view, 11> kActivityTexts{
    "dunning_letter_sent", "phone_call",      "email",         "in_person_visit",  "promise_to_pay",
    "payment_plan_created", "sent_to_collections", "write_off_approved", "dispute_logged", "dispute_resolved",
    "note"};
constexpr std::array<std::string_view, 9> kCollectionStatusTexts{
    "none",           "reminder_1_sent", "reminder_2_sent", "reminder_3_sent", "in_collections",
    "sent_to_agency", "written_off",     "promise_to_pay",  "payment_plan"};
constexpr std::array<std::string_view, 7> kWriteOffReasonTexts{
    "uncollectible", "bankruptcy", "customer_dispute", "small_balance", "account_closed", "deceased", "other"};
constexpr std::array<std::string_view, 7> kCreditMemoReasonTexts{
    "returned_goods", "pricing_error", "overpayment", "damaged", "service_credit", "goodwill_adjustment", "other"};
constexpr std::array<std::string_view, 4> kCreditMemoStatusTexts{"open", "partially_applied", "fully_applied",
                                                                 "voided"};

// The loose labels a caller may name a reason by, compared after full lower-casing.
constexpr std::array<EnumSpelling<CreditMemoReason>, 10> kReasonLabels{{
    {"returned_goods", CreditMemoReason::ReturnedGoods},
    {"return", CreditMemoReason::ReturnedGoods},
    {"pricing_error", CreditMemoReason::PricingError},
    {"price", CreditMemoReason::PricingError},
    {"overpayment", CreditMemoReason::Overpayment},
    {"damaged", CreditMemoReason::Damaged},
    {"service_credit", CreditMemoReason::ServiceCredit},
    {"service", CreditMemoReason::ServiceCredit},
    {"goodwill", CreditMemoReason::GoodwillAdjustment},
    {"adjustment", CreditMemoReason::GoodwillAdjustment},
}};

// A day is a fixed 24 hours, so the aging cut-offs are exact spans of seconds and don't follow
// calendar days.
constexpr std::int64_t kDaySeconds = 86'400;

}  // namespace

std::string_view dunning_letter_type_text(DunningLetterType v) noexcept { return enum_text(kDunningTexts, v); }
std::string_view collection_activity_type_text(CollectionActivityType v) noexcept {
    return enum_text(kActivityTexts, v);
}
std::string_view collection_status_text(CollectionStatus v) noexcept { return enum_text(kCollectionStatusTexts, v); }
std::string_view write_off_reason_text(WriteOffReason v) noexcept { return enum_text(kWriteOffReasonTexts, v); }
std::string_view credit_memo_reason_text(CreditMemoReason v) noexcept { return enum_text(kCreditMemoReasonTexts, v); }
std::string_view credit_memo_status_text(CreditMemoStatus v) noexcept { return enum_text(kCreditMemoStatusTexts, v); }

std::optional<DunningLetterType> parse_dunning_letter_type(std::string_view text) noexcept {
    return parse_enum_text<DunningLetterType>(kDunningTexts, text);
}
std::optional<CollectionActivityType> parse_collection_activity_type(std::string_view text) noexcept {
    return parse_enum_text<CollectionActivityType>(kActivityTexts, text);
}
std::optional<WriteOffReason> parse_write_off_reason(std::string_view text) noexcept {
    return parse_enum_text<WriteOffReason>(kWriteOffReasonTexts, text);
}
std::optional<CreditMemoReason> parse_credit_memo_reason(std::string_view text) noexcept {
    return parse_enum_text<CreditMemoReason>(kCreditMemoReasonTexts, text);
}
std::optional<CreditMemoStatus> parse_credit_memo_status(std::string_view text) noexcept {
    return parse_enum_text<CreditMemoStatus>(kCreditMemoStatusTexts, text);
}

// Unlike parse_credit_memo_reason, which returns none for unknown text, this always yields a
// reason, so a caller can't tell an unknown label from a literal "other".
CreditMemoReason credit_memo_reason_from_label(std::string_view text) {
    const std::string lowered = to_lower(text);
    for (const auto& label : kReasonLabels) {
        // Only whole texts match, so the labels in the table must themselves be lower case.
        // "Return" becomes "return" and gives ReturnedGoods, while "return " with a trailing space
        // falls through to Other.
        if (lowered == label.text) return label.value;
    }
    return CreditMemoReason::Other;
}

// The switch has no default, so compilers that check enum coverage can point out a letter type
// added without a case.
CollectionStatus collection_status_after_letter(DunningLetterType letter) noexcept {
    switch (letter) {
        case DunningLetterType::Reminder1: return CollectionStatus::Reminder1Sent;
        case DunningLetterType::Reminder2: return CollectionStatus::Reminder2Sent;
        case DunningLetterType::Reminder3: return CollectionStatus::Reminder3Sent;
        case DunningLetterType::DemandLetter:
        case DunningLetterType::CollectionNotice: return CollectionStatus::InCollections;
    }
    // Reached only by a value outside the named letters, such as one cast from an integer; without
    // it, control would run off the end of the function.
    return CollectionStatus::InCollections;
}

// The stored text goes in unchanged, underscore included: Reminder1 gives "Sent reminder_1 dunning
// letter".
std::string dunning_letter_note(DunningLetterType letter) {
    std::string note = "Sent ";
    note += dunning_letter_type_text(letter);
    note += " dunning letter";
    return note;
}

// The prefix must bring its own hyphen, as only the one after the date is added here. "WO-" on 5
// March 2024 UTC gives "WO-20240305-" and six more characters, 18 in all.
std::string generate_ar_document_number(std::string_view prefix, const Timestamp& at) {
    std::string number(prefix);
    number += format_utc(at, "%Y%m%d");
    number += '-';
    // The first six characters of a version 4 UUID are random hex digits, ahead of its first
    // hyphen and its version digit. That leaves 16,777,216 endings per prefix and day, so an
    // insert must be ready for a clash.
    number += to_ascii_upper(Uuid::new_v4().to_string().substr(0, 6));
    return number;
}

// The tests run from youngest to oldest, and each relies on the earlier ones having failed, so
// their order can't change. Due one second ago is Days1To30, due exactly 30 days ago is still
// Days1To30, and one second earlier than that is Days31To60.
AgingBucket aging_bucket(const Timestamp& due, const Timestamp& now) noexcept {
    if (due >= now) return AgingBucket::Current;
    if (due >= now.plus_seconds(-30 * kDaySeconds)) return AgingBucket::Days1To30;
    if (due >= now.plus_seconds(-60 * kDaySeconds)) return AgingBucket::Days31To60;
    if (due >= now.plus_seconds(-90 * kDaySeconds)) return AgingBucket::Days61To90;
    return AgingBucket::DaysOver90;
}

std::optional<AgingSummary> aging_summary_of(const AgingBuckets& buckets, Timestamp as_of) {
    // The total comes first, so an overflow yields no summary at all instead of one with a wrong
    // total.
    auto total = buckets.total();
    if (!total) return std::nullopt;
    return AgingSummary{.as_of = as_of,
                        .current = buckets.current,
                        .days_1_30 = buckets.days_1_30,
                        .days_31_60 = buckets.days_31_60,
                        .days_61_90 = buckets.days_61_90,
                        .days_over_90 = buckets.days_over_90,
                        .total = *total};
}

// Returns the member itself, not a copy, so add can write through it; the reference lasts only as
// long as this object.
Decimal& AgingBuckets::at(AgingBucket bucket) noexcept {
    switch (bucket) {
        case AgingBucket::Current: return current;
        case AgingBucket::Days1To30: return days_1_30;
        case AgingBucket::Days31To60: return days_31_60;
        case AgingBucket::Days61To90: return days_61_90;
        case AgingBucket::DaysOver90: return days_over_90;
    }
    // A value outside the enumeration is counted with the oldest debts.
    return days_over_90;
}

const Decimal& AgingBuckets::at(AgingBucket bucket) const noexcept {
    // Casting const away is sound only while the other overload just selects a member. If it ever
    // modified one, calling this on a const object would be undefined behaviour.
    return const_cast<AgingBuckets*>(this)->at(bucket);
}

bool AgingBuckets::add(AgingBucket bucket, const Decimal& amount) {
    // The sum is worked out before anything is stored, so a failed add leaves the bucket at its
    // old value. The sign of the amount isn't checked.
    auto sum = at(bucket).checked_add(amount);
    if (!sum) return false;
    at(bucket) = *sum;
    return true;
}

namespace {
// Takes pointers so that the list doesn't copy each Decimal; none may be null.
std::optional<Decimal> ordered_sum(std::initializer_list<const Decimal*> parts) {
    Decimal total;
    for (const Decimal* p : parts) {
        auto s = total.checked_add(*p);
        // Every partial sum is checked, so an overflow midway gives none even if a later negative
        // part would have brought the sum back into range.
        if (!s) return std::nullopt;
        total = *s;
    }
    return total;
}
}  // namespace

std::optional<Decimal> AgingBuckets::total() const {
    return ordered_sum({&current, &days_1_30, &days_31_60, &days_61_90, &days_over_90});
}

// Leaves out only the current bucket. With 100 current, 50 at 1-30 days and 25 at 31-60, overdue
// is 75 and total is 175.
std::optional<Decimal> AgingBuckets::overdue() const {
    return ordered_sum({&days_1_30, &days_31_60, &days_61_90, &days_over_90});
}

}  // namespace velmora::core
