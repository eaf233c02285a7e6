// The Python classes of reviews: `Reviews`, `Review` and `ReviewSummary`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& reviews_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Reviews")
        .build();
    return def;
}

const ClassDef& review_class() {
    static const ClassDef def = ClassBuilder<NoData>("Review")
        .build();
    return def;
}

const ClassDef& review_summary_class() {
    static const ClassDef def = ClassBuilder<NoData>("ReviewSummary")
        .build();
    return def;
}

}  // namespace velmora::py::api
