// The Python classes of payments: the data classes `Payment` and `Refund` and `Payments` with
// its seven methods, declared over the shared frame. Not the storage (db/repos/finance/payments).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/finance/payment.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/payments.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The flat copy of a core::Payment that Python sees. It is filled by to_data and exposed member by
// member in payment_class(), and it holds its own strings, so it does not depend on the core
// record after the conversion. A new member needs three edits to reach Python: here, in to_data
// and in payment_class().
struct PaymentData {
    std::string id;
    std::string payment_number;
    // An empty optional means the payment has no such link or key, which stays distinct from an
    // empty string.
    std::optional<std::string> order_id;
    std::optional<std::string> invoice_id;
    std::optional<std::string> customer_id;
    std::optional<std::string> idempotency_key;
    // Converted from the stored decimal, so an amount such as 0.1 is only the nearest double. The
    // exact value remains in core::Payment.
    double amount = 0.0;
    std::string currency;
    std::string status;
    std::string payment_method;
    std::int32_t version = 1;
    std::string created_at;
    std::string updated_at;
    // Ties the struct to its class definition. payment_class() is defined at the bottom of the
    // file, outside the anonymous namespace, so its declaration has to come from an included
    // header.
    static const ClassDef& py_class() { return payment_class(); }
};

// The Python view of a core::Refund, built the same way as PaymentData. It has no currency of its
// own, so a caller who needs one must look at the payment named by payment_id.
struct RefundData {
    std::string id;
    std::string payment_id;
    std::optional<std::string> idempotency_key;
    double amount = 0.0;
    std::string status;
    std::optional<std::string> reason;
    std::string created_at;
    static const ClassDef& py_class() { return refund_class(); }
};

// Only these fields reach Python; the card, billing, failure and crypto details stay behind.
PaymentData to_data(core::Payment p) {
    // The payment is taken by value so that its strings can be moved out rather than copied.
    // Currency, status and method are written as text into new strings that the result owns. The
    // designated initializers have to keep the order in which the struct declares its members.
    return PaymentData{.id = uuid_text(p.id),
                       .payment_number = std::move(p.payment_number),
                       .order_id = uuid_text(p.order_id),
                       .invoice_id = uuid_text(p.invoice_id),
                       .customer_id = uuid_text(p.customer_id),
                       .idempotency_key = std::move(p.idempotency_key),
                       .amount = decimal_to_float(p.amount),
                       .currency = std::string(p.currency.as_str()),
                       .status = std::string(core::payment_status_text(p.status)),
                       .payment_method = std::string(core::payment_method_type_text(p.payment_method)),
                       .version = p.version,
                       .created_at = timestamp_to_rfc3339_text(p.created_at),
                       .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
}

// An overload chosen by the argument type, so both kinds of record are converted by the same name.
// Only the key and the reason are moved, since the other texts are newly made from ids, the enum
// and the time.
RefundData to_data(core::Refund r) {
    return RefundData{.id = uuid_text(r.id),
                      .payment_id = uuid_text(r.payment_id),
                      .idempotency_key = std::move(r.idempotency_key),
                      .amount = decimal_to_float(r.amount),
                      .status = std::string(core::refund_status_text(r.status)),
                      .reason = std::move(r.reason),
                      .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// The float in its shortest round-trip digits, positional, no fraction when whole: 100, 12.5.
std::string payment_repr(const PaymentData& p) {
    // For number P-1, amount 12.5, currency USD and status text pending this gives
    // Payment(number='P-1', amount=12.5 USD, status='pending'). The currency stands outside
    // quotes, directly after the amount.
    return "Payment(number='" + p.payment_number + "', amount=" + core::json::format_double_plain(p.amount) + " " +
           p.currency + ", status='" + p.status + "')";
}

// A refund has no number, so its id identifies it here, and the amount stands without a currency
// because RefundData has none.
std::string refund_repr(const RefundData& r) {
    return "Refund(id='" + r.id + "', amount=" + core::json::format_double_plain(r.amount) + ", status='" + r.status +
           "')";
}

// The method names `create` knows; this is not the stored-text parser, and every other text
// (and none) is a credit card.
core::PaymentMethodType method_from_arg(const std::optional<std::string>& text) {
    using M = core::PaymentMethodType;
    // An omitted method has to be handled before the text is dereferenced on the next line.
    if (!text) return M::CreditCard;
    // Lower-casing first makes the comparison ignore case: "PayPal" becomes "paypal" and matches
    // below.
    const std::string lower = core::to_lower(*text);
    if (lower == "debit_card") return M::DebitCard;
    if (lower == "bank_transfer") return M::BankTransfer;
    if (lower == "paypal") return M::Paypal;
    // The accepted word is shorter than the enumerator: "crypto" matches, while "cryptocurrency"
    // falls through to the last line.
    if (lower == "crypto") return M::Cryptocurrency;
    // The text "credit_card" has no test of its own and also ends here, together with unknown
    // words such as "debit-card". A new method therefore needs its own line above, or it is
    // recorded as a credit card without an error.
    return M::CreditCard;
}

// Turns the Python arguments into core types, checks the sign of the amount and then hands one
// CreatePayment to the repository. Each conversion can end the call with its own failure, so
// nothing is recorded until all of them have passed.
Outcome<PaymentData> create(Facade& f, double amount, std::optional<std::string> currency,
                            std::optional<std::string> order_id, std::optional<std::string> customer_id,
                            std::optional<std::string> payment_method, std::optional<std::string> idempotency_key) {
    // The order of these steps decides which error is reported: with both a bad order id and a bad
    // amount, the caller hears about the order id.
    VELMORA_PY_TRY(std::optional<core::Uuid> order, parse_optional_uuid_arg("order", order_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> customer, parse_optional_uuid_arg("customer", customer_id));
    const core::PaymentMethodType method = method_from_arg(payment_method);
    // Converted before the sign check, so the value that is checked is the same decimal that is
    // handed to the repository.
    VELMORA_PY_TRY(Decimal value, decimal_from_float_arg("amount", amount));
    // An unreadable currency is not reported: the payment is then recorded in the default.
    std::optional<CurrencyCode> code;
    // The code stays empty both when no currency was given and when the text could not be read, so
    // the repository cannot tell the two cases apart. The default itself is not chosen here.
    if (currency) {
        if (auto parsed = primitives::parse_currency_code(*currency)) code = *parsed;
    }
    std::vector<core::FieldError> errors;
    // An amount of -5 adds an entry and ends the call at the next check. Zero is not refused here.
    if (value.is_negative()) errors.push_back({"amount", "cannot be negative"});
    // An empty list lets the call go on. With several entries only the first is reported, so the
    // order in which checks are pushed matters.
    VELMORA_PY_CHECK(core::first_field_error(std::move(errors)));
    // The idempotency key is passed on without being looked at. This function does not search for
    // an earlier payment with the same key, so repeated calls are a matter for the repository.
    VELMORA_PY_TRY(core::Payment p, f.backend().payments()->create_payment(core::CreatePayment{
                                        .amount = value,
                                        .currency = code,
                                        .payment_method = method,
                                        .order_id = order,
                                        .customer_id = customer,
                                        .idempotency_key = std::move(idempotency_key)}));
    return to_data(std::move(p));
}

// Separates two outcomes: an id that cannot be parsed is a failure, while a well-formed id with no
// payment behind it is a success holding an empty optional.
Outcome<std::optional<PaymentData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid payment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Payment> p, f.backend().payments()->get_payment(payment_id));
    if (!p) return std::optional<PaymentData>();
    return std::optional<PaymentData>(to_data(std::move(*p)));
}

// Takes no arguments and passes an empty filter, so no restriction is set at this level. The rows
// are held in memory together while they are converted.
Outcome<std::vector<PaymentData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Payment> payments, f.backend().payments()->list_payments({}));
    std::vector<PaymentData> out;
    out.reserve(payments.size());
    // The loop variable is a non-const reference so that each row can be moved into to_data. The
    // rows are left moved-from and must not be read afterwards.
    for (core::Payment& p : payments) out.push_back(to_data(std::move(p)));
    return out;
}

