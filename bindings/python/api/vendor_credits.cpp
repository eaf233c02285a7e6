// The Python classes of vendor credits: `VendorCredits`, `VendorCredit` and `VendorCreditApplication`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& vendor_credits_class() {
    static const ClassDef def = ClassBuilder<ApiState>("VendorCredits",
        "Vendor credit operations. Money is exchanged as exact decimal strings,\n"
        "enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& vendor_credit_class() {
    static const ClassDef def = ClassBuilder<NoData>("VendorCredit",
        "A vendor credit balance owed by a supplier. Money values are exact decimal\n"
        "strings.")
        .build();
    return def;
}

const ClassDef& vendor_credit_application_class() {
    static const ClassDef def = ClassBuilder<NoData>("VendorCreditApplication",
        "An application of a vendor credit against a bill or payment obligation.")
        .build();
    return def;
}

}  // namespace velmora::py::api
