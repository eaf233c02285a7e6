// The Python classes of store credit: `StoreCredits` with its seven methods and the data
// classes `StoreCredit` and `StoreCreditTransaction`, declared over the shared frame. Not the
// storage (db/repos/sales/store_credits). Money crosses as exact decimal text both ways.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/store_credit.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/store_credits.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Turns Python calls on store credits into repository calls and turns the results back into plain
// records. Text arguments are parsed into `core` values first, then the backend's capability is
// required, and only then is the repository called; a failure at one step ends the call there.
// Returned `core` models go through a `to_data` overload, which renders ids, money, enums and
// timestamps as strings. The class definitions at the end bind these functions and record fields
// to their Python names. No state is kept here between calls except those definitions, each built
// once.
struct StoreCreditData {
    std::string id;
    std::string customer_id;
    std::string original_balance;
    std::string current_balance;
    std::string currency;
    std::string status;
    std::string reason;
    // These three may be empty, and an empty one reaches the record as an empty optional, not as
    // an empty string.
    std::optional<std::string> reference_id;
    std::optional<std::string> note;
    std::optional<std::string> expires_at;
    std::string created_at;
    std::string updated_at;
    // Ties the record type to its definition, whose body stands near the end of the file. The
    // transaction record does the same.
    static const ClassDef& py_class() { return store_credit_class(); }
};

// One ledger entry of a credit. `store_credit_id` points back to the credit it belongs to, and
// `balance_after` carries the balance recorded with the entry, so a reader of the history needn't
// add up the amounts.
struct StoreCreditTransactionData {
    std::string id;
    std::string store_credit_id;
    std::string amount;
    std::string balance_after;
    std::string transaction_type;
    std::optional<std::string> reference_id;
    std::string created_at;
    static const ClassDef& py_class() { return store_credit_transaction_class(); }
};

// Shared by `is_supported` and by the `require` check in each repository call, so the probe and
// the checks can't disagree about which capability is meant.
constexpr db::BackendCapability kCapability = db::BackendCapability::StoreCredits;
// Used by both `create` and `list`, so a bad reason gives the same message whether it is being
// stored or filtered on.
constexpr const char* kInvalidReason = "Invalid store credit reason";

