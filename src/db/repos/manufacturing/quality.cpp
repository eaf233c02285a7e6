// The SQLite quality store: the column parsers and row readers, then the operations in the
// store's order, each SQL beside the function that runs it.
#include "db/repos/manufacturing/quality.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/models/document_number.hpp"
#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::DefectCode;
using core::Inspection;
using core::InspectionItem;
using core::NonConformance;
using core::QualityHold;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Stores inspections with their items, non-conformance reports, quality holds and defect codes in
// SQLite. Row readers turn columns into typed values and stop at the first column that fails.
// Lists and counts build their WHERE text and its values side by side in Conditions, then run them
// as bound statements. Updates run in a write transaction and read the row back before returning,
// while creates return the value they built in memory. An inspection spans two tables, so its
// reads add the items in a further query, and its completion status is derived from the results
// recorded on those items.
constexpr std::string_view kInspectionLabel = "inspection";
constexpr std::string_view kItemLabel = "inspection_item";
constexpr std::string_view kNcrLabel = "non_conformance";
constexpr std::string_view kHoldLabel = "quality_hold";
constexpr std::string_view kDefectCodeLabel = "defect_code";

// Page size of the hold list when the filter gives none; the inspection and report lists take
// theirs from add_keyset_page instead.
constexpr std::uint32_t kHoldPageLimit = 100;
// Inspections whose items one IN query loads.
constexpr std::size_t kItemChunk = 500;

std::string now_text() { return core::format_rfc3339(Timestamp::now()); }

// The WHERE clause of the lists and counts: "1=1", then each present condition with its values.
struct Conditions {
    // Lets each condition start with AND, and leaves a valid clause that matches every row when no
    // filter is present.
    std::string sql = "1=1";
    SqlParams params;

    // The condition must hold exactly one placeholder, since one value is pushed for it. The value
    // is bound and never becomes part of the SQL text.
    void add(std::string_view condition, std::string value) {
        sql += " AND ";
        sql += condition;
        params.emplace_back(std::move(value));
    }
    template <class T, class Text>
    void add_if(std::string_view condition, const std::optional<T>& value, Text text) {
        // An absent filter adds neither text nor value. The converter may return a view or a
        // reference, so a string of its own is made here for the bound values.
        if (value) add(condition, std::string(text(*value)));
    }
    void add_cursor(const std::optional<core::QualityCursor>& cursor) {
        if (!cursor) return;
        // Selects the rows that come strictly after the cursor in the order created_at DESC, id
        // DESC. For a cursor at time 5 with id "b", a row at time 5 with id "a" and any row at
        // time 4 match; "b" itself and "c" at time 5 do not. Without the id part, rows sharing the
        // cursor's time would be lost between pages.
        sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
        // Pushed twice because the condition names the time in two places, and each placeholder
        // takes its own value.
        params.emplace_back(cursor->created_at);
        params.emplace_back(cursor->created_at);
        params.emplace_back(cursor->id);
    }
    // LIMIT and OFFSET bound as integers: 500 when absent, at most 1000; no offset with a cursor.
    void add_keyset_page(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset, bool has_cursor) {
        // Must be called after the last condition, as it ends the WHERE clause. The id in the
        // order breaks ties between equal times and has to match the comparison in add_cursor, or
        // pages would repeat or skip rows.
        sql += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
        // A limit of 20 stays 20 and one of 5000 becomes 1000. The cap is applied before widening
        // to the 64-bit integer that is bound.
        params.emplace_back(static_cast<std::int64_t>(std::min(limit.value_or(DEFAULT_PAGE_LIMIT), MAX_PAGE_LIMIT)));
        // The cursor already marks where the page starts, so an offset on top would skip rows that
        // no page shows: a cursor with offset 40 binds 0.
        params.emplace_back(static_cast<std::int64_t>(has_cursor ? 0 : offset.value_or(0)));
    }
};

// The converter for filters that are text already. It hands back a reference, so the one copy is
// the string add_if makes.
constexpr auto kSame = [](const std::string& s) -> const std::string& { return s; };
constexpr auto kUuidText = [](const Uuid& id) { return id.to_string(); };
// Gives a time filter as RFC 3339 text. Such texts sort as times only while both sides use the
// same form, so it must agree with how the times are stored.
constexpr auto kTimeText = [](const Timestamp& t) { return core::format_rfc3339(t); };

template <class T, class Map>
SqlResult<std::vector<T>> query_rows(Connection& c, const std::string& sql, const SqlParams& params, Map map) {
    VELMORA_TRY(Statement st, c.prepare(sql));
    VELMORA_CHECK(st.bind_all(params));
    return read_all<NoColumns>(st, [&map](const Statement& row, const NoColumns&) { return map(row); });
}

}  // namespace

// ---- Column parsers and row readers ----------------------------------------------------------

SqlResult<core::Severity> parse_severity_column(std::string_view text, std::string_view table) {
    return require_variant(core::parse_severity(text), core::kSeverityTypeName, table, "severity", text);
}

// Unlike the other variants, this one passes the parser's own error on to the column failure, so
// it does not go through require_variant.
SqlResult<core::NcrStatus> parse_ncr_status_column(std::string_view text) {
    auto status = core::parse_ncr_status(text);
    if (status) return *status;
    return std::unexpected(invalid_column_failure(core::kNcrStatusTypeName, kNcrLabel, "status", text, status.error()));
}

