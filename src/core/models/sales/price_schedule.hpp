// The records of price schedules: per-product prices with an optional validity window, a
// priority and an active flag, and the rule that says whether a schedule covers an instant.
// Not their storage (db/repos/sales/price_schedules) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/models/sales/price_level.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"

namespace velmora::core {

struct PriceSchedule {
    Uuid id;
    std::string name;
    std::optional<std::string> code;  // not unique
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<Timestamp> starts_at;  // absent: open at the start
    std::optional<Timestamp> ends_at;    // absent: open at the end
    bool is_active = true;
    std::int32_t priority = 0;  // higher wins
    Timestamp created_at;
    Timestamp updated_at;
};

using PriceScheduleEntry = PriceEntry;

// Active, and `at` within the window, both bounds inclusive and compared as instants. A window
// whose end precedes its start covers nothing.
bool schedule_applies_at(const PriceSchedule& schedule, Timestamp at);

struct CreatePriceSchedule {
    std::string name;
    std::optional<std::string> code;
    std::optional<primitives::CurrencyCode> currency;  // "USD" when absent
    std::optional<Timestamp> starts_at;
    std::optional<Timestamp> ends_at;
    std::int32_t priority = 0;
};

// A present field replaces the stored value; nothing can be cleared; the currency is fixed.
struct UpdatePriceSchedule {
    std::optional<std::string> name;
    std::optional<std::string> code;
    std::optional<Timestamp> starts_at;
    std::optional<Timestamp> ends_at;
    std::optional<bool> is_active;
    std::optional<std::int32_t> priority;
};

// Priority highest first, then newest first; 500 rows when no limit, never more than 1000.
struct PriceScheduleFilter {
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
