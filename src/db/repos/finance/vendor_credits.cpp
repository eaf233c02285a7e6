// The SQLite store of vendor credits and their applications, with the SQL of each operation
// beside it.
#include "db/repos/finance/vendor_credits.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Decimal;
using core::Result;
using core::Timestamp;
using core::Uuid;
using core::VendorCredit;
using core::VendorCreditApplication;
using core::VendorCreditStatus;

namespace {

// Keeps a vendor credit's remaining balance in step with its application rows. Applying inserts a
// row and lowers the balance, reversing flags that row and adds its amount back, and both halves
// share one write transaction so neither can land alone. Status follows from the balance, except
// for cancelled, which is set by its own call and survives a reversal. fetch_vendor_credit serves
// twice in these transactions: it loads the state to be checked and, after the writes, reads back
// the row that is returned.
constexpr std::string_view kCreditTable = "vendor_credit";
// These two words only label conversion errors; the SQL below spells out the real table names.
constexpr std::string_view kApplicationTable = "vendor_credit_app";

SqlResult<VendorCreditStatus> status_column(std::string_view text) {
    return require_variant(core::parse_vendor_credit_status(text), core::kVendorCreditStatusName, kCreditTable,
                           "status", text);
}

// The target kinds share their stored words with prepayments: apply writes them with
// prepayment_target_type_text, so parser and writer have to change together.
SqlResult<core::VendorCreditTargetType> target_type_column(std::string_view text) {
    return require_variant(core::parse_prepayment_target_type(text), core::kVendorCreditTargetTypeName,
                           kApplicationTable, "target_type", text);
}

// The balance and status a write leaves, with the credit's last change stamped.
SqlResult<void> write_balance(Connection& c, const Uuid& id, const Decimal& remaining, VendorCreditStatus status,
                              const Timestamp& now) {
    // Stores what it is given and checks nothing, so the caller must have worked out the balance
    // and status from a row read in the same transaction.
    VELMORA_CHECK(run_with(c, "UPDATE vendor_credits SET remaining = ?, status = ?, updated_at = ? WHERE id = ?",
                           remaining, core::vendor_credit_status_text(status), now, id));
    return {};
}

// Open while a balance is left, applied once it is used up.
VendorCreditStatus status_for_balance(const Decimal& remaining) {
    // A credit of 100 with 60 applied has 40 left and stays open; applying the other 40 leaves 0
    // and makes it applied. Cancelled is never returned here, so callers handle it themselves.
    return remaining.is_positive() ? VendorCreditStatus::Open : VendorCreditStatus::Applied;
}

}  // namespace

// Looks columns up by name, which is what lets the queries use SELECT * whatever the column order.
// The first column that fails to read ends the mapping with its error, so no half-filled credit
// gets out.
SqlResult<VendorCredit> map_vendor_credit_row(const Statement& row) {
    const ColumnLookup c(row);
    VendorCredit v;
    VELMORA_TRY(v.id, uuid_at(row, c.find("id"), kCreditTable, "id"));
    VELMORA_TRY(v.number, text_at(row, c.find("number"), "number"));
    VELMORA_TRY(v.supplier_id, uuid_at(row, c.find("supplier_id"), kCreditTable, "supplier_id"));
    VELMORA_TRY(v.vendor_return_id, optional_uuid_at(row, c.find("vendor_return_id"), kCreditTable, "vendor_return_id"));
    VELMORA_TRY(v.amount, decimal_at(row, c.find("amount"), kCreditTable, "amount"));
    VELMORA_TRY(v.remaining, decimal_at(row, c.find("remaining"), kCreditTable, "remaining"));
    VELMORA_TRY(v.currency, currency_code_at(row, c.find("currency"), kCreditTable));
    VELMORA_TRY(v.status, parse_text_at(row, c.find("status"), "status", status_column));
    VELMORA_TRY(v.memo, optional_text_at(row, c.find("memo"), "memo"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.find("created_at"), kCreditTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.find("updated_at"), kCreditTable, "updated_at"));
    return v;
}

