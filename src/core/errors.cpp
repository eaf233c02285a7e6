// The messages, constructors and classification of the core error values; not
// the SQLite-layer conversions (db/sqlite.cpp).
#include "core/errors.hpp"

#include <ostream>

#include "core/uuid.hpp"
#include <variant>

namespace velmora::core {

namespace {

// The plain implementation of ErrorObject: a fixed text and an optional further cause. Nothing
// changes either field after construction, so one object can be shared by several errors through
// SharedError.
class PlainErrorObject final : public ErrorObject {
public:
    // Both arguments come by value and are moved into place, so a caller that passes temporaries
    // pays for no copy of the text and no extra reference count on the cause.
    PlainErrorObject(std::string message, SharedError cause)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    std::string message() const override { return message_; }
    // Hands out another owner of the cause, so the cause outlives this object if the caller keeps
    // the result. A null result ends the chain.
    SharedError cause() const override { return cause_; }

private:
    std::string message_;
    SharedError cause_;
};

// Joins the parts with one allocation at most: the first loop adds up the lengths, the second
// appends into the reserved space. For {"order not found: ", "A1"} it reserves 17 + 2 = 19 bytes.
// The parts are views, so a temporary such as std::to_string(n) may be passed only because it
// lives until the end of the calling expression; do not store the list.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : parts) out.append(p);
    return out;
}

// The text of an Other variant is the wrapped object's own text, with no prefix. A null wrapped
// error gives an empty message instead of a dereference of null.
std::string wrapped_message(const SharedError& e) { return e ? e->message() : std::string(); }
// Steps over the wrapped object to the cause below it. The message of an Other variant already
// shows the wrapped text, so returning the object itself would make a printed chain repeat it:
// with W caused by C, the message is W's and the cause is C.
SharedError wrapped_cause(const SharedError& e) { return e ? e->cause() : nullptr; }

// Made before any call (at build time where the compiler can, else at the library's load),
// never on first use: a child made by fork() then never finds it half made by a thread it lacks.
const std::string kEmptyText;

// Lets accessors that return a const reference answer for a kind that lacks the field. The string
// has static lifetime, so the reference does not dangle as one to a local would.
const std::string& empty_text() { return kEmptyText; }

}  // namespace

// The concrete class stays private to this source, so callers hold the result only through the
// ErrorObject interface. Pass a null cause for an error that has nothing beneath it.
SharedError make_error_object(std::string message, SharedError cause) {
    return std::make_shared<const PlainErrorObject>(std::move(message), std::move(cause));
}

// Puts the two state names in as given, with no check that they are known states: "pending" and
// "shipped" give "invalid state transition from pending to shipped".
std::string state_transition_message(std::string_view from, std::string_view to) {
    return concat({"invalid state transition from ", from, " to ", to});
}

// ---------------------------------------------------------------------------
// OrderError

OrderError OrderError::not_found(std::string id) {
    // The factories below share one pattern: start from a default error, set the kind, then fill
    // just the fields that message() reads for that kind. The kind decides what text_ means (an id
    // here, a status or a reason in the next two), so a new factory must be matched by its case in
    // message().
    OrderError e; e.kind_ = Kind::NotFound; e.text_ = std::move(id); return e;
}
OrderError OrderError::cannot_cancel(std::string status) {
    OrderError e; e.kind_ = Kind::CannotCancel; e.text_ = std::move(status); return e;
}
OrderError OrderError::cannot_refund(std::string reason) {
    OrderError e; e.kind_ = Kind::CannotRefund; e.text_ = std::move(reason); return e;
}
// Keeps the whole transition value rather than its text, and message() asks it for the wording.
// text_ stays as default construction left it.
OrderError OrderError::invalid_transition(OrderStateTransitionError t) {
    OrderError e; e.kind_ = Kind::InvalidTransition; e.transition_ = std::move(t); return e;
}
// Wraps an error of another type. The object is shared, not copied, and both its text and its
// cause are read from it later, by message() and error_cause().
OrderError OrderError::other(SharedError wrapped) {
    OrderError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
// Every enumerator named here returns from inside the switch. There is no default label, so a
// compiler that warns about unhandled enumerators can point out a kind added without a text.
std::string OrderError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"order not found: ", text_});
        case Kind::CannotCancel: return concat({"order cannot be cancelled in status: ", text_});
        case Kind::CannotRefund: return concat({"order cannot be refunded: ", text_});
        case Kind::InvalidTransition: return transition_.message();
        case Kind::Other: return wrapped_message(other_);
    }
    // Reached only when kind_ matches none of the cases above; the result is then an empty string.
    return {};
}

// ---------------------------------------------------------------------------
// InventoryError

