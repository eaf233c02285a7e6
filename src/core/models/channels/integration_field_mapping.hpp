// The records, inputs and the transform enumeration of integration field mappings, which map
// a source field path of an integration account to a destination field. Not their storage
// (db/repos/channels/integration_field_mappings) nor their Python classes. The engine stores templates,
// transforms and fallbacks for the caller; it applies none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class FieldTransform : std::uint8_t {
    None,
    Uppercase,
    Lowercase,
    Trim,
};
// "none", "uppercase", "lowercase", "trim".
std::string_view field_transform_text(FieldTransform transform) noexcept;
// The whole text, ASCII case ignored, nothing trimmed, no aliases; none for anything else.
std::optional<FieldTransform> parse_field_transform(std::string_view text) noexcept;
inline constexpr std::string_view kFieldTransformName =
    "velmora_core::models::integration_field_mapping::FieldTransform";

// No text is trimmed or checked, and nothing makes account, group and source field unique.
struct IntegrationFieldMapping {
    Uuid id;
    std::string integration_account;
    std::string mapping_group;
    std::string source_field;
    std::string destination_field;
    std::optional<std::string> template_text;
    FieldTransform transform = FieldTransform::None;
    std::optional<std::string> fallback;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct NewIntegrationFieldMapping {
    std::string integration_account;
    std::string mapping_group;
    std::string source_field;
    std::string destination_field;
    std::optional<std::string> template_text;
    FieldTransform transform = FieldTransform::None;
    std::optional<std::string> fallback;
};

// A patch: an absent field keeps its column; template and fallback cannot be cleared.
struct UpdateIntegrationFieldMapping {
    std::optional<std::string> destination_field;
    std::optional<std::string> template_text;
    std::optional<FieldTransform> transform;
    std::optional<std::string> fallback;
    std::optional<bool> is_active;
};

struct IntegrationFieldMappingFilter {
    std::optional<std::string> integration_account;  // exact, case-sensitive
    std::optional<std::string> mapping_group;
    std::optional<std::string> source_field;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
