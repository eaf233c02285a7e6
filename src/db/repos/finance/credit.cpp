// The SQLite customer credit store: the row readers of the five credit tables, accounts with the
// recalculation of available credit, checks, reservations and charges, holds, applications, the
// ledger and payments, with the SQL of each operation beside it.
#include "db/repos/finance/credit.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreditAccount;
using core::CreditAccountStatus;
using core::CreditApplication;
using core::CreditHold;
using core::CreditTransaction;
using core::CreditTransactionType;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// These singular names are labels for error reports: the column readers and the overflow errors
// take them to say which record a bad value belongs to. The SQL texts below spell out their own
// plural table names, so changing a label here changes no query.
constexpr std::string_view kAccountTable = "credit_account";
constexpr std::string_view kHoldTable = "credit_hold";
constexpr std::string_view kApplicationTable = "credit_application";
constexpr std::string_view kTransactionTable = "credit_transaction";
constexpr std::string_view kReservationTable = "credit_reservation";

// The readers of this store take their columns by position: every query selects exactly the
// record's columns in record order.
struct Positional {
    // The lookup by column name is accepted and dropped, because the readers go by index. The type
    // exists so that read_first and read_all, which are given a column type, can serve readers
    // that need no names.
    explicit Positional(const ColumnLookup&) noexcept {}
};

// Reads a text column that must hold one of the words of an enumeration. The caller passes the
// parser, whose empty result means an unknown word, and require_variant turns that into a failure
// naming the type, table, column and offending text. Since noexcept is part of the pointer type, a
// parser that may throw does not fit this parameter.
template <class E>
SqlResult<E> required_variant(const Statement& row, int index, std::optional<E> (*parse)(std::string_view) noexcept,
                              std::string_view type_name, std::string_view table, std::string_view column) {
    // The view is parsed and, if need be, reported within this call, while the statement still
    // stands on the same row, so no copy of the text is made first.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return require_variant(parse(text), type_name, table, column, text);
}

// Wraps the decimal overflow error as a SqliteFailure, so that arithmetic that goes out of range
// inside a transaction leaves by the same path as a failed statement. The names given are those of
// the amount that could not be computed.
std::unexpected<SqliteFailure> overflow(std::string_view table, std::string_view column) {
    return std::unexpected(core_error_to_sqlite(decimal_overflow_error(table, column)));
}

}  // namespace

// ---- Enumeration columns and row readers ---------------------------------------------------

SqlResult<CreditAccountStatus> parse_credit_account_status_column(std::string_view text) {
    // An unknown word is a failure, not a default status. The table and column in the report are
    // fixed, so this parser belongs to credit_accounts.status alone.
    return require_variant(core::parse_credit_account_status(text), core::kCreditAccountStatusTypeName, kAccountTable,
                           "status", text);
}

// Expects a word to be there: the case of no rating at all is settled by map_credit_account_row
// before it calls this.
SqlResult<core::RiskRating> parse_risk_rating_column(std::string_view text) {
    return require_variant(core::parse_risk_rating(text), core::kRiskRatingTypeName, kAccountTable, "risk_rating",
                           text);
}

// Builds the record from the columns of kAccountQuery, where index 0 is id and index 14 is
// updated_at. A column added to or moved in that query has to be matched here, since a shifted
// index would read a neighbouring column. The first column that cannot be read ends the function,
// and the half-filled record is dropped.
SqlResult<CreditAccount> map_credit_account_row(const Statement& row) {
    CreditAccount a;
    VELMORA_TRY(a.id, read_uuid_column(row, 0, kAccountTable, "id"));
    VELMORA_TRY(a.customer_id, read_uuid_column(row, 1, kAccountTable, "customer_id"));
    VELMORA_TRY(a.credit_limit, read_decimal_column(row, 2, kAccountTable, "credit_limit"));
    VELMORA_TRY(a.available_credit, read_decimal_column(row, 3, kAccountTable, "available_credit"));
    VELMORA_TRY(a.current_balance, read_decimal_column(row, 4, kAccountTable, "current_balance"));
    VELMORA_TRY(a.hold_amount, read_decimal_column(row, 5, kAccountTable, "hold_amount"));
    VELMORA_TRY(a.currency, row_get_currency_code(row, 6));
    VELMORA_TRY(std::string_view status, row.get_text_view(7));
    VELMORA_TRY(a.status, parse_credit_account_status_column(status));
    VELMORA_TRY(a.payment_terms, row.get_optional_text(8));
    VELMORA_TRY(std::optional<std::string_view> risk, row.get_optional_text_view(9));
    // NULL and an empty text both leave the rating unset. Without the test for empty, a row
    // storing '' would go to the parser as a word, and the whole account could fail to load over
    // it. A non-empty word that is not a rating still fails.
    if (risk && !risk->empty()) {
        VELMORA_TRY(a.risk_rating, parse_risk_rating_column(*risk));
    }
    VELMORA_TRY(a.last_review_date, read_optional_datetime_column(row, 10, kAccountTable, "last_review_date"));
    VELMORA_TRY(a.next_review_date, read_optional_datetime_column(row, 11, kAccountTable, "next_review_date"));
    VELMORA_TRY(a.notes, row.get_optional_text(12));
    VELMORA_TRY(a.created_at, read_datetime_column(row, 13, kAccountTable, "created_at"));
    VELMORA_TRY(a.updated_at, read_datetime_column(row, 14, kAccountTable, "updated_at"));
    return a;
}

// Follows kHoldQuery from index 0 (id) to 12 (created_at). The order and everything about the
// release are optional, because a hold can be placed without an order and has no release data
// while it is active. The type, reason, status and times of placing and creation must be present.
SqlResult<CreditHold> map_credit_hold_row(const Statement& row) {
    CreditHold h;
    VELMORA_TRY(h.id, read_uuid_column(row, 0, kHoldTable, "id"));
    VELMORA_TRY(h.customer_id, read_uuid_column(row, 1, kHoldTable, "customer_id"));
    VELMORA_TRY(h.order_id, read_optional_uuid_column(row, 2, kHoldTable, "order_id"));
    VELMORA_TRY(h.hold_type, required_variant(row, 3, core::parse_credit_hold_type, core::kCreditHoldTypeTypeName,
                                              kHoldTable, "hold_type"));
    VELMORA_TRY(h.hold_amount, read_decimal_column(row, 4, kHoldTable, "hold_amount"));
    VELMORA_TRY(h.reason, row.get_text(5));
    VELMORA_TRY(h.status, required_variant(row, 6, core::parse_credit_hold_status, core::kCreditHoldStatusTypeName,
                                           kHoldTable, "status"));
    VELMORA_TRY(h.placed_by, row.get_optional_text(7));
    VELMORA_TRY(h.placed_at, read_datetime_column(row, 8, kHoldTable, "placed_at"));
    VELMORA_TRY(h.released_by, row.get_optional_text(9));
    VELMORA_TRY(h.released_at, read_optional_datetime_column(row, 10, kHoldTable, "released_at"));
    VELMORA_TRY(h.release_notes, row.get_optional_text(11));
    VELMORA_TRY(h.created_at, read_datetime_column(row, 12, kHoldTable, "created_at"));
    return h;
}