InventoryError InventoryError::item_not_found(std::string item) {
    InventoryError e; e.kind_ = Kind::ItemNotFound; e.text_ = std::move(item); return e;
}
// The quantities arrive as text, so they are shown exactly as the caller formatted them, with no
// rounding or conversion here. For "A-1", "5" and "2" message() gives "insufficient stock for A-1:
// requested 5, available 2".
InventoryError InventoryError::insufficient_stock(std::string sku, std::string requested, std::string available) {
    InventoryError e;
    e.kind_ = Kind::InsufficientStock;
    e.text_ = std::move(sku);
    e.requested_ = std::move(requested);
    e.available_ = std::move(available);
    return e;
}
InventoryError InventoryError::reservation_not_found(std::string id) {
    InventoryError e; e.kind_ = Kind::ReservationNotFound; e.text_ = std::move(id); return e;
}
InventoryError InventoryError::reservation_expired(std::string id) {
    InventoryError e; e.kind_ = Kind::ReservationExpired; e.text_ = std::move(id); return e;
}
InventoryError InventoryError::duplicate_sku(std::string sku) {
    InventoryError e; e.kind_ = Kind::DuplicateSku; e.text_ = std::move(sku); return e;
}
InventoryError InventoryError::other(SharedError wrapped) {
    InventoryError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
// The texts start in lower case, unlike those of CommerceError::message(). A CommerceError that
// wraps this error passes the text on unchanged, so the same condition reads differently depending
// on which factory reported it.
std::string InventoryError::message() const {
    switch (kind_) {
        case Kind::ItemNotFound: return concat({"inventory item not found: ", text_});
        case Kind::InsufficientStock:
            // No word "SKU" here, unlike the top-level InsufficientStock.
            return concat({"insufficient stock for ", text_, ": requested ", requested_, ", available ", available_});
        case Kind::ReservationNotFound: return concat({"reservation not found: ", text_});
        case Kind::ReservationExpired: return concat({"reservation expired: ", text_});
        case Kind::DuplicateSku: return concat({"duplicate SKU: ", text_});
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// CustomerError

CustomerError CustomerError::not_found(std::string id) {
    CustomerError e; e.kind_ = Kind::NotFound; e.text_ = std::move(id); return e;
}
CustomerError CustomerError::email_already_exists(std::string email) {
    CustomerError e; e.kind_ = Kind::EmailAlreadyExists; e.text_ = std::move(email); return e;
}
// Takes no detail, because message() answers this kind with a fixed sentence and reads no field.
CustomerError CustomerError::not_active() {
    CustomerError e; e.kind_ = Kind::NotActive; return e;
}
CustomerError CustomerError::other(SharedError wrapped) {
    CustomerError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
// The email kind puts the address itself into the text, so whatever prints or logs this message
// shows it too.
std::string CustomerError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"customer not found: ", text_});
        case Kind::EmailAlreadyExists: return concat({"email already exists: ", text_});
        case Kind::NotActive: return "customer is not active";
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// ProductError

ProductError ProductError::not_found(std::string id) {
    ProductError e; e.kind_ = Kind::NotFound; e.text_ = std::move(id); return e;
}
ProductError ProductError::variant_not_found(std::string id) {
    ProductError e; e.kind_ = Kind::VariantNotFound; e.text_ = std::move(id); return e;
}
ProductError ProductError::duplicate_slug(std::string slug) {
    ProductError e; e.kind_ = Kind::DuplicateSlug; e.text_ = std::move(slug); return e;
}
ProductError ProductError::not_purchasable() {
    ProductError e; e.kind_ = Kind::NotPurchasable; return e;
}
ProductError ProductError::other(SharedError wrapped) {
    ProductError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
// text_ is a product id, a variant id or a slug depending on the kind; the prefix is what tells
// the reader which one it is.
std::string ProductError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"product not found: ", text_});
        case Kind::VariantNotFound: return concat({"product variant not found: ", text_});
        case Kind::DuplicateSlug: return concat({"duplicate product slug: ", text_});
        case Kind::NotPurchasable: return "product is not purchasable";
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// ReturnError

ReturnError ReturnError::not_found(std::string id) {
    ReturnError e; e.kind_ = Kind::NotFound; e.text_ = std::move(id); return e;
}
// text_ holds the status the return was in, not its id, so the message does not say which return
// was refused.
ReturnError ReturnError::cannot_approve(std::string status) {
    ReturnError e; e.kind_ = Kind::CannotApprove; e.text_ = std::move(status); return e;
}
ReturnError ReturnError::period_expired() {
    ReturnError e; e.kind_ = Kind::PeriodExpired; return e;
}
ReturnError ReturnError::item_not_eligible() {
    ReturnError e; e.kind_ = Kind::ItemNotEligible; return e;
}
// Takes the general StateTransitionError, where OrderError has its own OrderStateTransitionError.
// The two are separate parameter types, though message() uses them in the same way.
ReturnError ReturnError::invalid_transition(StateTransitionError t) {
    ReturnError e; e.kind_ = Kind::InvalidTransition; e.transition_ = std::move(t); return e;
}
ReturnError ReturnError::other(SharedError wrapped) {
    ReturnError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
std::string ReturnError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"return not found: ", text_});
        case Kind::CannotApprove: return concat({"return cannot be approved in status: ", text_});
        case Kind::PeriodExpired: return "return period expired";
        case Kind::ItemNotEligible: return "item not eligible for return";
        case Kind::InvalidTransition: return transition_.message();
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// PaymentError

