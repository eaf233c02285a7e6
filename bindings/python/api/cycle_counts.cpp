// The Python classes of cycle counts: `CycleCounts`, `CycleCount`, `CycleCountLine`, `CycleCountLineInput` and `RecordCycleCountLineInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& cycle_counts_class() {
    static const ClassDef def = ClassBuilder<ApiState>("CycleCounts",
        "Cycle count operations. Quantities are exchanged as exact decimal\n"
        "strings; enums as snake_case strings; timestamps as RFC 3339 strings.")
        .build();
    return def;
}

const ClassDef& cycle_count_class() {
    static const ClassDef def = ClassBuilder<NoData>("CycleCount", "A cycle count with its lines.")
        .build();
    return def;
}

const ClassDef& cycle_count_line_class() {
    static const ClassDef def = ClassBuilder<NoData>("CycleCountLine",
        "One line of a cycle count. Quantities are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& cycle_count_line_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CycleCountLineInput",
        "Input for an expected cycle count line.")
        .text_signature("(sku, expected_quantity, lot_id=None)")
        .build();
    return def;
}

const ClassDef& record_cycle_count_line_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("RecordCycleCountLineInput",
        "Input for recording a physical count against a line.")
        .text_signature("(sku, counted_quantity, lot_id=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
