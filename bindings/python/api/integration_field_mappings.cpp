// The Python classes of integration field mappings: `IntegrationFieldMappings`, `IntegrationFieldMapping` and `NewIntegrationFieldMapping`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& integration_field_mappings_class() {
    static const ClassDef def = ClassBuilder<ApiState>("IntegrationFieldMappings",
        "Integration field-mapping operations. Enums cross as snake_case strings,\n"
        "timestamps as RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& integration_field_mapping_class() {
    static const ClassDef def = ClassBuilder<NoData>("IntegrationFieldMapping",
        "A field-path mapping for an integration account.")
        .build();
    return def;
}

const ClassDef& new_integration_field_mapping_class() {
    static const ClassDef def = ClassBuilder<NoData>("NewIntegrationFieldMapping",
        "A field mapping to create, used for bulk creation.")
        .text_signature("(integration_account, mapping_group, source_field, destination_field, template=None, transform=None, fallback=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
