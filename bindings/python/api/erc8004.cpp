// The Python classes of agent registry: `AgentIdentity`, `AgentFeedback`, `FeedbackSummary`, `AgentValidationRequest`, `AgentValidationResponse`, `AgentValidationStatus`, `ValidationSummary` and `Erc8004`.
// Declared over the shared frame; not the storage (db/repos/agent_*).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/agent_validation.hpp"
#include "db/backend.hpp"
#include "db/repos/agent_validation.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python callers work with validation requests, responses, statuses and summaries of agents.
// Each function in the unnamed namespace hands its arguments to the agent_validation repository
// and turns the core record that comes back into a plain data struct with text ids and RFC3339
// timestamps. The struct names its Python class through py_class(), and the ClassDef functions at
// the end decide which members show as attributes and which functions show as methods of Erc8004.
// A repository error leaves the function before any struct is built. The identity, feedback and
// feedback summary classes have a name and a docstring but no data behind them.
struct AgentValidationRequestData {
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    std::string request_uri;
    std::string created_at;
    // Links the struct to its Python class. The function it calls is defined further down, so its
    // declaration has to come from an included header.
    static const ClassDef& py_class() { return agent_validation_request_class(); }
};

// Holds one recorded response. The three optional members keep "not given" apart from an empty
// string, which a plain std::string could not do.
struct AgentValidationResponseData {
    std::string id;
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    // Wider than the std::uint8_t that the repository takes; respond_validation checks the range
    // before it narrows.
    std::uint32_t response = 0;
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    std::string created_at;
    static const ClassDef& py_class() { return agent_validation_response_class(); }
};

// The answer to a lookup by request hash. It does not repeat the hash, which the caller already
// has, and its time is that of the last update rather than of creation.
struct AgentValidationStatusData {
    std::string validator_address;
    std::string agent_registry;
    std::string agent_id;
    std::uint32_t response = 0;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    std::string last_update;
    static const ClassDef& py_class() { return agent_validation_status_class(); }
};

struct ValidationSummaryData {
    std::string count;  // decimal digits: the count may exceed what every caller's int type holds
    // A whole number: the braced initializer in validation_summary would not compile from a
    // floating-point average.
    std::uint32_t average_response = 0;
    static const ClassDef& py_class() { return validation_summary_class(); }
};

