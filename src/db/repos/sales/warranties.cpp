// The SQLite warranty store: the row readers, warranties and their status steps, claims with
// their filing, update rules and decisions, and the batches, each SQL beside its operation.
#include "db/repos/sales/warranties.hpp"

#include "core/try.hpp"
#include "core/unicode.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::ClaimResolution;
using core::ClaimStatus;
using core::CommerceError;
using core::CreateWarranty;
using core::Result;
using core::Timestamp;
using core::UpdateWarranty;
using core::Uuid;
using core::Warranty;
using core::WarrantyClaim;
using core::WarrantyStatus;
using primitives::Decimal;

namespace {

// Singular labels that the column readers put into their error texts; the SQL below names the
// tables themselves, "warranties" and "warranty_claims".
constexpr std::string_view kWarrantyTable = "warranty";
constexpr std::string_view kClaimTable = "warranty_claim";

}  // namespace

// ---- Enumeration columns -------------------------------------------------------------------

SqlResult<WarrantyStatus> parse_warranty_status_column(std::string_view text) {
    // Text that matches no variant fails the read instead of falling back to a default; the type
    // name, label, column and offending text are handed over so that the error can name them.
    return require_variant(core::parse_warranty_status(text), core::kWarrantyStatusTypeName, kWarrantyTable,
                           "status", text);
}

SqlResult<core::WarrantyType> parse_warranty_type_column(std::string_view text) {
    return require_variant(core::parse_warranty_type(text), core::kWarrantyTypeTypeName, kWarrantyTable,
                           "warranty_type", text);
}

SqlResult<ClaimStatus> parse_claim_status_column(std::string_view text) {
    return require_variant(core::parse_claim_status(text), core::kClaimStatusTypeName, kClaimTable, "status", text);
}

SqlResult<ClaimResolution> parse_claim_resolution_column(std::string_view text) {
    return require_variant(core::parse_claim_resolution(text), core::kClaimResolutionTypeName, kClaimTable,
                           "resolution", text);
}

// ---- Row readers ---------------------------------------------------------------------------

namespace {

// Column positions found by name, so the SELECT * statements keep working whatever order the table
// has its columns in. A new column needs a member here, its lookup in the constructor and a line
// in read_warranty.
struct WarrantyColumns {
    int id, warranty_number, customer_id, order_id, order_item_id, product_id, sku, serial_number, status,
        warranty_type, provider, coverage_description, purchase_date, start_date, end_date, duration_months,
        max_coverage_amount, deductible, max_claims, claims_used, terms, notes, created_at, updated_at;

    explicit WarrantyColumns(const ColumnLookup& c)
        : id(c.find("id")), warranty_number(c.find("warranty_number")), customer_id(c.find("customer_id")),
          order_id(c.find("order_id")), order_item_id(c.find("order_item_id")), product_id(c.find("product_id")),
          sku(c.find("sku")), serial_number(c.find("serial_number")), status(c.find("status")),
          warranty_type(c.find("warranty_type")), provider(c.find("provider")),
          coverage_description(c.find("coverage_description")), purchase_date(c.find("purchase_date")),
          start_date(c.find("start_date")), end_date(c.find("end_date")), duration_months(c.find("duration_months")),
          max_coverage_amount(c.find("max_coverage_amount")), deductible(c.find("deductible")),
          max_claims(c.find("max_claims")), claims_used(c.find("claims_used")), terms(c.find("terms")),
          notes(c.find("notes")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Fills the record column by column and returns at the first one that fails, so a caller gets
// either a complete warranty or an error. The optional_ readers are for columns that may be NULL;
// a NULL elsewhere is not a legal value for the record.
SqlResult<Warranty> read_warranty(const Statement& row, const WarrantyColumns& c) {
    Warranty v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kWarrantyTable, "id"));
    VELMORA_TRY(v.warranty_number, text_at(row, c.warranty_number, "warranty_number"));
    VELMORA_TRY(v.customer_id, uuid_at(row, c.customer_id, kWarrantyTable, "customer_id"));
    VELMORA_TRY(v.order_id, optional_uuid_at(row, c.order_id, kWarrantyTable, "order_id"));
    VELMORA_TRY(v.order_item_id, optional_uuid_at(row, c.order_item_id, kWarrantyTable, "order_item_id"));
    VELMORA_TRY(v.product_id, optional_uuid_at(row, c.product_id, kWarrantyTable, "product_id"));
    VELMORA_TRY(v.sku, optional_text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.serial_number, optional_text_at(row, c.serial_number, "serial_number"));
    // The column's text is passed on to the enumeration parser, so a status this program does not
    // know makes the whole row unreadable, and with it a list that contains the row.
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_warranty_status_column));
    VELMORA_TRY(v.warranty_type, parse_text_at(row, c.warranty_type, "warranty_type", parse_warranty_type_column));
    VELMORA_TRY(v.provider, optional_text_at(row, c.provider, "provider"));
    VELMORA_TRY(v.coverage_description, optional_text_at(row, c.coverage_description, "coverage_description"));
    VELMORA_TRY(v.purchase_date, datetime_at(row, c.purchase_date, kWarrantyTable, "purchase_date"));
    VELMORA_TRY(v.start_date, datetime_at(row, c.start_date, kWarrantyTable, "start_date"));
    VELMORA_TRY(v.end_date, optional_datetime_at(row, c.end_date, kWarrantyTable, "end_date"));
    VELMORA_TRY(v.duration_months, optional_int32_at(row, c.duration_months, "duration_months"));
    VELMORA_TRY(v.max_coverage_amount,
                optional_decimal_at(row, c.max_coverage_amount, kWarrantyTable, "max_coverage_amount"));
    VELMORA_TRY(v.deductible, optional_decimal_at(row, c.deductible, kWarrantyTable, "deductible"));
    VELMORA_TRY(v.max_claims, optional_int32_at(row, c.max_claims, "max_claims"));
    // Read as 32 bits although SQLite stores integers in up to 64; create_claim therefore checks
    // the counter after raising it, before such a row can be committed.
    VELMORA_TRY(v.claims_used, int32_at(row, c.claims_used, "claims_used"));
    VELMORA_TRY(v.terms, optional_text_at(row, c.terms, "terms"));
    VELMORA_TRY(v.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kWarrantyTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kWarrantyTable, "updated_at"));
    return v;
}

