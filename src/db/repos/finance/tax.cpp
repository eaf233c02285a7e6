// The SQLite store of the tax domain and the tax calculation, with the SQL of each operation
// beside it.
#include "db/repos/finance/tax.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Date;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;
namespace json = core::json;

namespace {

// These labels go into the column failures that the parsers and row readers return. The first
// three are singular while the SQL names the tables in the plural (tax_jurisdictions, tax_rates,
// tax_exemptions), so they can't be spliced into a statement.
constexpr std::string_view kJurisdictionTable = "tax_jurisdiction";
constexpr std::string_view kRateTable = "tax_rate";
constexpr std::string_view kExemptionTable = "tax_exemption";
constexpr std::string_view kSettingsTable = "tax_settings";

// Type labels for the failure raised when a stored enumeration word is not recognised. They are
// plain text, so renaming an enum in core neither changes them nor breaks the build.
constexpr std::string_view kLevelType = "velmora_core::models::tax::JurisdictionLevel";
constexpr std::string_view kTaxTypeType = "velmora_core::models::tax::TaxType";
constexpr std::string_view kCategoryType = "velmora_core::models::tax::ProductTaxCategory";
constexpr std::string_view kMethodType = "velmora_core::models::tax::TaxCalculationMethod";
constexpr std::string_view kExemptionType = "velmora_core::models::tax::ExemptionType";
constexpr std::string_view kCompoundType = "velmora_core::models::tax::TaxCompoundMethod";

// Flags are stored as integers. Any non-zero value reads as true, so 1 and 2 both mean set, and a
// failed read of the integer is passed on instead of becoming false.
SqlResult<bool> flag_at(const Statement& row, int index) {
    VELMORA_TRY(std::int32_t v, read_int32_column(row, index));
    return v != 0;
}

// A JSON array of strings without blanks, in the given order, duplicates kept.
template <class T, class Text>
std::string string_array_json(const std::vector<T>& values, Text text) {
    // The writer appends to `out`, so the string must outlive it and is complete only after
    // end_array. An empty vector still gives an empty array, not an empty string, and the row
    // readers parse that back as an empty list.
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const T& v : values) w.string(text(v));
    w.end_array();
    return out;
}

}  // namespace

// ---- Stored enumeration words ----------------------------------------------------------------

SqlResult<core::JurisdictionLevel> parse_jurisdiction_level_column(std::string_view text) {
    // An unknown word is a failure that carries the offending text, not a default level. One such
    // word therefore fails the whole row being read, and with it a listing that contains the row.
    if (auto v = core::parse_jurisdiction_level(text)) return *v;
    return std::unexpected(invalid_column_failure(kLevelType, kJurisdictionTable, "level", text,
                                                  "Unknown jurisdiction level: " + std::string(text)));
}

SqlResult<core::TaxType> parse_tax_type_column(std::string_view text) {
    return require_variant(core::parse_tax_type(text), kTaxTypeType, kRateTable, "tax_type", text);
}

// The table and column are parameters because category words are stored in three places: the
// category of a rate, the list of an exemption and the default in the settings. The failure then
// points at the column that held the bad word.
SqlResult<core::ProductTaxCategory> parse_product_category_column(std::string_view text, std::string_view table,
                                                                  std::string_view column) {
    return require_variant(core::parse_product_category(text), kCategoryType, table, column, text);
}

SqlResult<core::ExemptionType> parse_exemption_type_column(std::string_view text) {
    if (auto v = core::parse_exemption_type(text)) return *v;
    return std::unexpected(invalid_column_failure(kExemptionType, kExemptionTable, "exemption_type", text,
                                                  "Unknown exemption type: " + std::string(text)));
}

SqlResult<core::TaxCompoundMethod> parse_compound_method_column(std::string_view text) {
    if (auto v = core::parse_compound_method(text)) return *v;
    return std::unexpected(invalid_column_failure(kCompoundType, kSettingsTable, "compound_method", text,
                                                  "Unknown tax compound method: " + std::string(text)));
}

SqlResult<std::optional<Date>> parse_optional_date_column(std::optional<std::string_view> text,
                                                          std::string_view table, std::string_view column) {
    // NULL and an empty string both mean that no date is set. Any other text must parse as a date,
    // and a malformed one fails the row rather than reading as an open end.
    if (!text || text->empty()) return std::optional<Date>();
    VELMORA_TRY(Date d, parse_date_column(*text, table, column));
    return std::optional<Date>(d);
}

// ---- Row readers -------------------------------------------------------------------------------

