// The SQLite serial-number store: the row readers, the shared change steps, then the operations
// in the store's order, each SQL beside the function that runs it.
#include "db/repos/inventory/serials.hpp"

#include <utility>

#include "core/models/sales/warranty.hpp"
#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/inventory/lots.hpp"
#include "db/repos/sales/warranties.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Result;
using core::SerialEventType;
using core::SerialNumber;
using core::SerialStatus;
using core::Timestamp;
using core::Uuid;

namespace {

// These labels stand for the table in a row failure's message, so a bad value in any of the three
// readers below can be traced to its source. They are shorter than the real table names, such as
// "serial" for serial_numbers, and must not be put into SQL.
constexpr std::string_view kSerialLabel = "serial";
constexpr std::string_view kHistoryLabel = "serial_history";
constexpr std::string_view kReservationLabel = "serial_reservation";

// The page size for serial lists and for history when the filter gives no limit. It is a default
// and not a cap: a larger limit in the filter goes into the query as it is.
constexpr std::uint32_t kSerialPageLimit = 100;
// Bounds the history that get_serial_details puts beside a unit. Older events are left out there
// and have to be read through get_serial_history.
constexpr std::uint32_t kDetailsHistoryRows = 10;

// History rows hold two status columns, so the column name is passed on to the parser. A bad word
// is then reported against from_status or to_status and not just against the table.
SqlResult<SerialStatus> status_named(const Statement& row, std::string_view table, std::string_view column) {
    VELMORA_TRY(std::string text, text_named(row, column));
    return parse_serial_status_column(text, table, column);
}

// Turns a broken business rule into a failure of the surrounding transaction body, so the rule is
// reported as a ValidationError and nothing written before it is kept. It yields a void result: a
// body that returns a value has to pass it through VELMORA_CHECK instead of returning it directly.
SqlResult<void> refuse(std::string text) { return unexpected_error(CommerceError::validation(std::move(text))); }

}  // namespace

// ---- Row readers ---------------------------------------------------------------------------

SqlResult<SerialStatus> parse_serial_status_column(std::string_view text, std::string_view table,
                                                   std::string_view column) {
    // A status word the core parser doesn't know fails the row instead of falling back to some
    // default. The failure carries the type name, table, column and offending text, which is why
    // the caller supplies table and column: both serial_numbers and serial_history hold status
    // words.
    if (auto status = core::parse_serial_status(text)) return *status;
    return std::unexpected(invalid_column_failure(core::kSerialStatusTypeName, table, column, text,
                                                  core::unknown_serial_status_message(text)));
}

SqlResult<SerialEventType> parse_serial_event_type_column(std::string_view text) {
    // Table and column are fixed here because an event word is read from one place,
    // serial_history.event_type. An unknown word fails the row, just as an unknown status does.
    return require_variant(core::parse_serial_event_type(text), core::kSerialEventTypeTypeName, kHistoryLabel,
                           "event_type", text);
}

