// The SQLite store of shipping zones and zone matching, with the SQL of each operation beside
// it.
#include "db/repos/sales/shipping_zones.hpp"

#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::ShippingZone;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps shipping zones as table rows whose list columns hold JSON text, and picks the active zones
// that cover a destination. Writes turn their input into column texts first, then run one
// statement in a write transaction; create and update re-read the row on the same connection
// before it ends. Each row, whether read singly or in a list, passes through read_zone, which
// parses the JSON back into lists. SQL filters and orders by column, while matching a destination
// is done in C++ on the parsed lists.
constexpr std::string_view kTable = "shipping_zone";

// Positions are found by name, so the queries can use SELECT * whatever order the table has its
// columns in. A new column needs a member and a lookup here and a read in read_zone.
struct ZoneColumns {
    int id, name, countries, regions, postal_codes, priority, is_active, created_at, updated_at;

    explicit ZoneColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), countries(c.find("countries")), regions(c.find("regions")),
          postal_codes(c.find("postal_codes")), priority(c.find("priority")), is_active(c.find("is_active")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The texts are read before anything is parsed, so a list column of the wrong storage class
// is reported before an unreadable id.
SqlResult<ShippingZone> read_zone(const Statement& row, const ZoneColumns& c) {
    std::string countries, regions, postal_codes, id;
    VELMORA_TRY(countries, text_at(row, c.countries, "countries"));
    VELMORA_TRY(regions, text_at(row, c.regions, "regions"));
    VELMORA_TRY(postal_codes, text_at(row, c.postal_codes, "postal_codes"));
    VELMORA_TRY(id, text_at(row, c.id, "id"));
    ShippingZone z;
    VELMORA_TRY(z.id, parse_uuid_column(id, kTable, "id"));
    VELMORA_TRY(z.name, text_at(row, c.name, "name"));
    VELMORA_TRY(z.countries, parse_json_string_list_column(countries, kTable, "countries"));
    VELMORA_TRY(z.regions, parse_json_string_list_column(regions, kTable, "regions"));
    VELMORA_TRY(z.postal_codes, parse_json_string_list_column(postal_codes, kTable, "postal_codes"));
    VELMORA_TRY(z.priority, int32_at(row, c.priority, "priority"));
    std::int32_t active = 0;
    VELMORA_TRY(active, int32_at(row, c.is_active, "is_active"));
    // Any nonzero number reads as active. The writes here store just 1 or 0, and the SQL filters
    // compare with exactly those values.
    z.is_active = active != 0;
    VELMORA_TRY(z.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(z.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return z;
}

constexpr std::string_view kSelectById = R"(SELECT * FROM shipping_zones WHERE id = ?)";

// No row is a success holding an empty optional: get passes that on as it is, while read_back
// turns it into a failure.
SqlResult<std::optional<ShippingZone>> select_zone(Connection& c, const std::string& id) {
    return read_first<ZoneColumns>(c, kSelectById, read_zone, id);
}

// The read-back of a write inside its transaction; no row is the no-rows failure (NotFound).
SqlResult<ShippingZone> read_back(Connection& c, const std::string& id) {
    auto z = select_zone(c, id);
    if (!z) return std::unexpected(std::move(z.error()));
    if (!*z) return std::unexpected(SqliteFailure::no_rows());
    // One dereference opens the result and the other the optional; both were checked above. The
    // move spares a copy of the zone's strings and lists.
    return std::move(**z);
}

// Shared by list and find_matching_zones. Values are bound by position, so the caller must add
// them to params in the order their placeholders appear in sql.
Result<std::vector<ShippingZone>> select_zones(const ConnectionPool& pool, const std::string& sql,
                                               const SqlParams& params) {
    return plain_read(pool, [&](Connection& c) -> SqlResult<std::vector<ShippingZone>> {
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<ZoneColumns>(*st, read_zone);
    });
}

// The leading space matters, as this is appended straight after a WHERE condition. Zones equal in
// both priority and created_at come in no fixed order.
constexpr std::string_view kOrder = " ORDER BY priority ASC, created_at DESC";

}  // namespace

SqlResult<ShippingZone> shipping_zone_from_row(const Statement& row) {
    return read_zone(row, ZoneColumns(ColumnLookup(row)));
}

// Returns the zone as re-read from the table, not one built from the input, so the caller gets
// what a later get would read.
Result<ShippingZone> ShippingZoneRepository::create(const core::CreateShippingZone& input) const {
    // Prepared once: every attempt of the retried write stores the same id, time and texts.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string countries = json_string_list_text(input.countries);
    const std::string regions = json_string_list_text(input.regions);
    const std::string postal_codes = json_string_list_text(input.postal_codes);
    // An absent priority sorts as 0: zones with priorities -1, absent and 5 are listed in that
    // order.
    const std::int32_t priority = input.priority.value_or(0);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ShippingZone> {
        // is_active is the literal 1, so nine columns take eight bound values; now is bound twice,
        // for created_at and updated_at.
        auto r = run_with(c, R"(INSERT INTO shipping_zones (id, name, countries, regions, postal_codes, priority, is_active, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?))",
                          id, input.name, countries, regions, postal_codes, priority, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return read_back(c, id);
    });
}

Result<std::optional<ShippingZone>> ShippingZoneRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_zone(c, text); });
}