// The claim counterpart of WarrantyColumns: positions by name, used together with read_claim.
struct ClaimColumns {
    int id, claim_number, warranty_id, customer_id, status, resolution, issue_description, issue_category,
        issue_date, contact_phone, contact_email, shipping_address, repair_cost, replacement_product_id,
        refund_amount, denial_reason, internal_notes, customer_notes, submitted_at, approved_at, resolved_at,
        created_at, updated_at;

    explicit ClaimColumns(const ColumnLookup& c)
        : id(c.find("id")), claim_number(c.find("claim_number")), warranty_id(c.find("warranty_id")),
          customer_id(c.find("customer_id")), status(c.find("status")), resolution(c.find("resolution")),
          issue_description(c.find("issue_description")), issue_category(c.find("issue_category")),
          issue_date(c.find("issue_date")), contact_phone(c.find("contact_phone")),
          contact_email(c.find("contact_email")), shipping_address(c.find("shipping_address")),
          repair_cost(c.find("repair_cost")), replacement_product_id(c.find("replacement_product_id")),
          refund_amount(c.find("refund_amount")), denial_reason(c.find("denial_reason")),
          internal_notes(c.find("internal_notes")), customer_notes(c.find("customer_notes")),
          submitted_at(c.find("submitted_at")), approved_at(c.find("approved_at")),
          resolved_at(c.find("resolved_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Stops at the first column that fails, as read_warranty does. The optional fields are those a
// claim may lack when it is filed or until a later decision fills them.
SqlResult<WarrantyClaim> read_claim(const Statement& row, const ClaimColumns& c) {
    WarrantyClaim v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kClaimTable, "id"));
    VELMORA_TRY(v.claim_number, text_at(row, c.claim_number, "claim_number"));
    VELMORA_TRY(v.warranty_id, uuid_at(row, c.warranty_id, kClaimTable, "warranty_id"));
    VELMORA_TRY(v.customer_id, uuid_at(row, c.customer_id, kClaimTable, "customer_id"));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_claim_status_column));
    // Resolution is a required column even for an undecided claim: create_claim stores the text of
    // ClaimResolution::None rather than NULL, and that text has to parse here.
    VELMORA_TRY(v.resolution, parse_text_at(row, c.resolution, "resolution", parse_claim_resolution_column));
    VELMORA_TRY(v.issue_description, text_at(row, c.issue_description, "issue_description"));
    VELMORA_TRY(v.issue_category, optional_text_at(row, c.issue_category, "issue_category"));
    VELMORA_TRY(v.issue_date, optional_datetime_at(row, c.issue_date, kClaimTable, "issue_date"));
    VELMORA_TRY(v.contact_phone, optional_text_at(row, c.contact_phone, "contact_phone"));
    VELMORA_TRY(v.contact_email, optional_text_at(row, c.contact_email, "contact_email"));
    VELMORA_TRY(v.shipping_address, optional_text_at(row, c.shipping_address, "shipping_address"));
    VELMORA_TRY(v.repair_cost, optional_decimal_at(row, c.repair_cost, kClaimTable, "repair_cost"));
    VELMORA_TRY(v.replacement_product_id,
                optional_uuid_at(row, c.replacement_product_id, kClaimTable, "replacement_product_id"));
    VELMORA_TRY(v.refund_amount, optional_decimal_at(row, c.refund_amount, kClaimTable, "refund_amount"));
    VELMORA_TRY(v.denial_reason, optional_text_at(row, c.denial_reason, "denial_reason"));
    VELMORA_TRY(v.internal_notes, optional_text_at(row, c.internal_notes, "internal_notes"));
    VELMORA_TRY(v.customer_notes, optional_text_at(row, c.customer_notes, "customer_notes"));
    VELMORA_TRY(v.submitted_at, datetime_at(row, c.submitted_at, kClaimTable, "submitted_at"));
    VELMORA_TRY(v.approved_at, optional_datetime_at(row, c.approved_at, kClaimTable, "approved_at"));
    VELMORA_TRY(v.resolved_at, optional_datetime_at(row, c.resolved_at, kClaimTable, "resolved_at"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kClaimTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kClaimTable, "updated_at"));
    return v;
}

constexpr std::string_view kSelectWarranty = R"(SELECT * FROM warranties WHERE id = ?)";
constexpr std::string_view kSelectClaim = R"(SELECT * FROM warranty_claims WHERE id = ?)";

}  // namespace

// Looks all the column names up anew for the one row it is given; loops over many rows go through
// read_all with the columns type instead.
SqlResult<Warranty> map_warranty_row(const Statement& row) {
    return read_warranty(row, WarrantyColumns(ColumnLookup(row)));
}

SqlResult<WarrantyClaim> map_warranty_claim_row(const Statement& row) {
    return read_claim(row, ClaimColumns(ColumnLookup(row)));
}

// Runs on the connection the caller holds, so inside a write it sees that transaction's own
// changes. An unknown id is an empty optional here, not an error; require_warranty turns it into
// NotFound.
SqlResult<std::optional<Warranty>> load_warranty(Connection& conn, const Uuid& id) {
    return read_first<WarrantyColumns>(conn, kSelectWarranty, read_warranty, id);
}

SqlResult<std::optional<WarrantyClaim>> load_claim(Connection& conn, const Uuid& id) {
    return read_first<ClaimColumns>(conn, kSelectClaim, read_claim, id);
}