SqlResult<SerialNumber> serial_number_from_row(const Statement& row) {
    SerialNumber v;
    // Status and attributes are first fetched as plain text and parsed further down, in field
    // order. Since each VELMORA_TRY leaves at the first failure, the order of these lines decides
    // which error is reported for a row with several bad columns.
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(std::optional<std::string> attributes, optional_text_named(row, "attributes"));
    VELMORA_TRY(v.id, uuid_named(row, kSerialLabel, "id"));
    VELMORA_TRY(v.serial, text_named(row, "serial"));
    VELMORA_TRY(v.sku, text_named(row, "sku"));
    VELMORA_TRY(v.status, parse_serial_status_column(status, kSerialLabel, "status"));
    VELMORA_TRY(v.lot_id, optional_uuid_named(row, kSerialLabel, "lot_id"));
    VELMORA_TRY(v.lot_number, optional_text_named(row, "lot_number"));
    VELMORA_TRY(v.current_location_id, optional_int32_named(row, "current_location_id"));
    VELMORA_TRY(v.current_owner_id, optional_uuid_named(row, kSerialLabel, "current_owner_id"));
    VELMORA_TRY(v.current_owner_type, optional_text_named(row, "current_owner_type"));
    VELMORA_TRY(v.warranty_id, optional_uuid_named(row, kSerialLabel, "warranty_id"));
    VELMORA_TRY(v.manufactured_at, optional_datetime_named(row, kSerialLabel, "manufactured_at"));
    VELMORA_TRY(v.received_at, optional_datetime_named(row, kSerialLabel, "received_at"));
    VELMORA_TRY(v.sold_at, optional_datetime_named(row, kSerialLabel, "sold_at"));
    VELMORA_TRY(v.activated_at, optional_datetime_named(row, kSerialLabel, "activated_at"));
    VELMORA_TRY(v.last_service_at, optional_datetime_named(row, kSerialLabel, "last_service_at"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(std::optional<core::json::Value> document,
                parse_optional_json_column(attributes, kSerialLabel, "attributes"));
    // A NULL attributes column gives no document, and the field then keeps the value a new
    // SerialNumber starts with. Text that isn't valid JSON has already failed the row in the line
    // before.
    if (document) v.attributes = std::move(*document);
    VELMORA_TRY(v.created_at, datetime_named(row, kSerialLabel, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kSerialLabel, "updated_at"));
    return v;
}

// Reads by column name, so it needs a query that selects all the columns, as "SELECT *" in
// history_on does. Both statuses are required, even for events that change no status; such rows
// carry the same word twice, which is what move_serial and activate_serial write.
SqlResult<core::SerialHistoryEntry> map_serial_history_row(const Statement& row) {
    core::SerialHistoryEntry v;
    VELMORA_TRY(v.id, uuid_named(row, kHistoryLabel, "id"));
    VELMORA_TRY(v.serial_id, uuid_named(row, kHistoryLabel, "serial_id"));
    VELMORA_TRY(std::string event, text_named(row, "event_type"));
    VELMORA_TRY(v.event_type, parse_serial_event_type_column(event));
    VELMORA_TRY(v.reference_type, optional_text_named(row, "reference_type"));
    VELMORA_TRY(v.reference_id, optional_uuid_named(row, kHistoryLabel, "reference_id"));
    VELMORA_TRY(v.from_status, status_named(row, kHistoryLabel, "from_status"));
    VELMORA_TRY(v.to_status, status_named(row, kHistoryLabel, "to_status"));
    VELMORA_TRY(v.from_location_id, optional_int32_named(row, "from_location_id"));
    VELMORA_TRY(v.to_location_id, optional_int32_named(row, "to_location_id"));
    VELMORA_TRY(v.from_owner_id, optional_uuid_named(row, kHistoryLabel, "from_owner_id"));
    VELMORA_TRY(v.to_owner_id, optional_uuid_named(row, kHistoryLabel, "to_owner_id"));
    VELMORA_TRY(v.performed_by, optional_text_named(row, "performed_by"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kHistoryLabel, "created_at"));
    return v;
}

// The two optional stamps at the end carry the reservation's state: with neither confirmed_at nor
// released_at it is open. There is no separate state column, so release, confirm and reserve all
// decide from these stamps, and reserve also looks at expires_at.
SqlResult<core::SerialReservation> map_serial_reservation_row(const Statement& row) {
    core::SerialReservation v;
    VELMORA_TRY(v.id, uuid_named(row, kReservationLabel, "id"));
    VELMORA_TRY(v.serial_id, uuid_named(row, kReservationLabel, "serial_id"));
    VELMORA_TRY(v.reference_type, text_named(row, "reference_type"));
    VELMORA_TRY(v.reference_id, uuid_named(row, kReservationLabel, "reference_id"));
    VELMORA_TRY(v.reserved_by, optional_text_named(row, "reserved_by"));
    VELMORA_TRY(v.reserved_at, datetime_named(row, kReservationLabel, "reserved_at"));
    VELMORA_TRY(v.expires_at, optional_datetime_named(row, kReservationLabel, "expires_at"));
    VELMORA_TRY(v.confirmed_at, optional_datetime_named(row, kReservationLabel, "confirmed_at"));
    VELMORA_TRY(v.released_at, optional_datetime_named(row, kReservationLabel, "released_at"));
    return v;
}

// Runs the caller's own SQL for a single unit. The statement has to return every column that
// serial_number_from_row asks for by name, so a narrower select list fails even when a row
// matches.
SqlResult<SerialNumber> query_serial_number(Connection& conn, std::string_view sql, const SqlParams& params) {
    return conn.query_row(sql, params, serial_number_from_row);
}

namespace {
constexpr std::string_view kSelectSerial = R"(SELECT * FROM serial_numbers WHERE id = ?)";
}  // namespace

// A missing unit is an empty optional here, not an error. Methods that need the unit wrap the call
// in require_row, which turns the empty result into NotFound, while get_serial hands the optional
// straight to its caller.
SqlResult<std::optional<SerialNumber>> load_serial(Connection& conn, const Uuid& id) {
    return first_row_with(conn, kSelectSerial, serial_number_from_row, id);
}

// ---- The shared change steps ---------------------------------------------------------------

namespace {

// Fourteen columns and fourteen placeholders, bound by position. A column added here needs its
// value at the same place in insert_history.
constexpr std::string_view kInsertHistory = R"(
    INSERT INTO serial_history (id, serial_id, event_type, reference_type, reference_id, from_status, to_status,
                                from_location_id, to_location_id, from_owner_id, to_owner_id, performed_by, notes,
                                created_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// One history row of the unit; its own id, serial_id and created_at are taken here, and absent
// values are stored as NULL.
SqlResult<void> insert_history(Connection& c, const Uuid& serial_id, const core::SerialHistoryEntry& h,
                               const Timestamp& now) {
    // The values follow the column list of kInsertHistory one by one. The from and to values of a
    // pair share one type, so swapping them would still compile and would silently reverse the
    // recorded change. The id, serial_id and created_at inside `h` are ignored, which lets callers
    // fill in just the fields that matter to their event.
    VELMORA_CHECK(run_with(c, kInsertHistory, Uuid::new_v4(), serial_id, core::serial_event_type_text(h.event_type),
                           h.reference_type, h.reference_id, core::serial_status_text(h.from_status),
                           core::serial_status_text(h.to_status), h.from_location_id, h.to_location_id, h.from_owner_id,
                           h.to_owner_id, h.performed_by, h.notes, now));
    return {};
}

// Writes the status and updated_at, and no history: the caller adds that row in the same
// transaction. An id that matches nothing updates no rows and still succeeds, so whether the unit
// exists has to be settled elsewhere, as change_unit does by loading it first.
SqlResult<void> set_status(Connection& c, const Uuid& id, SerialStatus status, const Timestamp& now) {
    VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET status = ?, updated_at = ? WHERE id = ?)",
                           core::serial_status_text(status), now, id));
    return {};
}

// The steps every change of a unit shares: in one transaction, read the unit (NotFound when it
// does not exist), let `change` test it, write it and its history row, then read it back.
template <class Change>
Result<SerialNumber> change_unit(const ConnectionPool& pool, const Uuid& id, Change&& change) {
    // `unit` is the state before the change, so the callbacks can take every from_ value of the
    // history row from it, even after their UPDATE has run. A failure returned by `change` ends
    // the transaction without its writes, so a unit is never changed without its history row. The
    // second load returns what the table now holds, including columns the change didn't touch.
    return immediate_write(pool, [&](Connection& c) -> SqlResult<SerialNumber> {
        // One clock reading serves the whole change, so the unit's updated_at and the history
        // row's created_at agree.
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(SerialNumber unit, require_row(load_serial(c, id)));
        VELMORA_CHECK(change(c, unit, now));
        return require_row(load_serial(c, id));
    });
}

// A status step of the lifecycle: the unit's status, then one history row from what it was.
Result<SerialNumber> status_step(const ConnectionPool& pool, const Uuid& id, SerialStatus to, SerialEventType event,
                                 std::optional<std::string> notes = std::nullopt) {
    // Makes no test of the current status, so any status can lead to `to`, including `to` itself.
    // Operations with a rule about where a unit may come from use change_unit directly and test it
    // there.
    return change_unit(pool, id, [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
        VELMORA_CHECK(set_status(c, id, to, now));
        return insert_history(c, id, {.event_type = event, .from_status = unit.status, .to_status = to, .notes = notes},
                              now);
    });
}

// The conditions of a filter, in their fixed order, as "WHERE ..." (or nothing) and its values.
Result<void> append_serial_filter(std::string& sql, SqlParams& params, const core::SerialNumberFilter& f) {
    // Conditions and values are gathered in step: the nth "?" of the finished text takes the nth
    // entry of `params`. Callers may add placeholders after the filter, as list_serials does for
    // its limit and offset, but nothing that needs a value may come before it.
    std::vector<std::string> conditions;
    // Adds a condition together with its one value, so the two can't get out of step. Conditions
    // with several values, an integer or no value are added by hand below and must keep that
    // balance themselves.
    auto text = [&](std::string condition, std::string value) {
        conditions.push_back(std::move(condition));
        params.emplace_back(std::move(value));
    };
    if (f.serial) text("serial = ?", *f.serial);
    if (f.serial_prefix) {
        // Building the pattern can fail, and this is why the whole function returns a Result. The
        // "%" goes at the end only, so the text must match from the start of the serial.
        VELMORA_TRY(std::string pattern, like_pattern("serial_prefix", *f.serial_prefix, LikeText::Wildcards, "", "%"));
        text("serial LIKE ?", std::move(pattern));
    }
    if (f.sku) text("sku = ?", *f.sku);
    if (f.status) text("status = ?", std::string(core::serial_status_text(*f.status)));
    if (f.statuses) {
        // One placeholder for each status and then the values in the same order: two statuses give
        // two question marks and two bound words. With `status` set as well, both conditions
        // apply, so a unit must have that status and be in the list.
        conditions.push_back("status IN (" + sql_placeholders(f.statuses->size()) + ")");
        for (SerialStatus s : *f.statuses) params.emplace_back(std::string(core::serial_status_text(s)));
    }
    if (f.lot_id) text("lot_id = ?", f.lot_id->to_string());
    if (f.lot_number) text("lot_number = ?", *f.lot_number);
    if (f.current_location_id) {
        conditions.emplace_back("current_location_id = ?");
        params.emplace_back(static_cast<std::int64_t>(*f.current_location_id));
    }
    if (f.current_owner_id) text("current_owner_id = ?", f.current_owner_id->to_string());
    if (f.current_owner_type) text("current_owner_type = ?", *f.current_owner_type);
    if (f.warranty_id) text("warranty_id = ?", f.warranty_id->to_string());
    // Tests for presence and binds no value, so nothing goes into `params`. Together with
    // warranty_id, a false has_warranty can match no unit.
    if (f.has_warranty) conditions.emplace_back(*f.has_warranty ? "warranty_id IS NOT NULL" : "warranty_id IS NULL");
    // Both ends of each range are inclusive. The columns are compared as text, which gives time
    // order only as long as stored values and bounds share one RFC 3339 layout. A unit whose date
    // is NULL fails the comparison and drops out as soon as either bound is set.
    if (f.manufactured_after) text("manufactured_at >= ?", core::format_rfc3339(*f.manufactured_after));
    if (f.manufactured_before) text("manufactured_at <= ?", core::format_rfc3339(*f.manufactured_before));
    if (f.sold_after) text("sold_at >= ?", core::format_rfc3339(*f.sold_after));
    if (f.sold_before) text("sold_at <= ?", core::format_rfc3339(*f.sold_before));
    // The first condition opens the clause and the rest are joined to it: sku and status give
    // "WHERE sku = ? AND status = ?". With no conditions the text stays as it was, and the query
    // covers the whole table.
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        sql += i == 0 ? "WHERE " : " AND ";
        sql += conditions[i];
    }
    return {};
}

