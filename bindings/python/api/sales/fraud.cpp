// The Python classes of fraud screening: `Fraud` with its eleven methods, the input class
// `FraudSignalInput` and the snapshots `FraudSignal`, `FraudAssessment` and `FraudRule`,
// declared over the shared frame. Not the storage (db/repos/sales/fraud) nor the risk rule.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/fraud.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/fraud.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Exposes fraud screening to Python through free functions over a facade and plain structs that
// become the Python-visible values. A call parses its text arguments into core enums and UUIDs,
// asks the backend for a result, and turns the returned record through to_data into a snapshot of
// strings and numbers. Snapshots hold no link to storage, so a later change shows only in a newly
// fetched one. Functions that use fraud() call require with this constant first, but after parsing
// their arguments, so a bad argument is reported ahead of an unsupported backend. The ClassDef
// functions at the end bind it all to Python names.
constexpr db::BackendCapability kFraud = db::BackendCapability::Fraud;

// The three values exactly as Python gave them; the signal type is parsed only by
// create_assessment.
struct FraudSignalInputData {
    std::string signal_type;
    double score = 0.0;
    std::string details;
    // Leads generic code from the C++ type to its Python class definition. The call is made at run
    // time, and fraud_signal_input_class builds the definition on first use.
    static const ClassDef& py_class() { return fraud_signal_input_class(); }
};

// Snapshot of one recorded signal. Unlike the input struct it carries an order id and a detection
// time, and its signal_type is text rendered from the parsed enum, not the caller's own string.
struct FraudSignalData {
    std::string order_id;
    std::string signal_type;
    double score = 0.0;
    std::string details;
    std::string detected_at;
    static const ClassDef& py_class() { return fraud_signal_class(); }
};

// Snapshot of one assessment with its signals nested by value. The members own their data, so the
// snapshot stays valid after the core record it was built from is gone.
struct FraudAssessmentData {
    std::string order_id;
    // Copied from the record the backend returns; create_assessment takes no argument for it, only
    // the scores of the single signals.
    double risk_score = 0.0;
    std::vector<FraudSignalData> signals;  // each read builds new instances
    std::string decision;
    // Empty when the record names no reviewer. Whether it is empty is one of the two conditions
    // behind needs_review.
    std::optional<std::string> reviewed_by;
    std::optional<std::string> review_notes;
    bool needs_review = false;  // fixed when the snapshot is made
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return fraud_assessment_class(); }
};

// Snapshot of one rule. Changing a rule through update_rule returns a new snapshot and leaves
// those already handed out as they were.
struct FraudRuleData {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string signal_type;
    double threshold = 0.0;
    // Text of a core::FraudDecision: rules and assessments share one enum, which is why
    // create_rule and update_rule parse this value with decision_arg.
    std::string action;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return fraud_rule_class(); }
};

// Constructor behind FraudSignalInput(...) in Python. The parameters line up by position with the
// names given to .constructor below; two of the three are strings, so swapping them here alone
// would still compile and mix up the values.
FraudSignalInputData new_fraud_signal_input(std::string signal_type, double score, std::string details) {
    return FraudSignalInputData{.signal_type = std::move(signal_type), .score = score, .details = std::move(details)};
}

// Takes the record by value so that its strings can be moved out; a caller that passes
// std::move(a) must not rely on the contents of a afterwards.
FraudAssessmentData to_data(core::FraudAssessment a) {
    // signals and needs_review are left at their defaults here and filled in below. Designated
    // initializers have to follow the declaration order of the struct, so moving a member there
    // means moving it here as well.
    FraudAssessmentData d{.order_id = uuid_text(a.order_id),
                          .risk_score = a.risk_score,
                          .decision = std::string(core::fraud_decision_text(a.decision)),
                          .reviewed_by = std::move(a.reviewed_by),
                          .review_notes = std::move(a.review_notes),
                          .created_at = timestamp_to_rfc3339_text(a.created_at),
                          .updated_at = timestamp_to_rfc3339_text(a.updated_at)};
    // The reviewer is read from d because a.reviewed_by has already been moved from; a.decision is
    // only read, so it still holds its value. A Review decision with no reviewer gives true,
    // Review with a reviewer gives false, and any other decision gives false whether or not
    // somebody reviewed it.
    d.needs_review = !d.reviewed_by && a.decision == core::FraudDecision::Review;
    d.signals.reserve(a.signals.size());
    // A non-const reference, so details can be moved out of each signal rather than copied. The
    // order of the signals is kept.
    for (core::FraudSignal& s : a.signals) {
        d.signals.push_back(FraudSignalData{.order_id = uuid_text(s.order_id),
                                            .signal_type = std::string(core::fraud_signal_type_text(s.signal_type)),
                                            .score = s.score,
                                            .details = std::move(s.details),
                                            .detected_at = timestamp_to_rfc3339_text(s.detected_at)});
    }
    return d;
}

