// The Python classes of companies: `Companies`, `Company`, `CompanyShippingAddress`, `CompanyPriceOverride` and `Contact`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& companies_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Companies",
        "B2B company (account) operations. Money is exchanged as exact decimal\n"
        "strings, timestamps as RFC 3339 strings, enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& company_class() {
    static const ClassDef def = ClassBuilder<NoData>("Company",
        "A B2B company / account. Metadata crosses as a JSON string.")
        .build();
    return def;
}

const ClassDef& company_shipping_address_class() {
    static const ClassDef def = ClassBuilder<NoData>("CompanyShippingAddress",
        "A shipping address belonging to a company.")
        .build();
    return def;
}

const ClassDef& company_price_override_class() {
    static const ClassDef def = ClassBuilder<NoData>("CompanyPriceOverride",
        "A company-specific product price override. Money is an exact decimal string.")
        .build();
    return def;
}

const ClassDef& contact_class() {
    static const ClassDef def = ClassBuilder<NoData>("Contact",
        "A contact associated with one or more companies.")
        .build();
    return def;
}

}  // namespace velmora::py::api