// For statements whose text and number of values are known only at run time. One row that can't be
// read fails the entire list, so callers never get a shortened result that looks complete.
SqlResult<std::vector<SerialNumber>> serial_rows(Connection& c, const std::string& sql, const SqlParams& params) {
    VELMORA_TRY(Statement st, c.prepare(sql));
    VELMORA_CHECK(st.bind_all(params));
    return read_all<NoColumns>(st, [](const Statement& row, const NoColumns&) { return serial_number_from_row(row); });
}

}  // namespace

// ---- Creation and reads --------------------------------------------------------------------

namespace {

constexpr std::string_view kInsertSerial = R"(
    INSERT INTO serial_numbers (id, serial, sku, status, lot_id, lot_number, current_location_id, manufactured_at,
                                notes, attributes, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Leaves out notes and attributes, which a bulk request doesn't carry, so the table's own defaults
// apply to them. This differs from create_serial, which writes both columns every time.
constexpr std::string_view kInsertBulkSerial = R"(
    INSERT INTO serial_numbers (id, serial, sku, status, lot_id, lot_number, current_location_id, manufactured_at,
                                created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Names the column as "table.column", the form SQLite uses in its message for a broken UNIQUE
// constraint. It has to follow any renaming of the table or column.
constexpr std::string_view kSerialColumn = "serial_numbers.serial";

// A fresh "SN-" serial: twelve hexadecimal digits and no clock part, so the chance of a clash
// grows with every serial the table holds.
std::string generate_serial() { return core::generate_serial_number(); }

// "P-000001": at least six digits, more written in full.
std::string bulk_serial(const std::string& prefix, std::int32_t n) {
    std::string digits = std::to_string(n);
    // The size test must come before the subtraction: the difference is unsigned and would wrap
    // round to a huge count for more than six digits. For 42 the text has two characters, so four
    // zeros are inserted and the result ends in "-000042"; 1234567 has seven and stays as it is.
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return prefix + "-" + digits;
}

}  // namespace

Result<SerialNumber> SerialRepository::create_serial(const core::CreateSerialNumber& input) const {
    // The id and the time are fixed before the insert and captured by the insert step, so
    // whichever serial ends up being tried, the row keeps the same id and creation time.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // Without attributes the document stored is the JSON null, not the column's "{}".
    const std::string attributes = core::json::dump(input.attributes.value_or(core::json::Value()));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<SerialNumber> {
        // A serial given in the input is used as it stands; without one, generate_serial supplies
        // it. The new unit starts Available, with no owner, no warranty and no sale or activation
        // time, since the statement doesn't set those columns.
        VELMORA_CHECK(insert_drawn_value(
            kSerialColumn, input.serial, generate_serial, [&](const std::string& serial) {
                return run_with(c, kInsertSerial, id, serial, input.sku,
                                core::serial_status_text(SerialStatus::Available), input.lot_id, input.lot_number,
                                input.current_location_id, input.manufactured_at, input.notes, attributes, now, now);
            }));
        return require_row(load_serial(c, id));
    });
}

Result<std::vector<SerialNumber>> SerialRepository::create_serials_bulk(
    const core::BulkCreateSerialNumbers& input) const {
    // Only the upper end is tested. A count of zero or below passes, the loop doesn't run and the
    // result is an empty list. The cap also limits how long the single transaction below holds
    // SQLite's one write lock.
    VELMORA_CHECK(core::validate_at_most("count", input.count, core::kMaxBulkSerials));
    // All units stand or fall together: if the third insert fails, the first two are rolled back
    // as well. create_serials_batch is the counterpart in which each item commits by itself.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<SerialNumber>> {
        const Timestamp now = Timestamp::now();
        std::vector<SerialNumber> out;
        for (std::int32_t n = 1; n <= input.count; ++n) {
            SerialNumber v;
            v.id = Uuid::new_v4();
            v.sku = input.sku;
            v.status = SerialStatus::Available;
            v.lot_id = input.lot_id;
            v.lot_number = input.lot_number;
            v.current_location_id = input.current_location_id;
            v.manufactured_at = input.manufactured_at;
            // A prefixed serial is the caller's: its clash is refused, never drawn around.
            std::optional<std::string> given;
            // Numbering starts at 1 on every call and doesn't look at what the table holds. Prefix
            // "P" with a count of 3 gives P-000001 to P-000003, and a second call with the same
            // prefix clashes on its first serial and creates nothing.
            if (input.prefix) given = bulk_serial(*input.prefix, n);
            VELMORA_TRY(v.serial,
                        insert_drawn_value(kSerialColumn, std::move(given), generate_serial,
                                           [&](const std::string& serial) {
                                               return run_with(c, kInsertBulkSerial, v.id, serial, v.sku,
                                                               core::serial_status_text(v.status), v.lot_id,
                                                               v.lot_number, v.current_location_id,
                                                               v.manufactured_at, now, now);
                                           }));
            // The event has no earlier status to name, so Available stands on both sides.
            // delete_serial leaves "created" rows out of its count, which means this row alone
            // doesn't keep a unit from being deleted.
            VELMORA_CHECK(insert_history(c, v.id,
                                         {.event_type = SerialEventType::Created,
                                          .from_status = SerialStatus::Available,
                                          .to_status = SerialStatus::Available},
                                         now));
            v.created_at = Timestamp::now();
            v.updated_at = v.created_at;
            out.push_back(std::move(v));
        }
        return out;
    });
}

