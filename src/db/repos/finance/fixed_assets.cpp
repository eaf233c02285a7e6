// The SQLite fixed-asset register: the row readers, the register operations, the status routine
// and the depreciation schedule with its posting, each SQL beside its operation.
#include "db/repos/finance/fixed_assets.hpp"

#include <string>
#include <utility>

#include "core/models/document_number.hpp"
#include "core/models/finance/general_ledger.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::DepreciationEntry;
using core::DepreciationEntryStatus;
using core::DepreciationSchedule;
using core::FixedAsset;
using core::FixedAssetStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Stores fixed assets and their depreciation entries in two SQLite tables and carries an asset
// from registration to disposal. Row readers find columns by name and turn each row into a record,
// for single reads and lists alike. A change runs in one write transaction that checks the current
// state, writes, and in most cases reads the asset back. Depreciation has a fixed order:
// generate_schedule writes the entries first, then a posting marks some of them posted, moves the
// asset's running total and may add a ledger entry.
constexpr std::string_view kAssetTable = "fixed_asset";
// Both names are labels for error messages. The SQL spells out the real tables, fixed_assets and
// fixed_asset_depreciation_entries, so changing a label does not change a query.
constexpr std::string_view kEntryTable = "depreciation_entry";

}  // namespace

// ---- Columns and rows ------------------------------------------------------------------------

SqlResult<core::FixedAssetCategory> parse_category_column(std::string_view text) {
    // The original text travels along with the parse result, so a failure can show the stored
    // value together with its table and column.
    return require_variant(core::parse_fixed_asset_category(text), core::kFixedAssetCategoryTypeName, kAssetTable,
                           "category", text);
}

SqlResult<FixedAssetStatus> parse_asset_status_column(std::string_view text) {
    return require_variant(core::parse_fixed_asset_status(text), core::kFixedAssetStatusTypeName, kAssetTable,
                           "status", text);
}

SqlResult<core::DepreciationMethod> parse_depreciation_method_column(std::string_view text) {
    // The method is stored as JSON text, written by create through depreciation_method_to_json, so
    // it needs a JSON parser here and not the plain variant check used for category and status.
    // The parser's own error is passed on in the failure.
    auto method = core::parse_depreciation_method_json(text);
    if (!method) return std::unexpected(invalid_json_failure(kAssetTable, "depreciation_method", text, method.error()));
    return *method;
}

namespace {

SqlResult<DepreciationEntryStatus> parse_entry_status_column(std::string_view text) {
    return require_variant(core::parse_depreciation_entry_status(text), core::kDepreciationEntryStatusTypeName,
                           kEntryTable, "status", text);
}

// The position of each column in a result, found by name. This lets the queries use SELECT *
// whatever the column order, and one set of positions can serve every row of a result.
struct AssetColumns {
    int id, asset_number, name, description, category, acquisition_date, acquisition_cost, salvage_value,
        useful_life_months, depreciation_method, status, in_service_date, location_id, asset_account_id,
        accumulated_depreciation_account_id, depreciation_expense_account_id, accumulated_depreciation, currency,
        disposal_date, disposal_proceeds, disposal_book_value, disposal_gain_loss, disposal_notes, created_at,
        updated_at;