// Overload for rules. The enums go out through the same text functions as in assessments, so a
// signal type or decision reads the same in both classes.
FraudRuleData to_data(core::FraudRule r) {
    return FraudRuleData{.id = uuid_text(r.id),
                         .name = std::move(r.name),
                         .description = std::move(r.description),
                         .signal_type = std::string(core::fraud_signal_type_text(r.signal_type)),
                         .threshold = r.threshold,
                         .action = std::string(core::fraud_decision_text(r.action)),
                         .enabled = r.enabled,
                         .created_at = timestamp_to_rfc3339_text(r.created_at),
                         .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}

// Converts a whole result list, with the snapshot type following from the to_data overload that
// matches Record. Those overloads have to be declared above this template: the records belong to
// the core namespace, so argument-dependent lookup would not find a to_data added further down.
template <class Record>
auto all_to_data(std::vector<Record> rows) {
    // to_data is an overloaded name and cannot be passed on as a callable by itself; the lambda
    // fixes the argument type and so picks the overload.
    return convert_each(std::move(rows), [](Record r) { return to_data(std::move(r)); });
}

// "Invalid fraud signal type: " / "Invalid fraud decision: " and the caller's own text.
Outcome<core::FraudSignalType> signal_type_arg(const std::string& text) {
    auto t = core::parse_fraud_signal_type(text);
    // The rejected text is appended unchanged, so an unknown type "foo" gives "Invalid fraud
    // signal type: foo".
    if (!t) return raise_value_error("Invalid fraud signal type: " + text);
    return *t;
}

// Counterpart of signal_type_arg for decisions. It also serves the action of a rule, so a bad
// action is reported with the word "decision" in the message.
Outcome<core::FraudDecision> decision_arg(const std::string& text) {
    auto d = core::parse_fraud_decision(text);
    if (!d) return raise_value_error("Invalid fraud decision: " + text);
    return *d;
}

// Lifts a required-argument parser to an optional argument. E is deduced from the function
// pointer: passing &decision_arg makes the result an optional core::FraudDecision. Keeping the
// error in Outcome and the absence in optional lets callers tell "not given" from "not valid".
template <class E>
Outcome<std::optional<E>> optional_arg(const std::optional<std::string>& text, Outcome<E> (*parse)(const std::string&)) {
    // None is a success with an empty value, which leaves a filter or patch field unset.
    if (!text) return std::optional<E>();
    // Text that is present but does not parse fails the whole call; it never degrades to an unset
    // filter, which would quietly return more rows than asked for.
    VELMORA_PY_TRY(E value, parse(*text));
    return std::optional<E>(value);
}

// Gives the rule functions one shared label, "fraud_rule", for a bad id, where the assessment
// functions use "order_id".
Outcome<core::Uuid> rule_id_arg(const std::string& id) { return parse_uuid_arg_detailed("fraud_rule", id); }

// Asks about the same capability that require enforces elsewhere, but answers with a plain bool,
// so Python code can test for support without catching an error.
bool is_supported(Facade& f) { return f.backend().supports(kFraud); }

// Builds the core input from the Python signals and returns the stored assessment as a snapshot.
// Decision and risk score are not arguments; they come back on the record from
// db::create_fraud_assessment. An empty signal list passes through the loop untouched and is
// handed on as empty.
Outcome<FraudAssessmentData> create_assessment(Facade& f, std::string order_id,
                                               std::vector<FraudSignalInputData> signals) {
    core::CreateFraudAssessment input;
    input.signals.reserve(signals.size());
    // Every signal type before the order id: a bad type is reported even when the id is bad too.
    for (FraudSignalInputData& s : signals) {
        // The first bad type ends the call here, before anything has been sent to the backend, so
        // a list with one bad entry stores none of its signals.
        VELMORA_PY_TRY(core::FraudSignalType type, signal_type_arg(s.signal_type));
        input.signals.push_back({.signal_type = type, .score = s.score, .details = std::move(s.details)});
    }
    // Fills the one field of the input that was left open above; it must come before the create
    // call, which reads it.
    VELMORA_PY_TRY(input.order_id, parse_uuid_arg_detailed("order_id", order_id));
    // Unlike the other operations, this one hands the whole backend to a free function instead of
    // calling a method on fraud().
    VELMORA_PY_TRY(core::FraudAssessment a, db::create_fraud_assessment(f.backend(), input));
    return to_data(std::move(a));
}

// Looks an assessment up by its order, not by an id of its own. There are three outcomes: an
// error, an empty optional when the order has no assessment, or a snapshot.
Outcome<std::optional<FraudAssessmentData>> get_assessment(Facade& f, std::string order_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("order_id", order_id));
    // Has to precede fraud() on the next line, whose result is dereferenced straight away.
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(std::optional<core::FraudAssessment> a, f.backend().fraud()->get_assessment(id));
    // No assessment is an ordinary result, so it is returned as an empty optional inside a
    // successful Outcome, not raised.
    if (!a) return std::optional<FraudAssessmentData>();
    return std::optional<FraudAssessmentData>(to_data(std::move(*a)));
}