// Marks the payment as completed in the repository and then reports it to the metrics. A bad id or
// a repository failure returns earlier, so failed attempts are not counted.
Outcome<PaymentData> complete(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid payment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Payment p, f.backend().payments()->mark_payment_completed(payment_id));
    // The conversion comes first because the metric takes the float amount from the converted
    // data, and p is moved from after this line.
    PaymentData data = to_data(std::move(p));
    // Counted on every success, also when the payment was completed before.
    f.metrics().payment_completed(data.amount);
    return data;
}

// The reason is required and the code optional. Neither appears in the returned Payment, which has
// no member for them, so a caller sees only the new state of the payment.
Outcome<PaymentData> mark_failed(Facade& f, std::string id, std::string reason, std::optional<std::string> code) {
    VELMORA_PY_TRY(core::Uuid payment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Payment p, f.backend().payments()->mark_payment_failed(payment_id, reason, std::move(code)));
    return to_data(std::move(p));
}

// Checks the arguments, then the stored payment, and only then asks the repository for the refund.
// Each stage relies on the one before: the lookup needs a parsed id, and the refund rule needs the
// payment that was found.
Outcome<RefundData> create_refund(Facade& f, std::string payment_id, double amount, std::optional<std::string> reason,
                                  std::optional<std::string> idempotency_key) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg("payment", payment_id));
    VELMORA_PY_TRY(Decimal value, decimal_from_float_arg("amount", amount));
    std::vector<core::FieldError> errors;
    // A nil UUID is well-formed text, so parsing alone does not rule it out. Because the amount is
    // converted first, a bad amount is reported before a nil id.
    if (id.is_nil()) errors.push_back({"payment_id", "cannot be nil"});
    VELMORA_PY_CHECK(core::first_field_error(std::move(errors)));
    // The rule is checked here on the stored payment, and again inside the repository's own
    // transaction, which also counts the refunds still outstanding.
    VELMORA_PY_TRY(std::optional<core::Payment> payment, f.backend().payments()->get_payment(id));
    // Unlike get, where a missing payment is an empty result, a refund cannot go on without one,
    // so absence becomes a not-found failure.
    if (!payment) return std::unexpected(Failure(core::CommerceError::not_found()));
    // The rule receives the decimal and the caller's original float, and the same pair goes into
    // CreateRefund below. Both must come from the same argument. The payment is only a snapshot,
    // which may have changed by the time the refund is written.
    VELMORA_PY_CHECK(payment->validate_refund(value, amount));
    VELMORA_PY_TRY(core::Refund r, f.backend().payments()->create_refund(core::CreateRefund{
                                       .payment_id = id,
                                       .amount = value,
                                       .amount_as_float = amount,
                                       .reason = std::move(reason),
                                       .idempotency_key = std::move(idempotency_key)}));
    return to_data(std::move(r));
}

