// The core error values: every message, the batch classification, causes, and
// the conversions between SQLite-layer failures and CommerceError against a
// real SQLite connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "db/sqlite.hpp"

using namespace velmora;
using core::CommerceError;
using Kind = CommerceError::Kind;

namespace {

// One well-formed UUID text serves every table here. It goes to the factories either parsed,
// through id(), or as this raw text, and the expected messages append it unchanged. It therefore
// has to stay in the lower-case hyphenated form in which the messages print an id.
const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The parse result is dereferenced without a check, so kId must remain a valid UUID. The parameter
// tables call this while the suites are being set up, before a test body could report a bad
// constant.
core::Uuid id() { return *core::Uuid::parse(kId); }

// A row states the kind and the full text by hand instead of asking the error for them, so the
// expectation stays independent of the code under test.
struct MessageCase {
    // Becomes the last part of the test's name, so it must be unique within the table and use only
    // letters, digits and underscores. That is why the second VersionConflict row carries its own
    // label.
    std::string label;
    CommerceError error;
    Kind kind;
    std::string expected;
};

// Called twice, once to create the parameterised tests and once by CoversEveryVariant, and it
// builds fresh errors each time. The coverage test needs at least one row here for each kind, so a
// new variant of CommerceError needs a new row.
std::vector<MessageCase> message_cases() {
    using E = CommerceError;
    // A std::string copy, because a string literal and the const char* constant could not be
    // joined with + in the rows below.
    const std::string u = kId;
    // Flat variants add their own wording, while the variants that wrap a domain error print the
    // inner text alone: duplicate_slug gives "Duplicate product slug: red-shirt" directly but
    // "duplicate product slug: s" through Product. The two database rows differ as well, since a
    // plain string is prefixed with "Database error: " and a DbError brings its own sentence. The
    // carrier name "UPS" is passed in but does not appear in the shipping message.
    return {
        {"OrderNotFound", E::order_not_found(id()), Kind::OrderNotFound, "Order not found: " + u},
        {"OrderCannotBeCancelled", E::order_cannot_be_cancelled("shipped"), Kind::OrderCannotBeCancelled,
         "Order cannot be cancelled in status: shipped"},
        {"OrderCannotBeRefunded", E::order_cannot_be_refunded("not paid"), Kind::OrderCannotBeRefunded,
         "Order cannot be refunded: not paid"},
        {"InvalidOrderStatusTransition", E::invalid_order_status_transition("pending", "delivered"),
         Kind::InvalidOrderStatusTransition, "Invalid order status transition from pending to delivered"},
        {"InventoryItemNotFound", E::inventory_item_not_found("SKU-1"), Kind::InventoryItemNotFound,
         "Inventory item not found: SKU-1"},
        {"InsufficientStock", E::insufficient_stock("SKU-1", "5", "2"), Kind::InsufficientStock,
         "Insufficient stock for SKU SKU-1: requested 5, available 2"},
        {"ReservationNotFound", E::reservation_not_found(id()), Kind::ReservationNotFound,
         "Inventory reservation not found: " + u},
        {"ReservationExpired", E::reservation_expired(id()), Kind::ReservationExpired,
         "Inventory reservation expired: " + u},
        {"DuplicateSku", E::duplicate_sku("SKU-1"), Kind::DuplicateSku, "Duplicate SKU: SKU-1"},
        {"CustomerNotFound", E::customer_not_found(id()), Kind::CustomerNotFound, "Customer not found: " + u},
        {"EmailAlreadyExists", E::email_already_exists("a@b.co"), Kind::EmailAlreadyExists,
         "Email already exists: a@b.co"},
        {"CustomerNotActive", E::customer_not_active(), Kind::CustomerNotActive, "Customer is not active"},
        {"ProductNotFound", E::product_not_found(id()), Kind::ProductNotFound, "Product not found: " + u},
        {"ProductVariantNotFound", E::product_variant_not_found(id()), Kind::ProductVariantNotFound,
         "Product variant not found: " + u},
        {"DuplicateSlug", E::duplicate_slug("red-shirt"), Kind::DuplicateSlug, "Duplicate product slug: red-shirt"},
        {"ProductNotPurchasable", E::product_not_purchasable(), Kind::ProductNotPurchasable,
         "Product is not purchasable"},
        {"ReturnNotFound", E::return_not_found(id()), Kind::ReturnNotFound, "Return not found: " + u},
        {"ReturnCannotBeApproved", E::return_cannot_be_approved("rejected"), Kind::ReturnCannotBeApproved,
         "Return cannot be approved in status: rejected"},
        {"ReturnPeriodExpired", E::return_period_expired(), Kind::ReturnPeriodExpired, "Return period expired"},
        {"ItemNotEligibleForReturn", E::item_not_eligible_for_return(), Kind::ItemNotEligibleForReturn,
         "Item not eligible for return"},
        {"ValidationError", E::validation("Price cannot be negative"), Kind::ValidationError,
         "Validation error: Price cannot be negative"},
        {"InvalidInput", E::invalid_input("email", "cannot be empty"), Kind::InvalidInput,
         "Invalid input: email - cannot be empty"},
        {"DatabaseError", E::database("disk I/O error"), Kind::DatabaseError, "Database error: disk I/O error"},
        {"Database", E::database(core::DbError::transaction_failed("rolled back")), Kind::Database,
         "Transaction failed: rolled back"},
        {"NotFound", E::not_found(), Kind::NotFound, "Record not found"},
        {"Conflict", E::conflict("taken"), Kind::Conflict, "Conflict: taken"},
        {"OptimisticLockFailure", E::optimistic_lock_failure(), Kind::OptimisticLockFailure,
         "Optimistic lock failure: record was modified"},
        {"VersionConflict", E::version_conflict("customer", u, 3), Kind::VersionConflict,
         "Version conflict on customer " + u + ": expected version 3"},
        {"VersionConflictNegative", E::version_conflict("order", "x", -7), Kind::VersionConflict,
         "Version conflict on order x: expected version -7"},
        {"ExternalServiceError", E::external_service("timeout"), Kind::ExternalServiceError,
         "External service error: timeout"},
        {"Order", E::order(core::OrderError::not_found(id())), Kind::Order, "order not found: " + u},
        {"Inventory", E::inventory(core::InventoryError::insufficient_stock("SKU-1", "5", "2")), Kind::Inventory,
         "insufficient stock for SKU-1: requested 5, available 2"},
        {"Customer", E::customer(core::CustomerError::not_active()), Kind::Customer, "customer is not active"},
        {"Product", E::product(core::ProductError::duplicate_slug("s")), Kind::Product,
         "duplicate product slug: s"},
        {"Return", E::return_error(core::ReturnError::period_expired()), Kind::Return, "return period expired"},
        {"Payment", E::payment(core::PaymentError::currency_mismatch("USD", "EUR")), Kind::Payment,
         "currency mismatch: expected USD, got EUR"},
        {"Shipping", E::shipping(core::ShippingError::carrier_error("UPS", "down")), Kind::Shipping,
         "carrier error: down"},
        {"Internal", E::internal("boom"), Kind::Internal, "Internal error: boom"},
        {"NotPermitted", E::not_permitted("read only"), Kind::NotPermitted, "Operation not permitted: read only"},
    };
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the same
// namespace as MessageCase. Without it a failing parameter would be printed as the raw bytes of
// the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

// Holds no state of its own; the row reaches the test body through GetParam().
class CommerceErrorMessage : public ::testing::TestWithParam<MessageCase> {};

// The text is checked by two routes, the free function and the member, so a change to one that
// leaves the other behind fails here.
TEST_P(CommerceErrorMessage, IsExact) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(core::commerce_error_message(c.error), c.expected);
    EXPECT_EQ(c.error.message(), c.expected);
}

// The lambda turns each label into a test name such as
// AllVariants/CommerceErrorMessage.IsExact/DuplicateSku. GoogleTest stops the program when two
// rows give the same name or a name holds other characters.
INSTANTIATE_TEST_SUITE_P(AllVariants, CommerceErrorMessage, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return info.param.label; });