PaymentError PaymentError::not_found(std::string id) {
    PaymentError e; e.kind_ = Kind::NotFound; e.text_ = std::move(id); return e;
}
PaymentError PaymentError::declined(std::string reason) {
    PaymentError e; e.kind_ = Kind::Declined; e.text_ = std::move(reason); return e;
}
PaymentError PaymentError::refund_failed(std::string reason) {
    PaymentError e; e.kind_ = Kind::RefundFailed; e.text_ = std::move(reason); return e;
}
// The argument order matters, since both are plain strings: the expected currency goes to text_
// and the one received to got_. ("USD", "EUR") reads "currency mismatch: expected USD, got EUR";
// swapped arguments would compile and tell the opposite story.
PaymentError PaymentError::currency_mismatch(std::string expected, std::string got) {
    PaymentError e;
    e.kind_ = Kind::CurrencyMismatch;
    e.text_ = std::move(expected);
    e.got_ = std::move(got);
    return e;
}
PaymentError PaymentError::invalid_transition(StateTransitionError t) {
    PaymentError e; e.kind_ = Kind::InvalidTransition; e.transition_ = std::move(t); return e;
}
PaymentError PaymentError::other(SharedError wrapped) {
    PaymentError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
// Declined and RefundFailed both carry a free-form reason in text_, and only the prefix tells them
// apart.
std::string PaymentError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"payment not found: ", text_});
        case Kind::Declined: return concat({"payment declined: ", text_});
        case Kind::RefundFailed: return concat({"refund failed: ", text_});
        case Kind::CurrencyMismatch: return concat({"currency mismatch: expected ", text_, ", got ", got_});
        case Kind::InvalidTransition: return transition_.message();
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// ShippingError

