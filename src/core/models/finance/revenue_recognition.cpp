// The revenue-recognition enumerations and method texts, the stored method JSON, the contract
// checks, the status table and the recognition schedule.
#include "core/models/finance/revenue_recognition.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/models/finance/fixed_asset.hpp"
#include "core/tagged_json.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::core {

using primitives::Decimal;

namespace {

// Carries the revenue enumerations and the recognition method to and from text, checks a new
// contract, decides which status moves are allowed and splits an obligation's amount into schedule
// entries. The method's kind steers the JSON, the checks and the schedule: the two dates count
// only for the ratable kind. The schedule repeats the checks on amount and date order, so it does
// not rely on validation having run first. Nothing is shared between calls except the constant
// text tables.
constexpr std::array<std::string_view, 4> kContractStatusTexts{"draft", "active", "completed", "cancelled"};
constexpr std::array<std::string_view, 2> kEntryStatusTexts{"deferred", "recognized"};
// The position in this table is cast straight to RecognitionMethodKind by both the text parser and
// the JSON reader, so reordering one without the other would change the meaning of stored methods.
constexpr std::array<std::string_view, 3> kMethodTexts{"point_in_time", "ratable_over_time", "milestone"};

constexpr std::string_view kMethodExpected = "internally tagged enum RecognitionMethod";

// Separates two failures: a value that is not a string gives a type error, while a string that is
// no date carries the date parser's own message.
json::Result<Date> read_date(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), "a date string"));
    auto d = parse_date(v.as_string());
    if (!d) return std::unexpected(json::custom(std::string(time_parse_error_message(d.error()))));
    return *d;
}

}  // namespace

std::string_view revenue_contract_status_text(RevenueContractStatus status) noexcept {
    return enum_text(kContractStatusTexts, status);
}
std::optional<RevenueContractStatus> parse_revenue_contract_status(std::string_view text) noexcept {
    return parse_enum_text<RevenueContractStatus>(kContractStatusTexts, text);
}
std::string_view revenue_entry_status_text(RevenueEntryStatus status) noexcept {
    return enum_text(kEntryStatusTexts, status);
}
std::optional<RevenueEntryStatus> parse_revenue_entry_status(std::string_view text) noexcept {
    return parse_enum_text<RevenueEntryStatus>(kEntryStatusTexts, text);
}

std::string_view recognition_method_kind_text(RecognitionMethodKind kind) noexcept {
    return enum_text(kMethodTexts, kind);
}

// Compares exactly, letter case included, so "Milestone" gives none.
std::optional<RecognitionMethodKind> parse_recognition_method_kind(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kMethodTexts.size(); ++i) {
        if (kMethodTexts[i] == text) return static_cast<RecognitionMethodKind>(i);
    }
    return std::nullopt;
}

// Dates are written only for the ratable kind; any held by another kind are dropped, leaving just
// {"method":"milestone"}, for example.
std::string recognition_method_to_json(const RecognitionMethod& method) {
    json::Object members;
    members.push_back({"method", json::Value(recognition_method_kind_text(method.kind))});
    if (method.kind == RecognitionMethodKind::RatableOverTime) {
        members.push_back({"start", json::Value(method.start.to_string())});
        members.push_back({"end", json::Value(method.end.to_string())});
    }
    std::string out;
    json::write(json::Value(std::move(members)), out);
    return out;
}

json::Result<RecognitionMethod> parse_recognition_method_json(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kDateFields{"start", "end"};
    auto tagged = read_tagged_json(text, "method", kMethodTexts, kMethodExpected);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    RecognitionMethod method{.kind = static_cast<RecognitionMethodKind>(tagged->tag)};
    // The other kinds return before their fields are looked at, so their start and end keep the
    // default values.
    if (method.kind != RecognitionMethodKind::RatableOverTime) return method;
    auto fields = tagged->fields(kDateFields, "struct variant RecognitionMethod::RatableOverTime with 2 elements");
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Fields are taken in the order of kDateFields. With both dates bad, the error for start is
    // the one returned. The order of the two dates is not checked here.
    auto start = read_date(*(*fields)[0]);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = read_date(*(*fields)[1]);
    if (!end) return std::unexpected(std::move(end.error()));
    method.start = *start;
    method.end = *end;
    return method;
}