// Follows kApplicationQuery from index 0 (id) to 17 (updated_at). The approved limit, reviewer,
// review time and decision notes are optional since create_application inserts none of them;
// review_application fills them in later.
SqlResult<CreditApplication> map_credit_application_row(const Statement& row) {
    CreditApplication a;
    VELMORA_TRY(a.id, read_uuid_column(row, 0, kApplicationTable, "id"));
    VELMORA_TRY(a.application_number, row.get_text(1));
    VELMORA_TRY(a.customer_id, read_uuid_column(row, 2, kApplicationTable, "customer_id"));
    VELMORA_TRY(a.requested_limit, read_decimal_column(row, 3, kApplicationTable, "requested_limit"));
    VELMORA_TRY(a.approved_limit, read_optional_decimal_column(row, 4, kApplicationTable, "approved_limit"));
    VELMORA_TRY(a.status, required_variant(row, 5, core::parse_credit_application_status,
                                           core::kCreditApplicationStatusTypeName, kApplicationTable, "status"));
    VELMORA_TRY(a.business_name, row.get_optional_text(6));
    VELMORA_TRY(a.tax_id, row.get_optional_text(7));
    // The one integer among these columns. It is read as a 32-bit value, though create_application
    // binds it as a 64-bit one.
    VELMORA_TRY(a.years_in_business, read_optional_int32_column(row, 8));
    VELMORA_TRY(a.annual_revenue, read_optional_decimal_column(row, 9, kApplicationTable, "annual_revenue"));
    VELMORA_TRY(a.bank_reference, row.get_optional_text(10));
    VELMORA_TRY(a.trade_references, row.get_optional_text(11));
    VELMORA_TRY(a.submitted_at, read_datetime_column(row, 12, kApplicationTable, "submitted_at"));
    VELMORA_TRY(a.reviewed_by, row.get_optional_text(13));
    VELMORA_TRY(a.reviewed_at, read_optional_datetime_column(row, 14, kApplicationTable, "reviewed_at"));
    VELMORA_TRY(a.decision_notes, row.get_optional_text(15));
    VELMORA_TRY(a.created_at, read_datetime_column(row, 16, kApplicationTable, "created_at"));
    VELMORA_TRY(a.updated_at, read_datetime_column(row, 17, kApplicationTable, "updated_at"));
    return a;
}

// Follows kTransactionQuery from index 0 (id) to 8 (created_at). The reference type and reference
// id are read independently, so a row with a type and no id is valid; record_payment writes such a
// row when it is given no reference.
SqlResult<CreditTransaction> map_credit_transaction_row(const Statement& row) {
    CreditTransaction t;
    VELMORA_TRY(t.id, read_uuid_column(row, 0, kTransactionTable, "id"));
    VELMORA_TRY(t.customer_id, read_uuid_column(row, 1, kTransactionTable, "customer_id"));
    VELMORA_TRY(t.transaction_type, required_variant(row, 2, core::parse_credit_transaction_type,
                                                     core::kCreditTransactionTypeTypeName, kTransactionTable,
                                                     "transaction_type"));
    VELMORA_TRY(t.amount, read_decimal_column(row, 3, kTransactionTable, "amount"));
    VELMORA_TRY(t.running_balance, read_decimal_column(row, 4, kTransactionTable, "running_balance"));
    VELMORA_TRY(t.reference_type, row.get_optional_text(5));
    VELMORA_TRY(t.reference_id, read_optional_uuid_column(row, 6, kTransactionTable, "reference_id"));
    VELMORA_TRY(t.notes, row.get_optional_text(7));
    VELMORA_TRY(t.created_at, read_datetime_column(row, 8, kTransactionTable, "created_at"));
    return t;
}

// ---- Shared steps --------------------------------------------------------------------------

namespace {

// The shared head of every query that returns whole accounts. It stops before WHERE so that
// callers can add their own condition, order and limit. Its column order is the contract with
// map_credit_account_row: credit_limit is third here and index 2 there.
constexpr std::string_view kAccountQuery = R"(
    SELECT id, customer_id, credit_limit, available_credit, current_balance, hold_amount, currency, status,
           payment_terms, risk_rating, last_review_date, next_review_date, notes, created_at, updated_at
    FROM credit_accounts)";
// Pairs with map_credit_hold_row by position; hold_by_id and list_holds both build on it.
constexpr std::string_view kHoldQuery = R"(
    SELECT id, customer_id, order_id, hold_type, hold_amount, reason, status, placed_by, placed_at, released_by,
           released_at, release_notes, created_at
    FROM credit_holds)";
// Pairs with map_credit_application_row by position; application_by_id and list_applications both
// build on it.
constexpr std::string_view kApplicationQuery = R"(
    SELECT id, application_number, customer_id, requested_limit, approved_limit, status, business_name, tax_id,
           years_in_business, annual_revenue, bank_reference, trade_references, submitted_at, reviewed_by,
           reviewed_at, decision_notes, created_at, updated_at
    FROM credit_applications)";
// Pairs with map_credit_transaction_row by position. Only list_transactions uses it, because
// insert_transaction builds its result from the values it has just stored.
constexpr std::string_view kTransactionQuery = R"(
    SELECT id, customer_id, transaction_type, amount, running_balance, reference_type, reference_id, notes,
           created_at
    FROM credit_transactions)";

// Adapts a reader that takes only the row to the two-argument form that read_first and read_all
// call, ignoring the column object. The reader is captured by value, so the adapter does not
// depend on the caller's copy.
template <class Read>
auto positional(Read read) {
    return [read](const Statement& row, const Positional&) { return read(row); };
}

