// The records of price levels: a named pricing tier with a stored catalogue-wide adjustment
// (none, a percentage discount or markup) and fixed per-product prices, with their inputs and
// the adjustment type's text forms. The adjustment is data for the caller: nothing applies it.
// Not their storage (db/repos/sales/price_levels) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

enum class PriceAdjustmentType : std::uint8_t { None, PercentageDiscount, PercentageMarkup };

inline constexpr std::string_view kPriceAdjustmentTypeName = "velmora_core::models::price_level::PriceAdjustmentType";

// "none", "percentage_discount", "percentage_markup".
std::string_view price_adjustment_type_text(PriceAdjustmentType type);
// The three words with A-Z folded; nothing trimmed.
std::optional<PriceAdjustmentType> parse_price_adjustment_type(std::string_view text);

struct PriceLevel {
    Uuid id;
    std::string name;
    std::string code;  // unique over all levels
    std::optional<std::string> description;
    PriceAdjustmentType adjustment_type = PriceAdjustmentType::None;
    primitives::Decimal adjustment_value;  // a percentage: 10 means ten per cent
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

// The fixed price of one product in one level (or schedule): the same record serves both.
struct PriceEntry {
    Uuid parent_id;   // the level or the schedule
    Uuid product_id;  // not looked up
    primitives::Decimal price;
    Timestamp created_at;
    Timestamp updated_at;
};

using PriceLevelEntry = PriceEntry;

struct CreatePriceLevel {
    std::string name;
    std::string code;
    std::optional<std::string> description;
    PriceAdjustmentType adjustment_type = PriceAdjustmentType::None;
    primitives::Decimal adjustment_value;
    std::optional<primitives::CurrencyCode> currency;  // "USD" when absent
};

// A present field replaces the stored value; nothing can be cleared; code and currency are fixed.
struct UpdatePriceLevel {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<PriceAdjustmentType> adjustment_type;
    std::optional<primitives::Decimal> adjustment_value;
    std::optional<bool> is_active;
};

// By name; 500 rows when no limit, never more than 1000.
struct PriceLevelFilter {
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
