// The SQLite store of agent identities, with the SQL of each operation beside it.
#include "db/repos/channels/agent_identities.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AgentIdentity;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// The label given to the row reader's failure messages; the SQL names the table agent_identities
// itself.
constexpr std::string_view kTable = "agent_identity";
// Handed to append_pagination by list_identities beside the filter's own limit; the count ignores
// it.
constexpr std::uint32_t kDefaultLimit = 100;

// Identities are addressed by the pair of registry and agent id, not by their own id column. An
// unknown pair gives an empty optional, which the writing methods turn into a failure with
// require_row.
SqlResult<std::optional<AgentIdentity>> select_identity(Connection& c, std::string_view registry,
                                                        std::string_view agent_id) {
    return first_row_with(c, R"(SELECT * FROM agent_identities WHERE agent_registry = ? AND agent_id = ?)",
                          map_agent_identity_row, registry, agent_id);
}

// An absent type is bound as NULL, which map_agent_identity_row reads back as absent.
std::optional<std::string> proof_type_text(std::optional<core::AgentWalletProofType> type) {
    if (!type) return std::nullopt;
    return std::string(core::agent_wallet_proof_type_text(*type));
}

// SQLite integers are signed 64-bit and end at 9223372036854775807, while a chain id is unsigned
// and can be larger, so it passes through u64_to_stored here and u64_from_stored in the row
// reader. The two must stay a pair. An absent id becomes NULL and not 0.
std::optional<std::int64_t> chain_id_stored(std::optional<std::uint64_t> chain_id) {
    if (!chain_id) return std::nullopt;
    return core::u64_to_stored(*chain_id);
}

// The WHERE clause of list and count, one equality per present field.
std::string filter_where(const core::AgentIdentityFilter& f, SqlParams& params) {
    // The constant condition lets each filter start with AND and matches every identity when no
    // field is set. Parameters are positional and are added in the same order as the pieces of
    // text.
    std::string sql = " WHERE 1=1";
    append_filter(sql, params, " AND agent_registry = ?", f.agent_registry);
    append_filter(sql, params, " AND agent_id = ?", f.agent_id);
    append_filter(sql, params, " AND agent_wallet = ?", f.agent_wallet);
    append_filter(sql, params, " AND owner_address = ?", f.owner_address);
    append_filter(sql, params, " AND agent_card_id = ?", f.agent_card_id);
    append_filter(sql, params, " AND active = ?", f.active);
    return sql;
}

}  // namespace

// Finds columns by name and stops at the first that fails, so no partly filled identity is
// returned. The required columns fail on a bad value, while the optional ones stay absent on NULL.
SqlResult<AgentIdentity> map_agent_identity_row(const Statement& row) {
    AgentIdentity a;
    VELMORA_TRY(a.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(a.agent_registry, text_named(row, "agent_registry"));
    VELMORA_TRY(a.agent_id, text_named(row, "agent_id"));
    VELMORA_TRY(a.agent_uri, text_named(row, "agent_uri"));
    VELMORA_TRY(a.agent_wallet, optional_text_named(row, "agent_wallet"));
    VELMORA_TRY(a.owner_address, optional_text_named(row, "owner_address"));
    // Absent for an identity without a card, which is also its state after the card it named was
    // deleted.
    VELMORA_TRY(a.agent_card_id, optional_uuid_named(row, kTable, "agent_card_id"));
    VELMORA_TRY(a.registration, optional_text_named(row, "registration"));
    VELMORA_TRY(a.registration_hash, optional_text_named(row, "registration_hash"));
    VELMORA_TRY(const auto proof_type, optional_text_named(row, "wallet_proof_type"));
    // NULL leaves the type absent, but a text the parser does not know fails the row, so an
    // unknown proof type is not mistaken for no proof type.
    if (proof_type) {
        VELMORA_TRY(a.wallet_proof_type,
                    require_variant(core::parse_agent_wallet_proof_type(*proof_type),
                                    core::kAgentWalletProofTypeTypeName, kTable, "wallet_proof_type", *proof_type));
    }
    VELMORA_TRY(a.wallet_proof, optional_text_named(row, "wallet_proof"));
    VELMORA_TRY(const auto chain, optional_int64_named(row, "wallet_proof_chain_id"));
    // Assigned only when the column has a value, which keeps a stored 0 apart from no chain id.
    if (chain) a.wallet_proof_chain_id = core::u64_from_stored(*chain);
    VELMORA_TRY(a.wallet_proof_deadline, optional_datetime_named(row, kTable, "wallet_proof_deadline"));
    VELMORA_TRY(const std::int64_t active, int64_named(row, "active"));
    // Only the integer 1 counts as active; a stored 2 would read as inactive.
    a.active = active == 1;
    VELMORA_TRY(a.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(a.updated_at, datetime_named(row, kTable, "updated_at"));
    return a;
}

Result<AgentIdentity> AgentIdentityRepository::register_identity(const core::NewAgentIdentity& input) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    // Bound to both created_at and updated_at, so a new identity starts with the two equal.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentIdentity> {
        // The 16 columns, placeholders and arguments have to stay in the same order. An identity
        // may be registered inactive: active is true only when the input leaves it out or says so.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_identities (id, agent_registry, agent_id, agent_uri, agent_wallet, owner_address, agent_card_id,
                     registration, registration_hash, wallet_proof_type, wallet_proof, wallet_proof_chain_id,
                     wallet_proof_deadline, active, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
            id, input.agent_registry, input.agent_id, input.agent_uri, input.agent_wallet, input.owner_address,
            input.agent_card_id, input.registration, input.registration_hash, proof_type_text(input.wallet_proof_type),
            input.wallet_proof, chain_id_stored(input.wallet_proof_chain_id), input.wallet_proof_deadline,
            input.active.value_or(true), now, now));
        // Looks the row up by registry and agent id, as get_identity does, so the caller receives
        // what a later read of the same pair would give.
        return require_row(select_identity(c, input.agent_registry, input.agent_id));
    });
}