namespace {

// The record a write requires on `c`: none is NotFound.
SqlResult<Warranty> require_warranty(Connection& c, const Uuid& id) { return require_row(load_warranty(c, id)); }
SqlResult<WarrantyClaim> require_claim(Connection& c, const Uuid& id) { return require_row(load_claim(c, id)); }

// Gives an error on every call. Its type is SqlResult<void> so that VELMORA_CHECK(refuse(...)) can
// leave a function with any other result type, and a plain return works in the check functions.
SqlResult<void> refuse(std::string_view text) { return unexpected_error(CommerceError::validation(std::string(text))); }

}  // namespace

// ---- Warranties ----------------------------------------------------------------------------

namespace {

// One placeholder for each column, bound by position: insert_warranty has to pass its values in
// exactly this order, and a column added here needs its value at the same place there.
constexpr std::string_view kInsertWarranty = R"(
    INSERT INTO warranties (id, warranty_number, customer_id, order_id, order_item_id, product_id, sku, serial_number,
                            status, warranty_type, provider, coverage_description, purchase_date, start_date,
                            end_date, duration_months, max_coverage_amount, deductible, max_claims, claims_used,
                            terms, notes, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The warranty `in` describes, with its defaults applied; fails when the term's end cannot be
// stored.
Result<Warranty> build_new_warranty(const CreateWarranty& in) {
    Warranty v;
    v.id = Uuid::new_v4();
    // One clock reading serves created_at, updated_at and the default purchase date, so a warranty
    // made without dates has all of them equal.
    const Timestamp now = Timestamp::now();
    v.warranty_number = core::generate_warranty_number();
    v.customer_id = in.customer_id;
    v.order_id = in.order_id;
    v.order_item_id = in.order_item_id;
    v.product_id = in.product_id;
    v.sku = in.sku;
    v.serial_number = in.serial_number;
    v.status = WarrantyStatus::Active;
    v.warranty_type = in.warranty_type.value_or(core::WarrantyType::Standard);
    v.provider = in.provider;
    v.coverage_description = in.coverage_description;
    // The defaults chain, so this line must come before the next: without a start date the term
    // starts at the purchase date, and without either it starts now. A purchase date of 1 March
    // with no start date gives a start of 1 March, while a given start date leaves the purchase
    // date as it is.
    v.purchase_date = in.purchase_date.value_or(now);
    v.start_date = in.start_date.value_or(v.purchase_date);
    // An explicit end date wins over a duration. With neither, end_date stays empty, which the
    // active_only filter reads as a warranty without an end.
    if (in.end_date) {
        v.end_date = in.end_date;
    } else if (in.duration_months) {
        // Counted from the start date, not the purchase date, which is why start_date is settled
        // first. An empty result means the end cannot be represented; that is refused, since
        // storing it as empty would turn a very long term into an endless one.
        v.end_date = core::warranty_term_end(v.start_date, *in.duration_months);
        if (!v.end_date) return std::unexpected(CommerceError::validation(std::string(core::kWarrantyEndOverflow)));
    }
    // Kept as given even when an explicit end date decided the term, so the two columns need not
    // agree.
    v.duration_months = in.duration_months;
    v.max_coverage_amount = in.max_coverage_amount;
    v.deductible = in.deductible;
    v.max_claims = in.max_claims;
    // Counting starts at zero whatever the limit is; create_claim raises it by one for each claim
    // filed.
    v.claims_used = 0;
    v.terms = in.terms;
    v.notes = in.notes;
    v.created_at = now;
    v.updated_at = now;
    return v;
}

// Widens to the 64-bit integer that is bound to the statement and keeps an empty optional empty,
// so an absent duration or limit does not turn into 0. For max_claims that matters: NULL means no
// limit, while 0 would refuse every claim.
std::optional<std::int64_t> wide(const std::optional<std::int32_t>& v) {
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

SqlResult<void> insert_warranty(Connection& c, const Warranty& v) {
    // The arguments follow the column list of kInsertWarranty one for one. Neighbours such as
    // order_id, order_item_id and product_id share a type, so a swap would compile and store the
    // wrong ids.
    VELMORA_CHECK(run_with(c, kInsertWarranty, v.id, v.warranty_number, v.customer_id, v.order_id, v.order_item_id,
                           v.product_id, v.sku, v.serial_number, core::warranty_status_text(v.status),
                           core::warranty_type_text(v.warranty_type), v.provider, v.coverage_description,
                           v.purchase_date, v.start_date, v.end_date, wide(v.duration_months), v.max_coverage_amount,
                           v.deductible, wide(v.max_claims), static_cast<std::int64_t>(v.claims_used), v.terms,
                           v.notes, v.created_at, v.updated_at));
    // The number of rows is dropped because an INSERT of one row either adds it or fails.
    return {};
}

// The merge rule of every update here: a given value replaces the stored one, an empty one keeps
// it, so an empty optional means "leave as is" and not "clear". The result refers to one of the
// two arguments, so both must outlive its use; do not pass a temporary and keep the reference.
template <class T>
const std::optional<T>& pick(const std::optional<T>& given, const std::optional<T>& stored) {
    return given ? given : stored;
}

// Writes `changes` over the stored warranty on `c` and gives the row as it then reads.
SqlResult<Warranty> merge_update(Connection& c, const Warranty& stored, const UpdateWarranty& changes) {
    // Writes all the updatable columns each time, the unchanged ones with the values just read.
    // That is sound only when `stored` was read in the same transaction, or another writer's
    // change could be overwritten. No rule on the status is applied here, so a caller that has one
    // tests it first. updated_at moves even when nothing else differs.
    VELMORA_CHECK(run_with(c, R"(UPDATE warranties SET status = ?, serial_number = ?, end_date = ?,
                 coverage_description = ?, terms = ?, notes = ?, updated_at = ? WHERE id = ?)",
                           core::warranty_status_text(changes.status.value_or(stored.status)),
                           pick(changes.serial_number, stored.serial_number), pick(changes.end_date, stored.end_date),
                           pick(changes.coverage_description, stored.coverage_description),
                           pick(changes.terms, stored.terms), pick(changes.notes, stored.notes), Timestamp::now(),
                           stored.id));
    // Read back before the transaction ends, so the caller gets the row as SQLite holds it,
    // including the columns this update does not touch.
    return require_warranty(c, stored.id);
}

// Works on a connection whose transaction the caller has opened, which lets update_warranty and
// the atomic batch share it. An unknown id ends in NotFound before anything is written.
SqlResult<Warranty> update_on(Connection& c, const Uuid& id, const UpdateWarranty& changes) {
    VELMORA_TRY(Warranty stored, require_warranty(c, id));
    return merge_update(c, stored, changes);
}

// Why a status step is refused for a warranty in `status`, or none.
using WarrantyStepCheck = SqlResult<void> (*)(WarrantyStatus status);

// Only these two states refuse, so a transferred warranty can still be voided. Repeating the step
// is an error and not a silent success.
SqlResult<void> may_void(WarrantyStatus status) {
    if (status == WarrantyStatus::Expired) return refuse("Cannot void an expired warranty");
    if (status == WarrantyStatus::Voided) return refuse("Warranty is already voided");
    return {};
}

// Looks at the status alone, not at end_date: a warranty can be expired before its term has run
// out, and reaching the end date does not by itself change the stored status.
SqlResult<void> may_expire(WarrantyStatus status) {
    if (status == WarrantyStatus::Expired) return refuse("Warranty is already expired");
    if (status == WarrantyStatus::Voided) return refuse("Cannot expire a voided warranty");
    return {};
}

// A warranty already transferred is not refused, so it can pass on from one customer to the next
// several times.
SqlResult<void> may_transfer(WarrantyStatus status) {
    if (status == WarrantyStatus::Expired) return refuse("Cannot transfer an expired warranty");
    if (status == WarrantyStatus::Voided) return refuse("Cannot transfer a voided warranty");
    return {};
}

// The step's check and its write in one transaction, so the status tested is the one replaced.
Result<Warranty> warranty_step(const ConnectionPool& pool, const Uuid& id, WarrantyStepCheck check,
                               WarrantyStatus target) {
    // The transaction is immediate, so SQLite's write lock is taken before the read; no other
    // connection can change the status between the check and the update.
    return immediate_write(pool, [&](Connection& c) -> SqlResult<Warranty> {
        VELMORA_TRY(Warranty stored, require_warranty(c, id));
        // A refusal returns from the lambda before the write, and its text reaches the caller as a
        // validation error.
        VELMORA_CHECK(check(stored.status));
        // Only the status is named; every other field of the UpdateWarranty is empty and so keeps
        // its stored value through pick.
        return merge_update(c, stored, {.status = target});
    });
}

// The WHERE pieces the list and the count share, in their fixed order.
void append_warranty_filter(std::string& sql, SqlParams& params, const core::WarrantyFilter& f) {
    // Adds a piece and its value in one go, which keeps the placeholders and the parameters in
    // step. Each piece must hold exactly one "?"; values go in as parameters and not as part of
    // the SQL text.
    auto text = [&](std::string_view piece, std::string value) {
        sql += piece;
        params.emplace_back(std::move(value));
    };
    // The conditions are joined by AND, so each given field narrows the result further. A customer
    // and a sku together find only that customer's warranties for that sku.
    if (f.customer_id) text(" AND customer_id = ?", f.customer_id->to_string());
    if (f.order_id) text(" AND order_id = ?", f.order_id->to_string());
    if (f.product_id) text(" AND product_id = ?", f.product_id->to_string());
    if (f.sku) text(" AND sku = ?", *f.sku);
    if (f.serial_number) text(" AND serial_number = ?", *f.serial_number);
    if (f.warranty_type) text(" AND warranty_type = ?", std::string(core::warranty_type_text(*f.warranty_type)));
    if (f.status) text(" AND status = ?", std::string(core::warranty_status_text(*f.status)));
    // The stored end dates are RFC 3339 text, so "now" is compared in that same form: SQLite's
    // datetime('now') puts a blank where they have "T" and would keep a warranty that ended this
    // morning active for the rest of the day.
    if (f.active_only.value_or(false)) {
        // Adds to the status filter instead of replacing it: status Expired with active_only finds
        // nothing. A warranty without an end date counts as active, one whose end is exactly now
        // does not, and transferred ones are left out because their stored status is no longer
        // 'active'.
        text(" AND status = 'active' AND (end_date IS NULL OR end_date > ?)", core::format_rfc3339(Timestamp::now()));
    }
}

}  // namespace

Result<Warranty> WarrantyRepository::create_warranty(const CreateWarranty& input) const {
    // Built before the transaction is opened, so a term whose end cannot be stored is refused
    // without touching the database.
    VELMORA_TRY(Warranty v, build_new_warranty(input));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Warranty> {
        VELMORA_CHECK(insert_warranty(c, v));
        // The created warranty is returned from the table and not from `v`, inside the same
        // transaction, so a row that could not be read again is never reported as created.
        return require_warranty(c, v.id);
    });
}