// Fills the inspection without its items, which live in another table; inspection_with_items or
// attach_items adds them. A caller that uses this reader alone gets an empty list even when items
// exist.
SqlResult<Inspection> read_inspection_row(const Statement& row) {
    Inspection v;
    VELMORA_TRY(v.id, uuid_named(row, kInspectionLabel, "id"));
    VELMORA_TRY(v.inspection_number, text_named(row, "inspection_number"));
    VELMORA_TRY(std::string type, text_named(row, "inspection_type"));
    // The text is read first and parsed second, so a missing column and an unknown type are
    // separate failures, and the second carries the stored text.
    VELMORA_TRY(v.inspection_type, require_variant(core::parse_inspection_type(type), core::kInspectionTypeTypeName,
                                                   kInspectionLabel, "inspection_type", type));
    VELMORA_TRY(v.reference_type, text_named(row, "reference_type"));
    VELMORA_TRY(v.reference_id, uuid_named(row, kInspectionLabel, "reference_id"));
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, require_variant(core::parse_inspection_status(status), core::kInspectionStatusTypeName,
                                          kInspectionLabel, "status", status));
    VELMORA_TRY(v.inspector_id, optional_text_named(row, "inspector_id"));
    VELMORA_TRY(v.scheduled_at, optional_datetime_named(row, kInspectionLabel, "scheduled_at"));
    VELMORA_TRY(v.started_at, optional_datetime_named(row, kInspectionLabel, "started_at"));
    VELMORA_TRY(v.completed_at, optional_datetime_named(row, kInspectionLabel, "completed_at"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kInspectionLabel, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kInspectionLabel, "updated_at"));
    return v;
}

// Serves the single-item read, the items of one inspection and the chunked page read, so a change
// to the item columns is made here once.
SqlResult<InspectionItem> read_inspection_item_row(const Statement& row) {
    InspectionItem v;
    VELMORA_TRY(v.id, uuid_named(row, kItemLabel, "id"));
    VELMORA_TRY(v.inspection_id, uuid_named(row, kItemLabel, "inspection_id"));
    VELMORA_TRY(v.sku, text_named(row, "sku"));
    VELMORA_TRY(v.lot_number, optional_text_named(row, "lot_number"));
    VELMORA_TRY(v.serial_number, optional_text_named(row, "serial_number"));
    VELMORA_TRY(v.quantity_inspected, decimal_named(row, kItemLabel, "quantity_inspected"));
    VELMORA_TRY(v.quantity_passed, decimal_named(row, kItemLabel, "quantity_passed"));
    VELMORA_TRY(v.quantity_failed, decimal_named(row, kItemLabel, "quantity_failed"));
    VELMORA_TRY(std::string codes, text_named(row, "defect_codes"));
    // The column holds a JSON array of strings and is required; an item with no defects has '[]',
    // which kInsertItem writes.
    VELMORA_TRY(v.defect_codes, parse_json_string_list_column(codes, kItemLabel, "defect_codes"));
    VELMORA_TRY(std::optional<std::string> measurements, optional_text_named(row, "measurements"));
    // Absent text stays absent, so an item never measured differs from one whose measurements are
    // an empty JSON object.
    VELMORA_TRY(v.measurements, parse_optional_json_column(measurements, kItemLabel, "measurements"));
    VELMORA_TRY(std::string result, text_named(row, "result"));
    VELMORA_TRY(v.result, require_variant(core::parse_inspection_result(result), core::kInspectionResultTypeName,
                                          kItemLabel, "result", result));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kItemLabel, "created_at"));
    return v;
}

SqlResult<NonConformance> map_non_conformance_row(const Statement& row) {
    NonConformance v;
    // The disposition comes first: a report whose disposition is unreadable fails on it.
    VELMORA_TRY(std::optional<std::string> disposition, optional_text_named(row, "disposition"));
    // An absent disposition is normal, since kInsertNcr does not name the column; the field then
    // stays empty and reading goes on.
    if (disposition) {
        VELMORA_TRY(v.disposition, require_variant(core::parse_disposition(*disposition), core::kDispositionTypeName,
                                                   kNcrLabel, "disposition", *disposition));
    }
    VELMORA_TRY(v.id, uuid_named(row, kNcrLabel, "id"));
    VELMORA_TRY(v.ncr_number, text_named(row, "ncr_number"));
    VELMORA_TRY(v.inspection_id, optional_uuid_named(row, kNcrLabel, "inspection_id"));
    VELMORA_TRY(std::string source, text_named(row, "source"));
    VELMORA_TRY(v.source,
                require_variant(core::parse_ncr_source(source), core::kNcrSourceTypeName, kNcrLabel, "source", source));
    VELMORA_TRY(std::string severity, text_named(row, "severity"));
    VELMORA_TRY(v.severity, parse_severity_column(severity, kNcrLabel));
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, parse_ncr_status_column(status));
    VELMORA_TRY(v.sku, text_named(row, "sku"));
    VELMORA_TRY(v.lot_number, optional_text_named(row, "lot_number"));
    VELMORA_TRY(v.serial_number, optional_text_named(row, "serial_number"));
    VELMORA_TRY(v.quantity_affected, decimal_named(row, kNcrLabel, "quantity_affected"));
    VELMORA_TRY(v.description, text_named(row, "description"));
    VELMORA_TRY(v.root_cause, optional_text_named(row, "root_cause"));
    VELMORA_TRY(v.corrective_action, optional_text_named(row, "corrective_action"));
    VELMORA_TRY(v.preventive_action, optional_text_named(row, "preventive_action"));
    VELMORA_TRY(v.disposition_quantity, optional_decimal_named(row, kNcrLabel, "disposition_quantity"));
    VELMORA_TRY(v.assigned_to, optional_text_named(row, "assigned_to"));
    VELMORA_TRY(v.created_at, datetime_named(row, kNcrLabel, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kNcrLabel, "updated_at"));
    VELMORA_TRY(v.closed_at, optional_datetime_named(row, kNcrLabel, "closed_at"));
    return v;
}