// Guards the table itself: raising kVariantCount for a new kind fails this test until
// message_cases() has a row for it. As a plain TEST it has no AllVariants/ prefix, so a filter on
// that prefix leaves it out.
TEST(CommerceErrorMessage, CoversEveryVariant) {
    // The kind's integer value is the index into this vector, which relies on the enumerators
    // running from 0 to kVariantCount - 1 without gaps. Two rows of one kind, as with
    // VersionConflict, just set the same flag twice.
    std::vector<bool> seen(CommerceError::kVariantCount, false);
    for (const auto& c : message_cases()) seen[static_cast<int>(c.kind)] = true;
    for (int i = 0; i < CommerceError::kVariantCount; ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

// Nested errors and DbError: their own tables, no prefix.
TEST(NestedErrorMessages, AreExact) {
    const std::string u = kId;
    // The one wrapped object is shared by the `other` rows below. Those variants print its message
    // as it stands, so "socket closed" is expected without any mention of orders or inventory.
    auto wrapped = core::make_error_object("socket closed");
    // Both strings are computed while the array is being built, so the loop afterwards only
    // compares them and needs no knowledge of the error types.
    struct Case {
        std::string got, expected;
    };
    // Some arguments are stored but not printed: query_failed is given "select", yet its message
    // names only the table and the reason. The numeric rows pin signedness. Migration -2 keeps its
    // minus sign, and the pool timeout is 2^64 - 1, which a signed 64-bit conversion would show as
    // -1. unusable_file prints its text with no prefix, unlike other, which adds "Database error:
    // ".
    const Case cases[] = {
        {core::OrderError::not_found(id()).message(), "order not found: " + u},
        {core::OrderError::cannot_cancel("shipped").message(), "order cannot be cancelled in status: shipped"},
        {core::OrderError::cannot_refund("too late").message(), "order cannot be refunded: too late"},
        {core::OrderError::other(wrapped).message(), "socket closed"},
        {core::InventoryError::item_not_found("x").message(), "inventory item not found: x"},
        {core::InventoryError::reservation_not_found(id()).message(), "reservation not found: " + u},
        {core::InventoryError::reservation_expired(id()).message(), "reservation expired: " + u},
        {core::InventoryError::duplicate_sku("S").message(), "duplicate SKU: S"},
        {core::InventoryError::other(wrapped).message(), "socket closed"},
        {core::CustomerError::not_found(id()).message(), "customer not found: " + u},
        {core::CustomerError::email_already_exists("a@b.co").message(), "email already exists: a@b.co"},
        {core::ProductError::not_found(id()).message(), "product not found: " + u},
        {core::ProductError::variant_not_found(id()).message(), "product variant not found: " + u},
        {core::ProductError::not_purchasable().message(), "product is not purchasable"},
        {core::ReturnError::not_found(id()).message(), "return not found: " + u},
        {core::ReturnError::cannot_approve("closed").message(), "return cannot be approved in status: closed"},
        {core::ReturnError::item_not_eligible().message(), "item not eligible for return"},
        {core::ReturnError::invalid_transition({"requested", "refunded"}).message(),
         "invalid state transition from requested to refunded"},
        {core::PaymentError::not_found(id()).message(), "payment not found: " + u},
        {core::PaymentError::declined("insufficient funds").message(), "payment declined: insufficient funds"},
        {core::PaymentError::refund_failed("closed").message(), "refund failed: closed"},
        {core::PaymentError::invalid_transition({"captured", "pending"}).message(),
         "invalid state transition from captured to pending"},
        {core::ShippingError::not_found(id()).message(), "shipment not found: " + u},
        {core::ShippingError::invalid_tracking_number("1Z").message(), "invalid tracking number: 1Z"},
        {core::DbError::connection_failed("db.sqlite", "no such file").message(),
         "Connection failed to db.sqlite: no such file"},
        {core::DbError::query_failed("orders", "select", "bad").message(), "Query failed on orders: bad"},
        {core::DbError::constraint_violation("orders", "uniq_number", "dup").message(),
         "Constraint violation on orders: uniq_number - dup"},
        {core::DbError::migration_failed(-2, "syntax").message(), "Migration -2 failed: syntax"},
        {core::DbError::pool_exhausted(18446744073709551615ull).message(),
         "Connection pool exhausted after 18446744073709551615ms"},
        {core::DbError::serialization_error("total", "nan").message(), "Serialization error for total: nan"},
        {core::DbError::other("x").message(), "Database error: x"},
        {core::DbError::unusable_file("not a velmora database: x.db").message(), "not a velmora database: x.db"},
    };
    // The rows have no labels because a mismatch prints both strings, and these identify the row.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Follows one transition through two wrappers: first it becomes an OrderError, then a
// CommerceError. Neither level may add a word to the text, and the original states must still be
// reachable from the outside.
TEST(StateTransitionError, ShowsBothStatesAndIsUnprefixedInsideOrder) {
    core::OrderStateTransitionError t{{"pending"}, {"shipped"}};
    EXPECT_EQ(t.message(), "invalid state transition from pending to shipped");
    auto e = CommerceError::order(core::OrderError::invalid_transition(t));
    EXPECT_EQ(e.message(), "invalid state transition from pending to shipped");
    // Must be a fatal assertion, because the next line dereferences the pointer.
    ASSERT_NE(e.order_error(), nullptr);
    EXPECT_EQ(e.order_error()->transition().to.label, "shipped");
}

// Checks that the named payload survives both copying and moving, and that accessors which do not
// fit the variant give an empty string.
TEST(CommerceError, PayloadAccessorsAndCopies) {
    auto e = CommerceError::version_conflict("customer", kId, 4);
    // The copy is taken before the move, and e is not read again afterwards. The payload is then
    // read partly from the copy and partly from the moved object, so both must be complete.
    CommerceError copy = e;
    CommerceError moved = std::move(e);
    EXPECT_EQ(copy.entity(), "customer");
    EXPECT_EQ(moved.entity_id(), kId);
    EXPECT_EQ(moved.expected_version(), 4);
    auto in = CommerceError::invalid_input("email", "bad");
    EXPECT_EQ(in.field(), "email");
    EXPECT_EQ(in.input_message(), "bad");
    // invalid_input keeps its payload in the field and input_message accessors, so the general
    // text() stays empty for it, just as it does for not_found, which has no payload.
    EXPECT_EQ(in.text(), "");
    EXPECT_EQ(CommerceError::insufficient_stock("S", "1", "0").available(), "0");
    EXPECT_EQ(CommerceError::not_found().text(), "");
    // With 8-byte pointers the limit is 24 bytes. Two std::string values already need more than
    // that, so a payload such as entity, id and version cannot be stored inline; adding a member
    // to the class can break this bound.
    EXPECT_LE(sizeof(CommerceError), 3 * sizeof(void*));
}

// Builds a chain of two objects in which wrapper is caused by root, then asks each kind of error
// for its cause. A null result means that there is none.
TEST(ErrorCause, OnlyOtherVariantsOfNestedErrorsHaveOne) {
    auto root = core::make_error_object("connection reset");
    // The second argument is the cause. Without one, as for root above, the object ends the chain.
    auto wrapper = core::make_error_object("request failed", root);
    EXPECT_EQ(core::error_cause(core::ShippingError::other(wrapper)), root);
    // The wrapped error itself is not the cause: its own cause is.
    EXPECT_EQ(core::error_cause(core::PaymentError::other(root)), nullptr);
    // The lookup passes through the CommerceError layer too: the outer error holds an OrderError,
    // that holds wrapper, and the answer is again root.
    EXPECT_EQ(core::error_cause(CommerceError::order(core::OrderError::other(wrapper))), root);
    // A nested error of another variant wraps no object, so the result is null although the outer
    // error does hold a nested one.
    EXPECT_EQ(core::error_cause(CommerceError::order(core::OrderError::not_found(id()))), nullptr);
    EXPECT_EQ(core::error_cause(CommerceError::internal("x")), nullptr);
}

// ---------------------------------------------------------------------------
// Batch classification

struct BatchCase {
    // The part before the underscore marks errors that are wrapped in a domain variant, so
    // OrderNested_NotFound and OrderNotFound stay distinct test names.
    std::string label;
    CommerceError error;
    core::BatchErrorCode code;
};

// Classification looks inside the nested errors. A missing order gives NotFound whether it is
// built by order_not_found or as a nested OrderError, and nested duplicates become Conflict like
// the flat ones. Whatever fits none of the four specific codes is Other, including an expired
// reservation and insufficient stock, which are not counted as conflicts. A new variant needs its
// row added by hand, because CoversEveryVariant looks only at message_cases().
std::vector<BatchCase> batch_cases() {
    using E = CommerceError;
    using C = core::BatchErrorCode;
    // Used by the CustomerNested_Other row, where an error that wraps a foreign object falls under
    // Other.
    auto other = core::make_error_object("x");
    // The arguments are mostly single letters because the code depends on the variant and not on
    // the payload.
    return {
        {"OrderNotFound", E::order_not_found(kId), C::NotFound},
        {"InventoryItemNotFound", E::inventory_item_not_found("s"), C::NotFound},
        {"ReservationNotFound", E::reservation_not_found(kId), C::NotFound},
        {"CustomerNotFound", E::customer_not_found(kId), C::NotFound},
        {"ProductNotFound", E::product_not_found(kId), C::NotFound},
        {"ProductVariantNotFound", E::product_variant_not_found(kId), C::NotFound},
        {"ReturnNotFound", E::return_not_found(kId), C::NotFound},
        {"NotFound", E::not_found(), C::NotFound},
        {"ValidationError", E::validation("v"), C::Validation},
        {"InvalidInput", E::invalid_input("f", "m"), C::Validation},
        {"DuplicateSku", E::duplicate_sku("s"), C::Conflict},
        {"EmailAlreadyExists", E::email_already_exists("e"), C::Conflict},
        {"DuplicateSlug", E::duplicate_slug("s"), C::Conflict},
        {"Conflict", E::conflict("c"), C::Conflict},
        {"OptimisticLockFailure", E::optimistic_lock_failure(), C::Conflict},
        {"VersionConflict", E::version_conflict("e", "i", 1), C::Conflict},
        {"DatabaseError", E::database("d"), C::Database},
        {"Database", E::database(core::DbError::pool_exhausted(5)), C::Database},
        {"OrderNested_NotFound", E::order(core::OrderError::not_found(kId)), C::NotFound},
        {"OrderNested_CannotCancel", E::order(core::OrderError::cannot_cancel("s")), C::Other},
        {"InventoryNested_ItemNotFound", E::inventory(core::InventoryError::item_not_found("s")), C::NotFound},
        {"InventoryNested_ReservationNotFound", E::inventory(core::InventoryError::reservation_not_found(kId)),
         C::NotFound},
        {"InventoryNested_DuplicateSku", E::inventory(core::InventoryError::duplicate_sku("s")), C::Conflict},
        {"InventoryNested_ReservationExpired", E::inventory(core::InventoryError::reservation_expired(kId)),
         C::Other},
        {"CustomerNested_NotFound", E::customer(core::CustomerError::not_found(kId)), C::NotFound},
        {"CustomerNested_EmailAlreadyExists", E::customer(core::CustomerError::email_already_exists("e")),
         C::Conflict},
        {"CustomerNested_Other", E::customer(core::CustomerError::other(other)), C::Other},
        {"ProductNested_VariantNotFound", E::product(core::ProductError::variant_not_found(kId)), C::NotFound},
        {"ProductNested_DuplicateSlug", E::product(core::ProductError::duplicate_slug("s")), C::Conflict},
        {"ProductNested_NotPurchasable", E::product(core::ProductError::not_purchasable()), C::Other},
        {"ReturnNested_NotFound", E::return_error(core::ReturnError::not_found(kId)), C::NotFound},
        {"ReturnNested_PeriodExpired", E::return_error(core::ReturnError::period_expired()), C::Other},
        {"PaymentNested_NotFound", E::payment(core::PaymentError::not_found(kId)), C::NotFound},
        {"PaymentNested_Declined", E::payment(core::PaymentError::declined("r")), C::Other},
        {"ShippingNested_NotFound", E::shipping(core::ShippingError::not_found(kId)), C::NotFound},
        {"ShippingNested_Carrier", E::shipping(core::ShippingError::carrier_error("c", "r")), C::Other},
        {"OrderCannotBeCancelled", E::order_cannot_be_cancelled("s"), C::Other},
        {"OrderCannotBeRefunded", E::order_cannot_be_refunded("r"), C::Other},
        {"InvalidOrderStatusTransition", E::invalid_order_status_transition("a", "b"), C::Other},
        {"InsufficientStock", E::insufficient_stock("s", "1", "0"), C::Other},
        {"ReservationExpired", E::reservation_expired(kId), C::Other},
        {"CustomerNotActive", E::customer_not_active(), C::Other},
        {"ProductNotPurchasable", E::product_not_purchasable(), C::Other},
        {"ReturnCannotBeApproved", E::return_cannot_be_approved("s"), C::Other},
        {"ReturnPeriodExpired", E::return_period_expired(), C::Other},
        {"ItemNotEligibleForReturn", E::item_not_eligible_for_return(), C::Other},
        {"ExternalServiceError", E::external_service("x"), C::Other},
        {"Internal", E::internal("x"), C::Other},
        {"NotPermitted", E::not_permitted("x"), C::Other},
    };
}

// This row type needs its own overload; the label alone is enough to tell which classification
// failed.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.label; }

class BatchClassification : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchClassification, Code) {
    const auto& c = GetParam();
    // The index 7 and the id are arbitrary values that the error itself does not contain. They are
    // expected back unchanged, which shows that the caller supplies them and the function only
    // adds the code and the message.
    auto item = core::make_batch_item_error(7, std::string("some-id"), c.error);
    EXPECT_EQ(item.code, c.code);
    EXPECT_EQ(item.index, 7u);
    EXPECT_EQ(item.id, "some-id");
    // The item carries the same text as the error, so an item made from a nested error has the
    // unprefixed inner wording.
    EXPECT_EQ(item.message, c.error.message());
}

// Gives names such as Table/BatchClassification.Code/OrderNested_NotFound, under the same rule of
// unique labels as above.
INSTANTIATE_TEST_SUITE_P(Table, BatchClassification, ::testing::ValuesIn(batch_cases()),
                         [](const auto& info) { return info.param.label; });

// Records a success, a failure and another success. The total must be the sum of both counters, 2
// + 1 = 3, and the failure in the middle must leave no gap in the list of successes.
TEST(BatchResult, CountsEveryRecordedItemOnce) {
    core::BatchResult<int> r;
    r.record_success(10);
    r.record_failure(core::make_batch_item_error(1, std::nullopt, CommerceError::not_found()));
    r.record_success(30);
    EXPECT_EQ(r.total, 3u);
    EXPECT_EQ(r.success_count, 2u);
    EXPECT_EQ(r.failure_count, 1u);
    // The outer parentheses are needed because the preprocessor would otherwise split the braced
    // list at its comma and pass EXPECT_EQ three arguments.
    EXPECT_EQ(r.successes, (std::vector<int>{10, 30}));
    // Fatal, because the lines below read element 0.
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].index, 1u);
    EXPECT_FALSE(r.failures[0].id.has_value());
    // Pins the numeric value of the NotFound code to 0, so reordering the enumerators of
    // BatchErrorCode fails here.
    EXPECT_EQ(static_cast<int>(r.failures[0].code), 0);
}

