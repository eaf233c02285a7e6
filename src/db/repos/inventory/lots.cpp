// The SQLite lot store: the row readers and the journal writer, then the operations in the
// store's order, each SQL beside the function that runs it.
#include "db/repos/inventory/lots.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Lot;
using core::LotCertificate;
using core::LotLocation;
using core::LotStatus;
using core::LotTransaction;
using core::LotTransactionType;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Keeps lots in SQLite together with their journal, per-location quantities, reservations and
// certificates. An operation that changes a lot's quantities loads the row, checks the request in
// exact decimals, writes the new quantities and appends a lot_transactions row, all inside one
// write, so quantities and journal move together. A reservation raises only the reserved quantity;
// settle later closes it and either gives the hold back or takes it out of what remains. Rows in
// lot_locations are kept apart from the lot's totals: creation with a location and transfers write
// them, the other quantity changes do not.
constexpr std::string_view kLotLabel = "lot";
constexpr std::string_view kTransactionLabel = "lot_transaction";
constexpr std::string_view kLocationLabel = "lot_location";
constexpr std::string_view kCertificateLabel = "lot_certificate";
constexpr std::string_view kReservationLabel = "lot_reservation";

// The page size when the filter names none. A limit given by the caller is used as it is, larger
// or smaller.
constexpr std::uint32_t kLotPageLimit = 100;

// The stored text goes through the core parser; a text it does not know becomes a failure built
// from the table label, the column and the text itself.
SqlResult<LotTransactionType> parse_transaction_type_column(std::string_view text) {
    return require_variant(core::parse_lot_transaction_type(text), core::kLotTransactionTypeTypeName, kTransactionLabel,
                           "transaction_type", text);
}

SqlResult<core::CertificateType> parse_certificate_type_column(std::string_view text) {
    return require_variant(core::parse_certificate_type(text), core::kCertificateTypeTypeName, kCertificateLabel,
                           "certificate_type", text);
}

// Packs a validation error as a failed SqlResult<void>. A function with another result type passes
// it on by wrapping the call in VELMORA_CHECK.
SqlResult<void> refuse(std::string text) { return unexpected_error(CommerceError::validation(std::move(text))); }

// Checked arithmetic on stored quantities: leaving the decimal range is DatabaseError
// "lot.<column>: decimal overflow", and the operation writes nothing.
SqlResult<Decimal> lot_sum(std::expected<Decimal, primitives::DecimalError> v, std::string_view column) {
    return checked_decimal(std::move(v), kLotLabel, column);
}

// The available quantity is computed rather than stored, so a range failure in it is reported
// under the quantity_remaining column.
SqlResult<Decimal> available_of(const Lot& lot) {
    return lot_sum(core::lot_available_quantity(lot), "quantity_remaining");
}

// Zero passes; only amounts below zero are refused. Callers run this before they load the lot.
SqlResult<void> refuse_negative(const Decimal& quantity) {
    if (quantity.is_negative()) return refuse("Quantity must not be negative");
    return {};
}

}  // namespace

// ---- Row readers ---------------------------------------------------------------------------

SqlResult<LotStatus> parse_lot_status_column(std::string_view text) {
    // The lot status has its own message for unknown texts, so the failure is built here instead
    // of through require_variant.
    if (auto status = core::parse_lot_status(text)) return *status;
    return std::unexpected(invalid_column_failure(core::kLotStatusTypeName, kLotLabel, "status", text,
                                                  core::unknown_lot_status_message(text)));
}

// Columns are found by name, so any statement that selects them all will do, in whatever order.
// Reading stops at the first column that fails, which makes the order of these lines decide which
// error a row with several bad values reports.
SqlResult<Lot> map_lot_row(const Statement& row) {
    Lot v;
    // The attributes come first: a lot whose document is broken fails on it before anything else.
    VELMORA_TRY(std::string attributes, text_named(row, "attributes"));
    VELMORA_TRY(v.attributes, parse_json_value_column(attributes, kLotLabel, "attributes"));
    VELMORA_TRY(v.id, uuid_named(row, kLotLabel, "id"));
    VELMORA_TRY(v.lot_number, text_named(row, "lot_number"));
    VELMORA_TRY(v.sku, text_named(row, "sku"));
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, parse_lot_status_column(status));
    VELMORA_TRY(v.quantity_produced, decimal_named(row, kLotLabel, "quantity_produced"));
    VELMORA_TRY(v.quantity_remaining, decimal_named(row, kLotLabel, "quantity_remaining"));
    VELMORA_TRY(v.quantity_reserved, decimal_named(row, kLotLabel, "quantity_reserved"));
    VELMORA_TRY(v.quantity_quarantined, decimal_named(row, kLotLabel, "quantity_quarantined"));
    VELMORA_TRY(v.production_date, datetime_named(row, kLotLabel, "production_date"));
    VELMORA_TRY(v.expiration_date, optional_datetime_named(row, kLotLabel, "expiration_date"));
    VELMORA_TRY(v.best_before_date, optional_datetime_named(row, kLotLabel, "best_before_date"));
    VELMORA_TRY(v.supplier_lot, optional_text_named(row, "supplier_lot"));
    VELMORA_TRY(v.supplier_id, optional_uuid_named(row, kLotLabel, "supplier_id"));
    VELMORA_TRY(v.work_order_id, optional_uuid_named(row, kLotLabel, "work_order_id"));
    VELMORA_TRY(v.purchase_order_id, optional_uuid_named(row, kLotLabel, "purchase_order_id"));
    VELMORA_TRY(v.cost_per_unit, optional_decimal_named(row, kLotLabel, "cost_per_unit"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kLotLabel, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kLotLabel, "updated_at"));
    return v;
}

// Expects a statement that is prepared and bound but not yet stepped, and reads it to the end. No
// column positions are prepared because map_lot_row looks its columns up by name.
SqlResult<std::vector<Lot>> collect_lot_rows(Statement& stmt) {
    return read_all<NoColumns>(stmt, [](const Statement& row, const NoColumns&) { return map_lot_row(row); });
}

