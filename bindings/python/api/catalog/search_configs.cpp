// The Python classes of search configuration: the input classes `SearchFieldInput`,
// `FacetConfigInput`, `SynonymGroupInput` and `BoostRuleInput`, the data classes `SearchField`,
// `FacetConfig`, `SynonymGroup`, `BoostRule` and `SearchConfig`, and `SearchConfigs` with its
// eight methods, declared over the shared frame. Not the storage (db/repos/catalog/search_configs).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/catalog/search_config.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/search_configs.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The one backend capability behind this class. is_supported only asks about it, while the other
// seven methods require it after converting any arguments and just before they use the repository.
// A malformed id or an unknown tokenizer is therefore reported even when the backend lacks the
// capability.
constexpr db::BackendCapability kCapability = db::BackendCapability::SearchConfigs;

using Texts = std::vector<std::string>;

// ---- Input classes: plain holders, checked only when create or update converts them ----------

struct SearchFieldInputData {
    std::string field_name;
    // Passed on as given: neither the constructor nor convert_search_fields applies a range. The
    // 0.0 is no Python default, because the constructor lists weight without one.
    double weight = 0.0;
    std::optional<std::string> tokenizer;  // as passed, case included
    // Optional so that an omitted flag can be told from False. The conversion settles it: None
    // becomes true, False stays false.
    std::optional<bool> enabled;
    // Ties the struct to its Python class. It is a function, not a stored object, so the
    // definition is built on first use.
    static const ClassDef& py_class() { return search_field_input_class(); }
};

// display_name stands before facet_type here, but after it in FacetConfigData. Designated
// initializers must follow declaration order, so moving a member means moving it in the
// initializers that fill the struct too.
struct FacetConfigInputData {
    std::string field_name;
    std::string display_name;
    std::optional<std::string> facet_type;
    std::optional<std::int32_t> sort_order;
    // Stays optional through core::FacetConfig and back out in FacetConfigData, so an omitted
    // maximum is never turned into 0.
    std::optional<std::uint32_t> max_values;
    static const ClassDef& py_class() { return facet_config_input_class(); }
};

struct SynonymGroupInputData {
    std::string canonical;
    // A vector of its own, so changing the Python list after construction does not change this
    // object.
    Texts synonyms;
    static const ClassDef& py_class() { return synonym_group_input_class(); }
};

struct BoostRuleInputData {
    std::string field;
    std::string value_match;
    double boost_factor = 0.0;
    static const ClassDef& py_class() { return boost_rule_input_class(); }
};

// Backs the Python constructor, whose parameter names are listed in the same order in
// search_field_input_class. Nothing is parsed here, so a misspelled tokenizer fails only once the
// object reaches create or update.
SearchFieldInputData new_search_field_input(std::string field_name, double weight,
                                            std::optional<std::string> tokenizer, std::optional<bool> enabled) {
    return {.field_name = std::move(field_name), .weight = weight, .tokenizer = std::move(tokenizer),
            .enabled = enabled};
}

// The two required names come first because Python does not allow a parameter without a default
// after one that has a default.
FacetConfigInputData new_facet_config_input(std::string field_name, std::string display_name,
                                            std::optional<std::string> facet_type,
                                            std::optional<std::int32_t> sort_order,
                                            std::optional<std::uint32_t> max_values) {
    return {.field_name = std::move(field_name), .display_name = std::move(display_name),
            .facet_type = std::move(facet_type), .sort_order = sort_order, .max_values = max_values};
}

SynonymGroupInputData new_synonym_group_input(std::string canonical, Texts synonyms) {
    return {.canonical = std::move(canonical), .synonyms = std::move(synonyms)};
}

// All three arguments are required, and the factor is stored without a range check.
BoostRuleInputData new_boost_rule_input(std::string field, std::string value_match, double boost_factor) {
    return {.field = std::move(field), .value_match = std::move(value_match), .boost_factor = boost_factor};
}

// ---- Data classes ------------------------------------------------------------------------------