Result<std::optional<SerialNumber>> SerialRepository::get_serial(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_serial(c, id); });
}

Result<std::optional<SerialNumber>> SerialRepository::get_serial_by_number(std::string_view serial) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, R"(SELECT * FROM serial_numbers WHERE serial = ?)", serial_number_from_row, serial);
    });
}

// ---- Update, list, deletion ----------------------------------------------------------------

Result<SerialNumber> SerialRepository::update_serial(const Uuid& id, const core::UpdateSerialNumber& changes) const {
    // Absent fields are left out of the statement, so they keep their stored values, and for the
    // same reason this method can't set a column back to NULL. It writes no history row even when
    // the status changes; change_serial_status is the path that records one.
    PartialUpdate update("serial_numbers", core::format_rfc3339(Timestamp::now()));
    if (changes.status) update.set("status = ?", std::string(core::serial_status_text(*changes.status)));
    if (changes.current_location_id) {
        update.set("current_location_id = ?", static_cast<std::int64_t>(*changes.current_location_id));
    }
    if (changes.lot_id) update.set("lot_id = ?", changes.lot_id->to_string());
    if (changes.warranty_id) update.set("warranty_id = ?", changes.warranty_id->to_string());
    if (changes.notes) update.set("notes = ?", *changes.notes);
    if (changes.attributes) update.set("attributes = ?", core::json::dump(*changes.attributes));
    update.where_id(id);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<SerialNumber> {
        // An unknown id makes the UPDATE touch no rows, which SQLite doesn't treat as an error.
        // The read that follows finds nothing and turns that into NotFound.
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        return require_row(load_serial(c, id));
    });
}

Result<std::vector<SerialNumber>> SerialRepository::list_serials(const core::SerialNumberFilter& filter) const {
    std::string sql = "SELECT * FROM serial_numbers ";
    SqlParams params;
    VELMORA_CHECK(append_serial_filter(sql, params, filter));
    // Limit and offset are bound last because their placeholders come after those of the filter.
    // The order rests on created_at alone, so units that share a creation time, such as those of
    // one bulk call, have no fixed order among themselves.
    sql += " ORDER BY created_at DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<std::int64_t>(filter.limit.value_or(kSerialPageLimit)));
    params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));
    return plain_read(pool_, [&](Connection& c) { return serial_rows(c, sql, params); });
}

