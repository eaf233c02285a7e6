// The Python classes of gift cards: `GiftCards` with its ten methods and the data classes
// `GiftCard` and `GiftCardTransaction`, declared over the shared frame. Not the storage
// (db/repos/sales/gift_cards). Money crosses as exact decimal text both ways.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/gift_card.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/gift_cards.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Gives Python the gift card operations: issuing, looking up, updating, charging, refunding and
// disabling cards, and reading their transactions. Arguments arrive as text and are parsed first,
// then the GiftCards capability is required, and only then is the repository called. Returned
// records pass through to_data, which renders ids, money, enums and timestamps as text in structs
// detached from storage. Operations that move money return a transaction, while those that change
// the card return the card.
struct GiftCardData {
    std::string id;
    std::string code;
    std::string initial_balance;
    std::string current_balance;
    std::string currency;
    std::string status;
    std::optional<std::string> recipient_email;
    std::optional<std::string> sender_name;
    std::optional<std::string> message;
    std::optional<std::string> expires_at;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return gift_card_class(); }
};

// Snapshot of one entry in a card's history. charge and refund return the entry they caused, and
// get_transactions returns the list for a card.
struct GiftCardTransactionData {
    std::string id;
    std::string gift_card_id;
    // Decimal text instead of a float, since an amount such as 0.10 has no exact binary form and
    // sums would drift.
    std::string amount;
    // The card's balance as recorded with this entry. After a charge it gives the caller the new
    // balance without fetching the card again.
    std::string balance_after;
    std::string transaction_type;
    std::optional<std::string> reference_id;
    std::string created_at;
    static const ClassDef& py_class() { return gift_card_transaction_class(); }
};

// One constant for both is_supported and the require calls, so the answer given to Python and the
// check made before each operation cannot diverge.
constexpr db::BackendCapability kCapability = db::BackendCapability::GiftCards;
// Shared by update and list, so a bad status is worded alike in both.
constexpr const char* kInvalidStatus = "Invalid gift card status";

// Takes the card by value and moves its strings out. expires_at is optional on the card and stays
// so in the snapshot, while the other two timestamps are always present.
GiftCardData to_data(core::GiftCard g) {
    return GiftCardData{.id = uuid_text(g.id),
                        .code = std::move(g.code),
                        .initial_balance = decimal_text(g.initial_balance),
                        .current_balance = decimal_text(g.current_balance),
                        .currency = std::string(g.currency.as_str()),
                        .status = std::string(core::gift_card_status_text(g.status)),
                        .recipient_email = std::move(g.recipient_email),
                        .sender_name = std::move(g.sender_name),
                        .message = std::move(g.message),
                        .expires_at = timestamp_to_rfc3339_text(g.expires_at),
                        .created_at = timestamp_to_rfc3339_text(g.created_at),
                        .updated_at = timestamp_to_rfc3339_text(g.updated_at)};
}

// Overload for transactions. Each value is converted to text except reference_id, which is already
// an optional string and is simply moved.
GiftCardTransactionData to_data(core::GiftCardTransaction t) {
    return GiftCardTransactionData{
        .id = uuid_text(t.id),
        .gift_card_id = uuid_text(t.gift_card_id),
        .amount = decimal_text(t.amount),
        .balance_after = decimal_text(t.balance_after),
        .transaction_type = std::string(core::gift_card_transaction_type_text(t.transaction_type)),
        .reference_id = std::move(t.reference_id),
        .created_at = timestamp_to_rfc3339_text(t.created_at)};
}

// Shared ending of get and get_by_code: a card that was not found becomes an empty optional in a
// successful Outcome, so absence is not raised as an error.
Outcome<std::optional<GiftCardData>> to_optional_data(std::optional<core::GiftCard> g) {
    if (!g) return std::optional<GiftCardData>();
    return std::optional<GiftCardData>(to_data(std::move(*g)));
}

