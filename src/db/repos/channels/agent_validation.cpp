// The SQLite store of agent validations, with the SQL of each operation beside it.
#include "db/repos/channels/agent_validation.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AgentValidationRequest;
using core::AgentValidationResponse;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Labels for the id and timestamp readers only. The queries name their tables themselves, so these
// do not affect which table is read.
constexpr std::string_view kRequestTable = "agent_validation_request";
constexpr std::string_view kResponseTable = "agent_validation_response";

// Finds a request by its hash alone. It serves the read-back after an insert, the existence check
// before a response and the status query.
SqlResult<std::optional<AgentValidationRequest>> select_request(Connection& c, std::string_view hash) {
    return first_row_with(c, R"(SELECT * FROM agent_validation_requests WHERE request_hash = ?)",
                          map_agent_validation_request_row, hash);
}

// Runs a query and collects its first column as text, in the order the query gives. It reads with
// get_text, so the selected column is expected to hold text in every row.
SqlResult<std::vector<std::string>> text_column(Connection& c, std::string_view sql, const SqlParams& params) {
    return c.query_map(sql, params, [](const Statement& row) { return row.get_text(0); });
}

}  // namespace

// All six columns are required here, the request URI included; none goes through an optional
// reader.
SqlResult<AgentValidationRequest> map_agent_validation_request_row(const Statement& row) {
    AgentValidationRequest r;
    VELMORA_TRY(r.request_hash, text_named(row, "request_hash"));
    VELMORA_TRY(r.agent_registry, text_named(row, "agent_registry"));
    VELMORA_TRY(r.agent_id, text_named(row, "agent_id"));
    VELMORA_TRY(r.validator_address, text_named(row, "validator_address"));
    VELMORA_TRY(r.request_uri, text_named(row, "request_uri"));
    VELMORA_TRY(r.created_at, datetime_named(row, kRequestTable, "created_at"));
    return r;
}

// The URI, the hash and the tag may be absent; the other columns must be readable or the whole row
// is an error.
SqlResult<AgentValidationResponse> map_agent_validation_response_row(const Statement& row) {
    AgentValidationResponse r;
    VELMORA_TRY(r.id, uuid_named(row, kResponseTable, "id"));
    VELMORA_TRY(r.request_hash, text_named(row, "request_hash"));
    VELMORA_TRY(r.agent_registry, text_named(row, "agent_registry"));
    VELMORA_TRY(r.agent_id, text_named(row, "agent_id"));
    VELMORA_TRY(r.validator_address, text_named(row, "validator_address"));
    // The reader accepts whatever fits eight bits, up to 255. The upper limit of
    // kMaxValidationResponse is applied only when a response is written.
    VELMORA_TRY(r.response, integer_named<std::uint8_t>(row, "response"));
    VELMORA_TRY(r.response_uri, optional_text_named(row, "response_uri"));
    VELMORA_TRY(r.response_hash, optional_text_named(row, "response_hash"));
    VELMORA_TRY(r.tag, optional_text_named(row, "tag"));
    VELMORA_TRY(r.created_at, datetime_named(row, kResponseTable, "created_at"));
    return r;
}

// Stores the request under the hash the caller supplies; the hash is neither computed nor compared
// with the other fields here. That hash is the handle for every later response and status query.
Result<AgentValidationRequest> AgentValidationRepository::request_validation(
    const core::NewValidationRequest& input) const {
    // Taken before the transaction, so a retried attempt keeps the same created_at.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentValidationRequest> {
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_validation_requests (request_hash, agent_registry, agent_id, validator_address, request_uri, created_at)
                 VALUES (?, ?, ?, ?, ?, ?))",
            input.request_hash, input.agent_registry, input.agent_id, input.validator_address, input.request_uri,
            now));
        return require_row(select_request(c, input.request_hash));
    });
}

// Adds a response to an existing request. Each call inserts a new row and leaves earlier responses
// in place; validation_status then picks the latest, while validation_summary counts them all.
Result<AgentValidationResponse> AgentValidationRepository::respond_validation(
    std::string_view request_hash, const core::ValidationResponseInput& input) const {
    // Checked before the store is touched, so an excessive score fails without opening a
    // transaction. Exactly 100 is accepted.
    if (input.response > core::kMaxValidationResponse) {
        return std::unexpected(core::CommerceError::validation("validation response must be between 0 and 100"));
    }
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentValidationResponse> {
        // An unknown hash ends the transaction here, before anything is inserted. The loaded
        // request also supplies the registry, agent and validator of the new row, so a response
        // cannot disagree with its request on them.
        VELMORA_TRY(const AgentValidationRequest request, require_row(select_request(c, request_hash)));
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_validation_responses (id, request_hash, agent_registry, agent_id, validator_address, response, response_uri, response_hash, tag, created_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
            id, request.request_hash, request.agent_registry, request.agent_id, request.validator_address,
            static_cast<std::int64_t>(input.response), input.response_uri, input.response_hash, input.tag, now));
        // Looked up by the new id, since the request hash may be shared by several responses.
        return require_row(first_row_with(c, R"(SELECT * FROM agent_validation_responses WHERE id = ?)",
                                          map_agent_validation_response_row, id));
    });
}

