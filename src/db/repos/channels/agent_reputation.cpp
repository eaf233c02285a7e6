// The SQLite store of agent feedback, with the SQL of each operation beside it.
#include "db/repos/channels/agent_reputation.hpp"

#include <limits>
#include <string>

#include "core/models/channels/agent_identity.hpp"  // u64_to_stored, u64_from_stored
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AgentFeedback;
using core::AgentFeedbackResponse;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Labels handed to the id and timestamp readers along with the column name. No query is built from
// them: each statement in this file spells out its own table, so changing a label leaves the SQL
// as it was.
constexpr std::string_view kFeedbackTable = "agent_feedback";
constexpr std::string_view kResponseTable = "agent_feedback_response";
// Passed to append_pagination by read_all_feedback alone; list_responses and get_clients put no
// limit on their rows.
constexpr std::uint32_t kDefaultLimit = 100;

// The one lookup by the full key of an entry, shared by the plain read, the read-back after a
// write and the existence check before a response. It does not look at is_revoked, so revoked
// entries are found too. The index has to pass through u64_to_stored to match what the insert
// bound: 2^64-1 is searched for as -1.
SqlResult<std::optional<AgentFeedback>> select_feedback(Connection& c, std::string_view registry,
                                                        std::string_view agent_id, std::string_view client,
                                                        std::uint64_t index) {
    return first_row_with(
        c, R"(SELECT * FROM agent_feedback WHERE agent_registry = ? AND agent_id = ? AND client_address = ? AND feedback_index = ?)",
        map_agent_feedback_row, registry, agent_id, client, core::u64_to_stored(index));
}

// Largest index of the triple, revoked entries included, or 0 when it has none. The inner CASE
// yields NULL for non-negative rows and MAX skips NULL, so the first MAX sees only negative rows,
// and COALESCE falls back to the plain MAX when there are none. With 7 and -1 stored, the first
// MAX gives -1, which is 2^64-1; a plain MAX would wrongly give 7.
SqlResult<std::uint64_t> last_index(Connection& c, std::string_view registry, std::string_view agent_id,
                                    std::string_view client) {
    // The column holds the unsigned index bit for bit, so an index from 2^63 up is stored negative
    // and is larger than every index stored non-negative.
    VELMORA_TRY(const auto found,
                first_row_with(
                    c, R"(SELECT COALESCE(MAX(CASE WHEN feedback_index < 0 THEN feedback_index END), MAX(feedback_index))
                            FROM agent_feedback WHERE agent_registry = ? AND agent_id = ? AND client_address = ?)",
                    [](const Statement& row) { return row.get_optional_int64(0); }, registry, agent_id, client));
    // MAX over no rows is one NULL row.
    if (!found || !*found) return std::uint64_t{0};
    // Two dereferences: the outer optional is the row, the inner one the nullable column. The
    // conversion turns a negative stored value back into its large unsigned index.
    return core::u64_from_stored(**found);
}

// Adds the clause and its values together, because the placeholders are positional: a caller must
// append its filters in the order they stand in the SQL. Both callers pass a list they have
// checked to be non-empty.
void append_clients(std::string& sql, SqlParams& params, const std::vector<std::string>& clients) {
    sql += " AND client_address IN (" + sql_placeholders(clients.size()) + ")";
    for (const std::string& client : clients) params.emplace_back(client);
}

}  // namespace

