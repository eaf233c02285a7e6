// The SQLite store of price levels, with the SQL of each operation beside it.
#include "db/repos/sales/price_levels.hpp"

#include <string>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/sales/price_entries.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::PriceLevel;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps price levels in SQLite: a row is written, read back on the same connection and returned as
// the record the caller sees. Reads by id, the list and the read-backs all pass through
// read_level, so a malformed stored value surfaces as an error in whichever operation meets it.
// Writes run in write_transaction, whose body may be retried, so ids and timestamps are fixed
// before it starts. The fixed prices of a level go through the shared entry functions with
// kPriceLevelEntries. The free functions at the end check a backend capability before they reach
// the repository.
constexpr std::string_view kTable = "price_level";

struct LevelColumns {
    int id, name, code, description, adjustment_type, currency, is_active, created_at, updated_at;

    explicit LevelColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), code(c.find("code")), description(c.find("description")),
          adjustment_type(c.find("adjustment_type")), currency(c.find("currency")), is_active(c.find("is_active")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<PriceLevel> read_level(const Statement& row, const LevelColumns& c) {
    PriceLevel l;
    VELMORA_TRY(l.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(l.name, text_at(row, c.name, "name"));
    VELMORA_TRY(l.code, text_at(row, c.code, "code"));
    VELMORA_TRY(l.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(std::string type, text_at(row, c.adjustment_type, "adjustment_type"));
    // The stored text has to name a known adjustment type; an unknown one is an error that carries
    // the text, not a default.
    VELMORA_TRY(l.adjustment_type, require_variant(core::parse_price_adjustment_type(type),
                                                   core::kPriceAdjustmentTypeName, kTable, "adjustment_type", type));
    // This column is looked up by name for the row, unlike the others, because LevelColumns holds
    // no position for it.
    VELMORA_TRY(l.adjustment_value, decimal_named(row, kTable, "adjustment_value"));
    VELMORA_TRY(l.currency, currency_code_at(row, c.currency, kTable));
    VELMORA_TRY(const std::int32_t active, int32_at(row, c.is_active, "is_active"));
    // Any nonzero integer reads as active; the writers here store 1 or 0.
    l.is_active = active != 0;
    VELMORA_TRY(l.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(l.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return l;
}

// Gives an empty optional for an unknown id; create and update turn that into a failure with
// require_row.
SqlResult<std::optional<PriceLevel>> select_level(Connection& c, const Uuid& id) {
    return read_first<LevelColumns>(c, R"(SELECT * FROM price_levels WHERE id = ?)", read_level, id);
}

}  // namespace

SqlResult<PriceLevel> price_level_from_row(const Statement& row) {
    // LevelColumns keeps plain integer positions, so the temporary lookup may end once it is
    // built.
    return read_level(row, LevelColumns(ColumnLookup(row)));
}

Result<PriceLevel> PriceLevelRepository::create(const core::CreatePriceLevel& input) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The default is settled before the insert, so the stored row names its currency and a reader
    // needs no fallback.
    const primitives::CurrencyCode currency = input.currency.value_or(primitives::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PriceLevel> {
        // is_active is the literal 1, so nine bound values fill ten columns. A new column has to
        // be added to the list, the placeholders and the bound values at the same position.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO price_levels (id, name, code, description, adjustment_type, adjustment_value, currency, is_active, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?))",
            id, input.name, input.code, input.description, core::price_adjustment_type_text(input.adjustment_type),
            input.adjustment_value, currency, now, now));
        return require_row(select_level(c, id));
    });
}

Result<std::optional<PriceLevel>> PriceLevelRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_level(c, id); });
}

Result<PriceLevel> PriceLevelRepository::update(const Uuid& id, const core::UpdatePriceLevel& input) const {
    // The statement starts from the new updated_at, so an update with no field present still moves
    // that time. The code and currency of a level are not among the fields written here.
    PartialUpdate update("price_levels", core::format_rfc3339(Timestamp::now()));
    // A present field is written even when it is empty, while an absent one stays out of the SET
    // list and keeps its stored value. No field can be set back to null this way.
    if (input.name) update.set("name = ?", *input.name);
    if (input.description) update.set("description = ?", *input.description);
    if (input.adjustment_type) {
        update.set("adjustment_type = ?", std::string(core::price_adjustment_type_text(*input.adjustment_type)));
    }
    if (input.adjustment_value) update.set("adjustment_value = ?", input.adjustment_value->to_string());
    if (input.is_active) update.set("is_active = ?", static_cast<std::int64_t>(*input.is_active ? 1 : 0));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PriceLevel> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // An unknown id changed nothing and fails here, rolling the transaction back.
        return require_row(select_level(c, id));
    });
}

Result<std::vector<PriceLevel>> PriceLevelRepository::list(const core::PriceLevelFilter& filter) const {
    // The constant condition lets a filter append its own AND without asking whether it is the
    // first.
    std::string sql = "SELECT * FROM price_levels WHERE 1=1";
    SqlParams params;
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_active ? 1 : 0));
    }
    sql += " ORDER BY name ASC";
    // LIMIT and OFFSET must follow ORDER BY in SQL, so the paging text is appended last.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PriceLevel>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<LevelColumns>(st, read_level);
    });
}

Result<void> PriceLevelRepository::delete_level(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The entries go first by themselves; the cascade of the foreign key would take them too.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM price_level_entries WHERE price_level_id = ?)", id));
        // The parent row goes after its entries, so no entry points at a missing level at any
        // moment of the transaction.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM price_levels WHERE id = ?)", id));
        return {};
    });
}

Result<core::PriceLevelEntry> PriceLevelRepository::set_entry(const Uuid& level_id, const Uuid& product_id,
                                                              const primitives::Decimal& price) const {
    // Checked before a connection is taken, so a refused price costs no transaction.
    VELMORA_CHECK(core::validate_not_negative("price", price));
    // Taken outside the body, so a retried attempt stamps the entry with the same instant.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) {
        return upsert_price_entry(c, kPriceLevelEntries, level_id, product_id, price, now);
    });
}

Result<void> PriceLevelRepository::delete_entry(const Uuid& level_id, const Uuid& product_id) const {
    return write_transaction(
        pool_, [&](Connection& c) { return delete_price_entry(c, kPriceLevelEntries, level_id, product_id); });
}

Result<std::vector<core::PriceLevelEntry>> PriceLevelRepository::list_entries(const Uuid& level_id) const {
    return plain_read(pool_, [&](Connection& c) { return list_price_entries(c, kPriceLevelEntries, level_id); });
}

// ---- The Python layer's steps --------------------------------------------------------------

Result<PriceLevel> create_price_level(const CommerceBackend& backend, const core::CreatePriceLevel& input) {
    // The capability is required before price_levels() is dereferenced; the two steps must keep
    // this order.
    VELMORA_CHECK(backend.require(BackendCapability::PriceLevels));
    return backend.price_levels()->create(input);
}

Result<PriceLevel> update_price_level(const CommerceBackend& backend, const Uuid& id,
                                      const core::UpdatePriceLevel& input) {
    VELMORA_CHECK(backend.require(BackendCapability::PriceLevels));
    return backend.price_levels()->update(id, input);
}

Result<core::PriceLevelEntry> set_price_level_entry(const CommerceBackend& backend, const Uuid& level_id,
                                                    const Uuid& product_id, const primitives::Decimal& price) {
    VELMORA_CHECK(backend.require(BackendCapability::PriceLevels));
    return backend.price_levels()->set_entry(level_id, product_id, price);
}

}  // namespace velmora::db