// One record of `query` + " WHERE <column> = ?", or none.
template <class Read>
auto select_one(Connection& c, std::string_view query, std::string_view where, const Uuid& id, Read read) {
    // `where` must begin with a space and contain exactly one placeholder, which the id fills. It
    // is appended to a query that has no condition of its own, giving for example "... FROM
    // credit_accounts WHERE id = ?".
    std::string sql(query);
    sql += where;
    return read_first<Positional>(c, sql, positional(read), id);
}

// Every record of `sql` with `params` bound, in row order.
template <class Read>
auto select_all(Connection& c, const std::string& sql, const SqlParams& params, Read read)
    -> SqlResult<std::vector<RowRecord<decltype(positional(read)), Positional>>> {
    // The placeholders in `sql` and the entries of `params` have to agree in number and order,
    // which the append helpers ensure by adding both together. The return type is written out with
    // decltype because the early failure returns and the final one differ in type, so plain auto
    // could not be deduced.
    VELMORA_TRY(Statement st, c.prepare(sql));
    VELMORA_CHECK(st.bind_all(params));
    return read_all<Positional>(st, positional(read));
}

// Works on a connection it is given, as do the lookups after it. The same function can therefore
// serve a plain read and a write's read-back, where it sees changes that are not yet committed. No
// match is an empty optional and not a failure; callers that need the row wrap the call in
// require_row.
SqlResult<std::optional<CreditAccount>> account_by_id(Connection& c, const Uuid& id) {
    return select_one(c, kAccountQuery, " WHERE id = ?", id, map_credit_account_row);
}

// Accounts have an id of their own, but most operations know only the customer, so this is the
// lookup that writes keyed by customer use for reading back.
SqlResult<std::optional<CreditAccount>> account_by_customer(Connection& c, const Uuid& customer_id) {
    return select_one(c, kAccountQuery, " WHERE customer_id = ?", customer_id, map_credit_account_row);
}

SqlResult<std::optional<CreditHold>> hold_by_id(Connection& c, const Uuid& id) {
    return select_one(c, kHoldQuery, " WHERE id = ?", id, map_credit_hold_row);
}

SqlResult<std::optional<CreditApplication>> application_by_id(Connection& c, const Uuid& id) {
    return select_one(c, kApplicationQuery, " WHERE id = ?", id, map_credit_application_row);
}

// The amounts the writers read inside their transactions, each in the order its caller parses them.
constexpr std::string_view kSelectLimitBalanceHold =
    R"(SELECT credit_limit, current_balance, hold_amount FROM credit_accounts WHERE customer_id = ?)";
// The same three amounts as the query before it, in another order. Results are addressed by index,
// so the two are not interchangeable: using this one in the recalculation would compute hold -
// limit - balance without any failure.
constexpr std::string_view kSelectHoldLimitBalance =
    R"(SELECT hold_amount, credit_limit, current_balance FROM credit_accounts WHERE customer_id = ?)";
constexpr std::string_view kSelectBalanceLimit =
    R"(SELECT current_balance, credit_limit FROM credit_accounts WHERE customer_id = ?)";
constexpr std::string_view kSelectBalance = R"(SELECT current_balance FROM credit_accounts WHERE customer_id = ?)";
constexpr std::string_view kSelectHold = R"(SELECT hold_amount FROM credit_accounts WHERE customer_id = ?)";
// Selects single amounts and leaves the adding to sum_decimal_column. Its condition matches that
// of the UPDATE in release_reservations_on, so the rows summed are the rows released.
constexpr std::string_view kSelectActiveReservations =
    R"(SELECT amount FROM credit_reservations WHERE customer_id = ? AND order_id = ? AND status = 'active')";

// The named decimal columns of the customer's account row, read inside a write; no account is
// the no-rows failure (NotFound).
template <std::size_t N>
SqlResult<std::array<Decimal, N>> account_amounts(Connection& c, std::string_view sql, const Uuid& customer_id,
                                                  const std::array<std::string_view, N>& columns) {
    // `columns` only labels errors; the values come by position. The query must return at least N
    // columns, in the order of the names, or a bad value would be reported under the wrong column.
    VELMORA_TRY(Statement st, prepare_with(c, sql, customer_id));
    VELMORA_TRY(bool has_row, st.step());
    // Failing here rather than returning zeros is what makes the writers report an unknown
    // customer. A bare UPDATE in SQLite succeeds when it matches no row, so it would let the case
    // pass unnoticed.
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    std::array<Decimal, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        VELMORA_TRY(out[i], read_decimal_column(st, static_cast<int>(i), kAccountTable, columns[i]));
    }
    return out;
}

// An unset rating stays unset and is bound as NULL. insert_account then stores no rating, while
// COALESCE in update_account keeps the one already there.
std::optional<std::string_view> rating_text(const std::optional<core::RiskRating>& r) {
    if (!r) return std::nullopt;
    return core::risk_rating_text(*r);
}

// Adds the SQL piece and its parameter together or adds neither, which keeps the placeholders and
// parameters in step. The piece starts with " AND", so the query must already have a WHERE.
void append_uuid_condition(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<Uuid>& id) {
    if (!id) return;
    sql += piece;
    params.emplace_back(id->to_string());
}

// The counterpart for enumerations: the value is compared by the word that `text` gives for it,
// the same kind of word the inserts write. An unset filter adds nothing and so matches every
// status or type.
template <class E>
void append_word_condition(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<E>& v,
                           std::string_view (*text)(E) noexcept) {
    if (!v) return;
    sql += piece;
    params.emplace_back(std::string(text(*v)));
}

// Has to come last, after ORDER BY, as SQL demands. No limit means all rows, while a limit of 0
// gives "LIMIT 0" and so an empty list. The number goes straight into the text, which needs no
// entry in the parameters since an unsigned integer prints as digits only.
void append_limit(std::string& sql, std::optional<std::uint32_t> limit) {
    if (!limit) return;
    sql += " LIMIT ";
    sql += std::to_string(*limit);
}

// ---- Steps that several writes share, run on the write's own connection -------------------
// Each write runs its own statements, these steps and the read-back of what it returns in one
// transaction: a failure anywhere, the read-back included, leaves nothing of it stored.