// A hold counts as active while released_at is empty. There is no status column, so the reader
// passes the times through and the queries make that choice.
SqlResult<QualityHold> map_quality_hold_row(const Statement& row) {
    QualityHold v;
    VELMORA_TRY(v.id, uuid_named(row, kHoldLabel, "id"));
    VELMORA_TRY(v.sku, text_named(row, "sku"));
    VELMORA_TRY(v.lot_number, optional_text_named(row, "lot_number"));
    VELMORA_TRY(v.serial_number, optional_text_named(row, "serial_number"));
    VELMORA_TRY(v.location_id, optional_int32_named(row, "location_id"));
    VELMORA_TRY(v.quantity_held, decimal_named(row, kHoldLabel, "quantity_held"));
    VELMORA_TRY(v.reason, text_named(row, "reason"));
    VELMORA_TRY(std::string type, text_named(row, "hold_type"));
    VELMORA_TRY(v.hold_type,
                require_variant(core::parse_hold_type(type), core::kHoldTypeTypeName, kHoldLabel, "hold_type", type));
    VELMORA_TRY(v.ncr_id, optional_uuid_named(row, kHoldLabel, "ncr_id"));
    VELMORA_TRY(v.inspection_id, optional_uuid_named(row, kHoldLabel, "inspection_id"));
    VELMORA_TRY(v.placed_by, text_named(row, "placed_by"));
    VELMORA_TRY(v.released_by, optional_text_named(row, "released_by"));
    VELMORA_TRY(v.release_notes, optional_text_named(row, "release_notes"));
    VELMORA_TRY(v.placed_at, datetime_named(row, kHoldLabel, "placed_at"));
    VELMORA_TRY(v.released_at, optional_datetime_named(row, kHoldLabel, "released_at"));
    VELMORA_TRY(v.expires_at, optional_datetime_named(row, kHoldLabel, "expires_at"));
    return v;
}

SqlResult<DefectCode> map_defect_code_row(const Statement& row) {
    DefectCode v;
    VELMORA_TRY(v.id, uuid_named(row, kDefectCodeLabel, "id"));
    VELMORA_TRY(v.code, text_named(row, "code"));
    VELMORA_TRY(v.name, text_named(row, "name"));
    VELMORA_TRY(v.description, optional_text_named(row, "description"));
    VELMORA_TRY(v.category, text_named(row, "category"));
    VELMORA_TRY(std::string severity, text_named(row, "severity"));
    VELMORA_TRY(v.severity, parse_severity_column(severity, kDefectCodeLabel));
    VELMORA_TRY(std::int32_t active, int32_named(row, "is_active"));
    // The flag is an integer in the table: zero reads as inactive and any other number as active.
    // create_defect_code writes 1 and deactivate_defect_code writes 0.
    v.is_active = active != 0;
    VELMORA_TRY(v.created_at, datetime_named(row, kDefectCodeLabel, "created_at"));
    return v;
}

// The query sets no order, so callers should not rely on the sequence of the items. An inspection
// that does not exist gives an empty list, not a failure.
SqlResult<std::vector<InspectionItem>> load_inspection_items(Connection& conn, const Uuid& inspection_id) {
    return rows_with(conn, R"(SELECT * FROM inspection_items WHERE inspection_id = ?)", read_inspection_item_row,
                     inspection_id);
}