// The filters are optional and independent; those left out reach the backend as empty optionals,
// and the matching itself is done there.
Outcome<std::vector<FraudAssessmentData>> list_assessments(Facade& f, std::optional<std::string> decision,
                                                           std::optional<double> min_risk_score,
                                                           std::optional<bool> unreviewed_only,
                                                           std::optional<std::uint32_t> limit,
                                                           std::optional<std::uint32_t> offset) {
    // decision is missing from this initializer because it arrives as text and its parsing may
    // fail; the next statement sets it.
    core::FraudAssessmentFilter filter{
        .min_risk_score = min_risk_score, .unreviewed_only = unreviewed_only, .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.decision, optional_arg(decision, &decision_arg));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(std::vector<core::FraudAssessment> rows, f.backend().fraud()->list_assessments(filter));
    return all_to_data(std::move(rows));
}

// Records a reviewer's decision and returns the updated assessment. The order id is checked before
// the decision, so with both wrong the id is reported, the reverse of the order in
// create_assessment. needs_review is worked out afresh from the returned record.
Outcome<FraudAssessmentData> review_assessment(Facade& f, std::string order_id, std::string decision,
                                               std::string reviewer, std::optional<std::string> notes) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("order_id", order_id));
    VELMORA_PY_TRY(core::FraudDecision d, decision_arg(decision));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(core::FraudAssessment a, f.backend().fraud()->review_assessment(id, d, reviewer, notes));
    return to_data(std::move(a));
}

// The description comes last because it is the only optional argument, and the registration below
// lists the names in this same order. With both enum texts wrong, the signal type is the one
// reported.
Outcome<FraudRuleData> create_rule(Facade& f, std::string name, std::string signal_type, double threshold,
                                   std::string action, std::optional<std::string> description) {
    // The two enum fields stay out of the initializer, since each needs a parse that can fail; the
    // fields set here are taken over without a check.
    core::CreateFraudRule input{.name = std::move(name), .description = std::move(description), .threshold = threshold};
    VELMORA_PY_TRY(input.signal_type, signal_type_arg(signal_type));
    VELMORA_PY_TRY(input.action, decision_arg(action));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(core::FraudRule r, f.backend().fraud()->create_rule(input));
    return to_data(std::move(r));
}

// Follows the pattern of get_assessment: a malformed id is an error, while a well-formed id with
// no rule gives an empty optional.
Outcome<std::optional<FraudRuleData>> get_rule(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid rule_id, rule_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(std::optional<core::FraudRule> r, f.backend().fraud()->get_rule(rule_id));
    if (!r) return std::optional<FraudRuleData>();
    return std::optional<FraudRuleData>(to_data(std::move(*r)));
}