// available_credit = limit - balance - hold for the customer's account; NotFound without one.
SqlResult<void> recalculate_available_credit_on(Connection& c, const Uuid& customer_id) {
    // Works from the stored limit, balance and hold, so a caller must have written its change to
    // any of them before this step. With a limit of 1000, a balance of 300 and a hold of 200, the
    // result is 500.
    VELMORA_TRY(auto a, account_amounts<3>(c, kSelectLimitBalanceHold, customer_id,
                                           {"credit_limit", "current_balance", "hold_amount"}));
    // The two subtractions are checked one by one, and a failure of the first is passed on through
    // `rest`. The result is not cut off at 0: a limit lowered to 800 under a balance of 1000 with
    // no hold gives -200, which shows how far the account is over.
    auto rest = a[0].checked_sub(a[1]);
    auto available = rest ? rest->checked_sub(a[2]) : rest;
    if (!available) return overflow(kAccountTable, "available_credit");
    VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET available_credit = ? WHERE customer_id = ?)",
                           *available, customer_id));
    return {};
}

// The customer's account as the write has left it; none is NotFound.
SqlResult<CreditAccount> read_back_account(Connection& c, const Uuid& customer_id) {
    // Besides fetching the result, this serves as the existence check for writes that start with
    // it, such as set_credit_limit_on.
    return require_row(account_by_customer(c, customer_id));
}

// Shared by create_account and by the approval of an application for a customer who has no account
// yet. The new account is active, and no ledger row is written for its opening limit.
SqlResult<CreditAccount> insert_account(Connection& c, const core::CreateCreditAccount& input, const Uuid& id,
                                        const Timestamp& now) {
    // The limit is bound twice, as credit_limit and as available_credit. With balance and hold
    // both starting at 0 the two are equal, so no recalculation is needed. A missing currency
    // becomes the default one.
    VELMORA_CHECK(run_with(c, R"(
        INSERT INTO credit_accounts (id, customer_id, credit_limit, available_credit, current_balance, hold_amount,
                                     currency, status, payment_terms, risk_rating, notes, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                           id, input.customer_id, input.credit_limit, input.credit_limit, std::string_view("0"),
                           std::string_view("0"), input.currency.value_or(core::kDefaultCreditCurrency),
                           core::credit_account_status_text(CreditAccountStatus::Active), input.payment_terms,
                           rating_text(input.risk_rating), input.notes, now, now));
    return require_row(account_by_id(c, id));
}

// The ledger row; its running balance is the account's balance as it reads in this transaction,
// so after the caller's own change (a charge raised it, a payment lowered it).
SqlResult<CreditTransaction> insert_transaction(Connection& c, const core::CreateCreditTransaction& input,
                                                const Uuid& id, const Timestamp& now) {
    // Read before the insert, so an entry for a customer without an account fails as NotFound and
    // no ledger row is written. If a charge of 200 has already raised the balance from 300 to 500,
    // the running balance stored is 500.
    VELMORA_TRY(auto a, account_amounts<1>(c, kSelectBalance, input.customer_id, {"current_balance"}));
    VELMORA_CHECK(run_with(c, R"(
        INSERT INTO credit_transactions (id, customer_id, transaction_type, amount, running_balance,
                                         reference_type, reference_id, notes, created_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))",
                           id, input.customer_id, core::credit_transaction_type_text(input.transaction_type),
                           input.amount, a[0], input.reference_type, input.reference_id, input.notes, now));
    // The record is assembled from the bound values instead of being read back, so a column added
    // to the INSERT must be added here as well.
    return CreditTransaction{.id = id,
                             .customer_id = input.customer_id,
                             .transaction_type = input.transaction_type,
                             .amount = input.amount,
                             .running_balance = a[0],
                             .reference_type = input.reference_type,
                             .reference_id = input.reference_id,
                             .notes = input.notes,
                             .created_at = now};
}

// The ledger row of a change the write has just made, available credit derived again, and the
// account read back: how every write that moves an account ends.
SqlResult<CreditAccount> book_change(Connection& c, const core::CreateCreditTransaction& entry, const Uuid& entry_id,
                                     const Timestamp& now) {
    // The caller must have stored its new balance, limit or hold before this point: the ledger row
    // copies the balance as it now stands, and the recalculation reads all three amounts. Reading
    // the account comes last so that the returned record carries the new available credit.
    VELMORA_CHECK(insert_transaction(c, entry, entry_id, now));
    VELMORA_CHECK(recalculate_available_credit_on(c, entry.customer_id));
    return read_back_account(c, entry.customer_id);
}

// Every active reservation of the order is released, so the hold drops by all of them; taking
// off only one would keep the others' amounts held for good. The hold never goes below 0.
SqlResult<void> release_reservations_on(Connection& c, const Uuid& customer_id, const Uuid& order_id,
                                        const Timestamp& now) {
    // The ids are turned into text for the parameter list that the summing step takes; the UPDATE
    // below binds the same two ids directly.
    const SqlParams params{customer_id.to_string(), order_id.to_string()};
    // The sum has to be taken before the rows are marked released. The query selects active
    // reservations only, so after the UPDATE it would find none of them and the hold would not go
    // down.
    VELMORA_TRY(Decimal released,
                to_sql_result(sum_decimal_column(c, kSelectActiveReservations, params, kReservationTable, "amount")));
    // The rows are kept with a new status and a release time rather than deleted. Because of the
    // status condition, reservations released earlier keep their original time.
    VELMORA_CHECK(run_with(c, R"(
        UPDATE credit_reservations SET status = 'released', released_at = ?
        WHERE customer_id = ? AND order_id = ? AND status = 'active')",
                           now, customer_id, order_id));
    VELMORA_TRY(auto a, account_amounts<1>(c, kSelectHold, customer_id, {"hold_amount"}));
    // With a hold of 500 and active reservations of 100 and 50 for the order, 350 remains. With a
    // hold of only 120 the difference is -30, and 0 is stored.
    auto rest = a[0].checked_sub(released);
    if (!rest) return overflow(kAccountTable, "hold_amount");
    const Decimal new_hold = rest->is_negative() ? Decimal() : *rest;
    // Only the hold is written here. Available credit is out of date until the caller recalculates
    // it, which release_reservation does directly and record_charge does through book_change.
    VELMORA_CHECK(
        run_with(c, R"(UPDATE credit_accounts SET hold_amount = ? WHERE customer_id = ?)", new_hold, customer_id));
    return {};
}

