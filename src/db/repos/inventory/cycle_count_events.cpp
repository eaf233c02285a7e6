// The completion event of a cycle count.
#include "db/repos/inventory/cycle_count_events.hpp"

namespace velmora::db {

// Builds the completion event from the count's summary, or returns nothing when there is no
// summary, so callers must handle the empty case. A count without a completion time is stamped
// with the current time.
std::optional<events::CommerceEvent> build_cycle_count_completed_event(const core::CycleCount& count) {
    const std::optional<core::CycleCountSummary> summary = core::summarize_cycle_count(count);
    if (!summary) return std::nullopt;
    return events::CommerceEvent(events::CycleCountCompleted{
        .cycle_count_id = count.id,
        .warehouse_id = count.warehouse_id,
        .line_count = summary->line_count,
        .variance_line_count = summary->variance_line_count,
        .total_variance = summary->total_variance,
        .timestamp = count.completed_at.value_or(core::Timestamp::now()),
    });
}

}  // namespace velmora::db
