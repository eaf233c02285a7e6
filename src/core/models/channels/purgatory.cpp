// The resolution rules of staged orders.
#include "core/models/channels/purgatory.hpp"

#include <algorithm>

namespace velmora::core {

// Decides from its lines whether a staged order is ready to post. A product, the ignore flag or
// the non-physical flag settles a line on its own, and the order's count and readiness build on
// that test.
bool purgatory_line_is_resolved(const PurgatoryLineItem& line) noexcept {
    return line.product_id.has_value() || line.ignore_item || line.non_physical;
}

std::size_t purgatory_unresolved_count(const PurgatoryOrder& order) noexcept {
    return static_cast<std::size_t>(std::count_if(order.items.begin(), order.items.end(),
                                                  [](const PurgatoryLineItem& l) { return !purgatory_line_is_resolved(l); }));
}

bool purgatory_ready_to_post(const PurgatoryOrder& order) noexcept {
    // An order without lines also counts 0 unresolved, so emptiness has to be ruled out
    // separately.
    return !order.items.empty() && purgatory_unresolved_count(order) == 0;
}

}  // namespace velmora::core
