// The production batch record: a named group of work order ids with a status, a vendor, notes
// and a schedule; its inputs and list filter and the status vocabulary with its stored texts.
// Not its storage (db/repos/manufacturing/production_batches) nor the Python classes. A batch keeps ids only:
// nothing here looks at work orders or vendors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// No transition rules: any status may follow any other.
enum class ProductionBatchStatus : std::uint8_t { Planned, InProgress, Completed, Cancelled };

std::string_view production_batch_status_text(ProductionBatchStatus status) noexcept;
// One of the four words exactly, A-Z folded, nothing trimmed, no alias ("canceled" is refused).
std::optional<ProductionBatchStatus> parse_production_batch_status(std::string_view text) noexcept;

inline constexpr std::string_view kProductionBatchStatusTypeName =
    "velmora_core::models::production_batch::ProductionBatchStatus";

struct ProductionBatch {
    Uuid id;
    std::string name;  // may be empty
    ProductionBatchStatus status = ProductionBatchStatus::Planned;
    std::optional<Uuid> vendor_id;
    std::vector<Uuid> work_order_ids;  // in the order added, duplicates as stored
    std::optional<std::string> notes;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;  // never compared with the start
    Timestamp created_at;
    Timestamp updated_at;
};

// Nothing is validated; the list is stored unchanged, duplicates included.
struct CreateProductionBatch {
    std::string name;
    std::optional<Uuid> vendor_id;
    std::vector<Uuid> work_order_ids;
    std::optional<std::string> notes;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;
};

// Present fields replace the stored ones; none can be cleared. The work order list changes
// only through adding and removing.
struct UpdateProductionBatch {
    std::optional<std::string> name;
    std::optional<Uuid> vendor_id;
    std::optional<ProductionBatchStatus> status;
    std::optional<std::string> notes;
    std::optional<Timestamp> scheduled_start;
    std::optional<Timestamp> scheduled_end;
};

struct ProductionBatchFilter {
    std::optional<ProductionBatchStatus> status;
    std::optional<Uuid> vendor_id;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// The list after adding `ids`: each id not yet present is appended, in the order given; the
// stored entries keep their order, duplicates included.
std::vector<Uuid> merge_work_order_ids(std::vector<Uuid> stored, const std::vector<Uuid>& ids);
// The list without any entry equal to `id`; the others keep their order.
std::vector<Uuid> remove_work_order_id(std::vector<Uuid> stored, const Uuid& id);

}  // namespace velmora::core