// ---------------------------------------------------------------------------
// Conversions against SQLite

class SqliteConversions : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so the tests share no rows. A failed ASSERT
    // in here makes GoogleTest skip the test body, which could do nothing useful without the
    // schema.
    void SetUp() override {
        // Each connection opened on ":memory:" gets a private database that disappears when the
        // connection closes.
        auto c = db::Connection::open(":memory:");
        ASSERT_TRUE(c.has_value()) << c.error().text();
        conn = std::move(*c);
        ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = ON;"
                              "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
                              "CREATE TABLE customers ("
                              "  id INTEGER PRIMARY KEY,"
                              "  email TEXT NOT NULL UNIQUE,"
                              "  age INTEGER CHECK (age >= 0),"
                              "  code TEXT CONSTRAINT code_must_be_unique_ish CHECK (code <> 'x'),"
                              "  parent_id INTEGER REFERENCES parents(id));")
                        .has_value());
        // This row has two uses: the uniqueness test collides with its email, and the row mapper
        // test needs a row to be called for. The omitted age and code are NULL, which a CHECK
        // constraint lets pass.
        ASSERT_TRUE(conn.exec("INSERT INTO customers (email) VALUES ('a@b.co')").has_value());
    }

    // Runs a statement that is expected to fail and returns its error as the application would see
    // it. EXPECT_ is used because ASSERT_ returns without a value and would not compile in a
    // function with a result.
    CommerceError run_failing(const std::string& sql) {
        auto r = conn.exec(sql);
        EXPECT_FALSE(r.has_value()) << sql;
        return db::map_sqlite_error(std::move(r.error()));
    }

    db::Connection conn;
};

