// The SQLite store of gift cards and their ledger, with the SQL of each operation beside it.
#include "db/repos/sales/gift_cards.hpp"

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
using core::GiftCard;
using core::GiftCardStatus;
using core::GiftCardTransaction;
using core::GiftCardTransactionType;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Entity labels handed to the column readers and to the two status and type parsers, to say which
// record a bad value came from. They are not the table names, which the SQL spells out itself.
constexpr std::string_view kCardEntity = "gift_card";
constexpr std::string_view kTxnEntity = "gift_card_txn";

// Column positions of a gift_cards row, looked up by name so that SELECT * does not depend on the
// order of columns in the table. They are held apart from the row reader so that one lookup can
// serve many rows of the same statement.
struct CardColumns {
    int id, code, initial_balance, current_balance, currency, status, customer_id, issued_by, notes, expires_at,
        created_at, updated_at;

    explicit CardColumns(const ColumnLookup& c)
        : id(c.find("id")), code(c.find("code")), initial_balance(c.find("initial_balance")),
          current_balance(c.find("current_balance")), currency(c.find("currency")), status(c.find("status")),
          customer_id(c.find("customer_id")), issued_by(c.find("issued_by")), notes(c.find("notes")),
          expires_at(c.find("expires_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The same arrangement for gift_card_transactions rows; read_txn takes its positions from here.
struct TxnColumns {
    int id, gift_card_id, amount, balance_after, type, reference_id, created_at;

    explicit TxnColumns(const ColumnLookup& c)
        : id(c.find("id")), gift_card_id(c.find("gift_card_id")), amount(c.find("amount")),
          balance_after(c.find("balance_after")), type(c.find("type")), reference_id(c.find("reference_id")),
          created_at(c.find("created_at")) {}
};

// Builds a card from one row and hands back an error instead of a partly filled card when a column
// does not convert. The field and column names differ in three places, and create and update must
// keep to the same pairing.
SqlResult<GiftCard> read_card(const Statement& row, const CardColumns& c) {
    GiftCard g;
    VELMORA_TRY(g.id, uuid_at(row, c.id, kCardEntity, "id"));
    VELMORA_TRY(g.code, text_at(row, c.code, "code"));
    VELMORA_TRY(g.initial_balance, decimal_at(row, c.initial_balance, kCardEntity, "initial_balance"));
    VELMORA_TRY(g.current_balance, decimal_at(row, c.current_balance, kCardEntity, "current_balance"));
    VELMORA_TRY(g.currency, currency_code_at(row, c.currency, kCardEntity));
    VELMORA_TRY(g.status, parse_text_at(row, c.status, "status", parse_gift_card_status_column));
    // recipient_email is stored in customer_id, sender_name in issued_by and message in notes.
    // Changing a pair here without changing the INSERT in create would return values under the
    // wrong field.
    VELMORA_TRY(g.recipient_email, optional_text_at(row, c.customer_id, "customer_id"));
    VELMORA_TRY(g.sender_name, optional_text_at(row, c.issued_by, "issued_by"));
    VELMORA_TRY(g.message, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(g.expires_at, optional_datetime_at(row, c.expires_at, kCardEntity, "expires_at"));
    VELMORA_TRY(g.created_at, datetime_at(row, c.created_at, kCardEntity, "created_at"));
    VELMORA_TRY(g.updated_at, datetime_at(row, c.updated_at, kCardEntity, "updated_at"));
    return g;
}

// Amount and balance_after are read as stored. The amount is positive for charges and refunds
// alike, so a reader needs transaction_type to know which way the money moved.
SqlResult<GiftCardTransaction> read_txn(const Statement& row, const TxnColumns& c) {
    GiftCardTransaction t;
    VELMORA_TRY(t.id, uuid_at(row, c.id, kTxnEntity, "id"));
    VELMORA_TRY(t.gift_card_id, uuid_at(row, c.gift_card_id, kTxnEntity, "gift_card_id"));
    VELMORA_TRY(t.amount, decimal_at(row, c.amount, kTxnEntity, "amount"));
    VELMORA_TRY(t.balance_after, decimal_at(row, c.balance_after, kTxnEntity, "balance_after"));
    VELMORA_TRY(t.transaction_type, parse_text_at(row, c.type, "type", parse_gift_card_transaction_type_column));
    VELMORA_TRY(t.reference_id, optional_text_at(row, c.reference_id, "reference_id"));
    VELMORA_TRY(t.created_at, datetime_at(row, c.created_at, kTxnEntity, "created_at"));
    return t;
}

// Shared by get, which passes on an empty result for an unknown id, and fetch_gift_card, which
// turns it into an error.
constexpr std::string_view kSelectCard = R"(SELECT * FROM gift_cards WHERE id = ?)";

// Sets an absolute balance, not a difference. The balance it is computed from must therefore be
// read in the same transaction, or a movement committed in between would be overwritten.
constexpr std::string_view kUpdateBalance =
    R"(UPDATE gift_cards SET current_balance = ?, status = ?, updated_at = ? WHERE id = ?)";

constexpr std::string_view kInsertTxn = R"(
    INSERT INTO gift_card_transactions (id, gift_card_id, amount, balance_after, type, reference_id, created_at)
    VALUES (?, ?, ?, ?, ?, ?, ?))";

using CardBalance = BalanceRow<GiftCardStatus>;

// Writes the new balance and its ledger row, and reads the row back.
SqlResult<GiftCardTransaction> record_movement(Connection& c, const Uuid& id, const Uuid& txn_id,
                                               const Decimal& amount, const Decimal& balance, GiftCardStatus status,
                                               GiftCardTransactionType type,
                                               const std::optional<std::string>& reference_id, const Timestamp& now) {
    // Both statements run on the caller's connection inside its transaction, so the card's balance
    // and the ledger's balance_after are stored together or not at all. The same balance value is
    // bound to both. A charge of 30 on a card holding 100 sets current_balance to 70 and adds a
    // row with amount 30 and balance_after 70.
    auto u = run_with(c, kUpdateBalance, balance, core::gift_card_status_text(status), now, id);
    if (!u) return std::unexpected(std::move(u.error()));
    auto i = run_with(c, kInsertTxn, txn_id, id, amount, balance, core::gift_card_transaction_type_text(type),
                      reference_id, now);
    if (!i) return std::unexpected(std::move(i.error()));
    // Reading on the same connection sees the row before it is committed, and returns it as the
    // column readers convert it.
    return fetch_gift_card_transaction(c, txn_id);
}

}  // namespace

// Turns a status text from the database into the enum; a text outside the known variants becomes
// an error that carries the entity, the column and the text. Both read_card and the balance reads
// of charge and refund go through it.
SqlResult<GiftCardStatus> parse_gift_card_status_column(std::string_view text) {
    return require_variant(core::parse_gift_card_status(text), core::kGiftCardStatusName, kCardEntity, "status", text);
}

SqlResult<GiftCardTransactionType> parse_gift_card_transaction_type_column(std::string_view text) {
    return require_variant(core::parse_gift_card_transaction_type(text), core::kGiftCardTransactionTypeName,
                           kTxnEntity, "type", text);
}

// Looks up the columns for this one row. The queries in this file go through read_first and
// read_all with the column type instead.
SqlResult<GiftCard> gift_card_from_row(const Statement& row) { return read_card(row, CardColumns(ColumnLookup(row))); }

SqlResult<GiftCardTransaction> gift_card_transaction_from_row(const Statement& row) {
    return read_txn(row, TxnColumns(ColumnLookup(row)));
}

// For callers that need the card to exist: no row is an error here. The write methods use it as
// their last step, which is how disable and update notice an unknown id.
SqlResult<GiftCard> fetch_gift_card(Connection& c, const Uuid& id) {
    return require_row(read_first<CardColumns>(c, kSelectCard, read_card, id));
}

SqlResult<GiftCardTransaction> fetch_gift_card_transaction(Connection& c, const Uuid& id) {
    return require_row(
        read_first<TxnColumns>(c, R"(SELECT * FROM gift_card_transactions WHERE id = ?)", read_txn, id));
}

Result<GiftCard> GiftCardRepository::create(core::CreateGiftCard input) const {
    // Only a negative balance is refused. Zero passes, and the card still starts as active because
    // the INSERT fixes that status.
    if (input.initial_balance.is_negative()) {
        return std::unexpected(CommerceError::validation("Gift card initial balance cannot be negative"));
    }
    // The id, time and code are fixed before the transaction starts, so the lambda writes the same
    // values whenever it runs. A code is generated from a fresh UUID, separate from the card's id,
    // only when the caller gave none.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string code = input.code ? std::move(*input.code) : core::gift_card_code_from(Uuid::new_v4());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GiftCard> {
        // The initial balance is bound twice, so current_balance starts equal to it. No ledger row
        // is written for the opening amount; adding up the ledger has to start from
        // initial_balance.
        auto r = run_with(c, R"(
            INSERT INTO gift_cards (id, code, initial_balance, current_balance, currency, status, customer_id,
                                    issued_by, notes, expires_at, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, 'active', ?, ?, ?, ?, ?, ?))",
                          id, code, input.initial_balance, input.initial_balance, input.currency,
                          input.recipient_email, input.sender_name, input.message, input.expires_at, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_gift_card(c, id);
    });
}

