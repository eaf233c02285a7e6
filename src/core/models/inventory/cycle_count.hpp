// The records, inputs and rules of cycle counts: a count of one warehouse (usually one
// location) with a line per SKU and lot, its status machine, the checks of its inputs and the
// summary its completion event reports. Not their storage (db/repos/inventory/warehouse) and not the
// location stock a completion corrects (warehouse.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

enum class CycleCountStatus : std::uint8_t { Draft, InProgress, Completed, Cancelled };

// "draft", "in_progress", "completed", "cancelled".
std::string_view cycle_count_status_text(CycleCountStatus status) noexcept;
// One of the four words with ASCII letters folded; nothing trimmed, no alias ("canceled" is
// refused). Each caller words the refusal.
std::optional<CycleCountStatus> parse_cycle_count_status(std::string_view text) noexcept;

inline constexpr std::string_view kCycleCountStatusTypeName = "velmora_core::models::cycle_count::CycleCountStatus";

// Draft to InProgress or Cancelled, InProgress to Completed or Cancelled; nothing else, a
// status to itself included.
bool is_allowed_cycle_count_transition(CycleCountStatus from, CycleCountStatus to) noexcept;

struct CycleCountLine {
    Uuid id;
    Uuid cycle_count_id;
    std::string sku;
    std::optional<Uuid> lot_id;
    Decimal expected_quantity;
    std::optional<Decimal> counted_quantity;
    std::optional<Decimal> variance;  // counted - expected, once counted

    friend bool operator==(const CycleCountLine&, const CycleCountLine&) = default;
};

struct CycleCount {
    Uuid id;
    std::int32_t warehouse_id = 0;
    std::optional<std::int32_t> location_id;  // needed only to correct stock
    CycleCountStatus status = CycleCountStatus::Draft;
    std::optional<Timestamp> scheduled_date;
    std::optional<std::string> counted_by;  // performed_by of the movements at completion
    std::vector<CycleCountLine> lines;      // by SKU, then stored lot text
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<Timestamp> completed_at;

    friend bool operator==(const CycleCount&, const CycleCount&) = default;
};

struct CreateCycleCountLine {
    std::string sku;
    Decimal expected_quantity;
    std::optional<Uuid> lot_id;
};

struct CreateCycleCount {
    std::int32_t warehouse_id = 0;
    std::optional<std::int32_t> location_id;
    std::optional<Timestamp> scheduled_date;
    std::optional<std::string> counted_by;
    std::vector<CreateCycleCountLine> lines;  // caller's order
};

struct RecordCycleCountLine {
    std::string sku;
    Decimal counted_quantity;
    std::optional<Uuid> lot_id;
};

struct CycleCountFilter {
    std::optional<std::int32_t> warehouse_id;
    std::optional<std::int32_t> location_id;
    std::optional<CycleCountStatus> status;
    // The stored created_at and id texts of the last row of the previous page.
    std::optional<std::pair<std::string, std::string>> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;  // ignored with a cursor
};

// The checks of a new count, in order, before anything is stored: a positive warehouse id, at
// least one line, then line by line (position from 0) a SKU that is not blank before a
// quantity that is not negative. The first failure is a ValidationError.
Result<void> validate_create_cycle_count(const CreateCycleCount& input);
// The checks of recorded counts, entry by entry: a SKU that is not blank, then a quantity that
// is not negative. No position is named.
Result<void> validate_recorded_counts(const std::vector<RecordCycleCountLine>& counts);

// What the completion event reports of a completed count.
struct CycleCountSummary {
    std::uint64_t line_count = 0;
    std::uint64_t variance_line_count = 0;  // variance present and not zero (of any scale)
    Decimal total_variance;                 // exact sum of the present variances
};
// None when the total leaves the decimal range.
std::optional<CycleCountSummary> summarize_cycle_count(const CycleCount& count);

}  // namespace velmora::core