namespace {
constexpr std::string_view kSelectLot = R"(SELECT * FROM lots WHERE id = ?)";

// The page of lots with quantity left, cut after that filter. The quantity is compared here as
// the exact decimal: SQL would compare the text ("0.00" above "0") or a cast (any text without a
// numeric prefix reads as 0), and would leave a lot whose stored quantity is corrupt out of the
// list unseen. Such a lot fails as every read of it does. The rows are read in slices with a LIMIT
// (SQLite then sorts only the first rows, not every lot of the SKU), the first one as large as a
// page and its offset, each later one twice the one before, until the page is full or no row is
// left.
SqlResult<std::vector<Lot>> lots_with_remaining(Connection& c, const std::string& sql, const SqlParams& params,
                                                std::uint32_t limit, std::uint32_t offset) {
    std::vector<Lot> out;
    std::uint64_t skipped = 0;
    std::uint64_t read = 0;
    // Widened to 64 bits before the addition, so a limit near the 32-bit maximum plus an offset
    // cannot wrap to a small number. With limit 10 and offset 5 the first slice is 15 rows.
    std::uint64_t slice = std::max<std::uint64_t>(std::uint64_t{limit} + offset, 1);
    // The two placeholders come after those in the caller's text, so the text must end with its
    // ORDER BY and the two numbers must be bound after the caller's values.
    const std::string sliced = sql + " LIMIT ? OFFSET ?";
    while (out.size() < limit) {
        // Each slice binds a fresh copy, because the slice size and start are appended to it;
        // appending to one shared list would leave the previous slice's numbers in place.
        SqlParams bound = params;
        bound.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(slice, INT64_MAX)));
        bound.emplace_back(static_cast<std::int64_t>(read));
        VELMORA_TRY(Statement st, c.prepare(sliced));
        VELMORA_CHECK(st.bind_all(bound));
        // The position belongs to this statement, so it is looked up again for each slice, once,
        // rather than for each row.
        const int quantity = ColumnLookup(st).find("quantity_remaining");
        std::uint64_t rows = 0;
        // The page size is tested here as well, so reading stops in the middle of a slice as soon
        // as the page is full.
        while (out.size() < limit) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            ++rows;
            // Only this one column is read before deciding whether the row counts. The result is
            // kept as it is, failure included, because an unreadable quantity must not be mistaken
            // for an empty lot.
            auto remaining = decimal_at(st, quantity, kLotLabel, "quantity_remaining");
            // Empty lots are dropped before the offset is counted, so they use up neither the
            // offset nor the page.
            if (remaining && !(*remaining > Decimal())) continue;
            // The offset counts lots that passed the quantity test. With offset 2 and quantities
            // 5, 0, 3, 7 in order, the 5 and the 3 are skipped, the 0 is ignored and the 7 is the
            // first lot returned.
            if (remaining && skipped < offset) {
                ++skipped;
                continue;
            }
            // A row whose quantity did not read falls through both tests to here, where
            // map_lot_row reads the column again and returns the failure to the caller.
            VELMORA_TRY(Lot lot, map_lot_row(st));
            out.push_back(std::move(lot));
        }
        // Fewer rows than asked for means the table is exhausted, or the page filled up early;
        // either way there is nothing more to fetch.
        if (rows < slice) break;
        // The next OFFSET counts the rows read, not the lots kept. Starting from a slice of 10,
        // the reads are 10 rows from 0, 20 from 10 and 40 from 30.
        read += rows;
        slice = std::min<std::uint64_t>(slice * 2, INT64_MAX);
    }
    return out;
}
}  // namespace

// An unknown id is an empty optional here, not a failure, so callers can choose their own error
// for it.
SqlResult<std::optional<Lot>> load_lot(Connection& conn, const Uuid& id) {
    return first_row_with(conn, kSelectLot, map_lot_row, id);
}

// The variant for places where the lot has to exist: a missing row is a failure. Most writes that
// return a lot end with it, so the caller gets what is stored.
SqlResult<Lot> get_lot_in_tx(Connection& conn, const Uuid& id) { return require_row(load_lot(conn, id)); }

// A journal row must name its lot, type, quantity and reference. The two locations, the reason and
// the performer may be absent, since most operations fill in only some of them.
SqlResult<LotTransaction> map_lot_transaction_row(const Statement& row) {
    LotTransaction v;
    VELMORA_TRY(v.id, uuid_named(row, kTransactionLabel, "id"));
    VELMORA_TRY(v.lot_id, uuid_named(row, kTransactionLabel, "lot_id"));
    VELMORA_TRY(std::string type, text_named(row, "transaction_type"));
    VELMORA_TRY(v.transaction_type, parse_transaction_type_column(type));
    VELMORA_TRY(v.quantity, decimal_named(row, kTransactionLabel, "quantity"));
    VELMORA_TRY(v.reference_type, text_named(row, "reference_type"));
    VELMORA_TRY(v.reference_id, uuid_named(row, kTransactionLabel, "reference_id"));
    VELMORA_TRY(v.from_location_id, optional_int32_named(row, "from_location_id"));
    VELMORA_TRY(v.to_location_id, optional_int32_named(row, "to_location_id"));
    VELMORA_TRY(v.reason, optional_text_named(row, "reason"));
    VELMORA_TRY(v.performed_by, optional_text_named(row, "performed_by"));
    VELMORA_TRY(v.created_at, datetime_named(row, kTransactionLabel, "created_at"));
    return v;
}

// Only the ids, the type and the creation time are required of a certificate; the number,
// document, issuer, dates and notes may each be missing.
SqlResult<LotCertificate> map_lot_certificate_row(const Statement& row) {
    LotCertificate v;
    VELMORA_TRY(v.id, uuid_named(row, kCertificateLabel, "id"));
    VELMORA_TRY(v.lot_id, uuid_named(row, kCertificateLabel, "lot_id"));
    VELMORA_TRY(std::string type, text_named(row, "certificate_type"));
    VELMORA_TRY(v.certificate_type, parse_certificate_type_column(type));
    VELMORA_TRY(v.certificate_number, optional_text_named(row, "certificate_number"));
    VELMORA_TRY(v.document_url, optional_text_named(row, "document_url"));
    VELMORA_TRY(v.issued_by, optional_text_named(row, "issued_by"));
    VELMORA_TRY(v.issued_at, optional_datetime_named(row, kCertificateLabel, "issued_at"));
    VELMORA_TRY(v.expires_at, optional_datetime_named(row, kCertificateLabel, "expires_at"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kCertificateLabel, "created_at"));
    return v;
}

// Unlike the other row readers this one reads by position, so its statement must select lot_id,
// location_id, quantity and updated_at in exactly that order.
SqlResult<LotLocation> map_lot_location_row(const Statement& row) {
    LotLocation v;
    VELMORA_TRY(v.lot_id, read_uuid_column(row, 0, kLocationLabel, "lot_id"));
    VELMORA_TRY(v.location_id, read_int32_column(row, 1));
    VELMORA_TRY(v.quantity, read_decimal_column(row, 2, kLocationLabel, "quantity"));
    VELMORA_TRY(v.updated_at, read_datetime_column(row, 3, kLocationLabel, "updated_at"));
    return v;
}

namespace {

// The eleven placeholders are filled by position from record_lot_transaction; a column added or
// moved here has to change there too.
constexpr std::string_view kInsertTransaction = R"(
    INSERT INTO lot_transactions (id, lot_id, transaction_type, quantity, reference_type, reference_id,
                                  from_location_id, to_location_id, reason, performed_by, created_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

}  // namespace

// Gives the entry its id and time, inserts it and returns the value it built without reading it
// back. It opens no transaction, so it must be called on the connection that made the change,
// inside the same write. The sign of the quantity is the caller's choice and is stored as given:
// taking stock out is written as a negative amount, receiving and reserving as a positive one.
SqlResult<LotTransaction> record_lot_transaction(Connection& conn, LotJournalEntry entry) {
    LotTransaction v{.id = Uuid::new_v4(),
                     .lot_id = entry.lot_id,
                     .transaction_type = entry.type,
                     .quantity = entry.quantity,
                     .reference_type = std::move(entry.reference_type),
                     .reference_id = entry.reference_id,
                     .from_location_id = entry.from_location_id,
                     .to_location_id = entry.to_location_id,
                     .reason = std::move(entry.reason),
                     .performed_by = std::move(entry.performed_by),
                     .created_at = Timestamp::now()};
    VELMORA_CHECK(run_with(conn, kInsertTransaction, v.id, v.lot_id,
                           core::lot_transaction_type_text(v.transaction_type), v.quantity, v.reference_type,
                           v.reference_id, v.from_location_id, v.to_location_id, v.reason, v.performed_by,
                           v.created_at));
    return v;
}

namespace {

// The lot a quantity operation works on; an unknown id is ValidationError "Lot not found".
SqlResult<Lot> lot_for_change(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<Lot> lot, load_lot(c, id));
    if (!lot) return unexpected_error(CommerceError::validation("Lot not found"));
    return std::move(*lot);
}

// Consumption and reservation take only from an active lot and only what it has available; the
// status is tested first, both with the same error.
SqlResult<void> check_can_take(const Lot& lot, const Decimal& quantity) {
    // The available quantity is worked out before the status is tested because the error message
    // quotes it in both cases. Taking exactly what is available is allowed: with 5 available, 5
    // passes and 5.01 is refused.
    VELMORA_TRY(Decimal available, available_of(lot));
    if (lot.status != LotStatus::Active || quantity > available) {
        return unexpected_error(
            CommerceError::insufficient_stock(lot.sku, quantity.to_string(), available.to_string()));
    }
    return {};
}

}  // namespace