namespace {

// Takes the SQL and its one key, so the lookups by id and by number share the same steps. The
// items are always fetched by the id of the row found, whichever key located it.
SqlResult<std::optional<Inspection>> inspection_with_items(Connection& c, std::string_view sql, std::string_view key) {
    VELMORA_TRY(std::optional<Inspection> found, first_row_with(c, sql, read_inspection_row, key));
    // With no inspection there is no id to load items for, so the empty result goes back without a
    // second query.
    if (!found) return found;
    VELMORA_TRY(found->items, load_inspection_items(c, found->id));
    return found;
}

// For use inside writes, where a missing inspection has to fail. It turns the empty result of
// load_inspection into the no-rows failure, which is how an update of an unknown id is noticed.
SqlResult<Inspection> inspection_in_tx(Connection& c, const Uuid& id) { return require_row(load_inspection(c, id)); }

constexpr std::string_view kSelectNcr = R"(SELECT * FROM non_conformances WHERE id = ?)";
constexpr std::string_view kSelectHold = R"(SELECT * FROM quality_holds WHERE id = ?)";

SqlResult<NonConformance> ncr_in_tx(Connection& c, const Uuid& id) {
    return require_row(first_row_with(c, kSelectNcr, map_non_conformance_row, id));
}

// The conditions shared by the inspection list and count, the cursor excepted.
Conditions inspection_conditions(const core::InspectionFilter& f) {
    Conditions w;
    w.add_if("inspection_type = ?", f.inspection_type, core::inspection_type_text);
    w.add_if("status = ?", f.status, core::inspection_status_text);
    w.add_if("reference_type = ?", f.reference_type, kSame);
    w.add_if("reference_id = ?", f.reference_id, kUuidText);
    w.add_if("inspector_id = ?", f.inspector_id, kSame);
    w.add_if("created_at >= ?", f.from_date, kTimeText);
    w.add_if("created_at <= ?", f.to_date, kTimeText);
    return w;
}

// The items of a page of inspections, one IN query per chunk, each attached to its own
// inspection by the stored inspection_id text.
SqlResult<void> attach_items(Connection& c, std::vector<Inspection>& page) {
    std::map<std::string, std::vector<InspectionItem>, std::less<>> by_inspection;
    for (std::size_t start = 0; start < page.size(); start += kItemChunk) {
        // The last chunk may be shorter. It is at least one id long, because the loop ends once
        // start reaches the page size, so the IN list is never empty.
        const std::size_t n = std::min(kItemChunk, page.size() - start);
        SqlParams ids;
        ids.reserve(n);
        for (std::size_t i = start; i < start + n; ++i) ids.emplace_back(page[i].id.to_string());
        // Only the placeholders are joined into the text, one per id; the ids themselves are bound
        // below.
        const std::string sql = "SELECT * FROM inspection_items WHERE inspection_id IN (" + sql_placeholders(n) + ")";
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(ids));
        // Looked up once per statement, so the owner column is then read by position for each row.
        VELMORA_TRY(const int owner, st.column_index("inspection_id"));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            // The key keeps the stored text. The IN condition matched it against the text from
            // to_string, so the lookup after the loop, which uses the same conversion, finds it.
            VELMORA_TRY(std::string key, text_at(st, owner, "inspection_id"));
            VELMORA_TRY(InspectionItem item, read_inspection_item_row(st));
            by_inspection[key].push_back(std::move(item));
        }
    }
    for (Inspection& ins : page) {
        // Runs after all chunks are read. The found list is moved, as each inspection id appears
        // once in the page and its list is needed only once.
        auto it = by_inspection.find(ins.id.to_string());
        if (it != by_inspection.end()) ins.items = std::move(it->second);
    }
    return {};
}

}  // namespace

// Stands outside the unnamed namespace, so other code can load an inspection on a connection it
// already holds, for example within its own transaction. An unknown id gives an empty result, not
// a failure.
SqlResult<std::optional<Inspection>> load_inspection(Connection& conn, const Uuid& id) {
    return inspection_with_items(conn, R"(SELECT * FROM inspections WHERE id = ?)", id.to_string());
}

// ---- Inspections ---------------------------------------------------------------------------

namespace {
constexpr std::string_view kInsertInspection = R"(
    INSERT INTO inspections (id, inspection_number, inspection_type, reference_type, reference_id, status,
                             inspector_id, scheduled_at, notes, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
// Both judged quantities start at '0' and the defect codes as an empty JSON array, written as
// literals. create_inspection returns items built in memory, so the defaults of InspectionItem
// must agree with these literals, or the returned item would differ from a later read.
constexpr std::string_view kInsertItem = R"(
    INSERT INTO inspection_items (id, inspection_id, sku, lot_number, serial_number, quantity_inspected,
                                  quantity_passed, quantity_failed, defect_codes, result, created_at)
    VALUES (?, ?, ?, ?, ?, ?, '0', '0', '[]', ?, ?))";
}  // namespace

// The inspection and its items are inserted in one transaction, so a failed item insert leaves no
// inspection behind with only some of its items. The result is the value built here, not a row
// read back.
Result<Inspection> QualityRepository::create_inspection(core::CreateInspection input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Inspection> {
        Inspection v;
        v.id = Uuid::new_v4();
        v.inspection_number = core::timestamped_document_number("INS-");
        v.inspection_type = input.inspection_type;
        v.reference_type = input.reference_type;
        v.reference_id = input.reference_id;
        v.status = core::InspectionStatus::Pending;
        v.inspector_id = input.inspector_id;
        v.scheduled_at = input.scheduled_at;
        v.notes = input.notes;
        v.created_at = Timestamp::now();
        // Copied instead of asking the clock again, so a new inspection has equal times. The items
        // take the same created_at.
        v.updated_at = v.created_at;
        VELMORA_CHECK(run_with(c, kInsertInspection, v.id, v.inspection_number,
                               core::inspection_type_text(v.inspection_type), v.reference_type, v.reference_id,
                               core::inspection_status_text(v.status), v.inspector_id, v.scheduled_at, v.notes,
                               v.created_at, v.created_at));
        v.items.reserve(input.items.size());
        for (core::CreateInspectionItem& in : input.items) {
            InspectionItem item{.id = Uuid::new_v4(),
                                .inspection_id = v.id,
                                .sku = std::move(in.sku),
                                .lot_number = std::move(in.lot_number),
                                .serial_number = std::move(in.serial_number),
                                .quantity_inspected = in.quantity_inspected,
                                .result = core::InspectionResult::Pending,
                                .created_at = v.created_at};
            VELMORA_CHECK(run_with(c, kInsertItem, item.id, item.inspection_id, item.sku, item.lot_number,
                                   item.serial_number, item.quantity_inspected,
                                   core::inspection_result_text(item.result), item.created_at));
            v.items.push_back(std::move(item));
        }
        return v;
    });
}

