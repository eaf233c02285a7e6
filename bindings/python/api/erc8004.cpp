// The Python classes of agent registry: `AgentIdentity`, `AgentFeedback`, `FeedbackSummary`, `AgentValidationRequest`, `AgentValidationResponse`, `AgentValidationStatus`, `ValidationSummary` and `Erc8004`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& agent_identity_class() {
    static const ClassDef def = ClassBuilder<NoData>("AgentIdentity", "An ERC-8004 agent identity record.")
        .build();
    return def;
}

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

const ClassDef& agent_validation_request_class() {
    static const ClassDef def = ClassBuilder<NoData>("AgentValidationRequest",
        "A validation request submitted for an agent.")
        .build();
    return def;
}

const ClassDef& agent_validation_response_class() {
    static const ClassDef def = ClassBuilder<NoData>("AgentValidationResponse",
        "A validator's response to a validation request.")
        .build();
    return def;
}

const ClassDef& agent_validation_status_class() {
    static const ClassDef def = ClassBuilder<NoData>("AgentValidationStatus",
        "Current validation status for a request hash.")
        .build();
    return def;
}

const ClassDef& validation_summary_class() {
    static const ClassDef def = ClassBuilder<NoData>("ValidationSummary",
        "Aggregate validation summary for an agent.")
        .build();
    return def;
}

const ClassDef& erc8004_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Erc8004",
        "ERC-8004 trustless agent registries: identity, reputation and validation.\n"
        "\n"
        "Large integers (chain ids, feedback indexes, counts, signed feedback values)\n"
        "cross as exact decimal strings; timestamps as RFC3339 strings; enums as\n"
        "snake_case strings.")
        .build();
    return def;
}

}  // namespace velmora::py::api