    // A new column needs its position here and its read in read_asset. If it is written too, it
    // also needs a place in the INSERT or UPDATE lists, which bind by position and not by name.
    explicit AssetColumns(const ColumnLookup& c)
        : id(c.find("id")), asset_number(c.find("asset_number")), name(c.find("name")),
          description(c.find("description")), category(c.find("category")),
          acquisition_date(c.find("acquisition_date")), acquisition_cost(c.find("acquisition_cost")),
          salvage_value(c.find("salvage_value")), useful_life_months(c.find("useful_life_months")),
          depreciation_method(c.find("depreciation_method")), status(c.find("status")),
          in_service_date(c.find("in_service_date")), location_id(c.find("location_id")),
          asset_account_id(c.find("asset_account_id")),
          accumulated_depreciation_account_id(c.find("accumulated_depreciation_account_id")),
          depreciation_expense_account_id(c.find("depreciation_expense_account_id")),
          accumulated_depreciation(c.find("accumulated_depreciation")), currency(c.find("currency")),
          disposal_date(c.find("disposal_date")), disposal_proceeds(c.find("disposal_proceeds")),
          disposal_book_value(c.find("disposal_book_value")), disposal_gain_loss(c.find("disposal_gain_loss")),
          disposal_notes(c.find("disposal_notes")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// A disposal amount column: NULL reads as the empty text, so it fails as an invalid decimal.
SqlResult<Decimal> disposal_amount_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string> text, optional_text_at(row, index, column));
    return parse_decimal_column(text.value_or(std::string()), kAssetTable, column);
}

// The disposal date decides whether there is a disposal at all. Once it is set, the three amounts
// must be readable decimals, while the notes may still be NULL.
SqlResult<std::optional<core::AssetDisposal>> read_disposal(const Statement& row, const AssetColumns& c) {
    VELMORA_TRY(std::optional<std::string> date, optional_text_at(row, c.disposal_date, "disposal_date"));
    // Without a date the other disposal columns are not looked at, so an asset still on the books
    // reads cleanly with them NULL.
    if (!date) return std::optional<core::AssetDisposal>();
    core::AssetDisposal d;
    VELMORA_TRY(d.disposal_date, parse_date_column(*date, kAssetTable, "disposal_date"));
    VELMORA_TRY(d.proceeds, disposal_amount_at(row, c.disposal_proceeds, "disposal_proceeds"));
    VELMORA_TRY(d.book_value_at_disposal, disposal_amount_at(row, c.disposal_book_value, "disposal_book_value"));
    VELMORA_TRY(d.gain_loss, disposal_amount_at(row, c.disposal_gain_loss, "disposal_gain_loss"));
    VELMORA_TRY(d.notes, optional_text_at(row, c.disposal_notes, "disposal_notes"));
    return std::optional<core::AssetDisposal>(std::move(d));
}

// Fields are read one after another and the first bad one ends the read, so a row with several bad
// columns reports only the earliest in this order, the disposal columns coming first.
SqlResult<FixedAsset> read_asset(const Statement& row, const AssetColumns& c) {
    FixedAsset a;
    VELMORA_TRY(a.disposal, read_disposal(row, c));
    VELMORA_TRY(std::optional<std::string> in_service, optional_text_at(row, c.in_service_date, "in_service_date"));
    // NULL leaves the date empty, as for a draft asset; only a text that is present has to parse.
    if (in_service) {
        VELMORA_TRY(a.in_service_date, parse_date_column(*in_service, kAssetTable, "in_service_date"));
    }
    VELMORA_TRY(a.id, uuid_at(row, c.id, kAssetTable, "id"));
    VELMORA_TRY(a.asset_number, text_at(row, c.asset_number, "asset_number"));
    VELMORA_TRY(a.name, text_at(row, c.name, "name"));
    VELMORA_TRY(a.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(a.category, parse_text_at(row, c.category, "category", parse_category_column));
    VELMORA_TRY(a.acquisition_date, date_at(row, c.acquisition_date, kAssetTable, "acquisition_date"));
    VELMORA_TRY(a.acquisition_cost, decimal_at(row, c.acquisition_cost, kAssetTable, "acquisition_cost"));
    VELMORA_TRY(a.salvage_value, decimal_at(row, c.salvage_value, kAssetTable, "salvage_value"));
    VELMORA_TRY(a.useful_life_months, uint32_at(row, c.useful_life_months, "useful_life_months"));
    VELMORA_TRY(a.depreciation_method,
                parse_text_at(row, c.depreciation_method, "depreciation_method", parse_depreciation_method_column));
    VELMORA_TRY(a.status, parse_text_at(row, c.status, "status", parse_asset_status_column));
    VELMORA_TRY(a.location_id, optional_uuid_at(row, c.location_id, kAssetTable, "location_id"));
    VELMORA_TRY(a.asset_account_id, optional_uuid_at(row, c.asset_account_id, kAssetTable, "asset_account_id"));
    VELMORA_TRY(a.accumulated_depreciation_account_id,
                optional_uuid_at(row, c.accumulated_depreciation_account_id, kAssetTable,
                                 "accumulated_depreciation_account_id"));
    VELMORA_TRY(a.depreciation_expense_account_id,
                optional_uuid_at(row, c.depreciation_expense_account_id, kAssetTable,
                                 "depreciation_expense_account_id"));
    VELMORA_TRY(a.accumulated_depreciation,
                decimal_at(row, c.accumulated_depreciation, kAssetTable, "accumulated_depreciation"));
    VELMORA_TRY(a.currency, currency_code_at(row, c.currency, kAssetTable));
    VELMORA_TRY(a.created_at, datetime_at(row, c.created_at, kAssetTable, "created_at"));
    VELMORA_TRY(a.updated_at, datetime_at(row, c.updated_at, kAssetTable, "updated_at"));
    return a;
}

// The positions for one depreciation entry. The asset's id is left out because the record does not
// carry it; the queries here already select by asset.
struct EntryColumns {
    int period, amount, accumulated, book_value, status;
    explicit EntryColumns(const ColumnLookup& c)
        : period(c.find("period")), amount(c.find("amount")), accumulated(c.find("accumulated")),
          book_value(c.find("book_value")), status(c.find("status")) {}
};

SqlResult<DepreciationEntry> read_entry(const Statement& row, const EntryColumns& c) {
    DepreciationEntry e;
    VELMORA_TRY(e.period, uint32_at(row, c.period, "period"));
    VELMORA_TRY(e.amount, decimal_at(row, c.amount, kEntryTable, "amount"));
    VELMORA_TRY(e.accumulated, decimal_at(row, c.accumulated, kEntryTable, "accumulated"));
    VELMORA_TRY(e.book_value, decimal_at(row, c.book_value, kEntryTable, "book_value"));
    VELMORA_TRY(e.status, parse_text_at(row, c.status, "status", parse_entry_status_column));
    return e;
}

constexpr std::string_view kSelectAsset = R"(SELECT * FROM fixed_assets WHERE id = ?)";
// The order by period matters to callers: get_schedule hands the entries on exactly as they
// arrive.
constexpr std::string_view kSelectEntries =
    R"(SELECT * FROM fixed_asset_depreciation_entries WHERE asset_id = ? ORDER BY period)";

}  // namespace

// Looks the columns up again on each call, which suits a single row in the caller's hands. The
// list queries here go through read_all with the column struct instead.
SqlResult<FixedAsset> read_fixed_asset_row(const Statement& row) {
    return read_asset(row, AssetColumns(ColumnLookup(row)));
}

SqlResult<DepreciationEntry> read_depreciation_entry_row(const Statement& row) {
    return read_entry(row, EntryColumns(ColumnLookup(row)));
}

// Makes a missing asset an error, where get returns an empty optional. The transactions below use
// it twice: as the opening read, so an unknown id stops them before any write, and as the
// read-back of what was written.
SqlResult<FixedAsset> fetch_fixed_asset(Connection& conn, const Uuid& id) {
    return require_row(read_first<AssetColumns>(conn, kSelectAsset, read_asset, id));
}

// The asset itself is not checked, so an unknown id and an asset without a schedule both give an
// empty list.
SqlResult<std::vector<DepreciationEntry>> fetch_depreciation_entries(Connection& conn, const Uuid& id) {
    return read_all<EntryColumns>(conn, kSelectEntries, read_entry, id);
}

// ---- Register --------------------------------------------------------------------------------

namespace {

// The accumulated depreciation is the literal '0', so the 20 columns take 19 bound values. The
// disposal columns are not listed, since a new asset has no disposal to record.
constexpr std::string_view kInsertAsset = R"(
    INSERT INTO fixed_assets (id, asset_number, name, description, category, acquisition_date, acquisition_cost,
                              salvage_value, useful_life_months, depreciation_method, status, in_service_date,
                              location_id, asset_account_id, accumulated_depreciation_account_id,
                              depreciation_expense_account_id, accumulated_depreciation, currency, created_at,
                              updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0', ?, ?, ?))";

}  // namespace

Result<FixedAsset> FixedAssetRepository::create(const core::CreateFixedAsset& in) const {
    // Checked before the transaction is opened, so refused input never takes the write lock.
    VELMORA_CHECK(core::validate_create_fixed_asset(in));
    const Uuid id = Uuid::new_v4();
    // One clock reading serves created_at and updated_at, so the two are equal until the first
    // change.
    const Timestamp now = Timestamp::now();
    // value_or evaluates its argument in either case, so a document number is generated even when
    // the caller gave one, and is then dropped.
    const std::string number = in.asset_number.value_or(core::timestamped_document_number("FA-"));
    // Only the presence of the date counts, not whether it has been reached. An asset created with
    // one starts in service and can be depreciated once it has a schedule; one without it starts
    // as a draft and needs place_in_service.
    const FixedAssetStatus status = in.in_service_date ? FixedAssetStatus::InService : FixedAssetStatus::Draft;
    const std::string method = core::depreciation_method_to_json(in.depreciation_method);
    const primitives::CurrencyCode currency = in.currency.value_or(primitives::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FixedAsset> {
        VELMORA_CHECK(run_with(c, kInsertAsset, id, number, in.name, in.description,
                               core::fixed_asset_category_text(in.category), in.acquisition_date, in.acquisition_cost,
                               in.salvage_value, in.useful_life_months, method, core::fixed_asset_status_text(status),
                               in.in_service_date, in.location_id, in.asset_account_id,
                               in.accumulated_depreciation_account_id, in.depreciation_expense_account_id, currency,
                               now, now));
        // Read back inside the transaction, so the caller gets the values as stored, and a row
        // that cannot be read fails the creation before it is committed.
        return fetch_fixed_asset(c, id);
    });
}

Result<std::optional<FixedAsset>> FixedAssetRepository::get(const Uuid& id) const {
    // An unknown id is not an error here: it gives an empty optional.
    return plain_read(pool_, [&](Connection& c) { return read_first<AssetColumns>(c, kSelectAsset, read_asset, id); });
}

Result<std::vector<FixedAsset>> FixedAssetRepository::list(const core::FixedAssetFilter& f, RowScope scope) const {
    // The always-true condition lets each filter below append its own AND without knowing whether
    // it is the first.
    std::string sql = "SELECT * FROM fixed_assets WHERE 1=1";
    SqlParams params;
    // Adds a condition and its first value together, which keeps placeholders and parameters in
    // step. A piece with more than one placeholder must have its remaining values pushed straight
    // after the call, in the order they appear.
    auto text = [&](std::string_view piece, std::string value) {
        sql += piece;
        params.emplace_back(std::move(value));
    };
    if (f.category) text(" AND category = ?", std::string(core::fixed_asset_category_text(*f.category)));
    if (f.status) text(" AND status = ?", std::string(core::fixed_asset_status_text(*f.status)));
    if (f.location_id) text(" AND location_id = ?", f.location_id->to_string());
    // Both date bounds are inclusive, so giving the same day twice selects the assets acquired on
    // that day.
    if (f.acquired_from) text(" AND acquisition_date >= ?", f.acquired_from->to_string());
    if (f.acquired_to) text(" AND acquisition_date <= ?", f.acquired_to->to_string());
    if (f.search) {
        // The pattern is built for literal text and pairs with the ESCAPE clause below, so a
        // percent sign or underscore in the search matches itself. A pattern that cannot be built
        // returns its error before any connection is used.
        VELMORA_TRY(const std::string pattern, like_pattern("search", *f.search, LikeText::Literal));
        text(R"( AND (name LIKE ? ESCAPE '\' OR asset_number LIKE ? ESCAPE '\'))", pattern);
        // The piece above has two placeholders, one for the name and one for the asset number, so
        // the same pattern is bound a second time.
        params.emplace_back(pattern);
    }
    if (f.cursor) {
        // Continues strictly after the last row of the previous page, in the descending order used
        // below. The id breaks ties: after a row with time 5 and id b comes time 5 with id a, then
        // time 4. Without it, rows sharing a creation time could be skipped or repeated.
        text(" AND (created_at < ? OR (created_at = ? AND id < ?))", f.cursor->created_at);
        params.emplace_back(f.cursor->created_at);
        params.emplace_back(f.cursor->id);
    }
    // Must stay the same order as the cursor condition assumes, with the id as second key, or
    // pages would no longer join up.
    sql += " ORDER BY created_at DESC, id DESC";
    // A cursor already marks where the page starts, so the offset is dropped when one is given;
    // applying both would skip rows after the cursor.
    append_pagination(sql, f.limit, f.cursor ? std::nullopt : f.offset, scope);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<FixedAsset>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        return read_all<AssetColumns>(st, read_asset);
    });
}

