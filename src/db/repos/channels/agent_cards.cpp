// The SQLite store of agent cards, with the SQL of each operation beside it.
#include "db/repos/channels/agent_cards.hpp"

#include <span>
#include <string>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AgentCapability;
using core::AgentCard;
using core::Result;
using core::Timestamp;
using core::TrustLevel;
using core::Uuid;
using core::X402Asset;
using core::X402Network;
namespace json = core::json;

namespace {

// The singular label that the row readers and the list reader pass on for their failure messages.
// The SQL spells out agent_cards itself, so changing this text changes messages and not which
// table is read.
constexpr std::string_view kTable = "agent_card";
// Handed to append_pagination by the list beside the filter's own limit. The count does not use
// it.
constexpr std::uint32_t kDefaultLimit = 100;

// ---- List columns --------------------------------------------------------------------------

template <class E, class Text>
std::string list_text(const std::vector<E>& entries, Text text) {
    // Entries keep their order and duplicates are not dropped. An empty vector still becomes a
    // list text here; only skills_text turns one into NULL.
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (E e : entries) texts.emplace_back(text(e));
    return json_string_list_text(texts);
}

// Always text, even for no networks, because the row reader takes this column as required text and
// not as optional. The same holds for the assets.
std::string networks_text(const std::vector<X402Network>& v) { return list_text(v, core::card_network_text); }
std::string assets_text(const std::vector<X402Asset>& v) { return list_text(v, core::card_asset_text); }
// An empty skill list is stored as NULL, the same card as one without the column.
std::optional<std::string> skills_text(const std::vector<AgentCapability>& v) {
    // The row reader leaves a2a_skills empty for NULL, so an empty list survives the round trip.
    // An update that gives an empty skill list therefore sets the column to NULL.
    if (v.empty()) return std::nullopt;
    return list_text(v, core::agent_capability_text);
}

// A stored list: a JSON array whose entries are accepted texts (or {"text": null}); an entry
// read at index i of `names` becomes `value(i)`.
template <class E, std::size_t N, class Value>
SqlResult<std::vector<E>> read_list_column(std::string_view text, std::string_view column,
                                           const std::array<std::string_view, N>& names, Value value) {
    // The lambda runs once for each array entry. read_variant yields the position of the entry's
    // text in `names`, and `value` turns that position into the enum, so the order of the table
    // matters as much as its texts.
    auto list = json::read_array_text<E>(text, [&](json::Reader& r) -> json::Result<E> {
        auto i = r.read_variant(std::span<const std::string_view>(names));
        if (!i) return std::unexpected(std::move(i.error()));
        return value(*i);
    });
    // One entry that is not in `names` fails the whole column, and through map_agent_card_row the
    // whole row; it is not skipped. The failure is built with the column and its stored text so
    // the bad value can be found.
    if (!list) return std::unexpected(invalid_json_failure(kTable, column, text, list.error()));
    return std::move(*list);
}

// The cast needs kCardNetworkTexts to be in the numeric order of X402Network: a text found at
// position 2 becomes the enumerator with value 2. Reordering only one of them would read stored
// cards as other networks.
SqlResult<std::vector<X402Network>> read_networks(std::string_view text) {
    return read_list_column<X402Network>(text, "supported_networks", core::kCardNetworkTexts,
                                         [](std::size_t i) { return static_cast<X402Network>(i); });
}

// Positions go through card_asset_read_at and are not cast, because an asset may have an alias
// beside its main text and the positions in the read table then need not equal the enum values.
SqlResult<std::vector<X402Asset>> read_assets(std::string_view text) {
    return read_list_column<X402Asset>(text, "supported_assets", core::kCardAssetReadTexts, core::card_asset_read_at);
}

// Uses the same cast as read_networks, so kAgentCapabilityTexts must follow the numeric order of
// AgentCapability. It is called only when the column is not NULL.
SqlResult<std::vector<AgentCapability>> read_skills(std::string_view text) {
    return read_list_column<AgentCapability>(text, "a2a_skills", core::kAgentCapabilityTexts,
                                             [](std::size_t i) { return static_cast<AgentCapability>(i); });
}

// ---- Statements ----------------------------------------------------------------------------

SqlResult<std::optional<AgentCard>> select_card(Connection& c, const Uuid& id) {
    // An unknown id gives an empty optional, not a failure. The writing methods wrap this in
    // require_row to turn the empty result into an error. Running on the caller's connection lets
    // it see rows written earlier in the same open transaction.
    return first_row_with(c, R"(SELECT * FROM agent_cards WHERE id = ?)", map_agent_card_row, id);
}

// The insert of one new card with its defaults, read back on the same connection.
SqlResult<AgentCard> insert_card(Connection& c, const core::NewAgentCard& n, const Uuid& id, const Timestamp& now) {
    // Defaults replace only absent fields. With supported_networks absent the card gets VelChain;
    // with a present but empty list it is stored with no networks.
    const std::vector<X402Network> networks = n.supported_networks.value_or(std::vector{X402Network::VelChain});
    const std::vector<X402Asset> assets = n.supported_assets.value_or(std::vector{X402Asset::Usdc});
    // An absent list and an empty one end up the same here, since skills_text stores both as NULL.
    const std::vector<AgentCapability> skills = n.a2a_skills.value_or(std::vector<AgentCapability>{});
    const TrustLevel level = n.trust_level.value_or(TrustLevel::Standard);
    // There are 21 columns but 20 bound values: active is the literal 1 in place 18, so metadata
    // is the 18th bound value though it is the 19th column. A new column has to be added at the
    // same place in the column list, the VALUES list and the arguments. The verification and
    // suspension columns are not named and take the table's defaults.
    VELMORA_CHECK(run_with(
        c, R"(INSERT INTO agent_cards (id, name, description, wallet_address, public_key, supported_networks,
                 supported_assets, a2a_skills, trust_level, endpoint_url, endpoint_protocol, merchant_id, merchant_name,
                 business_category, max_transaction_amount, daily_volume_limit, requires_kyc, active, metadata,
                 created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?))",
        id, n.name, n.description, n.wallet_address, n.public_key, networks_text(networks), assets_text(assets),
        skills_text(skills), core::trust_level_text(level), n.endpoint_url, n.endpoint_protocol, n.merchant_id,
        n.merchant_name, n.business_category, n.max_transaction_amount, n.daily_volume_limit,
        n.requires_kyc.value_or(false), n.metadata, now, now));
    // The caller gets the card as map_agent_card_row reads it, not a copy of the input, so a value
    // that cannot be read back fails the insert as well.
    return require_row(select_card(c, id));
}