SqlResult<VendorCreditApplication> map_vendor_credit_application_row(const Statement& row) {
    const ColumnLookup c(row);
    VendorCreditApplication a;
    VELMORA_TRY(a.id, uuid_at(row, c.find("id"), kApplicationTable, "id"));
    VELMORA_TRY(a.vendor_credit_id, uuid_at(row, c.find("vendor_credit_id"), kApplicationTable, "vendor_credit_id"));
    VELMORA_TRY(a.target_type, parse_text_at(row, c.find("target_type"), "target_type", target_type_column));
    VELMORA_TRY(a.target_id, uuid_at(row, c.find("target_id"), kApplicationTable, "target_id"));
    VELMORA_TRY(a.amount, decimal_at(row, c.find("amount"), kApplicationTable, "amount"));
    VELMORA_TRY(std::int32_t reversed, int32_at(row, c.find("reversed"), "reversed"));
    // Any nonzero value counts as reversed, the same test reverse_application makes.
    a.reversed = reversed != 0;
    VELMORA_TRY(a.created_at, datetime_at(row, c.find("created_at"), kApplicationTable, "created_at"));
    return a;
}

// Runs on the caller's connection, so inside a transaction it sees that transaction's own
// uncommitted writes.
SqlResult<VendorCredit> fetch_vendor_credit(Connection& conn, const Uuid& id) {
    return require_row(
        first_row_with(conn, "SELECT * FROM vendor_credits WHERE id = ?", map_vendor_credit_row, id.to_string()));
}

Result<VendorCredit> VendorCreditRepository::create(const core::CreateVendorCredit& input) const {
    // A zero amount would be stored as open with nothing left to apply, which contradicts
    // status_for_balance.
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("vendor credit amount must be positive"));
    }
    // Id, number and time are fixed before the transaction starts, so a retried attempt writes the
    // same values again.
    const Uuid id = Uuid::new_v4();
    const std::string number = core::vendor_credit_number(id);
    const Timestamp now = Timestamp::now();
    const core::CurrencyCode currency = input.currency.value_or(core::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<VendorCredit> {
        // The amount is bound twice, as amount and as remaining, and the time twice, as created_at
        // and updated_at.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO vendor_credits (id, number, supplier_id, vendor_return_id, amount, remaining, currency, status,
                                        memo, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, ?, 'open', ?, ?, ?))",
                               id, number, input.supplier_id, input.vendor_return_id, input.amount, input.amount,
                               currency, input.memo, now, now));
        return fetch_vendor_credit(c, id);
    });
}

Result<std::optional<VendorCredit>> VendorCreditRepository::get(const Uuid& id) const {
    // Gives an empty optional for an unknown id, where fetch_vendor_credit would fail.
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, "SELECT * FROM vendor_credits WHERE id = ?", map_vendor_credit_row, id.to_string());
    });
}

Result<std::vector<VendorCredit>> VendorCreditRepository::list(const core::VendorCreditFilter& filter) const {
    // The always-true condition lets each filter start with AND, whichever comes first. Parameters
    // are bound by position, so filters must be appended in the order of their placeholders.
    std::string sql = "SELECT * FROM vendor_credits WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND supplier_id = ?", filter.supplier_id);
    append_filter(sql, params, " AND status = ?", filter.status, core::vendor_credit_status_text);
    sql += " ORDER BY created_at DESC";
    // LIMIT and OFFSET have to follow ORDER BY in SQL, so this comes last.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<VendorCredit>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        // The mapper does its own name lookup for each row, so the shared column argument is
        // ignored.
        return read_all<NoColumns>(st, [](const Statement& row, const NoColumns&) { return map_vendor_credit_row(row); });
    });
}