Result<void> SerialRepository::delete_serial(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Status and history are tested in the same transaction as the deletes, so no other
        // connection can reserve or sell the unit between the tests and the removal.
        VELMORA_TRY(SerialNumber unit, require_row(load_serial(c, id)));
        if (unit.status != SerialStatus::Available) {
            return refuse("Can only delete serials with 'available' status");
        }
        // Counts events other than creation, since being Available again doesn't mean the unit was
        // never used. A unit that was reserved and then released is Available but has two such
        // rows, and so is refused. One from create_serial has no rows and one from a bulk call has
        // a single "created" row; both pass.
        VELMORA_TRY(std::int64_t events,
                    c.query_row(R"(SELECT COUNT(*) FROM serial_history WHERE serial_id = ? AND event_type != ?)",
                                SqlParams{id.to_string(), std::string("created")},
                                [](const Statement& row) { return row.get_int64(0); }));
        if (events > 0) return refuse("Cannot delete serial with transaction history");
        // The companion rows name the unit by foreign key, so the unit goes last.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM serial_history WHERE serial_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM serial_reservations WHERE serial_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM serial_numbers WHERE id = ?)", id));
        return {};
    });
}

// ---- Status changes and reservations -------------------------------------------------------

Result<SerialNumber> SerialRepository::change_serial_status(const core::ChangeSerialStatusInput& input) const {
    return change_unit(pool_, input.serial_id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // COALESCE keeps the stored location or owner where the input gives
                           // none, so a plain status change doesn't lose them. It also means that
                           // this method can't clear an owner; return_serial does that. No
                           // transition is refused here: any status may follow any other.
                           VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET status = ?,
                                   current_location_id = COALESCE(?, current_location_id),
                                   current_owner_id = COALESCE(?, current_owner_id),
                                   current_owner_type = COALESCE(?, current_owner_type), updated_at = ?
                                   WHERE id = ?)",
                                                  core::serial_status_text(input.status), input.to_location_id,
                                                  input.to_owner_id, input.to_owner_type, now, unit.id));
                           // The from_ values come from the unit as it was, the to_ values from
                           // the input alone. A change of status only, for a unit at location 5,
                           // is recorded with from_location_id 5 and to_location_id NULL; the NULL
                           // means that no move was asked for, not that the unit left its
                           // location.
                           return insert_history(c, unit.id,
                                                 {.event_type = SerialEventType::StatusChanged,
                                                  .reference_type = input.reference_type,
                                                  .reference_id = input.reference_id,
                                                  .from_status = unit.status,
                                                  .to_status = input.status,
                                                  .from_location_id = unit.current_location_id,
                                                  .to_location_id = input.to_location_id,
                                                  .from_owner_id = unit.current_owner_id,
                                                  .to_owner_id = input.to_owner_id,
                                                  .performed_by = input.performed_by,
                                                  .notes = input.notes},
                                                 now);
                       });
}

Result<core::SerialReservation> SerialRepository::reserve_serial(const core::ReserveSerialInput& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::SerialReservation> {
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(SerialNumber unit, require_row(load_serial(c, input.serial_id)));
        if (unit.status != SerialStatus::Available) {
            // This body returns a reservation while refuse gives a void result, so VELMORA_CHECK
            // is what passes the failure on and leaves the function.
            VELMORA_CHECK(refuse("Serial is not available for reservation, current status: " +
                                 std::string(core::serial_status_text(unit.status))));
        }
        // The status alone doesn't prove that no reservation is open. A reserved unit that is
        // quarantined and then released from quarantine is Available again, while its reservation
        // row is still open, and this count finds it. Released, confirmed and expired rows don't
        // block; one that expires exactly now counts as expired.
        VELMORA_TRY(std::int64_t active, c.query_row(R"(SELECT COUNT(*) FROM serial_reservations
                                   WHERE serial_id = ? AND released_at IS NULL AND confirmed_at IS NULL
                                   AND (expires_at IS NULL OR expires_at > ?))",
                                                     SqlParams{unit.id.to_string(), core::format_rfc3339(now)},
                                                     [](const Statement& row) { return row.get_int64(0); }));
        if (active > 0) VELMORA_CHECK(refuse("Serial already has an active reservation"));
        core::SerialReservation v{.id = Uuid::new_v4(),
                                  .serial_id = unit.id,
                                  .reference_type = input.reference_type,
                                  .reference_id = input.reference_id,
                                  .reserved_by = input.reserved_by,
                                  .reserved_at = now};
        // Without a duration expires_at stays empty, and the reservation holds until it is
        // released or confirmed. A duration that leads outside the supported years fails here,
        // before anything has been written.
        if (input.expires_in_seconds) {
            VELMORA_TRY(v.expires_at, reservation_expiry(now, *input.expires_in_seconds));
        }
        // The reservation, the unit's status and the history row are written in one transaction,
        // so a unit can't become Reserved here without a row that names the reason. confirmed_at
        // and released_at are left out of the insert and so begin empty, which marks the
        // reservation as open.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO serial_reservations (id, serial_id, reference_type, reference_id,
                                      reserved_by, reserved_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?))",
                               v.id, v.serial_id, v.reference_type, v.reference_id, v.reserved_by, now, v.expires_at));
        VELMORA_CHECK(set_status(c, unit.id, SerialStatus::Reserved, now));
        VELMORA_CHECK(insert_history(c, unit.id,
                                     {.event_type = SerialEventType::Reserved,
                                      .reference_type = v.reference_type,
                                      .reference_id = v.reference_id,
                                      .from_status = SerialStatus::Available,
                                      .to_status = SerialStatus::Reserved,
                                      .performed_by = v.reserved_by},
                                     now));
        return v;
    });
}

namespace {

// An unknown reservation id becomes NotFound here, so release and confirm have only the stamps
// left to test.
SqlResult<core::SerialReservation> load_reservation(Connection& c, const Uuid& id) {
    return require_row(
        first_row_with(c, R"(SELECT * FROM serial_reservations WHERE id = ?)", map_serial_reservation_row, id));
}

}  // namespace

