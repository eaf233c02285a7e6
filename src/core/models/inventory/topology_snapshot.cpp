// The health grade's text forms and the grading rule.
#include "core/models/inventory/topology_snapshot.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Turns health grades into words and back through one table in enumerator order, and grades a
// topology by the first matching rule over its counts.
constexpr std::array<std::string_view, 4> kGradeTexts{"unknown", "healthy", "degraded", "critical"};

}  // namespace

std::string_view health_grade_text(HealthGrade grade) noexcept { return enum_text(kGradeTexts, grade); }

std::optional<HealthGrade> parse_health_grade(std::string_view text) noexcept {
    return parse_enum_text<HealthGrade>(kGradeTexts, text);
}

HealthGrade derive_health_grade(std::int64_t channels_total, std::int64_t channels_active,
                                std::int64_t warehouses_total, std::int64_t products_total) noexcept {
    // Must come first: an empty topology also has no active channel and would otherwise be graded
    // critical.
    if (channels_total == 0 && warehouses_total == 0 && products_total == 0) return HealthGrade::Unknown;
    // Outranks the next rule: 3 channels, none active, and no warehouses is critical, not
    // degraded.
    if (channels_active == 0) return HealthGrade::Critical;
    if (warehouses_total == 0 || products_total == 0) return HealthGrade::Degraded;
    return HealthGrade::Healthy;
}

}  // namespace velmora::core
