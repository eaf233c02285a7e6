// Revenue recognition's records: contracts with their performance obligations, schedule entries
// and schedules, the inputs and filter, the two status enumerations and the recognition method
// with its stored JSON form, and the pure rules (contract checks, the status table, the
// schedule). Not the storage (db/repos/finance/revenue_recognition) nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

enum class RevenueContractStatus : std::uint8_t { Draft, Active, Completed, Cancelled };
enum class RevenueEntryStatus : std::uint8_t { Deferred, Recognized };

// Lower-case words; parsing folds ASCII case, trims nothing and knows no aliases ("canceled"
// is no status).
std::string_view revenue_contract_status_text(RevenueContractStatus status) noexcept;
std::optional<RevenueContractStatus> parse_revenue_contract_status(std::string_view text) noexcept;
std::string_view revenue_entry_status_text(RevenueEntryStatus status) noexcept;
std::optional<RevenueEntryStatus> parse_revenue_entry_status(std::string_view text) noexcept;

inline constexpr std::string_view kRevenueContractStatusTypeName =
    "velmora_core::models::revenue_recognition::RevenueContractStatus";
inline constexpr std::string_view kRevenueEntryStatusTypeName =
    "velmora_core::models::revenue_recognition::RevenueEntryStatus";

enum class RecognitionMethodKind : std::uint8_t { PointInTime, RatableOverTime, Milestone };

// The dates are meaningful only for ratable over time.
struct RecognitionMethod {
    RecognitionMethodKind kind = RecognitionMethodKind::PointInTime;
    Date start;
    Date end;
    friend bool operator==(const RecognitionMethod&, const RecognitionMethod&) = default;
};

// "point_in_time", "ratable_over_time", "milestone".
std::string_view recognition_method_kind_text(RecognitionMethodKind kind) noexcept;
// Exactly one of the three texts, case included.
std::optional<RecognitionMethodKind> parse_recognition_method_kind(std::string_view text) noexcept;
// {"method":"ratable_over_time","start":"2025-01-01","end":"2025-12-31"} (compact).
std::string recognition_method_to_json(const RecognitionMethod& method);
// The object form with "method" anywhere, or the array form [tag, start, end].
json::Result<RecognitionMethod> parse_recognition_method_json(std::string_view text);

struct PerformanceObligation {
    Uuid id;
    Uuid contract_id;
    std::string description;
    std::optional<primitives::Decimal> standalone_selling_price;
    primitives::Decimal allocated_amount;
    RecognitionMethod recognition_method;
    primitives::Decimal recognized_amount;
    Timestamp created_at;
    Timestamp updated_at;
};

struct RevenueContract {
    Uuid id;
    std::string contract_number;
    Uuid customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    primitives::Decimal transaction_price;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    RevenueContractStatus status = RevenueContractStatus::Draft;
    Date effective_date;
    std::vector<PerformanceObligation> obligations;  // by created_at, then id text
    Timestamp created_at;
    Timestamp updated_at;
};

struct RevenueScheduleEntry {
    std::uint32_t period = 0;
    Date period_start;
    primitives::Decimal amount;
    RevenueEntryStatus status = RevenueEntryStatus::Deferred;
};

struct RevenueSchedule {
    Uuid obligation_id;
    RecognitionMethod method;
    std::vector<RevenueScheduleEntry> entries;
    primitives::Decimal total_amount;
};

struct CreatePerformanceObligation {
    std::string description;
    primitives::Decimal allocated_amount;
    std::optional<primitives::Decimal> standalone_selling_price;
    RecognitionMethod recognition_method;
};

struct CreateRevenueContract {
    Uuid customer_id;
    std::optional<std::string> contract_number;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    primitives::Decimal transaction_price;
    std::optional<primitives::CurrencyCode> currency;
    Date effective_date;
    std::vector<CreatePerformanceObligation> obligations;
};

// Absent keeps the stored value: a link can be set or changed, never cleared.
struct UpdateRevenueContract {
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<RevenueContractStatus> status;
    std::optional<Date> effective_date;
};

// The stored created_at and id texts of the last contract of the previous page.
struct RevenueContractCursor {
    std::string created_at;
    std::string id;
};

struct RevenueContractFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<RevenueContractStatus> status;
    std::optional<Date> effective_from;
    std::optional<Date> effective_to;
    std::optional<std::string> search;
    std::optional<RevenueContractCursor> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The contract checks (nil customer, price, no obligations, allocations not summing to the
// price), then each obligation's in input order (blank description, amount, ratable start after
// end); the first failure as InvalidInput. An allocation sum past the decimal range is
// ValidationError "obligations exceeds the supported decimal range".
Result<void> validate_create_revenue_contract(const CreateRevenueContract& input);

// Draft to active or cancelled, active to completed or cancelled; staying put is allowed.
bool revenue_contract_transition_allowed(RevenueContractStatus from, RevenueContractStatus to) noexcept;

// (year x 12) + month - 1.
std::int64_t month_index(Date date) noexcept;

enum class RevenueScheduleFault : std::uint8_t {
    NotTimeBased,  // milestone, nothing allocated, a ratable start after its end or a month past the year 9999
    Overflow,
};

// Point in time: one entry on the effective date for the whole amount. Ratable: one entry per
// calendar month from start's to end's, each starting on the first of its month, in cents, the
// last taking the rest. All deferred. A ratable run that starts or ends outside the years 1 to
// 9999 has no schedule (NotTimeBased): at most 119,988 entries.
std::expected<std::vector<RevenueScheduleEntry>, RevenueScheduleFault> compute_revenue_schedule(
    const PerformanceObligation& obligation, Date effective_date);

}  // namespace velmora::core
