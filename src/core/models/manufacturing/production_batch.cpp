// The production batch status texts and the work order list rules.
#include "core/models/manufacturing/production_batch.hpp"

#include <algorithm>
#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
// Maps batch statuses to their words through one table in enumerator order, and computes changed
// work order lists. The list functions work on their own copy and return it, so the caller must
// store the result.
constexpr std::array<std::string_view, 4> kStatusTexts{"planned", "in_progress", "completed", "cancelled"};
}  // namespace

std::string_view production_batch_status_text(ProductionBatchStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<ProductionBatchStatus> parse_production_batch_status(std::string_view text) noexcept {
    return parse_enum_text<ProductionBatchStatus>(kStatusTexts, text);
}

std::vector<Uuid> merge_work_order_ids(std::vector<Uuid> stored, const std::vector<Uuid>& ids) {
    for (const Uuid& id : ids) {
        // The search covers ids appended earlier in this loop, so [A, A] merged with [B, B, A]
        // gives [A, A, B].
        if (std::find(stored.begin(), stored.end(), id) == stored.end()) stored.push_back(id);
    }
    return stored;
}

std::vector<Uuid> remove_work_order_id(std::vector<Uuid> stored, const Uuid& id) {
    // Removes every match: [A, B, A] without A leaves [B]. An id that is not present changes
    // nothing.
    std::erase(stored, id);
    return stored;
}

}  // namespace velmora::core
