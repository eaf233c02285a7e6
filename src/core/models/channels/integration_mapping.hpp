// The records and inputs of integration value mappings, which translate one external value of
// an integration into the engine's own. Not their storage (db/repos/channels/integration_mappings) nor
// their Python classes. Nothing in the engine applies a mapping: the caller does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// No text is trimmed, case-folded or checked: the empty text is a value, and texts that
// differ only in letter case are different keys.
struct IntegrationMapping {
    Uuid id;
    std::string integration;
    std::string mapping_group;
    std::string field_name;
    std::string external_value;
    std::string internal_value;
    bool is_active = true;  // only rows stored as 1 resolve
    Timestamp created_at;
    Timestamp updated_at;
};

// One mapping to create or upsert; the first four texts are the lookup key.
struct CreateIntegrationMappingInput {
    std::string integration;
    std::string mapping_group;
    std::string field_name;
    std::string external_value;
    std::string internal_value;
};

// A patch: an absent field keeps its column.
struct UpdateIntegrationMapping {
    std::optional<std::string> internal_value;
    std::optional<bool> is_active;
};

struct IntegrationMappingFilter {
    std::optional<std::string> integration;
    std::optional<std::string> mapping_group;
    std::optional<std::string> field_name;
    std::optional<bool> is_active;  // absent lists both states
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// The unique lookup key, matched exactly.
struct IntegrationMappingKey {
    std::string integration;
    std::string mapping_group;
    std::string field_name;
    std::string external_value;
};

}  // namespace velmora::core
