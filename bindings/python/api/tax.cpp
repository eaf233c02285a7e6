// The Python classes of tax: `TaxApi`, `TaxJurisdiction`, `TaxRate`, `TaxExemption`, `TaxSettings`, `TaxCalculationResult`, `UsStateTaxInfo`, `EuVatInfo` and `CanadianTaxInfo`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Defines the Python classes for tax: `TaxApi`, which carries `ApiState` and backs the `tax`
// property of `Commerce`, and the `NoData` classes for its data and results. Each accessor builds
// its definition once, on first use, and hands out a reference to that one object.
const ClassDef& tax_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("TaxApi", "Tax operations API.")
        .build();
    return def;
}

const ClassDef& tax_jurisdiction_class() {
    static const ClassDef def = ClassBuilder<NoData>("TaxJurisdiction", "Tax jurisdiction data.")
        .build();
    return def;
}

const ClassDef& tax_rate_class() {
    // C++ makes threads that arrive during the first call wait until the static is built, so the
    // chain needs no lock of its own.
    static const ClassDef def = ClassBuilder<NoData>("TaxRate", "Tax rate data.")
        .build();
    return def;
}

const ClassDef& tax_exemption_class() {
    static const ClassDef def = ClassBuilder<NoData>("TaxExemption", "Tax exemption data.")
        .build();
    return def;
}

const ClassDef& tax_settings_class() {
    static const ClassDef def = ClassBuilder<NoData>("TaxSettings", "Tax settings data.")
        .build();
    return def;
}

const ClassDef& tax_calculation_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("TaxCalculationResult", "Tax calculation result.")
        .build();
    return def;
}

const ClassDef& us_state_tax_info_class() {
    static const ClassDef def = ClassBuilder<NoData>("UsStateTaxInfo", "US state tax info.")
        .build();
    return def;
}

const ClassDef& eu_vat_info_class() {
    static const ClassDef def = ClassBuilder<NoData>("EuVatInfo", "EU VAT info.")
        .build();
    return def;
}

const ClassDef& canadian_tax_info_class() {
    // The chain must not call its own accessor, directly or through another one: re-entering a
    // static while it is being initialized is undefined behaviour.
    static const ClassDef def = ClassBuilder<NoData>("CanadianTaxInfo", "Canadian tax info.")
        .build();
    return def;
}

}  // namespace velmora::py::api
