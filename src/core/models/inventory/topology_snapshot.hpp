// The records of topology snapshots: caller-supplied counts of channels, warehouses, products
// and open orders at one instant, free-form signals, and the health grade derived from the
// counts. Not their storage (db/repos/inventory/topology_snapshots); nothing here counts anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class HealthGrade : std::uint8_t { Unknown, Healthy, Degraded, Critical };

// "unknown", "healthy", "degraded", "critical".
std::string_view health_grade_text(HealthGrade grade) noexcept;
// The four words with ASCII letters folded; nothing trimmed, no alias.
std::optional<HealthGrade> parse_health_grade(std::string_view text) noexcept;

inline constexpr std::string_view kHealthGradeTypeName = "velmora_core::models::topology_snapshot::HealthGrade";

// The first rule that holds: channels, warehouses and products all zero is unknown; no active
// channel is critical; no warehouse or no product is degraded; otherwise healthy. Zero means
// exactly zero (a negative count is not zero); open orders never count.
HealthGrade derive_health_grade(std::int64_t channels_total, std::int64_t channels_active,
                                std::int64_t warehouses_total, std::int64_t products_total) noexcept;

struct TopologySnapshot {
    Uuid id;
    std::int64_t channels_total = 0;
    std::int64_t channels_active = 0;
    std::int64_t warehouses_total = 0;
    std::int64_t products_total = 0;
    std::int64_t open_orders = 0;
    HealthGrade health = HealthGrade::Unknown;
    json::Value signals;  // JSON null when none were given
    Timestamp captured_at;
};

// Stored as given: negative counts and more active channels than channels included.
struct CaptureTopologySnapshot {
    std::int64_t channels_total = 0;
    std::int64_t channels_active = 0;
    std::int64_t warehouses_total = 0;
    std::int64_t products_total = 0;
    std::int64_t open_orders = 0;
    json::Value signals;
};

struct TopologySnapshotFilter {
    std::optional<HealthGrade> health;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