Result<std::optional<Warranty>> WarrantyRepository::get_warranty(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_warranty(c, id); });
}

Result<std::optional<Warranty>> WarrantyRepository::get_warranty_by_number(std::string_view number) const {
    // The number is compared as given, without trimming or changes of case here; no match is an
    // empty optional and not NotFound.
    return plain_read(pool_, [&](Connection& c) {
        return read_first<WarrantyColumns>(c, R"(SELECT * FROM warranties WHERE warranty_number = ?)", read_warranty,
                                           number);
    });
}

Result<std::optional<Warranty>> WarrantyRepository::get_warranty_by_serial(std::string_view serial_number) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<WarrantyColumns>(c, R"(SELECT * FROM warranties WHERE serial_number = ?)", read_warranty,
                                           serial_number);
    });
}

Result<Warranty> WarrantyRepository::update_warranty(const Uuid& id, const UpdateWarranty& changes) const {
    return immediate_write(pool_, [&](Connection& c) { return update_on(c, id, changes); });
}

Result<std::vector<Warranty>> WarrantyRepository::list_warranties(const core::WarrantyFilter& filter) const {
    // The condition that is always true lets every filter piece begin with " AND", whether or not
    // another came before it; with an empty filter the statement is still valid.
    std::string sql = "SELECT * FROM warranties WHERE 1=1";
    SqlParams params;
    append_warranty_filter(sql, params, filter);
    sql += " ORDER BY created_at DESC";
    // Has to come after ORDER BY, where SQL expects the paging clause. The order is what makes
    // pages meaningful: without it limit and offset would cut an arbitrary sequence.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Warranty>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        // Binds by position, in the order append_warranty_filter added the values. With a customer
        // and a status given, the first placeholder takes the customer id and the second the
        // status text.
        VELMORA_CHECK(st.bind_all(params));
        return read_all<WarrantyColumns>(st, read_warranty);
    });
}