Result<std::optional<Inspection>> QualityRepository::get_inspection(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_inspection(c, id); });
}

// Differs from get_inspection only in the key: the number is matched exactly as given, and the
// items come along in the same way.
Result<std::optional<Inspection>> QualityRepository::get_inspection_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return inspection_with_items(c, R"(SELECT * FROM inspections WHERE inspection_number = ?)", number);
    });
}

// Changes columns of the inspection alone. The items are not touched, but they are loaded again
// for the returned value.
Result<Inspection> QualityRepository::update_inspection(const Uuid& id, core::UpdateInspection input) const {
    PartialUpdate update("inspections", now_text());
    if (input.status) update.set("status = ?", std::string(core::inspection_status_text(*input.status)));
    if (input.inspector_id) update.set("inspector_id = ?", std::move(*input.inspector_id));
    if (input.scheduled_at) update.set("scheduled_at = ?", core::format_rfc3339(*input.scheduled_at));
    if (input.notes) update.set("notes = ?", std::move(*input.notes));
    // Comes after the last set, because the id is bound to the placeholder in the WHERE clause,
    // behind the assigned values.
    update.where_id(id);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Inspection> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // Reports an unknown id: the UPDATE then matches no row without failing, and this read
        // gives the no-rows failure.
        return inspection_in_tx(c, id);
    });
}

Result<std::vector<Inspection>> QualityRepository::list_inspections(const core::InspectionFilter& filter) const {
    Conditions w = inspection_conditions(filter);
    // The cursor condition goes in before the page, since the page text starts with ORDER BY and
    // nothing may be added to the WHERE clause after it.
    w.add_cursor(filter.cursor);
    w.add_keyset_page(filter.limit, filter.offset, filter.cursor.has_value());
    const std::string sql = "SELECT * FROM inspections WHERE " + w.sql;
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Inspection>> {
        VELMORA_TRY(std::vector<Inspection> page, query_rows<Inspection>(c, sql, w.params, read_inspection_row));
        // Runs on the same connection, once the page is complete, because the ids of its rows
        // decide which items to load.
        VELMORA_CHECK(attach_items(c, page));
        return page;
    });
}

// The number of deleted rows is not looked at, so an unknown id succeeds. The statement names the
// inspections table only.
Result<void> QualityRepository::delete_inspection(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM inspections WHERE id = ?)", id));
        return {};
    });
}

// Sets the status whatever it was before. One time text is bound twice, so started_at and
// updated_at are equal after the call.
Result<Inspection> QualityRepository::start_inspection(const Uuid& id) const {
    const std::string now = now_text();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Inspection> {
        VELMORA_CHECK(run_with(c, R"(UPDATE inspections SET status = ?, started_at = ?, updated_at = ? WHERE id = ?)",
                               core::inspection_status_text(core::InspectionStatus::InProgress), now, now, id));
        return inspection_in_tx(c, id);
    });
}

// The items are read inside the write lock, so no result recorded meanwhile is missed.
Result<Inspection> QualityRepository::complete_inspection(const Uuid& id) const {
    const std::string now = now_text();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Inspection> {
        // Fails here for an unknown id, before anything is written. The items loaded with the
        // inspection are what the status is derived from.
        VELMORA_TRY(Inspection current, inspection_in_tx(c, id));
        const core::InspectionStatus status = core::derive_completion_status(current.items);
        VELMORA_CHECK(run_with(c, R"(UPDATE inspections SET status = ?, completed_at = ?, updated_at = ? WHERE id = ?)",
                               core::inspection_status_text(status), now, now, id));
        // A second read is needed, because the first copy still has the old status and times.
        return inspection_in_tx(c, id);
    });
}

namespace {

// Lets a rule of the store end a transaction through the same failure path as an SQLite error
// while keeping its validation text for the caller.
SqlResult<void> refuse(std::string text) { return unexpected_error(CommerceError::validation(std::move(text))); }

// Each result column is assigned, so recording an item again replaces the earlier result and does
// not add to it: 4 passed, then 6 passed, leaves 6.
constexpr std::string_view kUpdateItemResult = R"(
    UPDATE inspection_items SET quantity_passed = ?, quantity_failed = ?, result = ?, defect_codes = ?,
                                measurements = ?, notes = ?
    WHERE id = ?)";
// Finds the inspection through the item, since the caller passes only the item id.
constexpr std::string_view kTouchItemInspection = R"(
    UPDATE inspections SET updated_at = ? WHERE id = (SELECT inspection_id FROM inspection_items WHERE id = ?))";

}  // namespace

