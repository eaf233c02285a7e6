// The window rule of price schedules.
#include "core/models/sales/price_schedule.hpp"

namespace velmora::core {

bool schedule_applies_at(const PriceSchedule& schedule, Timestamp at) {
    if (!schedule.is_active) return false;
    if (schedule.starts_at && at < *schedule.starts_at) return false;
    if (schedule.ends_at && *schedule.ends_at < at) return false;
    return true;
}

}  // namespace velmora::core
