// The error values that every fallible operation below the Python layer returns,
// with their fixed user-visible messages; not the conversion from SQLite-layer
// failures (that lives in db/sqlite.hpp).
//
// Usage:
//   return std::unexpected(CommerceError::validation("Price cannot be negative"));
//   return std::unexpected(CommerceError::not_found());
//   if (err.kind() == CommerceError::Kind::VersionConflict) ...
//   commerce_error_message(err)  // or err.message(): exactly what the user reads
//
// A CommerceError is two words: its kind and a shared, immutable payload, so
// moving and copying it is cheap and Result<T> stays small. Errors may be moved
// and shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core {

class Uuid;  // core/uuid.hpp

// ---------------------------------------------------------------------------
// Wrapped error objects

// Any message-bearing error object, shareable between threads; what the
// `Other` variant of every nested domain error wraps. Implementations must be
// immutable after construction.
class ErrorObject {
public:
    virtual ~ErrorObject() = default;
    virtual std::string message() const = 0;
    // The error underneath this one, or null.
    virtual std::shared_ptr<const ErrorObject> cause() const { return nullptr; }
};
using SharedError = std::shared_ptr<const ErrorObject>;

// A plain error object with a fixed message and an optional cause.
SharedError make_error_object(std::string message, SharedError cause = nullptr);

// ---------------------------------------------------------------------------
// State transitions

// The text label of an order status, shown exactly as that text.
struct OrderStatusLabel {
    std::string label;
    friend bool operator==(const OrderStatusLabel&, const OrderStatusLabel&) = default;
};

inline std::string_view state_label_text(const std::string& s) { return s; }
inline std::string_view state_label_text(const OrderStatusLabel& s) { return s.label; }

// "invalid state transition from " + from + " to " + to
std::string state_transition_message(std::string_view from, std::string_view to);

// A rejected status change. Orders carry OrderStatusLabel values, returns and
// payments plain texts.
template <class State>
struct BasicStateTransitionError {
    State from;
    State to;

    std::string message() const {
        return state_transition_message(state_label_text(from), state_label_text(to));
    }
    friend bool operator==(const BasicStateTransitionError&, const BasicStateTransitionError&) = default;
};
using StateTransitionError = BasicStateTransitionError<std::string>;
using OrderStateTransitionError = BasicStateTransitionError<OrderStatusLabel>;

// ---------------------------------------------------------------------------
// Nested domain errors. Their messages begin in lower case and are shown with
// no prefix. The `id` texts are UUIDs in hyphenated lower-case form.

class OrderError {
public:
    enum class Kind : std::uint8_t { NotFound, CannotCancel, CannotRefund, InvalidTransition, Other };

    static OrderError not_found(std::string id);                // "order not found: " + id
    static OrderError not_found(const Uuid& id);
    static OrderError cannot_cancel(std::string status);        // "order cannot be cancelled in status: "
    static OrderError cannot_refund(std::string reason);        // "order cannot be refunded: "
    static OrderError invalid_transition(OrderStateTransitionError t);
    static OrderError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // id, status or reason
    const OrderStateTransitionError& transition() const noexcept { return transition_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_;
    OrderStateTransitionError transition_;
    SharedError other_;
};

class InventoryError {
public:
    enum class Kind : std::uint8_t {
        ItemNotFound, InsufficientStock, ReservationNotFound, ReservationExpired, DuplicateSku, Other
    };

    static InventoryError item_not_found(std::string item);     // "inventory item not found: "
    // "insufficient stock for " + sku + ": requested " + requested + ", available " + available
    static InventoryError insufficient_stock(std::string sku, std::string requested, std::string available);
    static InventoryError reservation_not_found(std::string id);  // "reservation not found: "
    static InventoryError reservation_not_found(const Uuid& id);
    static InventoryError reservation_expired(std::string id);    // "reservation expired: "
    static InventoryError reservation_expired(const Uuid& id);
    static InventoryError duplicate_sku(std::string sku);         // "duplicate SKU: "
    static InventoryError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // item, id or sku
    const std::string& requested() const noexcept { return requested_; }
    const std::string& available() const noexcept { return available_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::ItemNotFound;
    std::string text_, requested_, available_;
    SharedError other_;
};

class CustomerError {
public:
    enum class Kind : std::uint8_t { NotFound, EmailAlreadyExists, NotActive, Other };