// Reads by column name, so the order in which "SELECT *" yields the columns does not matter. The
// first column that cannot be read ends the mapping with its error, and no partly filled entry is
// returned.
SqlResult<AgentFeedback> map_agent_feedback_row(const Statement& row) {
    AgentFeedback f;
    VELMORA_TRY(f.id, uuid_named(row, kFeedbackTable, "id"));
    VELMORA_TRY(f.agent_registry, text_named(row, "agent_registry"));
    VELMORA_TRY(f.agent_id, text_named(row, "agent_id"));
    VELMORA_TRY(f.client_address, text_named(row, "client_address"));
    VELMORA_TRY(const std::int64_t index, int64_named(row, "feedback_index"));
    // Undoes u64_to_stored: a stored -1 comes back as 2^64-1, not as a negative number.
    f.feedback_index = core::u64_from_stored(index);
    VELMORA_TRY(const std::int64_t value, int64_named(row, "value"));
    f.value = value;
    // The narrow type is part of the read: a stored number that does not fit eight bits is an
    // error here, not a truncated value.
    VELMORA_TRY(f.value_decimals, integer_named<std::uint8_t>(row, "value_decimals"));
    VELMORA_TRY(f.tag1, optional_text_named(row, "tag1"));
    VELMORA_TRY(f.tag2, optional_text_named(row, "tag2"));
    VELMORA_TRY(f.endpoint, optional_text_named(row, "endpoint"));
    VELMORA_TRY(f.feedback_uri, optional_text_named(row, "feedback_uri"));
    VELMORA_TRY(f.feedback_hash, optional_text_named(row, "feedback_hash"));
    VELMORA_TRY(const std::int64_t revoked, int64_named(row, "is_revoked"));
    // Only 1 counts as revoked. The writes in this store put 0 at insertion and 1 on revocation.
    f.is_revoked = revoked == 1;
    VELMORA_TRY(f.created_at, datetime_named(row, kFeedbackTable, "created_at"));
    VELMORA_TRY(f.revoked_at, optional_datetime_named(row, kFeedbackTable, "revoked_at"));
    return f;
}

// Counterpart of map_agent_feedback_row for responses. The entry's whole key is repeated in each
// response row, so a response can be matched to its entry without a join; only the URI and the
// hash may be absent.
SqlResult<AgentFeedbackResponse> map_agent_feedback_response_row(const Statement& row) {
    AgentFeedbackResponse r;
    VELMORA_TRY(r.id, uuid_named(row, kResponseTable, "id"));
    VELMORA_TRY(r.agent_registry, text_named(row, "agent_registry"));
    VELMORA_TRY(r.agent_id, text_named(row, "agent_id"));
    VELMORA_TRY(r.client_address, text_named(row, "client_address"));
    VELMORA_TRY(const std::int64_t index, int64_named(row, "feedback_index"));
    // Same bit-for-bit decoding as in the entry's reader, so the two indexes compare equal.
    r.feedback_index = core::u64_from_stored(index);
    VELMORA_TRY(r.responder_address, text_named(row, "responder_address"));
    VELMORA_TRY(r.response_uri, optional_text_named(row, "response_uri"));
    VELMORA_TRY(r.response_hash, optional_text_named(row, "response_hash"));
    VELMORA_TRY(r.created_at, datetime_named(row, kResponseTable, "created_at"));
    return r;
}

// Validates, fixes the id and the time, then numbers and inserts the entry in one write
// transaction. The index is worked out inside the lambda, unlike the id and the time, so a retried
// attempt sees entries committed in the meantime and takes the next free number.
Result<AgentFeedback> AgentReputationRepository::give_feedback(const core::NewAgentFeedback& input) const {
    if (input.value_decimals > core::kMaxFeedbackValueDecimals) {
        return std::unexpected(core::CommerceError::validation("value_decimals must be between 0 and 18"));
    }
    // Has to come before the cast to a signed 64-bit integer in the insert, which would otherwise
    // store a different number. The first value refused at the upper end is 9223372036854775808.
    if (input.value < std::numeric_limits<std::int64_t>::min() || input.value > std::numeric_limits<std::int64_t>::max()) {
        return std::unexpected(core::CommerceError::validation("feedback value exceeds i64 range"));
    }
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentFeedback> {
        // Under the write lock, so two givers never take the same index.
        VELMORA_TRY(const std::uint64_t last, last_index(c, input.agent_registry, input.agent_id, input.client_address));
        // Past the largest index the next would wrap to 0 and number the triple's entries again.
        VELMORA_CHECK(check_counter_can_rise(last, "feedback_index"));
        // Numbering starts at 1, since last_index gives 0 for a triple without entries; 0 is
        // therefore free to mean "none" in get_last_index. If the largest is 4, the new entry is
        // 5, even when entry 4 has been revoked.
        const std::uint64_t index = last + 1;
        // Thirteen values are bound for fourteen columns, as is_revoked is the literal 0 in the
        // SQL. A column added to the list needs its value at the same position among the
        // arguments. revoked_at is left out and takes the column's default.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_feedback (id, agent_registry, agent_id, client_address, feedback_index, value, value_decimals,
                     tag1, tag2, endpoint, feedback_uri, feedback_hash, is_revoked, created_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?))",
            id, input.agent_registry, input.agent_id, input.client_address, core::u64_to_stored(index),
            static_cast<std::int64_t>(input.value), static_cast<std::int64_t>(input.value_decimals), input.tag1,
            input.tag2, input.endpoint, input.feedback_uri, input.feedback_hash, now));
        return require_row(select_feedback(c, input.agent_registry, input.agent_id, input.client_address, index));
    });
}