SqlResult<core::TaxJurisdiction> read_tax_jurisdiction_row(const Statement& row) {
    // Columns are read by position, so the indexes must match the order of
    // kTaxJurisdictionColumns, from which kSelectJurisdiction is built. Adding or moving a column
    // there means renumbering here, since nothing checks names at run time. The first column that
    // fails ends the read, and the half-filled record is dropped.
    constexpr std::string_view t = kJurisdictionTable;
    core::TaxJurisdiction j;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(j.id, parse_uuid_column(id, t, "id"));
    VELMORA_TRY(std::optional<std::string_view> parent, row.get_optional_text_view(1));
    VELMORA_TRY(j.parent_id, parse_optional_uuid_column(parent, t, "parent_id"));
    VELMORA_TRY(j.name, row.get_text(2));
    VELMORA_TRY(j.code, row.get_text(3));
    VELMORA_TRY(std::string_view level, row.get_text_view(4));
    VELMORA_TRY(j.level, parse_jurisdiction_level_column(level));
    VELMORA_TRY(j.country_code, row.get_text(5));
    VELMORA_TRY(j.state_code, row.get_optional_text(6));
    VELMORA_TRY(j.county, row.get_optional_text(7));
    VELMORA_TRY(j.city, row.get_optional_text(8));
    VELMORA_TRY(std::string_view postal, row.get_text_view(9));
    VELMORA_TRY(j.postal_codes, parse_json_string_list_column(postal, t, "postal_codes"));
    VELMORA_TRY(j.active, flag_at(row, 10));
    VELMORA_TRY(std::string_view created, row.get_text_view(11));
    VELMORA_TRY(j.created_at, parse_datetime_column(created, t, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(12));
    VELMORA_TRY(j.updated_at, parse_datetime_column(updated, t, "updated_at"));
    return j;
}

// Positions follow kTaxRateColumns. Rates, thresholds and the fixed amount are held as text and
// parsed into Decimal, so they never pass through a binary floating-point value. The optional ones
// stay unset when the column holds NULL, and Accumulator::apply relies on that to tell "no
// threshold" from a threshold of zero.
SqlResult<core::TaxRate> read_tax_rate_row(const Statement& row) {
    constexpr std::string_view t = kRateTable;
    core::TaxRate r;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(r.id, parse_uuid_column(id, t, "id"));
    VELMORA_TRY(std::string_view jurisdiction, row.get_text_view(1));
    VELMORA_TRY(r.jurisdiction_id, parse_uuid_column(jurisdiction, t, "jurisdiction_id"));
    VELMORA_TRY(std::string_view tax_type, row.get_text_view(2));
    VELMORA_TRY(r.tax_type, parse_tax_type_column(tax_type));
    VELMORA_TRY(std::string_view category, row.get_text_view(3));
    VELMORA_TRY(r.product_category, parse_product_category_column(category, t, "product_category"));
    VELMORA_TRY(std::string_view rate, row.get_text_view(4));
    VELMORA_TRY(r.rate, parse_decimal_column(rate, t, "rate"));
    VELMORA_TRY(r.name, row.get_text(5));
    VELMORA_TRY(r.description, row.get_optional_text(6));
    VELMORA_TRY(r.is_compound, flag_at(row, 7));
    VELMORA_TRY(r.priority, read_int32_column(row, 8));
    VELMORA_TRY(std::optional<std::string_view> min, row.get_optional_text_view(9));
    VELMORA_TRY(r.threshold_min, parse_optional_decimal_column(min, t, "threshold_min"));
    VELMORA_TRY(std::optional<std::string_view> max, row.get_optional_text_view(10));
    VELMORA_TRY(r.threshold_max, parse_optional_decimal_column(max, t, "threshold_max"));
    VELMORA_TRY(std::optional<std::string_view> fixed, row.get_optional_text_view(11));
    VELMORA_TRY(r.fixed_amount, parse_optional_decimal_column(fixed, t, "fixed_amount"));
    VELMORA_TRY(std::string_view from, row.get_text_view(12));
    VELMORA_TRY(r.effective_from, parse_date_column(from, t, "effective_from"));
    VELMORA_TRY(std::optional<std::string_view> to, row.get_optional_text_view(13));
    VELMORA_TRY(r.effective_to, parse_optional_date_column(to, t, "effective_to"));
    VELMORA_TRY(r.active, flag_at(row, 14));
    VELMORA_TRY(std::string_view created, row.get_text_view(15));
    VELMORA_TRY(r.created_at, parse_datetime_column(created, t, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(16));
    VELMORA_TRY(r.updated_at, parse_datetime_column(updated, t, "updated_at"));
    return r;
}

// The two list columns first: a malformed list is what a hand-edited row most often holds.
SqlResult<core::TaxExemption> read_tax_exemption_row(const Statement& row) {
    // Positions follow kTaxExemptionColumns, although the reads do not run in that order: columns
    // 5 and 6 come before 0 to 4. The order decides only which failure is reported when several
    // columns of one row are malformed.
    constexpr std::string_view t = kExemptionTable;
    core::TaxExemption e;
    VELMORA_TRY(std::string_view ids_text, row.get_text_view(5));
    VELMORA_TRY(std::vector<std::string> ids, parse_json_string_list_column(ids_text, t, "jurisdiction_ids"));
    // Each list element is parsed on its own, and a single bad id fails the row. Skipping it
    // instead would silently change which jurisdictions the exemption names.
    for (const std::string& id : ids) {
        VELMORA_TRY(Uuid u, parse_uuid_column(id, t, "jurisdiction_ids"));
        e.jurisdiction_ids.push_back(u);
    }
    VELMORA_TRY(std::string_view categories_text, row.get_text_view(6));
    VELMORA_TRY(std::vector<std::string> categories,
                parse_json_string_list_column(categories_text, t, "exempt_categories"));
    // An unknown category must fail here too. If it were dropped, a list holding just that word
    // would become empty, and line_is_exempt takes an empty list to cover every category.
    for (const std::string& c : categories) {
        VELMORA_TRY(core::ProductTaxCategory category, parse_product_category_column(c, t, "exempt_categories"));
        e.exempt_categories.push_back(category);
    }
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(e.id, parse_uuid_column(id, t, "id"));
    VELMORA_TRY(std::string_view customer, row.get_text_view(1));
    VELMORA_TRY(e.customer_id, parse_uuid_column(customer, t, "customer_id"));
    VELMORA_TRY(std::string_view type, row.get_text_view(2));
    VELMORA_TRY(e.exemption_type, parse_exemption_type_column(type));
    VELMORA_TRY(e.certificate_number, row.get_optional_text(3));
    VELMORA_TRY(e.issuing_authority, row.get_optional_text(4));
    VELMORA_TRY(std::string_view from, row.get_text_view(7));
    VELMORA_TRY(e.effective_from, parse_date_column(from, t, "effective_from"));
    VELMORA_TRY(std::optional<std::string_view> expires, row.get_optional_text_view(8));
    VELMORA_TRY(e.expires_at, parse_optional_date_column(expires, t, "expires_at"));
    VELMORA_TRY(e.verified, flag_at(row, 9));
    VELMORA_TRY(std::optional<std::string_view> verified_at, row.get_optional_text_view(10));
    VELMORA_TRY(e.verified_at, parse_optional_datetime_column(verified_at, t, "verified_at"));
    VELMORA_TRY(e.notes, row.get_optional_text(11));
    VELMORA_TRY(e.active, flag_at(row, 12));
    VELMORA_TRY(std::string_view created, row.get_text_view(13));
    VELMORA_TRY(e.created_at, parse_datetime_column(created, t, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(14));
    VELMORA_TRY(e.updated_at, parse_datetime_column(updated, t, "updated_at"));
    return e;
}

SqlResult<core::TaxSettings> read_tax_settings_row(const Statement& row) {
    constexpr std::string_view t = kSettingsTable;
    core::TaxSettings s;
    // NULL or empty text leaves the origin address unset. Other text must be a readable address,
    // otherwise the failure carries both the stored text and the parser's own error, and the
    // settings can't be read at all.
    VELMORA_TRY(std::optional<std::string_view> origin, row.get_optional_text_view(7));
    if (origin && !origin->empty()) {
        auto address = core::read_tax_address_json(*origin);
        if (!address) return std::unexpected(invalid_json_failure(t, "origin_address", *origin, address.error()));
        s.origin_address = std::move(*address);
    }
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    // The one stored row is keyed "default"; it shows as the nil id.
    if (id == "default") {
        s.id = Uuid::nil();
    } else {
        // An id other than "default" has to be a UUID. kSelectSettings fetches just the "default"
        // row, so reads through select_settings take the branch above.
        VELMORA_TRY(s.id, parse_uuid_column(id, t, "id"));
    }
    VELMORA_TRY(s.enabled, flag_at(row, 1));
    VELMORA_TRY(s.tax_shipping, flag_at(row, 4));
    VELMORA_TRY(s.tax_handling, flag_at(row, 5));
    VELMORA_TRY(s.tax_gift_wrap, flag_at(row, 6));
    VELMORA_TRY(std::string_view method, row.get_text_view(2));
    // The method, compound and category words are all checked on reading, so settings with one
    // unknown word are refused as a whole. They do not fall back to the defaults, which
    // select_settings uses only when there is no row.
    VELMORA_TRY(s.calculation_method,
                require_variant(core::parse_calculation_method(method), kMethodType, t, "calculation_method", method));
    VELMORA_TRY(std::string_view compound, row.get_text_view(3));
    VELMORA_TRY(s.compound_method, parse_compound_method_column(compound));
    VELMORA_TRY(std::string_view category, row.get_text_view(8));
    VELMORA_TRY(s.default_product_category, parse_product_category_column(category, t, "default_product_category"));
    VELMORA_TRY(s.rounding_mode, row.get_text(9));
    VELMORA_TRY(s.decimal_places, read_int32_column(row, 10));
    VELMORA_TRY(s.validate_addresses, flag_at(row, 11));
    VELMORA_TRY(s.tax_provider, row.get_optional_text(12));
    VELMORA_TRY(s.provider_credentials, row.get_optional_text(13));
    VELMORA_TRY(std::string_view created, row.get_text_view(14));
    VELMORA_TRY(s.created_at, parse_datetime_column(created, t, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(15));
    VELMORA_TRY(s.updated_at, parse_datetime_column(updated, t, "updated_at"));
    return s;
}

// ---- Stored calculation JSON ---------------------------------------------------------------------

namespace {

// Amounts are written as JSON strings, not numbers, so that a parser which turns numbers into
// doubles can't alter their digits.
void decimal_member(json::Writer& w, std::string_view key, const Decimal& d) { w.member(key, d.to_string()); }

}  // namespace

// Builds the line_items text that record_calculation stores, keeping the order of the lines and,
// inside each, the order in which the rates were applied. A line that calculate_tax found exempt
// has an empty tax_details array, because it leaves the loop before any rate is applied.
std::string tax_line_items_json(const std::vector<core::LineItemTax>& lines) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const core::LineItemTax& l : lines) {
        w.begin_object();
        w.member("line_item_id", l.line_item_id);
        decimal_member(w, "taxable_amount", l.taxable_amount);
        decimal_member(w, "tax_amount", l.tax_amount);
        decimal_member(w, "effective_rate", l.effective_rate);
        w.member("is_exempt", l.is_exempt);
        w.member("exemption_reason", l.exemption_reason);
        // A nested array needs its key written first and then its own begin and end. Each
        // begin_object and begin_array must be matched before the enclosing one is closed, or the
        // stored text is not valid JSON.
        w.key("tax_details");
        w.begin_array();
        for (const core::TaxDetail& d : l.tax_details) {
            w.begin_object();
            w.member("tax_type", core::tax_type_text(d.tax_type));
            w.member("jurisdiction_name", d.jurisdiction_name);
            decimal_member(w, "rate", d.rate);
            decimal_member(w, "amount", d.amount);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    return out;
}

// Builds the tax_breakdown text from the merged entries of the calculation, in the order the
// vector holds them, which is the order in which each pair of jurisdiction and tax type first
// appeared.
std::string tax_breakdown_json(const std::vector<core::TaxBreakdown>& breakdown) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const core::TaxBreakdown& b : breakdown) {
        w.begin_object();
        w.member("jurisdiction_id", b.jurisdiction_id.to_string());
        w.member("jurisdiction_name", b.jurisdiction_name);
        w.member("tax_type", core::tax_type_text(b.tax_type));
        w.member("rate_name", b.rate_name);
        decimal_member(w, "rate", b.rate);
        decimal_member(w, "taxable_amount", b.taxable_amount);
        decimal_member(w, "tax_amount", b.tax_amount);
        w.member("is_compound", b.is_compound);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Gives a single object, not an array as the two builders above do. record_calculation calls it
// only when the result carries exemption details.
std::string applied_exemption_json(const core::AppliedExemption& e) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("exemption_id", e.exemption_id.to_string());
    w.member("exemption_type", core::exemption_type_text(e.exemption_type));
    w.member("certificate_number", e.certificate_number);
    decimal_member(w, "amount_exempt", e.amount_exempt);
    decimal_member(w, "tax_saved", e.tax_saved);
    w.end_object();
    return out;
}

// ---- Jurisdictions and rates ---------------------------------------------------------------------

namespace {

const std::string kSelectJurisdiction = "SELECT " + std::string(kTaxJurisdictionColumns) + " FROM tax_jurisdictions";
const std::string kSelectRate = "SELECT " + std::string(kTaxRateColumns) + " FROM tax_rates";
const std::string kSelectExemption = "SELECT " + std::string(kTaxExemptionColumns) + " FROM tax_exemptions";
// The query is pinned to the one key that kUpsertSettings writes, so reading and writing the
// settings always meet on the same row.
const std::string kSelectSettings =
    "SELECT " + std::string(kTaxSettingsColumns) + " FROM tax_settings WHERE id = 'default'";

// The record readers of db/named_columns take a column-lookup argument; these readers go by
// position, so an adapter ignores it.
struct NoColumns {
    explicit NoColumns(const ColumnLookup&) {}
};
// One stateless callable per reader function, chosen at compile time. It gives the positional
// readers the two-argument shape that read_first and read_all call.
template <auto Read>
auto by_position = [](const Statement& row, const NoColumns&) { return Read(row); };

// For lookups that expect at most one row: the result is an optional, and a missing row is an
// empty value instead of a failure. Callers that need the row wrap the call in require_row.
template <auto Read, class... Args>
auto select_first(Connection& c, std::string_view sql, const Args&... args) {
    return read_first<NoColumns>(c, sql, by_position<Read>, args...);
}

// For queries whose text and parameters are put together at run time. `params` must hold the
// values in the order of the placeholders in `sql`. A statement that can't be prepared returns its
// error before any row is read.
template <auto Read>
auto select_all(Connection& c, const std::string& sql, const SqlParams& params)
    -> SqlResult<std::vector<RowRecord<decltype(by_position<Read>), NoColumns>>> {
    auto st = c.prepare_bound(sql, params);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_all<NoColumns>(*st, by_position<Read>);
}

// These strings are built at start-up from the SELECT texts above. Strings at namespace scope in
// one source file are initialised in the order they are declared, so they must stay below the
// constants they extend.
const std::string kJurisdictionById = kSelectJurisdiction + " WHERE id = ?";
const std::string kJurisdictionByCode = kSelectJurisdiction + " WHERE code = ?";
const std::string kRateById = kSelectRate + " WHERE id = ?";
const std::string kExemptionById = kSelectExemption + " WHERE id = ?";

// Every new jurisdiction starts active, because `active` is the literal 1 and not a parameter.
// That leaves 12 placeholders for 13 columns, and create_jurisdiction must bind exactly those 12
// in this order.
constexpr std::string_view kInsertJurisdiction = R"(INSERT INTO tax_jurisdictions
    (id, parent_id, name, code, level, country_code, state_code, county, city, postal_codes, active, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?))";

// `active` is the literal 1 between effective_to and created_at, so 16 values are bound for 17
// columns. A new column needs a matching change in the column list, the placeholders, the
// arguments of create_rate and the reader.
constexpr std::string_view kInsertRate = R"(INSERT INTO tax_rates
    (id, jurisdiction_id, tax_type, product_category, rate, name, description, is_compound, priority,
     threshold_min, threshold_max, fixed_amount, effective_from, effective_to, active, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?))";

// A new exemption starts unverified and active through the literals 0 and 1, which stand on either
// side of the notes placeholder. verified_at is not named, so creating an exemption gives it no
// verification time.
constexpr std::string_view kInsertExemption = R"(INSERT INTO tax_exemptions
    (id, customer_id, exemption_type, certificate_number, issuing_authority, jurisdiction_ids, exempt_categories,
     effective_from, expires_at, verified, notes, active, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 1, ?, ?))";

// The customer's exemptions in force on the bound day (both bounds inclusive).
const std::string kCustomerExemptions = kSelectExemption +
    " WHERE customer_id = ? AND active = 1 AND effective_from <= ? AND (expires_at IS NULL OR expires_at >= ?)";

// Writes the single settings row: inserts it the first time and overwrites its values after that.
// created_at is named in neither part, so an update leaves it as it was. updated_at comes from
// SQLite's clock instead of a bound Timestamp, so parse_datetime_column must also accept the text
// that datetime('now') produces. A setting added to the insert list but not to the DO UPDATE list
// would be saved only the first time.
constexpr std::string_view kUpsertSettings = R"(INSERT INTO tax_settings
    (id, enabled, calculation_method, compound_method, tax_shipping, tax_handling, tax_gift_wrap, origin_address,
     default_product_category, rounding_mode, decimal_places, validate_addresses, tax_provider,
     provider_credentials, updated_at)
    VALUES ('default', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))
    ON CONFLICT (id) DO UPDATE SET
     enabled = excluded.enabled, calculation_method = excluded.calculation_method,
     compound_method = excluded.compound_method, tax_shipping = excluded.tax_shipping,
     tax_handling = excluded.tax_handling, tax_gift_wrap = excluded.tax_gift_wrap,
     origin_address = excluded.origin_address, default_product_category = excluded.default_product_category,
     rounding_mode = excluded.rounding_mode, decimal_places = excluded.decimal_places,
     validate_addresses = excluded.validate_addresses, tax_provider = excluded.tax_provider,
     provider_credentials = excluded.provider_credentials, updated_at = excluded.updated_at)";

