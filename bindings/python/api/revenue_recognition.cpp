// The Python classes of revenue recognition: `RevenueRecognition`, `RevenueContract`, `PerformanceObligation`, `PerformanceObligationInput`, `RevenueScheduleEntry` and `RevenueSchedule`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// A function-local static is built on the first call and shared by all later ones, so callers get
// a reference that stays valid for the run, and C++ guarantees one initialisation even with
// concurrent first calls. This class is built over ApiState; the other five here take NoData.
const ClassDef& revenue_recognition_class() {
    static const ClassDef def = ClassBuilder<ApiState>("RevenueRecognition",
        "Revenue recognition (ASC 606) operations. Money is exchanged as exact\n"
        "decimal strings; dates as ISO strings; enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& revenue_contract_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevenueContract",
        "A revenue contract (ASC 606). Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& performance_obligation_class() {
    static const ClassDef def = ClassBuilder<NoData>("PerformanceObligation",
        "A performance obligation. Money values are exact decimal strings.")
        .build();
    return def;
}

// No constructor is registered in this chain, so the signature is text that nothing here ties to a
// parameter list. A constructor added later has to keep this order: three required arguments, then
// three that default to None.
const ClassDef& performance_obligation_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("PerformanceObligationInput",
        "Input for a performance obligation under a revenue contract.")
        .text_signature("(description, allocated_amount, recognition_method, standalone_selling_price=None, recognition_start=None, recognition_end=None)")
        .build();
    return def;
}

const ClassDef& revenue_schedule_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevenueScheduleEntry",
        "One entry in a revenue recognition schedule.")
        .build();
    return def;
}

// Separate from the entry class above: neither definition refers to the other yet.
const ClassDef& revenue_schedule_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevenueSchedule",
        "A revenue recognition schedule for an obligation.")
        .build();
    return def;
}

}  // namespace velmora::py::api
