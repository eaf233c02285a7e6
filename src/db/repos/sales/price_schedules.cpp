// The SQLite store of price schedules, with the SQL of each operation beside it.
#include "db/repos/sales/price_schedules.hpp"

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

using core::PriceSchedule;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Keeps price schedules in SQLite and answers which scheduled price a product has at an instant.
// Rows are read through read_schedule whether they come from a lookup, a list, a read-back or the
// price resolution, so they fail alike on malformed values. The list and the resolution share one
// ordering text, which makes the listed order the order of precedence. Writes fix their id and
// time first and then run in a transaction that may be retried. Product prices are kept by the
// shared entry functions with kPriceScheduleEntries.
constexpr std::string_view kTable = "price_schedule";

struct ScheduleColumns {
    int id, name, code, currency, starts_at, ends_at, is_active, priority, created_at, updated_at;

    explicit ScheduleColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), code(c.find("code")), currency(c.find("currency")),
          starts_at(c.find("starts_at")), ends_at(c.find("ends_at")), is_active(c.find("is_active")),
          priority(c.find("priority")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<PriceSchedule> read_schedule(const Statement& row, const ScheduleColumns& c) {
    PriceSchedule s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(s.name, text_at(row, c.name, "name"));
    // The code is optional for a schedule, so a null column is an empty optional here and no
    // error.
    VELMORA_TRY(s.code, optional_text_at(row, c.code, "code"));
    VELMORA_TRY(s.currency, currency_code_at(row, c.currency, kTable));
    // Either end of the window may be absent; both are read as optional instants, not as raw text.
    VELMORA_TRY(s.starts_at, optional_datetime_at(row, c.starts_at, kTable, "starts_at"));
    VELMORA_TRY(s.ends_at, optional_datetime_at(row, c.ends_at, kTable, "ends_at"));
    VELMORA_TRY(const std::int32_t active, int32_at(row, c.is_active, "is_active"));
    // Any nonzero integer reads as active, while resolve_price selects on exactly 1, which is what
    // the writers here store for true.
    s.is_active = active != 0;
    VELMORA_TRY(s.priority, int32_at(row, c.priority, "priority"));
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return s;
}

SqlResult<std::optional<PriceSchedule>> select_schedule(Connection& c, const Uuid& id) {
    return read_first<ScheduleColumns>(c, R"(SELECT * FROM price_schedules WHERE id = ?)", read_schedule, id);
}

// Higher numbers win, and among equal priorities the newer schedule wins: priorities 10, 5 and 10
// created on days 1, 2 and 3 come out as day 3, day 1, day 2. resolve_price takes the first match,
// so changing this text changes prices and not just the display.
constexpr std::string_view kListOrder = " ORDER BY priority DESC, created_at DESC";

}  // namespace

SqlResult<PriceSchedule> price_schedule_from_row(const Statement& row) {
    return read_schedule(row, ScheduleColumns(ColumnLookup(row)));
}

Result<PriceSchedule> PriceScheduleRepository::create(const core::CreatePriceSchedule& input) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const primitives::CurrencyCode currency = input.currency.value_or(primitives::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PriceSchedule> {
        // is_active is the literal 1 between ends_at and priority, so nine bound values fill ten
        // columns and priority is the seventh value bound.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO price_schedules (id, name, code, currency, starts_at, ends_at, is_active, priority, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?))",
            id, input.name, input.code, currency, input.starts_at, input.ends_at,
            static_cast<std::int64_t>(input.priority), now, now));
        return require_row(select_schedule(c, id));
    });
}

Result<std::optional<PriceSchedule>> PriceScheduleRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_schedule(c, id); });
}

Result<PriceSchedule> PriceScheduleRepository::update(const Uuid& id, const core::UpdatePriceSchedule& input) const {
    // Starts from the new updated_at, so an update with no field present still moves that time.
    // The currency of a schedule is not among the fields written here.
    PartialUpdate update("price_schedules", core::format_rfc3339(Timestamp::now()));
    if (input.name) update.set("name = ?", *input.name);
    if (input.code) update.set("code = ?", *input.code);
    // Times are bound as RFC 3339 text, the form this update also uses for updated_at. An absent
    // bound keeps the stored one, so a window cannot be reopened by leaving its end out.
    if (input.starts_at) update.set("starts_at = ?", core::format_rfc3339(*input.starts_at));
    if (input.ends_at) update.set("ends_at = ?", core::format_rfc3339(*input.ends_at));
    if (input.is_active) update.set("is_active = ?", static_cast<std::int64_t>(*input.is_active ? 1 : 0));
    if (input.priority) update.set("priority = ?", static_cast<std::int64_t>(*input.priority));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PriceSchedule> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // An unknown id changed nothing and fails here, rolling the transaction back.
        return require_row(select_schedule(c, id));
    });
}