// The WHERE clause of list and count, in the filter's field order. The list filters look for
// the whole quoted entry: a prefix would let "base" pick cards that take only base_sepolia. The
// entry texts are lower-case letters and underscores only, so GLOB (case-sensitive, like the
// row reading) needs no escaping.
std::string filter_where(const core::AgentCardFilter& f, SqlParams& params) {
    // The constant condition lets each filter add a piece starting with AND, and with no filter it
    // matches every card. The placeholders are positional, so every piece must add its parameters
    // in the order its question marks appear.
    std::string sql = " WHERE 1=1";
    // The text base becomes the pattern *"base"*. It fits ["base"] but not ["base_sepolia"], where
    // an underscore and not a quote follows base.
    auto entry = [&](std::string_view text) { params.emplace_back("*\"" + std::string(text) + "\"*"); };
    append_filter(sql, params, " AND wallet_address = ?", f.wallet_address);
    append_filter(sql, params, " AND trust_level = ?", f.trust_level, core::trust_level_text);
    // The column holds names, which SQL cannot compare by rank, so the minimum is spelled out as
    // the list of accepted levels. This needs the enum to rise without gaps from 0 to
    // kTrustLevelCount - 1. If the count were 4 and the minimum had value 2, there would be two
    // placeholders, for the levels 2 and 3.
    if (f.min_trust_level) {
        const auto first = static_cast<std::size_t>(*f.min_trust_level);
        sql += " AND trust_level IN (" + sql_placeholders(core::kTrustLevelCount - first) + ")";
        // Runs over the same range the placeholders were counted from, so there is one parameter
        // for each of them.
        for (std::size_t i = first; i < core::kTrustLevelCount; ++i) {
            params.emplace_back(std::string(core::trust_level_text(static_cast<TrustLevel>(i))));
        }
    }
    if (f.network) {
        sql += " AND supported_networks GLOB ?";
        entry(core::card_network_text(*f.network));
    }
    if (f.asset) {
        // Stored rows may hold either text of such an asset, and read_assets accepts both, so the
        // filter has to look for both.
        if (auto alias = core::card_asset_alias(*f.asset)) {
            // The parentheses are needed because AND binds tighter than OR; without them the
            // second pattern would match cards that fail the other filters.
            sql += " AND (supported_assets GLOB ? OR supported_assets GLOB ?)";
            entry(core::card_asset_text(*f.asset));
            entry(*alias);
        } else {
            sql += " AND supported_assets GLOB ?";
            entry(core::card_asset_text(*f.asset));
        }
    }
    // Cards without skills hold NULL here. NULL GLOB a pattern is NULL and not true, so such cards
    // never match a skill filter.
    if (f.skill) {
        sql += " AND a2a_skills GLOB ?";
        entry(core::agent_capability_text(*f.skill));
    }
    // When absent, active and inactive cards both match; list_active_agent_cards relies on this
    // filter.
    append_filter(sql, params, " AND active = ?", f.active);
    append_filter(sql, params, " AND merchant_id = ?", f.merchant_id);
    return sql;
}

}  // namespace