SqlResult<Timestamp> reservation_expiry(const Timestamp& now, std::int64_t seconds) {
    // Stored expiries are compared as text, which keeps time order only within the years 1 to
    // 9999; plus_seconds saturates, which lands outside them too.
    const Timestamp at = now.plus_seconds(seconds);
    // An hour from now passes; a number of seconds that pushes the result past the year 9999, or
    // before the year 1, is refused instead of being stored as a text that would sort wrongly.
    if (!core::in_four_digit_years(at)) {
        return unexpected_error(CommerceError::validation("expires_in_seconds is out of range"));
    }
    return at;
}

// ---- Creation, reads, update, list, deletion -------------------------------------------------

namespace {

// Twenty columns but eighteen placeholders: the reserved and quarantined quantities are written as
// '0', so a new lot starts with nothing held or set aside.
constexpr std::string_view kInsertLot = R"(
    INSERT INTO lots (id, lot_number, sku, status, quantity_produced, quantity_remaining, quantity_reserved,
                      quantity_quarantined, production_date, expiration_date, best_before_date, supplier_lot,
                      supplier_id, work_order_id, purchase_order_id, cost_per_unit, attributes, notes,
                      created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, '0', '0', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Writes the first journal row of a lot. It takes its time as a parameter, so the row carries the
// same instant as the lot, whereas record_lot_transaction reads the clock itself.
constexpr std::string_view kInsertCreationRecord = R"(
    INSERT INTO lot_transactions (id, lot_id, transaction_type, quantity, reference_type, reference_id,
                                  to_location_id, created_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

// A plain insert is enough because the lot's id has just been generated and cannot have a row at
// the location yet. Transfers, which may meet an existing row, use an upsert.
constexpr std::string_view kInsertLotLocation = R"(
    INSERT INTO lot_locations (lot_id, location_id, quantity, updated_at) VALUES (?, ?, ?, ?))";

}  // namespace

// Builds the lot in memory, inserts it, adds the creation record and, if a location is given, the
// location row. The returned lot is the one built here, not one read back, so each field set below
// must match what the insert binds.
Result<Lot> LotRepository::create_lot(core::CreateLot input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        // One instant serves the lot's creation and update times, its journal row, its location
        // row and the default production date, so they agree exactly.
        const Timestamp now = Timestamp::now();
        Lot v;
        v.id = Uuid::new_v4();
        // The second random id only feeds the generated number; it is not the lot's id. A number
        // supplied by the caller is used unchanged.
        v.lot_number = input.lot_number ? *input.lot_number : core::generate_lot_number(input.sku, now, Uuid::new_v4());
        v.sku = input.sku;
        v.status = LotStatus::Active;
        v.quantity_produced = input.quantity;
        v.quantity_remaining = input.quantity;
        v.production_date = input.production_date.value_or(now);
        v.expiration_date = input.expiration_date;
        v.best_before_date = input.best_before_date;
        v.supplier_lot = input.supplier_lot;
        v.supplier_id = input.supplier_id;
        v.work_order_id = input.work_order_id;
        v.purchase_order_id = input.purchase_order_id;
        v.cost_per_unit = input.cost_per_unit;
        // Without attributes the column gets an empty JSON object, because map_lot_row needs a
        // document there that parses.
        v.attributes = input.attributes ? std::move(*input.attributes) : core::json::Value(core::json::Object{});
        v.notes = input.notes;
        v.created_at = now;
        v.updated_at = now;
        VELMORA_CHECK(run_with(c, kInsertLot, v.id, v.lot_number, v.sku, core::lot_status_text(v.status),
                               input.quantity, input.quantity, v.production_date, v.expiration_date, v.best_before_date,
                               v.supplier_lot, v.supplier_id, v.work_order_id, v.purchase_order_id, v.cost_per_unit,
                               core::json::dump(v.attributes), v.notes, now, now));
        // The creation record names what the lot arose from: the work order that made it, else
        // the purchase order it came on, else the lot itself.
        std::string_view reference_type = "lot_creation";
        Uuid reference_id = v.id;
        if (v.work_order_id) {
            reference_type = "work_order";
            reference_id = *v.work_order_id;
        } else if (v.purchase_order_id) {
            reference_type = "purchase_order";
            reference_id = *v.purchase_order_id;
        }
        VELMORA_CHECK(run_with(c, kInsertCreationRecord, Uuid::new_v4(), v.id,
                               core::lot_transaction_type_text(LotTransactionType::Received), input.quantity,
                               reference_type, reference_id, input.location_id, now));
        // A lot created without a location gets no row in lot_locations. Asking for its quantity
        // at a location then gives none, and a transfer out of that location is refused.
        if (input.location_id) {
            VELMORA_CHECK(run_with(c, kInsertLotLocation, v.id, *input.location_id, input.quantity, now));
        }
        return v;
    });
}

Result<std::optional<Lot>> LotRepository::get_lot(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_lot(c, id); });
}

Result<std::optional<Lot>> LotRepository::get_lot_by_number(std::string_view lot_number) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, R"(SELECT * FROM lots WHERE lot_number = ?)", map_lot_row, lot_number);
    });
}

// Only the fields present in the changes are written. An absent field means "leave it", so this
// call cannot clear a stored date, cost or note back to null. A new status is stored as given,
// with no effect on the quantities and no journal row.
Result<Lot> LotRepository::update_lot(const Uuid& id, const core::UpdateLot& changes) const {
    PartialUpdate update("lots", core::format_rfc3339(Timestamp::now()));
    if (changes.status) update.set("status = ?", std::string(core::lot_status_text(*changes.status)));
    if (changes.expiration_date) update.set("expiration_date = ?", core::format_rfc3339(*changes.expiration_date));
    if (changes.best_before_date) update.set("best_before_date = ?", core::format_rfc3339(*changes.best_before_date));
    if (changes.cost_per_unit) update.set("cost_per_unit = ?", changes.cost_per_unit->to_string());
    if (changes.attributes) update.set("attributes = ?", core::json::dump(*changes.attributes));
    if (changes.notes) update.set("notes = ?", *changes.notes);
    update.where_id(id);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        // An UPDATE that matches no row is not an error in SQL, so an unknown id shows itself only
        // in the read that follows.
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        return get_lot_in_tx(c, id);
    });
}