// All 16 columns are bound, in this order, by record_calculation. The lines, breakdown, address
// and exemption details go in as JSON text, while the amounts have columns of their own.
constexpr std::string_view kInsertCalculation = R"(INSERT INTO tax_calculations
    (id, order_id, cart_id, customer_id, subtotal, total_tax, shipping_tax, total, currency, shipping_address,
     line_items, tax_breakdown, exemptions_applied, exemption_details, is_estimate, calculated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

}  // namespace

// The id, the time and the JSON are prepared before the transaction opens. The row is then
// inserted and read back by id in the same transaction, so the caller gets what was really stored,
// and a row that can't be read back fails the creation. Both timestamps come from one clock
// reading and so are equal on a new row.
Result<core::TaxJurisdiction> TaxRepository::create_jurisdiction(const core::CreateTaxJurisdiction& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string postal_codes = string_array_json(input.postal_codes, [](const std::string& s) { return s; });
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::TaxJurisdiction> {
        VELMORA_CHECK(run_with(c, kInsertJurisdiction, id, input.parent_id, input.name, input.code,
                               core::jurisdiction_level_text(input.level), input.country_code, input.state_code,
                               input.county, input.city, postal_codes, now, now));
        return require_row(select_first<read_tax_jurisdiction_row>(c, kJurisdictionById, id));
    });
}