// Takes its strings by value so that they can be moved on into the repository's input without
// another copy.
Outcome<AgentValidationRequestData> request_validation(Facade& f, std::string request_hash, std::string agent_registry,
                                                       std::string agent_id, std::string validator_address,
                                                       std::string request_uri) {
    VELMORA_PY_TRY(core::AgentValidationRequest r,
                   f.backend().agent_validation()->request_validation({.request_hash = std::move(request_hash),
                                                                       .agent_registry = std::move(agent_registry),
                                                                       .agent_id = std::move(agent_id),
                                                                       .validator_address = std::move(validator_address),
                                                                       .request_uri = std::move(request_uri)}));
    // Filled from the returned record and not from the arguments, which were moved from above and
    // no longer have a dependable content. The creation time is known only from that record.
    return AgentValidationRequestData{.request_hash = std::move(r.request_hash),
                                      .agent_registry = std::move(r.agent_registry),
                                      .agent_id = std::move(r.agent_id),
                                      .validator_address = std::move(r.validator_address),
                                      .request_uri = std::move(r.request_uri),
                                      .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// The caller names the request by its hash alone; registry, agent and validator in the result come
// from the stored record. The score arrives as 32 bits so that a too large number can be refused
// here instead of being cut down silently.
Outcome<AgentValidationResponseData> respond_validation(Facade& f, std::string request_hash, std::uint32_t response,
                                                        std::optional<std::string> response_uri,
                                                        std::optional<std::string> response_hash,
                                                        std::optional<std::string> tag) {
    // Scores of 101..255 pass here on purpose: the store refuses them with its own text.
    if (response > 255) return raise_value_error_static("Invalid response: out of range");
    // The cast relies on the check above. Without it 300 would wrap to 44 (300 - 256) and be
    // recorded as a plausible score; with it the largest value that gets here is 255, which fits
    // exactly.
    VELMORA_PY_TRY(core::AgentValidationResponse r,
                   f.backend().agent_validation()->respond_validation(
                       request_hash, {.response = static_cast<std::uint8_t>(response),
                                      .response_uri = std::move(response_uri),
                                      .response_hash = std::move(response_hash),
                                      .tag = std::move(tag)}));
    // The response widens back to 32 bits here, which cannot change its value.
    return AgentValidationResponseData{.id = uuid_text(r.id),
                                       .request_hash = std::move(r.request_hash),
                                       .agent_registry = std::move(r.agent_registry),
                                       .agent_id = std::move(r.agent_id),
                                       .validator_address = std::move(r.validator_address),
                                       .response = r.response,
                                       .response_uri = std::move(r.response_uri),
                                       .response_hash = std::move(r.response_hash),
                                       .tag = std::move(r.tag),
                                       .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// Has three outcomes: an error from the repository, an empty optional when there is no status for
// the hash, and a filled one. Keep the first two apart, since a caller may look up a hash before
// anything is known about it.
Outcome<std::optional<AgentValidationStatusData>> validation_status(Facade& f, std::string request_hash) {
    VELMORA_PY_TRY(std::optional<core::AgentValidationStatus> s,
                   f.backend().agent_validation()->validation_status(request_hash));
    // An unknown hash is a successful call with an empty result, not a failure.
    if (!s) return std::optional<AgentValidationStatusData>();
    // The strings can be moved out because s is a local that is not read again.
    return std::optional<AgentValidationStatusData>(
        AgentValidationStatusData{.validator_address = std::move(s->validator_address),
                                  .agent_registry = std::move(s->agent_registry),
                                  .agent_id = std::move(s->agent_id),
                                  .response = s->response,
                                  .response_hash = std::move(s->response_hash),
                                  .tag = std::move(s->tag),
                                  .last_update = timestamp_to_rfc3339_text(s->last_update)});
}

// Both filters reach the repository just as the caller gave them. An absent validator list and an
// empty one therefore stay different values, and their meaning is decided there, not here.
Outcome<ValidationSummaryData> validation_summary(Facade& f, std::string agent_registry, std::string agent_id,
                                                  std::optional<std::vector<std::string>> validator_addresses,
                                                  std::optional<std::string> tag) {
    VELMORA_PY_TRY(core::ValidationSummary s, f.backend().agent_validation()->validation_summary(
                                                  agent_registry, agent_id, validator_addresses, tag));
    // A count of 12 leaves as the text "12", while the average stays a number.
    return ValidationSummaryData{.count = std::to_string(s.count), .average_response = s.average_response};
}

}  // namespace

// NoData means that instances have no record to read from, so no field is registered.
const ClassDef& agent_identity_class() {
    // A function-local static is built on the first call, and C++ guarantees that this happens
    // once even with several threads. The returned reference stays good for later calls, so
    // callers need not copy the definition.
    static const ClassDef def = ClassBuilder<NoData>("AgentIdentity", "An ERC-8004 agent identity record.")
        .build();
    return def;
}

// Without fields for the same reason as AgentIdentity. To give it attributes, a data struct has to
// replace NoData first.
const ClassDef& agent_feedback_class() {
    static const ClassDef def = ClassBuilder<NoData>("AgentFeedback", "A feedback entry about an agent.")
        .build();
    return def;
}

const ClassDef& feedback_summary_class() {
    static const ClassDef def = ClassBuilder<NoData>("FeedbackSummary",
        "Aggregate feedback summary for an agent.")
        .build();
    return def;
}

// The quoted names are what Python code sees. Renaming a C++ member leaves the Python side alone,
// but changing a string here breaks callers that read the attribute.
const ClassDef& agent_validation_request_class() {
    static const ClassDef def = ClassBuilder<AgentValidationRequestData>("AgentValidationRequest",
        "A validation request submitted for an agent.")
        .field<&AgentValidationRequestData::request_hash>("request_hash")
        .field<&AgentValidationRequestData::agent_registry>("agent_registry")
        .field<&AgentValidationRequestData::agent_id>("agent_id")
        .field<&AgentValidationRequestData::validator_address>("validator_address")
        .field<&AgentValidationRequestData::request_uri>("request_uri")
        .field<&AgentValidationRequestData::created_at>("created_at")
        .build();
    return def;
}

// A new member of the data struct stays invisible to Python until it also gets a field line here,
// and it needs filling in respond_validation.
const ClassDef& agent_validation_response_class() {
    static const ClassDef def = ClassBuilder<AgentValidationResponseData>("AgentValidationResponse",
        "A validator's response to a validation request.")
        .field<&AgentValidationResponseData::id>("id")
        .field<&AgentValidationResponseData::request_hash>("request_hash")
        .field<&AgentValidationResponseData::agent_registry>("agent_registry")
        .field<&AgentValidationResponseData::agent_id>("agent_id")
        .field<&AgentValidationResponseData::validator_address>("validator_address")
        .field<&AgentValidationResponseData::response>("response")
        .field<&AgentValidationResponseData::response_uri>("response_uri")
        .field<&AgentValidationResponseData::response_hash>("response_hash")
        .field<&AgentValidationResponseData::tag>("tag")
        .field<&AgentValidationResponseData::created_at>("created_at")
        .build();
    return def;
}

const ClassDef& agent_validation_status_class() {
    static const ClassDef def = ClassBuilder<AgentValidationStatusData>("AgentValidationStatus",
        "Current validation status for a request hash.")
        .field<&AgentValidationStatusData::validator_address>("validator_address")
        .field<&AgentValidationStatusData::agent_registry>("agent_registry")
        .field<&AgentValidationStatusData::agent_id>("agent_id")
        .field<&AgentValidationStatusData::response>("response")
        .field<&AgentValidationStatusData::response_hash>("response_hash")
        .field<&AgentValidationStatusData::tag>("tag")
        .field<&AgentValidationStatusData::last_update>("last_update")
        .build();
    return def;
}

// Since count is text, Python code has to convert it before doing arithmetic or comparing: as
// strings, "12" sorts before "9".
const ClassDef& validation_summary_class() {
    static const ClassDef def = ClassBuilder<ValidationSummaryData>("ValidationSummary",
        "Aggregate validation summary for an agent.")
        .field<&ValidationSummaryData::count>("count")
        .field<&ValidationSummaryData::average_response>("average_response")
        .build();
    return def;
}

// The names in params stand in the order of the C++ parameters that follow Facade&, so both lists
// must change together. The entries with "=None" are those whose C++ type is std::optional. The
// error text is a prefix and ends in ": " so that the cause can follow it directly.
const ClassDef& erc8004_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Erc8004",
        "ERC-8004 trustless agent registries: identity, reputation and validation.\n"
        "\n"
        "Large integers (chain ids, feedback indexes, counts, signed feedback values)\n"
        "cross as exact decimal strings; timestamps as RFC3339 strings; enums as\n"
        "snake_case strings.")
        .method<&request_validation>({.name = "request_validation",
                                      .params = {"request_hash", "agent_registry", "agent_id", "validator_address",
                                                 "request_uri"},
                                      .error = "Failed to request validation: ",
                                      .doc = "Submit a validation request for an agent."})
        .method<&respond_validation>({.name = "respond_validation",
                                      .params = {"request_hash", "response", "response_uri=None", "response_hash=None",
                                                 "tag=None"},
                                      .error = "Failed to respond to validation: ",
                                      .doc = "Record a validator's response to a validation request.\n"
                                             "\n"
                                             "`response` is a validation score in the range 0-100."})
        .method<&validation_status>({.name = "validation_status",
                                     .params = {"request_hash"},
                                     .error = "Failed to get validation status: ",
                                     .doc = "Current validation status for a request hash."})
        .method<&validation_summary>({.name = "validation_summary",
                                      .params = {"agent_registry", "agent_id", "validator_addresses=None", "tag=None"},
                                      .error = "Failed to get validation summary: ",
                                      .doc = "Aggregate validation summary for an agent."})
        .build();
    return def;
}

}  // namespace velmora::py::api
