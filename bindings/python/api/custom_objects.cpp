// The Python classes of custom objects: `CustomObjectsApi`, `CustomObjectType`, `CustomFieldDefinition`, `CustomFieldDefinitionInput` and `CustomObject`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& custom_objects_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("CustomObjectsApi",
        "Custom objects API for defining schemas and storing typed records.")
        .build();
    return def;
}

const ClassDef& custom_object_type_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomObjectType",
        "Custom object type (schema) output.")
        .build();
    return def;
}

const ClassDef& custom_field_definition_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomFieldDefinition",
        "Custom field definition (output).")
        .build();
    return def;
}

const ClassDef& custom_field_definition_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomFieldDefinitionInput",
        "Input for defining a custom field in a type schema.")
        .text_signature("(key, field_type, required=False, list=False, description=None)")
        .build();
    return def;
}

const ClassDef& custom_object_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomObject", "Custom object record output.")
        .build();
    return def;
}

}  // namespace velmora::py::api