// Lets Python ask beforehand whether the other calls can work; unlike require it reports the
// answer as a value and not as a failure.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Parses balance, currency and expiry in that order and stops at the first bad one, so nothing is
// created from partly valid input. Two required texts come first, followed by five optional ones;
// as the C++ types are alike, the compiler would not notice a swapped pair in the name list below.
Outcome<GiftCardData> create(Facade& f, std::string initial_balance, std::string currency,
                             std::optional<std::string> code, std::optional<std::string> recipient_email,
                             std::optional<std::string> sender_name, std::optional<std::string> message,
                             std::optional<std::string> expires_at) {
    // Only the fields that need no parsing are set here. Balance, currency and expiry follow one
    // by one because each of them can fail. A missing code is passed on as an empty optional.
    core::CreateGiftCard input{.code = std::move(code),
                               .recipient_email = std::move(recipient_email),
                               .sender_name = std::move(sender_name),
                               .message = std::move(message)};
    VELMORA_PY_TRY(input.initial_balance, parse_decimal_arg("initial_balance", initial_balance));
    VELMORA_PY_TRY(input.currency, parse_currency_code_arg(currency));
    // None gives an empty expiry and is no error; only text that is present has to be a valid
    // timestamp.
    VELMORA_PY_TRY(input.expires_at, parse_optional_timestamp_arg("expires_at", expires_at));
    // Stands after the parsing and before gift_cards(), whose result is dereferenced on the next
    // line.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The input is not used again, so its strings are moved into the repository call.
    VELMORA_PY_TRY(core::GiftCard g, f.backend().gift_cards()->create(std::move(input)));
    return to_data(std::move(g));
}

// Finds a card by its UUID. Text that is not a UUID fails, while a valid UUID without a card gives
// an empty optional.
Outcome<std::optional<GiftCardData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::GiftCard> g, f.backend().gift_cards()->get(card_id));
    return to_optional_data(std::move(g));
}

// The code is passed to the repository as it is, since it has no format to parse here; the
// capability check is therefore the first step. Python sees the same error prefix as for get.
Outcome<std::optional<GiftCardData>> get_by_code(Facade& f, std::string code) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::GiftCard> g, f.backend().gift_cards()->get_by_code(code));
    return to_optional_data(std::move(g));
}

// Changes only status and recipient email; balances are not reachable from here and move through
// charge and refund. The returned card is the state after the update.
Outcome<GiftCardData> update(Facade& f, std::string id, std::optional<std::string> status,
                             std::optional<std::string> recipient_email) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(id));
    // A None email stays an empty optional in the patch, so it cannot be told apart from an
    // argument that was left out.
    core::UpdateGiftCard input{.recipient_email = std::move(recipient_email)};
    // An absent status leaves the field empty; an unknown one ends the call before the email is
    // written.
    VELMORA_PY_TRY(input.status, parse_optional_enum_arg(status, core::parse_gift_card_status, kInvalidStatus));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::GiftCard g, f.backend().gift_cards()->update(card_id, input));
    return to_data(std::move(g));
}

// Combines the optional filters and paging values into one filter object. An empty result is an
// empty list, not an error.
Outcome<std::vector<GiftCardData>> list(Facade& f, std::optional<std::string> status, std::optional<std::string> code,
                                        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // status is set on the next line, because it comes as text and has to be turned into the enum
    // first.
    core::GiftCardFilter filter{.code = std::move(code), .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_gift_card_status, kInvalidStatus));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::GiftCard> rows, f.backend().gift_cards()->list(filter));
    // The lambda names the card type and thereby selects one of the two to_data overloads; the
    // bare overloaded name could not be passed.
    return convert_each(std::move(rows), [](core::GiftCard g) { return to_data(std::move(g)); });
}

// Takes money off a card and returns the transaction, not the card. The id is checked first, then
// the amount, so with both wrong the id is reported.
Outcome<GiftCardTransactionData> charge(Facade& f, std::string id, std::string amount,
                                        std::optional<std::string> reference_id) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(id));
    // The text goes straight to Decimal with no float in between, so "19.99" is charged as exactly
    // 19.99.
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::GiftCardTransaction t, f.backend().gift_cards()->charge(card_id, value, reference_id));
    return to_data(std::move(t));
}

// Mirror image of charge with the same arguments and the same order of checks; the repository
// method called is the only difference. It addresses the card, not an earlier charge, so a link to
// one can only be given through reference_id.
Outcome<GiftCardTransactionData> refund(Facade& f, std::string id, std::string amount,
                                        std::optional<std::string> reference_id) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::GiftCardTransaction t, f.backend().gift_cards()->refund(card_id, value, reference_id));
    return to_data(std::move(t));
}

// Returns the card after the change, so the caller can read the resulting status from it. No
// status text is needed, unlike in update.
Outcome<GiftCardData> disable(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::GiftCard g, f.backend().gift_cards()->disable(card_id));
    return to_data(std::move(g));
}

