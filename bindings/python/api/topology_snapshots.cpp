// The Python classes of topology snapshots: `TopologySnapshots` and `TopologySnapshot`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& topology_snapshots_class() {
    static const ClassDef def = ClassBuilder<ApiState>("TopologySnapshots",
        "Operational topology snapshot operations. Counts cross as integers,\n"
        "signals as a JSON string, enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& topology_snapshot_class() {
    static const ClassDef def = ClassBuilder<NoData>("TopologySnapshot",
        "A captured operational topology snapshot.")
        .build();
    return def;
}

}  // namespace velmora::py::api