Result<std::optional<core::TaxJurisdiction>> TaxRepository::get_jurisdiction(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_first<read_tax_jurisdiction_row>(c, kJurisdictionById, id); });
}

// get_rates_for_address depends on this lookup, so the stored codes must follow its pattern: the
// country code alone for a country, and country, hyphen, state for a state. An unknown code gives
// an empty optional, not an error.
Result<std::optional<core::TaxJurisdiction>> TaxRepository::get_jurisdiction_by_code(std::string_view code) const {
    return plain_read(pool_,
                      [&](Connection& c) { return select_first<read_tax_jurisdiction_row>(c, kJurisdictionByCode, code); });
}

Result<std::vector<core::TaxJurisdiction>> TaxRepository::list_jurisdictions(
    const core::TaxJurisdictionFilter& filter) const {
    // The condition 1=1 is always true and lets each filter append " AND ..." without checking
    // whether it is the first. Each placeholder added to the text needs its value pushed in the
    // same step, because the two are matched by position alone. Filter values are bound and never
    // joined into the SQL.
    std::string sql = kSelectJurisdiction + " WHERE 1=1";
    SqlParams params;
    if (filter.country_code) {
        sql += " AND country_code = ?";
        params.emplace_back(*filter.country_code);
    }
    if (filter.state_code) {
        sql += " AND state_code = ?";
        params.emplace_back(*filter.state_code);
    }
    if (filter.level) {
        sql += " AND level = ?";
        params.emplace_back(std::string(core::jurisdiction_level_text(*filter.level)));
    }
    if (filter.active_only) sql += " AND active = 1";
    // COALESCE sorts a missing state code like an empty one, so entries without a state come first
    // within their country. `level` is compared as its stored word, which is alphabetical order
    // and not the order of the hierarchy.
    sql += " ORDER BY country_code, COALESCE(state_code, ''), level, name";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return select_all<read_tax_jurisdiction_row>(c, sql, params); });
}