// Repeats the seeded email. SQLite's own sentence, with table and column, must follow the
// "Conflict: " prefix unchanged.
TEST_F(SqliteConversions, UniqueViolationIsConflictWithSqliteText) {
    auto e = run_failing("INSERT INTO customers (email) VALUES ('a@b.co')");
    EXPECT_EQ(e.kind(), Kind::Conflict);
    EXPECT_EQ(e.message(), "Conflict: UNIQUE constraint failed: customers.email");
}

// Covers NOT NULL, both forms of CHECK and a foreign key. The mapping separates these from
// uniqueness failures, which become Conflict.
TEST_F(SqliteConversions, OtherConstraintViolationsAreValidationErrors) {
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"INSERT INTO customers (email) VALUES (NULL)",
         "Validation error: NOT NULL constraint failed: customers.email"},
        {"INSERT INTO customers (email, age) VALUES ('c@d.co', -1)",
         "Validation error: CHECK constraint failed: age >= 0"},
        // "unique" in lower case only is not a uniqueness failure.
        {"INSERT INTO customers (email, code) VALUES ('c@d.co', 'x')",
         "Validation error: CHECK constraint failed: code_must_be_unique_ish"},
        {"INSERT INTO customers (email, parent_id) VALUES ('c@d.co', 99)",
         "Validation error: FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        auto e = run_failing(c.sql);
        EXPECT_EQ(e.kind(), Kind::ValidationError) << c.sql;
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST_F(SqliteConversions, FullDatabaseIsInternalStorageFull) {
    // At SQLite's default page size of 4096 bytes, 8 pages are 32768 bytes, and part of that is
    // already taken by the tables from SetUp. The loop would write 100 * 4000 = 400000 bytes, so
    // it reaches the limit long before it ends.
    ASSERT_TRUE(conn.exec("CREATE TABLE blobs (b BLOB); PRAGMA max_page_count = 8;").has_value());
    // Starts as a kind that differs from the expected Internal, so a value that was never replaced
    // could not pass the checks at the end.
    CommerceError e = CommerceError::not_found();
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        auto r = conn.exec("INSERT INTO blobs VALUES (zeroblob(4000))");
        if (!r) {
            // Read before the next line moves the error away.
            EXPECT_EQ(r.error().primary_code(), db::kSqliteFull);
            e = db::map_sqlite_error(std::move(r.error()));
            failed = true;
        }
    }
    // Stops here if the limit was never reached, since e would then still hold its starting value.
    ASSERT_TRUE(failed);
    EXPECT_EQ(e.kind(), Kind::Internal);
    EXPECT_EQ(e.message(), "Internal error: Storage full: database disk is full");
}