// Columns are found by name, so the order of columns in the table does not matter, but every
// column named here must be in the result. Each VELMORA_TRY leaves the function at the first
// failure, so no half-filled card is returned.
SqlResult<AgentCard> map_agent_card_row(const Statement& row) {
    AgentCard a;
    VELMORA_TRY(const std::string networks, text_named(row, "supported_networks"));
    VELMORA_TRY(const std::string assets, text_named(row, "supported_assets"));
    VELMORA_TRY(const auto skills, optional_text_named(row, "a2a_skills"));
    VELMORA_TRY(a.supported_networks, read_networks(networks));
    VELMORA_TRY(a.supported_assets, read_assets(assets));
    // NULL skips the parser and leaves the list empty, the counterpart of skills_text.
    if (skills) {
        VELMORA_TRY(a.a2a_skills, read_skills(*skills));
    }
    VELMORA_TRY(a.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(a.name, text_named(row, "name"));
    VELMORA_TRY(a.description, optional_text_named(row, "description"));
    VELMORA_TRY(a.wallet_address, text_named(row, "wallet_address"));
    VELMORA_TRY(a.public_key, text_named(row, "public_key"));
    VELMORA_TRY(const std::string level, text_named(row, "trust_level"));
    // A stored level that parse_trust_level does not know fails the row instead of falling back to
    // a default level.
    VELMORA_TRY(a.trust_level,
                require_variant(core::parse_trust_level(level), core::kTrustLevelTypeName, kTable, "trust_level", level));
    VELMORA_TRY(a.verified_at, optional_datetime_named(row, kTable, "verified_at"));
    VELMORA_TRY(a.verification_method, optional_text_named(row, "verification_method"));
    VELMORA_TRY(a.endpoint_url, optional_text_named(row, "endpoint_url"));
    VELMORA_TRY(a.endpoint_protocol, optional_text_named(row, "endpoint_protocol"));
    VELMORA_TRY(a.merchant_id, optional_text_named(row, "merchant_id"));
    VELMORA_TRY(a.merchant_name, optional_text_named(row, "merchant_name"));
    VELMORA_TRY(a.business_category, optional_text_named(row, "business_category"));
    // A NULL limit stays absent and is not read as 0, so callers can tell no limit from a limit of
    // zero. The daily limit works the same way.
    VELMORA_TRY(a.max_transaction_amount, optional_int64_named(row, "max_transaction_amount"));
    VELMORA_TRY(a.daily_volume_limit, optional_int64_named(row, "daily_volume_limit"));
    // Only the integer 1 is true; NULL fails the row.
    VELMORA_TRY(const std::int64_t kyc, int64_named(row, "requires_kyc"));
    a.requires_kyc = kyc == 1;
    VELMORA_TRY(const std::int64_t active, int64_named(row, "active"));
    a.active = active == 1;
    VELMORA_TRY(a.suspended_at, optional_datetime_named(row, kTable, "suspended_at"));
    VELMORA_TRY(a.suspension_reason, optional_text_named(row, "suspension_reason"));
    VELMORA_TRY(a.metadata, optional_text_named(row, "metadata"));
    VELMORA_TRY(a.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(a.updated_at, datetime_named(row, kTable, "updated_at"));
    return a;
}

Result<AgentCard> AgentCardRepository::create_agent_card(const core::NewAgentCard& input) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    // Bound to both created_at and updated_at, so the two are equal on a card that was never
    // changed.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) { return insert_card(c, input, id, now); });
}

Result<std::optional<AgentCard>> AgentCardRepository::get_agent_card(const Uuid& id) const {
    // An unknown id is a successful, empty result. An error means that the read itself or the
    // conversion of the row failed.
    return plain_read(pool_, [&](Connection& c) { return select_card(c, id); });
}

Result<std::optional<AgentCard>> AgentCardRepository::get_agent_card_by_wallet(std::string_view wallet_address) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, R"(SELECT * FROM agent_cards WHERE wallet_address = ?)", map_agent_card_row,
                              wallet_address);
    });
}