Result<std::vector<PriceSchedule>> PriceScheduleRepository::list(const core::PriceScheduleFilter& filter) const {
    std::string sql = "SELECT * FROM price_schedules WHERE 1=1";
    SqlParams params;
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_active ? 1 : 0));
    }
    sql += kListOrder;
    // The paging goes after the ordering, as SQL requires; without the ordering the pages would
    // have no fixed content.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PriceSchedule>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<ScheduleColumns>(st, read_schedule);
    });
}

Result<void> PriceScheduleRepository::delete_schedule(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The entries go first by themselves; the cascade of the foreign key would take them too.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM price_schedule_entries WHERE price_schedule_id = ?)", id));
        // The entries are already gone here, so the schedule is removed without leaving a price
        // that points at it.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM price_schedules WHERE id = ?)", id));
        return {};
    });
}

Result<core::PriceScheduleEntry> PriceScheduleRepository::set_entry(const Uuid& schedule_id, const Uuid& product_id,
                                                                    const Decimal& price) const {
    // Zero passes and a negative price is refused before a transaction starts.
    VELMORA_CHECK(core::validate_not_negative("price", price));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) {
        return upsert_price_entry(c, kPriceScheduleEntries, schedule_id, product_id, price, now);
    });
}

Result<void> PriceScheduleRepository::delete_entry(const Uuid& schedule_id, const Uuid& product_id) const {
    return write_transaction(
        pool_, [&](Connection& c) { return delete_price_entry(c, kPriceScheduleEntries, schedule_id, product_id); });
}

// An unknown schedule and a schedule without prices both give an empty list, as the query looks at
// the entry table alone.
Result<std::vector<core::PriceScheduleEntry>> PriceScheduleRepository::list_entries(const Uuid& schedule_id) const {
    return plain_read(pool_, [&](Connection& c) { return list_price_entries(c, kPriceScheduleEntries, schedule_id); });
}

Result<std::optional<Decimal>> PriceScheduleRepository::resolve_price(const Uuid& product_id, Timestamp at) const {
    // One connection for the candidates and their prices, so a write cannot land between them.
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<Decimal>> {
        // No page limit: a schedule past any fixed count would otherwise be skipped silently.
        VELMORA_TRY(std::vector<PriceSchedule> candidates,
                    read_all<ScheduleColumns>(
                        c, std::string("SELECT * FROM price_schedules WHERE is_active = 1") + std::string(kListOrder),
                        read_schedule));
        // With a priority 10 schedule that has no entry for the product and a priority 5 schedule
        // at 17.50, both holding the instant, the loop passes the first and returns 17.50. The
        // price query runs for schedules whose window holds the instant, until one has an entry.
        for (const PriceSchedule& s : candidates) {
            // Window bounds are inclusive and compared as instants, not as their texts.
            if (!core::schedule_applies_at(s, at)) continue;
            VELMORA_TRY(Statement st, prepare_with(c,
                                                   R"(SELECT price FROM price_schedule_entries WHERE price_schedule_id = ? AND product_id = ?)",
                                                   s.id, product_id));
            VELMORA_TRY(const bool found, st.step());
            // A schedule that does not price this product does not end the search; the next one in
            // order gets its turn.
            if (!found) continue;
            VELMORA_TRY(std::string text, st.get_text(0));
            auto price = Decimal::parse(text);
            if (!price) {
                // The parse failure ends the resolution as a database error, so a damaged price
                // cannot be hidden by a lower schedule.
                return unexpected_error(core::CommerceError::database(std::string(price.error().message())));
            }
            return std::optional<Decimal>(*price);
        }
        // Success without a value: no schedule in force prices the product. Callers must keep this
        // apart from a price of zero, which set_entry allows.
        return std::optional<Decimal>();
    });
}

// ---- The Python layer's steps --------------------------------------------------------------

Result<PriceSchedule> create_price_schedule(const CommerceBackend& backend, const core::CreatePriceSchedule& input) {
    // The capability is required before price_schedules() is dereferenced; the two steps must keep
    // this order.
    VELMORA_CHECK(backend.require(BackendCapability::PriceSchedules));
    return backend.price_schedules()->create(input);
}

Result<PriceSchedule> update_price_schedule(const CommerceBackend& backend, const Uuid& id,
                                            const core::UpdatePriceSchedule& input) {
    VELMORA_CHECK(backend.require(BackendCapability::PriceSchedules));
    return backend.price_schedules()->update(id, input);
}

Result<core::PriceScheduleEntry> set_price_schedule_entry(const CommerceBackend& backend, const Uuid& schedule_id,
                                                          const Uuid& product_id, const Decimal& price) {
    VELMORA_CHECK(backend.require(BackendCapability::PriceSchedules));
    return backend.price_schedules()->set_entry(schedule_id, product_id, price);
}

}  // namespace velmora::db