Result<FixedAsset> FixedAssetRepository::update(const Uuid& id, const core::UpdateFixedAsset& in) const {
    VELMORA_CHECK(core::validate_update_fixed_asset(in));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FixedAsset> {
        // Supplies both the status to check and the values kept for fields the caller left out.
        // Being in the same transaction as the write, it cannot put back a value that another
        // writer changed in between.
        VELMORA_TRY(FixedAsset a, fetch_fixed_asset(c, id));
        // These two states are final for editing: the stored book value and gain or loss were
        // worked out from the asset as it was.
        if (a.status == FixedAssetStatus::Disposed || a.status == FixedAssetStatus::WrittenOff) {
            return unexpected_error(CommerceError::conflict("disposed or written-off assets cannot be updated"));
        }
        // For columns that may be NULL: a field left out keeps the stored value, so NULL is
        // written only where nothing was stored before.
        auto pick = [](const auto& given, const auto& stored) { return given ? given : stored; };
        // Every editable column is written each time, changed or not. Status, acquisition date and
        // cost, method and currency are not among them. Setting in_service_date here does not
        // change the status, and existing depreciation entries stay as they were generated; a new
        // salvage value or useful life reaches them only through generate_schedule.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE fixed_assets SET name = ?, description = ?, category = ?, salvage_value = ?,
                  useful_life_months = ?, in_service_date = ?, location_id = ?, asset_account_id = ?,
                  accumulated_depreciation_account_id = ?, depreciation_expense_account_id = ?, updated_at = ?
                  WHERE id = ?)",
            in.name.value_or(a.name), pick(in.description, a.description),
            core::fixed_asset_category_text(in.category.value_or(a.category)), in.salvage_value.value_or(a.salvage_value),
            in.useful_life_months.value_or(a.useful_life_months), pick(in.in_service_date, a.in_service_date),
            pick(in.location_id, a.location_id), pick(in.asset_account_id, a.asset_account_id),
            pick(in.accumulated_depreciation_account_id, a.accumulated_depreciation_account_id),
            pick(in.depreciation_expense_account_id, a.depreciation_expense_account_id), now, id));
        return fetch_fixed_asset(c, id);
    });
}

