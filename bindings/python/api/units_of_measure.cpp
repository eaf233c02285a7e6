// The Python classes of units of measure: `UnitClass`, `UnitOfMeasure`, `UnitConversionRule` and `UnitsOfMeasure`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& unit_class_class() {
    static const ClassDef def = ClassBuilder<NoData>("UnitClass",
        "A class of mutually-convertible units (e.g. Weight, Length).")
        .build();
    return def;
}

const ClassDef& unit_of_measure_class() {
    static const ClassDef def = ClassBuilder<NoData>("UnitOfMeasure",
        "A unit of measure within a unit class.")
        .build();
    return def;
}

const ClassDef& unit_conversion_rule_class() {
    static const ClassDef def = ClassBuilder<NoData>("UnitConversionRule",
        "An explicit conversion rule between two units of measure.")
        .build();
    return def;
}

const ClassDef& units_of_measure_class() {
    static const ClassDef def = ClassBuilder<ApiState>("UnitsOfMeasure",
        "Units of measure operations: unit classes, units, and conversion rules.\n"
        "Quantities and factors are exchanged as exact decimal strings.")
        .build();
    return def;
}

}  // namespace velmora::py::api
