// The records, inputs and enumerations of shipping zones, their shipping methods and rate
// quotes, with the two rules that give them meaning: which destinations a zone covers and what
// a method charges for a request. Not the storage of them (db/repos/sales/shipping_zones,
// db/repos/sales/zone_shipping_methods) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// ---- Zones -----------------------------------------------------------------------------------

// Names, countries, regions and postal codes are kept exactly as given (no trimming, no case
// change). An empty list covers every destination; see zone_covers_destination.
struct ShippingZone {
    Uuid id;
    std::string name;
    std::vector<std::string> countries;
    std::vector<std::string> regions;
    std::vector<std::string> postal_codes;  // an entry ending in "*" is a prefix pattern
    std::int32_t priority = 0;              // lower values come first
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const ShippingZone&, const ShippingZone&) = default;
};

// A new zone is always active; an absent priority is 0.
struct CreateShippingZone {
    std::string name;
    std::vector<std::string> countries;
    std::vector<std::string> regions;
    std::vector<std::string> postal_codes;
    std::optional<std::int32_t> priority;
};

// An absent field leaves the column as it is; a given empty list empties it.
struct UpdateShippingZone {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> countries;
    std::optional<std::vector<std::string>> regions;
    std::optional<std::vector<std::string>> postal_codes;
    std::optional<std::int32_t> priority;
    std::optional<bool> is_active;
};

struct ShippingZoneFilter {
    // One whole element of the countries list, compared as SQLite's LIKE does (ASCII case
    // ignored; "%" and "_" act as wildcards).
    std::optional<std::string> country;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;   // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// Whether `zone`'s lists cover the destination, by byte-exact comparison: each of the three
// lists is empty or holds the given value (a region or postal code that is not given never
// satisfies a non-empty list); a postal-code entry ending in "*" holds every code that starts
// with the rest of the entry. The active flag is not looked at.
bool zone_covers_destination(const ShippingZone& zone, std::string_view country, std::optional<std::string_view> region,
                             std::optional<std::string_view> postal_code);

// ---- Zone shipping methods -----------------------------------------------------------------

// How a method prices a shipment. The parser takes one of the five texts, ASCII letters
// compared without regard to case, nothing trimmed; none for anything else.
enum class ShippingMethodType : std::uint8_t {
    Flat,
    WeightBased,
    PriceBased,
    Calculated,
    Free,
};
// "flat", "weight_based", "price_based", "calculated", "free".
std::string_view shipping_method_type_text(ShippingMethodType type) noexcept;
std::optional<ShippingMethodType> parse_shipping_method_type(std::string_view text) noexcept;

inline constexpr std::string_view kShippingMethodTypeName = "velmora_core::models::shipping_zone::ShippingMethodType";

// One rate tier. Its rate and bounds are not negative (validate_create_zone_shipping_method);
// bounds may be inverted or all absent.
struct ShippingCondition {
    std::optional<Decimal> min_weight;
    std::optional<Decimal> max_weight;
    std::optional<Decimal> min_price;  // bounds on the order total
    std::optional<Decimal> max_price;
    Decimal rate;

    friend bool operator==(const ShippingCondition&, const ShippingCondition&) = default;
};

struct ZoneShippingMethod {
    Uuid id;
    Uuid zone_id;  // no foreign key: methods outlive their zone
    std::string name;
    std::optional<std::string> carrier;  // free text, not a shipment carrier
    ShippingMethodType method_type = ShippingMethodType::Flat;
    Decimal base_rate;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::int32_t> min_delivery_days;
    std::optional<std::int32_t> max_delivery_days;
    std::vector<ShippingCondition> conditions;  // in stored order
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const ZoneShippingMethod&, const ZoneShippingMethod&) = default;
};

// The store assigns the id, the timestamps and the active flag; only the amounts are checked.
struct CreateZoneShippingMethod {
    Uuid zone_id;
    std::string name;
    ShippingMethodType method_type = ShippingMethodType::Flat;
    Decimal base_rate;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> carrier;
    std::optional<std::int32_t> min_delivery_days;
    std::optional<std::int32_t> max_delivery_days;
    std::vector<ShippingCondition> conditions;
};

// No charge and no bound is negative: the base rate, then each condition in list order, its
// min_weight, max_weight, min_price, max_price and rate. The first negative one is
// InvalidInput(field, "cannot be negative"). Names, days and inverted bounds are not checked.
Result<void> validate_create_zone_shipping_method(const CreateZoneShippingMethod& input);

struct ZoneShippingMethodFilter {
    std::optional<Uuid> zone_id;
    std::optional<std::string> carrier;  // exact, case-sensitive
    std::optional<ShippingMethodType> method_type;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// ---- Rate quotes ---------------------------------------------------------------------------

struct ZoneShippingRateRequest {
    std::string country;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> region;
    std::optional<std::string> postal_code;
    std::optional<Decimal> weight;       // compared with the weight bounds, no unit
    std::optional<Decimal> order_total;  // compared with the price bounds
};

// One priced method; everything but `rate` is copied from the method.
struct ZoneShippingRate {
    Uuid method_id;
    std::string method_name;
    std::optional<std::string> carrier;
    Decimal rate;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::int32_t> min_delivery_days;
    std::optional<std::int32_t> max_delivery_days;

    friend bool operator==(const ZoneShippingRate&, const ZoneShippingRate&) = default;
};

// The rate `method` charges for `request`, as stored (no rounding): flat and calculated give
// the base rate; weight_based and price_based the rate of the first condition whose bounds
// (inclusive, compared by value) hold the request's weight or order total, else the base
// rate; free gives 0.
Decimal shipping_rate_for(const ZoneShippingMethod& method, const ZoneShippingRateRequest& request);

}  // namespace velmora::core