struct SearchFieldData {
    std::string field_name;
    double weight = 0.0;
    // A plain string, unlike the optional on the input class: by the time a field is read back,
    // its tokenizer has been settled.
    std::string tokenizer;
    bool enabled = true;
    static const ClassDef& py_class() { return search_field_class(); }
};

// The result side of FacetConfigInputData. facet_type and sort_order are no longer optional, since
// the conversion has filled in their defaults; max_values alone may still be absent.
struct FacetConfigData {
    std::string field_name;
    std::string facet_type;
    std::string display_name;
    std::int32_t sort_order = 0;
    std::optional<std::uint32_t> max_values;
    static const ClassDef& py_class() { return facet_config_class(); }
};

struct SynonymGroupData {
    std::string canonical;
    Texts synonyms;
    static const ClassDef& py_class() { return synonym_group_class(); }
};

struct BoostRuleData {
    std::string field;
    std::string value_match;
    double boost_factor = 0.0;
    static const ClassDef& py_class() { return boost_rule_class(); }
};

// A snapshot in types that Python can take: id, timestamps and enums are already text. It keeps no
// link to the repository, so an object held by the caller does not follow later updates and has to
// be fetched again.
struct SearchConfigData {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::vector<SearchFieldData> searchable_fields;  // each read builds new objects
    std::vector<FacetConfigData> facets;
    std::vector<SynonymGroupData> synonyms;
    std::vector<BoostRuleData> boost_rules;
    bool is_active = false;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return search_config_class(); }
};