Result<void> SerialRepository::release_serial_reservation(const Uuid& reservation_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(core::SerialReservation r, load_reservation(c, reservation_id));
        // A second release is an error, unlike a second confirm, which succeeds. expires_at isn't
        // consulted: a reservation past its expiry can still be released, and this brings its unit
        // back from Reserved.
        if (r.confirmed_at || r.released_at) return refuse("Reservation is already released or confirmed");
        VELMORA_CHECK(run_with(c, R"(UPDATE serial_reservations SET released_at = ? WHERE id = ?)", now, r.id));
        // Whatever the unit's status has become, giving the reservation back makes it available.
        VELMORA_CHECK(set_status(c, r.serial_id, SerialStatus::Available, now));
        return insert_history(c, r.serial_id,
                              {.event_type = SerialEventType::Released,
                               .reference_type = r.reference_type,
                               .reference_id = r.reference_id,
                               .from_status = SerialStatus::Reserved,
                               .to_status = SerialStatus::Available},
                              now);
    });
}

Result<void> SerialRepository::confirm_serial_reservation(const Uuid& reservation_id) const {
    // One transaction, so a release on another connection cannot fall between the test and the
    // stamp.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(core::SerialReservation r, load_reservation(c, reservation_id));
        // The order matters for the answer: a released reservation is refused, and one already
        // confirmed succeeds and keeps its first confirmed_at. A caller can thus repeat the call
        // after a lost reply. With the test in release_serial_reservation, this keeps a
        // reservation from ever bearing both stamps.
        if (r.released_at) return refuse("Reservation has been released");
        if (r.confirmed_at) return {};
        // Just the reservation is stamped. The unit keeps its status and gets no history row, so a
        // following step such as sell_serial has to move it on. From here on the reservation can't
        // be released any more.
        VELMORA_CHECK(run_with(c, R"(UPDATE serial_reservations SET confirmed_at = ? WHERE id = ?)", now, r.id));
        return {};
    });
}

// ---- Lifecycle -----------------------------------------------------------------------------

Result<SerialNumber> SerialRepository::move_serial(const core::MoveSerialInput& input) const {
    return change_unit(
        pool_, input.serial_id, [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
            // Sets the location without comparing it to the old one, so a move to the place where
            // the unit already is still updates the row and adds an event. Status and owner are
            // left alone, and the event repeats the unit's status on both sides.
            VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET current_location_id = ?, updated_at = ?
                                                        WHERE id = ?)",
                                   input.to_location_id, now, unit.id));
            return insert_history(c, unit.id,
                                  {.event_type = SerialEventType::LocationChanged,
                                   .from_status = unit.status,
                                   .to_status = unit.status,
                                   .from_location_id = unit.current_location_id,
                                   .to_location_id = input.to_location_id,
                                   .performed_by = input.performed_by,
                                   .notes = input.notes},
                                  now);
        });
}

Result<SerialNumber> SerialRepository::transfer_serial_ownership(const core::TransferSerialInput& input) const {
    return change_unit(pool_, input.serial_id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // Owner id and owner type are replaced together, so a new id never
                           // stays paired with the previous owner's type. The previous owner
                           // remains readable only in the history row, as from_owner_id.
                           VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET current_owner_id = ?,
                                                        current_owner_type = ?, status = ?, updated_at = ?
                                                        WHERE id = ?)",
                                                  input.to_owner_id, input.to_owner_type,
                                                  core::serial_status_text(SerialStatus::Transferred), now, unit.id));
                           return insert_history(c, unit.id,
                                                 {.event_type = SerialEventType::Transferred,
                                                  .reference_type = input.reference_type,
                                                  .reference_id = input.reference_id,
                                                  .from_status = unit.status,
                                                  .to_status = SerialStatus::Transferred,
                                                  .from_owner_id = unit.current_owner_id,
                                                  .to_owner_id = input.to_owner_id,
                                                  .notes = input.notes},
                                                 now);
                       });
}

Result<SerialNumber> SerialRepository::sell_serial(const Uuid& id, const Uuid& customer_id,
                                                   const std::optional<Uuid>& order_id) const {
    return change_unit(
        pool_, id, [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
            // The owner type 'customer' is the same word list_serials_by_customer filters on, so
            // changing it in one place would empty that list. `now` is bound twice, for sold_at
            // and for updated_at; selling a unit again replaces the earlier sold_at.
            VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET status = ?, current_owner_id = ?,
                                     current_owner_type = 'customer', sold_at = ?, updated_at = ? WHERE id = ?)",
                                   core::serial_status_text(SerialStatus::Sold), customer_id, now, now, id));
            // The reference is complete or absent: with an order both its type and its id are set,
            // and without one both are NULL, so no event says "order" without telling which.
            return insert_history(c, id,
                                  {.event_type = SerialEventType::Sold,
                                   .reference_type = order_id ? std::optional<std::string>("order") : std::nullopt,
                                   .reference_id = order_id,
                                   .from_status = unit.status,
                                   .to_status = SerialStatus::Sold,
                                   .to_owner_id = customer_id},
                                  now);
        });
}

Result<SerialNumber> SerialRepository::ship_serial(const Uuid& id, const Uuid& shipment_id) const {
    return change_unit(pool_, id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // Only the status changes. Owner and location stay as they were, and
                           // the shipment is known solely through the reference on the history
                           // row.
                           VELMORA_CHECK(set_status(c, id, SerialStatus::Shipped, now));
                           return insert_history(c, id,
                                                 {.event_type = SerialEventType::Shipped,
                                                  .reference_type = std::string("shipment"),
                                                  .reference_id = shipment_id,
                                                  .from_status = unit.status,
                                                  .to_status = SerialStatus::Shipped},
                                                 now);
                       });
}

Result<SerialNumber> SerialRepository::return_serial(const Uuid& id, const Uuid& return_id) const {
    return change_unit(pool_, id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // Clears both owner columns, so the unit leaves
                           // list_serials_by_customer, while sold_at stays as the record of the
                           // last sale. The unit is now Returned, not Available, and
                           // get_available_serials won't offer it until another step changes the
                           // status.
                           VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET status = ?, current_owner_id = NULL,
                                     current_owner_type = NULL, updated_at = ? WHERE id = ?)",
                                                  core::serial_status_text(SerialStatus::Returned), now, id));
                           return insert_history(c, id,
                                                 {.event_type = SerialEventType::Returned,
                                                  .reference_type = std::string("return"),
                                                  .reference_id = return_id,
                                                  .from_status = unit.status,
                                                  .to_status = SerialStatus::Returned,
                                                  .from_owner_id = unit.current_owner_id},
                                                 now);
                       });
}