Result<std::vector<Lot>> LotRepository::list_lots(const core::LotFilter& filter) const {
    // The condition that is always true lets each filter add its own " AND ..." without knowing
    // whether it is the first.
    std::string sql = "SELECT * FROM lots WHERE 1=1";
    SqlParams params;
    // Appends a condition and its value together, which keeps the placeholders and the bound
    // values in the same order. The conditions are fixed texts; whatever the caller supplies is
    // bound, not written into the SQL.
    auto where = [&](std::string_view condition, std::string value) {
        sql += " AND ";
        sql += condition;
        params.emplace_back(std::move(value));
    };
    if (filter.sku) where("sku = ?", *filter.sku);
    if (filter.lot_number) where("lot_number = ?", *filter.lot_number);
    if (filter.status) where("status = ?", std::string(core::lot_status_text(*filter.status)));
    if (filter.supplier_id) where("supplier_id = ?", filter.supplier_id->to_string());
    sql += " ORDER BY created_at DESC";
    const std::uint32_t limit = filter.limit.value_or(kLotPageLimit);
    const std::uint32_t offset = filter.offset.value_or(0);
    const bool has_remaining = filter.has_remaining.value_or(false);
    // The page is cut in SQL only when quantities do not matter. With a limit of 2 and lots
    // holding 0, 5 and 3, cutting here would return the 5 alone, while lots_with_remaining goes on
    // to find the 3.
    if (!has_remaining) {
        sql += " LIMIT ? OFFSET ?";
        params.emplace_back(static_cast<std::int64_t>(limit));
        params.emplace_back(static_cast<std::int64_t>(offset));
    }
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Lot>> {
        if (has_remaining) return lots_with_remaining(c, sql, params, limit, offset);
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        return collect_lot_rows(st);
    });
}

// Removes a lot that has no history beyond its creation. An unknown id counts no journal rows,
// deletes nothing and succeeds.
Result<void> LotRepository::delete_lot(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_TRY(std::int64_t journal,
                    c.query_row(R"(SELECT COUNT(*) FROM lot_transactions WHERE lot_id = ?)", SqlParams{id.to_string()},
                                [](const Statement& row) { return row.get_int64(0); }));
        // One row is the creation record, so it does not stand in the way. A lot that has been
        // reserved, adjusted or consumed even once has at least two and is kept, since its journal
        // must survive.
        if (journal > 1) return refuse("Cannot delete lot with transaction history");
        // Every lot keeps its creation record, which the journal's foreign key would hold on to:
        // a lot with nothing else goes together with it.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM lot_transactions WHERE lot_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM lots WHERE id = ?)", id));
        return {};
    });
}

// ---- Quantity changes ----------------------------------------------------------------------

Result<LotTransaction> LotRepository::adjust_lot_quantity(const core::AdjustLotQuantity& input) const {
    // Applies a signed change to what remains. With 10 remaining, a change of -10 leaves 0 and is
    // accepted, while -11 is refused. The status stays as it was, and the lot's location rows are
    // not touched.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<LotTransaction> {
        VELMORA_TRY(Lot lot, lot_for_change(c, input.lot_id));
        VELMORA_TRY(Decimal remaining,
                    lot_sum(lot.quantity_remaining.checked_add(input.quantity_change), "quantity_remaining"));
        // The check macro carries the refusal out of a function whose result is a transaction, not
        // void.
        if (remaining.is_negative()) VELMORA_CHECK(refuse("Cannot reduce quantity below zero"));
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_remaining = ?, updated_at = ? WHERE id = ?)", remaining,
                               Timestamp::now(), lot.id));
        // Without a reference from the caller the entry is marked as a manual adjustment and
        // points at the lot itself, because the journal requires both reference fields. The
        // location goes into the destination field whatever the sign of the change.
        return record_lot_transaction(c, {.lot_id = lot.id,
                                          .type = LotTransactionType::Adjusted,
                                          .quantity = input.quantity_change,
                                          .reference_type = input.reference_type.value_or("manual_adjustment"),
                                          .reference_id = input.reference_id.value_or(lot.id),
                                          .to_location_id = input.location_id,
                                          .reason = input.reason,
                                          .performed_by = input.performed_by});
    });
}

Result<LotTransaction> LotRepository::consume_lot(const core::ConsumeLot& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<LotTransaction> {
        // A negative quantity would pass the availability test and raise what remains.
        VELMORA_CHECK(refuse_negative(input.quantity));
        // Loading and checking happen inside the same write as the update, so the quantity that
        // was tested is the one that is reduced.
        VELMORA_TRY(Lot lot, lot_for_change(c, input.lot_id));
        VELMORA_CHECK(check_can_take(lot, input.quantity));
        VELMORA_TRY(Decimal remaining,
                    lot_sum(lot.quantity_remaining.checked_sub(input.quantity), "quantity_remaining"));
        // Using up the last of a lot closes it: 5 remaining less 5 gives 0 and Consumed, 5 less 3
        // gives 2 and Active. Writing Active changes nothing, since check_can_take has let only an
        // active lot through.
        const LotStatus status = remaining.is_positive() ? LotStatus::Active : LotStatus::Consumed;
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_remaining = ?, status = ?, updated_at = ? WHERE id = ?)",
                               remaining, core::lot_status_text(status), Timestamp::now(), lot.id));
        // The amount is stored negated, so a consumption of 3 appears in the journal as -3.
        return record_lot_transaction(c, {.lot_id = lot.id,
                                          .type = LotTransactionType::Consumed,
                                          .quantity = input.quantity.negate(),
                                          .reference_type = input.reference_type,
                                          .reference_id = input.reference_id,
                                          .from_location_id = input.location_id,
                                          .performed_by = input.performed_by});
    });
}

// Holds part of a lot for a reference. What remains is not reduced until the reservation is
// confirmed; the hold works by raising the reserved quantity, which lowers what later callers find
// available. The returned id is the one that release and confirm expect.
Result<Uuid> LotRepository::reserve_lot(const core::ReserveLot& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Uuid> {
        VELMORA_CHECK(refuse_negative(input.quantity));
        VELMORA_TRY(Lot lot, lot_for_change(c, input.lot_id));
        VELMORA_CHECK(check_can_take(lot, input.quantity));
        const Uuid reservation = Uuid::new_v4();
        // The same instant is the reservation time, the base of its expiry and the lot's update
        // time.
        const Timestamp now = Timestamp::now();
        std::optional<Timestamp> expires_at;
        // Without a duration the expiry stays empty and is stored as null. The check comes before
        // the insert, so a duration out of range is refused before anything is written.
        if (input.expires_in_seconds) {
            VELMORA_TRY(expires_at, reservation_expiry(now, *input.expires_in_seconds));
        }
        VELMORA_CHECK(run_with(c, R"(INSERT INTO lot_reservations (id, lot_id, quantity, reference_type, reference_id,
                                      reserved_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?))",
                               reservation, lot.id, input.quantity, input.reference_type, input.reference_id, now,
                               expires_at));
        // Only the reserved amount moves: a lot with 10 remaining and 2 reserved that takes a hold
        // of 3 ends with 10 remaining and 5 reserved.
        VELMORA_TRY(Decimal reserved, lot_sum(lot.quantity_reserved.checked_add(input.quantity), "quantity_reserved"));
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_reserved = ?, updated_at = ? WHERE id = ?)", reserved,
                               now, lot.id));
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = lot.id,
                                                 .type = LotTransactionType::Reserved,
                                                 .quantity = input.quantity,
                                                 .reference_type = input.reference_type,
                                                 .reference_id = input.reference_id}));
        return reservation;
    });
}