Result<AgentFeedback> AgentReputationRepository::revoke_feedback(std::string_view agent_registry,
                                                                 std::string_view agent_id,
                                                                 std::string_view client_address,
                                                                 std::uint64_t feedback_index) const {
    // Read outside the lambda, so all attempts of one call write the same revoked_at.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentFeedback> {
        // The condition does not ask whether the entry is already revoked, so a second revocation
        // also matches the row and overwrites the time. The row itself stays, which keeps its
        // index in use for last_index.
        VELMORA_TRY(const std::int64_t changed,
                    run_with(c, R"(UPDATE agent_feedback SET is_revoked = 1, revoked_at = ?
                                   WHERE agent_registry = ? AND agent_id = ? AND client_address = ? AND feedback_index = ?)",
                             now, agent_registry, agent_id, client_address, core::u64_to_stored(feedback_index)));
        // No row matched the key. The failure leaves the lambda before the read-back and reaches
        // the caller as NotFound.
        if (changed == 0) return std::unexpected(SqliteFailure::no_rows());
        return require_row(select_feedback(c, agent_registry, agent_id, client_address, feedback_index));
    });
}

Result<std::optional<AgentFeedback>> AgentReputationRepository::read_feedback(std::string_view agent_registry,
                                                                              std::string_view agent_id,
                                                                              std::string_view client_address,
                                                                              std::uint64_t feedback_index) const {
    return plain_read(pool_, [&](Connection& c) {
        return select_feedback(c, agent_registry, agent_id, client_address, feedback_index);
    });
}

Result<std::vector<AgentFeedback>> AgentReputationRepository::read_all_feedback(
    const core::AgentFeedbackFilter& filter) const {
    // The constant condition lets every filter below start with AND, whichever of them comes
    // first.
    std::string sql = "SELECT * FROM agent_feedback WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND agent_registry = ?", filter.agent_registry);
    append_filter(sql, params, " AND agent_id = ?", filter.agent_id);
    // An absent list and an empty one both mean all clients here, whereas feedback_summary refuses
    // an empty list.
    if (filter.client_addresses && !filter.client_addresses->empty()) {
        append_clients(sql, params, *filter.client_addresses);
    }
    append_filter(sql, params, " AND tag1 = ?", filter.tag1);
    append_filter(sql, params, " AND tag2 = ?", filter.tag2);
    // Leaving include_revoked unset has the same effect as false: revoked entries are left out.
    if (!filter.include_revoked.value_or(false)) sql += " AND is_revoked = 0";
    // rowid breaks ties between entries given within one instant: the later first.
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Has to come last, because the limit and offset follow ORDER BY in SQL. They go into the
    // statement text, not into params.
    append_pagination(sql, filter.limit, filter.offset, kDefaultLimit);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_agent_feedback_row); });
}

