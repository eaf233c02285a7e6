// The Python classes of accounts payable: `AccountsPayableApi`, `Bill` and `ApAgingSummary`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/aging_summary.hpp"
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& accounts_payable_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("AccountsPayableApi")
        .build();
    return def;
}

const ClassDef& bill_class() {
    static const ClassDef def = ClassBuilder<NoData>("Bill")
        .build();
    return def;
}

const ClassDef& ap_aging_summary_class() {
    static const ClassDef def = aging_summary_class_def<AgingSummaryData<&ap_aging_summary_class>>("ApAgingSummary");
    return def;
}

}  // namespace velmora::py::api