// Here the failure comes from prepare and not from running a statement, and it goes through the
// same mapping. SQLite's text, including the quoted token, is kept after the prefix.
TEST_F(SqliteConversions, SyntaxErrorIsDatabaseErrorWithSqliteText) {
    auto st = conn.prepare("SELEC 1");
    ASSERT_FALSE(st.has_value());
    auto e = db::map_sqlite_error(std::move(st.error()));
    EXPECT_EQ(e.kind(), Kind::DatabaseError);
    EXPECT_EQ(e.message(), "Database error: near \"SELEC\": syntax error");
}

TEST_F(SqliteConversions, NoRowIsNotFound) {
    // The address differs from the seeded one, so no row matches and the mapper lambda is not
    // called. The failure comes from the layer itself, as its own kind NoRows, which the mapping
    // turns into NotFound.
    auto r = conn.query_row("SELECT id FROM customers WHERE email = ?",
                            std::vector<db::SqlValue>{std::string("nobody@x.co")},
                            [](const db::Statement& row) { return row.get_int64(0); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), db::SqliteFailure::Kind::NoRows);
    auto e = db::map_sqlite_error(std::move(r.error()));
    EXPECT_EQ(e.kind(), Kind::NotFound);
    EXPECT_EQ(e.message(), "Record not found");
}

