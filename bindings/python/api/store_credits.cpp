// The Python classes of store credit: `StoreCredits`, `StoreCredit` and `StoreCreditTransaction`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& store_credits_class() {
    static const ClassDef def = ClassBuilder<ApiState>("StoreCredits")
        .build();
    return def;
}

const ClassDef& store_credit_class() {
    static const ClassDef def = ClassBuilder<NoData>("StoreCredit")
        .build();
    return def;
}

const ClassDef& store_credit_transaction_class() {
    static const ClassDef def = ClassBuilder<NoData>("StoreCreditTransaction")
        .build();
    return def;
}

}  // namespace velmora::py::api
