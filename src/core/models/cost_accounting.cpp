// The text forms of the cost-accounting enumerations and the valuation's choice of unit cost.
#include "core/models/cost_accounting.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Names the costing methods in text, reads them back, and picks which of three unit costs values
// the stock under a method. The table follows the declaration order of CostMethod.
constexpr std::array<std::string_view, 5> kCostMethodTexts{"average", "fifo", "lifo", "standard", "specific"};
// Accepted on input only: "avg" parses to Average, which is written back as "average".
constexpr std::array<EnumSpelling<CostMethod>, 2> kCostMethodAliases{
    {{"avg", CostMethod::Average}, {"std", CostMethod::Standard}}};

}  // namespace

std::string_view cost_method_text(CostMethod method) noexcept { return enum_text(kCostMethodTexts, method); }

std::optional<CostMethod> parse_cost_method(std::string_view text) noexcept {
    return parse_enum_text<CostMethod>(kCostMethodTexts, kCostMethodAliases, text);
}

// Returns a reference to one of the arguments, not a copy, so the chosen one must outlive the
// result's use.
const primitives::Decimal& valuation_unit_cost(CostMethod method, const primitives::Decimal& standard,
                                               const primitives::Decimal& average,
                                               const primitives::Decimal& last) noexcept {
    switch (method) {
        case CostMethod::Standard: return standard;
        case CostMethod::Specific: return last;
        // Average, Fifo and Lifo land here: with standard 10, average 12 and last 15, Fifo gives
        // 12.
        default: return average;
    }
}

}  // namespace velmora::core