// Takes the configuration by value so that its strings and synonym lists can be moved out instead
// of copied. A caller that hands over its row with std::move must not read the row afterwards.
SearchConfigData search_config_to_py(core::SearchConfig c) {
    // The four lists are left out of this initializer, so they start empty and the loops below
    // append to them in stored order.
    SearchConfigData out{.id = uuid_text(c.id),
                         .name = std::move(c.name),
                         .description = std::move(c.description),
                         .is_active = c.is_active,
                         .created_at = timestamp_to_rfc3339_text(c.created_at),
                         .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
    // The reference must stay non-const. With a const one the std::move calls would still compile,
    // but would copy each string.
    for (core::SearchField& f : c.searchable_fields) {
        // The tokenizer text is made from the enum value, so a result shows the spelling of
        // core::tokenizer_text and not necessarily the one the caller typed.
        out.searchable_fields.push_back({.field_name = std::move(f.field_name), .weight = f.weight,
                                         .tokenizer = std::string(core::tokenizer_text(f.tokenizer)),
                                         .enabled = f.enabled});
    }
    for (core::FacetConfig& f : c.facets) {
        out.facets.push_back({.field_name = std::move(f.field_name),
                              .facet_type = std::string(core::facet_type_text(f.facet_type)),
                              .display_name = std::move(f.display_name), .sort_order = f.sort_order,
                              .max_values = f.max_values});
    }
    for (core::SynonymGroup& g : c.synonyms) {
        out.synonyms.push_back({.canonical = std::move(g.canonical), .synonyms = std::move(g.synonyms)});
    }
    for (core::BoostRule& b : c.boost_rules) {
        out.boost_rules.push_back(
            {.field = std::move(b.field), .value_match = std::move(b.value_match), .boost_factor = b.boost_factor});
    }
    return out;
}

// ---- Conversions of the list arguments -----------------------------------------------------------

// Defaults: tokenizer "standard", enabled true. The first unknown tokenizer stops the conversion.
Outcome<std::vector<core::SearchField>> convert_search_fields(std::vector<SearchFieldInputData> inputs) {
    // The result is all or nothing. If the second of three fields has an unknown tokenizer, the
    // third is not looked at and the first, already converted, is dropped with this local vector.
    std::vector<core::SearchField> out;
    out.reserve(inputs.size());
    for (SearchFieldInputData& in : inputs) {
        // The tokenizer is not named here, so it starts from the default in core::SearchField and
        // is overwritten only when the caller gave one. A change to that default changes what None
        // means in Python.
        core::SearchField f{.field_name = std::move(in.field_name), .weight = in.weight,
                            .enabled = in.enabled.value_or(true)};
        // Tests presence, not content: an empty string counts as given and goes to the parser.
        if (in.tokenizer) {
            auto t = core::parse_tokenizer(*in.tokenizer);
            // The tokenizer text has only been read, not moved, so the message can still quote
            // exactly what the caller passed.
            if (!t) return raise_value_error("Invalid tokenizer '" + *in.tokenizer + "'");
            f.tokenizer = *t;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Defaults: facet type "value", sort order 0; max_values stays absent.
Outcome<std::vector<core::FacetConfig>> convert_facet_configs(std::vector<FacetConfigInputData> inputs) {
    std::vector<core::FacetConfig> out;
    out.reserve(inputs.size());
    for (FacetConfigInputData& in : inputs) {
        // As with the tokenizer, an omitted facet type falls back to the default in the core
        // struct. The sort order is settled here: None gives 0, while 5 or -1 pass unchanged.
        core::FacetConfig f{.field_name = std::move(in.field_name), .display_name = std::move(in.display_name),
                            .sort_order = in.sort_order.value_or(0), .max_values = in.max_values};
        if (in.facet_type) {
            auto t = core::parse_facet_type(*in.facet_type);
            // Ends the whole call at the first bad entry. With no type on the first facet and an
            // unknown type 'abc' on the second, the error reads "Invalid facet type 'abc'" and
            // neither facet is returned.
            if (!t) return raise_value_error("Invalid facet type '" + *in.facet_type + "'");
            f.facet_type = *t;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// There is no enum text to parse, so nothing here can be refused and the result is a plain vector
// instead of an Outcome. An empty input gives an empty result.
std::vector<core::SynonymGroup> convert_synonym_groups(std::vector<SynonymGroupInputData> inputs) {
    std::vector<core::SynonymGroup> out;
    out.reserve(inputs.size());
    for (SynonymGroupInputData& in : inputs) {
        out.push_back({.canonical = std::move(in.canonical), .synonyms = std::move(in.synonyms)});
    }
    return out;
}

// Returns a plain vector for the same reason as convert_synonym_groups. A check added here would
// need an Outcome as the return type and VELMORA_PY_TRY at the call sites in create and update.
std::vector<core::BoostRule> convert_boost_rules(std::vector<BoostRuleInputData> inputs) {
    std::vector<core::BoostRule> out;
    out.reserve(inputs.size());
    for (BoostRuleInputData& in : inputs) {
        out.push_back(
            {.field = std::move(in.field), .value_match = std::move(in.value_match), .boost_factor = in.boost_factor});
    }
    return out;
}

using FieldInputs = std::optional<std::vector<SearchFieldInputData>>;
using FacetInputs = std::optional<std::vector<FacetConfigInputData>>;
using SynonymInputs = std::optional<std::vector<SynonymGroupInputData>>;
using BoostInputs = std::optional<std::vector<BoostRuleInputData>>;

// Shared by get, update, delete_config and set_active, so that a malformed id is reported in the
// same way by all four.
Outcome<core::Uuid> config_arg(const std::string& text) { return parse_uuid_arg_detailed("search_config", text); }

// Keeps "nothing found" apart from failure: an empty optional stays empty and no error is raised.
// get and get_active both end here.
std::optional<SearchConfigData> optional_to_py(std::optional<core::SearchConfig> c) {
    if (!c) return std::nullopt;
    return search_config_to_py(std::move(*c));
}

// ---- SearchConfigs -------------------------------------------------------------------------------

bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Failures surface in a fixed order: a bad tokenizer, then a bad facet type, then the missing
// capability, then whatever the repository reports. The repository is not reached until all the
// input has been converted.
Outcome<SearchConfigData> create(Facade& f, std::string name, std::optional<std::string> description,
                                 FieldInputs searchable_fields, FacetInputs facets, SynonymInputs synonyms,
                                 BoostInputs boost_rules) {
    // The active flag is not a parameter of create, so it is not set here. A caller chooses it
    // afterwards with update or set_active.
    core::CreateSearchConfig input{.name = std::move(name), .description = std::move(description)};
    // None leaves the list as core::CreateSearchConfig initializes it, while an empty Python list
    // is a given value and is assigned as an empty vector.
    if (searchable_fields) {
        VELMORA_PY_TRY(input.searchable_fields, convert_search_fields(std::move(*searchable_fields)));
    }
    if (facets) {
        VELMORA_PY_TRY(input.facets, convert_facet_configs(std::move(*facets)));
    }
    if (synonyms) input.synonyms = convert_synonym_groups(std::move(*synonyms));
    if (boost_rules) input.boost_rules = convert_boost_rules(std::move(*boost_rules));
    // Has to stay ahead of the next line, which uses the pointer from search_configs() at once.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::SearchConfig c, f.backend().search_configs()->create(input));
    return search_config_to_py(std::move(c));
}

// A malformed id is an error, but a well-formed id for which the repository returns nothing gives
// an empty optional.
Outcome<std::optional<SearchConfigData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid config_id, config_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::SearchConfig> c, f.backend().search_configs()->get(config_id));
    return optional_to_py(std::move(c));
}

// A partial update: an argument left as None is not assigned in the input. The id is parsed first,
// so a bad id is reported ahead of a bad tokenizer or facet type. Each list argument carries a
// whole list; there is no form for adding or removing a single entry.
Outcome<SearchConfigData> update(Facade& f, std::string id, std::optional<std::string> name,
                                 std::optional<std::string> description, FieldInputs searchable_fields,
                                 FacetInputs facets, SynonymInputs synonyms, BoostInputs boost_rules,
                                 std::optional<bool> is_active) {
    VELMORA_PY_TRY(core::Uuid config_id, config_arg(id));
    // None leaves the description as it is: this method cannot clear it.
    core::UpdateSearchConfig input{.name = std::move(name), .is_active = is_active};
    // The wrapper separates "leave it" from "change it to this text". An empty string is a present
    // value, so it is sent as a change.
    if (description) input.description = core::UpdateSearchConfig::DescriptionChange{std::move(description)};
    // The difference between None and an empty list matters for all four lists: facets=[] hands
    // the repository an empty list, while facets=None leaves that member unassigned.
    if (searchable_fields) {
        VELMORA_PY_TRY(input.searchable_fields, convert_search_fields(std::move(*searchable_fields)));
    }
    if (facets) {
        VELMORA_PY_TRY(input.facets, convert_facet_configs(std::move(*facets)));
    }
    if (synonyms) input.synonyms = convert_synonym_groups(std::move(*synonyms));
    if (boost_rules) input.boost_rules = convert_boost_rules(std::move(*boost_rules));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The result is built from the row the repository returns, not from the input, so it also
    // carries the members that the caller did not pass.
    VELMORA_PY_TRY(core::SearchConfig c, f.backend().search_configs()->update(config_id, input));
    return search_config_to_py(std::move(c));
}

// Filters left as None are passed on as absent, so is_active=False is a different request from
// is_active=None. No default limit or offset is put in here.
Outcome<std::vector<SearchConfigData>> list(Facade& f, std::optional<bool> is_active, std::optional<std::string> name,
                                            std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::SearchConfigFilter filter{.is_active = is_active, .limit = limit, .offset = offset};
    // Set apart from the initializer above because search_text_arg can fail, and the macro needs a
    // statement of its own to leave the method.
    VELMORA_PY_TRY(filter.name, search_text_arg("name", std::move(name)));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::SearchConfig> rows, f.backend().search_configs()->list(filter));
    return convert_each(std::move(rows), search_config_to_py);
}

// The C++ name differs because delete is a keyword; Python sees this method as "delete". Success
// carries no value, hence the empty Outcome at the end.
Outcome<void> delete_config(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid config_id, config_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().search_configs()->delete_config(config_id));
    return {};
}

// With no arguments to convert, the capability check comes first. Having no active configuration
// is a normal answer and gives an empty optional.
Outcome<std::optional<SearchConfigData>> get_active(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::SearchConfig> c, f.backend().search_configs()->get_active());
    return optional_to_py(std::move(c));
}

// Deactivating the current configuration is left to the single repository call below; nothing here
// issues a second update. The returned object is the configuration as the repository hands it
// back.
Outcome<SearchConfigData> set_active(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid config_id, config_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::SearchConfig c, f.backend().search_configs()->set_active(config_id));
    return search_config_to_py(std::move(c));
}

}  // namespace