// ---- Reservation settlement ----------------------------------------------------------------

namespace {

// The part of a reservation that settling needs: which lot, how much, and the reference, which is
// copied to the journal so that the closing entry names the same reference as the opening one.
struct OpenLotReservation {
    Uuid lot_id;
    Decimal quantity;
    std::string reference_type;
    Uuid reference_id;
};

// The open reservation (neither released nor confirmed); the no-rows failure when none.
SqlResult<OpenLotReservation> load_open_reservation(Connection& c, const Uuid& id) {
    // Requiring both timestamps to be null makes settlement happen once. A second release or
    // confirm finds no row and fails, so the same quantity cannot be given back or consumed twice.
    return c.query_row(R"(SELECT lot_id, quantity, reference_type, reference_id FROM lot_reservations
                          WHERE id = ? AND released_at IS NULL AND confirmed_at IS NULL)",
                       SqlParams{id.to_string()}, [](const Statement& row) -> SqlResult<OpenLotReservation> {
                           OpenLotReservation v;
                           VELMORA_TRY(v.lot_id, read_uuid_column(row, 0, kReservationLabel, "lot_id"));
                           VELMORA_TRY(v.quantity, read_decimal_column(row, 1, kReservationLabel, "quantity"));
                           VELMORA_TRY(v.reference_type, row.get_text(2));
                           VELMORA_TRY(v.reference_id, read_uuid_column(row, 3, kReservationLabel, "reference_id"));
                           return v;
                       });
}

// The two ways to close a reservation: give the held quantity back, or take it out of the lot.
enum class Settlement : bool { Release, Confirm };

// Shared by release and confirm. For a lot with 10 remaining and 4 reserved, settling a hold of 3
// leaves 1 reserved either way; a release keeps 10 remaining and a confirm leaves 7.
SqlResult<LotTransaction> settle(Connection& c, const Uuid& id, Settlement how) {
    VELMORA_TRY(OpenLotReservation r, load_open_reservation(c, id));
    const Timestamp now = Timestamp::now();
    // The two statements differ only in the timestamp they set, so the bound values are the same.
    // The reservation is closed before the lot has been checked, so a failure further down counts
    // on the surrounding write being rolled back to reopen it.
    VELMORA_CHECK(run_with(c,
                           how == Settlement::Release ? R"(UPDATE lot_reservations SET released_at = ? WHERE id = ?)"
                                                      : R"(UPDATE lot_reservations SET confirmed_at = ? WHERE id = ?)",
                           now, id));
    // The lot is read on the same connection, so the sums below start from the quantities this
    // write sees.
    VELMORA_TRY(Lot lot, get_lot_in_tx(c, r.lot_id));
    VELMORA_TRY(Decimal reserved, lot_sum(lot.quantity_reserved.checked_sub(r.quantity), "quantity_reserved"));
    // The reserved amount stops at zero: a lot showing 2 reserved that settles a hold of 3 gets 0,
    // not -1.
    if (reserved.is_negative()) reserved = Decimal();
    if (how == Settlement::Release) {
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_reserved = ?, updated_at = ? WHERE id = ?)", reserved,
                               now, lot.id));
    } else {
        // A hold does not guarantee that the stock is still there, because an adjustment looks
        // only at what remains. With 10 remaining, a hold of 4 and then an adjustment of -8, only
        // 2 are left and the confirm is refused.
        if (lot.quantity_remaining < r.quantity) {
            return unexpected_error(
                CommerceError::insufficient_stock(lot.sku, r.quantity.to_string(), lot.quantity_remaining.to_string()));
        }
        VELMORA_TRY(Decimal remaining, lot_sum(lot.quantity_remaining.checked_sub(r.quantity), "quantity_remaining"));
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_reserved = ?, quantity_remaining = ?, updated_at = ?
                                     WHERE id = ?)",
                               reserved, remaining, now, lot.id));
    }
    // Both outcomes are journaled with a negative quantity; the type and the reason tell a release
    // from a consumption.
    return record_lot_transaction(
        c, {.lot_id = r.lot_id,
            .type = how == Settlement::Release ? LotTransactionType::Released : LotTransactionType::Consumed,
            .quantity = r.quantity.negate(),
            .reference_type = std::move(r.reference_type),
            .reference_id = r.reference_id,
            .reason = std::string(how == Settlement::Release ? "Reservation released" : "Reservation confirmed")});
}

}  // namespace

Result<void> LotRepository::release_lot_reservation(const Uuid& reservation_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The journal entry that settle returns is dropped here; only success or failure reaches
        // the caller.
        VELMORA_CHECK(settle(c, reservation_id, Settlement::Release));
        return {};
    });
}

Result<LotTransaction> LotRepository::confirm_lot_reservation(const Uuid& reservation_id) const {
    // The caller gets the consumption entry, whose quantity is the negated size of the hold.
    return immediate_write(pool_, [&](Connection& c) { return settle(c, reservation_id, Settlement::Confirm); });
}

// ---- Transfer, split, merge ----------------------------------------------------------------

namespace {

constexpr std::string_view kSelectLocationQuantity =
    R"(SELECT quantity FROM lot_locations WHERE lot_id = ? AND location_id = ?)";

// The lot's quantity at one location, none when it has no row there.
SqlResult<std::optional<Decimal>> location_quantity(Connection& c, const Uuid& lot_id, std::int32_t location_id) {
    // No row and a row holding 0 are different answers. A location emptied by a transfer keeps its
    // row and reads as 0; one the lot was never placed in reads as none.
    VELMORA_TRY(Statement st, prepare_with(c, kSelectLocationQuantity, lot_id, location_id));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::optional<Decimal>();
    // The view points into memory owned by the statement, so it is parsed before the statement
    // steps again or goes away.
    VELMORA_TRY(std::string_view text, st.get_text_view(0));
    VELMORA_TRY(Decimal quantity, to_sql_result(parse_decimal_value(text, kLocationLabel, "quantity")));
    return std::optional<Decimal>(quantity);
}

// Copies the parent's row inside the database and replaces only the id, number, quantities, notes
// and times. The child therefore shares the parent's status, dates, supplier, orders, cost and
// attributes. The parent's id is the last value bound.
constexpr std::string_view kInsertSplitLot = R"(
    INSERT INTO lots (id, lot_number, sku, status, quantity_produced, quantity_remaining, quantity_reserved,
                      quantity_quarantined, production_date, expiration_date, best_before_date, supplier_lot,
                      supplier_id, work_order_id, purchase_order_id, cost_per_unit, attributes, notes,
                      created_at, updated_at)
    SELECT ?, ?, sku, status, ?, ?, '0', '0', production_date, expiration_date, best_before_date, supplier_lot,
           supplier_id, work_order_id, purchase_order_id, cost_per_unit, attributes, ?, ?, ?
    FROM lots WHERE id = ?)";