// ---- Status ----------------------------------------------------------------------------------

namespace {

// The read, the transition check and the write of one status change, in one transaction so the
// status checked is the one replaced.
Result<FixedAsset> transition_asset_status(const ConnectionPool& pool, const Uuid& id, FixedAssetStatus target,
                                           core::Date date, std::optional<Decimal> proceeds,
                                           const std::optional<std::string>& notes) {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool, [&](Connection& c) -> SqlResult<FixedAsset> {
        VELMORA_TRY(FixedAsset a, fetch_fixed_asset(c, id));
        // Which moves are allowed is decided in the core model, so this routine holds no list of
        // its own. A refused move names both states in the message and writes nothing.
        if (!core::fixed_asset_transition_allowed(a.status, target)) {
            return unexpected_error(CommerceError::conflict(
                "fixed asset cannot transition from " + std::string(core::fixed_asset_status_text(a.status)) +
                " to " + std::string(core::fixed_asset_status_text(target))));
        }
        // Placing in service touches only the status and its date, so it returns here, before the
        // disposal figures are worked out.
        if (target == FixedAssetStatus::InService) {
            VELMORA_CHECK(run_with(
                c, R"(UPDATE fixed_assets SET status = 'in_service', in_service_date = ?, updated_at = ? WHERE id = ?)",
                date, now, id));
            return fetch_fixed_asset(c, id);
        }
        // No proceeds count as 0.
        const Decimal paid = proceeds.value_or(Decimal());
        // Book value is what has not been depreciated yet: a cost of 1000 with 600 accumulated
        // leaves 400. The accumulated figure covers posted entries only, so scheduled ones do not
        // lower it.
        VELMORA_TRY(Decimal book,
                    checked_decimal(a.acquisition_cost.checked_sub(a.accumulated_depreciation), kAssetTable,
                                    "disposal_book_value"));
        // Positive is a gain and negative a loss. On a book value of 400, proceeds of 450 give 50,
        // proceeds of 300 give -100, and a write-off gives -400.
        VELMORA_TRY(Decimal gain_loss, checked_decimal(paid.checked_sub(book), kAssetTable, "disposal_gain_loss"));
        // Disposal and write-off share this statement and differ only in the status and the
        // proceeds. Setting disposal_date is what makes the row readers return a disposal record
        // for the asset afterwards.
        VELMORA_CHECK(run_with(c, R"(UPDATE fixed_assets SET status = ?, disposal_date = ?, disposal_proceeds = ?,
                                     disposal_book_value = ?, disposal_gain_loss = ?, disposal_notes = ?,
                                     updated_at = ? WHERE id = ?)",
                               core::fixed_asset_status_text(target), date, paid, book, gain_loss, notes, now, id));
        return fetch_fixed_asset(c, id);
    });
}

}  // namespace