Result<AgentCard> AgentCardRepository::update_agent_card(const Uuid& id, const core::AgentCardUpdate& input) const {
    // Taken before the transaction, so a repeated attempt stamps the same time.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentCard> {
        // Reading inside the write transaction matters because the UPDATE below writes back every
        // merged column. With the read outside, a change committed in between would be overwritten
        // with old values.
        VELMORA_TRY(AgentCard a, require_row(select_card(c, id)));
        // An absent field keeps the stored value and a present one replaces it whole. Lists are
        // not joined: a card with two networks that is given one network ends with that one.
        auto merge = [](auto& stored, const auto& given) {
            if (given) stored = *given;
        };
        merge(a.name, input.name);
        merge(a.description, input.description);
        merge(a.supported_networks, input.supported_networks);
        merge(a.supported_assets, input.supported_assets);
        merge(a.a2a_skills, input.a2a_skills);
        merge(a.trust_level, input.trust_level);
        merge(a.endpoint_url, input.endpoint_url);
        merge(a.endpoint_protocol, input.endpoint_protocol);
        merge(a.merchant_id, input.merchant_id);
        merge(a.merchant_name, input.merchant_name);
        merge(a.business_category, input.business_category);
        merge(a.max_transaction_amount, input.max_transaction_amount);
        merge(a.daily_volume_limit, input.daily_volume_limit);
        merge(a.requires_kyc, input.requires_kyc);
        merge(a.active, input.active);
        merge(a.metadata, input.metadata);
        // Columns missing from the SET list cannot be changed by an update: the wallet address,
        // the public key, created_at, and the verification and suspension columns.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_cards SET name = ?, description = ?, supported_networks = ?, supported_assets = ?,
                     a2a_skills = ?, trust_level = ?, endpoint_url = ?, endpoint_protocol = ?, merchant_id = ?,
                     merchant_name = ?, business_category = ?, max_transaction_amount = ?, daily_volume_limit = ?,
                     requires_kyc = ?, active = ?, metadata = ?, updated_at = ?
                 WHERE id = ?)",
            a.name, a.description, networks_text(a.supported_networks), assets_text(a.supported_assets),
            skills_text(a.a2a_skills), core::trust_level_text(a.trust_level), a.endpoint_url, a.endpoint_protocol,
            a.merchant_id, a.merchant_name, a.business_category, a.max_transaction_amount, a.daily_volume_limit,
            a.requires_kyc, a.active, a.metadata, now, id));
        return require_row(select_card(c, id));
    });
}

Result<void> AgentCardRepository::delete_agent_card(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Deleting a row that does not exist is a success in SQL, so the number of changed rows is
        // the only sign of an unknown id.
        VELMORA_TRY(const std::int64_t changed, run_with(c, R"(DELETE FROM agent_cards WHERE id = ?)", id));
        if (changed == 0) return std::unexpected(SqliteFailure::no_rows());
        return {};
    });
}

