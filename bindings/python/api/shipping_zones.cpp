// The Python classes of shipping zones: `ShippingZones`, `ShippingZone`, `ShippingCondition`, `ZoneShippingMethod` and `ZoneShippingRate`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Defines the Python classes for shipping zones, their methods, conditional tiers and calculated
// rates. `ShippingZones` carries `ApiState` and is the one `Commerce` names in its
// `shipping_zones` property; the rest are built with `NoData`. Each definition is created on the
// first call of its accessor and lives in a static, so the returned reference outlasts the call.
const ClassDef& shipping_zones_class() {
    static const ClassDef def = ClassBuilder<ApiState>("ShippingZones",
        "Shipping zone, zone shipping method and shipping rate operations.")
        .build();
    return def;
}

const ClassDef& shipping_zone_class() {
    static const ClassDef def = ClassBuilder<NoData>("ShippingZone", "A geographic shipping zone.")
        .build();
    return def;
}

const ClassDef& shipping_condition_class() {
    // By this signature only `rate` is required, and the weight bounds come before the price
    // bounds: positional `("5.00", "0", "10")` means min_weight "0" and max_weight "10", with both
    // price bounds None.
    static const ClassDef def = ClassBuilder<NoData>("ShippingCondition",
        "A conditional rate tier on a zone shipping method. Money and weight values\n"
        "are exact decimal strings.")
        .text_signature("(rate, min_weight=None, max_weight=None, min_price=None, max_price=None)")
        .build();
    return def;
}

const ClassDef& zone_shipping_method_class() {
    static const ClassDef def = ClassBuilder<NoData>("ZoneShippingMethod",
        "A shipping method configured within a zone. Money values are exact decimal\n"
        "strings.")
        .build();
    return def;
}

const ClassDef& zone_shipping_rate_class() {
    static const ClassDef def = ClassBuilder<NoData>("ZoneShippingRate",
        "A calculated shipping rate for a destination. Money values are exact\n"
        "decimal strings.")
        .build();
    return def;
}

}  // namespace velmora::py::api