// Combines a request with its latest response. The result is empty in two cases that the caller
// cannot tell apart: the hash is unknown, or the request has no response yet.
Result<std::optional<core::AgentValidationStatus>> AgentValidationRepository::validation_status(
    std::string_view request_hash) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<core::AgentValidationStatus>> {
        VELMORA_TRY(const auto request, select_request(c, request_hash));
        if (!request) return std::nullopt;
        // Equal instants fall back to insertion order, so the later write wins.
        VELMORA_TRY(const auto latest,
                    first_row_with(c, R"(SELECT * FROM agent_validation_responses WHERE request_hash = ?
                                         ORDER BY created_at DESC, rowid DESC LIMIT 1)",
                                   map_agent_validation_response_row, request_hash));
        if (!latest) return std::nullopt;
        // Validator, registry and agent come from the request; score, hash, tag and last_update
        // come from the response. last_update is thus the time of the latest response, not of the
        // request.
        return core::AgentValidationStatus{.validator_address = request->validator_address,
                                           .agent_registry = request->agent_registry,
                                           .agent_id = request->agent_id,
                                           .response = latest->response,
                                           .response_hash = latest->response_hash,
                                           .tag = latest->tag,
                                           .last_update = latest->created_at};
    });
}

Result<core::ValidationSummary> AgentValidationRepository::validation_summary(
    std::string_view agent_registry, std::string_view agent_id,
    const std::optional<std::vector<std::string>>& validator_addresses, const std::optional<std::string>& tag) const {
    // Each score is read as the response's own field is, so the summary refuses the rows the
    // response's reader refuses rather than averaging a value no response can hold.
    std::string sql = "SELECT response FROM agent_validation_responses WHERE agent_registry = ? AND agent_id = ?";
    // Values are added in the order of their placeholders: registry, agent, then validators, then
    // tag. A new condition has to extend the SQL and this list at the same point.
    SqlParams params;
    params.emplace_back(std::string(agent_registry));
    params.emplace_back(std::string(agent_id));
    // An empty list is treated like an absent one and selects all validators.
    if (validator_addresses && !validator_addresses->empty()) {
        sql += " AND validator_address IN (" + sql_placeholders(validator_addresses->size()) + ")";
        for (const auto& a : *validator_addresses) params.emplace_back(a);
    }
    // Matches the tag exactly; without this filter, responses with no tag count as well.
    if (tag) {
        sql += " AND tag = ?";
        params.emplace_back(*tag);
    }
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::ValidationSummary> {
        VELMORA_TRY(const std::vector<std::uint8_t> scores,
                    c.query_map(sql, params, [](const Statement& row) { return read_integer_column<std::uint8_t>(row, 0); }));
        // Counts responses, not requests. A request answered with 40 and later with 100 adds two
        // to the count and gives an average of 70, although validation_status reports 100.
        core::ValidationSummary s{.count = scores.size()};
        // Returns before the division below, which would otherwise divide by zero.
        // average_response keeps its initial value.
        if (s.count == 0) return s;
        // Scores of at most 255 each: the 64-bit sum cannot wrap, and the mean fits a score.
        std::uint64_t sum = 0;
        for (const std::uint8_t score : scores) sum += score;
        // Integer division drops the fraction: scores of 70 and 75 sum to 145, and the average is
        // 72.
        s.average_response = static_cast<std::uint8_t>(sum / s.count);
        return s;
    });
}

// Lists the agent's requests newest first, answered or not, as only the request table is read.
// Requests made at the same instant come with the later insertion first.
Result<std::vector<std::string>> AgentValidationRepository::request_hashes_by_agent(std::string_view agent_registry,
                                                                                    std::string_view agent_id) const {
    SqlParams params;
    params.emplace_back(std::string(agent_registry));
    params.emplace_back(std::string(agent_id));
    return plain_read(pool_, [&](Connection& c) {
        return text_column(c, R"(SELECT request_hash FROM agent_validation_requests WHERE agent_registry = ? AND agent_id = ?
                                 ORDER BY created_at DESC, rowid DESC)",
                           params);
    });
}

// Same order as request_hashes_by_agent, but selected by the validator alone, so the hashes may
// belong to different agents and registries. A validator without requests gives an empty list.
Result<std::vector<std::string>> AgentValidationRepository::request_hashes_by_validator(
    std::string_view validator_address) const {
    SqlParams params;
    params.emplace_back(std::string(validator_address));
    return plain_read(pool_, [&](Connection& c) {
        return text_column(c, R"(SELECT request_hash FROM agent_validation_requests WHERE validator_address = ?
                                 ORDER BY created_at DESC, rowid DESC)",
                           params);
    });
}

}  // namespace velmora::db
