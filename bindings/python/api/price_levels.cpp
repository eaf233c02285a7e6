// The Python classes of price levels: `PriceLevels`, `PriceLevel` and `PriceLevelEntry`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& price_levels_class() {
    static const ClassDef def = ClassBuilder<ApiState>("PriceLevels",
        "Price level operations. Money is exchanged as exact decimal strings,\n"
        "enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& price_level_class() {
    static const ClassDef def = ClassBuilder<NoData>("PriceLevel", "A named B2B pricing tier.")
        .build();
    return def;
}

const ClassDef& price_level_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("PriceLevelEntry",
        "An explicit fixed price for a product within a price level.")
        .build();
    return def;
}

}  // namespace velmora::py::api