    static CustomerError not_found(std::string id);              // "customer not found: "
    static CustomerError not_found(const Uuid& id);
    static CustomerError email_already_exists(std::string email);  // "email already exists: "
    static CustomerError not_active();                           // "customer is not active"
    static CustomerError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_;
    SharedError other_;
};

class ProductError {
public:
    enum class Kind : std::uint8_t { NotFound, VariantNotFound, DuplicateSlug, NotPurchasable, Other };

    static ProductError not_found(std::string id);           // "product not found: "
    static ProductError not_found(const Uuid& id);
    static ProductError variant_not_found(std::string id);   // "product variant not found: "
    static ProductError variant_not_found(const Uuid& id);
    static ProductError duplicate_slug(std::string slug);    // "duplicate product slug: "
    static ProductError not_purchasable();                   // "product is not purchasable"
    static ProductError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_;
    SharedError other_;
};

class ReturnError {
public:
    enum class Kind : std::uint8_t { NotFound, CannotApprove, PeriodExpired, ItemNotEligible, InvalidTransition, Other };

    static ReturnError not_found(std::string id);            // "return not found: "
    static ReturnError not_found(const Uuid& id);
    static ReturnError cannot_approve(std::string status);   // "return cannot be approved in status: "
    static ReturnError period_expired();                     // "return period expired"
    static ReturnError item_not_eligible();                  // "item not eligible for return"
    static ReturnError invalid_transition(StateTransitionError t);
    static ReturnError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const StateTransitionError& transition() const noexcept { return transition_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_;
    StateTransitionError transition_;
    SharedError other_;
};

class PaymentError {
public:
    enum class Kind : std::uint8_t { NotFound, Declined, RefundFailed, CurrencyMismatch, InvalidTransition, Other };

    static PaymentError not_found(std::string id);           // "payment not found: "
    static PaymentError not_found(const Uuid& id);
    static PaymentError declined(std::string reason);        // "payment declined: "
    static PaymentError refund_failed(std::string reason);   // "refund failed: "
    // "currency mismatch: expected " + expected + ", got " + got
    static PaymentError currency_mismatch(std::string expected, std::string got);
    static PaymentError invalid_transition(StateTransitionError t);
    static PaymentError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }    // id, reason or expected
    const std::string& got() const noexcept { return got_; }
    const StateTransitionError& transition() const noexcept { return transition_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_, got_;
    StateTransitionError transition_;
    SharedError other_;
};

class ShippingError {
public:
    enum class Kind : std::uint8_t { NotFound, CarrierError, InvalidTrackingNumber, Other };

    static ShippingError not_found(std::string shipment_id);  // "shipment not found: "
    static ShippingError not_found(const Uuid& id);
    // "carrier error: " + reason; the carrier is kept but not shown.
    static ShippingError carrier_error(std::string carrier, std::string reason);
    static ShippingError invalid_tracking_number(std::string number);  // "invalid tracking number: "
    static ShippingError other(SharedError wrapped);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // id, reason or number
    const std::string& carrier() const noexcept { return carrier_; }
    const SharedError& wrapped() const noexcept { return other_; }
    std::string message() const;

private:
    Kind kind_ = Kind::NotFound;
    std::string text_, carrier_;
    SharedError other_;
};

// ---------------------------------------------------------------------------
// Structured database error. Nothing in this system produces it, but it is part
// of the model. `table` and `operation` are fixed names with static lifetime.

class DbError {
public:
    enum class Kind : std::uint8_t {
        ConnectionFailed, QueryFailed, ConstraintViolation, MigrationFailed,
        TransactionFailed, PoolExhausted, SerializationError, Other,
        // A file that can never serve as the database (it cannot be opened, is
        // not a database, belongs to another program or to a newer version):
        // the text alone, which names the file or the reason.
        UnusableFile
    };

    static DbError connection_failed(std::string url, std::string message);
    static DbError query_failed(std::string_view table, std::string_view operation, std::string message);
    static DbError constraint_violation(std::string_view table, std::string constraint, std::string message);
    static DbError migration_failed(std::int32_t version, std::string message);
    static DbError transaction_failed(std::string message);
    static DbError pool_exhausted(std::uint64_t timeout_ms);
    static DbError serialization_error(std::string field, std::string message);
    static DbError other(std::string message);
    static DbError unusable_file(std::string message);

