// The Python classes of warranties: `Warranties`, `Warranty` and `WarrantyClaim`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& warranties_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Warranties", "Warranty management operations.")
        .build();
    return def;
}

const ClassDef& warranty_class() {
    static const ClassDef def = ClassBuilder<NoData>("Warranty", "Warranty data returned from operations.")
        .build();
    return def;
}

const ClassDef& warranty_claim_class() {
    static const ClassDef def = ClassBuilder<NoData>("WarrantyClaim", "Warranty claim data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