Result<std::vector<Warranty>> WarrantyRepository::list_warranties_by_customer(const Uuid& customer_id) const {
    // Names one filter field and leaves the others empty, so the list comes newest first and
    // follows whatever append_pagination does without a limit. A caller that needs paging should
    // use list_warranties with a filter of its own.
    return list_warranties({.customer_id = customer_id});
}

Result<std::vector<Warranty>> WarrantyRepository::list_warranties_by_order(const Uuid& order_id) const {
    return list_warranties({.order_id = order_id});
}

Result<Warranty> WarrantyRepository::void_warranty(const Uuid& id) const {
    // The claims of the warranty are not touched; only the warranty's status and updated_at
    // change.
    return warranty_step(pool_, id, may_void, WarrantyStatus::Voided);
}

Result<Warranty> WarrantyRepository::expire_warranty(const Uuid& id) const {
    return warranty_step(pool_, id, may_expire, WarrantyStatus::Expired);
}

Result<Warranty> WarrantyRepository::transfer_warranty(const Uuid& id, const Uuid& new_customer_id) const {
    // Not a warranty_step, because the owner changes along with the status and the new owner has
    // to be compared with the stored one. The read, both checks and the update share one
    // transaction, so the owner compared is the owner replaced.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Warranty> {
        VELMORA_TRY(Warranty stored, require_warranty(c, id));
        VELMORA_CHECK(may_transfer(stored.status));
        // Comes after the status check, so an expired warranty is reported as expired even when
        // the new customer is its present one.
        if (stored.customer_id == new_customer_id) {
            VELMORA_CHECK(refuse("Warranty already belongs to this customer"));
        }
        // Besides the owner this replaces the status, so the warranty drops out of active_only
        // lists. Claims filed earlier keep the customer_id that was copied into them at filing.
        VELMORA_CHECK(run_with(c, R"(UPDATE warranties SET customer_id = ?, status = ?, updated_at = ? WHERE id = ?)",
                               new_customer_id, core::warranty_status_text(WarrantyStatus::Transferred),
                               Timestamp::now(), id));
        return require_warranty(c, id);
    });
}

Result<std::int64_t> WarrantyRepository::count_warranties(const core::WarrantyFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM warranties WHERE 1=1";
    SqlParams params;
    // Shares the list's conditions but ignores the filter's limit and offset, so the result is the
    // total over all pages. With 120 matches and a limit of 50 the count is 120.
    append_warranty_filter(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) {
        // COUNT(*) without GROUP BY gives exactly one row even when nothing matches, so zero
        // arrives as an ordinary value and not as a missing row.
        return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    });
}

// ---- Claims --------------------------------------------------------------------------------

namespace {

// Leaves out what only later steps can know: repair cost, replacement product, refund amount,
// denial reason, internal notes and the approval and resolution times. The values in create_claim
// are bound in this column order.
constexpr std::string_view kInsertClaim = R"(INSERT INTO warranty_claims (id, claim_number, warranty_id, customer_id, status,
                 resolution, issue_description, issue_category, issue_date, contact_phone, contact_email,
                 shipping_address, customer_notes, submitted_at, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

constexpr std::string_view kPayoutOutOfRange = "Claim payout amounts exceed the supported decimal range";

// The payout checks of an update that gives an amount: neither effective amount below zero,
// and their sum within the warranty's coverage limit when it has one.
SqlResult<void> check_payout(Connection& c, const WarrantyClaim& stored, const core::UpdateWarrantyClaim& changes) {
    // The amounts are judged as they will stand after the update. With a stored repair cost of 80
    // and a new refund of 50 the claim is worth 130, so a limit of 100 refuses it although 50
    // alone would fit.
    const std::optional<Decimal>& repair = pick(changes.repair_cost, stored.repair_cost);
    const std::optional<Decimal>& refund = pick(changes.refund_amount, stored.refund_amount);
    // Tested before the warranty is read, so a negative amount is refused even where there is no
    // coverage limit. It also keeps one negative amount from offsetting the other in the sum
    // below.
    if ((repair && repair->is_negative()) || (refund && refund->is_negative())) {
        return refuse("Claim payout amounts must be non-negative");
    }
    VELMORA_TRY(Warranty warranty, require_warranty(c, stored.warranty_id));
    // Without a limit there is nothing to compare with, so the sum is not formed and its overflow
    // cannot refuse the update.
    if (!warranty.max_coverage_amount) return {};
    // An absent amount counts as zero. The checked addition gives no value on overflow, which is
    // refused below instead of comparing a wrong total with the limit.
    auto total = refund.value_or(Decimal()).checked_add(repair.value_or(Decimal()));
    if (!total) return refuse(kPayoutOutOfRange);
    // A total equal to the limit passes. Only this claim's amounts are added up; other claims on
    // the same warranty do not count towards it.
    if (*total > *warranty.max_coverage_amount) {
        return refuse("Claim payout " + total->to_string() + " exceeds warranty coverage limit " +
                      warranty.max_coverage_amount->to_string());
    }
    return {};
}

// An absent text, an empty one and one of whitespace alone are the same here, so a denial reason
// of spaces does not count as a reason.
bool is_blank(const std::optional<std::string>& text) { return !text || core::trim(*text).empty(); }

}  // namespace

