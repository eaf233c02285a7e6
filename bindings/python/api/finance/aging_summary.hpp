// The six-float aging summary that receivables (`ArAgingSummary`) and payables (`ApAgingSummary`)
// both show: one record shape and one field list, instantiated once per Python class. Not the
// aging computations, which each domain's repository owns.
#pragma once

#include "api/class_list.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

template <const ClassDef& (*Class)()>
struct AgingSummaryData {
    double current = 0.0;
    double days_1_30 = 0.0;
    double days_31_60 = 0.0;
    double days_61_90 = 0.0;
    double days_over_90 = 0.0;
    double total = 0.0;
    static const ClassDef& py_class() { return Class(); }

    // The six amounts of a domain summary (anything with these decimal members) as floats.
    template <class Summary>
    static AgingSummaryData from(const Summary& s) {
        return AgingSummaryData{.current = decimal_to_float(s.current),
                                .days_1_30 = decimal_to_float(s.days_1_30),
                                .days_31_60 = decimal_to_float(s.days_31_60),
                                .days_61_90 = decimal_to_float(s.days_61_90),
                                .days_over_90 = decimal_to_float(s.days_over_90),
                                .total = decimal_to_float(s.total)};
    }
};

// The class of one instantiation: the six read-only attributes in their fixed order.
template <class Data>
ClassDef aging_summary_class_def(const char* name) {
    return ClassBuilder<Data>(name)
        .template field<&Data::current>("current")
        .template field<&Data::days_1_30>("days_1_30")
        .template field<&Data::days_31_60>("days_31_60")
        .template field<&Data::days_61_90>("days_61_90")
        .template field<&Data::days_over_90>("days_over_90")
        .template field<&Data::total>("total")
        .build();
}

}  // namespace velmora::py::api
