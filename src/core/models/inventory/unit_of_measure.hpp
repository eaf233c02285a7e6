// The records and inputs of units of measure: unit classes, the units of each class with their
// exact factors and base mark, and the conversion rules between units (system-wide or for one
// product). Definitions only: nothing in the system converts a quantity with them. Not their
// storage (db/repos/inventory/units_of_measure) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

struct UnitClass {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::optional<Uuid> base_uom_id;  // no key: may name a unit deleted since
    Timestamp created_at;
    Timestamp updated_at;
};

struct UnitOfMeasure {
    Uuid id;
    Uuid unit_class_id;
    std::string name;
    std::string abbreviation;
    primitives::Decimal factor;  // stored at its own scale; create_uom refuses zero and below
    bool is_base = false;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateUnitClass {
    std::string name;
    std::optional<std::string> description;
};

struct CreateUnitOfMeasure {
    Uuid unit_class_id;
    std::string name;
    std::string abbreviation;
    primitives::Decimal factor;
};

struct UnitOfMeasureFilter {
    std::optional<Uuid> class_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// Stored and shown in upper case, unlike most enumerations here.
enum class ConversionRuleType : std::uint8_t { System, Sku };
std::string_view conversion_rule_type_text(ConversionRuleType type) noexcept;
// "SYSTEM" or "SKU" as a whole, ASCII case ignored, nothing trimmed.
std::optional<ConversionRuleType> parse_conversion_rule_type(std::string_view text) noexcept;

inline constexpr std::string_view kConversionRuleTypeName =
    "velmora_core::models::unit_of_measure::ConversionRuleType";

struct UnitConversionRule {
    Uuid id;
    ConversionRuleType rule_type = ConversionRuleType::System;
    std::optional<Uuid> product_id;  // present exactly for SKU rules
    Uuid from_uom_id;                // not looked up
    Uuid to_uom_id;                  // not looked up
    primitives::Decimal factor;
    Timestamp created_at;
    Timestamp updated_at;  // rules are never changed: equal to created_at
};

struct CreateConversionRule {
    ConversionRuleType rule_type = ConversionRuleType::System;
    Uuid from_uom_id;
    Uuid to_uom_id;
    primitives::Decimal factor;
    std::optional<Uuid> product_id;
};

}  // namespace velmora::core
