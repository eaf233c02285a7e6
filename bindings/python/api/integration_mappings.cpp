// The Python classes of integration mappings: `IntegrationMappings`, `IntegrationMapping` and `CreateIntegrationMappingInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& integration_mappings_class() {
    static const ClassDef def = ClassBuilder<ApiState>("IntegrationMappings",
        "Integration mapping operations: translate external system values into\n"
        "canonical internal values for a given integration and mapping group.")
        .build();
    return def;
}

const ClassDef& integration_mapping_class() {
    static const ClassDef def = ClassBuilder<NoData>("IntegrationMapping",
        "A single external -> internal value mapping for an integration.")
        .build();
    return def;
}

const ClassDef& create_integration_mapping_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreateIntegrationMappingInput",
        "Input for creating an integration mapping (used with `bulk_upsert`).")
        .text_signature("(integration, mapping_group, field_name, external_value, internal_value)")
        .build();
    return def;
}

}  // namespace velmora::py::api