// A merged lot starts active with an empty attributes document and names no supplier, work order
// or purchase order, since its sources may differ in them.
constexpr std::string_view kInsertMergedLot = R"(
    INSERT INTO lots (id, lot_number, sku, status, quantity_produced, quantity_remaining, quantity_reserved,
                      quantity_quarantined, production_date, expiration_date, best_before_date, cost_per_unit,
                      attributes, notes, created_at, updated_at)
    VALUES (?, ?, ?, 'active', ?, ?, '0', '0', ?, ?, ?, ?, '{}', ?, ?, ?))";

}  // namespace

Result<LotTransaction> LotRepository::transfer_lot_quantity(const core::TransferLotQuantity& input) const {
    // Zero and negative amounts are refused before a write is opened; a negative one would move
    // stock from the destination to the source.
    if (!input.quantity.is_positive())
        return std::unexpected(CommerceError::validation("Transfer quantity must be positive"));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<LotTransaction> {
        // A transfer moves stock between rows of lot_locations and leaves the lots row alone,
        // because the lot's total does not change.
        const Timestamp now = Timestamp::now();
        const std::string from = std::to_string(input.from_location_id);
        VELMORA_TRY(std::optional<Decimal> source, location_quantity(c, input.lot_id, input.from_location_id));
        if (!source) {
            VELMORA_CHECK(refuse("Lot " + input.lot_id.to_string() + " has no quantity at source location " + from));
        }
        // Moving everything is allowed and leaves the source row at 0; the row is not deleted.
        if (*source < input.quantity) {
            VELMORA_CHECK(refuse("Insufficient quantity at source location " + from + ": requested " +
                                 input.quantity.to_string() + ", available " + source->to_string()));
        }
        VELMORA_TRY(Decimal left, checked_decimal(source->checked_sub(input.quantity), kLocationLabel, "quantity"));
        VELMORA_CHECK(run_with(c, R"(UPDATE lot_locations SET quantity = ?, updated_at = ?
                                     WHERE lot_id = ? AND location_id = ?)",
                               left, now, input.lot_id, input.from_location_id));
        // Read after the source is written, so a move to the same location adds back what it took.
        VELMORA_TRY(std::optional<Decimal> destination, location_quantity(c, input.lot_id, input.to_location_id));
        // A destination without a row simply receives the amount; otherwise it is added to what is
        // there. Moving 3 from a location with 8 to one with 4 leaves 5 and 7. From that location
        // to itself, the 8 becomes 5, is read back as 5 and ends at 8 again.
        Decimal arrived = input.quantity;
        if (destination) {
            VELMORA_TRY(arrived, checked_decimal(destination->checked_add(input.quantity), kLocationLabel, "quantity"));
        }
        // The conflict clause replaces the stored quantity with the sum worked out above instead
        // of adding in SQL, which keeps the arithmetic in exact decimals. It relies on lot_id and
        // location_id being unique together.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO lot_locations (lot_id, location_id, quantity, updated_at)
                                     VALUES (?, ?, ?, ?)
                                     ON CONFLICT(lot_id, location_id) DO UPDATE SET
                                     quantity = excluded.quantity, updated_at = excluded.updated_at)",
                               input.lot_id, input.to_location_id, arrived, now));
        // The quantity is positive here, and the two locations give the direction. The entry
        // refers to the lot itself.
        return record_lot_transaction(c, {.lot_id = input.lot_id,
                                          .type = LotTransactionType::Transferred,
                                          .quantity = input.quantity,
                                          .reference_type = "transfer",
                                          .reference_id = input.lot_id,
                                          .from_location_id = input.from_location_id,
                                          .to_location_id = input.to_location_id,
                                          .reason = input.reason,
                                          .performed_by = input.performed_by});
    });
}

Result<Lot> LotRepository::split_lot(const core::SplitLot& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        // A negative quantity would make a lot of negative size and raise the parent.
        VELMORA_CHECK(refuse_negative(input.quantity));
        VELMORA_TRY(Lot parent, lot_for_change(c, input.parent_lot_id));
        // The whole of what remains may be split off: 5 out of 5 passes and leaves the parent with
        // 0.
        if (parent.quantity_remaining < input.quantity) VELMORA_CHECK(refuse("Insufficient quantity to split"));
        const Uuid child = Uuid::new_v4();
        const std::string number = input.new_lot_number.value_or(parent.lot_number + "-SPLIT");
        const Timestamp now = Timestamp::now();
        std::optional<std::string> notes;
        // The child gets a note only when the caller gives one, prefixed with the parent's number.
        // The parent's own notes are not copied.
        if (input.notes) notes = "Split from " + parent.lot_number + ": " + *input.notes;
        // The quantity is bound twice because the child counts as produced in the size it was
        // split off with, and all of that remains.
        VELMORA_CHECK(
            run_with(c, kInsertSplitLot, child, number, input.quantity, input.quantity, notes, now, now, parent.id));
        VELMORA_TRY(Decimal left, lot_sum(parent.quantity_remaining.checked_sub(input.quantity), "quantity_remaining"));
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET quantity_remaining = ?, updated_at = ? WHERE id = ?)", left, now,
                               parent.id));
        // The split leaves two entries that point at each other: the parent's is negative and
        // names the child, the child's is positive and names the parent. Splitting off 4 writes -4
        // and +4, so the journal's total stays level.
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = parent.id,
                                                 .type = LotTransactionType::Split,
                                                 .quantity = input.quantity.negate(),
                                                 .reference_type = "lot_split",
                                                 .reference_id = child,
                                                 .reason = input.notes}));
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = child,
                                                 .type = LotTransactionType::Received,
                                                 .quantity = input.quantity,
                                                 .reference_type = "lot_split",
                                                 .reference_id = parent.id,
                                                 .reason = "Split from lot " + parent.lot_number}));
        // The child is read back because most of its columns were copied inside the database and
        // exist nowhere in memory.
        return get_lot_in_tx(c, child);
    });
}

