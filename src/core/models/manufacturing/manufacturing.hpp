// The manufacturing records: bills of materials with their components, work orders with their
// tasks and material lines, the inputs they are created, changed and selected from, the four
// enumerations with their stored texts, and the "BOM-" and "WO-" numbers. Not their storage
// (db/repos/manufacturing/bom, db/repos/manufacturing/work_orders) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration orders are fixed.
enum class BomStatus : std::uint8_t { Draft, Active, Obsolete };
enum class WorkOrderStatus : std::uint8_t { Planned, InProgress, Completed, PartiallyCompleted, Cancelled, OnHold };
enum class WorkOrderPriority : std::uint8_t { Low, Normal, High, Urgent };
enum class TaskStatus : std::uint8_t { Pending, InProgress, Completed, Skipped, Cancelled };

// The lower-case snake_case texts, the only forms written.
std::string_view bom_status_text(BomStatus status) noexcept;
std::string_view work_order_status_text(WorkOrderStatus status) noexcept;
std::string_view work_order_priority_text(WorkOrderPriority priority) noexcept;
std::string_view task_status_text(TaskStatus status) noexcept;

// The whole text with A-Z folded, nothing trimmed. Besides the written forms the statuses read
// "inprogress", "partiallycompleted", "onhold" and "canceled"; hyphens or blanks in place of
// the underscore match nothing.
std::optional<BomStatus> parse_bom_status(std::string_view text) noexcept;
std::optional<WorkOrderStatus> parse_work_order_status(std::string_view text) noexcept;
std::optional<WorkOrderPriority> parse_work_order_priority(std::string_view text) noexcept;
std::optional<TaskStatus> parse_task_status(std::string_view text) noexcept;

// A priority named by a caller creating a work order: lower-cased (full Unicode), then one of
// the four words exactly; anything else is none, which the store then takes as normal.
std::optional<WorkOrderPriority> work_order_priority_from_request(std::string_view text);

inline constexpr std::string_view kBomStatusTypeName = "velmora_core::models::manufacturing::BomStatus";
inline constexpr std::string_view kWorkOrderStatusTypeName = "velmora_core::models::manufacturing::WorkOrderStatus";
inline constexpr std::string_view kWorkOrderPriorityTypeName =
    "velmora_core::models::manufacturing::WorkOrderPriority";
inline constexpr std::string_view kTaskStatusTypeName = "velmora_core::models::manufacturing::TaskStatus";

// "BOM-" / "WO-" + the UTC time as "%Y%m%d%H%M%S%3f" (milliseconds cut, never rounded) + "-" +
// the first 8 lower-case hex digits of a fresh random UUID: 30 and 29 characters. Unique only
// by the tables' constraints.
std::string generate_bom_number();
std::string generate_work_order_number();

// ---- Bills of materials ----------------------------------------------------------------------