// Built once, on the first call, and then returned by reference to the same object; C++ makes the
// initialization of a local static safe across threads. The constructor names must keep the order
// of the parameters of new_search_field_input, and "=None" goes with its std::optional parameters.
const ClassDef& search_field_input_class() {
    static const ClassDef def = ClassBuilder<SearchFieldInputData>("SearchFieldInput",
                                                                   "A searchable field passed to create/update.")
                                    .constructor<&new_search_field_input>(
                                        {"field_name", "weight", "tokenizer=None", "enabled=None"})
                                    .field_rw<&SearchFieldInputData::field_name>("field_name")
                                    .field_rw<&SearchFieldInputData::weight>("weight")
                                    .field_rw<&SearchFieldInputData::tokenizer>("tokenizer")
                                    .field_rw<&SearchFieldInputData::enabled>("enabled")
                                    .build();
    return def;
}

// field_rw lets Python assign attributes after construction. A facet_type set that way is still
// unparsed text, checked when the object is passed to create or update.
const ClassDef& facet_config_input_class() {
    static const ClassDef def =
        ClassBuilder<FacetConfigInputData>("FacetConfigInput", "A facet configuration passed to create/update.")
            .constructor<&new_facet_config_input>(
                {"field_name", "display_name", "facet_type=None", "sort_order=None", "max_values=None"})
            .field_rw<&FacetConfigInputData::field_name>("field_name")
            .field_rw<&FacetConfigInputData::display_name>("display_name")
            .field_rw<&FacetConfigInputData::facet_type>("facet_type")
            .field_rw<&FacetConfigInputData::sort_order>("sort_order")
            .field_rw<&FacetConfigInputData::max_values>("max_values")
            .build();
    return def;
}

