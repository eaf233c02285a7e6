// The stored amount a float settles; see settling_amount.hpp.
#include "core/settling_amount.hpp"

namespace velmora::core {

primitives::Decimal settling_amount(const primitives::Decimal& converted, std::optional<double> given,
                                    const primitives::Decimal& stored) noexcept {
    if (given && stored.to_double() == *given) return stored;
    return converted;
}

}  // namespace velmora::core
