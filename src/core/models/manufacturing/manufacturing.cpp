// The text forms and parsers of the manufacturing enumerations, and the document numbers.
#include "core/models/manufacturing/manufacturing.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the manufacturing enumerations to and from their stored words and makes document
// numbers. A text function and its parser share one table, so a written word reads back to the
// same value. A word's position must equal its enumerator's value, so a new or moved enumerator
// needs the same change in its table. The alias tables serve the parsers only.
constexpr std::array<std::string_view, 3> kBomStatusTexts{"draft", "active", "obsolete"};
constexpr std::array<std::string_view, 6> kWorkOrderStatusTexts{
    "planned", "in_progress", "completed", "partially_completed", "cancelled", "on_hold",
};
// Extra spellings accepted on reading. They are never written: "canceled" is read as Cancelled and
// goes out again as "cancelled".
constexpr std::array<EnumSpelling<WorkOrderStatus>, 4> kWorkOrderStatusAliases{{
    {"inprogress", WorkOrderStatus::InProgress},
    {"partiallycompleted", WorkOrderStatus::PartiallyCompleted},
    {"canceled", WorkOrderStatus::Cancelled},
    {"onhold", WorkOrderStatus::OnHold},
}};
constexpr std::array<std::string_view, 4> kWorkOrderPriorityTexts{"low", "normal", "high", "urgent"};
constexpr std::array<std::string_view, 5> kTaskStatusTexts{"pending", "in_progress", "completed", "skipped",
                                                           "cancelled"};
constexpr std::array<EnumSpelling<TaskStatus>, 2> kTaskStatusAliases{{
    {"inprogress", TaskStatus::InProgress},
    {"canceled", TaskStatus::Cancelled},
}};

}  // namespace

std::string_view bom_status_text(BomStatus status) noexcept { return enum_text(kBomStatusTexts, status); }
std::string_view work_order_status_text(WorkOrderStatus status) noexcept {
    return enum_text(kWorkOrderStatusTexts, status);
}
std::string_view work_order_priority_text(WorkOrderPriority priority) noexcept {
    return enum_text(kWorkOrderPriorityTexts, priority);
}
std::string_view task_status_text(TaskStatus status) noexcept { return enum_text(kTaskStatusTexts, status); }

std::optional<BomStatus> parse_bom_status(std::string_view text) noexcept {
    return parse_enum_text<BomStatus>(kBomStatusTexts, text);
}
std::optional<WorkOrderStatus> parse_work_order_status(std::string_view text) noexcept {
    return parse_enum_text<WorkOrderStatus>(kWorkOrderStatusTexts, kWorkOrderStatusAliases, text);
}
std::optional<WorkOrderPriority> parse_work_order_priority(std::string_view text) noexcept {
    return parse_enum_text<WorkOrderPriority>(kWorkOrderPriorityTexts, text);
}
std::optional<TaskStatus> parse_task_status(std::string_view text) noexcept {
    return parse_enum_text<TaskStatus>(kTaskStatusTexts, kTaskStatusAliases, text);
}

// Stands apart from parse_work_order_priority because it lower-cases into a new string, which may
// allocate; hence it is not noexcept.
std::optional<WorkOrderPriority> work_order_priority_from_request(std::string_view text) {
    const std::string lower = to_lower(text);
    for (std::size_t i = 0; i < kWorkOrderPriorityTexts.size(); ++i) {
        // The index becomes the enumerator: "HIGH" is lowered to "high", found at index 2 and
        // returned as High. Blanks are not trimmed, so " high" gives none.
        if (lower == kWorkOrderPriorityTexts[i]) return static_cast<WorkOrderPriority>(i);
    }
    return std::nullopt;
}

// The length is 4 for the prefix, 17 for the time, 1 for the hyphen and 8 hex digits, 30 in all.
// Each call makes a new number, so keep the result.
std::string generate_bom_number() { return timestamped_document_number("BOM-"); }
std::string generate_work_order_number() { return timestamped_document_number("WO-"); }

}  // namespace velmora::core