// Checks one item's result against the inspected quantity and stores it. The inspection gets a new
// updated_at but keeps its status; complete_inspection later derives that from the items.
Result<InspectionItem> QualityRepository::record_item_result(core::RecordInspectionResult input) const {
    // Checked apart from the sum, because a negative part could hide an excess: 12 passed and -2
    // failed add up to 10 and would fit an inspected quantity of 10.
    if (input.quantity_passed.is_negative() || input.quantity_failed.is_negative()) {
        return std::unexpected(CommerceError::validation("Inspection passed/failed quantities must not be negative"));
    }
    const std::string now = now_text();
    const std::string codes = json_string_list_text(input.defect_codes);
    std::optional<std::string> measurements;
    // Absent measurements are kept apart from JSON content: nothing is dumped and an empty
    // optional is bound.
    if (input.measurements) measurements = core::json::dump(*input.measurements);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<InspectionItem> {
        // Read inside the transaction, so the limit is the one in force when the result is
        // written. An unknown item ends here with the no-rows failure.
        VELMORA_TRY(std::string stored, c.query_row(R"(SELECT quantity_inspected FROM inspection_items WHERE id = ?)",
                                                    SqlParams{input.item_id.to_string()}, [](const Statement& row) {
                                                        return text_at(row, 0, "quantity_inspected");
                                                    }));
        VELMORA_TRY(Decimal inspected, parse_decimal_column(stored, kItemLabel, "quantity_inspected"));
        // The checked addition yields no value when the sum cannot be represented, so an
        // overflowing pair is refused before it can be compared.
        auto judged = input.quantity_passed.checked_add(input.quantity_failed);
        if (!judged) {
            // refuse returns an error each time, so the lambda ends here and the sum is read below
            // only when it exists.
            VELMORA_CHECK(refuse("Inspection passed/failed quantities exceed the supported decimal range"));
        }
        // The sum may be smaller, which leaves part of the quantity unjudged. With 10 inspected, 7
        // passed and 3 failed is accepted, 7 and 2 as well, but 7 and 4 is refused.
        if (*judged > inspected) {
            VELMORA_CHECK(refuse("Inspection result exceeds inspected quantity: " + input.quantity_passed.to_string() +
                                 " passed + " + input.quantity_failed.to_string() + " failed > " +
                                 inspected.to_string() + " inspected"));
        }
        VELMORA_CHECK(run_with(c, kUpdateItemResult, input.quantity_passed, input.quantity_failed,
                               core::inspection_result_text(input.result), codes, measurements, input.notes,
                               input.item_id));
        // Shares the transaction with the item update, so the inspection's updated_at cannot move
        // without the result, nor the result without it.
        VELMORA_CHECK(run_with(c, kTouchItemInspection, now, input.item_id));
        return require_row(first_row_with(c, R"(SELECT * FROM inspection_items WHERE id = ?)", read_inspection_item_row,
                                          input.item_id));
    });
}

Result<std::vector<InspectionItem>> QualityRepository::get_inspection_items(const Uuid& inspection_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_inspection_items(c, inspection_id); });
}

// Cursor, limit and offset are ignored, so the count covers all pages: with 45 matches and a limit
// of 20, the list returns 20 rows and the count is 45.
Result<std::int64_t> QualityRepository::count_inspections(const core::InspectionFilter& filter) const {
    const Conditions w = inspection_conditions(filter);
    const std::string sql = "SELECT COUNT(*) FROM inspections WHERE " + w.sql;
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, w.params); });
}

// ---- Non-conformance reports ---------------------------------------------------------------

namespace {
constexpr std::string_view kInsertNcr = R"(
    INSERT INTO non_conformances (id, ncr_number, inspection_id, source, severity, status, sku, lot_number,
                                  serial_number, quantity_affected, description, assigned_to, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
}  // namespace

// The report is built once, before the transaction, so its id, number and time do not depend on
// how often the lambda runs. The same value is returned without reading the row back.
Result<NonConformance> QualityRepository::create_ncr(core::CreateNonConformance input) const {
    NonConformance v{.id = Uuid::new_v4(),
                     .ncr_number = core::timestamped_document_number("NCR-"),
                     .inspection_id = input.inspection_id,
                     .source = input.source,
                     .severity = input.severity,
                     .status = core::NcrStatus::Open,
                     .sku = std::move(input.sku),
                     .lot_number = std::move(input.lot_number),
                     .serial_number = std::move(input.serial_number),
                     .quantity_affected = input.quantity_affected,
                     .description = std::move(input.description),
                     .assigned_to = std::move(input.assigned_to),
                     .created_at = Timestamp::now()};
    v.updated_at = v.created_at;
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<NonConformance> {
        // The arguments follow the column order of kInsertNcr, and created_at is bound twice so
        // that updated_at starts equal to it.
        VELMORA_CHECK(run_with(c, kInsertNcr, v.id, v.ncr_number, v.inspection_id, core::ncr_source_text(v.source),
                               core::severity_text(v.severity), core::ncr_status_text(v.status), v.sku, v.lot_number,
                               v.serial_number, v.quantity_affected, v.description, v.assigned_to, v.created_at,
                               v.created_at));
        return v;
    });
}

Result<std::optional<NonConformance>> QualityRepository::get_ncr(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kSelectNcr, map_non_conformance_row, id); });
}

Result<std::optional<NonConformance>> QualityRepository::get_ncr_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, R"(SELECT * FROM non_conformances WHERE ncr_number = ?)", map_non_conformance_row,
                              number);
    });
}

// Absent fields keep their stored values, so this call can replace a text but has no way to clear
// one back to absent. A status set here is written as given, without a look at the current one.
Result<NonConformance> QualityRepository::update_ncr(const Uuid& id, core::UpdateNonConformance input) const {
    PartialUpdate update("non_conformances", now_text());
    if (input.status) update.set("status = ?", std::string(core::ncr_status_text(*input.status)));
    if (input.severity) update.set("severity = ?", std::string(core::severity_text(*input.severity)));
    if (input.root_cause) update.set("root_cause = ?", std::move(*input.root_cause));
    if (input.corrective_action) update.set("corrective_action = ?", std::move(*input.corrective_action));
    if (input.preventive_action) update.set("preventive_action = ?", std::move(*input.preventive_action));
    if (input.disposition) update.set("disposition = ?", std::string(core::disposition_text(*input.disposition)));
    if (input.disposition_quantity) update.set("disposition_quantity = ?", input.disposition_quantity->to_string());
    if (input.assigned_to) update.set("assigned_to = ?", std::move(*input.assigned_to));
    update.where_id(id);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<NonConformance> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        return ncr_in_tx(c, id);
    });
}

