// The Python classes of customer credit: `CreditApi`, `CreditAccount` and `CreditCheckResult`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& credit_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("CreditApi")
        .build();
    return def;
}

const ClassDef& credit_account_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreditAccount")
        .build();
    return def;
}

const ClassDef& credit_check_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreditCheckResult")
        .build();
    return def;
}

}  // namespace velmora::py::api