    Kind kind() const noexcept { return kind_; }
    std::string message() const;

private:
    Kind kind_ = Kind::Other;
    std::string_view table_, operation_;
    std::string a_, b_;
    std::int64_t number_ = 0;
};

// ---------------------------------------------------------------------------
// CommerceError

struct CommerceErrorPayload;  // defined in errors.cpp

class CommerceError {
public:
    // Declaration order; the number is never stored or sent.
    enum class Kind : std::uint8_t {
        OrderNotFound,                 // 0
        OrderCannotBeCancelled,
        OrderCannotBeRefunded,
        InvalidOrderStatusTransition,
        InventoryItemNotFound,
        InsufficientStock,             // 5
        ReservationNotFound,
        ReservationExpired,
        DuplicateSku,
        CustomerNotFound,
        EmailAlreadyExists,            // 10
        CustomerNotActive,
        ProductNotFound,
        ProductVariantNotFound,
        DuplicateSlug,
        ProductNotPurchasable,         // 15
        ReturnNotFound,
        ReturnCannotBeApproved,
        ReturnPeriodExpired,
        ItemNotEligibleForReturn,
        ValidationError,               // 20
        InvalidInput,
        DatabaseError,
        Database,
        NotFound,
        Conflict,                      // 25
        OptimisticLockFailure,
        VersionConflict,
        ExternalServiceError,
        Order,
        Inventory,                     // 30
        Customer,
        Product,
        Return,
        Payment,
        Shipping,                      // 35
        Internal,
        NotPermitted,
    };
    static constexpr int kVariantCount = 38;

    // Constructors by variant. Parameters named `id` take a UUID's hyphenated
    // lower-case text (the uuid type's to_string()).
    static CommerceError order_not_found(std::string id);
    static CommerceError order_not_found(const Uuid& id);
    static CommerceError order_cannot_be_cancelled(std::string status);
    static CommerceError order_cannot_be_refunded(std::string reason);
    static CommerceError invalid_order_status_transition(std::string from, std::string to);
    static CommerceError inventory_item_not_found(std::string item);
    static CommerceError insufficient_stock(std::string sku, std::string requested, std::string available);
    static CommerceError reservation_not_found(std::string id);
    static CommerceError reservation_not_found(const Uuid& id);
    static CommerceError reservation_expired(std::string id);
    static CommerceError reservation_expired(const Uuid& id);
    static CommerceError duplicate_sku(std::string sku);
    static CommerceError customer_not_found(std::string id);
    static CommerceError customer_not_found(const Uuid& id);
    static CommerceError email_already_exists(std::string email);
    static CommerceError customer_not_active();
    static CommerceError product_not_found(std::string id);
    static CommerceError product_not_found(const Uuid& id);
    static CommerceError product_variant_not_found(std::string id);
    static CommerceError product_variant_not_found(const Uuid& id);
    static CommerceError duplicate_slug(std::string slug);
    static CommerceError product_not_purchasable();
    static CommerceError return_not_found(std::string id);
    static CommerceError return_not_found(const Uuid& id);
    static CommerceError return_cannot_be_approved(std::string status);
    static CommerceError return_period_expired();
    static CommerceError item_not_eligible_for_return();
    static CommerceError validation(std::string message);                         // ValidationError
    static CommerceError invalid_input(std::string field, std::string message);  // InvalidInput
    static CommerceError database(std::string message);                          // DatabaseError
    static CommerceError database(DbError error);                                // Database
    static CommerceError not_found();
    static CommerceError conflict(std::string message);
    static CommerceError optimistic_lock_failure();
    static CommerceError version_conflict(std::string entity, std::string id, std::int32_t expected_version);
    static CommerceError external_service(std::string message);                  // ExternalServiceError
    static CommerceError order(OrderError error);
    static CommerceError inventory(InventoryError error);
    static CommerceError customer(CustomerError error);
    static CommerceError product(ProductError error);
    static CommerceError return_error(ReturnError error);  // `return` is a keyword
    static CommerceError payment(PaymentError error);
    static CommerceError shipping(ShippingError error);
    static CommerceError internal(std::string message);
    static CommerceError not_permitted(std::string message);