// The parameter is called gift_card_id here, not id as in the other card functions, and Python
// callers using keywords must write it that way. The whole list is returned without paging.
Outcome<std::vector<GiftCardTransactionData>> get_transactions(Facade& f, std::string gift_card_id) {
    VELMORA_PY_TRY(core::Uuid card_id, parse_uuid_inline(gift_card_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::GiftCardTransaction> rows, f.backend().gift_cards()->get_transactions(card_id));
    return convert_each(std::move(rows), [](core::GiftCardTransaction t) { return to_data(std::move(t)); });
}

}  // namespace

// Ties the functions above to their Python names. Each params list follows the C++ order after the
// facade, and "=None" marks the parameters that are std::optional in C++.
const ClassDef& gift_cards_class() {
    // Built on the first call and kept for the life of the program; every later call returns this
    // same definition.
    static const ClassDef def =
        ClassBuilder<ApiState>("GiftCards")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the gift-cards backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"initial_balance", "currency", "code=None", "recipient_email=None",
                                         "sender_name=None", "message=None", "expires_at=None"},
                              .error = "Failed to create gift card: ",
                              .doc = "Create a gift card. `initial_balance` and money amounts are exact\n"
                                     "decimal strings (e.g. \"50.00\"). `expires_at` is an RFC 3339 timestamp."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get gift card: ",
                           .doc = "Get a gift card by ID."})
            .method<&get_by_code>({.name = "get_by_code", .params = {"code"}, .error = "Failed to get gift card: ",
                                   .doc = "Get a gift card by its redemption code."})
            .method<&update>({.name = "update", .params = {"id", "status=None", "recipient_email=None"},
                              .error = "Failed to update gift card: ",
                              .doc = "Update a gift card's status and/or recipient email."})
            .method<&list>({.name = "list", .params = {"status=None", "code=None", "limit=None", "offset=None"},
                            .error = "Failed to list gift cards: ",
                            .doc = "List gift cards, optionally filtered by status and/or code."})
            .method<&charge>({.name = "charge", .params = {"id", "amount", "reference_id=None"},
                              .error = "Failed to charge gift card: ",
                              .doc = "Charge (debit) an amount from a gift card. `amount` is a decimal string."})
            .method<&refund>({.name = "refund", .params = {"id", "amount", "reference_id=None"},
                              .error = "Failed to refund gift card: ",
                              .doc = "Refund (credit) an amount to a gift card. `amount` is a decimal string."})
            .method<&disable>({.name = "disable", .params = {"id"}, .error = "Failed to disable gift card: ",
                               .doc = "Disable a gift card so it can no longer be used."})
            .method<&get_transactions>({.name = "get_transactions", .params = {"gift_card_id"},
                                        .error = "Failed to get transactions: ",
                                        .doc = "Get the transaction history for a gift card."})
            .build();
    return def;
}

// Registers fields only, as cards are obtained from the GiftCards methods. Each string is the
// attribute name seen in Python, independent of the member's name in C++.
const ClassDef& gift_card_class() {
    static const ClassDef def = ClassBuilder<GiftCardData>("GiftCard")
                                    .field<&GiftCardData::id>("id")
                                    .field<&GiftCardData::code>("code")
                                    .field<&GiftCardData::initial_balance>("initial_balance")
                                    .field<&GiftCardData::current_balance>("current_balance")
                                    .field<&GiftCardData::currency>("currency")
                                    .field<&GiftCardData::status>("status")
                                    .field<&GiftCardData::recipient_email>("recipient_email")
                                    .field<&GiftCardData::sender_name>("sender_name")
                                    .field<&GiftCardData::message>("message")
                                    .field<&GiftCardData::expires_at>("expires_at")
                                    .field<&GiftCardData::created_at>("created_at")
                                    .field<&GiftCardData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Reached through GiftCardTransactionData::py_class. A member added to the struct also needs a
// line here and a value in to_data before Python can read it.
const ClassDef& gift_card_transaction_class() {
    static const ClassDef def = ClassBuilder<GiftCardTransactionData>("GiftCardTransaction")
                                    .field<&GiftCardTransactionData::id>("id")
                                    .field<&GiftCardTransactionData::gift_card_id>("gift_card_id")
                                    .field<&GiftCardTransactionData::amount>("amount")
                                    .field<&GiftCardTransactionData::balance_after>("balance_after")
                                    .field<&GiftCardTransactionData::transaction_type>("transaction_type")
                                    .field<&GiftCardTransactionData::reference_id>("reference_id")
                                    .field<&GiftCardTransactionData::created_at>("created_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