Result<void> validate_create_revenue_contract(const CreateRevenueContract& in) {
    // The sum comes first because the check against the price needs it; an overflow therefore
    // returns at once, ahead of the field errors below.
    Decimal allocated;
    for (const CreatePerformanceObligation& o : in.obligations) {
        auto sum = allocated.checked_add(o.allocated_amount);
        if (!sum) return std::unexpected(CommerceError::validation("obligations exceeds the supported decimal range"));
        allocated = *sum;
    }
    std::vector<FieldError> errors;
    if (in.customer_id.is_nil()) errors.push_back({"customer_id", "cannot be nil"});
    if (!in.transaction_price.is_positive()) errors.push_back({"transaction_price", "must be positive"});
    if (in.obligations.empty()) errors.push_back({"obligations", "cannot be empty"});
    // Equality is exact, with no tolerance for rounding: three obligations of 33.33 add up to
    // 99.99 and are refused for a price of 100.00.
    if (allocated != in.transaction_price) {
        errors.push_back({"obligations", "allocated amounts must sum exactly to transaction_price"});
    }
    // Errors of the contract as a whole return before any single obligation is examined.
    if (!errors.empty()) return first_field_error(std::move(errors));
    for (const CreatePerformanceObligation& o : in.obligations) {
        if (trim(o.description).empty()) errors.push_back({"description", "cannot be empty"});
        if (!o.allocated_amount.is_positive()) errors.push_back({"allocated_amount", "must be positive"});
        const RecognitionMethod& m = o.recognition_method;
        // Equal dates pass; such a method covers one monthly period.
        if (m.kind == RecognitionMethodKind::RatableOverTime && m.start > m.end) {
            errors.push_back({"recognition_method", "start must not be after end"});
        }
        // Tested inside the loop, so the errors handed on come from the first faulty obligation
        // alone.
        if (!errors.empty()) return first_field_error(std::move(errors));
    }
    return {};
}

bool revenue_contract_transition_allowed(RevenueContractStatus from, RevenueContractStatus to) noexcept {
    using S = RevenueContractStatus;
    // Repeating the current status is allowed even for completed and cancelled, which otherwise
    // have no way out. A draft must become active before it can be completed.
    if (from == to) return true;
    switch (from) {
        case S::Draft:
            return to == S::Active || to == S::Cancelled;
        case S::Active:
            return to == S::Completed || to == S::Cancelled;
        case S::Completed:
        case S::Cancelled:
            break;
    }
    return false;
}

// Numbers the months consecutively across years, so a difference is a count of months: December
// 2023 is 24287 and January 2024 is 24288.
std::int64_t month_index(Date date) noexcept {
    return static_cast<std::int64_t>(date.year()) * 12 + (date.month() - 1);
}

// Point in time gives one entry for the full amount at effective_date, which the ratable kind
// ignores. A ratable 100.00 from January to March gives 33.33, 33.33 and 33.34.
std::expected<std::vector<RevenueScheduleEntry>, RevenueScheduleFault> compute_revenue_schedule(
    const PerformanceObligation& obligation, Date effective_date) {
    const Decimal& allocated = obligation.allocated_amount;
    const RecognitionMethod& method = obligation.recognition_method;
    // NotTimeBased also answers for amounts not above zero, reversed dates and ranges outside the
    // year bound, not just for milestones.
    if (!allocated.is_positive()) return std::unexpected(RevenueScheduleFault::NotTimeBased);
    switch (method.kind) {
        case RecognitionMethodKind::Milestone:
            return std::unexpected(RevenueScheduleFault::NotTimeBased);
        case RecognitionMethodKind::PointInTime:
            return std::vector<RevenueScheduleEntry>{{.period = 1, .period_start = effective_date, .amount = allocated}};
        case RecognitionMethodKind::RatableOverTime:
            break;
    }
    if (method.start > method.end) return std::unexpected(RevenueScheduleFault::NotTimeBased);
    const std::int64_t first = month_index(method.start);
    // Counts every calendar month touched, both ends included: 15 January to 10 March is 3, with
    // no proration of partial months. The date check above keeps n at 1 or more, so the division
    // below never has a zero divisor.
    const std::int64_t n = month_index(method.end) - first + 1;
    // Recognition compares a period's stored start with its date as text, which orders the dates
    // only within four-digit years; the same bound keeps a run of a million years from being
    // allocated or looped over.
    if (!monthly_periods_in_four_digit_years(method.start, static_cast<std::uint64_t>(n))) {
        return std::unexpected(RevenueScheduleFault::NotTimeBased);
    }
    auto per = allocated.checked_div(Decimal::from_int64(n));
    if (!per) return std::unexpected(RevenueScheduleFault::Overflow);
    const Decimal per_period = round_to_cents(*per);
    const std::optional<Date> first_of_month = Date::from_ymd(method.start.year(), method.start.month(), 1);

    std::vector<RevenueScheduleEntry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    Decimal accumulated;
    for (std::int64_t p = 1; p <= n; ++p) {
        auto remaining = allocated.checked_sub(accumulated);
        if (!remaining) return std::unexpected(RevenueScheduleFault::Overflow);
        // The last period takes whatever is left, so the entries add up to the allocated amount
        // exactly. Earlier ones are capped at the remainder because a share rounded up can use it
        // up early: 0.02 over three months at 0.01 each gives 0.01, 0.01 and 0.
        const Decimal amount = p == n ? *remaining : (per_period < *remaining ? per_period : *remaining);
        auto next = accumulated.checked_add(amount);
        if (!next) return std::unexpected(RevenueScheduleFault::Overflow);
        accumulated = *next;
        // Counting from the first of the month keeps the day at 1 in every period, even for a
        // start on the 31st. The first period can thus begin before method.start. If no date can
        // be formed, method.start stands in.
        std::optional<Date> start = first_of_month ? first_of_month->add_months(p - 1) : std::nullopt;
        entries.push_back({.period = static_cast<std::uint32_t>(p),
                           .period_start = start.value_or(method.start),
                           .amount = amount});
    }
    return entries;
}

}  // namespace velmora::core
