// Zone matching, the method type's text forms and the rate rule.
#include "core/models/sales/shipping_zone.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

// Decides whether a destination falls in a shipping zone, prices a shipment under one method, and
// turns method types into text and back. The functions keep no state: matching and pricing work
// only from the records passed in, and neither looks at a priority or an active flag. Validation
// is a separate step before a method is stored, and pricing does not repeat it. The texts below
// stand in the declaration order of ShippingMethodType, so a new type needs its text at the same
// position and a case in shipping_rate_for.
constexpr std::array<std::string_view, 5> kMethodTypeTexts{"flat", "weight_based", "price_based", "calculated",
                                                           "free"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
    for (const std::string& entry : list) {
        if (entry == value) return true;
    }
    return false;
}

// "94*" holds every code that starts with "94", "94" itself included; "*" alone holds every
// code. A "*" anywhere but at the end is an ordinary character.
bool postal_entry_matches(std::string_view entry, std::string_view code) {
    // The empty test comes first because back() on an empty view is undefined.
    if (!entry.empty() && entry.back() == '*') return code.starts_with(entry.substr(0, entry.size() - 1));
    return entry == code;
}

// An absent bound leaves that side open, so a condition with neither bound holds any value, while
// inverted bounds such as 10 to 5 hold none.
bool holds(const std::optional<Decimal>& min, const std::optional<Decimal>& max, const Decimal& value) {
    return (!min || *min <= value) && (!max || *max >= value);
}

}  // namespace

bool zone_covers_destination(const ShippingZone& zone, std::string_view country, std::optional<std::string_view> region,
                             std::optional<std::string_view> postal_code) {
    if (!zone.countries.empty() && !contains(zone.countries, country)) return false;
    // The test for an absent region must precede the lookup, which dereferences it.
    if (!zone.regions.empty() && (!region || !contains(zone.regions, *region))) return false;
    if (zone.postal_codes.empty()) return true;
    if (!postal_code) return false;
    for (const std::string& entry : zone.postal_codes) {
        if (postal_entry_matches(entry, *postal_code)) return true;
    }
    return false;
}

std::string_view shipping_method_type_text(ShippingMethodType type) noexcept {
    return enum_text(kMethodTypeTexts, type);
}

std::optional<ShippingMethodType> parse_shipping_method_type(std::string_view text) noexcept {
    return parse_enum_text<ShippingMethodType>(kMethodTypeTexts, text);
}

Result<void> validate_create_zone_shipping_method(const CreateZoneShippingMethod& input) {
    if (auto ok = validate_not_negative("base_rate", input.base_rate); !ok) return ok;
    for (const ShippingCondition& c : input.conditions) {
        if (auto ok = validate_not_negative("min_weight", c.min_weight); !ok) return ok;
        if (auto ok = validate_not_negative("max_weight", c.max_weight); !ok) return ok;
        if (auto ok = validate_not_negative("min_price", c.min_price); !ok) return ok;
        if (auto ok = validate_not_negative("max_price", c.max_price); !ok) return ok;
        if (auto ok = validate_not_negative("rate", c.rate); !ok) return ok;
    }
    return {};
}

Decimal shipping_rate_for(const ZoneShippingMethod& method, const ZoneShippingRateRequest& request) {
    switch (method.method_type) {
        case ShippingMethodType::Flat:
        case ShippingMethodType::Calculated:
            return method.base_rate;
        case ShippingMethodType::Free:
            return Decimal();
        case ShippingMethodType::WeightBased:
            if (request.weight) {
                for (const ShippingCondition& c : method.conditions) {
                    // The first match wins, so list order settles shared edges: with tiers 0 to 5
                    // at 4.00 and 5 to 10 at 7.00, a weight of 5 costs 4.00. Price bounds on the
                    // condition are ignored here.
                    if (holds(c.min_weight, c.max_weight, *request.weight)) return c.rate;
                }
            }
            return method.base_rate;
        case ShippingMethodType::PriceBased:
            if (request.order_total) {
                for (const ShippingCondition& c : method.conditions) {
                    if (holds(c.min_price, c.max_price, *request.order_total)) return c.rate;
                }
            }
            return method.base_rate;
    }
    // Reached only when the value is none of the five enumerators.
    return method.base_rate;
}

}  // namespace velmora::core
