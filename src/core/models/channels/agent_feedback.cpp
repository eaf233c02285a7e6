// The feedback summary: rescaling to one precision and adding, both checked.
#include "core/models/channels/agent_feedback.hpp"

#include <algorithm>

namespace velmora::core {

// Adds values of differing precision without rounding: a first pass finds the most decimals, a
// second scales each value up to it and adds.
Result<FeedbackSummary> summarize_feedback(std::span<const ScaledFeedbackValue> values) {
    FeedbackSummary out;
    if (values.empty()) return out;
    for (const ScaledFeedbackValue& v : values) {
        out.summary_value_decimals = std::max(out.summary_value_decimals, v.value_decimals);
    }
    for (const ScaledFeedbackValue& v : values) {
        Int128 scaled = v.value;
        // One factor of 10 per missing decimal: 15 at 1 decimal becomes 150 at 2.
        for (int i = v.value_decimals; i < out.summary_value_decimals; ++i) {
            if (__builtin_mul_overflow(scaled, Int128(10), &scaled)) {
                return std::unexpected(CommerceError::validation("decimal scaling overflow"));
            }
        }
        // Each partial sum is checked, so with mixed signs the order of values can decide whether
        // this fails.
        if (__builtin_add_overflow(out.summary_value, scaled, &out.summary_value)) {
            return std::unexpected(CommerceError::validation("feedback summary overflow"));
        }
    }
    out.count = values.size();
    return out;
}

}  // namespace velmora::core