// Fetches the matching values with their decimals and leaves the arithmetic to summarize_feedback,
// which runs after the read has finished. Nothing limits the number of rows, so the summary covers
// every match, unlike the paged list.
Result<core::FeedbackSummary> AgentReputationRepository::feedback_summary(
    std::string_view agent_registry, std::string_view agent_id, const std::vector<std::string>& client_addresses,
    const std::optional<std::string>& tag1, const std::optional<std::string>& tag2) const {
    if (client_addresses.empty()) {
        return std::unexpected(core::CommerceError::validation("client_addresses must be provided"));
    }
    std::string sql = "SELECT value, value_decimals FROM agent_feedback WHERE agent_registry = ? AND agent_id = ?";
    // Order matters: these two fill the first two placeholders, and the clients and tags appended
    // below fill the rest. The views are copied into strings for the parameter list.
    SqlParams params{std::string(agent_registry), std::string(agent_id)};
    append_clients(sql, params, client_addresses);
    append_filter(sql, params, " AND tag1 = ?", tag1);
    append_filter(sql, params, " AND tag2 = ?", tag2);
    // There is no switch for this as there is in read_all_feedback: revoked entries never count in
    // a summary.
    sql += " AND is_revoked = 0";
    VELMORA_TRY(const std::vector<core::ScaledFeedbackValue> values, plain_read(pool_, [&](Connection& c) {
                    return c.query_map(sql, params, [](const Statement& row) -> SqlResult<core::ScaledFeedbackValue> {
                        // Read by position, so 0 and 1 must stay in step with the two columns
                        // named in the SELECT.
                        VELMORA_TRY(const std::int64_t value, row.get_int64(0));
                        // Read as the entry's own field is, so the summary refuses the rows
                        // the entry's reader refuses.
                        VELMORA_TRY(const std::uint8_t decimals, read_integer_column<std::uint8_t>(row, 1));
                        return core::ScaledFeedbackValue{.value = value, .value_decimals = decimals};
                    });
                }));
    // When nothing matches, this receives an empty vector; that case is not an error on the way
    // here.
    return core::summarize_feedback(values);
}

// Checks that the entry exists, then adds a response row under a fresh id. Nothing limits an entry
// to one response: a second call with the same input inserts a second row.
Result<AgentFeedbackResponse> AgentReputationRepository::append_response(std::string_view agent_registry,
                                                                         std::string_view agent_id,
                                                                         std::string_view client_address,
                                                                         std::uint64_t feedback_index,
                                                                         const core::NewFeedbackResponse& input) const {
    // Chosen before the transaction, so a retried attempt inserts the same id and time instead of
    // a new pair.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentFeedbackResponse> {
        // The table's reference is checked only at COMMIT; looking first gives NotFound instead.
        VELMORA_CHECK(require_row(select_feedback(c, agent_registry, agent_id, client_address, feedback_index)));
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_feedback_responses (id, agent_registry, agent_id, client_address, feedback_index,
                     responder_address, response_uri, response_hash, created_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))",
            id, agent_registry, agent_id, client_address, core::u64_to_stored(feedback_index), input.responder_address,
            input.response_uri, input.response_hash, now));
        // Read back by id, because the entry's key may match several responses.
        return require_row(first_row_with(c, R"(SELECT * FROM agent_feedback_responses WHERE id = ?)",
                                          map_agent_feedback_response_row, id));
    });
}

// Does not check that the entry exists: an unknown one gives an empty list, where append_response
// gives NotFound. Responses with the same created_at come in rowid order.
Result<std::vector<AgentFeedbackResponse>> AgentReputationRepository::list_responses(
    std::string_view agent_registry, std::string_view agent_id, std::string_view client_address,
    std::uint64_t feedback_index) const {
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(
            c, R"(SELECT * FROM agent_feedback_responses
                 WHERE agent_registry = ? AND agent_id = ? AND client_address = ? AND feedback_index = ?
                 ORDER BY created_at ASC, rowid ASC)",
            map_agent_feedback_response_row, agent_registry, agent_id, client_address,
            core::u64_to_stored(feedback_index));
    });
}

// GROUP BY returns each client once and MIN(rowid) places it by its first entry. With entries from
// A, B and A in rowids 1, 2 and 3, the result is A, B.
Result<std::vector<std::string>> AgentReputationRepository::get_clients(std::string_view agent_registry,
                                                                        std::string_view agent_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(
            c, R"(SELECT client_address FROM agent_feedback WHERE agent_registry = ? AND agent_id = ?
                 GROUP BY client_address ORDER BY MIN(rowid))",
            [](const Statement& row) { return row.get_text(0); }, agent_registry, agent_id);
    });
}

// Runs the same query as give_feedback but outside its write transaction, so the answer may be out
// of date once another entry is given. It must not be used to predict the next index; the entry
// returned by give_feedback carries the real one.
Result<std::uint64_t> AgentReputationRepository::get_last_index(std::string_view agent_registry,
                                                                std::string_view agent_id,
                                                                std::string_view client_address) const {
    return plain_read(pool_, [&](Connection& c) { return last_index(c, agent_registry, agent_id, client_address); });
}

}  // namespace velmora::db