Result<ShippingZone> ShippingZoneRepository::update(const Uuid& id, const core::UpdateShippingZone& input) const {
    const std::string id_text = id.to_string();
    // Built once, before the transaction, so a retried attempt runs the same statement with the
    // same updated_at.
    PartialUpdate update("shipping_zones", core::format_rfc3339(Timestamp::now()));
    if (input.name) update.set("name = ?", *input.name);
    // A given list replaces the stored one whole. A list that is present but empty is still
    // written; an absent one leaves the column untouched.
    if (input.countries) update.set("countries = ?", json_string_list_text(*input.countries));
    if (input.regions) update.set("regions = ?", json_string_list_text(*input.regions));
    if (input.postal_codes) update.set("postal_codes = ?", json_string_list_text(*input.postal_codes));
    if (input.priority) update.set("priority = ?", static_cast<std::int64_t>(*input.priority));
    // The outer test asks whether the field was given, the inner one for its value, so a given
    // false does switch the zone off.
    if (input.is_active) update.set("is_active = ?", static_cast<std::int64_t>(*input.is_active ? 1 : 0));
    // Comes after the last set, because the WHERE clause and its id follow the SET list.
    update.where_id(id);
    // The changed-row count is not looked at: an unknown id is found by the read-back, whose
    // NotFound is no busy failure and so is not retried.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ShippingZone> {
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        return read_back(c, id_text);
    });
}

Result<std::vector<ShippingZone>> ShippingZoneRepository::list(const core::ShippingZoneFilter& filter) const {
    // The always-true 1=1 lets each filter append its own AND. Country US with active true adds
    // two conditions, with the parameters %"US"% and 1 in that order.
    std::string sql = "SELECT * FROM shipping_zones WHERE 1=1";
    SqlParams params;
    if (filter.country) {
        // The quotes make the pattern match one whole element of the stored JSON array.
        VELMORA_TRY(std::string pattern, like_pattern("country", *filter.country, LikeText::Wildcards, "%\"", "\"%"));
        sql += " AND countries LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_active ? 1 : 0));
    }
    sql += kOrder;
    // Must follow the ORDER BY, both for SQL syntax and so that pages are cut from the ordered
    // list.
    append_pagination(sql, filter.limit, filter.offset);
    return select_zones(pool_, sql, params);
}

Result<void> ShippingZoneRepository::delete_zone(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        auto r = run_with(c, R"(DELETE FROM shipping_zones WHERE id = ?)", id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<std::vector<ShippingZone>> ShippingZoneRepository::find_matching_zones(
    std::string_view country, std::optional<std::string_view> region,
    std::optional<std::string_view> postal_code) const {
    // No page limit: a matching zone must not be missed because many others come before it.
    std::string sql = "SELECT * FROM shipping_zones WHERE 1=1 AND is_active = ?";
    sql += kOrder;
    // The single value fills the is_active placeholder, so inactive zones are never loaded or
    // tested.
    auto zones = select_zones(pool_, sql, SqlParams{std::int64_t{1}});
    if (!zones) return std::unexpected(std::move(zones.error()));
    std::vector<ShippingZone> kept;
    // The loop takes non-const references so a covering zone can be moved out of the local list.
    // Going front to back keeps the SQL order in the result; no match gives an empty list, not a
    // failure.
    for (ShippingZone& z : *zones) {
        if (core::zone_covers_destination(z, country, region, postal_code)) kept.push_back(std::move(z));
    }
    return kept;
}

}  // namespace velmora::db