Result<SerialNumber> SerialRepository::activate_serial(const Uuid& id) const {
    // One transaction: a failed history row must not leave the activation time set.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<SerialNumber> {
        const Timestamp now = Timestamp::now();
        // The IS NULL condition keeps the first activation time: a second call matches no row and
        // changes neither activated_at nor updated_at. It can still go on to succeed and add
        // another Activated event. An unknown id also matches no row, and the load below reports
        // that as NotFound.
        VELMORA_CHECK(run_with(c, R"(UPDATE serial_numbers SET activated_at = ?, updated_at = ?
                                     WHERE id = ? AND activated_at IS NULL)",
                               now, now, id));
        VELMORA_TRY(SerialNumber unit, require_row(load_serial(c, id)));
        VELMORA_CHECK(insert_history(
            c, id, {.event_type = SerialEventType::Activated, .from_status = unit.status, .to_status = unit.status},
            now));
        return require_row(load_serial(c, id));
    });
}

Result<SerialNumber> SerialRepository::quarantine_serial(const Uuid& id, std::string_view reason) const {
    // The reason is kept as the notes of the history row, not on the unit. Any status may be
    // quarantined, and the one it had survives as from_status of that event.
    return status_step(pool_, id, SerialStatus::Quarantined, SerialEventType::Quarantined, std::string(reason));
}

Result<SerialNumber> SerialRepository::release_serial_quarantine(const Uuid& id) const {
    return change_unit(pool_, id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // Without this test the method would be a way to make any unit
                           // Available, sold ones included. A release always leads to Available;
                           // the status from before the quarantine isn't restored.
                           if (unit.status != SerialStatus::Quarantined) return refuse("Serial is not quarantined");
                           VELMORA_CHECK(set_status(c, id, SerialStatus::Available, now));
                           return insert_history(c, id,
                                                 {.event_type = SerialEventType::QuarantineReleased,
                                                  .from_status = SerialStatus::Quarantined,
                                                  .to_status = SerialStatus::Available},
                                                 now);
                       });
}

Result<SerialNumber> SerialRepository::scrap_serial(const Uuid& id, std::string_view reason) const {
    return change_unit(pool_, id,
                       [&](Connection& c, const SerialNumber& unit, const Timestamp& now) -> SqlResult<void> {
                           // Shipped and Sold units can't be scrapped directly, and a second scrap
                           // is refused so that the first reason stays the only one from this
                           // step. After return_serial a sold unit is Returned, which passes the
                           // test, as do the other statuses not named here.
                           if (unit.status == SerialStatus::Shipped || unit.status == SerialStatus::Sold ||
                               unit.status == SerialStatus::Scrapped) {
                               return refuse("Serial cannot be scrapped in current state");
                           }
                           VELMORA_CHECK(set_status(c, id, SerialStatus::Scrapped, now));
                           return insert_history(c, id,
                                                 {.event_type = SerialEventType::Scrapped,
                                                  .from_status = unit.status,
                                                  .to_status = SerialStatus::Scrapped,
                                                  .notes = std::string(reason)},
                                                 now);
                       });
}

// ---- History and details -------------------------------------------------------------------

namespace {

// Works on the caller's connection so that get_serial_details can read history beside its other
// queries. Each optional condition adds its text and its value together, and limit and offset come
// last, which keeps placeholders and values in the same order. Both date bounds are inclusive, and
// the newest events come first.
SqlResult<std::vector<core::SerialHistoryEntry>> history_on(Connection& c, const Uuid& serial_id,
                                                            const core::SerialHistoryFilter& f) {
    std::string sql = "SELECT * FROM serial_history WHERE serial_id = ?";
    SqlParams params{serial_id.to_string()};
    if (f.event_type) {
        sql += " AND event_type = ?";
        params.emplace_back(std::string(core::serial_event_type_text(*f.event_type)));
    }
    if (f.reference_type) {
        sql += " AND reference_type = ?";
        params.emplace_back(*f.reference_type);
    }
    if (f.from_date) {
        sql += " AND created_at >= ?";
        params.emplace_back(core::format_rfc3339(*f.from_date));
    }
    if (f.to_date) {
        sql += " AND created_at <= ?";
        params.emplace_back(core::format_rfc3339(*f.to_date));
    }
    sql += " ORDER BY created_at DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<std::int64_t>(f.limit.value_or(kSerialPageLimit)));
    params.emplace_back(static_cast<std::int64_t>(f.offset.value_or(0)));
    VELMORA_TRY(Statement st, c.prepare(sql));
    VELMORA_CHECK(st.bind_all(params));
    return read_all<NoColumns>(st, [](const Statement& row, const NoColumns&) { return map_serial_history_row(row); });
}

// The product's name wins; the variant's own name is used when the product is missing or has no
// name. The LEFT JOIN is what makes this work, since an inner join would drop a variant without a
// product and lose its name too.
constexpr std::string_view kSelectProductName = R"(
    SELECT COALESCE(p.name, v.name)
    FROM product_variants v
    LEFT JOIN products p ON p.id = v.product_id
    WHERE v.sku = ?)";

}  // namespace

Result<std::vector<core::SerialHistoryEntry>> SerialRepository::get_serial_history(
    const Uuid& serial_id, const core::SerialHistoryFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) { return history_on(c, serial_id, filter); });
}

