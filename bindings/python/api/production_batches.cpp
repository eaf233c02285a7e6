// The Python classes of production batches: `ProductionBatches` and `ProductionBatch`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& production_batches_class() {
    static const ClassDef def = ClassBuilder<ApiState>("ProductionBatches",
        "Production batch operations. Timestamps are RFC 3339 strings, enums\n"
        "snake_case strings.")
        .build();
    return def;
}

const ClassDef& production_batch_class() {
    static const ClassDef def = ClassBuilder<NoData>("ProductionBatch",
        "A batch grouping multiple work orders for coordinated production.")
        .build();
    return def;
}

}  // namespace velmora::py::api