Result<FixedAsset> FixedAssetRepository::place_in_service(const Uuid& id, core::Date date) const {
    return transition_asset_status(pool_, id, FixedAssetStatus::InService, date, std::nullopt, std::nullopt);
}

Result<FixedAsset> FixedAssetRepository::dispose(const Uuid& id, core::Date date, const Decimal& proceeds,
                                                 std::optional<std::string> notes) const {
    // Refused before the transaction starts. Zero is accepted, for an asset given away or scrapped
    // for nothing.
    if (proceeds.is_negative()) return std::unexpected(CommerceError::validation("proceeds must be non-negative"));
    return transition_asset_status(pool_, id, FixedAssetStatus::Disposed, date, proceeds, notes);
}

Result<FixedAsset> FixedAssetRepository::write_off(const Uuid& id, core::Date date,
                                                   std::optional<std::string> notes) const {
    // A write-off is a disposal with proceeds of 0, so the whole remaining book value becomes the
    // loss.
    return transition_asset_status(pool_, id, FixedAssetStatus::WrittenOff, date, Decimal(), notes);
}

// ---- Depreciation ----------------------------------------------------------------------------

Result<DepreciationSchedule> FixedAssetRepository::generate_schedule(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<DepreciationSchedule> {
        VELMORA_TRY(FixedAsset a, fetch_fixed_asset(c, id));
        // Counted in the same transaction as the DELETE below, so no entry can become posted
        // between the check and the removal.
        VELMORA_TRY(std::int64_t posted,
                    c.query_row(R"(SELECT COUNT(*) FROM fixed_asset_depreciation_entries
                                   WHERE asset_id = ? AND status = 'posted')",
                                SqlParams{id.to_string()}, [](const Statement& row) { return row.get_int64(0); }));
        // One posted entry is enough to refuse, because the rewrite would erase the record behind
        // the asset's accumulated depreciation. A schedule whose entries are all still scheduled
        // can be generated again as often as needed.
        if (posted > 0) {
            return unexpected_error(
                CommerceError::conflict("cannot regenerate a schedule with posted depreciation entries"));
        }
        // Worked out before anything is deleted, from the asset just read, so it uses the current
        // cost, salvage value and useful life.
        auto entries = core::compute_depreciation_schedule(a);
        // Overflow is told apart first, since it is a fault of the numbers and names the amount
        // column. The remaining faults fall through to the next check, which reports that the
        // asset does not suit a time-based schedule.
        if (!entries && entries.error() == core::ScheduleFault::Overflow) {
            return unexpected_error(decimal_overflow_error(kEntryTable, "amount"));
        }
        if (!entries) {
            return unexpected_error(
                CommerceError::validation("cannot generate a time-based depreciation schedule for this asset"));
        }
        // Old entries go before the new ones come in, so a shorter schedule leaves no leftover
        // periods behind. Both happen in one transaction: if an insert fails, the previous
        // schedule is still there.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM fixed_asset_depreciation_entries WHERE asset_id = ?)", id));
        for (const DepreciationEntry& e : *entries) {
            VELMORA_CHECK(run_with(c, R"(INSERT INTO fixed_asset_depreciation_entries
                                         (asset_id, period, amount, accumulated, book_value, status)
                                         VALUES (?, ?, ?, ?, ?, ?))",
                                   id, e.period, e.amount, e.accumulated, e.book_value,
                                   core::depreciation_entry_status_text(e.status)));
        }
        // The entries are moved only now, after the loop has stored them. The total is taken from
        // the asset here, whereas get_schedule adds up the stored entries.
        return DepreciationSchedule{.asset_id = id,
                                    .method = a.depreciation_method,
                                    .entries = std::move(*entries),
                                    .total_depreciation = *core::asset_amount_difference(a)};
    });
}

