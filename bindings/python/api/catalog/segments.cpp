// The Python classes of customer segments: `Segments` with its ten methods, the read-only data
// classes `Segment`, `SegmentRule` and `SegmentMembership`, and the input `SegmentRuleInput`,
// declared over the shared frame. Not the storage (db/repos/catalog/segments).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/catalog/segment.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/segments.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Holds the caller's texts; the operator is read only when the rule is used.
struct SegmentRuleInputData {
    std::string field;
    // Called op because operator is a C++ keyword; Python sees the attribute as "operator".
    std::string op;
    // Stays text from input to result. Nothing here checks it against the field or the operator.
    std::string value;
    static const ClassDef& py_class() { return segment_rule_input_class(); }
};

// The result side of a rule. Its operator text comes from core::segment_operator_text, so it may
// be spelled differently from what the caller typed.
struct SegmentRuleData {
    std::string field;
    std::string op;
    std::string value;
    static const ClassDef& py_class() { return segment_rule_class(); }
};

// A detached copy of a segment, with the id, type and timestamps as text. Later calls do not
// change an object the caller already holds.
struct SegmentData {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string segment_type;
    std::vector<SegmentRuleData> rules;
    // Taken from the segment row; nothing here counts memberships. An object read with a count of
    // 3 still says 3 after add_member, until the segment is fetched again.
    std::int64_t member_count = 0;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return segment_class(); }
};

struct SegmentMembershipData {
    std::string segment_id;
    std::string customer_id;
    std::string joined_at;
    static const ClassDef& py_class() { return segment_membership_class(); }
};

// Required by nine of the ten methods, after their arguments are parsed, so a bad argument is
// reported ahead of a missing backend. is_supported only asks.
constexpr db::BackendCapability kCapability = db::BackendCapability::Segments;

// Accepts any operator text. An unknown one is refused later, when rule_inputs_to_rules reads it
// for create or update.
SegmentRuleInputData new_rule_input(std::string field, std::string op, std::string value) {
    return SegmentRuleInputData{.field = std::move(field), .op = std::move(op), .value = std::move(value)};
}

// Takes the segment by value so that its strings can be moved out; the caller's row is spent
// afterwards.
SegmentData segment_to_py(core::Segment s) {
    // The rules are missing from this initializer because their operators need converting one by
    // one; the vector starts empty and is filled below in stored order.
    SegmentData out{.id = uuid_text(s.id),
                    .name = std::move(s.name),
                    .description = std::move(s.description),
                    .segment_type = std::string(core::segment_type_text(s.segment_type)),
                    .member_count = s.member_count,
                    .created_at = timestamp_to_rfc3339_text(s.created_at),
                    .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
    out.rules.reserve(s.rules.size());
    for (core::SegmentRule& r : s.rules) {
        out.rules.push_back(SegmentRuleData{.field = std::move(r.field),
                                            .op = std::string(core::segment_operator_text(r.op)),
                                            .value = std::move(r.value)});
    }
    return out;
}

// Takes a const reference, unlike segment_to_py: all three members are newly made texts, so there
// is nothing to move out of the row.
SegmentMembershipData membership_to_py(const core::SegmentMembership& m) {
    return SegmentMembershipData{.segment_id = uuid_text(m.segment_id),
                                 .customer_id = uuid_text(m.customer_id),
                                 .joined_at = timestamp_to_rfc3339_text(m.joined_at)};
}

// The first operator that does not read names the whole call's failure, in the caller's text.
Outcome<std::vector<core::SegmentRule>> rule_inputs_to_rules(std::vector<SegmentRuleInputData> inputs) {
    // Local until the end, so a failure part-way drops the rules already converted and the caller
    // gets either the full list or an error.
    std::vector<core::SegmentRule> rules;
    rules.reserve(inputs.size());
    for (SegmentRuleInputData& in : inputs) {
        const std::optional<core::SegmentOperator> op = core::parse_segment_operator(in.op);
        // Runs before anything is moved out of this entry. For three rules whose second operator
        // is an unknown 'abc', the call fails with "Invalid segment operator 'abc'" and the third
        // rule is not read.
        if (!op) return raise_value_error("Invalid segment operator '" + in.op + "'");
        rules.push_back(core::SegmentRule{.field = std::move(in.field), .op = *op, .value = std::move(in.value)});
    }
    return rules;
}

// Returns a plain bool and does not fail when the capability is missing, so callers can ask before
// using the other methods.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// The type is read before the rules, so a bad segment_type is the error reported when an operator
// is bad too. Unlike update, which takes an optional list of rules, create takes it as NoneRefused
// and its default is written "rules=...".
Outcome<SegmentData> create(Facade& f, std::string name, std::optional<std::string> description,
                            std::optional<std::string> segment_type,
                            NoneRefused<std::vector<SegmentRuleInputData>> rules) {
    core::CreateSegment input{.name = std::move(name), .description = std::move(description)};
    // An omitted type leaves the default of core::CreateSegment in place; a given one must parse
    // or the call ends here.
    if (segment_type) {
        VELMORA_PY_TRY(input.segment_type, parse_enum_arg(*segment_type, core::parse_segment_type,
                                                          "Invalid segment_type (use static or dynamic)"));
    }
    // No value means that the rules were not given, and input.rules keeps its initial state. A
    // given empty list is converted and assigned as an empty vector.
    if (rules.value) {
        VELMORA_PY_TRY(input.rules, rule_inputs_to_rules(std::move(*rules.value)));
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Segment s, f.backend().segments()->create(input));
    return segment_to_py(std::move(s));
}

// Two different outcomes: text that is no UUID is an error, while a valid id without a segment
// returns an empty optional.
Outcome<std::optional<SegmentData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid segment_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Segment> s, f.backend().segments()->get(segment_id));
    if (!s) return std::optional<SegmentData>();
    return std::optional<SegmentData>(segment_to_py(std::move(*s)));
}

