// The Python classes of segments: `Segments`, `Segment`, `SegmentRule`, `SegmentRuleInput` and `SegmentMembership`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& segments_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Segments")
        .build();
    return def;
}

const ClassDef& segment_class() {
    static const ClassDef def = ClassBuilder<NoData>("Segment")
        .build();
    return def;
}

const ClassDef& segment_rule_class() {
    static const ClassDef def = ClassBuilder<NoData>("SegmentRule")
        .build();
    return def;
}

const ClassDef& segment_rule_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("SegmentRuleInput",
        "A segment rule (field/operator/value) passed to create/update.")
        .text_signature("(field, operator, value)")
        .build();
    return def;
}

const ClassDef& segment_membership_class() {
    static const ClassDef def = ClassBuilder<NoData>("SegmentMembership")
        .build();
    return def;
}

}  // namespace velmora::py::api
