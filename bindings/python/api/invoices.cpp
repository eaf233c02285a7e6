// The Python classes of invoices: `Invoices` and `Invoice`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& invoices_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Invoices", "Invoice management operations.")
        .build();
    return def;
}

const ClassDef& invoice_class() {
    static const ClassDef def = ClassBuilder<NoData>("Invoice", "Invoice data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
