// The event a completed cycle count publishes. Not the completion itself
// (WarehouseRepository::complete_cycle_count) nor the publishing, which the Python layer does
// under the state lock once the completion is stored.
#pragma once

#include <optional>

#include "core/models/inventory/cycle_count.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

// CycleCountCompleted of a completed count: its id and warehouse, the number of lines, the
// number with a non-zero variance, the exact sum of the variances, stamped with completed_at
// (the current time when it has none). None when the sum leaves the decimal range: the
// completion is stored all the same and simply goes unannounced.
std::optional<events::CommerceEvent> build_cycle_count_completed_event(const core::CycleCount& count);

}  // namespace velmora::db