// Uses the same empty filter as list. The repository counts in 64 bits and Python receives 32, so
// counts up to 4294967295 come through unchanged.
Outcome<std::uint32_t> count(Facade& f) {
    VELMORA_PY_TRY(std::int64_t n, f.backend().payments()->count_payments({}));
    return static_cast<std::uint32_t>(n);
}

constexpr const char* kCreateDoc =
    "Create a new payment.\n"
    "\n"
    "Args:\n"
    "    amount: Payment amount\n"
    "    currency: Currency code (default \"USD\")\n"
    "    order_id: Associated order UUID (optional)\n"
    "    customer_id: Customer UUID (optional)\n"
    "    payment_method: Payment method type (optional)\n"
    "\n"
    "Returns:\n"
    "    Payment: The created payment";

}  // namespace

// Built on the first call and kept in a function-local static, so later calls return the same
// object. The parameter names follow the C++ parameters after the Facade, in order, and each name
// with "=None" stands for a std::optional. A handler added here needs a name without overloads, or
// &name would no longer pick one function.
const ClassDef& payments_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Payments", "Payment processing operations.")
            .method<&create>({.name = "create",
                              .params = {"amount", "currency=None", "order_id=None", "customer_id=None",
                                         "payment_method=None", "idempotency_key=None"},
                              .error = "Failed to create payment: ",
                              .doc = kCreateDoc})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get payment: ",
                           .doc = "Get a payment by ID."})
            .method<&list>({.name = "list", .error = "Failed to list payments: ", .doc = "List all payments."})
            .method<&complete>({.name = "complete", .params = {"id"}, .error = "Failed to complete payment: ",
                                .doc = "Mark payment as completed."})
            .method<&mark_failed>({.name = "mark_failed", .params = {"id", "reason", "code=None"},
                                   .error = "Failed to fail payment: ", .doc = "Mark payment as failed."})
            .method<&create_refund>({.name = "create_refund",
                                     .params = {"payment_id", "amount", "reason=None", "idempotency_key=None"},
                                     .error = "Failed to create refund: ",
                                     .doc = "Create a refund for a payment."})
            .method<&count>({.name = "count", .error = "Failed to count payments: ", .doc = "Count payments."})
            .build();
    return def;
}

// Pairs each PaymentData member with the attribute name Python uses. The quoted names are the
// public interface: renaming a C++ member is harmless to scripts as long as its string stays the
// same.
const ClassDef& payment_class() {
    static const ClassDef def = ClassBuilder<PaymentData>("Payment", "Payment data returned from operations.")
                                    .field<&PaymentData::id>("id")
                                    .field<&PaymentData::payment_number>("payment_number")
                                    .field<&PaymentData::order_id>("order_id")
                                    .field<&PaymentData::invoice_id>("invoice_id")
                                    .field<&PaymentData::customer_id>("customer_id")
                                    .field<&PaymentData::idempotency_key>("idempotency_key")
                                    .field<&PaymentData::amount>("amount")
                                    .field<&PaymentData::currency>("currency")
                                    .field<&PaymentData::status>("status")
                                    .field<&PaymentData::payment_method>("payment_method")
                                    .field<&PaymentData::version>("version")
                                    .field<&PaymentData::created_at>("created_at")
                                    .field<&PaymentData::updated_at>("updated_at")
                                    .repr<&payment_repr>()
                                    .build();
    return def;
}

// Works like payment_class() for refunds, with refund_repr supplying the printed form.
const ClassDef& refund_class() {
    static const ClassDef def = ClassBuilder<RefundData>("Refund", "Refund data returned from operations.")
                                    .field<&RefundData::id>("id")
                                    .field<&RefundData::payment_id>("payment_id")
                                    .field<&RefundData::idempotency_key>("idempotency_key")
                                    .field<&RefundData::amount>("amount")
                                    .field<&RefundData::status>("status")
                                    .field<&RefundData::reason>("reason")
                                    .field<&RefundData::created_at>("created_at")
                                    .repr<&refund_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
