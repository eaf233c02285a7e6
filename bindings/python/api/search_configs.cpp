// The Python classes of search configuration: `SearchFieldInput`, `FacetConfigInput`, `SynonymGroupInput`, `BoostRuleInput`, `SearchField`, `FacetConfig`, `SynonymGroup`, `BoostRule`, `SearchConfig` and `SearchConfigs`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Builds the class definitions for search configuration, one accessor function per Python class.
// In each, a function-local static runs the builder chain on the first call, and later calls
// return the same object by reference, so callers share one definition and own nothing.
// `SearchConfigs` is built over `ApiState`, the state that the `Commerce` constructor produces,
// while the input and result classes take `NoData`. commerce.cpp reaches this group by passing the
// address of `search_configs_class` to a property.
const ClassDef& search_field_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("SearchFieldInput",
        "A searchable field passed to create/update.")
        .text_signature("(field_name, weight, tokenizer=None, enabled=None)")
        .build();
    return def;
}

const ClassDef& facet_config_input_class() {
    // The parameters with `=None` have to stay last, because Python's signature syntax allows no
    // required positional parameter after one with a default.
    static const ClassDef def = ClassBuilder<NoData>("FacetConfigInput",
        "A facet configuration passed to create/update.")
        .text_signature("(field_name, display_name, facet_type=None, sort_order=None, max_values=None)")
        .build();
    return def;
}

const ClassDef& synonym_group_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("SynonymGroupInput",
        "A synonym group passed to create/update.")
        .text_signature("(canonical, synonyms)")
        .build();
    return def;
}

const ClassDef& boost_rule_input_class() {
    // With no `=None` in the signature, a rule is described as needing all three arguments, unlike
    // the field and facet inputs.
    static const ClassDef def = ClassBuilder<NoData>("BoostRuleInput",
        "A relevance boost rule passed to create/update.")
        .text_signature("(field, value_match, boost_factor)")
        .build();
    return def;
}

const ClassDef& search_field_class() {
    static const ClassDef def = ClassBuilder<NoData>("SearchField",
        "A searchable field on a search configuration.")
        .build();
    return def;
}

const ClassDef& facet_config_class() {
    static const ClassDef def = ClassBuilder<NoData>("FacetConfig", "A facet on a search configuration.")
        .build();
    return def;
}

const ClassDef& synonym_group_class() {
    static const ClassDef def = ClassBuilder<NoData>("SynonymGroup",
        "A synonym group on a search configuration.")
        .build();
    return def;
}

const ClassDef& boost_rule_class() {
    static const ClassDef def = ClassBuilder<NoData>("BoostRule",
        "A relevance boost rule on a search configuration.")
        .build();
    return def;
}

const ClassDef& search_config_class() {
    static const ClassDef def = ClassBuilder<NoData>("SearchConfig",
        "A search configuration. Timestamps are RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& search_configs_class() {
    // The class name is plural but `Commerce` exposes it as the singular `search_config`, so a
    // search for one spelling can miss the other.
    static const ClassDef def = ClassBuilder<ApiState>("SearchConfigs",
        "Search configuration operations. Enums cross as snake_case strings and\n"
        "timestamps as RFC3339 strings.")
        .build();
    return def;
}

}  // namespace velmora::py::api