// Has no segment_type parameter, so this method cannot change the type of a segment. Arguments
// left as None are not assigned in the input.
Outcome<SegmentData> update(Facade& f, std::string id, std::optional<std::string> name,
                            std::optional<std::string> description,
                            std::optional<std::vector<SegmentRuleInputData>> rules) {
    // From Python a description can be replaced, never removed.
    core::UpdateSegment input{.name = std::move(name)};
    // An empty string is a given value and is passed on as the new description; only None leaves
    // the member unassigned.
    if (description) input.description = std::optional<std::string>(std::move(*description));
    // Parsed before the rules, so a bad id is reported ahead of a bad operator.
    VELMORA_PY_TRY(core::Uuid segment_id, parse_uuid_inline(id));
    // rules=[] assigns an empty list, while rules=None assigns nothing. The list is given whole;
    // single rules cannot be added or removed here.
    if (rules) {
        VELMORA_PY_TRY(input.rules, rule_inputs_to_rules(std::move(*rules)));
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Segment s, f.backend().segments()->update(segment_id, input));
    return segment_to_py(std::move(s));
}

// Arguments are checked in order: the type, then the name, and only then the capability. Limit and
// offset are passed on without a default.
Outcome<std::vector<SegmentData>> list(Facade& f, std::optional<std::string> segment_type,
                                       std::optional<std::string> name, std::optional<std::uint32_t> limit,
                                       std::optional<std::uint32_t> offset) {
    core::SegmentFilter filter{.limit = limit, .offset = offset};
    // An absent type stays absent in the filter. A given one that does not parse is an error, not
    // an empty result.
    VELMORA_PY_TRY(filter.segment_type,
                   parse_optional_enum_arg(segment_type, core::parse_segment_type, "Invalid segment_type"));
    VELMORA_PY_TRY(filter.name, search_text_arg("name", std::move(name)));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Segment> rows, f.backend().segments()->list(filter));
    std::vector<SegmentData> out;
    out.reserve(rows.size());
    // Each row is moved into its Python form, so rows must not be read after this loop. The order
    // from the repository is kept.
    for (core::Segment& s : rows) out.push_back(segment_to_py(std::move(s)));
    return out;
}

// Registered in Python as "delete", which C++ does not allow as a function name.
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid segment_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().segments()->delete_segment(segment_id));
    return {};
}

// Carries both parsed ids as one value, so that add_member, remove_member and is_member share the
// same parsing and error order.
struct MemberIds {
    core::Uuid segment_id;
    core::Uuid customer_id;
};

// The segment id is read first, so it is the one named when both are bad.
Outcome<MemberIds> member_ids(const std::string& segment_id, const std::string& customer_id) {
    // Filled in two steps, either of which can end the function, so a pair with only one parsed id
    // never reaches a caller.
    MemberIds ids;
    VELMORA_PY_TRY(ids.segment_id, parse_uuid_arg("segment", segment_id));
    VELMORA_PY_TRY(ids.customer_id, parse_uuid_arg("customer", customer_id));
    return ids;
}