Result<std::optional<AgentIdentity>> AgentIdentityRepository::get_identity(std::string_view agent_registry,
                                                                           std::string_view agent_id) const {
    // An unknown pair is a successful, empty result and not an error.
    return plain_read(pool_, [&](Connection& c) { return select_identity(c, agent_registry, agent_id); });
}

Result<std::optional<AgentIdentity>> AgentIdentityRepository::get_identity_by_wallet(
    std::string_view agent_wallet) const {
    return plain_read(pool_, [&](Connection& c) {
        // The query does not require the wallet to be on one identity only. If several carry it,
        // one is returned, and with no ORDER BY which one is not defined. Inactive identities are
        // found too.
        return first_row_with(c, R"(SELECT * FROM agent_identities WHERE agent_wallet = ? LIMIT 1)",
                              map_agent_identity_row, agent_wallet);
    });
}

Result<AgentIdentity> AgentIdentityRepository::update_identity(std::string_view agent_registry,
                                                               std::string_view agent_id,
                                                               const core::AgentIdentityUpdate& input) const {
    // Taken outside the transaction, so a repeated attempt writes the same updated_at.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentIdentity> {
        // The read belongs in the write transaction because every merged column is written back
        // below; a change committed between a separate read and the write would be lost.
        VELMORA_TRY(AgentIdentity a, require_row(select_identity(c, agent_registry, agent_id)));
        // The stored fields merged here are optional themselves, so the optional is assigned
        // whole. An absent input keeps the stored value, which means this method can replace these
        // fields but not set them back to NULL. For the wallet and its proof, clear_agent_wallet
        // does that.
        auto merge = [](auto& stored, const auto& given) {
            if (given) stored = given;
        };
        merge(a.agent_wallet, input.agent_wallet);
        merge(a.owner_address, input.owner_address);
        merge(a.agent_card_id, input.agent_card_id);
        merge(a.registration, input.registration);
        merge(a.registration_hash, input.registration_hash);
        merge(a.wallet_proof_type, input.wallet_proof_type);
        merge(a.wallet_proof, input.wallet_proof);
        merge(a.wallet_proof_chain_id, input.wallet_proof_chain_id);
        merge(a.wallet_proof_deadline, input.wallet_proof_deadline);
        // The URI and the active flag are plain values in the record, so they are unwrapped here
        // instead of going through merge.
        if (input.agent_uri) a.agent_uri = *input.agent_uri;
        if (input.active) a.active = *input.active;
        // The registry and agent id appear only in the WHERE clause. An update cannot move an
        // identity to another pair, and the read-back below can use the caller's arguments.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_identities SET agent_uri = ?, agent_wallet = ?, owner_address = ?, agent_card_id = ?,
                     registration = ?, registration_hash = ?, wallet_proof_type = ?, wallet_proof = ?,
                     wallet_proof_chain_id = ?, wallet_proof_deadline = ?, active = ?, updated_at = ?
                 WHERE agent_registry = ? AND agent_id = ?)",
            a.agent_uri, a.agent_wallet, a.owner_address, a.agent_card_id, a.registration, a.registration_hash,
            proof_type_text(a.wallet_proof_type), a.wallet_proof, chain_id_stored(a.wallet_proof_chain_id),
            a.wallet_proof_deadline, a.active, now, agent_registry, agent_id));
        return require_row(select_identity(c, agent_registry, agent_id));
    });
}