Result<WarrantyClaim> WarrantyRepository::create_claim(const core::CreateWarrantyClaim& input) const {
    // Made once, so a retried attempt writes the same claim.
    const Uuid id = Uuid::new_v4();
    // The same instant is written as the claim's submitted_at, created_at and updated_at and as
    // the warranty's updated_at, on a retried attempt too.
    const Timestamp now = Timestamp::now();
    const std::string number = core::generate_claim_number();
    // Unlike the other writes here, the body may be run more than once, so it must change nothing
    // but the database through `c`; anything else it did would be repeated on a retry.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<WarrantyClaim> {
        // The warranty is judged under the write lock: one voided, expired or transferred by
        // another writer a moment ago takes no claim, and the claim names its customer of now.
        VELMORA_TRY(std::optional<Warranty> warranty, load_warranty(c, input.warranty_id));
        if (!warranty) return unexpected_error(CommerceError::not_found());
        // Comes before the counter is raised, so a warranty that cannot take claims is refused
        // with this message and not with the one about the limit.
        if (!core::warranty_is_valid(*warranty)) VELMORA_CHECK(refuse("Warranty is not valid for claims"));
        // The limit is tested by the increment itself, so two filings racing for the last
        // allowed claim cannot both pass.
        VELMORA_TRY(std::int64_t raised, run_with(c, R"(UPDATE warranties SET claims_used = claims_used + 1, updated_at = ?
                     WHERE id = ? AND (max_claims IS NULL OR claims_used < max_claims))",
                                                  now, input.warranty_id));
        // The warranty was found in this same transaction, so an update that changes no row can
        // only mean the limit is reached. With max_claims 2 and claims_used 1 the row is raised to
        // 2; the next filing finds 2 < 2 false and is refused. A NULL limit never stops it.
        if (raised == 0) VELMORA_CHECK(refuse("Warranty claim limit reached"));
        // SQLite would go on counting past 32 bits, while read_warranty needs the value to fit 32.
        // Checking the raised value here lets the filing fail, instead of leaving a warranty that
        // can no longer be read.
        VELMORA_CHECK(check_raised_counter_at<std::int32_t>(c, "SELECT claims_used FROM warranties WHERE id = ?",
                                                            "claims_used", input.warranty_id));
        // Must stay in one transaction with the raise above: if this insert fails, the raised
        // counter is undone with it. Nothing in this file lowers claims_used again, so a claim
        // that is later denied or cancelled still counts towards the limit.
        VELMORA_CHECK(run_with(c, kInsertClaim, id, number, input.warranty_id, warranty->customer_id,
                               core::claim_status_text(ClaimStatus::Submitted),
                               core::claim_resolution_text(ClaimResolution::None), input.issue_description,
                               input.issue_category, input.issue_date, input.contact_phone, input.contact_email,
                               input.shipping_address, input.customer_notes, now, now, now));
        return require_claim(c, id);
    });
}

Result<std::optional<WarrantyClaim>> WarrantyRepository::get_claim(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_claim(c, id); });
}

Result<std::optional<WarrantyClaim>> WarrantyRepository::get_claim_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<ClaimColumns>(c, R"(SELECT * FROM warranty_claims WHERE claim_number = ?)", read_claim,
                                        number);
    });
}

Result<WarrantyClaim> WarrantyRepository::update_claim(const Uuid& id, const core::UpdateWarrantyClaim& changes) const {
    // One reading for every time this update may stamp, so approved_at or resolved_at equals
    // updated_at when the status has just changed.
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WarrantyClaim> {
        VELMORA_TRY(WarrantyClaim s, require_claim(c, id));
        // Runs only when an amount is given, so an edit of the notes or the status is not held up
        // by the coverage limit.
        if (changes.repair_cost || changes.refund_amount) VELMORA_CHECK(check_payout(c, s, changes));
        const ClaimStatus status = changes.status.value_or(s.status);
        // Keeping the status is not a transition and skips this test, which is how notes or
        // amounts of a claim can be edited without moving it. The rules in the switch below still
        // apply to the status it keeps.
        if (status != s.status && !core::claim_transition_allowed(s.status, status)) {
            VELMORA_CHECK(refuse("Invalid claim status transition from " + std::string(core::claim_status_text(s.status)) +
                                 " to " + std::string(core::claim_status_text(status))));
        }
        // The effective resolution, given or stored; not const because the Denied case below sets
        // it.
        ClaimResolution resolution = changes.resolution.value_or(s.resolution);
        // A reference into `changes` or `s`, both of which live until the UPDATE below has bound
        // it.
        const std::optional<std::string>& denial_reason = pick(changes.denial_reason, s.denial_reason);
        // Both times start from the stored values and are replaced only on entering a status, so
        // an update that stays in the same status keeps the original stamps.
        std::optional<Timestamp> approved_at = s.approved_at;
        std::optional<Timestamp> resolved_at = s.resolved_at;
        // A denied resolution belongs to denied claims alone.
        bool denied_only = true;
        switch (status) {
            case ClaimStatus::Approved:
                // Stamped only on the step into Approved: editing the notes of a claim approved on
                // Monday does not move its approval to today.
                if (s.status != ClaimStatus::Approved) approved_at = now;
                break;
            case ClaimStatus::Denied:
                // Only a contradicting resolution given in this very update is refused. A stored
                // one is simply overwritten below, so a denial may leave the resolution out.
                if (changes.resolution && *changes.resolution != ClaimResolution::Denied) {
                    VELMORA_CHECK(refuse("Denied claims must use denied resolution"));
                }
                resolution = ClaimResolution::Denied;
                // Tests the effective reason: a claim already denied can be edited without
                // repeating its reason, while a first denial needs one now or stored earlier.
                if (is_blank(denial_reason)) VELMORA_CHECK(refuse("Denial reason is required"));
                if (s.status != ClaimStatus::Denied) resolved_at = now;
                // This is the one status in which the Denied resolution just set is legal, so the
                // test after the switch must be turned off.
                denied_only = false;
                break;
            case ClaimStatus::Completed:
                // Judges the effective resolution, so a claim whose resolution was stored by an
                // earlier update can be completed by giving the status alone.
                if (resolution == ClaimResolution::None || resolution == ClaimResolution::Denied) {
                    VELMORA_CHECK(refuse("Completed claims require a non-denied resolution"));
                }
                if (s.status != ClaimStatus::Completed) resolved_at = now;
                // The test above has already ruled Denied out for this case, with its own message.
                denied_only = false;
                break;
            case ClaimStatus::Cancelled:
                // Cancelling ends a claim too and so stamps resolved_at, but it asks for no
                // resolution. denied_only stays true, so a Denied resolution is still refused
                // here.
                if (s.status != ClaimStatus::Cancelled) resolved_at = now;
                break;
            // The remaining statuses stamp no time; they still go through the resolution test
            // below.
            default:
                break;
        }
        // Catches a resolution that runs ahead of the status: an update giving only the Denied
        // resolution to a submitted claim keeps the status Submitted, lands here and is refused.
        if (denied_only && resolution == ClaimResolution::Denied) {
            VELMORA_CHECK(refuse("Denied resolution is only valid for denied claims"));
        }
        // Runs after every check, so a refused update writes nothing. All the updatable columns
        // are written with their merged values; what the customer reported at filing, such as the
        // issue and the contact details, is not among them.
        VELMORA_CHECK(run_with(c, R"(UPDATE warranty_claims SET status = ?, resolution = ?, repair_cost = ?,
                 replacement_product_id = ?, refund_amount = ?, denial_reason = ?,
                 internal_notes = ?, customer_notes = ?, approved_at = ?, resolved_at = ?, updated_at = ? WHERE id = ?)",
                               core::claim_status_text(status), core::claim_resolution_text(resolution),
                               pick(changes.repair_cost, s.repair_cost),
                               pick(changes.replacement_product_id, s.replacement_product_id),
                               pick(changes.refund_amount, s.refund_amount), denial_reason,
                               pick(changes.internal_notes, s.internal_notes),
                               pick(changes.customer_notes, s.customer_notes), approved_at, resolved_at, now, id));
        return require_claim(c, id);
    });
}