Result<std::optional<DepreciationSchedule>> FixedAssetRepository::get_schedule(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<DepreciationSchedule>> {
        VELMORA_TRY(std::optional<FixedAsset> a, read_first<AssetColumns>(c, kSelectAsset, read_asset, id));
        // An unknown asset and, below, an asset without entries both give an empty optional, so a
        // caller cannot tell them apart from this result.
        if (!a) return std::optional<DepreciationSchedule>();
        VELMORA_TRY(std::vector<DepreciationEntry> entries, fetch_depreciation_entries(c, id));
        if (entries.empty()) return std::optional<DepreciationSchedule>();
        // Sums all entries, posted and scheduled alike, so it is the depreciation over the whole
        // schedule and not the part booked so far: three entries of 300 with one posted still give
        // 900.
        Decimal total;
        for (const DepreciationEntry& e : entries) {
            VELMORA_TRY(total, checked_decimal(total.checked_add(e.amount), kEntryTable, "amount"));
        }
        return std::optional<DepreciationSchedule>(DepreciationSchedule{
            .asset_id = id, .method = a->depreciation_method, .entries = std::move(entries), .total_depreciation = total});
    });
}

namespace {

// The asset's own account, or the active posting account of the sub-type with the lowest number.
SqlResult<Uuid> resolve_depreciation_account(Connection& c, const std::optional<Uuid>& on_asset,
                                             core::GlAccountSubType sub_type) {
    // An account set on the asset wins and is returned without a look at the chart of accounts.
    if (on_asset) return *on_asset;
    // Only active accounts that accept postings qualify, and one row is enough since only the
    // first is used.
    VELMORA_TRY(std::vector<core::GlAccount> accounts,
                list_accounts_on(c, core::GlAccountFilter{.account_sub_type = sub_type,
                                                          .status = core::GlAccountStatus::Active,
                                                          .is_posting = true,
                                                          .limit = 1}));
    // The error comes up through the posting's transaction, so the entries marked posted before it
    // are undone as well.
    if (accounts.empty()) {
        return unexpected_error(CommerceError::validation("auto-post depreciation requires a " +
                                                          std::string(core::gl_account_sub_type_text(sub_type)) +
                                                          " account on the asset or in the chart of accounts"));
    }
    return accounts.front().id;
}

// The ledger side of a posting, on the posting's own connection and transaction: an entry the
// ledger refuses takes the posting back with it.
SqlResult<void> book_depreciation(Connection& c, const FixedAsset& asset, const Decimal& total, std::uint32_t first,
                                  std::uint32_t last, core::Date entry_date) {
    VELMORA_TRY(std::optional<core::AutoPostingConfig> config, get_auto_posting_config_on(c));
    // Three cases end here with success and no ledger entry: no configuration, automatic posting
    // switched off, or a total that is not above zero. The depreciation itself still stands.
    if (!config || !config->auto_post_depreciation || !total.is_positive()) return {};
    // The accounts are looked up only after the switch was checked, so a store that does not post
    // automatically needs none of them.
    VELMORA_TRY(Uuid expense, resolve_depreciation_account(c, asset.depreciation_expense_account_id,
                                                           core::GlAccountSubType::DepreciationExpense));
    VELMORA_TRY(Uuid accumulated, resolve_depreciation_account(c, asset.accumulated_depreciation_account_id,
                                                               core::GlAccountSubType::AccumulatedDepreciation));
    // A single period reads "period 4", a run reads "periods 4-6". Only the first and last numbers
    // are used.
    const std::string periods = first == last ? "period " + std::to_string(first)
                                              : "periods " + std::to_string(first) + "-" + std::to_string(last);
    // One journal entry covers the whole posting, however many periods it has. It debits the
    // expense account and credits accumulated depreciation with the same total, so it balances:
    // three periods of 100 give 300 on each side. The source type and id lead back from the ledger
    // to the asset.
    core::CreateJournalEntry entry{
        .entry_date = entry_date,
        .description = "Depreciation " + asset.asset_number + " " + periods,
        .entry_type = core::JournalEntryType::Standard,
        .source_document_type = std::string("fixed_asset_depreciation"),
        .source_document_id = asset.id,
        .auto_post = true,
        .lines = {{.account_id = expense,
                   .description = std::string("Depreciation Expense"),
                   .debit_amount = total,
                   .credit_amount = Decimal()},
                  {.account_id = accumulated,
                   .description = std::string("Accumulated Depreciation"),
                   .debit_amount = Decimal(),
                   .credit_amount = total}}};
    VELMORA_CHECK(create_journal_entry_in_tx(c, entry));
    return {};
}

}  // namespace

