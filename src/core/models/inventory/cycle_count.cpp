// The cycle-count status forms, the transition rule, the input checks and the event summary.
#include "core/models/inventory/cycle_count.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Holds the cycle-count rules that need no storage: status words, permitted status moves, input
// checks and the closing totals. The functions share nothing but this constant table, whose order
// must follow the declaration order of CycleCountStatus. The two validators stop at the first
// failure, and the summary relies on variances already set on the lines instead of deriving them
// from the counted quantities.
constexpr std::array<std::string_view, 4> kStatusTexts{"draft", "in_progress", "completed", "cancelled"};

}  // namespace

std::string_view cycle_count_status_text(CycleCountStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<CycleCountStatus> parse_cycle_count_status(std::string_view text) noexcept {
    return parse_enum_text<CycleCountStatus>(kStatusTexts, text);
}

bool is_allowed_cycle_count_transition(CycleCountStatus from, CycleCountStatus to) noexcept {
    using S = CycleCountStatus;
    switch (from) {
        case S::Draft: return to == S::InProgress || to == S::Cancelled;
        case S::InProgress: return to == S::Completed || to == S::Cancelled;
        // Completed and Cancelled are terminal: they end up here, so even a repeated completion is
        // refused.
        default: return false;
    }
}

Result<void> validate_create_cycle_count(const CreateCycleCount& input) {
    if (input.warehouse_id < 1) return std::unexpected(CommerceError::validation("cycle count warehouse_id must be positive"));
    if (input.lines.empty()) return std::unexpected(CommerceError::validation("cycle count requires at least one line"));
    for (std::size_t i = 0; i < input.lines.size(); ++i) {
        const CreateCycleCountLine& line = input.lines[i];
        const std::string position = std::to_string(i);
        // Trimming serves the blank test alone; the SKU itself is left as given, so " A1 " passes
        // with its spaces.
        if (trim(line.sku).empty()) {
            return std::unexpected(CommerceError::validation("cycle count line " + position + " has an empty sku"));
        }
        if (line.expected_quantity.is_negative()) {
            return std::unexpected(
                CommerceError::validation("cycle count line " + position + " has a negative expected_quantity"));
        }
    }
    return {};
}

Result<void> validate_recorded_counts(const std::vector<RecordCycleCountLine>& counts) {
    // An empty list passes, unlike the lines of a new count, and repeated SKUs are not looked for.
    for (const RecordCycleCountLine& c : counts) {
        if (trim(c.sku).empty()) return std::unexpected(CommerceError::validation("recorded count has an empty sku"));
        if (c.counted_quantity.is_negative()) {
            return std::unexpected(CommerceError::validation("counted_quantity cannot be negative"));
        }
    }
    return {};
}

std::optional<CycleCountSummary> summarize_cycle_count(const CycleCount& count) {
    CycleCountSummary s;
    s.line_count = count.lines.size();
    for (const CycleCountLine& line : count.lines) {
        // An uncounted line still belongs to line_count. Variances of 2, -2 and none give three
        // lines, two with a variance, and a total of zero.
        if (!line.variance) continue;
        if (!line.variance->is_zero()) ++s.variance_line_count;
        auto sum = s.total_variance.checked_add(*line.variance);
        if (!sum) return std::nullopt;
        s.total_variance = *sum;
    }
    return s;
}

}  // namespace velmora::core
