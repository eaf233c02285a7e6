// The text forms of the field transform.
#include "core/models/channels/integration_field_mapping.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Converts a field transform to its text and back through one shared table, listed in the order of
// the enumeration: Trim, the fourth enumerator, pairs with "trim". No transform is applied to any
// value here.
constexpr std::array<std::string_view, 4> kTransformTexts{"none", "uppercase", "lowercase", "trim"};

}  // namespace

std::string_view field_transform_text(FieldTransform transform) noexcept {
    return enum_text(kTransformTexts, transform);
}

std::optional<FieldTransform> parse_field_transform(std::string_view text) noexcept {
    return parse_enum_text<FieldTransform>(kTransformTexts, text);
}

}  // namespace velmora::core