// Combines the remaining quantities of two or more lots of one SKU into a new lot and closes the
// sources. Both tests on the list itself run before a write is opened.
Result<Lot> LotRepository::merge_lots(const core::MergeLots& input) const {
    if (input.lot_ids.size() < 2) return std::unexpected(CommerceError::validation("Need at least 2 lots to merge"));
    // A lot listed twice would count its quantity twice and so create stock.
    for (std::size_t i = 1; i < input.lot_ids.size(); ++i) {
        // Searches the entries before position i for the same id; reaching position i means there
        // was none. For A, B, A the search at i = 2 finds the first A and refuses the list.
        const auto first = input.lot_ids.begin();
        if (std::find(first, first + static_cast<std::ptrdiff_t>(i), input.lot_ids[i]) !=
            first + static_cast<std::ptrdiff_t>(i)) {
            return std::unexpected(
                CommerceError::validation("Lot " + input.lot_ids[i].to_string() + " listed more than once"));
        }
    }
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        const Timestamp now = Timestamp::now();
        std::vector<Lot> sources;
        sources.reserve(input.lot_ids.size());
        Decimal total;
        // All sources are loaded and tested before the first row is written, so an unknown lot or
        // a different SKU is refused with nothing changed.
        for (const Uuid& id : input.lot_ids) {
            VELMORA_TRY(std::optional<Lot> lot, load_lot(c, id));
            if (!lot) VELMORA_CHECK(refuse("Lot " + id.to_string() + " not found"));
            // Comparing with the first lot is enough: if each one matches it, they all match each
            // other.
            if (!sources.empty() && lot->sku != sources.front().sku) {
                VELMORA_CHECK(refuse("Cannot merge lots with different SKUs"));
            }
            VELMORA_TRY(total, lot_sum(total.checked_add(lot->quantity_remaining), "quantity_remaining"));
            sources.push_back(std::move(*lot));
        }
        const Uuid merged = Uuid::new_v4();
        // The default number is made from the UTC time down to the second.
        const std::string number =
            input.new_lot_number.value_or("MERGED-" + core::format_utc(Timestamp::now(), "%Y%m%d%H%M%S"));
        // The dates and the unit cost are those of the first lot listed, not of the oldest.
        const Lot& reference = sources.front();
        std::optional<std::string> notes;
        if (input.notes) notes = "Merged lots: " + *input.notes;
        // The total is bound as both produced and remaining, so the new lot looks as if it had
        // been made in that size.
        VELMORA_CHECK(run_with(c, kInsertMergedLot, merged, number, reference.sku, total, total,
                               reference.production_date, reference.expiration_date, reference.best_before_date,
                               reference.cost_per_unit, notes, now, now));
        // The journal amount comes from the copy loaded earlier, which still holds the quantity
        // after the UPDATE has set the row to 0. Merging lots of 4 and 6 writes -4, -6 and, for
        // the new lot, +10.
        for (const Lot& source : sources) {
            VELMORA_CHECK(run_with(c, R"(UPDATE lots SET status = 'consumed', quantity_remaining = '0', updated_at = ?
                                         WHERE id = ?)",
                                   now, source.id));
            VELMORA_CHECK(record_lot_transaction(c, {.lot_id = source.id,
                                                     .type = LotTransactionType::Merged,
                                                     .quantity = source.quantity_remaining.negate(),
                                                     .reference_type = "lot_merge",
                                                     .reference_id = merged,
                                                     .reason = "Merged into lot " + number}));
        }
        // This entry has room for one reference and names the first source. The other sources are
        // found through their own entries, which refer to the merged lot.
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = merged,
                                                 .type = LotTransactionType::Received,
                                                 .quantity = total,
                                                 .reference_type = "lot_merge",
                                                 .reference_id = reference.id,
                                                 .reason = std::string("Created from merge")}));
        return get_lot_in_tx(c, merged);
    });
}

// ---- Quarantine, journal, locations, certificates ------------------------------------------

Result<Lot> LotRepository::quarantine_lot(const Uuid& id, std::string_view reason) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        const Timestamp now = Timestamp::now();
        // An unknown id fails here with the missing-row error, before anything is written.
        VELMORA_TRY(Lot lot, get_lot_in_tx(c, id));
        VELMORA_TRY(const Decimal available, available_of(lot));
        // Only what is available can be set aside: a lot reserved beyond what remains has
        // nothing available and quarantines 0, never a negative quantity. Quarantined again,
        // what is already set aside stays set aside and only what has become available since
        // joins it; replacing it would hand the quarantined stock back as available.
        const Decimal moved = available.is_negative() ? Decimal() : available;
        // With 6 available and 4 already set aside, 6 are moved and 10 end up quarantined. With -2
        // available, nothing is moved and the 4 stay.
        Decimal quarantined = moved;
        if (!lot.quantity_quarantined.is_zero()) {
            VELMORA_TRY(quarantined, lot_sum(lot.quantity_quarantined.checked_add(moved), "quantity_quarantined"));
        }
        // What remains is left as it is, since quarantined stock still exists. The new status is
        // what stops consumption and reservation, because check_can_take accepts only active lots.
        VELMORA_CHECK(run_with(c,
                               R"(UPDATE lots SET status = ?, quantity_quarantined = ?, updated_at = ? WHERE id = ?)",
                               core::lot_status_text(LotStatus::Quarantine), quarantined, now, id));
        // The journal gets the amount moved this time, not the new total, so repeated quarantines
        // add up correctly.
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = id,
                                                 .type = LotTransactionType::Quarantined,
                                                 .quantity = moved,
                                                 .reference_type = "quarantine",
                                                 .reference_id = id,
                                                 .reason = std::string(reason)}));
        return get_lot_in_tx(c, id);
    });
}

Result<Lot> LotRepository::release_quarantine(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Lot> {
        const Timestamp now = Timestamp::now();
        // The old amount has to be read before the update sets it to 0, because the journal entry
        // records it. A lot that does not exist fails at this read, before any write.
        VELMORA_TRY(std::string text,
                    c.query_row(R"(SELECT quantity_quarantined FROM lots WHERE id = ?)", SqlParams{id.to_string()},
                                [](const Statement& row) { return row.get_text(0); }));
        VELMORA_TRY(Decimal quarantined, to_sql_result(parse_decimal_value(text, kLotLabel, "quantity_quarantined")));
        // The release is for the whole quarantined amount; there is no partial release.
        VELMORA_CHECK(run_with(c, R"(UPDATE lots SET status = 'active', quantity_quarantined = '0', updated_at = ?
                                     WHERE id = ?)",
                               now, id));
        VELMORA_CHECK(record_lot_transaction(c, {.lot_id = id,
                                                 .type = LotTransactionType::QuarantineReleased,
                                                 .quantity = quarantined,
                                                 .reference_type = "quarantine_release",
                                                 .reference_id = id,
                                                 .reason = std::string("Released from quarantine")}));
        return get_lot_in_tx(c, id);
    });
}

// Newest entries first. The caller's limit is passed on without a cap.
Result<std::vector<LotTransaction>> LotRepository::get_lot_transactions(const Uuid& lot_id, std::uint32_t limit) const {
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(c, R"(SELECT * FROM lot_transactions WHERE lot_id = ? ORDER BY created_at DESC LIMIT ?)",
                         map_lot_transaction_row, lot_id, limit);
    });
}

Result<std::optional<Decimal>> LotRepository::get_quantity_at_location(const Uuid& lot_id,
                                                                       std::int32_t location_id) const {
    return plain_read(pool_, [&](Connection& c) { return location_quantity(c, lot_id, location_id); });
}

Result<std::vector<LotLocation>> LotRepository::get_lot_locations(const Uuid& lot_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // The columns are listed in the order map_lot_location_row reads them. No order of rows is
        // asked for, so callers should not rely on one.
        return rows_with(c, R"(SELECT lot_id, location_id, quantity, updated_at FROM lot_locations WHERE lot_id = ?)",
                         map_lot_location_row, lot_id);
    });
}

// The id and creation time are set before the write starts, and the certificate is returned as
// built, without a read back.
Result<LotCertificate> LotRepository::add_certificate(const core::CreateLotCertificate& input) const {
    LotCertificate v{.id = Uuid::new_v4(),
                     .lot_id = input.lot_id,
                     .certificate_type = input.certificate_type,
                     .certificate_number = input.certificate_number,
                     .document_url = input.document_url,
                     .issued_by = input.issued_by,
                     .issued_at = input.issued_at,
                     .expires_at = input.expires_at,
                     .notes = input.notes,
                     .created_at = Timestamp::now()};
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<LotCertificate> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO lot_certificates (id, lot_id, certificate_type, certificate_number,
                                      document_url, issued_by, issued_at, expires_at, notes, created_at)
                                      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                               v.id, v.lot_id, core::certificate_type_text(v.certificate_type), v.certificate_number,
                               v.document_url, v.issued_by, v.issued_at, v.expires_at, v.notes, v.created_at));
        return v;
    });
}