Result<std::vector<AgentCard>> AgentCardRepository::list_agent_cards(const core::AgentCardFilter& filter) const {
    // Filled by filter_where while it builds the text, so the two must come from the same call.
    SqlParams params;
    std::string sql = "SELECT * FROM agent_cards" + filter_where(filter, params);
    // rowid breaks ties between cards created within one instant: the later first.
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Comes last because SQL wants LIMIT and OFFSET after ORDER BY. It gets no params, so it adds
    // no bound values to those of the WHERE clause.
    append_pagination(sql, filter.limit, filter.offset, kDefaultLimit);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_agent_card_row); });
}

Result<std::int64_t> AgentCardRepository::count_agent_cards(const core::AgentCardFilter& filter) const {
    SqlParams params;
    // Shares its WHERE clause with the list, so the count covers every card that paging through
    // the same filter would reach.
    const std::string sql = "SELECT COUNT(*) FROM agent_cards" + filter_where(filter, params);
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

Result<AgentCard> AgentCardRepository::verify_agent_card(const Uuid& id, TrustLevel level,
                                                         std::string_view method) const {
    // One value for verified_at and updated_at, so both show the same moment after a verification.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentCard> {
        // There is no condition on the present level: any level can be set, a lower one too, and
        // verifying again overwrites the earlier time and method.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_cards SET trust_level = ?, verified_at = ?, verification_method = ?, updated_at = ? WHERE id = ?)",
            core::trust_level_text(level), now, method, now, id));
        // An unknown id changed nothing and fails here.
        return require_row(select_card(c, id));
    });
}

Result<AgentCard> AgentCardRepository::suspend_agent_card(const Uuid& id, std::string_view reason) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentCard> {
        // The flag, time and reason change in one statement, so no reader sees an inactive card
        // still lacking its suspension time. The trust level and verification stay.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_cards SET active = 0, suspended_at = ?, suspension_reason = ?, updated_at = ? WHERE id = ?)",
            now, reason, now, id));
        // An UPDATE that matches no row is no error in SQLite; an unknown id is caught here by the
        // empty read.
        return require_row(select_card(c, id));
    });
}

Result<AgentCard> AgentCardRepository::reactivate_agent_card(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<AgentCard> {
        // Does not ask whether the card was suspended: a card that is already active succeeds too
        // and gets a new updated_at.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE agent_cards SET active = 1, suspended_at = NULL, suspension_reason = NULL, updated_at = ? WHERE id = ?)",
            now, id));
        return require_row(select_card(c, id));
    });
}

Result<std::vector<AgentCard>> AgentCardRepository::list_active_agent_cards(const core::AgentCardFilter& filter) const {
    // A copy, since the caller's filter is const. The flag is overwritten, so a filter asking for
    // active = false still lists the active cards.
    core::AgentCardFilter active = filter;
    active.active = true;
    return list_agent_cards(active);
}

Result<core::BatchResult<AgentCard>> AgentCardRepository::create_agent_cards_batch(
    const std::vector<core::NewAgentCard>& items) const {
    // Each item goes through create_agent_card and so has its own transaction; cards created
    // before a failing item stay stored.
    return per_item_batch<AgentCard>(items, kNoBatchId,
                                     [&](const core::NewAgentCard& item) { return create_agent_card(item); });
}

Result<std::vector<AgentCard>> AgentCardRepository::create_agent_cards_atomic(
    const std::vector<core::NewAgentCard>& items) const {
    // Calls insert_card on the shared connection instead of create_agent_card, which would open a
    // transaction of its own and commit each card separately. The id and time are taken per item,
    // so creation times within one batch may differ.
    return all_or_nothing_batch<AgentCard>(pool_, items, [](Connection& c, const core::NewAgentCard& item) {
        return insert_card(c, item, Uuid::new_v4(), Timestamp::now());
    });
}

Result<std::vector<AgentCard>> AgentCardRepository::get_agent_cards_by_ids(const std::vector<Uuid>& ids) const {
    // Checked before the SQL is built, because each id becomes a bound parameter and SQLite limits
    // how many a statement may have.
    VELMORA_CHECK(check_batch_size(ids.size()));
    // An empty request is answered without touching the database.
    if (ids.empty()) return std::vector<AgentCard>();
    // One placeholder per id, with the parameters made from the same vector, so the counts agree.
    // IN tests membership only, so the order of `ids` does not carry over to the result.
    const std::string sql = "SELECT * FROM agent_cards WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_agent_card_row); });
}

}  // namespace velmora::db