    Kind kind() const noexcept { return kind_; }
    bool is(Kind k) const noexcept { return kind_ == k; }

    // The user-visible message (same as commerce_error_message).
    std::string message() const;

    // Payload access. Each returns an empty text / zero / null when the variant
    // has no such field.
    //  text(): the single text or UUID text of one-payload variants (also the
    //          `message` of InvalidInput is input_message(), its field field()).
    const std::string& text() const noexcept;
    const std::string& field() const noexcept;          // InvalidInput
    const std::string& input_message() const noexcept;  // InvalidInput
    const std::string& from() const noexcept;           // InvalidOrderStatusTransition
    const std::string& to() const noexcept;             // InvalidOrderStatusTransition
    const std::string& sku() const noexcept;            // InsufficientStock (also DuplicateSku's text)
    const std::string& requested() const noexcept;      // InsufficientStock
    const std::string& available() const noexcept;      // InsufficientStock
    const std::string& entity() const noexcept;         // VersionConflict
    const std::string& entity_id() const noexcept;      // VersionConflict
    std::int32_t expected_version() const noexcept;     // VersionConflict
    const DbError* db_error() const noexcept;           // Database
    const OrderError* order_error() const noexcept;
    const InventoryError* inventory_error() const noexcept;
    const CustomerError* customer_error() const noexcept;
    const ProductError* product_error() const noexcept;
    const ReturnError* return_error_value() const noexcept;
    const PaymentError* payment_error() const noexcept;
    const ShippingError* shipping_error() const noexcept;

    // Variant name, e.g. "VersionConflict" (debugging only).
    std::string_view kind_name() const noexcept;

private:
    CommerceError(Kind kind, std::shared_ptr<const CommerceErrorPayload> payload) noexcept
        : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::shared_ptr<const CommerceErrorPayload> payload_;  // null for variants without payload
};

template <class T>
using Result = std::expected<T, CommerceError>;

// The user-visible message of each error, byte for byte.
std::string commerce_error_message(const CommerceError& error);

// The underlying cause: absent (null) except for the `Other` variant of a
// nested domain error, which gives the cause of the object it wraps. A
// CommerceError carrying a nested error answers for that nested error.
SharedError error_cause(const CommerceError& error);
SharedError error_cause(const OrderError& error);
SharedError error_cause(const InventoryError& error);
SharedError error_cause(const CustomerError& error);
SharedError error_cause(const ProductError& error);
SharedError error_cause(const ReturnError& error);
SharedError error_cause(const PaymentError& error);
SharedError error_cause(const ShippingError& error);

// Debugging form: variant name and message. Not shown to users.
std::ostream& operator<<(std::ostream& os, const CommerceError& error);

// ---------------------------------------------------------------------------
// Batch outcomes

// Classification of a failed batch item. 3 is never produced.
enum class BatchErrorCode : std::uint8_t {
    NotFound = 0,
    Validation = 1,
    Conflict = 2,
    Database = 4,
    Other = 5,
};

struct BatchItemError {
    std::uint64_t index = 0;          // position in the caller's list, from 0
    std::optional<std::string> id;    // the item's id (hyphenated UUID), absent for creates
    std::string message;              // commerce_error_message of the failure
    BatchErrorCode code = BatchErrorCode::Other;
};

BatchErrorCode classify_batch_error(const CommerceError& error);

// Reads the error (does not consume it).
BatchItemError make_batch_item_error(std::uint64_t index, std::optional<std::string> id,
                                     const CommerceError& error);

// The outcome of a per-item batch operation. Every recorded item adds one to
// `total` and one to exactly one of the two other counts.
template <class T>
struct BatchResult {
    std::vector<T> successes;              // in input order
    std::vector<BatchItemError> failures;  // in input order
    std::uint64_t total = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failure_count = 0;

    void record_success(T value) {
        successes.push_back(std::move(value));
        ++success_count;
        ++total;
    }
    void record_failure(BatchItemError failure) {
        failures.push_back(std::move(failure));
        ++failure_count;
        ++total;
    }
};

}  // namespace velmora::core