Result<std::optional<GiftCard>> GiftCardRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return read_first<CardColumns>(c, kSelectCard, read_card, id); });
}

Result<std::optional<GiftCard>> GiftCardRepository::get_by_code(const std::string& code) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<CardColumns>(c, R"(SELECT * FROM gift_cards WHERE code = ?)", read_card, code);
    });
}

Result<GiftCard> GiftCardRepository::update(const Uuid& id, const core::UpdateGiftCard& input) const {
    const Timestamp now = Timestamp::now();
    PartialUpdate update("gift_cards", core::format_rfc3339(now));
    if (input.status) update.set("status = ?", std::string(core::gift_card_status_text(*input.status)));
    if (input.recipient_email) update.set("customer_id = ?", *input.recipient_email);
    // Two levels of optional: an absent outer value leaves the stored expiry alone, while a
    // present outer value with nothing inside writes NULL and so removes the expiry.
    if (input.expires_at) {
        update.set("expires_at = ?", *input.expires_at ? SqlValue(core::format_rfc3339(**input.expires_at))
                                                      : SqlValue(std::monostate()));
    }
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GiftCard> {
        // The changed-row count is not looked at: an unknown id fails on the read-back.
        auto r = c.execute(update.sql(), update.params());
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_gift_card(c, id);
    });
}