// Shows the round trip of an application error: core_error_to_sqlite packs it into an
// SqliteFailure, query_row hands it on, and map_sqlite_error unpacks the same kind and payload.
// The version -3 shows that a negative value survives as well.
TEST_F(SqliteConversions, ApplicationErrorLeavesARowMapperUnchanged) {
    // The return type is written out because the body only returns std::unexpected, from which the
    // compiler could not deduce the value type. The mapper runs only because SetUp inserted a row.
    auto r = conn.query_row("SELECT email FROM customers", {}, [](const db::Statement&) -> db::SqlResult<int> {
        return std::unexpected(db::core_error_to_sqlite(CommerceError::version_conflict("customer", kId, -3)));
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), db::SqliteFailure::Kind::Application);
    EXPECT_FALSE(db::is_busy(r.error()));
    auto e = db::map_sqlite_error(std::move(r.error()));
    EXPECT_EQ(e.kind(), Kind::VersionConflict);
    EXPECT_EQ(e.entity(), "customer");
    EXPECT_EQ(e.entity_id(), kId);
    EXPECT_EQ(e.expected_version(), -3);
}

// The counterpart of the previous test: the wrapped object is not a CommerceError, so there is
// nothing to unpack, and only its message is kept, under DatabaseError.
TEST(SqliteConversion, ForeignApplicationObjectIsDatabaseError) {
    auto e = db::map_sqlite_error(db::SqliteFailure::application(core::make_error_object("callback failed")));
    EXPECT_EQ(e.kind(), Kind::DatabaseError);
    EXPECT_EQ(e.message(), "Database error: callback failed");
}

