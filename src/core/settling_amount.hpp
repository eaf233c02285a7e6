// Which decimal a caller's float stands for where it pays, refunds, charges or applies against a
// stored amount; not a float converter (each domain converts its floats its own way first).
//
// A float cannot hold most stored amounts: 19.99 or 0.10 typed as a float becomes a decimal a
// little above or below the amount the caller meant, and a payment of "exactly what is due"
// would then leave a remainder of 1e-15 or be refused as too large. So where the float is the
// double nearest to the stored amount, the stored amount itself is taken; any other float keeps
// its own decimal, and every check and message runs on that decimal as before.
#pragma once

#include <optional>

#include "primitives/decimal.hpp"

namespace velmora::core {

// `stored` when `given` (the caller's float, absent when the amount came exactly) equals
// stored.to_double(); otherwise `converted`, the decimal the domain made of that float.
primitives::Decimal settling_amount(const primitives::Decimal& converted, std::optional<double> given,
                                    const primitives::Decimal& stored) noexcept;

}  // namespace velmora::core