// Takes the model by value so that `reference_id` and `note` can be moved out instead of copied;
// callers hand over their model with `std::move`. The designated initializers must follow the
// declaration order of `StoreCreditData`. A field added to the struct but left out here still
// compiles and would come out empty.
StoreCreditData to_data(core::StoreCredit s) {
    return StoreCreditData{.id = uuid_text(s.id),
                           .customer_id = uuid_text(s.customer_id),
                           .original_balance = decimal_text(s.original_balance),
                           .current_balance = decimal_text(s.current_balance),
                           .currency = std::string(s.currency.as_str()),
                           .status = std::string(core::store_credit_status_text(s.status)),
                           .reason = std::string(core::store_credit_reason_text(s.reason)),
                           .reference_id = std::move(s.reference_id),
                           .note = std::move(s.note),
                           .expires_at = timestamp_to_rfc3339_text(s.expires_at),
                           .created_at = timestamp_to_rfc3339_text(s.created_at),
                           .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// Overload for ledger entries, under the same ordering rule. Because `to_data` is overloaded, its
// bare name can't be deduced as a template argument, which is why the list functions wrap it in a
// lambda with a typed parameter.
StoreCreditTransactionData to_data(core::StoreCreditTransaction t) {
    return StoreCreditTransactionData{
        .id = uuid_text(t.id),
        .store_credit_id = uuid_text(t.store_credit_id),
        .amount = decimal_text(t.amount),
        .balance_after = decimal_text(t.balance_after),
        .transaction_type = std::string(core::store_credit_transaction_type_text(t.transaction_type)),
        .reference_id = std::move(t.reference_id),
        .created_at = timestamp_to_rfc3339_text(t.created_at)};
}

// Asks with `supports`, which gives a plain bool, where the other methods use `require`, which can
// end the call with an error. Python code can thus test for the feature without handling a
// failure.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Arguments are checked in the order customer, amount, currency, reason, expiry, and the first bad
// one decides the error. With both a malformed customer id and a malformed amount, only the
// customer id is reported.
Outcome<StoreCreditData> create(Facade& f, std::string customer_id, std::string amount, std::string currency,
                                std::optional<std::string> reason, std::optional<std::string> reference_id,
                                std::optional<std::string> note, std::optional<std::string> expires_at) {
    // The two free-text fields need no parsing and are moved in at once; the remaining fields are
    // filled in below as each one parses.
    core::CreateStoreCredit input{.reference_id = std::move(reference_id), .note = std::move(note)};
    VELMORA_PY_TRY(input.customer_id, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(input.amount, parse_decimal_arg("amount", amount));
    VELMORA_PY_TRY(input.currency, parse_currency_code_arg(currency));
    // Kept as an optional so that an omitted reason stays distinct from an unreadable one. With
    // None, `given` is empty and the next line picks `Return`; with "loyalty" the parsed value is
    // kept; text that doesn't parse ends the call with `kInvalidReason`.
    VELMORA_PY_TRY(std::optional<core::StoreCreditReason> given,
                   parse_optional_enum_arg(reason, core::parse_store_credit_reason, kInvalidReason));
    input.reason = given.value_or(core::StoreCreditReason::Return);
    VELMORA_PY_TRY(input.expires_at, parse_optional_timestamp_arg("expires_at", expires_at));
    // Must come before `store_credits()` is dereferenced. Standing after the parsing, it also
    // means that a bad argument is reported ahead of an unsupported backend.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::StoreCredit s, f.backend().store_credits()->create(input));
    return to_data(std::move(s));
}

// An id that finds nothing is a successful result holding an empty optional, while a malformed id
// or a failed lookup is an error. Callers must keep the two cases apart.
Outcome<std::optional<StoreCreditData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::StoreCredit> s, f.backend().store_credits()->get(credit_id));
    if (!s) return std::optional<StoreCreditData>();
    return std::optional<StoreCreditData>(to_data(std::move(*s)));
}

// Each filter is optional, and those given are all set on one `StoreCreditFilter`. `limit` and
// `offset` are passed on as received, with no default or upper bound applied here; being unsigned,
// they can't hold a negative value.
Outcome<std::vector<StoreCreditData>> list(Facade& f, std::optional<std::string> customer_id,
                                           std::optional<std::string> status, std::optional<std::string> reason,
                                           std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::StoreCreditFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.customer_id, parse_optional_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(filter.status,
                   parse_optional_enum_arg(status, core::parse_store_credit_status, "Invalid store credit status"));
    VELMORA_PY_TRY(filter.reason, parse_optional_enum_arg(reason, core::parse_store_credit_reason, kInvalidReason));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::StoreCredit> rows, f.backend().store_credits()->list(filter));
    // Converts row by row, moving each model into `to_data` so its strings aren't copied.
    return convert_each(std::move(rows), [](core::StoreCredit s) { return to_data(std::move(s)); });
}

// The amount keeps its sign on the way to the repository: "10.00" and "-10.00" take the same path
// and differ only in the parsed value. The result is the credit as the repository returns it, not
// the ledger entry.
Outcome<StoreCreditData> adjust(Facade& f, std::string id, std::string amount, std::optional<std::string> note,
                                std::optional<std::string> reference_id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_inline(id));
    // `note` comes before `reference_id` here, the reverse of `create`. Both have the same type,
    // so swapping them in the signature or the parameter list would compile without complaint.
    core::AdjustStoreCredit input{.note = std::move(note), .reference_id = std::move(reference_id)};
    VELMORA_PY_TRY(input.amount, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::StoreCredit s, f.backend().store_credits()->adjust(credit_id, input));
    return to_data(std::move(s));
}

// Unlike `adjust`, hands back the ledger entry, so the caller reads the resulting balance from
// `balance_after` and needs no second `get`.
Outcome<StoreCreditTransactionData> apply(Facade& f, std::string id, std::string amount,
                                          std::optional<std::string> reference_id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::StoreCreditTransaction t, f.backend().store_credits()->apply(credit_id, value, reference_id));
    return to_data(std::move(t));
}

// Yields the entries in the order the repository returns them; no sorting or paging is done here.
Outcome<std::vector<StoreCreditTransactionData>> get_transactions(Facade& f, std::string store_credit_id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_inline(store_credit_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::StoreCreditTransaction> rows,
                   f.backend().store_credits()->get_transactions(credit_id));
    return convert_each(std::move(rows), [](core::StoreCreditTransaction t) { return to_data(std::move(t)); });
}

}  // namespace