// Inserts and reads back in one transaction, as create_jurisdiction does. No check of thresholds,
// dates or the rate itself is made here, so whatever limits apply come from the caller or the
// database.
Result<core::TaxRate> TaxRepository::create_rate(const core::CreateTaxRate& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::TaxRate> {
        VELMORA_CHECK(run_with(c, kInsertRate, id, input.jurisdiction_id, core::tax_type_text(input.tax_type),
                               core::product_category_text(input.product_category), input.rate, input.name,
                               input.description, input.is_compound, static_cast<std::int64_t>(input.priority),
                               input.threshold_min, input.threshold_max, input.fixed_amount, input.effective_from,
                               input.effective_to, now, now));
        return require_row(select_first<read_tax_rate_row>(c, kRateById, id));
    });
}

Result<std::optional<core::TaxRate>> TaxRepository::get_rate(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_first<read_tax_rate_row>(c, kRateById, id); });
}

// The filters combine with AND, and one that is unset places no condition. `scope` is handed on to
// append_pagination, so that the tax calculation can ask for every matching rate while other
// callers get a page.
Result<std::vector<core::TaxRate>> TaxRepository::list_rates(const core::TaxRateFilter& filter, RowScope scope) const {
    std::string sql = kSelectRate + " WHERE 1=1";
    SqlParams params;
    if (filter.jurisdiction_id) {
        sql += " AND jurisdiction_id = ?";
        params.emplace_back(filter.jurisdiction_id->to_string());
    }
    if (filter.tax_type) {
        sql += " AND tax_type = ?";
        params.emplace_back(std::string(core::tax_type_text(*filter.tax_type)));
    }
    if (filter.product_category) {
        sql += " AND product_category = ?";
        params.emplace_back(std::string(core::product_category_text(*filter.product_category)));
    }
    if (filter.active_only) sql += " AND active = 1";
    if (filter.effective_date) {
        // Both ends are inclusive and a NULL effective_to never ends. A rate valid from 1 January
        // to 30 June still applies on 30 June and no longer on 1 July. The same day is bound
        // twice, once for each comparison.
        sql += " AND effective_from <= ? AND (effective_to IS NULL OR effective_to >= ?)";
        params.emplace_back(filter.effective_date->to_string());
        params.emplace_back(filter.effective_date->to_string());
    }
    // Priority comes first because it is the order in which rates are applied. The name settles
    // equal priorities, and get_rates_for_address keeps that order when it merges several lists.
    sql += " ORDER BY priority, name";
    append_pagination(sql, filter.limit, filter.offset, scope);
    return plain_read(pool_, [&](Connection& c) { return select_all<read_tax_rate_row>(c, sql, params); });
}

// Finds the country and, if the address has one, the state by code, gathers the rates of each and
// merges them into the order of application. The other parts of the address are not looked at.
// Without a category or a date, the corresponding filter is left out. Each lookup is a read of its
// own, so the whole is not one snapshot of the database.
Result<std::vector<core::TaxRate>> TaxRepository::get_rates_for_address(
    const core::TaxAddress& address, std::optional<core::ProductTaxCategory> category,
    std::optional<Date> date) const {
    std::vector<Uuid> ids;
    VELMORA_TRY(auto country, get_jurisdiction_by_code(address.country));
    // A country with no stored jurisdiction is not an error and adds no rates, and the state is
    // still looked up. If neither is found the result is empty, and calculate_tax then charges no
    // tax.
    if (country) ids.push_back(country->id);
    if (address.state) {
        // The code of a state carries its country as a prefix: country "US" and state "CA" are
        // looked up as "US-CA".
        VELMORA_TRY(auto state, get_jurisdiction_by_code(address.country + "-" + *address.state));
        if (state) ids.push_back(state->id);
    }
    std::vector<core::TaxRate> rates;
    for (const Uuid& id : ids) {
        // Asks for every row because a rate cut off by a page limit would go untaxed without any
        // error. With a category given, only rates stored under exactly that category match.
        VELMORA_TRY(std::vector<core::TaxRate> own,
                    list_rates(core::TaxRateFilter{.jurisdiction_id = id,
                                                   .product_category = category,
                                                   .active_only = true,
                                                   .effective_date = date},
                               RowScope::Every));
        for (core::TaxRate& r : own) rates.push_back(std::move(r));
    }
    // The sort must be stable, so that on equal priorities the country's rates stay ahead of the
    // state's and each list keeps its order by name. Country priorities 1 and 3 with state
    // priorities 1 and 2 give country 1, state 1, state 2, country 3. The order changes the
    // amounts, since a compound rate also taxes the tax charged before it.
    std::stable_sort(rates.begin(), rates.end(),
                     [](const core::TaxRate& a, const core::TaxRate& b) { return a.priority < b.priority; });
    return rates;
}