// Takes the same page and cursor rules as the inspection list, but needs a single query, as a
// report has no child rows to attach.
Result<std::vector<NonConformance>> QualityRepository::list_ncrs(const core::NonConformanceFilter& filter) const {
    Conditions w;
    w.add_if("source = ?", filter.source, core::ncr_source_text);
    w.add_if("severity = ?", filter.severity, core::severity_text);
    w.add_if("status = ?", filter.status, core::ncr_status_text);
    w.add_if("sku = ?", filter.sku, kSame);
    w.add_if("lot_number = ?", filter.lot_number, kSame);
    w.add_if("assigned_to = ?", filter.assigned_to, kSame);
    w.add_if("created_at >= ?", filter.from_date, kTimeText);
    w.add_if("created_at <= ?", filter.to_date, kTimeText);
    w.add_cursor(filter.cursor);
    w.add_keyset_page(filter.limit, filter.offset, filter.cursor.has_value());
    const std::string sql = "SELECT * FROM non_conformances WHERE " + w.sql;
    return plain_read(
        pool_, [&](Connection& c) { return query_rows<NonConformance>(c, sql, w.params, map_non_conformance_row); });
}

// The one method here that writes closed_at, with the same time text as updated_at. The reread
// makes an unknown id fail.
Result<NonConformance> QualityRepository::close_ncr(const Uuid& id) const {
    const std::string now = now_text();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<NonConformance> {
        VELMORA_CHECK(run_with(c,
                               R"(UPDATE non_conformances SET status = ?, closed_at = ?, updated_at = ? WHERE id = ?)",
                               core::ncr_status_text(core::NcrStatus::Closed), now, now, id));
        return ncr_in_tx(c, id);
    });
}

// Leaves closed_at alone, so a cancelled report can be told from a closed one by its time as well
// as its status.
Result<NonConformance> QualityRepository::cancel_ncr(const Uuid& id) const {
    const std::string now = now_text();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<NonConformance> {
        VELMORA_CHECK(run_with(c, R"(UPDATE non_conformances SET status = ?, updated_at = ? WHERE id = ?)",
                               core::ncr_status_text(core::NcrStatus::Cancelled), now, id));
        return ncr_in_tx(c, id);
    });
}

// The count names its conditions in an order of its own (status before source).
Result<std::int64_t> QualityRepository::count_ncrs(const core::NonConformanceFilter& filter) const {
    Conditions w;
    w.add_if("status = ?", filter.status, core::ncr_status_text);
    w.add_if("severity = ?", filter.severity, core::severity_text);
    w.add_if("source = ?", filter.source, core::ncr_source_text);
    w.add_if("sku = ?", filter.sku, kSame);
    w.add_if("lot_number = ?", filter.lot_number, kSame);
    w.add_if("assigned_to = ?", filter.assigned_to, kSame);
    w.add_if("created_at >= ?", filter.from_date, kTimeText);
    w.add_if("created_at <= ?", filter.to_date, kTimeText);
    const std::string sql = "SELECT COUNT(*) FROM non_conformances WHERE " + w.sql;
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, w.params); });
}

// ---- Quality holds -------------------------------------------------------------------------

namespace {
constexpr std::string_view kInsertHold = R"(
    INSERT INTO quality_holds (id, sku, lot_number, serial_number, location_id, quantity_held, reason, hold_type,
                               ncr_id, inspection_id, placed_by, placed_at, expires_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
}  // namespace

Result<QualityHold> QualityRepository::create_hold(core::CreateQualityHold input) const {
    // Runs before an id is made or the database is used. Zero is accepted.
    VELMORA_CHECK(core::validate_not_negative("quantity_held", input.quantity_held));
    QualityHold v{.id = Uuid::new_v4(),
                  .sku = std::move(input.sku),
                  .lot_number = std::move(input.lot_number),
                  .serial_number = std::move(input.serial_number),
                  .location_id = input.location_id,
                  .quantity_held = input.quantity_held,
                  .reason = std::move(input.reason),
                  .hold_type = input.hold_type,
                  .ncr_id = input.ncr_id,
                  .inspection_id = input.inspection_id,
                  .placed_by = std::move(input.placed_by),
                  .placed_at = Timestamp::now(),
                  .expires_at = input.expires_at};
    // Only the insert is inside the transaction, and it copies from the finished value, so the
    // same hold is written on any attempt and then returned.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<QualityHold> {
        VELMORA_CHECK(run_with(c, kInsertHold, v.id, v.sku, v.lot_number, v.serial_number, v.location_id,
                               v.quantity_held, v.reason, core::hold_type_text(v.hold_type), v.ncr_id, v.inspection_id,
                               v.placed_by, v.placed_at, v.expires_at));
        return v;
    });
}

Result<std::optional<QualityHold>> QualityRepository::get_hold(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kSelectHold, map_quality_hold_row, id); });
}

