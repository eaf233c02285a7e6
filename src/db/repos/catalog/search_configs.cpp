// The SQLite store of search-configuration profiles, with the SQL of each operation beside it.
#include "db/repos/catalog/search_configs.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::SearchConfig;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores search profiles whose searchable fields, facets, synonyms and boost rules are each kept
// as JSON text in one column. Writes serialise the lists before the transaction, and reads parse
// them again in read_config, which every query here ends in. Creating, updating and activating
// finish with load_search_config inside their transaction, so a missing or unreadable row fails
// the write. The active profile is just a flag on its row: create leaves it off, update can change
// it for one row, and set_active moves it so that a single row has it.
constexpr std::string_view kTable = "search_config";

// Holds the position of each column in a result, so that one lookup by name can serve many rows.
// The read helpers take this type as a template argument and pass it to read_config with the row.
struct Columns {
    int id, name, description, searchable_fields, facets, synonyms, boost_rules, is_active, created_at, updated_at;

    explicit Columns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), description(c.find("description")),
          searchable_fields(c.find("searchable_fields")), facets(c.find("facets")), synonyms(c.find("synonyms")),
          boost_rules(c.find("boost_rules")), is_active(c.find("is_active")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Runs one list reader over a column's text. On failure the reader's error is wrapped with the
// table, the column and the text; on success the list is moved out. T has to be named by the
// caller, since it appears only in the return type.
template <class T, class Read>
SqlResult<T> json_list(std::string_view text, std::string_view column, Read read) {
    auto list = read(text);
    if (!list) return std::unexpected(invalid_json_failure(kTable, column, text, list.error()));
    return std::move(*list);
}

// The four JSON texts are fetched before anything else and parsed later, after id, name and
// description. A row with an unreadable facets column and a bad id therefore reports facets. Any
// failure drops the whole profile, so callers never see one with some of its lists missing.
SqlResult<SearchConfig> read_config(const Statement& row, const Columns& c) {
    std::string fields, facets, synonyms, boosts;
    VELMORA_TRY(fields, text_at(row, c.searchable_fields, "searchable_fields"));
    VELMORA_TRY(facets, text_at(row, c.facets, "facets"));
    VELMORA_TRY(synonyms, text_at(row, c.synonyms, "synonyms"));
    VELMORA_TRY(boosts, text_at(row, c.boost_rules, "boost_rules"));
    SearchConfig out;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(out.name, text_at(row, c.name, "name"));
    VELMORA_TRY(out.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(out.searchable_fields, json_list<std::vector<core::SearchField>>(fields, "searchable_fields",
                                                                                 core::read_search_fields_json));
    VELMORA_TRY(out.facets, json_list<std::vector<core::FacetConfig>>(facets, "facets", core::read_facets_json));
    VELMORA_TRY(out.synonyms,
                json_list<std::vector<core::SynonymGroup>>(synonyms, "synonyms", core::read_synonyms_json));
    VELMORA_TRY(out.boost_rules,
                json_list<std::vector<core::BoostRule>>(boosts, "boost_rules", core::read_boost_rules_json));
    VELMORA_TRY(out.is_active, nonzero_flag_at(row, c.is_active, "is_active"));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return out;
}

// Gives the timestamps written by this store one text form, RFC 3339.
std::string now_text() { return core::format_rfc3339(Timestamp::now()); }

}  // namespace

// Looks the columns up again on each call, which suits a single row. The repository's own queries
// pass Columns to read_first or read_all instead.
SqlResult<SearchConfig> map_search_config_row(const Statement& row) {
    return read_config(row, Columns(ColumnLookup(row)));
}

// Uses the caller's connection, so inside a transaction it sees changes that are not committed
// yet. That is what lets create, update and set_active use it as their last step.
SqlResult<SearchConfig> load_search_config(Connection& c, const Uuid& id) {
    return require_row(
        read_first<Columns>(c, R"(SELECT * FROM search_configs WHERE id = ?)", read_config, id.to_string()));
}

Result<SearchConfig> SearchConfigRepository::create(const core::CreateSearchConfig& input) const {
    // Fixed once, so a retried attempt stores the same id and times.
    const Uuid id = Uuid::new_v4();
    const std::string now = now_text();
    const std::string fields = core::search_fields_to_json(input.searchable_fields);
    const std::string facets = core::facets_to_json(input.facets);
    const std::string synonyms = core::synonyms_to_json(input.synonyms);
    const std::string boosts = core::boost_rules_to_json(input.boost_rules);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SearchConfig> {
        // is_active is the literal 0, so a new profile does not displace the active one. Ten
        // columns therefore take nine bound values, with `now` bound last for both times.
        auto r = run_with(
            c,
            R"(INSERT INTO search_configs (id, name, description, searchable_fields, facets, synonyms, boost_rules, is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?))",
            id.to_string(), input.name, input.description, fields, facets, synonyms, boosts, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_search_config(c, id);
    });
}

Result<std::optional<SearchConfig>> SearchConfigRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) {
        // The same query as load_search_config but without require_row, so a missing profile is an
        // empty optional and not a failure.
        return read_first<Columns>(c, R"(SELECT * FROM search_configs WHERE id = ?)", read_config, id.to_string());
    });
}

