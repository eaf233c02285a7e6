// The SQLite store of store credits and their ledger, with the SQL of each operation beside it.
#include "db/repos/sales/store_credits.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/balance_row.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Decimal;
using core::Result;
using core::StoreCredit;
using core::StoreCreditStatus;
using core::StoreCreditTransaction;
using core::StoreCreditTransactionType;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps each credit's current balance in one table and a signed entry for each movement in
// another, both written in the same transaction. adjust and apply read the balance and status,
// check them, compute the new balance with checked decimal arithmetic and pass it to
// record_movement, which derives the status and writes both tables. create inserts the credit and
// its first entry itself. Because the balance is read inside the write transaction, the new value
// is computed from the one it replaces. Rows come back through read_credit and read_txn.
constexpr std::string_view kCreditEntity = "store_credit";
constexpr std::string_view kTxnEntity = "store_credit_txn";

// Column positions found by name for SELECT * rows. The short rows that adjust and apply read for
// their checks do not use it; they go through read_balance_row.
struct CreditColumns {
    int id, customer_id, original_balance, current_balance, currency, status, reason, reference_id, note,
        expires_at, created_at, updated_at;

    explicit CreditColumns(const ColumnLookup& c)
        : id(c.find("id")), customer_id(c.find("customer_id")), original_balance(c.find("original_balance")),
          current_balance(c.find("current_balance")), currency(c.find("currency")), status(c.find("status")),
          reason(c.find("reason")), reference_id(c.find("reference_id")), note(c.find("note")),
          expires_at(c.find("expires_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The same for ledger rows. store_credit_id ties an entry to its credit, and get_transactions
// selects on it.
struct TxnColumns {
    int id, store_credit_id, amount, balance_after, transaction_type, reference_id, created_at;

    explicit TxnColumns(const ColumnLookup& c)
        : id(c.find("id")), store_credit_id(c.find("store_credit_id")), amount(c.find("amount")),
          balance_after(c.find("balance_after")), transaction_type(c.find("transaction_type")),
          reference_id(c.find("reference_id")), created_at(c.find("created_at")) {}
};

// Fields are read in this order and the first failure is returned, so a partly filled credit never
// leaves the function. reference_id, note and expires_at use the optional readers because a credit
// may lack them.
SqlResult<StoreCredit> read_credit(const Statement& row, const CreditColumns& c) {
    StoreCredit s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, kCreditEntity, "id"));
    VELMORA_TRY(s.customer_id, uuid_at(row, c.customer_id, kCreditEntity, "customer_id"));
    VELMORA_TRY(s.original_balance, decimal_at(row, c.original_balance, kCreditEntity, "original_balance"));
    VELMORA_TRY(s.current_balance, decimal_at(row, c.current_balance, kCreditEntity, "current_balance"));
    VELMORA_TRY(s.currency, currency_code_at(row, c.currency, kCreditEntity));
    // Status and reason go through the column parsers below, so an unknown text fails the read
    // instead of becoming some default value.
    VELMORA_TRY(s.status, parse_text_at(row, c.status, "status", parse_store_credit_status_column));
    VELMORA_TRY(s.reason, parse_text_at(row, c.reason, "reason", parse_store_credit_reason_column));
    VELMORA_TRY(s.reference_id, optional_text_at(row, c.reference_id, "reference_id"));
    VELMORA_TRY(s.note, optional_text_at(row, c.note, "note"));
    VELMORA_TRY(s.expires_at, optional_datetime_at(row, c.expires_at, kCreditEntity, "expires_at"));
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, kCreditEntity, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, kCreditEntity, "updated_at"));
    return s;
}