namespace {

// Posts `due` (scheduled entries of `a`, by period, at least one) on the posting's own
// transaction: each becomes posted, the asset takes the last one's running total and, once that
// reaches cost - salvage, is fully depreciated; the ledger entry follows.
SqlResult<DepreciationPosting> post_entries(Connection& c, const FixedAsset& a,
                                            const std::vector<DepreciationEntry>& due, core::Date booked_on,
                                            const Timestamp& now) {
    // Adds up the amounts of this posting for the ledger and the result. The asset's own figure
    // does not come from this sum but from the last entry's running total.
    Decimal total;
    for (const DepreciationEntry& e : due) {
        VELMORA_CHECK(run_with(
            c, R"(UPDATE fixed_asset_depreciation_entries SET status = 'posted' WHERE asset_id = ? AND period = ?)",
            a.id, e.period));
        VELMORA_TRY(total, checked_decimal(total.checked_add(e.amount), kEntryTable, "amount"));
    }
    // Needs a non-empty list in period order, which both callers ensure. The running total
    // replaces the asset's figure and is not added to it: posting periods 4 to 6 with running
    // totals 400, 500 and 600 sets the asset to 600, while total is 300.
    const Decimal& accumulated = due.back().accumulated;
    // Taken from the asset as it is now, so a salvage value changed after the schedule was
    // generated counts here.
    VELMORA_TRY(Decimal depreciable,
                checked_decimal(a.acquisition_cost.checked_sub(a.salvage_value), kAssetTable, "salvage_value"));
    // With a cost of 1000 and a salvage value of 100 the limit is 900: a running total of 600
    // keeps the asset in service, 900 makes it fully depreciated. From then on
    // fetch_depreciating_asset refuses further postings.
    const FixedAssetStatus status =
        accumulated >= depreciable ? FixedAssetStatus::FullyDepreciated : FixedAssetStatus::InService;
    VELMORA_CHECK(
        run_with(c, R"(UPDATE fixed_assets SET accumulated_depreciation = ?, status = ?, updated_at = ? WHERE id = ?)",
                 accumulated, core::fixed_asset_status_text(status), now, a.id));
    // An error from the ledger side leaves through this check and fails the transaction, so
    // entries, asset and ledger change together or not at all.
    VELMORA_CHECK(book_depreciation(c, a, total, due.front().period, due.back().period, booked_on));
    // Read into a new variable because a must keep the values from before the posting; its
    // accumulated depreciation becomes accumulated_before in the result.
    VELMORA_TRY(FixedAsset after, fetch_fixed_asset(c, a.id));
    return DepreciationPosting{.asset = std::move(after),
                               .count = static_cast<std::uint32_t>(due.size()),
                               .total = total,
                               .accumulated_before = a.accumulated_depreciation};
}

// The asset, refused unless in service: only such an asset depreciates.
SqlResult<FixedAsset> fetch_depreciating_asset(Connection& c, const Uuid& id) {
    VELMORA_TRY(FixedAsset a, fetch_fixed_asset(c, id));
    // Draft, fully depreciated, disposed and written-off assets are all refused with the same
    // message. The check shares the transaction with the posting, so the status cannot change
    // between them.
    if (a.status != FixedAssetStatus::InService) {
        return unexpected_error(CommerceError::conflict("depreciation can only be posted for in-service assets"));
    }
    return a;
}

}  // namespace

