// The Python classes of price schedules: `PriceSchedules`, `PriceSchedule` and `PriceScheduleEntry`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& price_schedules_class() {
    static const ClassDef def = ClassBuilder<ApiState>("PriceSchedules",
        "Price schedule operations. Money is exchanged as exact decimal strings,\n"
        "timestamps as RFC 3339 strings.")
        .build();
    return def;
}

const ClassDef& price_schedule_class() {
    static const ClassDef def = ClassBuilder<NoData>("PriceSchedule",
        "A time-bounded set of product price overrides.")
        .build();
    return def;
}

const ClassDef& price_schedule_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("PriceScheduleEntry",
        "A per-product fixed price within a schedule.")
        .build();
    return def;
}

}  // namespace velmora::py::api