// Neither constructor name carries a default, so a group without synonyms has to be written with
// an explicit empty list.
const ClassDef& synonym_group_input_class() {
    static const ClassDef def =
        ClassBuilder<SynonymGroupInputData>("SynonymGroupInput", "A synonym group passed to create/update.")
            .constructor<&new_synonym_group_input>({"canonical", "synonyms"})
            .field_rw<&SynonymGroupInputData::canonical>("canonical")
            .field_rw<&SynonymGroupInputData::synonyms>("synonyms")
            .build();
    return def;
}

const ClassDef& boost_rule_input_class() {
    static const ClassDef def =
        ClassBuilder<BoostRuleInputData>("BoostRuleInput", "A relevance boost rule passed to create/update.")
            .constructor<&new_boost_rule_input>({"field", "value_match", "boost_factor"})
            .field_rw<&BoostRuleInputData::field>("field")
            .field_rw<&BoostRuleInputData::value_match>("value_match")
            .field_rw<&BoostRuleInputData::boost_factor>("boost_factor")
            .build();
    return def;
}

// Uses field where the input class uses field_rw, and declares no constructor: these objects are
// results, and changing a configuration goes through update.
const ClassDef& search_field_class() {
    static const ClassDef def =
        ClassBuilder<SearchFieldData>("SearchField", "A searchable field on a search configuration.")
            .field<&SearchFieldData::field_name>("field_name")
            .field<&SearchFieldData::weight>("weight")
            .field<&SearchFieldData::tokenizer>("tokenizer")
            .field<&SearchFieldData::enabled>("enabled")
            .build();
    return def;
}