SqlResult<StoreCreditTransaction> read_txn(const Statement& row, const TxnColumns& c) {
    StoreCreditTransaction t;
    VELMORA_TRY(t.id, uuid_at(row, c.id, kTxnEntity, "id"));
    VELMORA_TRY(t.store_credit_id, uuid_at(row, c.store_credit_id, kTxnEntity, "store_credit_id"));
    // The amount is signed while balance_after is the resulting balance: applying 10 to a credit
    // of 25 reads back as -10 and 15.
    VELMORA_TRY(t.amount, decimal_at(row, c.amount, kTxnEntity, "amount"));
    VELMORA_TRY(t.balance_after, decimal_at(row, c.balance_after, kTxnEntity, "balance_after"));
    VELMORA_TRY(t.transaction_type, parse_text_at(row, c.transaction_type, "transaction_type",
                                                  parse_store_credit_transaction_type_column));
    VELMORA_TRY(t.reference_id, optional_text_at(row, c.reference_id, "reference_id"));
    VELMORA_TRY(t.created_at, datetime_at(row, c.created_at, kTxnEntity, "created_at"));
    return t;
}

// Used by both get and fetch_store_credit, which differ just in what a missing row means: an empty
// optional for the first, a failure for the second.
constexpr std::string_view kSelectCredit = R"(SELECT * FROM store_credits WHERE id = ?)";

// Bound by position in create and in record_movement, so a change to the columns or their order
// must be made in both.
constexpr std::string_view kInsertTxn = R"(
    INSERT INTO store_credit_transactions (id, store_credit_id, amount, balance_after, transaction_type,
                                           reference_id, created_at)
    VALUES (?, ?, ?, ?, ?, ?, ?))";

// Sets the balance to a computed value instead of adding in SQL, which keeps the arithmetic in
// Decimal. This is correct only while the old balance was read in the same transaction.
constexpr std::string_view kUpdateBalance =
    R"(UPDATE store_credits SET current_balance = ?, status = ?, updated_at = ? WHERE id = ?)";

using CreditBalance = BalanceRow<StoreCreditStatus>;

// Looks at the balance alone, so a depleted credit that is adjusted from 0 to 5 becomes Active
// again. Callers must refuse voided and expired credits first, or this would overwrite their
// status.
StoreCreditStatus status_for(const Decimal& balance) {
    return balance.is_zero() ? StoreCreditStatus::Depleted : StoreCreditStatus::Active;
}

// The new balance and its ledger entry (with an id of its own for each attempt).
SqlResult<void> record_movement(Connection& c, const Uuid& id, const Decimal& entry_amount, const Decimal& balance,
                                StoreCreditTransactionType type, const std::optional<std::string>& reference_id,
                                const Timestamp& now, const Uuid& entry_id) {
    // Balance, status and updated_at change in one statement, so the stored status cannot lag
    // behind the balance it was derived from.
    auto u = run_with(c, kUpdateBalance, balance, core::store_credit_status_text(status_for(balance)), now, id);
    if (!u) return std::unexpected(std::move(u.error()));
    // Takes the same balance and now as the update above, so the entry's balance_after equals the
    // credit's current_balance. A failure here is returned to the transaction, so the balance
    // change is not kept without its entry.
    auto i = run_with(c, kInsertTxn, entry_id, id, entry_amount, balance,
                      core::store_credit_transaction_type_text(type), reference_id, now);
    if (!i) return std::unexpected(std::move(i.error()));
    return {};
}

}  // namespace

// An unknown text becomes a failure that carries the entity, the column and the text. It serves
// full rows as well as the short balance rows of adjust and apply.
SqlResult<StoreCreditStatus> parse_store_credit_status_column(std::string_view text) {
    return require_variant(core::parse_store_credit_status(text), core::kStoreCreditStatusName, kCreditEntity,
                           "status", text);
}

SqlResult<core::StoreCreditReason> parse_store_credit_reason_column(std::string_view text) {
    return require_variant(core::parse_store_credit_reason(text), core::kStoreCreditReasonName, kCreditEntity,
                           "reason", text);
}

// Reports under the ledger entity, not the credit's, since this column belongs to
// store_credit_transactions.
SqlResult<StoreCreditTransactionType> parse_store_credit_transaction_type_column(std::string_view text) {
    return require_variant(core::parse_store_credit_transaction_type(text), core::kStoreCreditTransactionTypeName,
                           kTxnEntity, "transaction_type", text);
}