// ---- Exemptions ---------------------------------------------------------------------------------

Result<core::TaxExemption> TaxRepository::create_exemption(const core::CreateTaxExemption& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // Both lists are stored as JSON text, ids in their text form and categories as their words,
    // which read_tax_exemption_row turns back. An empty category list is meaningful: such an
    // exemption covers every category.
    const std::string ids = string_array_json(input.jurisdiction_ids, [](const Uuid& u) { return u.to_string(); });
    const std::string categories = string_array_json(
        input.exempt_categories, [](core::ProductTaxCategory c) { return core::product_category_text(c); });
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::TaxExemption> {
        VELMORA_CHECK(run_with(c, kInsertExemption, id, input.customer_id, core::exemption_type_text(input.exemption_type),
                               input.certificate_number, input.issuing_authority, ids, categories,
                               input.effective_from, input.expires_at, input.notes, now, now));
        return require_row(select_first<read_tax_exemption_row>(c, kExemptionById, id));
    });
}

Result<std::optional<core::TaxExemption>> TaxRepository::get_exemption(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_first<read_tax_exemption_row>(c, kExemptionById, id); });
}

Result<std::vector<core::TaxExemption>> TaxRepository::get_customer_exemptions(const Uuid& customer_id) const {
    // The clock is read once and the same day is bound to both ends of the validity check, so the
    // two comparisons can't fall on different days around midnight.
    const std::string today = Timestamp::now().date().to_string();
    const SqlParams params{customer_id.to_string(), today, today};
    return plain_read(pool_,
                      [&](Connection& c) { return select_all<read_tax_exemption_row>(c, kCustomerExemptions, params); });
}

// ---- Settings -------------------------------------------------------------------------------------

namespace {

// With no stored row the defaults are returned and nothing is written, so reading the settings of
// a new database succeeds. A row that exists but can't be read remains a failure and is not hidden
// behind the defaults.
SqlResult<core::TaxSettings> select_settings(Connection& c) {
    VELMORA_TRY(std::optional<core::TaxSettings> stored, select_first<read_tax_settings_row>(c, kSelectSettings));
    if (!stored) return core::default_tax_settings();
    return std::move(*stored);
}

}  // namespace

Result<core::TaxSettings> TaxRepository::get_settings() const {
    return plain_read(pool_, [](Connection& c) { return select_settings(c); });
}

namespace {

// Stores every setting in `s` and returns the row as read back, so updated_at is the database's
// value. The id and both timestamps in `s` are ignored. An unset origin address replaces the
// stored one, since the upsert overwrites each column it lists.
SqlResult<core::TaxSettings> write_settings(Connection& c, const core::TaxSettings& s) {
    std::optional<std::string> origin;
    if (s.origin_address) origin = core::serialize_tax_address_json(*s.origin_address);
    VELMORA_CHECK(run_with(c, kUpsertSettings, s.enabled, core::calculation_method_text(s.calculation_method),
                           core::compound_method_text(s.compound_method), s.tax_shipping, s.tax_handling,
                           s.tax_gift_wrap, origin, core::product_category_text(s.default_product_category),
                           s.rounding_mode, static_cast<std::int64_t>(s.decimal_places), s.validate_addresses,
                           s.tax_provider, s.provider_credentials));
    return select_settings(c);
}

}  // namespace

// Replaces all settings with `s`, so a caller holding an older copy undoes changes made since it
// was read. To alter a few fields, use change_settings.
Result<core::TaxSettings> TaxRepository::update_settings(const core::TaxSettings& s) const {
    return write_transaction(pool_, [&](Connection& c) { return write_settings(c, s); });
}

// Reads, changes and writes within one write transaction, so no other writer's update can fall
// between the read and the write and be lost. `change` runs while that transaction is open, so it
// should be brief and should not write through this repository itself. When there is no row yet,
// it starts from the defaults and the full set is stored.
Result<core::TaxSettings> TaxRepository::change_settings(const std::function<void(core::TaxSettings&)>& change) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::TaxSettings> {
        VELMORA_TRY(core::TaxSettings settings, select_settings(c));
        change(settings);
        return write_settings(c, settings);
    });
}

// ---- Calculation ------------------------------------------------------------------------------------

namespace {

// Amounts beyond the decimal's range end the calculation; nothing partial is returned.
Result<Decimal> in_range(std::expected<Decimal, primitives::DecimalError> r) {
    // Whatever the decimal error was, overflow or another, the caller gets the same validation
    // error. Every checked operation of the calculation passes through here, and the macro around
    // it returns at once.
    if (!r) return std::unexpected(CommerceError::validation(std::string(core::kTaxAmountOutOfRange)));
    return *r;
}

// The running state of one calculation: the summary by jurisdiction and the breakdown in order
// of first appearance, both shared by the lines and the shipping.
struct Accumulator {
    // A reference, not a copy: the repository must outlive the accumulator. calculate_tax keeps it
    // as a local and passes itself.
    const TaxRepository& repo;
    // Ordered by id, so walking it gives the same sequence on each run. The final sort by code
    // relies on this for ties.
    std::map<Uuid, core::JurisdictionTaxSummary> summary;
    std::vector<core::TaxBreakdown> breakdown;