Result<std::vector<LotCertificate>> LotRepository::get_certificates(const Uuid& lot_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(c, R"(SELECT * FROM lot_certificates WHERE lot_id = ? ORDER BY created_at DESC)",
                         map_lot_certificate_row, lot_id);
    });
}

Result<void> LotRepository::delete_certificate(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Deleting an id that has no certificate removes nothing and still succeeds.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM lot_certificates WHERE id = ?)", id));
        return {};
    });
}

// ---- Queries, counting, batches ------------------------------------------------------------
// The expiry queries bind the current time as RFC 3339 text, the form the dates are stored in:
// SQLite's datetime('now') has a blank where they have "T" and would keep a lot that expired
// this morning unexpired for the rest of the day.

Result<std::vector<Lot>> LotRepository::get_expiring_lots(std::int32_t days_ahead) const {
    // A cutoff before now admits no lot, however far back it lies: only a cutoff beyond the
    // representable dates is refused.
    if (days_ahead < 0) return std::vector<Lot>{};
    // The clock is read once for both ends of the window, so the cutoff lies exactly the given
    // number of days after the lower bound.
    const Timestamp now = Timestamp::now();
    // The days are widened to 64 bits before multiplying: 30,000 days are 2,592,000,000 seconds,
    // more than a 32-bit integer holds.
    const Timestamp cutoff = now.plus_seconds(static_cast<std::int64_t>(days_ahead) * 86'400);
    if (!core::in_four_digit_years(cutoff))
        return std::unexpected(CommerceError::validation("days_ahead is out of range"));
    return plain_read(pool_, [&](Connection& c) {
        // The cutoff is bound first, then the current time. A lot expiring exactly at the cutoff
        // is included, while one expiring exactly now is left to get_expired_lots, so at a given
        // instant the two lists do not overlap. With 0 days the two bounds meet and nothing
        // matches.
        return rows_with(c, R"(SELECT * FROM lots WHERE status = 'active' AND expiration_date IS NOT NULL
                               AND expiration_date <= ? AND expiration_date > ?
                               ORDER BY expiration_date ASC)",
                         map_lot_row, cutoff, now);
    });
}

Result<std::vector<Lot>> LotRepository::get_expired_lots() const {
    // Lists lots past their date that are still marked active; those already consumed or
    // quarantined do not appear. A lot whose expiry equals the current instant counts as expired.
    const Timestamp now = Timestamp::now();
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(c, R"(SELECT * FROM lots WHERE status = 'active' AND expiration_date IS NOT NULL
                               AND expiration_date <= ? ORDER BY expiration_date ASC)",
                         map_lot_row, now);
    });
}

Result<std::vector<Lot>> LotRepository::get_lots_by_sku(std::string_view sku) const {
    // No limit is set here, so the default page of list_lots applies: at most 100 active lots with
    // stock left, newest first.
    return list_lots({.sku = std::string(sku), .status = LotStatus::Active, .has_remaining = true});
}

// Answers where a lot came from and where it went. The origins come from the order ids on the
// lot's row, the uses from its journal. The lot and its journal are fetched in two separate reads.
Result<core::LotTrace> LotRepository::trace_lot(const Uuid& id) const {
    VELMORA_TRY(std::optional<Lot> found, get_lot(id));
    if (!found) return std::unexpected(CommerceError::not_found());
    core::LotTrace trace{.lot = std::move(*found)};
    // The helper below uses the lot through this reference into the trace, because `found` has
    // been moved from.
    const Lot& lot = trace.lot;
    // An origin carries the quantity produced, not what remains. A lot may have both kinds, the
    // purchase order listed first. A split lot repeats its parent's orders, since the split copies
    // them, and a merged lot has no origin because its insert sets none.
    auto origin = [&](core::LotTraceKind kind, const Uuid& reference) {
        trace.origins.push_back({.kind = kind,
                                 .reference_id = reference,
                                 .lot_number = lot.lot_number,
                                 .quantity = lot.quantity_produced,
                                 .occurred_at = lot.created_at});
    };
    if (lot.purchase_order_id) origin(core::LotTraceKind::PurchaseOrder, *lot.purchase_order_id);
    if (lot.work_order_id) origin(core::LotTraceKind::WorkOrder, *lot.work_order_id);
    // Uses are the consumed and shipped entries, oldest first, and confirmed reservations are
    // among them because settle journals them as consumed. Quantities are passed on with their
    // stored sign, so a consumption of 3 shows as -3. The values are read by position, so the
    // order of the selected columns matters.
    VELMORA_TRY(trace.uses, plain_read(pool_, [&](Connection& c) {
                    return rows_with(
                        c, R"(SELECT transaction_type, reference_type, reference_id, quantity, created_at
                              FROM lot_transactions WHERE lot_id = ? AND transaction_type IN ('consumed', 'shipped')
                              ORDER BY created_at ASC)",
                        [&](const Statement& row) -> SqlResult<core::LotTraceEntry> {
                            core::LotTraceEntry use{.lot_number = lot.lot_number};
                            VELMORA_TRY(std::string reference_type, row.get_text(1));
                            // What kind of use it was is derived from the entry's reference type,
                            // not from its transaction type.
                            use.kind = core::lot_trace_kind_of_reference(reference_type);
                            VELMORA_TRY(use.reference_id, read_uuid_column(row, 2, kTransactionLabel, "reference_id"));
                            VELMORA_TRY(use.quantity, read_decimal_column(row, 3, kTransactionLabel, "quantity"));
                            VELMORA_TRY(use.occurred_at, read_datetime_column(row, 4, kTransactionLabel, "created_at"));
                            return use;
                        },
                        id);
                }));
    return trace;
}

Result<std::int64_t> LotRepository::count_lots(const core::LotFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM lots WHERE 1=1";
    SqlParams params;
    // Each condition is appended together with its value, so the placeholders and the bound values
    // stay in step whichever filters are set.
    if (filter.sku) {
        sql += " AND sku = ?";
        params.emplace_back(*filter.sku);
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::lot_status_text(*filter.status)));
    }
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

// Each item goes through create_lot in a write of its own, so one that fails does not undo those
// stored before it. No limit is put on the number of items.
Result<core::BatchResult<Lot>> LotRepository::create_lots_batch(std::vector<core::CreateLot> items) const {
    return per_item_batch<Lot>(
        items, kNoBatchId, [&](core::CreateLot& item) { return create_lot(std::move(item)); }, BatchSizeLimit::None);
}

// Reads the lots one by one, so the result follows the order of the ids, leaves out unknown ones
// and repeats a lot whose id is repeated. A read that fails ends the whole call with that error.
Result<std::vector<Lot>> LotRepository::get_lots_by_ids(const std::vector<Uuid>& ids) const {
    std::vector<Lot> out;
    for (const Uuid& id : ids) {
        VELMORA_TRY(std::optional<Lot> lot, get_lot(id));
        if (lot) out.push_back(std::move(*lot));
    }
    return out;
}

}  // namespace velmora::db