// None keeps a field, so a description is never set back to null from Python.
Outcome<FraudRuleData> update_rule(Facade& f, std::string id, std::optional<std::string> name,
                                   std::optional<std::string> description, std::optional<double> threshold,
                                   std::optional<std::string> action, std::optional<bool> enabled) {
    VELMORA_PY_TRY(core::Uuid rule_id, rule_id_arg(id));
    core::UpdateFraudRule patch{.name = std::move(name), .threshold = threshold, .enabled = enabled};
    // The patch field is an optional around an optional: the outer level says "change it", the
    // inner one holds the new value. The if matters because emplacing an empty description would
    // still set the outer level, turning "not given" into "set to null".
    if (description) patch.description.emplace(std::move(description));
    // A None action leaves patch.action empty, while text that does not parse stops the call
    // before the update, so no other field of the patch is applied either.
    VELMORA_PY_TRY(patch.action, optional_arg(action, &decision_arg));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(core::FraudRule r, f.backend().fraud()->update_rule(rule_id, patch));
    return to_data(std::move(r));
}

// Both text filters are parsed before the backend is asked, signal type first. A rule filter has
// no score bound, unlike the one for assessments.
Outcome<std::vector<FraudRuleData>> list_rules(Facade& f, std::optional<std::string> signal_type,
                                               std::optional<std::string> action, std::optional<bool> enabled,
                                               std::optional<std::uint32_t> limit,
                                               std::optional<std::uint32_t> offset) {
    core::FraudRuleFilter filter{.enabled = enabled, .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.signal_type, optional_arg(signal_type, &signal_type_arg));
    VELMORA_PY_TRY(filter.action, optional_arg(action, &decision_arg));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(std::vector<core::FraudRule> rows, f.backend().fraud()->list_rules(filter));
    return all_to_data(std::move(rows));
}

// Returns no snapshot of the removed rule; a caller that still needs its contents has to fetch
// them beforehand.
Outcome<void> delete_rule(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid rule_id, rule_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_CHECK(f.backend().fraud()->delete_rule(rule_id));
    // An empty initializer is the success value of Outcome<void>.
    return {};
}

// Uses a repository method of its own instead of list_rules with enabled set, and offers neither
// filters nor paging. With no argument to parse, the capability check is the first step.
Outcome<std::vector<FraudRuleData>> get_active_rules(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kFraud));
    VELMORA_PY_TRY(std::vector<core::FraudRule> rows, f.backend().fraud()->get_active_rules());
    return all_to_data(std::move(rows));
}

}  // namespace

// Binds the functions above to the Fraud class. Names in params match the C++ parameters after the
// facade by position, and those marked "=None" correspond to std::optional parameters; change a
// signature and its list together.
const ClassDef& fraud_class() {
    // A function-local static is built once, on the first call, and later calls return the same
    // object, so the reference handed out stays valid.
    static const ClassDef def =
        ClassBuilder<ApiState>("Fraud",
                               "Fraud operations: signal-based risk assessments, manual review, and\n"
                               "configurable rules. Enums cross as snake_case strings, timestamps as\n"
                               "RFC3339 strings.")
            .method<&is_supported>(
                {.name = "is_supported", .doc = "Whether the fraud backend is available on this engine build."})
            .method<&create_assessment>(
                {.name = "create_assessment",
                 .params = {"order_id", "signals"},
                 .error = "Failed to create fraud assessment: ",
                 .doc = "Create a fraud assessment for an order from a list of `FraudSignalInput`."})
            .method<&get_assessment>({.name = "get_assessment",
                                      .params = {"order_id"},
                                      .error = "Failed to get fraud assessment: ",
                                      .doc = "Get the fraud assessment for an order, if one exists."})
            .method<&list_assessments>({.name = "list_assessments",
                                        .params = {"decision=None", "min_risk_score=None", "unreviewed_only=None",
                                                   "limit=None", "offset=None"},
                                        .error = "Failed to list fraud assessments: ",
                                        .doc = "List fraud assessments, optionally filtered."})
            .method<&review_assessment>({.name = "review_assessment",
                                         .params = {"order_id", "decision", "reviewer", "notes=None"},
                                         .error = "Failed to review fraud assessment: ",
                                         .doc = "Record a manual review decision on an assessment."})
            .method<&create_rule>({.name = "create_rule",
                                   .params = {"name", "signal_type", "threshold", "action", "description=None"},
                                   .error = "Failed to create fraud rule: ",
                                   .doc = "Create a fraud rule."})
            .method<&get_rule>({.name = "get_rule",
                                .params = {"id"},
                                .error = "Failed to get fraud rule: ",
                                .doc = "Get a fraud rule by ID."})
            .method<&update_rule>({.name = "update_rule",
                                   .params = {"id", "name=None", "description=None", "threshold=None", "action=None",
                                              "enabled=None"},
                                   .error = "Failed to update fraud rule: ",
                                   .doc = "Update a fraud rule. Only the provided fields change."})
            .method<&list_rules>({.name = "list_rules",
                                  .params = {"signal_type=None", "action=None", "enabled=None", "limit=None",
                                             "offset=None"},
                                  .error = "Failed to list fraud rules: ",
                                  .doc = "List fraud rules, optionally filtered."})
            .method<&delete_rule>({.name = "delete_rule",
                                   .params = {"id"},
                                   .error = "Failed to delete fraud rule: ",
                                   .doc = "Delete a fraud rule."})
            .method<&get_active_rules>({.name = "get_active_rules",
                                        .error = "Failed to get active fraud rules: ",
                                        .doc = "All currently enabled fraud rules."})
            .build();
    return def;
}