Result<std::optional<core::SerialDetails>> SerialRepository::get_serial_details(std::string_view serial) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<core::SerialDetails>> {
        VELMORA_TRY(
            std::optional<SerialNumber> unit,
            first_row_with(c, R"(SELECT * FROM serial_numbers WHERE serial = ?)", serial_number_from_row, serial));
        if (!unit) return std::nullopt;
        // `s` refers to the unit inside `d`, so `d` must not be moved from before the last use of
        // `s`. For this reason the move into the result stands at the very end.
        core::SerialDetails d{.serial = std::move(*unit)};
        const SerialNumber& s = d.serial;
        VELMORA_TRY(d.history, history_on(c, s.id, {.limit = kDetailsHistoryRows}));
        VELMORA_TRY(Statement name, prepare_with(c, kSelectProductName, s.sku));
        VELMORA_TRY(bool named, name.step());
        // No variant with this SKU means no row, and product_name then stays empty. An unknown
        // SKU, lot or warranty never fails the call; only an unknown serial gives an empty result,
        // and a query or row failure is still passed on.
        if (named) {
            VELMORA_TRY(d.product_name, name.get_optional_text(0));
        }
        if (s.lot_id) {
            VELMORA_TRY(d.lot, load_lot(c, *s.lot_id));
        }
        // The lot number is the fallback for a unit without a lot_id, and also for one whose
        // lot_id finds no lot. When the id does find one, the number isn't looked at, even if it
        // names another lot.
        if (!d.lot && s.lot_number) {
            VELMORA_TRY(d.lot,
                        first_row_with(c, R"(SELECT * FROM lots WHERE lot_number = ?)", map_lot_row, *s.lot_number));
        }
        if (s.warranty_id) {
            VELMORA_TRY(std::optional<core::Warranty> w, load_warranty(c, *s.warranty_id));
            if (w) {
                d.warranty = core::SerialWarrantyInfo{.warranty_id = *s.warranty_id,
                                                      .warranty_type = core::warranty_type_to_string(w->warranty_type),
                                                      .end_date = w->end_date,
                                                      .is_valid = core::warranty_is_valid(*w)};
            }
        }
        return std::optional<core::SerialDetails>(std::move(d));
    });
}

Result<core::SerialValidation> SerialRepository::validate_serial(std::string_view serial) const {
    VELMORA_TRY(std::optional<SerialNumber> unit, get_serial_by_number(serial));
    // An unknown serial is a successful answer with valid set to false; an error result is left
    // for a failed read. Valid means just that the serial exists: a scrapped unit is valid too, so
    // the caller has to look at the returned status before using it.
    if (!unit) return core::SerialValidation{.valid = false, .message = std::string("Serial number not found")};
    return core::SerialValidation{.valid = true, .serial_id = unit->id, .sku = unit->sku, .status = unit->status};
}

// ---- Queries, counting, batches ------------------------------------------------------------

Result<std::vector<SerialNumber>> SerialRepository::get_available_serials(std::string_view sku,
                                                                          std::uint32_t limit) const {
    return plain_read(pool_, [&](Connection& c) {
        // Oldest units come first, the reverse of list_serials, so stock is offered in the order
        // it came in. Only the status is tested, and nothing is held for the caller: another
        // connection may take a unit before reserve_serial is called, which therefore tests the
        // status again.
        return rows_with(c, R"(SELECT * FROM serial_numbers WHERE sku = ? AND status = ?
                               ORDER BY created_at ASC LIMIT ?)",
                         serial_number_from_row, sku, core::serial_status_text(SerialStatus::Available), limit);
    });
}

Result<std::vector<SerialNumber>> SerialRepository::list_serials_by_lot(const Uuid& lot_id) const {
    // Goes through list_serials, so the result is newest first and ends at the default page of
    // 100. It matches on lot_id, and units that carry only a lot_number aren't found this way.
    return list_serials({.lot_id = lot_id});
}

Result<std::vector<SerialNumber>> SerialRepository::list_serials_by_customer(const Uuid& customer_id) const {
    // Both owner columns are tested, because an id alone doesn't say what kind of owner it belongs
    // to. The default page of 100 applies here as well.
    return list_serials({.current_owner_id = customer_id, .current_owner_type = std::string("customer")});
}

Result<std::int64_t> SerialRepository::count_serials(const core::SerialNumberFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM serial_numbers ";
    SqlParams params;
    // Shares its conditions with list_serials, so both see the same set of units. The filter's
    // limit and offset aren't used, which makes the count the total across all pages.
    VELMORA_CHECK(append_serial_filter(sql, params, filter));
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

Result<core::BatchResult<SerialNumber>> SerialRepository::create_serials_batch(
    std::vector<core::CreateSerialNumber> items) const {
    // Each item runs through create_serial and so in a transaction of its own: a clash in one item
    // leaves the units created before it in place. The price is one commit for each item, where
    // create_serials_bulk needs a single one.
    return per_item_batch<SerialNumber>(
        items, kNoBatchId, [&](const core::CreateSerialNumber& item) { return create_serial(item); },
        BatchSizeLimit::None);
}

Result<std::vector<SerialNumber>> SerialRepository::get_serials_by_ids(const std::vector<Uuid>& ids) const {
    // Returns early because there is nothing to look up, and no connection is taken from the pool.
    // For other lists, IN treats the ids as a set: unknown ids are missing from the result, an id
    // given twice yields one row, and the rows don't follow the order of the input.
    if (ids.empty()) return std::vector<SerialNumber>();
    const std::string sql = "SELECT * FROM serial_numbers WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) { return serial_rows(c, sql, params); });
}

Result<std::vector<SerialNumber>> SerialRepository::get_serials_by_numbers(
    const std::vector<std::string>& serials) const {
    if (serials.empty()) return std::vector<SerialNumber>();
    const std::string sql = "SELECT * FROM serial_numbers WHERE serial IN (" + sql_placeholders(serials.size()) + ")";
    // One bound value for each serial, in step with the placeholders, so a list is limited by the
    // number of parameters SQLite accepts in a statement. As with the ids, the result can be
    // shorter than the input and has no fixed order, so callers should match rows by their serial
    // and not by position.
    const SqlParams params = strings_to_sql_params(serials);
    return plain_read(pool_, [&](Connection& c) { return serial_rows(c, sql, params); });
}

}  // namespace velmora::db