struct BomComponent {
    Uuid id;
    Uuid bom_id;
    std::optional<Uuid> component_product_id;
    std::optional<std::string> component_sku;  // an empty text stays empty
    std::string name;
    primitives::Decimal quantity;
    std::string unit_of_measure;
    std::optional<std::string> position;  // sorts as text, absent first
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct Bom {
    Uuid id;
    std::string bom_number;
    Uuid product_id;
    std::string name;
    std::optional<std::string> description;
    std::string revision;
    BomStatus status = BomStatus::Draft;
    std::optional<Uuid> created_by;
    std::optional<Uuid> updated_by;
    Timestamp created_at;
    Timestamp updated_at;
    std::vector<BomComponent> components;  // by position, then creation time
};

// Also the input of a component's full replacement: absent fields clear, an absent unit is
// "each".
struct CreateBomComponent {
    std::string name;
    primitives::Decimal quantity;
    std::optional<Uuid> component_product_id;
    std::optional<std::string> component_sku;
    std::optional<std::string> unit_of_measure;
    std::optional<std::string> position;
    std::optional<std::string> notes;
};

struct CreateBom {
    Uuid product_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> revision;  // absent is "A"; an empty text is kept
    std::optional<std::vector<CreateBomComponent>> components;
    std::optional<Uuid> created_by;
};

// Absent name, description, revision and status keep the stored values; updated_by is always
// written, so an absent one clears it.
struct UpdateBom {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> revision;
    std::optional<BomStatus> status;
    std::optional<Uuid> updated_by;
};

struct BomFilter {
    std::optional<Uuid> product_id;
    std::optional<BomStatus> status;
    std::optional<std::string> search;  // contained in the name or the number, LIKE wildcards live
    std::optional<std::uint32_t> limit;  // 100 when absent, no cap
    std::optional<std::uint32_t> offset;
};

inline constexpr std::string_view kDefaultBomRevision = "A";
inline constexpr std::string_view kDefaultUnitOfMeasure = "each";
inline constexpr std::uint32_t kDefaultBomPageLimit = 100;

// ---- Work orders -----------------------------------------------------------------------------

struct WorkOrderTask {
    Uuid id;
    Uuid work_order_id;
    std::int32_t sequence = 1;
    std::string task_name;
    TaskStatus status = TaskStatus::Pending;
    std::optional<primitives::Decimal> estimated_hours;
    std::optional<primitives::Decimal> actual_hours;
    std::optional<Uuid> assigned_to;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct WorkOrderMaterial {
    Uuid id;
    Uuid work_order_id;
    std::optional<Uuid> component_id;
    std::string component_sku;
    std::string component_name;
    primitives::Decimal reserved_quantity;
    primitives::Decimal consumed_quantity;
    std::optional<Uuid> inventory_reservation_id;  // never written by this system
    Timestamp created_at;
    Timestamp updated_at;
};

struct WorkOrder {
    Uuid id;
    std::string work_order_number;
    Uuid product_id;
    std::optional<Uuid> bom_id;
    std::optional<std::string> work_center_id;
    std::optional<Uuid> assigned_to;
    WorkOrderStatus status = WorkOrderStatus::Planned;
    WorkOrderPriority priority = WorkOrderPriority::Normal;
    primitives::Decimal quantity_to_build;
    primitives::Decimal quantity_completed;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;
    std::optional<Timestamp> actual_start;
    std::optional<Timestamp> actual_end;
    std::optional<std::string> notes;
    std::vector<WorkOrderTask> tasks;  // by sequence
    std::vector<WorkOrderMaterial> materials;
    std::int32_t version = 1;  // no column: every record reads 1
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateWorkOrderTask {
    std::string task_name;
    std::optional<std::int32_t> sequence;  // 1 when absent; not unique
    std::optional<primitives::Decimal> estimated_hours;
    std::optional<Uuid> assigned_to;
    std::optional<std::string> notes;
};

struct CreateWorkOrder {
    Uuid product_id;
    primitives::Decimal quantity_to_build;
    std::optional<Uuid> bom_id;
    std::optional<WorkOrderPriority> priority;  // normal when absent
    std::optional<std::string> notes;
    std::optional<std::string> work_center_id;
    std::optional<Uuid> assigned_to;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;
    std::optional<std::vector<CreateWorkOrderTask>> tasks;
};

// Present fields replace the stored ones; nothing can be cleared.
struct UpdateWorkOrder {
    std::optional<WorkOrderStatus> status;
    std::optional<WorkOrderPriority> priority;
    std::optional<Uuid> assigned_to;
    std::optional<std::string> work_center_id;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;
    std::optional<std::string> notes;
};

// Present fields replace the stored ones; nothing can be cleared.
struct UpdateWorkOrderTask {
    std::optional<std::string> task_name;
    std::optional<std::int32_t> sequence;
    std::optional<TaskStatus> status;
    std::optional<primitives::Decimal> estimated_hours;
    std::optional<primitives::Decimal> actual_hours;
    std::optional<Uuid> assigned_to;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
};

struct CreateWorkOrderMaterial {
    std::string component_sku;
    std::string component_name;
    primitives::Decimal reserved_quantity;
    std::optional<Uuid> component_id;
};

// The last work order of the previous page, as stored.
struct WorkOrderCursor {
    std::string created_at;
    std::string id;
};

struct WorkOrderFilter {
    std::optional<Uuid> product_id;
    std::optional<Uuid> bom_id;
    std::optional<WorkOrderStatus> status;
    std::optional<WorkOrderPriority> priority;
    std::optional<Uuid> assigned_to;
    std::optional<std::string> work_center_id;  // matched exactly
    std::optional<bool> overdue_only;  // scheduled end passed, neither completed nor cancelled
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // ignored with a cursor
    std::optional<WorkOrderCursor> cursor;
};

}  // namespace velmora::core