const ClassDef& facet_config_class() {
    static const ClassDef def = ClassBuilder<FacetConfigData>("FacetConfig", "A facet on a search configuration.")
                                    .field<&FacetConfigData::field_name>("field_name")
                                    .field<&FacetConfigData::facet_type>("facet_type")
                                    .field<&FacetConfigData::display_name>("display_name")
                                    .field<&FacetConfigData::sort_order>("sort_order")
                                    .field<&FacetConfigData::max_values>("max_values")
                                    .build();
    return def;
}

// Same attribute names as SynonymGroupInput, but a separate class: update takes the input class,
// so a group that was read has to be rebuilt as an input before it is passed back.
const ClassDef& synonym_group_class() {
    static const ClassDef def =
        ClassBuilder<SynonymGroupData>("SynonymGroup", "A synonym group on a search configuration.")
            .field<&SynonymGroupData::canonical>("canonical")
            .field<&SynonymGroupData::synonyms>("synonyms")
            .build();
    return def;
}

const ClassDef& boost_rule_class() {
    static const ClassDef def =
        ClassBuilder<BoostRuleData>("BoostRule", "A relevance boost rule on a search configuration.")
            .field<&BoostRuleData::field>("field")
            .field<&BoostRuleData::value_match>("value_match")
            .field<&BoostRuleData::boost_factor>("boost_factor")
            .build();
    return def;
}

// The four list attributes hold vectors of the other data classes, and each of those element types
// names its Python class through py_class().
const ClassDef& search_config_class() {
    static const ClassDef def =
        ClassBuilder<SearchConfigData>("SearchConfig", "A search configuration. Timestamps are RFC3339 strings.")
            .field<&SearchConfigData::id>("id")
            .field<&SearchConfigData::name>("name")
            .field<&SearchConfigData::description>("description")
            .field<&SearchConfigData::searchable_fields>("searchable_fields")
            .field<&SearchConfigData::facets>("facets")
            .field<&SearchConfigData::synonyms>("synonyms")
            .field<&SearchConfigData::boost_rules>("boost_rules")
            .field<&SearchConfigData::is_active>("is_active")
            .field<&SearchConfigData::created_at>("created_at")
            .field<&SearchConfigData::updated_at>("updated_at")
            .build();
    return def;
}

// Each params list must match the C++ parameters after Facade& in number and order: update has
// eight entries, from id to is_active. Entries with "=None" stand for std::optional parameters.
// is_supported returns a plain bool and cannot fail, so it has no error text; the other methods
// give their own failure prefix.
const ClassDef& search_configs_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("SearchConfigs",
                               "Search configuration operations. Enums cross as snake_case strings and\n"
                               "timestamps as RFC3339 strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the search-configuration backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "description=None", "searchable_fields=None", "facets=None",
                                         "synonyms=None", "boost_rules=None"},
                              .error = "Failed to create search config: ",
                              .doc = "Create a search configuration."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get search config: ",
                           .doc = "Get a search configuration by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "description=None", "searchable_fields=None",
                                         "facets=None", "synonyms=None", "boost_rules=None", "is_active=None"},
                              .error = "Failed to update search config: ",
                              .doc = "Update a search configuration."})
            .method<&list>({.name = "list", .params = {"is_active=None", "name=None", "limit=None", "offset=None"},
                            .error = "Failed to list search configs: ",
                            .doc = "List search configurations matching the filter."})
            .method<&delete_config>({.name = "delete", .params = {"id"}, .error = "Failed to delete search config: ",
                                     .doc = "Delete a search configuration."})
            .method<&get_active>({.name = "get_active", .error = "Failed to get active search config: ",
                                  .doc = "The currently active search configuration, if any."})
            .method<&set_active>({.name = "set_active", .params = {"id"},
                                  .error = "Failed to set active search config: ",
                                  .doc = "Make a configuration active, deactivating the current one."})
            .build();
    return def;
}

}  // namespace velmora::py::api
