// The SQLite store of gift cards and their ledger: issue with a given or generated redemption
// code, reads by id and by code, updates, the list, and the balance operations charge, refund
// and disable, each writing one ledger row with its balance change; with the row readers of
// `gift_cards` and `gift_card_transactions`. Not the records (core/models/sales/gift_card) nor the
// Python classes.
//
// Usage:
//   GiftCardRepository repo(pool);
//   auto card = repo.create({.initial_balance = *Decimal::parse("50.00"), .currency = usd});
//   auto txn = repo.charge(card->id, *Decimal::parse("10.5"), "ORD-1");
//
// Every write is one retried immediate transaction whose result is read back inside it; the
// id, code and time of a write are fixed before its first attempt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/gift_card.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Messages name the entities "gift_card" and "gift_card_txn".
SqlResult<core::GiftCardStatus> parse_gift_card_status_column(std::string_view text);
SqlResult<core::GiftCardTransactionType> parse_gift_card_transaction_type_column(std::string_view text);
// One "SELECT *" row, columns read by name.
SqlResult<core::GiftCard> gift_card_from_row(const Statement& row);
SqlResult<core::GiftCardTransaction> gift_card_transaction_from_row(const Statement& row);
// The card or ledger row with `id` on a connection the caller holds; none is the no-rows
// failure (NotFound).
SqlResult<core::GiftCard> fetch_gift_card(Connection& c, const core::Uuid& id);
SqlResult<core::GiftCardTransaction> fetch_gift_card_transaction(Connection& c, const core::Uuid& id);

class GiftCardRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, both balances the initial one. ValidationError "Gift card initial balance cannot
    // be negative"; a code another card has is Conflict (the UNIQUE message).
    core::Result<core::GiftCard> create(core::CreateGiftCard input) const;
    core::Result<std::optional<core::GiftCard>> get(const core::Uuid& id) const;
    // The code compared exactly: case and blanks count.
    core::Result<std::optional<core::GiftCard>> get_by_code(const std::string& code) const;
    // Any status may replace any other; updated_at always moves. NotFound for an unknown id.
    core::Result<core::GiftCard> update(const core::Uuid& id, const core::UpdateGiftCard& input) const;
    // Newest first; the page only as given (no default, no cap).
    core::Result<std::vector<core::GiftCard>> list(const core::GiftCardFilter& filter) const;
    // Checks in this order: amount above zero ("Charge amount must be positive"), the card
    // (NotFound), active ("Gift card is not active"), not past its expiry ("Gift card has
    // expired"), the balance covers it ("Insufficient gift card balance"). Depleted at zero.
    core::Result<core::GiftCardTransaction> charge(const core::Uuid& id, const core::Decimal& amount,
                                                   const std::optional<std::string>& reference_id) const;
    // Checks: amount above zero ("Refund amount must be positive"), the card (NotFound), not
    // disabled ("Cannot refund to a disabled gift card"); the expiry is not looked at. Expired
    // stays expired, anything else becomes active; the balance has no upper bound but the
    // decimal range ("Gift card balance exceeds the supported decimal range").
    core::Result<core::GiftCardTransaction> refund(const core::Uuid& id, const core::Decimal& amount,
                                                   const std::optional<std::string>& reference_id) const;
    // From any status; NotFound for an unknown id.
    core::Result<core::GiftCard> disable(const core::Uuid& id) const;
    // Newest first; an unknown card gives an empty list.
    core::Result<std::vector<core::GiftCardTransaction>> get_transactions(const core::Uuid& gift_card_id) const;
};

}  // namespace velmora::db