// The new limit with its "limit_change" ledger row of new - old, through book_change. The change
// is worked out before anything is written, so one out of range leaves the limit as it was.
SqlResult<CreditAccount> set_credit_limit_on(Connection& c, const Uuid& customer_id, const Decimal& new_limit,
                                             std::string_view reason, const Uuid& entry_id, const Timestamp& now) {
    // The old limit is needed for the ledger amount, so the account is read before the UPDATE
    // replaces it. An unknown customer ends the write here.
    VELMORA_TRY(const CreditAccount account, read_back_account(c, customer_id));
    // The change carries a sign: going from 1000 to 1500 books 500, and going from 1500 to 1000
    // books -500. A new limit equal to the old one is still booked, with an amount of 0.
    auto change = new_limit.checked_sub(account.credit_limit);
    if (!change) return overflow(kTransactionTable, "amount");
    VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET credit_limit = ?, updated_at = ? WHERE customer_id = ?)",
                           new_limit, now, customer_id));
    // The balance does not move on a limit change, so the running balance of this entry is simply
    // the current balance. What changes is the available credit, by the same amount as the limit.
    return book_change(c,
                       {.customer_id = customer_id,
                        .transaction_type = CreditTransactionType::LimitChange,
                        .amount = *change,
                        .notes = std::string(reason)},
                       entry_id, now);
}

}  // namespace

// ---- Accounts ------------------------------------------------------------------------------

Result<CreditAccount> CreditRepository::create_account(const core::CreateCreditAccount& input) const {
    // Checked before a connection is used. A limit of 0 is accepted and opens an account that has
    // nothing available.
    VELMORA_CHECK(core::validate_not_negative("credit_limit", input.credit_limit));
    // The id and time are drawn once outside the write, so created_at and updated_at start out
    // equal and the read-back looks for the very id that was inserted.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) { return insert_account(c, input, id, now); });
}

// An unknown id is an empty optional, not an error, and the same holds for the lookup by customer.
Result<std::optional<CreditAccount>> CreditRepository::get_account(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return account_by_id(c, id); });
}

Result<std::optional<CreditAccount>> CreditRepository::get_account_by_customer(const Uuid& customer_id) const {
    return plain_read(pool_, [&](Connection& c) { return account_by_customer(c, customer_id); });
}

// Changes only the fields that are set. The limit gets the same check as in create_account, before
// the transaction begins.
Result<CreditAccount> CreditRepository::update_account(const Uuid& id, const core::UpdateCreditAccount& input) const {
    VELMORA_CHECK(core::validate_not_negative("credit_limit", input.credit_limit));
    const Timestamp now = Timestamp::now();
    std::optional<std::string_view> status;
    // Left empty when no status is given, so NULL is bound and COALESCE keeps the stored status.
    if (input.status) status = core::credit_account_status_text(*input.status);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        // Read first for two reasons: an unknown id stops the write as NotFound, and the
        // recalculation is keyed by customer, which the input does not carry.
        VELMORA_TRY(const CreditAccount account, require_row(account_by_id(c, id)));
        // In COALESCE(?, column) a NULL parameter means "keep what is stored". An unset field is
        // therefore left alone, and this statement cannot set a text such as the notes back to
        // NULL. updated_at moves even if no other field is given.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE credit_accounts SET credit_limit = COALESCE(?, credit_limit), status = COALESCE(?, status),
                                       payment_terms = COALESCE(?, payment_terms),
                                       risk_rating = COALESCE(?, risk_rating), notes = COALESCE(?, notes),
                                       updated_at = ?
            WHERE id = ?)",
                               input.credit_limit, status, input.payment_terms, rating_text(input.risk_rating),
                               input.notes, now, id));
        // Runs after every update, because the limit may have changed. If it has not, the result
        // follows from the same stored amounts. The account is read again afterwards, since the
        // record fetched at the start holds the old values.
        VELMORA_CHECK(recalculate_available_credit_on(c, account.customer_id));
        return require_row(account_by_id(c, id));
    });
}

Result<std::vector<CreditAccount>> CreditRepository::list_accounts(const core::CreditAccountFilter& filter) const {
    // An unset flag counts as false, which lists accounts whether or not they are over their
    // limit.
    const bool over_limit = filter.over_limit.value_or(false);
    std::string sql(kAccountQuery);
    // The always-true condition lets every optional filter begin with " AND", whichever of them is
    // the first to be present.
    sql += " WHERE 1=1";
    SqlParams params;
    append_uuid_condition(sql, params, " AND customer_id = ?", filter.customer_id);
    append_word_condition(sql, params, " AND status = ?", filter.status, core::credit_account_status_text);
    sql += " ORDER BY created_at DESC";
    // For the over-limit list the SQL must not cut the rows, because the over-limit test comes
    // later in memory. With a limit of 10, if the ten newest accounts were all within their
    // limits, a LIMIT in the query would return an empty list even when the eleventh is over.
    if (!over_limit) append_limit(sql, filter.limit);
    VELMORA_TRY(std::vector<CreditAccount> accounts, plain_read(pool_, [&](Connection& c) {
                    return select_all(c, sql, params, map_credit_account_row);
                }));
    if (over_limit) {
        // The comparison is made on Decimal values and is strict: a balance of 1000 against a
        // limit of 1000 is not over, 1000.01 is. Removing the others leaves the newest-first order
        // intact.
        std::erase_if(accounts, [](const CreditAccount& a) { return !(a.current_balance > a.credit_limit); });
        // Shrinks only. Without the size test, resize would pad a short list with empty accounts
        // up to the limit.
        if (filter.limit && *filter.limit < accounts.size()) accounts.resize(*filter.limit);
    }
    return accounts;
}

// The path for a limit change that has to appear in the ledger. The reason becomes the notes of
// that entry and not of the account.
Result<CreditAccount> CreditRepository::adjust_credit_limit(const Uuid& customer_id, const Decimal& new_limit,
                                                            std::string_view reason) const {
    VELMORA_CHECK(core::validate_not_negative("new_limit", new_limit));
    const Timestamp now = Timestamp::now();
    const Uuid entry_id = Uuid::new_v4();
    // The whole sequence of reading the old limit, storing the new one and booking the difference
    // runs in one transaction, so the ledger amount matches the change actually made.
    return write_transaction(pool_, [&](Connection& c) {
        return set_credit_limit_on(c, customer_id, new_limit, reason, entry_id, now);
    });
}