Result<std::vector<GiftCard>> GiftCardRepository::list(const core::GiftCardFilter& filter) const {
    // The always-true condition lets each filter append its own " AND ..." without knowing whether
    // it is the first. With status and code both given the text ends in "WHERE 1=1 AND status = ?
    // AND code = ?", and params must be filled in that same order.
    std::string sql = "SELECT * FROM gift_cards WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::gift_card_status_text(*filter.status)));
    }
    if (filter.code) {
        sql += " AND code = ?";
        params.emplace_back(*filter.code);
    }
    sql += " ORDER BY created_at DESC";
    // Added last because SQL wants LIMIT and OFFSET after ORDER BY.
    append_unbounded_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return read_all_bound<CardColumns>(c, sql, params, read_card); });
}

Result<GiftCardTransaction> GiftCardRepository::charge(const Uuid& id, const Decimal& amount,
                                                       const std::optional<std::string>& reference_id) const {
    // Zero is refused along with negative amounts, since a negative charge would raise the
    // balance.
    if (!amount.is_positive()) return std::unexpected(CommerceError::validation("Charge amount must be positive"));
    const Uuid txn_id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GiftCardTransaction> {
        // The balance is read inside the write transaction that later stores the new one. The flag
        // true goes with expires_at being in the SELECT; refund passes false and leaves that
        // column out.
        auto card = read_balance_row<GiftCardStatus>(
            c, R"(SELECT current_balance, status, expires_at FROM gift_cards WHERE id = ?)", id, kCardEntity, true,
            parse_gift_card_status_column, [&](const CardBalance& b) -> SqlResult<void> {
                // The status decides first: a depleted, expired or disabled card is refused
                // whatever its expiry or balance.
                if (b.status != GiftCardStatus::Active) {
                    return unexpected_error(CommerceError::validation("Gift card is not active"));
                }
                // An expiry equal to now still allows the charge.
                if (b.expires_at && now > *b.expires_at) {
                    return unexpected_error(CommerceError::validation("Gift card has expired"));
                }
                return {};
            });
        if (!card) return std::unexpected(std::move(card.error()));
        // An equal amount passes, so a card can be emptied exactly. There is no partial charge: 30
        // against a balance of 25 fails and writes nothing.
        if (card->balance < amount) {
            return unexpected_error(CommerceError::validation("Insufficient gift card balance"));
        }
        VELMORA_TRY(Decimal balance,
                    checked_decimal(card->balance.checked_sub(amount), "gift_cards", "current_balance"));
        // Charging 25 from 25 leaves zero and marks the card depleted, which blocks further
        // charges until a refund; charging 10 from 25 leaves 15 and the card active.
        const GiftCardStatus status = balance.is_zero() ? GiftCardStatus::Depleted : GiftCardStatus::Active;
        return record_movement(c, id, txn_id, amount, balance, status, GiftCardTransactionType::Charge, reference_id,
                               now);
    });
}