Result<SearchConfig> SearchConfigRepository::update(const Uuid& id, const core::UpdateSearchConfig& input) const {
    PartialUpdate update("search_configs", now_text());
    if (input.name) update.set("name = ?", *input.name);
    // Description has three states. An absent field leaves the column alone, a present field with
    // text stores that text, and a present field without a value stores NULL.
    if (input.description) {
        update.set("description = ?",
                   input.description->value ? SqlValue(*input.description->value) : SqlValue(std::monostate{}));
    }
    // Each list is replaced as a whole and never merged: sending one field over a stored three
    // leaves one. A present but empty list is written too; only an absent one keeps the stored
    // value.
    if (input.searchable_fields) update.set("searchable_fields = ?", core::search_fields_to_json(*input.searchable_fields));
    if (input.facets) update.set("facets = ?", core::facets_to_json(*input.facets));
    if (input.synonyms) update.set("synonyms = ?", core::synonyms_to_json(*input.synonyms));
    if (input.boost_rules) update.set("boost_rules = ?", core::boost_rules_to_json(*input.boost_rules));
    // Touches no other row, so turning a second profile on here leaves two active. Use set_active
    // when just one should remain.
    if (input.is_active) update.set("is_active = ?", std::int64_t{*input.is_active ? 1 : 0});
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SearchConfig> {
        // The changed-row count is not looked at: the read-back finds a missing id.
        auto r = c.execute(update.sql(), update.params());
        if (!r) return std::unexpected(std::move(r.error()));
        return load_search_config(c, id);
    });
}

Result<std::vector<SearchConfig>> SearchConfigRepository::list(const core::SearchConfigFilter& filter) const {
    std::string sql = "SELECT * FROM search_configs WHERE 1=1";
    SqlParams params;
    // A present false asks for inactive profiles, while an absent filter returns both kinds.
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(std::int64_t{*filter.is_active ? 1 : 0});
    }
    if (filter.name) {
        // Not escaped: "%" and "_" in the name act as wildcards.
        VELMORA_TRY(std::string pattern, like_pattern("name", *filter.name, LikeText::Wildcards));
        sql += " AND name LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    // Has to be appended before the pagination, because SQL takes LIMIT and OFFSET after ORDER BY.
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<SearchConfig>> {
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<Columns>(*st, read_config);
    });
}

Result<void> SearchConfigRepository::delete_config(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Deleting the active profile promotes no other one. If it was the only one active,
        // get_active then returns an empty optional.
        auto r = run_with(c, R"(DELETE FROM search_configs WHERE id = ?)", id.to_string());
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<std::optional<SearchConfig>> SearchConfigRepository::get_active() const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<Columns>(c, R"(SELECT * FROM search_configs WHERE is_active = 1 LIMIT 1)", read_config);
    });
}

// Both updates share one transaction, so other connections do not see the moment when no profile
// is active. They also share one `now`, taken outside so that a retry keeps it.
Result<SearchConfig> SearchConfigRepository::set_active(const Uuid& id) const {
    const std::string now = now_text();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SearchConfig> {
        // There is no WHERE, so every row is cleared and gets the new updated_at. This must come
        // before the second update, which would otherwise be undone: with A active and B
        // requested, both are 0 after this statement and only B is 1 after the next.
        auto cleared = run_with(c, R"(UPDATE search_configs SET is_active = 0, updated_at = ?)", now);
        if (!cleared) return std::unexpected(std::move(cleared.error()));
        auto set = run_with(c, R"(UPDATE search_configs SET is_active = 1, updated_at = ? WHERE id = ?)", now,
                            id.to_string());
        if (!set) return std::unexpected(std::move(set.error()));
        // A missing id fails here and rolls both statements back.
        return load_search_config(c, id);
    });
}

}  // namespace velmora::db