// The only data class here with a constructor, as it is the only one Python code has to create;
// the others are produced by to_data.
const ClassDef& fraud_signal_input_class() {
    static const ClassDef def =
        ClassBuilder<FraudSignalInputData>(
            "FraudSignalInput",
            "One fraud signal to submit with an assessment.\n"
            "\n"
            "`signal_type` is a snake_case string: velocity_spike, address_mismatch,\n"
            "high_value_first_order, geo_ip_anomaly, bin_country_mismatch,\n"
            "device_fingerprint, proxy_vpn, disposable_email, payment_retries,\n"
            "unusual_time. `score` is a confidence in the range 0.0 - 1.0.")
            .constructor<&new_fraud_signal_input>({"signal_type", "score", "details"})
            .field<&FraudSignalInputData::signal_type>("signal_type")
            .field<&FraudSignalInputData::score>("score")
            .field<&FraudSignalInputData::details>("details")
            .build();
    return def;
}

// Registers no constructor: signals reach Python inside an assessment, filled by to_data.
const ClassDef& fraud_signal_class() {
    static const ClassDef def =
        ClassBuilder<FraudSignalData>("FraudSignal", "A single fraud signal recorded against an order.")
            .field<&FraudSignalData::order_id>("order_id")
            .field<&FraudSignalData::signal_type>("signal_type")
            .field<&FraudSignalData::score>("score")
            .field<&FraudSignalData::details>("details")
            .field<&FraudSignalData::detected_at>("detected_at")
            .build();
    return def;
}

// The signals field exposes a vector of another registered struct, whose Python class is reachable
// through FraudSignalData::py_class.
const ClassDef& fraud_assessment_class() {
    static const ClassDef def =
        ClassBuilder<FraudAssessmentData>("FraudAssessment", "A fraud risk assessment for an order.")
            .field<&FraudAssessmentData::order_id>("order_id")
            .field<&FraudAssessmentData::risk_score>("risk_score")
            .field<&FraudAssessmentData::signals>("signals")
            .field<&FraudAssessmentData::decision>("decision")
            .field<&FraudAssessmentData::reviewed_by>("reviewed_by")
            .field<&FraudAssessmentData::review_notes>("review_notes")
            .field<&FraudAssessmentData::needs_review>("needs_review")
            .field<&FraudAssessmentData::created_at>("created_at")
            .field<&FraudAssessmentData::updated_at>("updated_at")
            .build();
    return def;
}

// The strings here are the Python attribute names. They match the members today, but renaming a
// member need not change what Python code sees.
const ClassDef& fraud_rule_class() {
    static const ClassDef def = ClassBuilder<FraudRuleData>("FraudRule", "A configurable fraud detection rule.")
                                    .field<&FraudRuleData::id>("id")
                                    .field<&FraudRuleData::name>("name")
                                    .field<&FraudRuleData::description>("description")
                                    .field<&FraudRuleData::signal_type>("signal_type")
                                    .field<&FraudRuleData::threshold>("threshold")
                                    .field<&FraudRuleData::action>("action")
                                    .field<&FraudRuleData::enabled>("enabled")
                                    .field<&FraudRuleData::created_at>("created_at")
                                    .field<&FraudRuleData::updated_at>("updated_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