Result<GiftCardTransaction> GiftCardRepository::refund(const Uuid& id, const Decimal& amount,
                                                       const std::optional<std::string>& reference_id) const {
    // The amount is given as a positive number here too; the direction comes from adding it below
    // and from the Refund type in the ledger.
    if (!amount.is_positive()) return std::unexpected(CommerceError::validation("Refund amount must be positive"));
    const Uuid txn_id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GiftCardTransaction> {
        auto card = read_balance_row<GiftCardStatus>(
            c, R"(SELECT current_balance, status FROM gift_cards WHERE id = ?)", id, kCardEntity, false,
            parse_gift_card_status_column, [](const CardBalance& b) -> SqlResult<void> {
                // Disabled is the one status that refuses a refund. Depleted and expired cards
                // still accept one.
                if (b.status == GiftCardStatus::Disabled) {
                    return unexpected_error(CommerceError::validation("Cannot refund to a disabled gift card"));
                }
                return {};
            });
        if (!card) return std::unexpected(std::move(card.error()));
        // An addition that does not fit the decimal type is reported as a validation error before
        // anything is written.
        auto sum = card->balance.checked_add(amount);
        if (!sum) {
            return unexpected_error(
                CommerceError::validation("Gift card balance exceeds the supported decimal range"));
        }
        // A refund makes a depleted card active again, but an expired card stays expired: it holds
        // the refunded money, and charge goes on refusing it because its status is not active.
        const GiftCardStatus status =
            card->status == GiftCardStatus::Expired ? GiftCardStatus::Expired : GiftCardStatus::Active;
        return record_movement(c, id, txn_id, amount, *sum, status, GiftCardTransactionType::Refund, reference_id,
                               now);
    });
}

Result<GiftCard> GiftCardRepository::disable(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GiftCard> {
        // Applies from any status and leaves the balance as it is. Afterwards both charge and
        // refund refuse the card. Disabling twice only moves updated_at, and an unknown id changes
        // no row and fails on the read-back.
        auto r = run_with(c, R"(UPDATE gift_cards SET status = 'disabled', updated_at = ? WHERE id = ?)", now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_gift_card(c, id);
    });
}

Result<std::vector<GiftCardTransaction>> GiftCardRepository::get_transactions(const Uuid& gift_card_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // Newest first. The card itself is not looked up, so an unknown id gives the same empty
        // list as a card without movements.
        return read_all<TxnColumns>(
            c, R"(SELECT * FROM gift_card_transactions WHERE gift_card_id = ? ORDER BY created_at DESC)", read_txn,
            gift_card_id);
    });
}

}  // namespace velmora::db
