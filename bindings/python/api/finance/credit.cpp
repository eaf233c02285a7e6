// The Python classes of customer credit: `CreditApi` with its five methods and the data classes
// `CreditAccount` and `CreditCheckResult`, declared over the shared frame. Failures show the
// error's own text, without a method prefix. Not the storage (db/repos/finance/credit).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/credit.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/credit.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A failed operation raises RuntimeError with the error's text alone.
constexpr const char* kBareError = "";

// A detached copy of a credit account for Python, returned by every method here except
// check_credit. It does not follow later changes: after a limit is adjusted, the new figures are
// in the object that call returns.
struct CreditAccountData {
    std::string id;
    // The UUID as text, the same kind of value the methods below take as customer_id, so it can be
    // passed straight back to them.
    std::string customer_id;
    double credit_limit = 0.0;
    double current_balance = 0.0;
    // Copied from the core account, not worked out here from the limit and the balance.
    double available_credit = 0.0;
    std::string status;  // the variant name: "Active", "OnHold"
    // Stays empty when the account has no terms, which keeps "none given" distinct from an empty
    // text.
    std::optional<std::string> payment_terms;
    static const ClassDef& py_class() { return credit_account_class(); }
};

// The answer to one credit check. The defaults approve nothing, so a result that was never filled
// in reads as a refusal. approved and requires_approval are separate flags, and a caller should
// read both.
struct CreditCheckResultData {
    bool approved = false;
    // Optional because a check may come back without an explanation; test it before use.
    std::optional<std::string> reason;
    double available_credit = 0.0;
    bool requires_approval = false;
    static const ClassDef& py_class() { return credit_check_result_class(); }
};

// The one conversion from core account to Python data, so that create, lookup, adjust and the
// over-limit list show the same fields. It takes the account by value to move payment_terms out;
// the ids become text and the amounts become floats.
CreditAccountData credit_account_to_py(core::CreditAccount a) {
    return CreditAccountData{.id = uuid_text(a.id),
                             .customer_id = uuid_text(a.customer_id),
                             .credit_limit = decimal_to_float(a.credit_limit),
                             .current_balance = decimal_to_float(a.current_balance),
                             .available_credit = decimal_to_float(a.available_credit),
                             .status = core::variant_name(a.status),
                             .payment_terms = std::move(a.payment_terms)};
}

// Credit amounts read a float digit by digit, as order prices do.
Outcome<Decimal> credit_amount(const char* label, double value) { return decimal_from_float_arg_stepwise(label, value); }

// Opens an account for a customer and returns it as storage reports it. The id is parsed before
// the limit is converted, so if both are bad the id's error is the one raised, and nothing is
// created unless both succeed.
Outcome<CreditAccountData> create_credit_account(Facade& f, std::string customer_id, double credit_limit,
                                                 std::optional<std::string> payment_terms) {
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(Decimal limit, credit_amount("credit_limit", credit_limit));
    // payment_terms is moved into the request, so the parameter must not be used after this call.
    VELMORA_PY_TRY(core::CreditAccount a,
                   f.backend().credit()->create_account(core::CreateCreditAccount{
                       .customer_id = customer, .credit_limit = limit, .payment_terms = std::move(payment_terms)}));
    return credit_account_to_py(std::move(a));
}

// A malformed id is an error, but a well-formed id without an account is a success with an empty
// optional. Callers can thus tell a wrong argument from a customer who has no account.
Outcome<std::optional<CreditAccountData>> get_credit_account_by_customer(Facade& f, std::string customer_id) {
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(std::optional<core::CreditAccount> a, f.backend().credit()->get_account_by_customer(customer));
    // This test has to come before the dereference on the next line.
    if (!a) return std::optional<CreditAccountData>();
    return std::optional<CreditAccountData>(credit_account_to_py(std::move(*a)));
}