ShippingError ShippingError::not_found(std::string shipment_id) {
    ShippingError e; e.kind_ = Kind::NotFound; e.text_ = std::move(shipment_id); return e;
}
// text_ receives the reason and carrier_ the carrier's name. message() prints the reason alone, so
// code that needs the carrier must read it from the error value.
ShippingError ShippingError::carrier_error(std::string carrier, std::string reason) {
    ShippingError e;
    e.kind_ = Kind::CarrierError;
    e.carrier_ = std::move(carrier);
    e.text_ = std::move(reason);
    return e;
}
ShippingError ShippingError::invalid_tracking_number(std::string number) {
    ShippingError e; e.kind_ = Kind::InvalidTrackingNumber; e.text_ = std::move(number); return e;
}
ShippingError ShippingError::other(SharedError wrapped) {
    ShippingError e; e.kind_ = Kind::Other; e.other_ = std::move(wrapped); return e;
}
std::string ShippingError::message() const {
    switch (kind_) {
        case Kind::NotFound: return concat({"shipment not found: ", text_});
        case Kind::CarrierError: return concat({"carrier error: ", text_});
        case Kind::InvalidTrackingNumber: return concat({"invalid tracking number: ", text_});
        case Kind::Other: return wrapped_message(other_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// DbError

DbError DbError::connection_failed(std::string url, std::string message) {
    // DbError reuses two general slots: b_ holds the underlying message, and a_ the detail that
    // goes with the kind, here the url. The url becomes part of the message text exactly as it was
    // passed in.
    DbError e; e.kind_ = Kind::ConnectionFailed; e.a_ = std::move(url); e.b_ = std::move(message); return e;
}
// The operation is recorded beside the table but is not part of the text that message() builds,
// which names the table and the message only.
DbError DbError::query_failed(std::string_view table, std::string_view operation, std::string message) {
    DbError e;
    e.kind_ = Kind::QueryFailed;
    e.table_ = table;
    e.operation_ = operation;
    e.b_ = std::move(message);
    return e;
}
DbError DbError::constraint_violation(std::string_view table, std::string constraint, std::string message) {
    DbError e;
    e.kind_ = Kind::ConstraintViolation;
    e.table_ = table;
    e.a_ = std::move(constraint);
    e.b_ = std::move(message);
    return e;
}
// The version goes to number_ and is turned into text only in message(): version 7 gives
// "Migration 7 failed: " followed by the message.
DbError DbError::migration_failed(std::int32_t version, std::string message) {
    DbError e; e.kind_ = Kind::MigrationFailed; e.number_ = version; e.b_ = std::move(message); return e;
}
DbError DbError::transaction_failed(std::string message) {
    DbError e; e.kind_ = Kind::TransactionFailed; e.b_ = std::move(message); return e;
}
// Sets a_ rather than number_, and leaves b_ alone, as message() needs only the timeout: 5000
// gives "Connection pool exhausted after 5000ms".
DbError DbError::pool_exhausted(std::uint64_t timeout_ms) {
    DbError e;
    e.kind_ = Kind::PoolExhausted;
    e.a_ = std::to_string(timeout_ms);  // kept as text: the full unsigned range fits
    return e;
}
DbError DbError::serialization_error(std::string field, std::string message) {
    DbError e; e.kind_ = Kind::SerializationError; e.a_ = std::move(field); e.b_ = std::move(message); return e;
}
DbError DbError::other(std::string message) {
    DbError e; e.kind_ = Kind::Other; e.b_ = std::move(message); return e;
}
DbError DbError::unusable_file(std::string message) {
    DbError e; e.kind_ = Kind::UnusableFile; e.b_ = std::move(message); return e;
}
// a_ is read according to the kind: a url, a constraint name, a timeout in milliseconds or a field
// name. A case that read it for another kind would print the wrong sort of detail without any
// error.
std::string DbError::message() const {
    switch (kind_) {
        case Kind::ConnectionFailed: return concat({"Connection failed to ", a_, ": ", b_});
        case Kind::QueryFailed: return concat({"Query failed on ", table_, ": ", b_});
        case Kind::ConstraintViolation: return concat({"Constraint violation on ", table_, ": ", a_, " - ", b_});
        case Kind::MigrationFailed:
            return concat({"Migration ", std::to_string(number_), " failed: ", b_});
        case Kind::TransactionFailed: return concat({"Transaction failed: ", b_});
        case Kind::PoolExhausted: return concat({"Connection pool exhausted after ", a_, "ms"});
        case Kind::SerializationError: return concat({"Serialization error for ", a_, ": ", b_});
        case Kind::Other: return concat({"Database error: ", b_});
        // The one kind shown with no prefix, so the caller of unusable_file must pass a sentence
        // that stands on its own.
        case Kind::UnusableFile: return b_;
    }
    return {};
}

// ---------------------------------------------------------------------------
// CommerceError

struct CommerceErrorPayload {
    // What the slots hold depends on the kind. The first is the sole text of a one-text error, or
    // the field, from state, SKU or entity; the second is the input message, to state, requested
    // amount or entity id; the third is used for the available amount. The factories and accessors
    // below must agree on this layout.
    std::string a, b, c;
    std::int32_t number = 0;
    // std::monostate comes first so that a default-built payload holds no nested error. At most
    // one nested error is present at a time, and nested_of finds it by type, so each type may
    // appear in the list just once.
    std::variant<std::monostate, DbError, OrderError, InventoryError, CustomerError, ProductError,
                 ReturnError, PaymentError, ShippingError>
        nested;
};

namespace {

using Kind = CommerceError::Kind;

// Fills the payload while it is still mutable and returns it as a pointer to const, so it cannot
// be changed through the error that receives it. Unused trailing texts stay empty, the number
// stays 0 and no nested error is set.
std::shared_ptr<const CommerceErrorPayload> texts(std::string a, std::string b = {}, std::string c = {}) {
    auto p = std::make_shared<CommerceErrorPayload>();
    p->a = std::move(a);
    p->b = std::move(b);
    p->c = std::move(c);
    return p;
}

// N must be one of the variant's alternatives, or the assignment does not compile. The three texts
// are left empty, which is why text() returns an empty string for a wrapped error.
template <class N>
std::shared_ptr<const CommerceErrorPayload> nested_payload(N n) {
    auto p = std::make_shared<CommerceErrorPayload>();
    p->nested = std::move(n);
    return p;
}

}  // namespace

// Defines a factory whose single text lands in the payload's first slot, where text() and
// message() look for it. Use it only for kinds with one text; kinds with more have hand-written
// factories further down.
#define VELMORA_TEXT_ERROR(fn, kind) \
    CommerceError CommerceError::fn(std::string s) { return CommerceError(Kind::kind, texts(std::move(s))); }
// Defines a factory for a kind with no detail. It passes a null payload and so allocates no
// payload, which is why text(), message() and nested_of test the pointer before they use it.
#define VELMORA_EMPTY_ERROR(fn, kind) \
    CommerceError CommerceError::fn() { return CommerceError(Kind::kind, nullptr); }

// In each line the first name is the factory and the second the Kind it sets. The text is not
// always an id: the cancelled and approved entries take a status, and the refunded entry a reason.
// The macros are undefined after the list, so they do not leak into the code below.
VELMORA_TEXT_ERROR(order_not_found, OrderNotFound)
VELMORA_TEXT_ERROR(order_cannot_be_cancelled, OrderCannotBeCancelled)
VELMORA_TEXT_ERROR(order_cannot_be_refunded, OrderCannotBeRefunded)
VELMORA_TEXT_ERROR(inventory_item_not_found, InventoryItemNotFound)
VELMORA_TEXT_ERROR(reservation_not_found, ReservationNotFound)
VELMORA_TEXT_ERROR(reservation_expired, ReservationExpired)
VELMORA_TEXT_ERROR(duplicate_sku, DuplicateSku)
VELMORA_TEXT_ERROR(customer_not_found, CustomerNotFound)
VELMORA_TEXT_ERROR(email_already_exists, EmailAlreadyExists)
VELMORA_EMPTY_ERROR(customer_not_active, CustomerNotActive)
VELMORA_TEXT_ERROR(product_not_found, ProductNotFound)
VELMORA_TEXT_ERROR(product_variant_not_found, ProductVariantNotFound)
VELMORA_TEXT_ERROR(duplicate_slug, DuplicateSlug)
VELMORA_EMPTY_ERROR(product_not_purchasable, ProductNotPurchasable)
VELMORA_TEXT_ERROR(return_not_found, ReturnNotFound)
VELMORA_TEXT_ERROR(return_cannot_be_approved, ReturnCannotBeApproved)
VELMORA_EMPTY_ERROR(return_period_expired, ReturnPeriodExpired)
VELMORA_EMPTY_ERROR(item_not_eligible_for_return, ItemNotEligibleForReturn)
VELMORA_TEXT_ERROR(validation, ValidationError)
VELMORA_TEXT_ERROR(database, DatabaseError)
VELMORA_EMPTY_ERROR(not_found, NotFound)
VELMORA_TEXT_ERROR(conflict, Conflict)
VELMORA_EMPTY_ERROR(optimistic_lock_failure, OptimisticLockFailure)
VELMORA_TEXT_ERROR(external_service, ExternalServiceError)
VELMORA_TEXT_ERROR(internal, Internal)
VELMORA_TEXT_ERROR(not_permitted, NotPermitted)

#undef VELMORA_TEXT_ERROR
#undef VELMORA_EMPTY_ERROR

CommerceError CommerceError::invalid_order_status_transition(std::string from, std::string to) {
    // Both states are strings in a fixed order, from first and to second. from() and to() read
    // them back from the first and second slots.
    return CommerceError(Kind::InvalidOrderStatusTransition, texts(std::move(from), std::move(to)));
}
CommerceError CommerceError::insufficient_stock(std::string sku, std::string requested, std::string available) {
    return CommerceError(Kind::InsufficientStock, texts(std::move(sku), std::move(requested), std::move(available)));
}
CommerceError CommerceError::invalid_input(std::string field, std::string message) {
    return CommerceError(Kind::InvalidInput, texts(std::move(field), std::move(message)));
}
// An overload of the text factory, with a different kind: the string form sets DatabaseError, this
// one sets Database and keeps the structured error. database("x") and
// database(DbError::other("x")) both read "Database error: x", but db_error() is non-null only for
// the second.
CommerceError CommerceError::database(DbError error) {
    return CommerceError(Kind::Database, nested_payload(std::move(error)));
}
// Builds its payload by hand because texts() has no place for the version number.
CommerceError CommerceError::version_conflict(std::string entity, std::string id, std::int32_t expected_version) {
    auto p = std::make_shared<CommerceErrorPayload>();
    p->a = std::move(entity);
    p->b = std::move(id);
    p->number = expected_version;
    return CommerceError(Kind::VersionConflict, std::move(p));
}
// This and the factories after it wrap a domain error whole. Kind and nested type must match,
// because message(), error_cause() and classify_batch_error() dereference the nested pointer on
// the strength of the kind alone.
CommerceError CommerceError::order(OrderError e) { return CommerceError(Kind::Order, nested_payload(std::move(e))); }
CommerceError CommerceError::inventory(InventoryError e) {
    return CommerceError(Kind::Inventory, nested_payload(std::move(e)));
}
CommerceError CommerceError::customer(CustomerError e) {
    return CommerceError(Kind::Customer, nested_payload(std::move(e)));
}
CommerceError CommerceError::product(ProductError e) {
    return CommerceError(Kind::Product, nested_payload(std::move(e)));
}
// Since return is a C++ keyword, this factory cannot be named after its domain as order and
// payment are. The matching reader is return_error_value().
CommerceError CommerceError::return_error(ReturnError e) {
    return CommerceError(Kind::Return, nested_payload(std::move(e)));
}
CommerceError CommerceError::payment(PaymentError e) {
    return CommerceError(Kind::Payment, nested_payload(std::move(e)));
}
CommerceError CommerceError::shipping(ShippingError e) {
    return CommerceError(Kind::Shipping, nested_payload(std::move(e)));
}

namespace {
template <class N>
const N* nested_of(const std::shared_ptr<const CommerceErrorPayload>& p) {
    // Gives null both for an error without a payload and for one whose variant holds another type,
    // so callers can use the result as a test. The pointer refers into the payload and is valid
    // only while some error still owns it.
    return p ? std::get_if<N>(&p->nested) : nullptr;
}
}  // namespace

// The single text of a one-text kind. The four kinds listed first carry several values and have
// named accessors, so they answer with an empty string here rather than with a value whose meaning
// is unclear. The reference points into the payload, so copy the string if it must outlive the
// error.
const std::string& CommerceError::text() const noexcept {
    switch (kind_) {
        case Kind::InvalidInput:
        case Kind::InvalidOrderStatusTransition:
        case Kind::InsufficientStock:
        case Kind::VersionConflict:
            return empty_text();
        default:
            return payload_ ? payload_->a : empty_text();
    }
}
// The kind test comes before the dereference, and payload_ itself is not tested: this relies on
// invalid_input having set kind and payload together. The named accessors below follow the same
// pattern.
const std::string& CommerceError::field() const noexcept {
    return kind_ == Kind::InvalidInput ? payload_->a : empty_text();
}
const std::string& CommerceError::input_message() const noexcept {
    return kind_ == Kind::InvalidInput ? payload_->b : empty_text();
}
const std::string& CommerceError::from() const noexcept {
    return kind_ == Kind::InvalidOrderStatusTransition ? payload_->a : empty_text();
}
const std::string& CommerceError::to() const noexcept {
    return kind_ == Kind::InvalidOrderStatusTransition ? payload_->b : empty_text();
}
const std::string& CommerceError::sku() const noexcept {
    // Answers for two kinds, as both keep the SKU in the first slot. It does not look inside a
    // wrapped InventoryError: for Kind::Inventory the result is empty even when the inner error
    // concerns a SKU.
    return (kind_ == Kind::InsufficientStock || kind_ == Kind::DuplicateSku) ? payload_->a : empty_text();
}
const std::string& CommerceError::requested() const noexcept {
    return kind_ == Kind::InsufficientStock ? payload_->b : empty_text();
}
const std::string& CommerceError::available() const noexcept {
    return kind_ == Kind::InsufficientStock ? payload_->c : empty_text();
}
const std::string& CommerceError::entity() const noexcept {
    return kind_ == Kind::VersionConflict ? payload_->a : empty_text();
}
const std::string& CommerceError::entity_id() const noexcept {
    return kind_ == Kind::VersionConflict ? payload_->b : empty_text();
}
// A result of 0 can mean either a conflict on expected version 0 or an error of another kind, so
// check kind() first when the difference matters.
std::int32_t CommerceError::expected_version() const noexcept {
    return kind_ == Kind::VersionConflict ? payload_->number : 0;
}
// Non-null only when the error wraps this type. The same holds for the accessors that follow, so a
// caller may probe them without looking at kind() first.
const DbError* CommerceError::db_error() const noexcept { return nested_of<DbError>(payload_); }
const OrderError* CommerceError::order_error() const noexcept { return nested_of<OrderError>(payload_); }
const InventoryError* CommerceError::inventory_error() const noexcept { return nested_of<InventoryError>(payload_); }
const CustomerError* CommerceError::customer_error() const noexcept { return nested_of<CustomerError>(payload_); }
const ProductError* CommerceError::product_error() const noexcept { return nested_of<ProductError>(payload_); }
const ReturnError* CommerceError::return_error_value() const noexcept { return nested_of<ReturnError>(payload_); }
const PaymentError* CommerceError::payment_error() const noexcept { return nested_of<PaymentError>(payload_); }
const ShippingError* CommerceError::shipping_error() const noexcept { return nested_of<ShippingError>(payload_); }

std::string CommerceError::message() const {
    // Bound once for all the cases, without a copy. Kinds with no payload get the static empty
    // string, so the line is valid for them too, although their cases return fixed sentences and
    // do not use it.
    const std::string& a = payload_ ? payload_->a : empty_text();
    switch (kind_) {
        case Kind::OrderNotFound: return concat({"Order not found: ", a});
        case Kind::OrderCannotBeCancelled: return concat({"Order cannot be cancelled in status: ", a});
        case Kind::OrderCannotBeRefunded: return concat({"Order cannot be refunded: ", a});
        case Kind::InvalidOrderStatusTransition:
            // Reads payload_ directly for the second text, as do the other kinds with several
            // values. That depends on their factories having supplied a payload, unlike the
            // null-tolerant first text above.
            return concat({"Invalid order status transition from ", a, " to ", payload_->b});
        case Kind::InventoryItemNotFound: return concat({"Inventory item not found: ", a});
        case Kind::InsufficientStock:
            return concat({"Insufficient stock for SKU ", a, ": requested ", payload_->b, ", available ", payload_->c});
        case Kind::ReservationNotFound: return concat({"Inventory reservation not found: ", a});
        case Kind::ReservationExpired: return concat({"Inventory reservation expired: ", a});
        case Kind::DuplicateSku: return concat({"Duplicate SKU: ", a});
        case Kind::CustomerNotFound: return concat({"Customer not found: ", a});
        case Kind::EmailAlreadyExists: return concat({"Email already exists: ", a});
        case Kind::CustomerNotActive: return "Customer is not active";
        case Kind::ProductNotFound: return concat({"Product not found: ", a});
        case Kind::ProductVariantNotFound: return concat({"Product variant not found: ", a});
        case Kind::DuplicateSlug: return concat({"Duplicate product slug: ", a});
        case Kind::ProductNotPurchasable: return "Product is not purchasable";
        case Kind::ReturnNotFound: return concat({"Return not found: ", a});
        case Kind::ReturnCannotBeApproved: return concat({"Return cannot be approved in status: ", a});
        case Kind::ReturnPeriodExpired: return "Return period expired";
        case Kind::ItemNotEligibleForReturn: return "Item not eligible for return";
        case Kind::ValidationError: return concat({"Validation error: ", a});
        case Kind::InvalidInput: return concat({"Invalid input: ", a, " - ", payload_->b});
        case Kind::DatabaseError: return concat({"Database error: ", a});
        // A wrapped error speaks for itself: its text is returned with no prefix, here and in the
        // domain cases below. DbError::transaction_failed("busy") therefore shows as "Transaction
        // failed: busy".
        case Kind::Database: return db_error()->message();
        case Kind::NotFound: return "Record not found";
        case Kind::Conflict: return concat({"Conflict: ", a});
        case Kind::OptimisticLockFailure: return "Optimistic lock failure: record was modified";
        case Kind::VersionConflict:
            // For entity "order", id "42" and version 3 the text is "Version conflict on order 42:
            // expected version 3". It gives the version the caller expected, not the one found.
            return concat({"Version conflict on ", a, " ", payload_->b, ": expected version ",
                           std::to_string(payload_->number)});
        case Kind::ExternalServiceError: return concat({"External service error: ", a});
        case Kind::Order: return order_error()->message();
        case Kind::Inventory: return inventory_error()->message();
        case Kind::Customer: return customer_error()->message();
        case Kind::Product: return product_error()->message();
        case Kind::Return: return return_error_value()->message();
        case Kind::Payment: return payment_error()->message();
        case Kind::Shipping: return shipping_error()->message();
        case Kind::Internal: return concat({"Internal error: ", a});
        case Kind::NotPermitted: return concat({"Operation not permitted: ", a});
    }
    return {};
}

std::string_view CommerceError::kind_name() const noexcept {
    // Indexed by the numeric value of the kind, so the names must stand in the same order as the
    // enumerators. A kind inserted in the middle of the enum without its name here would shift
    // every later name. Too many names fail to compile, but too few leave empty entries at the
    // end.
    static constexpr std::string_view kNames[kVariantCount] = {
        "OrderNotFound", "OrderCannotBeCancelled", "OrderCannotBeRefunded", "InvalidOrderStatusTransition",
        "InventoryItemNotFound", "InsufficientStock", "ReservationNotFound", "ReservationExpired",
        "DuplicateSku", "CustomerNotFound", "EmailAlreadyExists", "CustomerNotActive",
        "ProductNotFound", "ProductVariantNotFound", "DuplicateSlug", "ProductNotPurchasable",
        "ReturnNotFound", "ReturnCannotBeApproved", "ReturnPeriodExpired", "ItemNotEligibleForReturn",
        "ValidationError", "InvalidInput", "DatabaseError", "Database",
        "NotFound", "Conflict", "OptimisticLockFailure", "VersionConflict",
        "ExternalServiceError", "Order", "Inventory", "Customer",
        "Product", "Return", "Payment", "Shipping",
        "Internal", "NotPermitted",
    };
    // The conversion to an unsigned type means one comparison covers both ends: a negative value
    // becomes a very large index and also yields "Unknown". The views refer to string literals, so
    // they stay valid for the life of the program.
    auto i = static_cast<std::size_t>(kind_);
    return i < static_cast<std::size_t>(kVariantCount) ? kNames[i] : std::string_view("Unknown");
}

std::string commerce_error_message(const CommerceError& error) { return error.message(); }

std::ostream& operator<<(std::ostream& os, const CommerceError& error) {
    // Shows both the kind and the text, which separates kinds whose texts can be equal: an
    // order_not_found error for "42" prints as "OrderNotFound(Order not found: 42)".
    return os << error.kind_name() << '(' << error.message() << ')';
}

// ---------------------------------------------------------------------------
// Causes

SharedError error_cause(const OrderError& e) {
    // Only Other has something beneath it; the remaining kinds are the root of their own chain and
    // return null. The result is the cause of the wrapped object, not the object, since its text
    // is already this error's message. The overloads below work alike.
    return e.kind() == OrderError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const InventoryError& e) {
    return e.kind() == InventoryError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const CustomerError& e) {
    return e.kind() == CustomerError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const ProductError& e) {
    return e.kind() == ProductError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const ReturnError& e) {
    return e.kind() == ReturnError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const PaymentError& e) {
    return e.kind() == PaymentError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}
SharedError error_cause(const ShippingError& e) {
    return e.kind() == ShippingError::Kind::Other ? wrapped_cause(e.wrapped()) : nullptr;
}

SharedError error_cause(const CommerceError& e) {
    // The nested variants show their inner error's message alone, so they
    // answer for its cause as well.
    switch (e.kind()) {
        // Hands over to the overload for the nested type. An order error that wraps W, itself
        // caused by C, yields C at this level too, so the extra layer of CommerceError adds no
        // repeated step to the chain.
        case Kind::Order: return error_cause(*e.order_error());
        case Kind::Inventory: return error_cause(*e.inventory_error());
        case Kind::Customer: return error_cause(*e.customer_error());
        case Kind::Product: return error_cause(*e.product_error());
        case Kind::Return: return error_cause(*e.return_error_value());
        case Kind::Payment: return error_cause(*e.payment_error());
        case Kind::Shipping: return error_cause(*e.shipping_error());
        // Covers the one-text and fixed-sentence kinds and also Database: the DbError factories
        // accept no wrapped error, so there is no deeper cause to report.
        default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Batch classification

BatchErrorCode classify_batch_error(const CommerceError& error) {
    using C = BatchErrorCode;
    // Kind without a qualifier is CommerceError::Kind, while the nested enums are written out in
    // full. The flat kinds are mapped directly; a wrapped domain error is classified by its inner
    // kind, so that both ways of reporting one condition give the same code.
    switch (error.kind()) {
        case Kind::OrderNotFound:
        case Kind::InventoryItemNotFound:
        case Kind::ReservationNotFound:
        case Kind::CustomerNotFound:
        case Kind::ProductNotFound:
        case Kind::ProductVariantNotFound:
        case Kind::ReturnNotFound:
        case Kind::NotFound:
            return C::NotFound;
        case Kind::ValidationError:
        case Kind::InvalidInput:
            return C::Validation;
        case Kind::DuplicateSku:
        case Kind::EmailAlreadyExists:
        case Kind::DuplicateSlug:
        case Kind::Conflict:
        case Kind::OptimisticLockFailure:
        case Kind::VersionConflict:
            return C::Conflict;
        case Kind::DatabaseError:
        case Kind::Database:
            return C::Database;
        case Kind::Order:
            // Only the missing order has a code of its own. A refused cancellation, refund or
            // transition becomes Other, as do the flat kinds for the same refusals.
            return error.order_error()->kind() == OrderError::Kind::NotFound ? C::NotFound : C::Other;
        case Kind::Inventory:
            // duplicate_sku("A") gives Conflict whether it was made on CommerceError directly or
            // wrapped as an InventoryError. Insufficient stock and an expired reservation fall to
            // Other here, as their flat counterparts do through the outer default.
            switch (error.inventory_error()->kind()) {
                case InventoryError::Kind::ItemNotFound:
                case InventoryError::Kind::ReservationNotFound: return C::NotFound;
                case InventoryError::Kind::DuplicateSku: return C::Conflict;
                default: return C::Other;
            }
        case Kind::Customer:
            switch (error.customer_error()->kind()) {
                case CustomerError::Kind::NotFound: return C::NotFound;
                case CustomerError::Kind::EmailAlreadyExists: return C::Conflict;
                default: return C::Other;
            }
        case Kind::Product:
            switch (error.product_error()->kind()) {
                case ProductError::Kind::NotFound:
                case ProductError::Kind::VariantNotFound: return C::NotFound;
                case ProductError::Kind::DuplicateSlug: return C::Conflict;
                default: return C::Other;
            }
        case Kind::Return:
            return error.return_error_value()->kind() == ReturnError::Kind::NotFound ? C::NotFound : C::Other;
        case Kind::Payment:
            return error.payment_error()->kind() == PaymentError::Kind::NotFound ? C::NotFound : C::Other;
        case Kind::Shipping:
            return error.shipping_error()->kind() == ShippingError::Kind::NotFound ? C::NotFound : C::Other;
        // Takes all the kinds not listed, such as ExternalServiceError, Internal and NotPermitted.
        // A newly added kind lands here too until it gets a case, so decide its batch code when
        // adding it.
        default:
            return C::Other;
    }
}

// Flattens an error into the record for one item of a batch. The index is stored as passed, with
// no adjustment of its base, and an absent id stays absent. The message and code are computed now,
// so the record does not depend on the error afterwards.
BatchItemError make_batch_item_error(std::uint64_t index, std::optional<std::string> id,
                                     const CommerceError& error) {
    BatchItemError out;
    out.index = index;
    out.id = std::move(id);
    out.message = commerce_error_message(error);
    out.code = classify_batch_error(error);
    return out;
}

// ---------------------------------------------------------------------------
// UUID overloads: the id is shown in its hyphenated lower-case form.

OrderError OrderError::not_found(const Uuid& id) { return not_found(id.to_string()); }
// The UUID overloads only convert the id and pass it on. The converted id is a string, so the
// inner call selects the string overload and does not call itself; kind and fields are set in that
// one place.
InventoryError InventoryError::reservation_not_found(const Uuid& id) { return reservation_not_found(id.to_string()); }
InventoryError InventoryError::reservation_expired(const Uuid& id) { return reservation_expired(id.to_string()); }
CustomerError CustomerError::not_found(const Uuid& id) { return not_found(id.to_string()); }
ProductError ProductError::not_found(const Uuid& id) { return not_found(id.to_string()); }
ProductError ProductError::variant_not_found(const Uuid& id) { return variant_not_found(id.to_string()); }
ReturnError ReturnError::not_found(const Uuid& id) { return not_found(id.to_string()); }
PaymentError PaymentError::not_found(const Uuid& id) { return not_found(id.to_string()); }
ShippingError ShippingError::not_found(const Uuid& id) { return not_found(id.to_string()); }
// The flat CommerceError factories get the same treatment, so text() returns the hyphenated id and
// an error made from a Uuid cannot be told from one made from that string.
CommerceError CommerceError::order_not_found(const Uuid& id) { return order_not_found(id.to_string()); }
CommerceError CommerceError::reservation_not_found(const Uuid& id) { return reservation_not_found(id.to_string()); }
CommerceError CommerceError::reservation_expired(const Uuid& id) { return reservation_expired(id.to_string()); }
CommerceError CommerceError::customer_not_found(const Uuid& id) { return customer_not_found(id.to_string()); }
CommerceError CommerceError::product_not_found(const Uuid& id) { return product_not_found(id.to_string()); }
CommerceError CommerceError::product_variant_not_found(const Uuid& id) { return product_variant_not_found(id.to_string()); }
CommerceError CommerceError::return_not_found(const Uuid& id) { return return_not_found(id.to_string()); }

}  // namespace velmora::core