Result<CreditAccount> CreditRepository::suspend_account(const Uuid& customer_id, std::string_view reason) const {
    const Timestamp now = Timestamp::now();
    // The line break in front separates this note from earlier ones, and the SQL adds another
    // after it. For an account without notes and the reason "late", the stored text is a line
    // break, "Suspended: late" and a line break.
    const std::string note = "\nSuspended: " + std::string(reason);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        // COALESCE is needed because joining NULL to a text gives NULL in SQL, and an account
        // without notes would lose the reason. Notes already present are extended, not replaced.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE credit_accounts SET status = ?, notes = COALESCE(notes, '') || ? || char(10), updated_at = ?
            WHERE customer_id = ?)",
                               core::credit_account_status_text(CreditAccountStatus::Suspended), note, now,
                               customer_id));
        // This also detects an unknown customer, for whom the UPDATE matches no row and still
        // succeeds.
        return require_row(account_by_customer(c, customer_id));
    });
}

// Sets the status to active whatever it was before. The amounts do not change, so no recalculation
// follows, and the notes written on suspension remain as a record.
Result<CreditAccount> CreditRepository::reactivate_account(const Uuid& customer_id) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET status = ?, updated_at = ? WHERE customer_id = ?)",
                               core::credit_account_status_text(CreditAccountStatus::Active), now, customer_id));
        return require_row(account_by_customer(c, customer_id));
    });
}

// Gives the shared step a transaction of its own, for callers outside a larger write. Inside a
// write the inner function has to be used, on that write's connection.
Result<void> CreditRepository::recalculate_available_credit(const Uuid& customer_id) const {
    return write_transaction(pool_, [&](Connection& c) { return recalculate_available_credit_on(c, customer_id); });
}

// ---- Checks, reservations and charges ------------------------------------------------------

Result<core::CreditCheckResult> CreditRepository::check_credit(const Uuid& customer_id, const Decimal& amount,
                                                               std::optional<double> given) const {
    // A read only: nothing is set aside for the amount. The account may change between this answer
    // and a later reservation, so reserve_credit makes its own test inside its transaction.
    const Timestamp checked_at = Timestamp::now();
    VELMORA_TRY(std::optional<CreditAccount> account, get_account_by_customer(customer_id));
    // The absence of an account is not an error at this point; the empty optional goes to the
    // evaluation, which decides what it means.
    return core::evaluate_credit_check(customer_id, amount, account, checked_at, given);
}

Result<CreditAccount> CreditRepository::reserve_credit(const Uuid& customer_id, const Uuid& order_id,
                                                       const Decimal& amount) const {
    // Zero is refused along with negative amounts. A negative reservation would lower the hold and
    // so raise the available credit.
    if (!amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Credit reservation amount must be positive"));
    }
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        // The amounts are read inside the transaction that then changes them, so the test and the
        // new hold rest on the same figures.
        VELMORA_TRY(auto a, account_amounts<3>(c, kSelectHoldLimitBalance, customer_id,
                                               {"hold_amount", "credit_limit", "current_balance"}));
        const Decimal& hold = a[0];
        // Available credit is worked out afresh instead of taken from its stored column. With a
        // limit of 1000, a balance of 300 and a hold of 200, it is 500.
        auto rest = a[1].checked_sub(a[2]);
        auto available = rest ? rest->checked_sub(hold) : rest;
        if (!available) return overflow(kAccountTable, "available_credit");
        // Using up the credit exactly is allowed: with 500 available, a request for 500 passes and
        // leaves 0, while 501 is refused. The refusal is a validation error carrying both amounts,
        // and nothing has been written by then.
        if (amount > *available) {
            return unexpected_error(CommerceError::validation("Insufficient available credit: requested " +
                                                              amount.to_string() + ", available " +
                                                              available->to_string()));
        }
        auto new_hold = hold.checked_add(amount);
        if (!new_hold) return overflow(kAccountTable, "hold_amount");
        // Each call adds a row of its own, even for an order that already has one. This row is
        // what a later release sums up, so it must be stored together with the higher hold.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO credit_reservations (id, customer_id, order_id, amount, status, created_at)
            VALUES (?, ?, ?, ?, 'active', ?))",
                               id, customer_id, order_id, amount, now));
        VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET hold_amount = ? WHERE customer_id = ?)", *new_hold,
                               customer_id));
        // Has to follow the update of the hold, which it reads back. In the example above,
        // reserving 500 makes the hold 700 and brings available credit to 0. The balance stays at
        // 300, so no ledger row is written.
        VELMORA_CHECK(recalculate_available_credit_on(c, customer_id));
        return read_back_account(c, customer_id);
    });
}

// Gives back what the order had reserved without charging it. The balance does not move, so the
// ledger is not involved and only the hold and the available credit change.
Result<CreditAccount> CreditRepository::release_reservation(const Uuid& customer_id, const Uuid& order_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        VELMORA_CHECK(release_reservations_on(c, customer_id, order_id, now));
        // Comes after the release, since it subtracts the hold that the release has just lowered.
        VELMORA_CHECK(recalculate_available_credit_on(c, customer_id));
        return read_back_account(c, customer_id);
    });
}

// Turns an order's reserved credit into debt: the balance rises by the amount, the order's
// reservations are released, and the change is booked. The amount charged need not equal the
// amount reserved.
Result<CreditAccount> CreditRepository::record_charge(const Uuid& customer_id, const Uuid& order_id,
                                                      const Decimal& amount) const {
    if (!amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Credit charge amount must be positive"));
    }
    const Timestamp now = Timestamp::now();
    const Uuid entry_id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        VELMORA_TRY(auto a, account_amounts<2>(c, kSelectBalanceLimit, customer_id, {"current_balance", "credit_limit"}));
        auto balance = a[0].checked_add(amount);
        if (!balance) return overflow(kAccountTable, "current_balance");
        // The new balance is measured against the limit alone and may reach it exactly. The hold
        // is not counted here, and at this point it still includes the order's own reservation.
        if (*balance > a[1]) {
            return unexpected_error(CommerceError::validation("Charge would exceed credit limit: new balance " +
                                                              balance->to_string() + ", limit " + a[1].to_string()));
        }
        // Stored before book_change, which copies the balance into the ledger row. Done later, the
        // entry would show the balance from before the charge.
        VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET current_balance = ? WHERE customer_id = ?)", *balance,
                               customer_id));
        // Must come before the booking, because the recalculation there subtracts the hold. With a
        // limit of 1000, a balance of 300 and 400 reserved for this order, charging 400 gives a
        // balance of 700 and a hold of 0, so 300 stays available, just as before the charge. If
        // the reservation were still held, the amount would count twice.
        VELMORA_CHECK(release_reservations_on(c, customer_id, order_id, now));
        return book_change(c,
                           {.customer_id = customer_id,
                            .transaction_type = CreditTransactionType::Charge,
                            .amount = amount,
                            .reference_type = std::string("order"),
                            .reference_id = order_id},
                           entry_id, now);
    });
}

