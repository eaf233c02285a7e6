// The Python classes of customers: `Customers` and `Customer`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& customers_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Customers", "Customer management operations.")
        .build();
    return def;
}

const ClassDef& customer_class() {
    static const ClassDef def = ClassBuilder<NoData>("Customer", "Customer data returned from operations.")
        .build();
    return def;
}

}  // namespace velmora::py::api