    // Applies one rate to `amount` with the running tax of its line (or of the shipping);
    // `details` is null for shipping.
    Result<void> apply(const core::TaxRate& rate, const Decimal& amount, Decimal& running,
                       std::vector<core::TaxDetail>* details) {
        // Nothing is charged on an amount of zero, not even a fixed amount, so a line discounted
        // down to nothing carries no tax.
        if (!amount.is_positive()) return {};
        // The minimum is a gate, not a deduction, and an amount equal to it passes. The maximum
        // caps the base. With minimum 100, maximum 200 and rate 0.05, an amount of 80 pays
        // nothing, 150 is taxed in full for 7.50, and 500 is taxed on 200 for 10.00.
        if (rate.threshold_min && amount < *rate.threshold_min) return {};
        Decimal base = amount;
        if (rate.threshold_max && amount > *rate.threshold_max) base = *rate.threshold_max;
        // The amount is positive here, but a threshold_max of zero or less would still leave no
        // base to tax.
        if (!base.is_positive()) return {};
        Decimal tax;
        if (rate.fixed_amount) {
            // Once per line, whatever the quantity; a compound flag changes nothing.
            tax = *rate.fixed_amount;
        } else {
            // A compound rate also taxes the tax already charged on this line. On 100, a first
            // rate of 0.05 gives 5, then a compound 0.10 works on 105 and gives 10.50, for a
            // running tax of 15.50. The running tax is added after the cap, so the base may exceed
            // threshold_max.
            if (rate.is_compound) {
                VELMORA_TRY(base, in_range(base.checked_add(running)));
            }
            // The rate is a fraction, so 5 percent is stored as 0.05. The product is not rounded
            // here, and calculate_tax rounds only the totals.
            VELMORA_TRY(tax, in_range(base.checked_mul(rate.rate)));
        }
        // The running tax grows before the jurisdiction is looked up, so that a rate without one
        // is still charged. In that case the details of a line add up to less than its tax. Later
        // compound rates build on this value too.
        VELMORA_TRY(running, in_range(running.checked_add(tax)));
        VELMORA_TRY(std::optional<core::TaxJurisdiction> j, repo.get_jurisdiction(rate.jurisdiction_id));
        // A rate whose jurisdiction is gone still taxes, but has no entry to show under.
        if (!j) return {};

        // The first rate of a jurisdiction creates the entry and fills in its identity. Later
        // ones, from the same line, another line or the shipping, find it and add their tax to the
        // amount.
        auto [it, fresh] = summary.try_emplace(j->id);
        core::JurisdictionTaxSummary& s = it->second;
        if (fresh) {
            s.jurisdiction_id = j->id;
            s.jurisdiction_name = j->name;
            s.jurisdiction_code = j->code;
            s.level = j->level;
        }
        VELMORA_TRY(s.rate, in_range(s.rate.checked_add(rate.rate)));
        VELMORA_TRY(s.amount, in_range(s.amount.checked_add(tax)));

        // One entry per pair of jurisdiction and tax type. The rate name, the rate and the
        // compound flag are those of the rate that created the entry, and later matches add only
        // to the two amounts. Lines of 100 and 50 under one rate of 0.05 give a single entry with
        // 150 taxable and 7.50 tax.
        auto entry = std::find_if(breakdown.begin(), breakdown.end(), [&](const core::TaxBreakdown& b) {
            return b.jurisdiction_id == j->id && b.tax_type == rate.tax_type;
        });
        if (entry == breakdown.end()) {
            breakdown.push_back(core::TaxBreakdown{.jurisdiction_id = j->id,
                                                   .jurisdiction_name = j->name,
                                                   .tax_type = rate.tax_type,
                                                   .rate_name = rate.name,
                                                   .rate = rate.rate,
                                                   .taxable_amount = base,
                                                   .tax_amount = tax,
                                                   .is_compound = rate.is_compound});
        } else {
            VELMORA_TRY(entry->taxable_amount, in_range(entry->taxable_amount.checked_add(base)));
            VELMORA_TRY(entry->tax_amount, in_range(entry->tax_amount.checked_add(tax)));
        }
        // Each detail records the unrounded tax of one rate on one line, without merging, so a
        // line lists its rates in the order they were applied.
        if (details != nullptr) {
            details->push_back(
                core::TaxDetail{.tax_type = rate.tax_type, .jurisdiction_name = j->name, .rate = rate.rate, .amount = tax});
        }
        return {};
    }
};

// A line is exempt by its own category, whoever the customer is, or when at least one of the given
// exemptions covers that category. With no exemptions passed in, only the first rule can apply.
bool line_is_exempt(const core::TaxLineItem& line, const std::vector<core::TaxExemption>& exemptions) {
    if (line.product_category == core::ProductTaxCategory::Exempt) return true;
    return std::any_of(exemptions.begin(), exemptions.end(), [&](const core::TaxExemption& e) {
        return e.exempt_categories.empty() ||
               std::find(e.exempt_categories.begin(), e.exempt_categories.end(), line.product_category) !=
                   e.exempt_categories.end();
    });
}

}  // namespace