Result<VendorCredit> VendorCreditRepository::apply(const Uuid& id, const core::ApplyVendorCredit& input) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<VendorCredit> {
        // Read inside the write transaction, so the balance checked is the one reduced. With 100
        // left and two applications of 60, the second sees 40 and is refused.
        VELMORA_TRY(VendorCredit credit, fetch_vendor_credit(c, id));
        // The status comes first: a cancelled credit is refused whatever the amount.
        if (credit.status == VendorCreditStatus::Cancelled) {
            return unexpected_error(CommerceError::conflict("cannot apply a cancelled vendor credit"));
        }
        // Without this a negative amount would pass the next check and raise the balance: 100
        // minus -10 is 110.
        if (!input.amount.is_positive()) {
            return unexpected_error(CommerceError::validation("application amount must be positive"));
        }
        // An amount equal to the balance is allowed and uses the credit up.
        if (input.amount > credit.remaining) {
            return unexpected_error(CommerceError::validation("application exceeds remaining balance"));
        }
        VELMORA_TRY(Decimal remaining,
                    checked_decimal(credit.remaining.checked_sub(input.amount), "vendor_credits", "remaining"));
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO vendor_credit_applications (id, vendor_credit_id, target_type, target_id, amount, reversed,
                                                    created_at)
            VALUES (?, ?, ?, ?, ?, 0, ?))",
                               Uuid::new_v4(), id, core::prepayment_target_type_text(input.target_type),
                               input.target_id, input.amount, now));
        VELMORA_CHECK(write_balance(c, id, remaining, status_for_balance(remaining), now));
        return fetch_vendor_credit(c, id);
    });
}

Result<std::vector<VendorCreditApplication>> VendorCreditRepository::list_applications(const Uuid& id) const {
    // Reversed rows carry their flag, so a caller adding up what is in use must skip them.
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(c, "SELECT * FROM vendor_credit_applications WHERE vendor_credit_id = ? ORDER BY created_at",
                         map_vendor_credit_application_row, id.to_string());
    });
}

Result<VendorCredit> VendorCreditRepository::reverse_application(const Uuid& id, const Uuid& application_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<VendorCredit> {
        // Matching on both ids makes an application of another credit NotFound.
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT amount, reversed FROM vendor_credit_applications "
                                                  "WHERE id = ?1 AND vendor_credit_id = ?2",
                                               application_id, id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(std::string amount_text, st.get_text(0));
        VELMORA_TRY(std::int32_t reversed, read_int32_column(st, 1));
        // Ends the read before the same connection writes to this table; both values are already
        // held in locals.
        st.reset();
        // Stops a second restore: with 40 left, reversing 60 gives 100, and repeating it would
        // give 160.
        if (reversed != 0) return unexpected_error(CommerceError::conflict("application already reversed"));
        // An amount that does not read is refused rather than restored as zero, which would
        // lose it from the balance for good once the application is marked reversed.
        VELMORA_TRY(Decimal amount, to_sql_result(parse_decimal_value(amount_text, kApplicationTable, "amount")));
        VELMORA_TRY(VendorCredit credit, fetch_vendor_credit(c, id));
        VELMORA_TRY(Decimal remaining, checked_decimal(credit.remaining.checked_add(amount), "vendor_credits", "remaining"));
        // Without the first arm, the restored amount would reopen a cancelled credit. Otherwise
        // the status is worked out afresh, so a used-up credit getting 60 back turns from applied
        // to open.
        const VendorCreditStatus status =
            credit.status == VendorCreditStatus::Cancelled ? VendorCreditStatus::Cancelled : status_for_balance(remaining);
        // The row is flagged, not deleted, so it stays in the list. The id alone is enough here
        // because the select above already tied it to this credit.
        VELMORA_CHECK(run_with(c, "UPDATE vendor_credit_applications SET reversed = 1 WHERE id = ?", application_id));
        VELMORA_CHECK(write_balance(c, id, remaining, status, now));
        return fetch_vendor_credit(c, id);
    });
}

Result<VendorCredit> VendorCreditRepository::cancel(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<VendorCredit> {
        // Counted in the transaction that cancels, so no application can slip in between. An
        // unknown credit counts 0 and passes; the read-back at the end is what reports it missing.
        VELMORA_TRY(std::int64_t active,
                    count_rows(c, "SELECT COUNT(*) FROM vendor_credit_applications WHERE vendor_credit_id = ? AND "
                                  "reversed = 0",
                               SqlParams{id.to_string()}));
        if (active > 0) {
            return unexpected_error(CommerceError::conflict("cannot cancel a vendor credit with active applications"));
        }
        // Leaves remaining untouched, so a cancelled credit can still show a balance; apply
        // therefore has to test the status, not just the amount.
        VELMORA_CHECK(run_with(c, "UPDATE vendor_credits SET status = 'cancelled', updated_at = ? WHERE id = ?", now, id));
        return fetch_vendor_credit(c, id);
    });
}

}  // namespace velmora::db