// ---- Holds ---------------------------------------------------------------------------------

Result<CreditHold> CreditRepository::place_hold(const core::CreateCreditHold& input) const {
    // A hold blocks an amount; a negative one would stand for credit granted, which is a limit's
    // business. Zero stays: a hold may block the account without naming an amount.
    VELMORA_CHECK(core::validate_not_negative("hold_amount", input.hold_amount));
    // One time serves as both placed_at and created_at. The status is fixed to active in the SQL,
    // so a hold cannot be created already released.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditHold> {
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO credit_holds (id, customer_id, order_id, hold_type, hold_amount, reason, status, placed_by,
                                      placed_at, created_at)
            VALUES (?, ?, ?, ?, ?, ?, 'active', ?, ?, ?))",
                               id, input.customer_id, input.order_id, core::credit_hold_type_text(input.hold_type),
                               input.hold_amount, input.reason, input.placed_by, now, now));
        return require_row(hold_by_id(c, id));
    });
}

Result<std::optional<CreditHold>> CreditRepository::get_hold(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return hold_by_id(c, id); });
}

// Filters that are set must all match. Holds come newest first by the time they were placed, so a
// limit keeps the most recent ones.
Result<std::vector<CreditHold>> CreditRepository::list_holds(const core::CreditHoldFilter& filter) const {
    std::string sql(kHoldQuery);
    sql += " WHERE 1=1";
    SqlParams params;
    append_uuid_condition(sql, params, " AND customer_id = ?", filter.customer_id);
    append_uuid_condition(sql, params, " AND order_id = ?", filter.order_id);
    append_word_condition(sql, params, " AND status = ?", filter.status, core::credit_hold_status_text);
    sql += " ORDER BY placed_at DESC";
    append_limit(sql, filter.limit);
    return plain_read(pool_, [&](Connection& c) { return select_all(c, sql, params, map_credit_hold_row); });
}

// The row stays, with who released it, when and with what notes. For an unknown id the UPDATE
// changes nothing and the read-back reports NotFound.
Result<CreditHold> CreditRepository::release_hold(const core::ReleaseCreditHold& input) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditHold> {
        VELMORA_CHECK(run_with(c, R"(
            UPDATE credit_holds SET status = 'released', released_by = ?, released_at = ?, release_notes = ?
            WHERE id = ?)",
                               input.released_by, now, input.release_notes, input.id));
        return require_row(hold_by_id(c, input.id));
    });
}

// Goes through list_holds with two filters and no limit, so its length is the full number of
// active holds; get_credit_summary depends on that.
Result<std::vector<CreditHold>> CreditRepository::list_active_holds(const Uuid& customer_id) const {
    return list_holds({.customer_id = customer_id, .status = core::CreditHoldStatus::Active});
}

// No status is given, so released holds of the order are included.
Result<std::vector<CreditHold>> CreditRepository::list_holds_for_order(const Uuid& order_id) const {
    return list_holds({.order_id = order_id});
}

// ---- Applications --------------------------------------------------------------------------

Result<CreditApplication> CreditRepository::create_application(const core::CreateCreditApplication& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    std::optional<std::int64_t> years;
    // Copied into a 64-bit optional for binding; when the input has none, the column is stored as
    // NULL.
    if (input.years_in_business) years = *input.years_in_business;
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditApplication> {
        // The application number is drawn from the generator and handed to the insert as an
        // argument, while the id and all other values stay fixed outside it. The insert can thus
        // be run with whatever number it is given. The first argument names the column the number
        // is for, and the empty one means that no number was supplied.
        VELMORA_CHECK(insert_drawn_value(
            "credit_applications.application_number", std::nullopt, core::generate_application_number,
            [&](const std::string& number) {
                // The status is fixed to pending, and the submission, creation and update times
                // are all the same moment. No approved limit or reviewer is written, so they read
                // back as unset until a review.
                return run_with(c, R"(
            INSERT INTO credit_applications (id, application_number, customer_id, requested_limit, status,
                                             business_name, tax_id, years_in_business, annual_revenue,
                                             bank_reference, trade_references, submitted_at, created_at, updated_at)
            VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                                id, number, input.customer_id, input.requested_limit, input.business_name,
                                input.tax_id, years, input.annual_revenue, input.bank_reference,
                                input.trade_references, now, now, now);
            }));
        return require_row(application_by_id(c, id));
    });
}

Result<std::optional<CreditApplication>> CreditRepository::get_application(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return application_by_id(c, id); });
}

// Ordered by submission time, newest first, with the limit applied after the filters.
Result<std::vector<CreditApplication>> CreditRepository::list_applications(
    const core::CreditApplicationFilter& filter) const {
    std::string sql(kApplicationQuery);
    sql += " WHERE 1=1";
    SqlParams params;
    append_uuid_condition(sql, params, " AND customer_id = ?", filter.customer_id);
    append_word_condition(sql, params, " AND status = ?", filter.status, core::credit_application_status_text);
    sql += " ORDER BY submitted_at DESC";
    append_limit(sql, filter.limit);
    return plain_read(pool_, [&](Connection& c) { return select_all(c, sql, params, map_credit_application_row); });
}