Result<DepreciationPosting> FixedAssetRepository::post_scheduled_depreciation(
    const Uuid& id, std::uint32_t periods, std::optional<core::Date> entry_date) const {
    // Without this check a zero would become LIMIT 0, find nothing, and be reported as a schedule
    // with no entries left.
    if (periods == 0) return std::unexpected(CommerceError::validation("periods must be positive"));
    const Timestamp now = Timestamp::now();
    // Without a given date the booking date comes from the same clock reading as updated_at, so
    // the two cannot fall on different days.
    const core::Date booked_on = entry_date.value_or(now.date());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<DepreciationPosting> {
        VELMORA_TRY(FixedAsset a, fetch_depreciating_asset(c, id));
        // Takes the earliest scheduled entries, at most as many as asked for. A request for 12
        // with 3 left posts those 3 and returns a count of 3.
        VELMORA_TRY(std::vector<DepreciationEntry> due,
                    read_all<EntryColumns>(c, R"(SELECT * FROM fixed_asset_depreciation_entries
                                                 WHERE asset_id = ? AND status = 'scheduled' ORDER BY period LIMIT ?)",
                                           read_entry, id, periods));
        // Nothing left to post is a conflict for a caller who asked for a number of periods. It
        // also guards post_entries, which reads the first and last entry.
        if (due.empty()) {
            return unexpected_error(CommerceError::conflict("no scheduled depreciation entries remain to post"));
        }
        return post_entries(c, a, due, booked_on, now);
    });
}

Result<FixedAsset> FixedAssetRepository::post_depreciation(const Uuid& id, std::uint32_t periods,
                                                           std::optional<core::Date> entry_date) const {
    // The same posting for callers that need only the asset; the count, the total and the earlier
    // accumulated figure are dropped.
    VELMORA_TRY(DepreciationPosting posting, post_scheduled_depreciation(id, periods, entry_date));
    // A member of a local is not moved by a plain return, so the move is needed to avoid copying
    // the asset.
    return std::move(posting.asset);
}

Result<DepreciationPosting> FixedAssetRepository::post_due_depreciation(const Uuid& id, core::Date through) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<DepreciationPosting> {
        VELMORA_TRY(FixedAsset a, fetch_depreciating_asset(c, id));
        // Reads all scheduled entries without a limit, because whether one is due is worked out
        // from the asset and the entry together and not from a stored column.
        VELMORA_TRY(std::vector<DepreciationEntry> scheduled,
                    read_all<EntryColumns>(c, R"(SELECT * FROM fixed_asset_depreciation_entries
                                                 WHERE asset_id = ? AND status = 'scheduled' ORDER BY period)",
                                           read_entry, id));
        // Drops what is not yet due on the given day. The rest keep their period order, which
        // post_entries relies on to take the last one's running total.
        std::erase_if(scheduled, [&](const DepreciationEntry& e) { return !core::depreciation_entry_due(a, e, through); });
        // Nothing due is a success here, unlike in post_scheduled_depreciation, so a regular run
        // can be repeated for the same day. The asset comes back unchanged and nothing is written.
        if (scheduled.empty()) {
            // Copied out first because the initialisers below run in order: the asset is moved
            // away before accumulated_before is set.
            const Decimal before = a.accumulated_depreciation;
            return DepreciationPosting{.asset = std::move(a), .accumulated_before = before};
        }
        // The ledger entry carries the day up to which depreciation was asked for, not today's
        // date, so a late run still books on that day.
        return post_entries(c, a, scheduled, through, now);
    });
}

}  // namespace velmora::db