Result<std::vector<WarrantyClaim>> WarrantyRepository::list_claims(const core::WarrantyClaimFilter& filter) const {
    std::string sql = "SELECT * FROM warranty_claims WHERE 1=1";
    SqlParams params;
    if (filter.warranty_id) {
        // Each condition is added together with its parameter, so the order of the placeholders
        // matches the order of binding below.
        sql += " AND warranty_id = ?";
        params.emplace_back(filter.warranty_id->to_string());
    }
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::claim_status_text(*filter.status)));
    }
    sql += " ORDER BY created_at DESC";
    // Comes after ORDER BY, which makes limit and offset cut the newest-first sequence into stable
    // pages as long as no claims are added.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<WarrantyClaim>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        return read_all<ClaimColumns>(st, read_claim);
    });
}

Result<std::vector<WarrantyClaim>> WarrantyRepository::get_claims_for_warranty(const Uuid& warranty_id) const {
    // Only the warranty is filtered on; the claims come in every status, newest first, with no
    // limit given to append_pagination.
    return list_claims({.warranty_id = warranty_id});
}

Result<std::int64_t> WarrantyRepository::count_claims(const core::WarrantyClaimFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM warranty_claims WHERE 1=1";
    SqlParams params;
    if (filter.warranty_id) {
        sql += " AND warranty_id = ?";
        params.emplace_back(filter.warranty_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::claim_status_text(*filter.status)));
    }
    return plain_read(pool_, [&](Connection& c) {
        return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    });
}

// ---- Claim decisions -----------------------------------------------------------------------

namespace {

// Reads the claim, applies the decision's status rule, then `check` on the argument, then
// `write`; all in one transaction, so the status tested is the one replaced.
template <class Check, class Write>
Result<WarrantyClaim> decide(const ConnectionPool& pool, const Uuid& id, core::ClaimDecision decision, Check check,
                             Write write) {
    // Read once and handed to `write`, so the decision's own time and updated_at are the same
    // instant.
    const Timestamp now = Timestamp::now();
    return immediate_write(pool, [&](Connection& c) -> SqlResult<WarrantyClaim> {
        VELMORA_TRY(WarrantyClaim stored, require_claim(c, id));
        // The status rule comes first, so denying a claim whose status does not allow it reports
        // the status even when the reason is blank as well.
        if (auto refusal = core::claim_decision_refusal(decision, stored.status)) VELMORA_CHECK(refuse(*refusal));
        // Takes no connection and sees only the argument; it runs before `write`, so a refused
        // argument leaves the claim as it was.
        VELMORA_CHECK(check());
        VELMORA_CHECK(write(c, now));
        // Gives the claim as it reads after the decision, with the fields the decision did not
        // touch.
        return require_claim(c, id);
    });
}

// The check for decisions that take no argument, approve and cancel; it lets decide treat all
// decisions alike.
SqlResult<void> no_argument() { return {}; }

}  // namespace

Result<WarrantyClaim> WarrantyRepository::approve_claim(const Uuid& id) const {
    // Leaves the resolution alone, since an approved claim may still be without one;
    // complete_claim is where one is demanded. The lambda holds `id` by reference, which is fine
    // because decide runs it before returning.
    return decide(pool_, id, core::ClaimDecision::Approve, no_argument, [&](Connection& c, const Timestamp& now) {
        return run_with(c, R"(UPDATE warranty_claims SET status = ?, approved_at = ?, updated_at = ? WHERE id = ?)",
                        core::claim_status_text(ClaimStatus::Approved), now, now, id);
    });
}

