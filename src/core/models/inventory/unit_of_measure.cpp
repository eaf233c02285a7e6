// The text forms of the conversion rule type.
#include "core/models/inventory/unit_of_measure.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 2> kRuleTypeTexts{"SYSTEM", "SKU"};

}  // namespace

std::string_view conversion_rule_type_text(ConversionRuleType type) noexcept {
    return enum_text(kRuleTypeTexts, type);
}

std::optional<ConversionRuleType> parse_conversion_rule_type(std::string_view text) noexcept {
    return parse_enum_text<ConversionRuleType>(kRuleTypeTexts, text);
}

}  // namespace velmora::core