// The strings in `params` line up by position with the C++ parameters after `Facade&`, and each
// one marked `=None` matches a `std::optional`. Change both sides together. Each `error` text ends
// in a colon and a space so that the detail can follow it; `is_supported` has none because it
// returns a bare bool. The reasons and the default named in the `create` help text are written by
// hand and must be kept in step with the parser and with `value_or`.
const ClassDef& store_credits_class() {
    // A function-local static is built on the first call, and its initialization is thread-safe.
    // It lives until the program ends, so the returned reference stays valid.
    static const ClassDef def =
        ClassBuilder<ApiState>("StoreCredits")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the store-credits backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"customer_id", "amount", "currency", "reason=None", "reference_id=None",
                                         "note=None", "expires_at=None"},
                              .error = "Failed to create store credit: ",
                              .doc = "Issue a store credit to a customer. `amount` is an exact decimal string\n"
                                     "(e.g. \"25.00\"). `reason` is one of return, loyalty, compensation,\n"
                                     "promotion, manual, gift_card (defaults to \"return\"). `expires_at` is an\n"
                                     "RFC 3339 timestamp."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get store credit: ",
                           .doc = "Get a store credit by ID."})
            .method<&list>({.name = "list",
                            .params = {"customer_id=None", "status=None", "reason=None", "limit=None", "offset=None"},
                            .error = "Failed to list store credits: ",
                            .doc = "List store credits, optionally filtered by customer, status, or reason."})
            .method<&adjust>({.name = "adjust", .params = {"id", "amount", "note=None", "reference_id=None"},
                              .error = "Failed to adjust store credit: ",
                              .doc = "Adjust a store credit balance. `amount` is a signed decimal string\n"
                                     "(\"10.00\" adds, \"-10.00\" subtracts). The balance may not go below zero."})
            .method<&apply>({.name = "apply", .params = {"id", "amount", "reference_id=None"},
                             .error = "Failed to apply store credit: ",
                             .doc = "Apply (redeem) an amount from a store credit, returning the ledger\n"
                                    "transaction. `amount` is a decimal string."})
            .method<&get_transactions>({.name = "get_transactions", .params = {"store_credit_id"},
                                        .error = "Failed to get transactions: ",
                                        .doc = "Get the transaction history for a store credit."})
            .build();
    return def;
}

// The strings are the attribute names Python code sees, so renaming one breaks scripts even if the
// C++ member keeps its name. A new field needs three edits: the struct, its `to_data` and this
// list.
const ClassDef& store_credit_class() {
    static const ClassDef def = ClassBuilder<StoreCreditData>("StoreCredit")
                                    .field<&StoreCreditData::id>("id")
                                    .field<&StoreCreditData::customer_id>("customer_id")
                                    .field<&StoreCreditData::original_balance>("original_balance")
                                    .field<&StoreCreditData::current_balance>("current_balance")
                                    .field<&StoreCreditData::currency>("currency")
                                    .field<&StoreCreditData::status>("status")
                                    .field<&StoreCreditData::reason>("reason")
                                    .field<&StoreCreditData::reference_id>("reference_id")
                                    .field<&StoreCreditData::note>("note")
                                    .field<&StoreCreditData::expires_at>("expires_at")
                                    .field<&StoreCreditData::created_at>("created_at")
                                    .field<&StoreCreditData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Binds the ledger record in the same way; `apply` returns one such object and `get_transactions`
// a list of them.
const ClassDef& store_credit_transaction_class() {
    static const ClassDef def = ClassBuilder<StoreCreditTransactionData>("StoreCreditTransaction")
                                    .field<&StoreCreditTransactionData::id>("id")
                                    .field<&StoreCreditTransactionData::store_credit_id>("store_credit_id")
                                    .field<&StoreCreditTransactionData::amount>("amount")
                                    .field<&StoreCreditTransactionData::balance_after>("balance_after")
                                    .field<&StoreCreditTransactionData::transaction_type>("transaction_type")
                                    .field<&StoreCreditTransactionData::reference_id>("reference_id")
                                    .field<&StoreCreditTransactionData::created_at>("created_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