// Looks the columns up anew on each call, so it suits a single row from a statement the caller
// runs.
SqlResult<StoreCredit> store_credit_from_row(const Statement& row) {
    return read_credit(row, CreditColumns(ColumnLookup(row)));
}

SqlResult<StoreCreditTransaction> store_credit_transaction_from_row(const Statement& row) {
    return read_txn(row, TxnColumns(ColumnLookup(row)));
}

// Runs on the caller's connection, so inside a write transaction it sees the changes just made
// there, before they are committed.
SqlResult<StoreCredit> fetch_store_credit(Connection& c, const Uuid& id) {
    return require_row(read_first<CreditColumns>(c, kSelectCredit, read_credit, id));
}

// apply uses this to return the entry it has just inserted, found by the id it chose.
SqlResult<StoreCreditTransaction> fetch_store_credit_transaction(Connection& c, const Uuid& id) {
    return require_row(
        read_first<TxnColumns>(c, R"(SELECT * FROM store_credit_transactions WHERE id = ?)", read_txn, id));
}

Result<StoreCredit> StoreCreditRepository::create(const core::CreateStoreCredit& input) const {
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Store credit amount must be positive"));
    }
    // Fixed outside the lambda, so each attempt of a retried write inserts the same credit with
    // the same times.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The amount is bound to both original_balance and current_balance. Later movements update
    // just the current one, so the original keeps the issued value.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<StoreCredit> {
        // The expiry is not compared with now: a credit may be issued already expired.
        auto r = run_with(c, R"(
            INSERT INTO store_credits (id, customer_id, original_balance, current_balance, currency, status, reason,
                                       reference_id, note, expires_at, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, 'active', ?, ?, ?, ?, ?, ?))",
                          id, input.customer_id, input.amount, input.amount, input.currency,
                          core::store_credit_reason_text(input.reason), input.reference_id, input.note,
                          input.expires_at, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        // The opening entry has equal amount and balance_after, 25.00 and 25.00 for a credit of
        // 25.00, so the ledger adds up from zero. It carries the credit's own reference_id.
        auto i = run_with(c, kInsertTxn, Uuid::new_v4(), id, input.amount, input.amount,
                          core::store_credit_transaction_type_text(StoreCreditTransactionType::Issue),
                          input.reference_id, now);
        if (!i) return std::unexpected(std::move(i.error()));
        return fetch_store_credit(c, id);
    });
}

// Returns the status as stored: a credit past its expires_at is not turned into Expired by reading
// it.
Result<std::optional<StoreCredit>> StoreCreditRepository::get(const Uuid& id) const {
    return plain_read(pool_,
                      [&](Connection& c) { return read_first<CreditColumns>(c, kSelectCredit, read_credit, id); });
}

Result<std::vector<StoreCredit>> StoreCreditRepository::list(const core::StoreCreditFilter& filter) const {
    // The 1=1 lets each filter append an AND on its own. Each filter adds its placeholder and its
    // value together, which keeps the two in the same order.
    std::string sql = "SELECT * FROM store_credits WHERE 1=1";
    SqlParams params;
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    // Compares the stored status, so a credit past its expires_at but still stored as active is
    // listed under active.
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::store_credit_status_text(*filter.status)));
    }
    if (filter.reason) {
        sql += " AND reason = ?";
        params.emplace_back(std::string(core::store_credit_reason_text(*filter.reason)));
    }
    sql += " ORDER BY created_at DESC";
    append_unbounded_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return read_all_bound<CreditColumns>(c, sql, params, read_credit); });
}