// Loads the settings and the customer's exemptions, taxes each line, then the shipping, and rounds
// at the end. Lines and shipping share one accumulator but each has its own running tax. Nothing
// is stored: keeping the result takes a separate call to record_calculation. Any failed read or
// amount out of range ends the call without a result.
Result<core::TaxCalculationResult> TaxRepository::calculate_tax(const core::TaxCalculationRequest& request) const {
    VELMORA_TRY(core::TaxSettings settings, get_settings());
    core::TaxCalculationResult result;
    result.calculated_at = Timestamp::now();
    // The default day is taken from calculated_at and not from a second clock reading, so the
    // rates used and the recorded time can't disagree around midnight.
    const Date date = request.transaction_date.value_or(result.calculated_at.date());
    std::vector<core::TaxExemption> exemptions;
    if (request.customer_id) {
        // Exemptions belong to a customer, so a request without one has none. Its lines can still
        // be exempt through their category.
        VELMORA_TRY(exemptions, get_customer_exemptions(*request.customer_id));
    }

    Accumulator acc{*this, {}, {}};
    Decimal total_tax;
    for (const core::TaxLineItem& line : request.line_items) {
        // The discount is for the whole line, not per unit: 3 units at 20.00 with a discount of
        // 5.00 give 55.00.
        VELMORA_TRY(Decimal gross, in_range(line.quantity.checked_mul(line.unit_price)));
        VELMORA_TRY(Decimal amount, in_range(gross.checked_sub(line.discount_amount)));
        // A discount larger than the line gives zero, so it can't lower the subtotal or the tax of
        // other lines.
        if (amount.is_negative()) amount = Decimal();
        // Added before the exemption check, because an exempt line still has to be paid for and
        // belongs in the subtotal.
        VELMORA_TRY(result.subtotal, in_range(result.subtotal.checked_add(amount)));
        core::LineItemTax out{.line_item_id = line.id, .taxable_amount = amount};
        if (line_is_exempt(line, exemptions)) {
            out.is_exempt = true;
            out.exemption_reason = std::string(core::kCustomerExemptionReason);
            // An exempt line stays in the result, in its place, with its amount, the reason and no
            // tax. It never reaches the accumulator, so it leaves no trace in the breakdown.
            result.line_items.push_back(std::move(out));
            continue;
        }
        // Fetched for each line, since the category selects the rates and may differ from line to
        // line.
        VELMORA_TRY(std::vector<core::TaxRate> rates,
                    get_rates_for_address(request.shipping_address, line.product_category, date));
        Decimal line_tax;
        // The rates must be applied in the order returned, because each call adds to line_tax and
        // a compound rate reads it.
        for (const core::TaxRate& rate : rates) {
            VELMORA_CHECK(acc.apply(rate, amount, line_tax, &out.tax_details));
        }
        // Avoids dividing by zero; a line with no amount keeps the default rate. Otherwise the
        // effective rate is the tax over the amount before tax, so 15.50 on 100 gives 0.155,
        // compounding included.
        if (!amount.is_zero()) {
            VELMORA_TRY(out.effective_rate, in_range(line_tax.checked_div(amount)));
        }
        out.tax_amount = line_tax;
        VELMORA_TRY(total_tax, in_range(total_tax.checked_add(line_tax)));
        result.line_items.push_back(std::move(out));
    }

    // Shipping has its own running tax, so compound rates on it do not build on the tax of the
    // lines. It stays zero when shipping is not taxed or no amount was given.
    Decimal shipping_tax;
    if (settings.tax_shipping && request.shipping_amount) {
        const Decimal shipping = request.shipping_amount->is_negative() ? Decimal() : *request.shipping_amount;
        // Shipping has no product category of its own and is taxed with the rates of the Standard
        // category. Their thresholds are compared with the shipping amount alone.
        VELMORA_TRY(std::vector<core::TaxRate> rates,
                    get_rates_for_address(request.shipping_address, core::ProductTaxCategory::Standard, date));
        for (const core::TaxRate& rate : rates) {
            VELMORA_CHECK(acc.apply(rate, shipping, shipping_tax, nullptr));
        }
        VELMORA_TRY(total_tax, in_range(total_tax.checked_add(shipping_tax)));
    }

    // Rounding happens once on the sum, not per line. Two lines with 0.125 tax each make 0.25 at
    // two places, whereas rounding each half up first would give 0.26. The amounts in the lines
    // and the breakdown stay unrounded, so they may differ slightly from the total.
    result.total_tax = core::round_tax_amount(total_tax, settings.rounding_mode, settings.decimal_places);
    // Rounded from its own sum for display. This tax is already part of total_tax, so adding it to
    // the total again would count it twice.
    result.shipping_tax = core::round_tax_amount(shipping_tax, settings.rounding_mode, settings.decimal_places);
    VELMORA_TRY(Decimal with_tax, in_range(result.subtotal.checked_add(result.total_tax)));
    // The shipping charge itself is added whether or not it was taxed, and a missing one counts as
    // zero.
    VELMORA_TRY(result.total, in_range(with_tax.checked_add(request.shipping_amount.value_or(Decimal()))));

    // The entries are moved out, leaving the accumulator's map with emptied values, so nothing may
    // read the summary from it after this.
    for (auto& [id, entry] : acc.summary) result.jurisdiction_summary.push_back(std::move(entry));
    // The map already orders by id bytes; the stable sort by code keeps that within a code.
    std::stable_sort(result.jurisdiction_summary.begin(), result.jurisdiction_summary.end(),
                     [](const core::JurisdictionTaxSummary& a, const core::JurisdictionTaxSummary& b) {
                         return a.jurisdiction_code < b.jurisdiction_code;
                     });
    result.tax_breakdown = std::move(acc.breakdown);
    // The id is assigned here and not on storing, so a caller can refer to the result before it is
    // recorded. record_calculation uses it as the id of the row.
    result.id = Uuid::new_v4();
    result.exemptions_applied = !exemptions.empty();
    result.is_estimate = true;
    return result;
}

// Stores a finished result as it is, without recalculating. The address and currency come from the
// caller, because the result does not supply them here. The jurisdiction summary is not stored;
// the lines and the breakdown are.
Result<void> TaxRepository::record_calculation(const core::TaxCalculationResult& result,
                                               const std::optional<Uuid>& order_id,
                                               const std::optional<Uuid>& cart_id,
                                               const std::optional<Uuid>& customer_id,
                                               const core::TaxAddress& shipping_address,
                                               std::string_view currency) const {
    // All JSON is built before the transaction opens, so the database is not held for writing
    // while the text is put together.
    const std::string address = core::serialize_tax_address_json(shipping_address);
    const std::string lines = tax_line_items_json(result.line_items);
    const std::string breakdown = tax_breakdown_json(result.tax_breakdown);
    std::optional<std::string> exemption;
    // Without exemption details the value stays unset, which is distinct from an empty JSON
    // object.
    if (result.exemption_details) exemption = applied_exemption_json(*result.exemption_details);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kInsertCalculation, result.id, order_id, cart_id, customer_id, result.subtotal,
                               result.total_tax, result.shipping_tax, result.total, currency, address, lines,
                               breakdown, result.exemptions_applied, exemption, result.is_estimate,
                               result.calculated_at));
        return {};
    });
}

// Passes the input to the backend's tax repository and returns its result unchanged, including any
// failure.
Result<core::TaxRate> create_tax_rate(const CommerceBackend& backend, const core::CreateTaxRate& input) {
    return backend.tax()->create_rate(input);
}

}  // namespace velmora::db