Result<CreditApplication> CreditRepository::review_application(const core::ReviewCreditApplication& input) const {
    // The approved limit becomes the account's limit, so it is held to the same rule before the
    // review is written.
    VELMORA_CHECK(core::validate_not_negative("approved_limit", input.approved_limit));
    // Both ids are drawn up front although at most one is used: account_id if the approval opens
    // an account, entry_id if it changes the limit of an existing one.
    const Timestamp now = Timestamp::now();
    const Uuid account_id = Uuid::new_v4();
    const Uuid entry_id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditApplication> {
        // The review names only the application, so the customer whose account may change is taken
        // from the stored row. An unknown application ends here, before anything is written.
        VELMORA_TRY(const CreditApplication application, require_row(application_by_id(c, input.id)));
        // The decision fields are overwritten as given, without COALESCE: an unset approved limit
        // or note is stored as NULL. This differs from update_account, where an unset field is
        // kept.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE credit_applications SET approved_limit = ?, status = ?, reviewed_by = ?, reviewed_at = ?,
                                           decision_notes = ?, updated_at = ?
            WHERE id = ?)",
                               input.approved_limit, core::credit_application_status_text(input.status),
                               input.reviewed_by, now, input.decision_notes, now, input.id));
        // The account is touched only on an approval that names a limit. Any other status, or an
        // approval without a limit, updates the application and nothing else.
        if (input.status == core::CreditApplicationStatus::Approved && input.approved_limit) {
            VELMORA_TRY(const std::optional<CreditAccount> account, account_by_customer(c, application.customer_id));
            // The first approval opens an account with the approved limit and the default
            // currency. For an existing account the approved limit replaces the old one rather
            // than being added to it: 2500 approved over a limit of 1000 sets 2500 and books a
            // change of 1500.
            if (!account) {
                VELMORA_CHECK(insert_account(
                    c, {.customer_id = application.customer_id, .credit_limit = *input.approved_limit}, account_id,
                    now));
            } else {
                // Runs on the same connection, so a failure here, such as a change out of range,
                // also undoes the review stored above.
                VELMORA_CHECK(set_credit_limit_on(c, application.customer_id, *input.approved_limit,
                                                  "Credit application approved", entry_id, now));
            }
        }
        return require_row(application_by_id(c, input.id));
    });
}

// Only the status and the update time change; review fields that are already filled stay as they
// are. An unknown id shows up as NotFound at the read-back.
Result<CreditApplication> CreditRepository::withdraw_application(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CreditApplication> {
        VELMORA_CHECK(run_with(c, R"(UPDATE credit_applications SET status = 'withdrawn', updated_at = ? WHERE id = ?)",
                               now, id));
        return require_row(application_by_id(c, id));
    });
}

// ---- The ledger and payments ---------------------------------------------------------------

Result<CreditTransaction> CreditRepository::record_transaction(const core::CreateCreditTransaction& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) { return insert_transaction(c, input, id, now); });
}

Result<std::vector<CreditTransaction>> CreditRepository::list_transactions(
    const core::CreditTransactionFilter& filter) const {
    // The list is built as in the other listings, newest entry first. A limit therefore keeps the
    // latest entries, each with the balance as it stood when it was written.
    std::string sql(kTransactionQuery);
    sql += " WHERE 1=1";
    SqlParams params;
    append_uuid_condition(sql, params, " AND customer_id = ?", filter.customer_id);
    append_word_condition(sql, params, " AND transaction_type = ?", filter.transaction_type,
                          core::credit_transaction_type_text);
    sql += " ORDER BY created_at DESC";
    append_limit(sql, filter.limit);
    return plain_read(pool_, [&](Connection& c) { return select_all(c, sql, params, map_credit_transaction_row); });
}

// Lowers the balance and books the payment. A payment of 0 is refused like a negative one, which
// would raise the debt.
Result<CreditAccount> CreditRepository::record_payment(const Uuid& customer_id, const Decimal& amount,
                                                       std::optional<Uuid> reference_id) const {
    if (!amount.is_positive()) return std::unexpected(CommerceError::validation("Payment amount must be positive"));
    const Timestamp now = Timestamp::now();
    const Uuid entry_id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditAccount> {
        // Only the balance is needed, as a payment is not tested against the limit. An unknown
        // customer fails here before anything is written.
        VELMORA_TRY(auto a, account_amounts<1>(c, kSelectBalance, customer_id, {"current_balance"}));
        auto rest = a[0].checked_sub(amount);
        if (!rest) return overflow(kAccountTable, "current_balance");
        // An over-payment is not carried forward: the balance stops at 0.
        const Decimal balance = rest->is_negative() ? Decimal() : *rest;
        // Stored ahead of the ledger row so that the entry shows the balance after the payment.
        VELMORA_CHECK(run_with(c, R"(UPDATE credit_accounts SET current_balance = ? WHERE customer_id = ?)", balance,
                               customer_id));
        // With a limit of 500, a balance of 80 and a hold of 50, a payment of 30 leaves a balance
        // of 50 and raises available credit from 370 to 400. The entry then has an amount of 30
        // and a running balance of 50. The reference type is set even when no reference id is
        // given.
        return book_change(c,
                           {.customer_id = customer_id,
                            .transaction_type = CreditTransactionType::Payment,
                            .amount = amount,
                            .reference_type = std::string("payment"),
                            .reference_id = reference_id},
                           entry_id, now);
    });
}

Result<std::optional<core::CreditSummary>> CreditRepository::get_credit_summary(const Uuid& customer_id) const {
    // The account and its holds are fetched by two separate reads, not in one transaction, so a
    // hold placed between them can be counted beside slightly older amounts.
    VELMORA_TRY(std::optional<CreditAccount> account, get_account_by_customer(customer_id));
    // A customer without an account has no summary. That is a normal, empty result, and the holds
    // are not looked up.
    if (!account) return std::optional<core::CreditSummary>();
    VELMORA_TRY(std::vector<CreditHold> holds, list_active_holds(customer_id));
    // Available credit is the stored figure, not computed here, so it is as current as the last
    // recalculation. The count covers active holds only, whatever amounts they carry.
    return core::CreditSummary{.customer_id = customer_id,
                               .credit_limit = account->credit_limit,
                               .current_balance = account->current_balance,
                               .available_credit = account->available_credit,
                               .active_hold_count = static_cast<std::uint32_t>(holds.size())};
}

Result<std::vector<core::CustomerCreditAging>> CreditRepository::get_credit_aging() const {
    // With an empty filter and no limit, this loads every account of any status, newest first,
    // including those with a balance of 0.
    VELMORA_TRY(std::vector<CreditAccount> accounts, list_accounts({}));
    std::vector<core::CustomerCreditAging> out;
    out.reserve(accounts.size());
    for (const CreditAccount& a : accounts) {
        // The whole balance is placed in `current` and repeated as `total`: an account owing 300
        // gives 300 in both. The remaining fields keep their defaults.
        out.push_back({.customer_id = a.customer_id, .current = a.current_balance, .total = a.current_balance});
    }
    return out;
}

// Sets no limit, so list_accounts tests all accounts in memory and returns each one whose balance
// is strictly above its limit.
Result<std::vector<CreditAccount>> CreditRepository::get_over_limit_customers() const {
    return list_accounts({.over_limit = true});
}

}  // namespace velmora::db