Result<StoreCredit> StoreCreditRepository::adjust(const Uuid& id, const core::AdjustStoreCredit& input) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<StoreCredit> {
        // The false goes with a SELECT that has no expires_at, so the check sees the status but no
        // expiry date.
        auto credit = read_balance_row<StoreCreditStatus>(
            c, R"(SELECT current_balance, status FROM store_credits WHERE id = ?)", id, kCreditEntity, false,
            parse_store_credit_status_column, [](const CreditBalance& b) -> SqlResult<void> {
                // Depleted is let through so that an empty credit can be topped up. Refusing the
                // other two keeps status_for from making them Active or Depleted.
                if (b.status == StoreCreditStatus::Expired || b.status == StoreCreditStatus::Voided) {
                    return unexpected_error(
                        CommerceError::validation("Cannot adjust a voided or expired store credit"));
                }
                return {};
            });
        if (!credit) return std::unexpected(std::move(credit.error()));
        auto balance = credit->balance.checked_add(input.amount);
        // An empty result means the sum does not fit a Decimal, so this must be tested before the
        // balance is used.
        if (!balance) {
            return unexpected_error(
                CommerceError::validation("Store credit balance exceeds the supported decimal range"));
        }
        // Zero is allowed: a credit of 10.00 adjusted by -10.00 ends at 0 and Depleted, while
        // -10.01 is refused with nothing written.
        if (balance->is_negative()) {
            return unexpected_error(CommerceError::validation("Adjustment would result in negative balance"));
        }
        // The entry keeps the sign of the input. An amount of zero is not refused: it records an
        // entry with the balance unchanged.
        auto r = record_movement(c, id, input.amount, *balance, StoreCreditTransactionType::Adjust,
                                 input.reference_id, now, Uuid::new_v4());
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_store_credit(c, id);
    });
}

Result<StoreCreditTransaction> StoreCreditRepository::apply(const Uuid& id, const Decimal& amount,
                                                            const std::optional<std::string>& reference_id) const {
    // A negative amount would raise the balance, because the amount is subtracted below.
    if (!amount.is_positive()) return std::unexpected(CommerceError::validation("Apply amount must be positive"));
    // Taken once before the transaction, so expiry is judged by the time of the call, even if a
    // busy database delays or repeats the write.
    const Timestamp now = Timestamp::now();
    const Decimal entry_amount = amount.negate();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<StoreCreditTransaction> {
        // The true goes with the expires_at column in this SELECT, which gives the check below the
        // date it compares with now.
        auto credit = read_balance_row<StoreCreditStatus>(
            c, R"(SELECT current_balance, status, expires_at FROM store_credits WHERE id = ?)", id, kCreditEntity,
            true, parse_store_credit_status_column, [&](const CreditBalance& b) -> SqlResult<void> {
                // A depleted credit is refused here as not active, so it does not reach the
                // balance comparison.
                if (b.status != StoreCreditStatus::Active) {
                    return unexpected_error(CommerceError::validation("Store credit is not active"));
                }
                // An expiry equal to now still passes; the status is left as stored.
                if (b.expires_at && now > *b.expires_at) {
                    return unexpected_error(CommerceError::validation("Store credit has expired"));
                }
                return {};
            });
        if (!credit) return std::unexpected(std::move(credit.error()));
        // An amount equal to the balance passes and leaves zero, which record_movement stores as
        // Depleted. A larger one is refused before anything is written.
        if (credit->balance < amount) {
            return unexpected_error(CommerceError::validation("Insufficient store credit balance"));
        }
        // After the checks above the result lies between zero and the old balance. If the
        // subtraction still fails, the error names the table and column.
        VELMORA_TRY(Decimal balance,
                    checked_decimal(credit->balance.checked_sub(amount), "store_credits", "current_balance"));
        // Kept in a variable because the read-back needs it; adjust, which returns the credit,
        // passes its entry id straight in.
        const Uuid entry_id = Uuid::new_v4();
        auto r = record_movement(c, id, entry_amount, balance, StoreCreditTransactionType::Apply, reference_id, now,
                                 entry_id);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_store_credit_transaction(c, entry_id);
    });
}

Result<std::vector<StoreCreditTransaction>> StoreCreditRepository::get_transactions(
    const Uuid& store_credit_id) const {
    // Only the ledger table is queried, without a page limit, so the whole history comes back.
    // Entries with the same created_at have no fixed order among themselves.
    return plain_read(pool_, [&](Connection& c) {
        return read_all<TxnColumns>(
            c, R"(SELECT * FROM store_credit_transactions WHERE store_credit_id = ? ORDER BY created_at DESC)",
            read_txn, store_credit_id);
    });
}

}  // namespace velmora::db