Result<AgentIdentity> AgentIdentityRepository::set_agent_wallet(
    std::string_view agent_registry, std::string_view agent_id, std::string_view agent_wallet,
    std::optional<core::AgentWalletProofType> proof_type, const std::optional<std::string>& proof,
    std::optional<std::uint64_t> proof_chain_id, std::optional<Timestamp> proof_deadline) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentIdentity> {
        // The wallet and all four proof columns are replaced together, and an absent argument is
        // written as NULL. If wallet A has a proof and wallet B is set without one, the proof of A
        // is gone and does not stay beside B.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_identities SET agent_wallet = ?, wallet_proof_type = ?, wallet_proof = ?,
                     wallet_proof_chain_id = ?, wallet_proof_deadline = ?, updated_at = ?
                 WHERE agent_registry = ? AND agent_id = ?)",
            agent_wallet, proof_type_text(proof_type), proof, chain_id_stored(proof_chain_id), proof_deadline, now,
            agent_registry, agent_id));
        // An unknown pair changed nothing and fails here.
        return require_row(select_identity(c, agent_registry, agent_id));
    });
}

Result<AgentIdentity> AgentIdentityRepository::clear_agent_wallet(std::string_view agent_registry,
                                                                  std::string_view agent_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentIdentity> {
        // Clears the proof with the wallet, since it belongs to that wallet. Afterwards
        // get_identity_by_wallet no longer finds the identity by its old address. Clearing an
        // identity that has no wallet succeeds and still moves updated_at.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_identities SET agent_wallet = NULL, wallet_proof_type = NULL, wallet_proof = NULL,
                     wallet_proof_chain_id = NULL, wallet_proof_deadline = NULL, updated_at = ?
                 WHERE agent_registry = ? AND agent_id = ?)",
            now, agent_registry, agent_id));
        // The UPDATE succeeds even when it matches nothing, so an unknown pair becomes an error
        // only here.
        return require_row(select_identity(c, agent_registry, agent_id));
    });
}

Result<std::vector<AgentIdentity>> AgentIdentityRepository::list_identities(
    const core::AgentIdentityFilter& filter) const {
    SqlParams params;
    // filter_where adds the bound values to params while it returns the text, so text and values
    // always belong together.
    std::string sql = "SELECT * FROM agent_identities" + filter_where(filter, params);
    // rowid breaks ties between identities registered within one instant.
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Added after ORDER BY, as SQL requires, so that the page is cut from the sorted rows.
    append_pagination(sql, filter.limit, filter.offset, kDefaultLimit);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<AgentIdentity>> {
        return c.query_map(sql, params, map_agent_identity_row);
    });
}

Result<std::int64_t> AgentIdentityRepository::count_identities(const core::AgentIdentityFilter& filter) const {
    SqlParams params;
    // Uses the WHERE clause of list_identities without its page limits, so it gives the total over
    // all pages.
    const std::string sql = "SELECT COUNT(*) FROM agent_identities" + filter_where(filter, params);
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

Result<void> AgentIdentityRepository::set_metadata(std::string_view agent_registry, std::string_view agent_id,
                                                   std::string_view key, std::string_view value) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The first call for a key inserts the row; a later one changes only the value and
        // updated_at. Set at 10:00 and again at 11:00, the entry keeps created_at 10:00 and has
        // updated_at 11:00. The name excluded stands for the row that could not be inserted.
        // SQLite accepts this conflict target only if a unique index or primary key covers exactly
        // these three columns.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO agent_identity_metadata (agent_registry, agent_id, metadata_key, metadata_value, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?)
                 ON CONFLICT (agent_registry, agent_id, metadata_key)
                 DO UPDATE SET metadata_value = excluded.metadata_value, updated_at = excluded.updated_at)",
            agent_registry, agent_id, key, value, now, now));
        // Nothing is read back, and the identity's own updated_at is not moved by a metadata
        // change.
        return {};
    });
}

Result<std::optional<std::string>> AgentIdentityRepository::get_metadata(std::string_view agent_registry,
                                                                         std::string_view agent_id,
                                                                         std::string_view key) const {
    return plain_read(pool_, [&](Connection& c) {
        // A missing key gives an empty optional, while a key stored with an empty text gives a
        // present, empty string. The lambda reads position 0 because the query selects a single
        // column.
        return first_row_with(
            c, R"(SELECT metadata_value FROM agent_identity_metadata WHERE agent_registry = ? AND agent_id = ? AND metadata_key = ?)",
            [](const Statement& row) { return row.get_text(0); }, agent_registry, agent_id, key);
    });
}

Result<bool> AgentIdentityRepository::delete_metadata(std::string_view agent_registry, std::string_view agent_id,
                                                      std::string_view key) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<bool> {
        VELMORA_TRY(const std::int64_t changed,
                    run_with(c, R"(DELETE FROM agent_identity_metadata WHERE agent_registry = ? AND agent_id = ? AND metadata_key = ?)",
                             agent_registry, agent_id, key));
        // The three columns are the unique key, so at most one row goes. A missing key is reported
        // as false and not as an error, unlike the deletion of an agent card.
        return changed > 0;
    });
}

}  // namespace velmora::db