Result<std::vector<QualityHold>> QualityRepository::list_holds(const core::QualityHoldFilter& filter) const {
    Conditions w;
    w.add_if("sku = ?", filter.sku, kSame);
    w.add_if("lot_number = ?", filter.lot_number, kSame);
    w.add_if("hold_type = ?", filter.hold_type, core::hold_type_text);
    // Written by hand because add binds text, while the location is an integer. The condition and
    // its value are still added together to keep the positions in step.
    if (filter.location_id) {
        w.sql += " AND location_id = ?";
        w.params.emplace_back(static_cast<std::int64_t>(*filter.location_id));
    }
    // False means the same as absent: released and active holds are both listed. The choice rests
    // on released_at alone, and expires_at is not consulted.
    if (filter.active_only.value_or(false)) w.sql += " AND released_at IS NULL";
    w.sql += " ORDER BY placed_at DESC LIMIT ? OFFSET ?";
    // Holds are paged by limit and offset without a cursor. A given limit is used as it stands and
    // an absent one becomes 100.
    w.params.emplace_back(static_cast<std::int64_t>(filter.limit.value_or(kHoldPageLimit)));
    w.params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));
    const std::string sql = "SELECT * FROM quality_holds WHERE " + w.sql;
    return plain_read(pool_,
                      [&](Connection& c) { return query_rows<QualityHold>(c, sql, w.params, map_quality_hold_row); });
}

// Releasing fills three columns and keeps the row, so the hold stays in the full list and drops
// out of the active ones. The reread gives the no-rows failure for an unknown id.
Result<QualityHold> QualityRepository::release_hold(const Uuid& id, core::ReleaseQualityHold input) const {
    const std::string now = now_text();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<QualityHold> {
        VELMORA_CHECK(
            run_with(c, R"(UPDATE quality_holds SET released_by = ?, release_notes = ?, released_at = ? WHERE id = ?)",
                     input.released_by, input.release_notes, now, id));
        return require_row(first_row_with(c, kSelectHold, map_quality_hold_row, id));
    });
}

// Goes through list_holds with no limit set, so it returns at most 100 holds, newest first.
Result<std::vector<QualityHold>> QualityRepository::get_active_holds_for_sku(std::string_view sku) const {
    return list_holds({.sku = std::string(sku), .active_only = true});
}

// Matches the lot number alone, across SKUs, with the same default page of 100.
Result<std::vector<QualityHold>> QualityRepository::get_active_holds_for_lot(std::string_view lot_number) const {
    return list_holds({.lot_number = std::string(lot_number), .active_only = true});
}

// Uses the same test for active as list_holds but no page, so it can exceed the length of a list
// made with the default limit.
Result<std::int64_t> QualityRepository::count_active_holds() const {
    return plain_read(pool_, [&](Connection& c) {
        return count_rows(c, "SELECT COUNT(*) FROM quality_holds WHERE released_at IS NULL", {});
    });
}

// ---- Defect codes --------------------------------------------------------------------------

Result<DefectCode> QualityRepository::create_defect_code(core::CreateDefectCode input) const {
    // is_active is set here and as the literal 1 in the INSERT. The two must agree, because this
    // value is returned without reading the row.
    DefectCode v{.id = Uuid::new_v4(),
                 .code = std::move(input.code),
                 .name = std::move(input.name),
                 .description = std::move(input.description),
                 .category = std::move(input.category),
                 .severity = input.severity,
                 .is_active = true,
                 .created_at = Timestamp::now()};
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<DefectCode> {
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO defect_codes (id, code, name, description, category, severity, is_active, created_at)
            VALUES (?, ?, ?, ?, ?, ?, 1, ?))",
                               v.id, v.code, v.name, v.description, v.category, core::severity_text(v.severity),
                               v.created_at));
        return v;
    });
}

// Does not look at is_active, so a deactivated code can still be looked up by a record that
// mentions it.
Result<std::optional<DefectCode>> QualityRepository::get_defect_code_by_code(std::string_view code) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, R"(SELECT * FROM defect_codes WHERE code = ?)", map_defect_code_row, code);
    });
}

Result<std::vector<DefectCode>> QualityRepository::list_defect_codes(const std::optional<std::string>& category) const {
    return plain_read(pool_, [&](Connection& c) {
        // Both branches list active codes only, sorted by code. They are separate fixed
        // statements, so no SQL has to be put together at run time.
        if (category) {
            return rows_with(c, R"(SELECT * FROM defect_codes WHERE category = ? AND is_active = 1 ORDER BY code)",
                             map_defect_code_row, *category);
        }
        return rows_with(c, R"(SELECT * FROM defect_codes WHERE is_active = 1 ORDER BY code)", map_defect_code_row);
    });
}

// Keeps the row and clears the flag, which hides the code from list_defect_codes only. Repeating
// the call, or giving an unknown id, succeeds.
Result<void> QualityRepository::deactivate_defect_code(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(UPDATE defect_codes SET is_active = 0 WHERE id = ?)", id));
        return {};
    });
}

// ---- The Python layer's steps --------------------------------------------------------------

Result<std::vector<Inspection>> list_inspections(const CommerceBackend& backend, const core::InspectionFilter& filter) {
    return backend.quality()->list_inspections(filter);
}

// Adds no rule of its own; the conditions and paging come from the repository's list_ncrs.
Result<std::vector<NonConformance>> list_ncrs(const CommerceBackend& backend,
                                              const core::NonConformanceFilter& filter) {
    return backend.quality()->list_ncrs(filter);
}

}  // namespace velmora::db
