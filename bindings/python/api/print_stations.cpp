// The Python classes of print stations: `PrintStations`, `PrintStation`, `PairStationResult` and `PrintJob`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& print_stations_class() {
    static const ClassDef def = ClassBuilder<ApiState>("PrintStations",
        "Print station operations (paired agents + print job queue).\n"
        "IDs are UUID strings, timestamps RFC3339, enums snake_case strings.")
        .build();
    return def;
}

const ClassDef& print_station_class() {
    static const ClassDef def = ClassBuilder<NoData>("PrintStation",
        "A paired print station. Timestamps are RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& pair_station_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("PairStationResult",
        "Result of pairing a station: the station plus its one-time bearer token.")
        .build();
    return def;
}

const ClassDef& print_job_class() {
    static const ClassDef def = ClassBuilder<NoData>("PrintJob", "A print job queued to a station.")
        .build();
    return def;
}

}  // namespace velmora::py::api