Result<WarrantyClaim> WarrantyRepository::deny_claim(const Uuid& id, std::string_view reason) const {
    // Writes status, resolution, reason and time together, so the row meets the same conditions
    // update_claim demands of a denied claim.
    return decide(
        pool_, id, core::ClaimDecision::Deny,
        [&]() -> SqlResult<void> {
            if (core::trim(reason).empty()) return refuse("Denial reason is required");
            return {};
        },
        [&](Connection& c, const Timestamp& now) {
            // The reason is stored as given; only the check trims it.
            return run_with(c, R"(UPDATE warranty_claims SET status = ?, resolution = ?, denial_reason = ?, resolved_at = ?, updated_at = ? WHERE id = ?)",
                            core::claim_status_text(ClaimStatus::Denied),
                            core::claim_resolution_text(ClaimResolution::Denied), reason, now, now, id);
        });
}

Result<WarrantyClaim> WarrantyRepository::complete_claim(const Uuid& id, ClaimResolution resolution) const {
    return decide(
        pool_, id, core::ClaimDecision::Complete,
        [&]() -> SqlResult<void> {
            // The two resolutions update_claim also refuses for a completed claim, each with its
            // own message here. The resolution comes from the argument alone: one already stored
            // on the claim does not stand in for None.
            if (resolution == ClaimResolution::None) return refuse("Claim resolution is required for completion");
            if (resolution == ClaimResolution::Denied) return refuse("Use deny_claim for denied resolutions");
            return {};
        },
        [&](Connection& c, const Timestamp& now) {
            return run_with(c, R"(UPDATE warranty_claims SET status = ?, resolution = ?, resolved_at = ?, updated_at = ? WHERE id = ?)",
                            core::claim_status_text(ClaimStatus::Completed), core::claim_resolution_text(resolution),
                            now, now, id);
        });
}

Result<WarrantyClaim> WarrantyRepository::cancel_claim(const Uuid& id) const {
    // Stamps resolved_at as update_claim does for a cancelled claim; the resolution keeps its
    // stored value, and the warranty's claims_used is not lowered.
    return decide(pool_, id, core::ClaimDecision::Cancel, no_argument, [&](Connection& c, const Timestamp& now) {
        return run_with(c, R"(UPDATE warranty_claims SET status = ?, resolved_at = ?, updated_at = ? WHERE id = ?)",
                        core::claim_status_text(ClaimStatus::Cancelled), now, now, id);
    });
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<Warranty>> WarrantyRepository::create_warranties_batch(
    std::vector<CreateWarranty> items) const {
    // Every item goes through create_warranty and so has a transaction of its own: with three
    // items of which the second fails, the first and third stay stored. New warranties have no id
    // from the caller, hence no id to report a failure under.
    return per_item_batch<Warranty>(items, kNoBatchId, [&](const CreateWarranty& in) { return create_warranty(in); });
}

Result<std::vector<Warranty>> WarrantyRepository::create_warranties_batch_atomic(
    std::vector<CreateWarranty> items) const {
    // All items are inserted on one connection, so that one failing item undoes them all. A term
    // whose end cannot be stored only shows when its item is reached, and then takes the earlier
    // inserts with it.
    return all_or_nothing_batch<Warranty>(pool_, items, [](Connection& c, const CreateWarranty& in) -> SqlResult<Warranty> {
        VELMORA_TRY(Warranty v, to_sql_result(build_new_warranty(in)));
        VELMORA_CHECK(insert_warranty(c, v));
        // Returns the record as built, without the read-back that create_warranty does.
        return v;
    });
}

Result<core::BatchResult<Warranty>> WarrantyRepository::update_warranties_batch(
    std::vector<std::pair<Uuid, UpdateWarranty>> items) const {
    // Each pair is an id and its changes, applied by update_warranty in a transaction of its own;
    // a failure is reported under the pair's id and does not stop the others.
    return per_item_batch<Warranty>(items, kBatchIdOfKey,
                                    [&](const auto& item) { return update_warranty(item.first, item.second); });
}

Result<std::vector<Warranty>> WarrantyRepository::update_warranties_batch_atomic(
    std::vector<std::pair<Uuid, UpdateWarranty>> items) const {
    // The updates share one transaction and run through update_on, not update_warranty, which
    // would open a transaction of its own. If an id occurs twice, the second update starts from
    // the row the first one wrote.
    return all_or_nothing_batch<Warranty>(pool_, items, [](Connection& c, const auto& item) {
        return update_on(c, item.first, item.second);
    });
}

Result<core::BatchResult<Uuid>> WarrantyRepository::void_warranties_batch(std::vector<Uuid> ids) const {
    // Goes through void_warranty, so the status rule holds for each id: an expired warranty fails
    // as its own item while the rest are voided. An id listed twice fails the second time, as
    // already voided. Only the id is returned, not the voided record.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) -> Result<Uuid> {
        VELMORA_CHECK(void_warranty(id));
        return id;
    });
}

Result<void> WarrantyRepository::void_warranties_batch_atomic(std::vector<Uuid> ids) const {
    // The size is checked before the SQL text is built, because the statement grows by one
    // placeholder for each id.
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return {};
    const std::string sql = "UPDATE warranties SET status = ?, updated_at = ? WHERE id IN (" +
                            sql_placeholders(ids.size()) + ")";
    // The first two parameters belong to SET, the ids follow for the IN list; three ids make five
    // parameters in all. The time is put into RFC 3339 text by hand, the form in which the stored
    // dates are kept.
    SqlParams params{std::string(core::warranty_status_text(WarrantyStatus::Voided)),
                     core::format_rfc3339(Timestamp::now())};
    for (SqlValue& id : uuids_to_sql_params(ids)) params.push_back(std::move(id));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(c.execute(sql, params));
        return {};
    });
}

Result<std::vector<Warranty>> WarrantyRepository::get_warranties_by_ids(std::vector<Uuid> ids) const {
    // Too many ids are refused before any SQL is built, and an empty list is answered without
    // using a connection.
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Warranty>();
    // IN works as a set and there is no ORDER BY: the rows do not follow the order of `ids`, an id
    // given twice yields one row, and an unknown id is simply absent. A caller that needs them
    // matched up should go by each warranty's id.
    const std::string sql = "SELECT * FROM warranties WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Warranty>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        return read_all<WarrantyColumns>(st, read_warranty);
    });
}

}  // namespace velmora::db
