// The Python classes of activity log: `ActivityLogs` and `ActivityLogEntry`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& activity_logs_class() {
    static const ClassDef def = ClassBuilder<ApiState>("ActivityLogs",
        "Activity log operations. Metadata crosses as a JSON string, enums as\n"
        "snake_case strings, timestamps as RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& activity_log_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("ActivityLogEntry",
        "A single append-only activity log entry for a subject record.")
        .build();
    return def;
}

}  // namespace velmora::py::api
