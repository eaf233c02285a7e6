// The text forms of PriceAdjustmentType.
#include "core/models/sales/price_level.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
// Turns PriceAdjustmentType into its text and back through one table used by both directions, so
// the entries must keep the enum's declaration order or a word would name another type.
constexpr std::array<std::string_view, 3> kAdjustmentTexts{"none", "percentage_discount", "percentage_markup"};
}  // namespace

std::string_view price_adjustment_type_text(PriceAdjustmentType type) { return enum_text(kAdjustmentTexts, type); }

std::optional<PriceAdjustmentType> parse_price_adjustment_type(std::string_view text) {
    return parse_enum_text<PriceAdjustmentType>(kAdjustmentTexts, text);
}

}  // namespace velmora::core