// Asks storage whether an order of this amount fits the customer's credit. The verdict travels as
// data in a successful outcome, so a caller has to look at approved and not wait for an exception.
// Errors are left for bad arguments and failed storage calls.
Outcome<CreditCheckResultData> check_credit(Facade& f, std::string customer_id, double order_amount) {
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(Decimal amount, credit_amount("order_amount", order_amount));
    // The amount goes in twice, as the converted decimal and as the float the caller gave. Both
    // must describe the same order, so a change to one before this call has to be made to the
    // other.
    VELMORA_PY_TRY(core::CreditCheckResult r, f.backend().credit()->check_credit(customer, amount, order_amount));
    return CreditCheckResultData{.approved = r.approved,
                                 .reason = std::move(r.reason),
                                 .available_credit = decimal_to_float(r.available_credit),
                                 .requires_approval = r.requires_approval};
}

// Replaces the limit with new_limit; the value is the new limit itself and not a difference to
// add. The reason has no default in the class definition below, so the caller has to give one, and
// it is passed on unchanged.
Outcome<CreditAccountData> adjust_credit_limit(Facade& f, std::string customer_id, double new_limit,
                                               std::string reason) {
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_inline(customer_id));
    // The label is the Python argument name, so an error that quotes it points at the argument the
    // caller wrote.
    VELMORA_PY_TRY(Decimal limit, credit_amount("new_limit", new_limit));
    VELMORA_PY_TRY(core::CreditAccount a, f.backend().credit()->adjust_credit_limit(customer, limit, reason));
    return credit_account_to_py(std::move(a));
}

// Which accounts count as over the limit is decided by storage; nothing is filtered or sorted
// here. When there are none, the result is an empty list and not an error.
Outcome<std::vector<CreditAccountData>> get_over_limit_customers(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::CreditAccount> accounts, f.backend().credit()->get_over_limit_customers());
    std::vector<CreditAccountData> out;
    out.reserve(accounts.size());
    // The loop variable is a non-const reference so that each account can be moved into the
    // conversion. The source vector is spent afterwards and is dropped on return.
    for (core::CreditAccount& a : accounts) out.push_back(credit_account_to_py(std::move(a)));
    return out;
}

}  // namespace

// Built once on the first call and shared afterwards. Each method passes kBareError, so a new one
// should do the same to keep its error text in line with the others. The params entries must stay
// in the order of the C++ parameters that follow the Facade.
const ClassDef& credit_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("CreditApi")
            .method<&create_credit_account>({.name = "create_credit_account",
                                             .params = {"customer_id", "credit_limit", "payment_terms=None"},
                                             .error = kBareError})
            .method<&get_credit_account_by_customer>(
                {.name = "get_credit_account_by_customer", .params = {"customer_id"}, .error = kBareError})
            .method<&check_credit>(
                {.name = "check_credit", .params = {"customer_id", "order_amount"}, .error = kBareError})
            .method<&adjust_credit_limit>({.name = "adjust_credit_limit",
                                           .params = {"customer_id", "new_limit", "reason"},
                                           .error = kBareError})
            .method<&get_over_limit_customers>({.name = "get_over_limit_customers", .error = kBareError})
            .build();
    return def;
}

// Each line pairs a member with its Python attribute name. A new member needs a line here and a
// value in credit_account_to_py, or it stays hidden or keeps its default.
const ClassDef& credit_account_class() {
    static const ClassDef def = ClassBuilder<CreditAccountData>("CreditAccount")
                                    .field<&CreditAccountData::id>("id")
                                    .field<&CreditAccountData::customer_id>("customer_id")
                                    .field<&CreditAccountData::credit_limit>("credit_limit")
                                    .field<&CreditAccountData::current_balance>("current_balance")
                                    .field<&CreditAccountData::available_credit>("available_credit")
                                    .field<&CreditAccountData::status>("status")
                                    .field<&CreditAccountData::payment_terms>("payment_terms")
                                    .build();
    return def;
}

// There is no constructor here, so this class is only registered for reading; check_credit fills
// the objects.
const ClassDef& credit_check_result_class() {
    static const ClassDef def = ClassBuilder<CreditCheckResultData>("CreditCheckResult")
                                    .field<&CreditCheckResultData::approved>("approved")
                                    .field<&CreditCheckResultData::reason>("reason")
                                    .field<&CreditCheckResultData::available_credit>("available_credit")
                                    .field<&CreditCheckResultData::requires_approval>("requires_approval")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