// Returns the membership record from the repository, including its joined_at, which the caller has
// no way to supply.
Outcome<SegmentMembershipData> add_member(Facade& f, std::string segment_id, std::string customer_id) {
    VELMORA_PY_TRY(const MemberIds ids, member_ids(segment_id, customer_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::SegmentMembership m, f.backend().segments()->add_member(ids.segment_id, ids.customer_id));
    return membership_to_py(m);
}

// Success carries no value. Whether removing a customer who is not a member counts as a failure is
// decided by the repository call, whose error is passed on.
Outcome<void> remove_member(Facade& f, std::string segment_id, std::string customer_id) {
    VELMORA_PY_TRY(const MemberIds ids, member_ids(segment_id, customer_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().segments()->remove_member(ids.segment_id, ids.customer_id));
    return {};
}

// Only the segment id is parsed, so member_ids is not used here. Limit and offset go to the
// repository as given, absent when None.
Outcome<std::vector<SegmentMembershipData>> list_members(Facade& f, std::string segment_id,
                                                         std::optional<std::uint32_t> limit,
                                                         std::optional<std::uint32_t> offset) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg("segment", segment_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::SegmentMembership> rows, f.backend().segments()->list_members(id, limit, offset));
    std::vector<SegmentMembershipData> out;
    out.reserve(rows.size());
    for (const core::SegmentMembership& m : rows) out.push_back(membership_to_py(m));
    return out;
}

// A false answer comes from the repository and means the check ran; malformed ids and a missing
// capability are errors instead.
Outcome<bool> is_member(Facade& f, std::string segment_id, std::string customer_id) {
    VELMORA_PY_TRY(const MemberIds ids, member_ids(segment_id, customer_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(const bool member, f.backend().segments()->is_member(ids.segment_id, ids.customer_id));
    return member;
}

}  // namespace

// The params entries follow the C++ parameters after Facade& by position, so a new parameter must
// be added in both places at the same position. is_supported has no error prefix because it does
// not return an Outcome.
const ClassDef& segments_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Segments")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the segments backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "description=None", "segment_type=None", "rules=..."},
                              .error = "Failed to create segment: ",
                              .doc = "Create a customer segment. `segment_type` is \"static\" (default) or\n"
                                     "\"dynamic\"; `rules` is a list of `SegmentRuleInput`."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get segment: ",
                           .doc = "Get a segment by ID."})
            .method<&update>({.name = "update", .params = {"id", "name=None", "description=None", "rules=None"},
                              .error = "Failed to update segment: ",
                              .doc = "Update a segment's name, description, and/or rules."})
            .method<&list>({.name = "list",
                            .params = {"segment_type=None", "name=None", "limit=None", "offset=None"},
                            .error = "Failed to list segments: ",
                            .doc = "List segments, optionally filtered by type or name."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete segment: ",
                              .doc = "Delete a segment."})
            .method<&add_member>({.name = "add_member", .params = {"segment_id", "customer_id"},
                                  .error = "Failed to add segment member: ",
                                  .doc = "Add a customer to a (static) segment, returning the membership record."})
            .method<&remove_member>({.name = "remove_member", .params = {"segment_id", "customer_id"},
                                     .error = "Failed to remove segment member: ",
                                     .doc = "Remove a customer from a segment."})
            .method<&list_members>({.name = "list_members", .params = {"segment_id", "limit=None", "offset=None"},
                                    .error = "Failed to list segment members: ",
                                    .doc = "List a segment's members."})
            .method<&is_member>({.name = "is_member", .params = {"segment_id", "customer_id"},
                                 .error = "Failed to check segment membership: ",
                                 .doc = "Whether a customer is a member of a segment."})
            .build();
    return def;
}

// Registered without a constructor and with field, not field_rw, so Python gets segments from the
// methods and changes them through update.
const ClassDef& segment_class() {
    static const ClassDef def = ClassBuilder<SegmentData>("Segment")
                                    .field<&SegmentData::id>("id")
                                    .field<&SegmentData::name>("name")
                                    .field<&SegmentData::description>("description")
                                    .field<&SegmentData::segment_type>("segment_type")
                                    .field<&SegmentData::rules>("rules")
                                    .field<&SegmentData::member_count>("member_count")
                                    .field<&SegmentData::created_at>("created_at")
                                    .field<&SegmentData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The names "field", "operator" and "value" match those of SegmentRuleInput, but the classes are
// distinct: rules that were read must be rebuilt as inputs before they go back to update.
const ClassDef& segment_rule_class() {
    static const ClassDef def = ClassBuilder<SegmentRuleData>("SegmentRule")
                                    .field<&SegmentRuleData::field>("field")
                                    .field<&SegmentRuleData::op>("operator")
                                    .field<&SegmentRuleData::value>("value")
                                    .build();
    return def;
}

// The constructor names follow the parameters of new_rule_input, and none has a default.
// Attributes can be reassigned, and the operator is not checked on assignment.
const ClassDef& segment_rule_input_class() {
    static const ClassDef def =
        ClassBuilder<SegmentRuleInputData>("SegmentRuleInput",
                                           "A segment rule (field/operator/value) passed to create/update.")
            .constructor<&new_rule_input>({"field", "operator", "value"})
            .field_rw<&SegmentRuleInputData::field>("field")
            .field_rw<&SegmentRuleInputData::op>("operator")
            .field_rw<&SegmentRuleInputData::value>("value")
            .build();
    return def;
}

// Both ids are exposed as text, so they can be passed straight back to is_member or remove_member.
const ClassDef& segment_membership_class() {
    static const ClassDef def = ClassBuilder<SegmentMembershipData>("SegmentMembership")
                                    .field<&SegmentMembershipData::segment_id>("segment_id")
                                    .field<&SegmentMembershipData::customer_id>("customer_id")
                                    .field<&SegmentMembershipData::joined_at>("joined_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