TEST(SqliteConversion, LayerFailuresAreDatabaseErrorsWithTheirText) {
    // The arguments are the number given and the number needed, in that order, as the expected
    // text shows.
    auto e = db::map_sqlite_error(db::SqliteFailure::parameter_count(1, 2));
    EXPECT_EQ(e.message(), "Database error: Wrong number of parameters passed to query. Got 1, needed 2");
    // A locked database gets the same prefix as other database failures once it is mapped.
    auto busy = db::map_sqlite_error(db::SqliteFailure::sqlite(db::kSqliteBusy, db::kSqliteBusy, "database is locked"));
    EXPECT_EQ(busy.message(), "Database error: database is locked");
}

TEST(SqliteConversion, JsonErrorWithAndWithoutPosition) {
    auto with = db::map_sqlite_error(db::json_error_to_sqlite(core::json::Error{"expected value", 1, 5}));
    EXPECT_EQ(with.kind(), Kind::DatabaseError);
    EXPECT_EQ(with.message(), "Database error: expected value at line 1 column 5");
    auto without = db::map_sqlite_error(db::json_error_to_sqlite(core::json::Error{"invalid type", 0, 0}));
    EXPECT_EQ(without.message(), "Database error: invalid type");
}

TEST(SqliteConversion, JsonErrorFromTheReader) {
    auto parsed = core::json::parse("[1, }");
    ASSERT_FALSE(parsed.has_value());
    auto e = db::map_sqlite_error(db::json_error_to_sqlite(parsed.error()));
    EXPECT_EQ(e.message(), "Database error: " + parsed.error().message + " at line 1 column " +
                               std::to_string(parsed.error().column));
}

}  // namespace
