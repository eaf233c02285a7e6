// The Python classes of accounts receivable: `AccountsReceivableApi`, `ArAgingSummary` and `CreditMemo`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& accounts_receivable_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("AccountsReceivableApi")
        .build();
    return def;
}

const ClassDef& ar_aging_summary_class() {
    static const ClassDef def = ClassBuilder<NoData>("ArAgingSummary")
        .build();
    return def;
}

const ClassDef& credit_memo_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreditMemo")
        .build();
    return def;
}

}  // namespace velmora::py::api
