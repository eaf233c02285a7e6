// Tests of the order model and store on real SQLite files: the enumeration parsers and the
// status machine, line totals and input rules, the stored address JSON and row mappings with
// their exact failure texts, creation with reservations and automatic backorders, the reads,
// line editing, the update with its ship and cancel side effects, the event facade and the
// batch operations.
#include "db/repos/sales/orders.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/models/sales/order.hpp"
#include "db/backend.hpp"
#include "db/pool.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "db/repos/sales/order_events.hpp"
#include "db/write.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::Address;
using velmora::core::BatchErrorCode;
using velmora::core::CommerceError;
using velmora::core::CreateInventoryItem;
using velmora::core::CreateOrder;
using velmora::core::CreateOrderItem;
using velmora::core::FulfillmentStatus;
using velmora::core::Order;
using velmora::core::OrderFilter;
using velmora::core::OrderStatus;
using velmora::core::PaymentStatus;
using velmora::core::Timestamp;
using velmora::core::UpdateOrder;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::OrderRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// The parse result is dereferenced without a check, so pass literals that are valid decimals. The
// number of decimal places in the text matters: totals are compared as text below, where 2 x "10"
// must give "20" and 2 x "1.5" must give "3.0".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Turns a result into one comparable string. Success becomes the marker "<success>", so an
// EXPECT_EQ against an expected message also fails when the call unexpectedly succeeds, and a
// table row can demand acceptance by naming the marker, as DiscountEqualSubtotal does.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// A valid order line to start from. The product id is new on each call, so two lines of one SKU
// still differ in product. With the default price of 10, a line of quantity 5 totals 50. Discount
// and tax are left absent, which creation turns into zero.
CreateOrderItem line(std::string sku, std::int32_t quantity, std::string_view price = "10") {
    return CreateOrderItem{.product_id = Uuid::new_v4(),
                           .variant_id = std::nullopt,
                           .sku = std::move(sku),
                           .name = "Widget",
                           .quantity = quantity,
                           .unit_price = dec(price),
                           .discount = std::nullopt,
                           .tax_amount = std::nullopt};
}

// An address that passes the creation rules, with line2 absent as the one optional part left out.
// Tests spoil a single field of it, so that a refusal can be traced to that field.
Address address() {
    return Address{.line1 = "1 Main St", .line2 = std::nullopt, .city = "Springfield", .state = "IL",
                   .postal_code = "62701", .country = "US"};
}

// ---------------------------------------------------------------------------
// Model: enumerations, status machine, rules

struct ParseCase {
    // Picks the parser in the test body. Any text other than "order" or "payment" falls through to
    // the fulfillment parser, so a misspelled kind is not reported as such.
    const char* kind;  // "order", "payment", "fulfillment"
    const char* input;
    const char* shown;  // text form of the parsed value, or nullptr when refused
};

class EnumParse : public ::testing::TestWithParam<ParseCase> {};

// The parsed value is turned back into its text form before it is compared, which lets one table
// serve three enumeration types and also shows which value an alias lands on: "CANCELED" must come
// back as "cancelled".
TEST_P(EnumParse, FoldsOnlyAsciiLettersAndTrimsNothing) {
    const ParseCase& c = GetParam();
    std::optional<std::string> shown;
    const std::string kind = c.kind;
    if (kind == "order") {
        if (auto v = velmora::core::parse_order_status(c.input)) shown = std::string(order_status_text(*v));
    } else if (kind == "payment") {
        if (auto v = velmora::core::parse_order_payment_status(c.input))
            shown = std::string(order_payment_status_text(*v));
    } else {
        if (auto v = velmora::core::parse_fulfillment_status(c.input)) shown = std::string(fulfillment_status_text(*v));
    }
    if (c.shown == nullptr) {
        EXPECT_FALSE(shown) << c.input;
    } else {
        // The expectation is wrapped in an optional so that a parse refused by mistake compares
        // unequal and is printed, instead of an empty optional being dereferenced.
        EXPECT_EQ(shown, std::optional<std::string>(c.shown)) << c.input;
    }
}

// The one-L spelling is an alias for order statuses alone; payment and fulfillment refuse it.
// Joined words such as "PARTIALLYPAID" are accepted, but a hyphen or a space between them is not.
// The full-width letter stands in a literal of its own because the "e" of "ending" is a
// hexadecimal digit and would otherwise be read as part of the last escape.
INSTANTIATE_TEST_SUITE_P(
    Orders, EnumParse,
    ::testing::Values(ParseCase{"order", "CANCELED", "cancelled"}, ParseCase{"order", "CanCelled", "cancelled"},
                      ParseCase{"order", "Refunded", "refunded"}, ParseCase{"order", " pending", nullptr},
                      ParseCase{"order", "pending ", nullptr}, ParseCase{"order", "", nullptr},
                      // A full-width "Ｐ" is not folded.
                      ParseCase{"order", "\xEF\xBC\xB0" "ending", nullptr},
                      ParseCase{"payment", "PARTIALLYPAID", "partially_paid"},
                      ParseCase{"payment", "partiallyRefunded", "partially_refunded"},
                      ParseCase{"payment", "partially-paid", nullptr}, ParseCase{"payment", "partially paid", nullptr},
                      ParseCase{"payment", "canceled", nullptr},
                      ParseCase{"fulfillment", "partiallyfulfilled", "partially_fulfilled"},
                      ParseCase{"fulfillment", "SHIPPED", "shipped"}, ParseCase{"fulfillment", "canceled", nullptr}));

// Repeating the present status is accepted in each row, but not with the same outcome: shipped to
// shipped is still Ship, cancelled to cancelled still Cancel and refunded to refunded still
// Refund, while the other four give plain Allowed. Code acting on these outcomes must therefore
// cope with a repeat.
TEST(OrderModel, TransitionTableFollowsTheStatusMachine) {
    // Rows: current status, columns: requested status, both in declaration order.
    // o ok, s ship, r refund, c cancel, I invalid transition, N cannot be cancelled.
    const char* table[7] = {
        "ooIIIcI",  // pending
        "IooIIcI",  // confirmed
        "IIosIcI",  // processing
        "IIIsoNI",  // shipped
        "IIIIoNr",  // delivered
        "IIIIIcI",  // cancelled
        "IIIIINr",  // refunded
    };
    using T = velmora::core::OrderTransition;
    // The indexes are cast straight to OrderStatus, so the 49 pairs are right only while the
    // enumeration declares its seven values in the order of the table's rows. A new or moved
    // status needs the table and both bounds changed together.
    for (int from = 0; from < 7; ++from) {
        for (int to = 0; to < 7; ++to) {
            const T got = velmora::core::order_transition(static_cast<OrderStatus>(from), static_cast<OrderStatus>(to));
            const char want = table[from][to];
            // Letters other than the five named here fall through to Invalid, so a mistyped cell
            // in the table reads as "I".
            const T expected = want == 'o'   ? T::Allowed
                               : want == 's' ? T::Ship
                               : want == 'r' ? T::Refund
                               : want == 'c' ? T::Cancel
                               : want == 'N' ? T::CannotCancel
                                             : T::Invalid;
            EXPECT_EQ(got, expected) << from << " -> " << to;
        }
    }
    // The two kinds of refusal have different texts: a general one naming both statuses, and one
    // for cancelling that names just the present status. Whether a refund is possible is a
    // separate question, answered from the payment status and not from the order status.
    EXPECT_EQ(error_text(velmora::core::check_order_transition(OrderStatus::Pending, OrderStatus::Processing)),
              "Invalid order status transition from pending to processing");
    EXPECT_EQ(error_text(velmora::core::check_order_transition(OrderStatus::Refunded, OrderStatus::Cancelled)),
              "Order cannot be cancelled in status: refunded");
    EXPECT_EQ(error_text(velmora::core::check_refundable(PaymentStatus::Pending)), "Order cannot be refunded: pending");
    EXPECT_TRUE(velmora::core::check_refundable(PaymentStatus::PartiallyRefunded));
}

// Amounts are held as text so that their decimal places survive up to the comparison; "3.0" and
// "3.00" are equal numbers but would be different results here.
struct TotalCase {
    std::int32_t quantity;
    const char* price;
    const char* discount;
    const char* tax;
    const char* total;
};

class LineTotal : public ::testing::TestWithParam<TotalCase> {};

// The total is quantity x price - discount + tax. It is rounded to two places, ties going to the
// even digit, when it has more than two; a total with fewer places is left as it is and not
// padded.
TEST_P(LineTotal, RoundsHalfEvenOnlyAboveTwoPlaces) {
    const TotalCase& c = GetParam();
    auto t = velmora::core::compute_line_total(c.quantity, dec(c.price), dec(c.discount), dec(c.tax));
    ASSERT_TRUE(t) << error_text(t);
    EXPECT_EQ(t->to_string(), c.total);
}

// First row: 3 x 19.99 = 59.97, less 5 is 54.97, plus 1.235 is 56.205, a tie that goes down to the
// even 56.20. Of the next two, 56.215 goes up to 56.22 and 56.225 goes down to 56.22, which tells
// half-even from half-up. In the last row the product is slightly over 10 with many places, so it
// is cut to "10.00", not "10".
INSTANTIATE_TEST_SUITE_P(Orders, LineTotal,
                         ::testing::Values(TotalCase{3, "19.99", "5", "1.235", "56.20"},
                                           TotalCase{1, "56.215", "0", "0", "56.22"},
                                           TotalCase{1, "56.225", "0", "0", "56.22"},
                                           TotalCase{2, "10", "0", "0", "20"},
                                           TotalCase{2, "1.5", "0", "0", "3.0"},
                                           TotalCase{100, "0.1000000000000000055511151231", "0", "0", "10.00"}));

TEST(OrderModel, LineTotalOverflowIsAnOrdinaryError) {
    // The price is 2^96 - 1, the largest coefficient that fits in 96 bits, so multiplying it by
    // 1000 cannot be represented. The overflow has to come back as an error in the result, with a
    // message of the validation kind.
    auto t = velmora::core::compute_line_total(1000, dec("79228162514264337593543950335"), Decimal(), Decimal());
    EXPECT_EQ(error_text(t), "Validation error: Order amount exceeds the supported decimal range");
}

struct RuleCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Spoils an order that is otherwise valid. The order has one line, so changes may index
    // items[0] directly.
    std::function<void(CreateOrder&)> change;
    const char* message;
};

class CreationRules : public ::testing::TestWithParam<RuleCase> {};

// The starting order satisfies the rules, with a subtotal of 2 x 10 = 20, so what the change does
// is the sole cause of the message. The discount rows lean on that subtotal: 20.01 is refused,
// while 20.00 equals it and passes.
TEST_P(CreationRules, FirstFailedRuleInOrder) {
    CreateOrder input{.customer_id = Uuid::new_v4(), .items = {line("SKU-1", 2)}};
    GetParam().change(input);
    EXPECT_EQ(error_text(velmora::core::validate_create_order(input)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CreationRules,
    ::testing::Values(
        RuleCase{"NilCustomerBeforeEmptyItems",
                 [](CreateOrder& o) {
                     // Breaks two rules at once, which fixes their order: the nil customer has to
                     // be reported, not the missing items.
                     o.customer_id = Uuid::nil();
                     o.items.clear();
                 },
                 "Invalid input: order.customer_id - cannot be nil"},
        RuleCase{"EmptyItems", [](CreateOrder& o) { o.items.clear(); },
                 "Validation error: Order must have at least one item"},
        RuleCase{"NilProduct", [](CreateOrder& o) { o.items[0].product_id = Uuid::nil(); },
                 "Invalid input: order_item.product_id - cannot be nil"},
        RuleCase{"NilVariant", [](CreateOrder& o) { o.items[0].variant_id = Uuid::nil(); },
                 "Invalid input: order_item.variant_id - cannot be nil"},
        RuleCase{"BadSku", [](CreateOrder& o) { o.items[0].sku = "A B"; },
                 "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores"},
        RuleCase{"BlankName", [](CreateOrder& o) { o.items[0].name = "  "; },
                 "Invalid input: order_item.name - cannot be empty"},
        RuleCase{"ZeroQuantity", [](CreateOrder& o) { o.items[0].quantity = 0; },
                 "Invalid input: order_item.quantity - must be greater than zero"},
        RuleCase{"NegativePrice", [](CreateOrder& o) { o.items[0].unit_price = dec("-1"); },
                 "Validation error: Price cannot be negative"},
        RuleCase{"NegativeTax", [](CreateOrder& o) { o.items[0].tax_amount = dec("-0.01"); },
                 "Validation error: Price cannot be negative"},
        RuleCase{"DiscountOverSubtotal", [](CreateOrder& o) { o.items[0].discount = dec("20.01"); },
                 "Validation error: Order item discount cannot exceed subtotal"},
        RuleCase{"DiscountEqualSubtotal", [](CreateOrder& o) { o.items[0].discount = dec("20.00"); }, "<success>"},
        RuleCase{"BlankLine2",
                 [](CreateOrder& o) {
                     // An absent line2 is fine, but one that is present and blank is refused, so
                     // the address is set first and then given a blank second line.
                     o.shipping_address = address();
                     o.shipping_address->line2 = " ";
                 },
                 "Invalid input: order.shipping_address.line2 - cannot be empty"},
        RuleCase{"LongBillingCountry",
                 [](CreateOrder& o) {
                     o.billing_address = address();
                     // One character over the limit of 64. The message must name the billing
                     // address, since the same rules serve both addresses with a different field
                     // path.
                     o.billing_address->country = std::string(65, 'x');
                 },
                 "Invalid input: order.billing_address.country - cannot exceed 64 characters"},
        RuleCase{"ShortPostalCode",
                 [](CreateOrder& o) {
                     o.shipping_address = address();
                     // One character below the minimum of 3. Unlike the other address rules here,
                     // this message does not say which of the two addresses was wrong.
                     o.shipping_address->postal_code = "12";
                 },
                 "Validation error: Postal code must be at least 3 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last eight characters are a counter in hexadecimal, so two numbers made in a row must differ
// by exactly one even when the clock part is the same. This holds as long as nothing else in the
// process makes an order number between the two calls.
TEST(OrderModel, OrderNumbersCarryTheClockAndAProcessCounter) {
    const std::regex form("ORD-[0-9]+-[0-9]{6}-[0-9A-F]{8}");
    const std::string a = velmora::core::generate_order_number();
    const std::string b = velmora::core::generate_order_number();
    ASSERT_TRUE(std::regex_match(a, form)) << a;
    ASSERT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_EQ(std::stoul(b.substr(b.size() - 8), nullptr, 16), std::stoul(a.substr(a.size() - 8), nullptr, 16) + 1);
}

// The text is compared whole, so the order of the keys is part of the stored format, and absent
// parts are written as null and not left out. Here line2 was absent from the start and state is
// cleared by the test.
TEST(OrderModel, AddressJsonHasFixedKeysAndNulls) {
    Address a = address();
    a.state.reset();
    EXPECT_EQ(velmora::core::address_to_json(a),
              R"({"line1":"1 Main St","line2":null,"city":"Springfield","state":null,"postal_code":"62701","country":"US"})");
}

// ---------------------------------------------------------------------------
// Column readers

struct AddressCase {
    const char* name;
    // An absent value stands for SQL NULL in the column.
    std::optional<std::string> stored;
    const char* outcome;  // "none", "ok", or the whole failure text
};

class AddressColumn : public ::testing::TestWithParam<AddressCase> {};

// Just the kind of outcome is compared: "ok" says that an address came back, not what it holds. A
// failure is passed through map_sqlite_error first, so the expected texts are those a caller of
// the repository would see.
TEST_P(AddressColumn, ReadsStrictly) {
    const AddressCase& c = GetParam();
    std::optional<std::string_view> text;
    // The view points into the test parameter, which outlives the parse call.
    if (c.stored) text = *c.stored;
    auto r = velmora::db::parse_address_column(text, "order", "shipping_address");
    const std::string outcome = !r ? velmora::db::map_sqlite_error(r.error()).message() : (*r ? "ok" : "none");
    EXPECT_EQ(outcome, c.outcome);
}

// The columns show where reading stopped. A missing field is noticed at the closing brace, so
// NoLine1 reports column 47, the length of its text. A repeated key is noticed at the end of its
// second name: 1 brace + 11 for the first pair + 1 comma + 7 for the name = 20. The "..." follows
// the echoed text even when nothing was cut, as in 'null...'. Unknown keys are ignored, and an
// array of the six fields in order is accepted in place of an object.
INSTANTIATE_TEST_SUITE_P(
    Orders, AddressColumn,
    ::testing::Values(
        AddressCase{"Null", std::nullopt, "none"}, AddressCase{"Empty", std::string(), "none"},
        AddressCase{"ExtraKey",
                    std::string(R"({"line1":"a","city":"b","postal_code":"123","country":"US","floor":3})"), "ok"},
        AddressCase{"Array", std::string(R"(["a",null,"b",null,"123","US"])"), "ok"},
        AddressCase{"JsonNull", std::string("null"),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: 'null...' - invalid type: null, expected struct Address at line 1 "
                    "column 4"},
        AddressCase{"NoLine1", std::string(R"({"city":"b","postal_code":"123","country":"US"})"),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: '{\"city\":\"b\",\"postal_code\":\"123\",\"country\":\"US\"}...' - "
                    "missing field `line1` at line 1 column 47"},
        AddressCase{"NoCity", std::string(R"({"line1":"a","postal_code":"123","country":"US"})"),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: '{\"line1\":\"a\",\"postal_code\":\"123\",\"country\":\"US\"}...' - "
                    "missing field `city` at line 1 column 48"},
        AddressCase{"RepeatedKey",
                    std::string(R"({"line1":"a","line1":"b","city":"b","postal_code":"123","country":"US"})"),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: '{\"line1\":\"a\",\"line1\":\"b\",\"city\":\"b\",\"postal_code\":...' - "
                    "duplicate field `line1` at line 1 column 20"},
        // 60 bytes: only the first 50 are echoed.
        AddressCase{"LongGarbage", std::string(60, 'x'),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' - expected "
                    "value at line 1 column 1"},
        AddressCase{"ShortGarbage", std::string("{not json}"),
                    "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                    "order.shipping_address: '{not json}...' - key must be a string at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Store fixture

class OrdersTest : public ::testing::Test {
protected:
    // The order matters: opening the pool is what brings the schema into the file, so the raw
    // connection and the first customer insert come after it. The pool has 3 connections, a number
    // that recompiles_and_statements repeats.
    void SetUp() override {
        auto config = velmora::testing::test_config(dir_.file("orders.db"), 3);
        pool_ = velmora::testing::open_or_fail(config);
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        inventory_.emplace(pool_);
        // A connection of its own beside the pool. Tests use it to plant rows the repository would
        // not write and to look at the tables without the repository's mapping; it sees what the
        // pool's connections have committed.
        auto raw = Connection::open(dir_.file("orders.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // Raw writes share the file with the pool's connections. With the timeout, SQLite waits up
        // to five seconds for a lock before it reports the database as busy.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
        customer_ = add_customer("a@example.com");
    }

    const OrderRepository& repo() { return *repo_; }

    // Orders refer to customers through a foreign key, so a customer must exist before an order
    // can be made for it. The email is pasted into the SQL text and must not contain a quote.
    Uuid add_customer(const std::string& email) {
        const Uuid id = Uuid::new_v4();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + id.to_string() + "', '" + email +
             "', 'A', 'B')");
        return id;
    }

    // First column of the first row as text. It does not fail the test itself: NULL, a missing row
    // and an SQL error each come back as a distinct text, so the comparison at the caller fails
    // and shows what happened.
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        if (!r) return r.error().kind() == velmora::db::SqliteFailure::Kind::NoRows ? "<no row>" : r.error().text();
        return *r;
    }
    // First column of each row, in the order the query gives them, so a query whose result is
    // compared as a list needs an ORDER BY. An error fails the test and yields an empty list.
    std::vector<std::string> column(const std::string& sql) {
        auto r = raw_.query_map(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        EXPECT_TRUE(r) << sql;
        return r ? *r : std::vector<std::string>{};
    }
    // A failed assertion returns from this function but not from its caller, so the test body goes
    // on after a failed statement, already marked as failed.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql << ": " << raw_.error_message(); }
    // If the count cannot be read, value() returns an error text, std::stoi throws on it and
    // GoogleTest reports the exception as a failure.
    int rows(const std::string& table) { return std::stoi(value("SELECT COUNT(*) FROM " + table)); }

    // An inventory item with `quantity` available at location 1.
    std::int64_t stock(const std::string& sku, const std::string& quantity) {
        // Creating an item with a quantity also gives it a balance at location 1, even for "0". A
        // SKU stocked with "0" is therefore a tracked one whose orders are backordered, unlike a
        // SKU without an item, for which nothing is reserved or backordered. On failure the id is
        // -1, which matches no balance row.
        CreateInventoryItem input{.sku = sku, .name = "Item " + sku};
        input.initial_quantity = dec(quantity);
        auto item = inventory_->create_item(input);
        EXPECT_TRUE(item) << error_text(item);
        return item ? item->id : -1;
    }
    // Gives "allocated/available", such as "3/7" for ten pieces of which three are reserved.
    std::string balance(std::int64_t item_id, int location = 1) {
        return value("SELECT quantity_allocated || '/' || quantity_available FROM inventory_balances WHERE item_id = " +
                     std::to_string(item_id) + " AND location_id = " + std::to_string(location));
    }
    // "quantity:status" of the order's reservations, oldest first.
    std::vector<std::string> reservations(const Order& o) {
        // Reservations of one order can share their created_at, so rowid breaks the tie and keeps
        // the order in which they were inserted.
        return column("SELECT quantity || ':' || status FROM inventory_reservations WHERE reference_type = 'order' "
                      "AND reference_id = '" + o.id.to_string() + "' ORDER BY created_at, rowid");
    }
    // "ordered/fulfilled/remaining:status:priority" of the order's backorders.
    std::vector<std::string> backorders(const Order& o) {
        return column("SELECT quantity_ordered || '/' || quantity_fulfilled || '/' || quantity_remaining || ':' || "
                      "status || ':' || priority FROM backorders WHERE order_id = '" + o.id.to_string() +
                      "' ORDER BY created_at, rowid");
    }

    CreateOrder order_of(std::vector<CreateOrderItem> items) {
        return CreateOrder{.customer_id = customer_, .items = std::move(items)};
    }
    // A failure marks the test as failed and yields an empty Order, so that tests can use the
    // result without checking it.
    Order create(std::vector<CreateOrderItem> items) {
        auto o = repo().create(order_of(std::move(items)));
        EXPECT_TRUE(o) << error_text(o);
        return o ? *o : Order{};
    }
    // Goes straight to the repository's full update, with its stock side effects but without the
    // event facade. The passed order supplies just its id; the stored status decides whether the
    // change is allowed, so an old copy of the order can be reused for several steps.
    Order set_status(const Order& o, OrderStatus status) {
        UpdateOrder u;
        u.status = status;
        auto r = repo().update(o.id, u);
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : Order{};
    }

    // Declared first and so destroyed last: the directory object outlives the pool and the raw
    // connection, whose database file lies in it.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    // The repositories are built from the pool, which is opened in SetUp, so they are held as
    // optionals and filled there.
    std::optional<OrderRepository> repo_;
    std::optional<velmora::db::InventoryRepository> inventory_;
    Connection raw_;
    Uuid customer_;
};

// ---------------------------------------------------------------------------
// Row mapping

TEST_F(OrdersTest, StoredRowsReadWithAliasesDefaultsAndLenientVariants) {
    // The values are planted with raw SQL because the repository writes none of these forms. An
    // alias of a status and a date without a zone are read, the latter as UTC. A broken variant id
    // reads as absent, while a broken product id, among the BadRows cases, fails the read.
    const Order o = create({line("SKU-1", 1)});
    exec("UPDATE orders SET status = 'CANCELED', created_at = '2024-05-01 12:00:00' WHERE id = '" + o.id.to_string() +
         "'");
    exec("UPDATE order_items SET variant_id = 'not-a-uuid' WHERE order_id = '" + o.id.to_string() + "'");
    auto got = repo().get(o.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->status, OrderStatus::Cancelled);
    EXPECT_EQ(velmora::core::format_rfc3339((*got)->created_at), "2024-05-01T12:00:00+00:00");
    ASSERT_EQ((*got)->items.size(), 1u);
    EXPECT_FALSE((*got)->items[0].variant_id);
}

struct BadRowCase {
    const char* name;
    const char* order_sql;  // SET clause on orders, or nullptr
    const char* item_sql;   // SET clause on order_items, or nullptr
    const char* message;
};

// Each case spoils the rows of a single order, then reads it both by id and through the list, and
// both ways must give the same text.
class BadRows : public OrdersTest, public ::testing::WithParamInterface<BadRowCase> {};

TEST_P(BadRows, FailTheWholeReadWithTheFirstBadColumn) {
    const BadRowCase& c = GetParam();
    const Order o = create({line("SKU-1", 1)});
    // There is no WHERE clause, which is fine because the database holds one order.
    if (c.order_sql) exec(std::string("UPDATE orders SET ") + c.order_sql);
    if (c.item_sql) exec(std::string("UPDATE order_items SET ") + c.item_sql);
    EXPECT_EQ(error_text(repo().get(o.id)), c.message);
    // One bad row fails the whole list; it is neither skipped nor returned in part.
    EXPECT_EQ(error_text(repo().list(OrderFilter{})), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BadRows,
    ::testing::Values(
        BadRowCase{"UnknownStatus", "status = 'archived'", nullptr,
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::order::OrderStatus for order.status: 'archived' - Matching variant not found"},
        BadRowCase{"UnknownFulfillment", "fulfillment_status = 'partially fulfilled'", nullptr,
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::order::FulfillmentStatus for order.fulfillment_status: 'partially "
                   "fulfilled' - Matching variant not found"},
        // The billing address is read before the customer id.
        BadRowCase{"AddressBeforeId", "billing_address = 'x', customer_id = 'x'", nullptr,
                   "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                   "order.billing_address: 'x...' - expected value at line 1 column 1"},
        BadRowCase{"BadItemProduct", nullptr, "product_id = '12345'",
                   "Database error: Conversion error from type Text at index: 0, Invalid UUID for "
                   "order_item.product_id: '12345' - invalid length: expected length 32 for simple format, found 5"},
        BadRowCase{"BadTotal", "total_amount = '1,5'", nullptr,
                   "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
                   "order.total_amount: '1,5' - Invalid decimal: unknown character"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Creation

TEST_F(OrdersTest, CreationStoresWhatItReturns) {
    // Line one is 3 x 19.99 - 5 + 1.235 = 56.205, rounded to 56.20. Line two is 2 x 10 = 20. The
    // order total is the sum of the rounded line totals, 76.20.
    CreateOrder input = order_of({line("SKU-1", 3, "19.99"), line("SKU-2", 2, "10")});
    input.items[0].discount = dec("5");
    input.items[0].tax_amount = dec("1.235");
    input.shipping_address = address();
    input.notes = "leave at door";
    auto o = repo().create(input);
    ASSERT_TRUE(o) << error_text(o);
    EXPECT_EQ(o->total_amount.to_string(), "76.20");
    // The input names no currency, so this is the default.
    EXPECT_EQ(o->currency.as_str(), "USD");
    EXPECT_EQ(o->version, 1);
    EXPECT_EQ(o->order_date, o->created_at);
    EXPECT_EQ(o->items[0].total.to_string(), "56.20");
    EXPECT_EQ(o->items[1].total.to_string(), "20");
    EXPECT_EQ(o->items[1].discount.to_string(), "0");
    auto stored = repo().get(o->id);
    ASSERT_TRUE(stored && *stored) << error_text(stored);
    // Compares the whole order, items included, so creation must not return anything the stored
    // columns would lose or change.
    EXPECT_EQ(**stored, *o);
    // An absent discount or tax is stored as 0, not as NULL.
    EXPECT_EQ(value("SELECT discount || '/' || tax_amount FROM order_items WHERE sku = 'SKU-2'"), "0/0");
    // No inventory item for either SKU: nothing reserved, nothing backordered.
    EXPECT_EQ(rows("inventory_reservations"), 0);
    EXPECT_EQ(rows("backorders"), 0);
}

TEST_F(OrdersTest, CreationReservesAvailableStockAndBackordersTheShortfall) {
    // Three situations in one order. PLENTY has 10 for 3, so all 3 are reserved and the balance
    // becomes 3/7. SHORT has 2 for 5, so 2 are reserved and 3 backordered. NONE has 0 for 4, so 4
    // are backordered and no empty reservation is written, which is why there are two reservations
    // for three lines.
    const std::int64_t plenty = stock("PLENTY", "10");
    const std::int64_t short_item = stock("SHORT", "2");
    const std::int64_t none = stock("NONE", "0");
    const Order o = create({line("PLENTY", 3), line("SHORT", 5), line("NONE", 4)});
    EXPECT_EQ(reservations(o), (std::vector<std::string>{"3:pending", "2:pending"}));
    EXPECT_EQ(balance(plenty), "3/7");
    EXPECT_EQ(balance(short_item), "2/0");
    EXPECT_EQ(balance(none), "0/0");
    EXPECT_EQ(backorders(o), (std::vector<std::string>{"3/0/3:pending:normal", "4/0/4:pending:normal"}));
    // The backorder must point at the order line that ran short, here the second one, and carry
    // the order's customer.
    EXPECT_EQ(value("SELECT order_line_id || '|' || customer_id || '|' || sku || '|' || notes FROM backorders "
                    "WHERE sku = 'SHORT'"),
              o.items[1].id.to_string() + "|" + customer_.to_string() + "|SHORT|Auto backorder: insufficient stock");
    EXPECT_TRUE(std::regex_match(value("SELECT backorder_number FROM backorders WHERE sku = 'SHORT'"),
                                 std::regex("BO-[0-9]{8}-[0-9A-F]{12}")));
}

// The recompilations so far of every statement cached on the pool's three connections, and how
// many statements that is. Every connection is held at once, so each one is looked at.
std::pair<std::int64_t, std::int64_t> recompiles_and_statements(const velmora::db::ConnectionPool& pool) {
    // Connections taken so far stay in this list, and thus out of the pool, until the function
    // returns. Without it the pool could hand out the same connection again, and the others would
    // go uncounted.
    std::vector<velmora::db::PooledConnection> held;
    std::int64_t reprepared = 0;
    std::int64_t statements = 0;
    // The count must match the pool size chosen in SetUp. No other code may be holding a
    // connection at this point.
    for (int i = 0; i < 3; ++i) {
        auto c = velmora::db::get_connection(pool);
        if (!c) {
            ADD_FAILURE() << c.error().message();
            break;
        }
        // Starting from a null statement, sqlite3_next_stmt walks the statements that are prepared
        // on this connection and not yet finalized.
        for (sqlite3_stmt* st = sqlite3_next_stmt(c->get().handle(), nullptr); st != nullptr;
             st = sqlite3_next_stmt(c->get().handle(), st)) {
            ++statements;
            // The last argument is the reset flag. With 0 the counter keeps running, so the
            // difference between two calls of this function is what happened in between.
            reprepared += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
        }
        held.push_back(std::move(*c));
    }
    return {reprepared, statements};
}

// Statements cached on a connection are compiled once: nothing a write frame runs may expire
// them, or every write would compile all its statements again.
TEST_F(OrdersTest, RepeatedCreationsNeverRecompileACachedStatement) {
    // The three SKUs drive different paths. PLENTY covers 40 x 2 = 80 pieces throughout, SCARCE is
    // enough for the first five orders and is backordered in the other 35, and UNTRACKED has no
    // inventory item.
    stock("PLENTY", "1000");
    stock("SCARCE", "5");
    const auto [before, statements_before] = recompiles_and_statements(pool_);
    for (int i = 0; i < 40; ++i) create({line("PLENTY", 2), line("SCARCE", 1), line("UNTRACKED", 1)});
    const auto [after, statements_after] = recompiles_and_statements(pool_);
    // Guards against an empty proof: the creations must have left new statements in the caches,
    // otherwise a recompile count of zero would say nothing.
    EXPECT_GT(statements_after, statements_before);
    EXPECT_EQ(after - before, 0);
    EXPECT_EQ(rows("backorders"), 35);
}

// Five on hand, two of them held by another reservation: an order of five sees the hold's
// quantity as available exactly when the hold has expired.
struct HoldCase {
    const char* name;
    std::optional<std::int64_t> hold_expires_in;  // seconds; negative is already past
    std::vector<std::string> order_reservations;
    std::vector<std::string> order_backorders;
    const char* hold_status_after;
};

class HeldStock : public OrdersTest, public ::testing::WithParamInterface<HoldCase> {};

// With the hold expired, its 2 pieces come back first and the order reserves 5. With the hold
// alive, 3 are left, so 3 are reserved and 2 backordered. In both cases all five end up allocated,
// as 5 + 0 or 3 + 2, so the balance is 5/0 and the hold's own status is what tells the cases
// apart.
TEST_P(HeldStock, ExpiredHoldsAreReleasedBeforeTheAvailabilityIsSummed) {
    const HoldCase& c = GetParam();
    const std::int64_t item = stock("SKU-1", "5");
    // A negative expiry is accepted here and makes a hold that is already past its time but still
    // marked as pending, which is the state the order creation has to clear up.
    auto hold = inventory_->reserve(velmora::core::ReserveStockInput{.sku = "SKU-1",
                                                                     .location_id = std::nullopt,
                                                                     .quantity = dec("2"),
                                                                     .reference_type = "cart",
                                                                     .reference_id = "C-1",
                                                                     .expires_in_seconds = c.hold_expires_in});
    ASSERT_TRUE(hold) << error_text(hold);
    const Order o = create({line("SKU-1", 5)});
    EXPECT_EQ(reservations(o), c.order_reservations);
    EXPECT_EQ(backorders(o), c.order_backorders);
    EXPECT_EQ(value("SELECT status FROM inventory_reservations WHERE id = '" + hold->id.to_string() + "'"),
              c.hold_status_after);
    EXPECT_EQ(balance(item), "5/0");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, HeldStock,
    ::testing::Values(HoldCase{"Expired", -60, {"5:pending"}, {}, "expired"},
                      HoldCase{"Unexpired", 3600, {"3:pending"}, {"2/0/2:pending:normal"}, "pending"},
                      HoldCase{"NeverExpires", std::nullopt, {"3:pending"}, {"2/0/2:pending:normal"}, "pending"}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_F(OrdersTest, TwoLinesOfOneSkuSeeWhatTheFirstLeft) {
    // Four on hand: the first line takes 3, so the second finds 1, reserves it and backorders 2.
    // Had availability been summed once for the whole order, both lines would have counted on the
    // same pieces.
    const std::int64_t item = stock("SKU-1", "4");
    const Order o = create({line("SKU-1", 3), line("SKU-1", 3)});
    EXPECT_EQ(reservations(o), (std::vector<std::string>{"3:pending", "1:pending"}));
    EXPECT_EQ(backorders(o), (std::vector<std::string>{"2/0/2:pending:normal"}));
    EXPECT_EQ(value("SELECT order_line_id FROM backorders"), o.items[1].id.to_string());
    EXPECT_EQ(balance(item), "4/0");
}

TEST_F(OrdersTest, StockElsewhereThanLocationOneIsBackordered) {
    exec("INSERT INTO inventory_locations (id, name, code) VALUES (2, 'Second', 'L2')");
    // The item has a balance of zero at location 1 and five pieces at location 2. Creation counts
    // location 1 alone, so the order is backordered in full and the other balance stays untouched.
    const std::int64_t item = stock("SKU-1", "0");
    exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
         "quantity_available, updated_at) VALUES (" + std::to_string(item) + ", 2, '5', '0', '5', '2024-01-01')");
    const Order o = create({line("SKU-1", 3)});
    EXPECT_TRUE(reservations(o).empty());
    EXPECT_EQ(backorders(o), (std::vector<std::string>{"3/0/3:pending:normal"}));
    EXPECT_EQ(balance(item, 2), "0/5");
}

TEST_F(OrdersTest, FailedCreationsLeaveNothingBehind) {
    // No balance row at location 1 at all: the reservation fails the creation.
    exec("INSERT INTO inventory_locations (id, name, code) VALUES (2, 'Second', 'L2')");
    // Inserted by hand because creating the item through the repository would add a balance at
    // location 1. This differs from the test before, where that balance exists and is zero: a zero
    // is a shortfall, a missing row is an error.
    exec("INSERT INTO inventory_items (sku, name, created_at, updated_at) VALUES ('ELSEWHERE', 'x', "
         "'2024-01-01 00:00:00', '2024-01-01 00:00:00')");
    // Gives a balance to every item in the table, so it has to run before SKU-1 is stocked below.
    exec("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
         "quantity_available, updated_at) SELECT id, 2, '5', '0', '5', 'now' FROM inventory_items");
    EXPECT_EQ(error_text(repo().create(order_of({line("ELSEWHERE", 1)}))), "Record not found");

    stock("SKU-1", "10");
    // The order passes the input rules, since the customer id is not nil; it is the database's
    // foreign key that refuses it. SKU-1 is in stock, so the checks below would reveal a
    // reservation that outlived the failure.
    CreateOrder unknown_customer = order_of({line("SKU-1", 2), line("SKU-2", 1)});
    unknown_customer.customer_id = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().create(unknown_customer)), "Validation error: FOREIGN KEY constraint failed");

    EXPECT_EQ(rows("orders"), 0);
    EXPECT_EQ(rows("order_items"), 0);
    EXPECT_EQ(rows("inventory_reservations"), 0);
    EXPECT_EQ(rows("backorders"), 0);
    EXPECT_EQ(value("SELECT quantity_allocated FROM inventory_balances b JOIN inventory_items i ON i.id = b.item_id "
                    "WHERE i.sku = 'SKU-1'"),
              "0");
}

TEST_F(OrdersTest, SkusAreLookedUpAsStored) {
    // The padded SKU passes validation and is stored with its spaces. It does not match the item
    // SKU-1, so the line counts as untracked: nothing is reserved or backordered although ten
    // pieces are there.
    stock("SKU-1", "10");
    const Order o = create({line(" SKU-1 ", 2)});
    EXPECT_EQ(value("SELECT sku FROM order_items"), " SKU-1 ");
    EXPECT_TRUE(reservations(o).empty());
    EXPECT_TRUE(backorders(o).empty());
}

TEST_F(OrdersTest, CartModeMakesOneOrderPerCart) {
    // The cart is the key that makes checkout repeatable: a second creation for it returns the
    // order made by the first. With one piece in stock for a quantity of 2, a repeated run would
    // show up as an extra reservation or backorder row.
    const Uuid cart = Uuid::new_v4();
    exec("INSERT INTO carts (id, cart_number, created_at, updated_at) VALUES ('" + cart.to_string() +
         "', 'C-1', 'now', 'now')");
    stock("SKU-1", "1");
    const CreateOrder input = order_of({line("SKU-1", 2)});
    // create_order_in_tx works on a connection that is already inside a transaction, so
    // write_transaction is wrapped around it here. The flag turns on cart mode, in which a missing
    // cart id is refused.
    auto in_cart_mode = [&](std::optional<Uuid> id) {
        return velmora::db::write_transaction(
            pool_, [&](Connection& c) { return velmora::db::create_order_in_tx(c, id, true, input); });
    };
    auto first = in_cart_mode(cart);
    ASSERT_TRUE(first) << error_text(first);
    auto second = in_cart_mode(cart);
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->order_number, first->order_number);
    EXPECT_EQ(second->items, first->items);
    EXPECT_EQ(rows("orders"), 1);
    EXPECT_EQ(rows("inventory_reservations"), 1);
    EXPECT_EQ(rows("backorders"), 1);
    EXPECT_EQ(error_text(in_cart_mode(std::nullopt)), "Validation error: cart_id is required for cart checkout");
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(OrdersTest, ListPagesNewestFirstAndLoadsItemsAcrossChunks) {
    // 1001 orders of one line each, order_date i seconds after a base; the last two share it.
    exec("BEGIN");
    for (int i = 0; i < 1001; ++i) {
        const std::string id = Uuid::new_v4().to_string();
        // Order 1000 repeats second 999, which gives the newest two orders the same date,
        // 00:16:39, and makes the tie-break visible at the top of the list.
        const int second = i == 1000 ? 999 : i;
        char date[40];
        std::snprintf(date, sizeof date, "2024-01-01T%02d:%02d:%02d+00:00", second / 3600, second / 60 % 60,
                      second % 60);
        exec("INSERT INTO orders (id, order_number, customer_id, order_date, total_amount, created_at, updated_at) "
             "VALUES ('" + id + "', 'N" + std::to_string(i) + "', '" + customer_.to_string() + "', '" + date +
             "', '1', '" + date + "', '" + date + "')");
        exec("INSERT INTO order_items (id, order_id, product_id, sku, name, quantity, unit_price, total) VALUES ('" +
             Uuid::new_v4().to_string() + "', '" + id + "', '" + Uuid::new_v4().to_string() +
             "', 'S', 'n', 1, '1', '1')");
    }
    // The rows must be committed before the repository reads, because its connections do not see
    // an open transaction of the raw one. The shared transaction also spares 2002 inserts a commit
    // of their own.
    exec("COMMIT");

    OrderFilter all;
    // Above the cap: the page is cut to 1000 although 1001 orders exist. A filter without a limit
    // gets 500, and a limit of 0 gives an empty page, not the default one.
    all.limit = 5000;
    auto page = repo().list(all);
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 1000u);
    for (const Order& o : *page) ASSERT_EQ(o.items.size(), 1u) << o.order_number;
    // Ties on order_date go by descending id text.
    const Order& a = (*page)[0];
    const Order& b = (*page)[1];
    EXPECT_EQ(velmora::core::format_rfc3339(a.order_date), velmora::core::format_rfc3339(b.order_date));
    EXPECT_GT(a.id.to_string(), b.id.to_string());

    auto default_page = repo().list(OrderFilter{});
    ASSERT_TRUE(default_page);
    EXPECT_EQ(default_page->size(), 500u);

    // A cursor on the first of the tied pair continues with the second; an offset beside it is ignored.
    OrderFilter after;
    // The cursor is the pair of order date and id, and the page starts strictly after it. The date
    // is taken as the stored text and not formatted again from the parsed order.
    after.cursor = velmora::core::OrderCursor{.order_date = value("SELECT order_date FROM orders WHERE id = '" +
                                                                  a.id.to_string() + "'"),
                                              .id = a.id.to_string()};
    after.offset = 7;
    after.limit = 2;
    auto next = repo().list(after);
    ASSERT_TRUE(next) << error_text(next);
    ASSERT_EQ(next->size(), 2u);
    EXPECT_EQ((*next)[0].id, b.id);

    OrderFilter none;
    none.limit = 0;
    auto empty = repo().list(none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The count looks at neither cursor, offset nor limit: the same filter that lists two orders
    // counts 1001.
    auto count = repo().count(after);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1001);
}

TEST_F(OrdersTest, FiltersAndLookups) {
    const Uuid other = add_customer("b@example.com");
    const Order mine = create({line("SKU-1", 1)});
    CreateOrder theirs_input = order_of({line("SKU-1", 1)});
    theirs_input.customer_id = other;
    auto theirs = repo().create(theirs_input);
    ASSERT_TRUE(theirs);
    // Moves the other customer's order out of pending, so the status filter below has one match
    // left.
    set_status(*theirs, OrderStatus::Confirmed);

    OrderFilter by_customer;
    by_customer.customer_id = other;
    auto list = repo().list(by_customer);
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ((*list)[0].id, theirs->id);

    OrderFilter by_status;
    by_status.status = OrderStatus::Pending;
    // An error would read as -1, a count that cannot occur, so it fails the comparison.
    EXPECT_EQ(repo().count(by_status).value_or(-1), 1);

    // Both bounds include an order placed exactly at them.
    OrderFilter window;
    // The window is a single instant, so the order is found just because both ends are inclusive.
    // The other order was placed later and falls outside.
    window.from_date = mine.order_date;
    window.to_date = mine.order_date;
    auto at = repo().list(window);
    ASSERT_TRUE(at && at->size() == 1u);
    EXPECT_EQ((*at)[0].id, mine.id);

    auto by_number = repo().get_by_number(mine.order_number);
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->items.size(), 1u);
    std::string lower = mine.order_number;
    // The prefix becomes "oRD-", which must not be found: the lookup by number is case-sensitive.
    // Not found is a successful result holding an empty optional, here and for an unknown id, not
    // an error.
    lower[0] = 'o';
    EXPECT_FALSE(repo().get_by_number(lower).value());
    EXPECT_FALSE(repo().get(Uuid::new_v4()).value());
}

// ---------------------------------------------------------------------------
// Deletion and line editing

TEST_F(OrdersTest, DeletionRemovesOrderAndItemsUnlessAReturnRefersToIt) {
    // Deleting an order that is already gone succeeds, so the call can be repeated.
    const Order gone = create({line("SKU-1", 1)});
    ASSERT_TRUE(repo().delete_order(gone.id));
    ASSERT_TRUE(repo().delete_order(gone.id));
    EXPECT_FALSE(repo().get(gone.id).value());
    EXPECT_EQ(rows("order_items"), 0);

    // The return refers to the order, so the foreign key stops the deletion. The item row must
    // still be there as well: the order and its items go together or not at all.
    const Order kept = create({line("SKU-1", 1)});
    exec("INSERT INTO returns (id, order_id, customer_id, reason) VALUES ('" + Uuid::new_v4().to_string() + "', '" +
         kept.id.to_string() + "', '" + customer_.to_string() + "', 'defective')");
    EXPECT_EQ(error_text(repo().delete_order(kept.id)), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(rows("orders"), 1);
    EXPECT_EQ(rows("order_items"), 1);
}

TEST_F(OrdersTest, ItemEditsDeriveTheTotalAgainAndBumpTheVersion) {
    // The order total starts at 5. Adding 3 x 2.50 = 7.50 makes it 12.50 and moves the version
    // from 1 to 2.
    const Order o = create({line("SKU-1", 1, "5")});
    auto added = repo().add_item(o.id, line("SKU-2", 3, "2.50"));
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_EQ(added->total.to_string(), "7.50");
    EXPECT_EQ(added->discount.to_string(), "0");
    EXPECT_EQ(value("SELECT total_amount || '@' || version FROM orders"), "12.50@2");

    // An item of another order deletes nothing, yet the total is written again.
    ASSERT_TRUE(repo().remove_item(o.id, Uuid::new_v4()));
    EXPECT_EQ(value("SELECT total_amount || '@' || version FROM orders"), "12.50@3");
    // A stored total that is empty text is left out of the sum.
    exec("UPDATE order_items SET total = '' WHERE sku = 'SKU-1'");
    // Leaves SKU-1 as the only line, and its total was blanked above, so there is nothing to add
    // up and the order total becomes 0.
    ASSERT_TRUE(repo().remove_item(o.id, added->id));
    EXPECT_EQ(value("SELECT total_amount || '@' || version FROM orders"), "0@4");

    // The nil check comes before the lookup, which gives it a message of its own. For an unknown
    // order the call fails and must leave no stray item row.
    EXPECT_EQ(error_text(repo().add_item(Uuid::nil(), line("SKU-2", 1))), "Invalid input: order.id - cannot be nil");
    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().add_item(unknown, line("SKU-2", 1))), "Order not found: " + unknown.to_string());
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id = '" + unknown.to_string() + "'"), "0");
}

// ---------------------------------------------------------------------------
// Update and status machine

TEST_F(OrdersTest, UpdatesWriteOnlyPresentFieldsAndAlwaysBumpTheVersion) {
    const Order o = create({line("SKU-1", 1)});
    // Fields that are absent keep their stored value, here the status, while a present one is
    // written. The version counts calls that succeed, not changes: it goes from 1 to 2 with the
    // notes and to 3 with an update that carries nothing.
    UpdateOrder notes;
    notes.notes = "";
    auto r = repo().update(o.id, notes);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->notes, std::optional<std::string>(""));
    EXPECT_EQ(r->version, 2);
    EXPECT_EQ(r->status, OrderStatus::Pending);
    EXPECT_EQ(r->items.size(), 1u);
    auto empty = repo().update(o.id, UpdateOrder{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->version, 3);

    UpdateOrder addr;
    addr.billing_address = address();
    auto with_address = repo().update(o.id, addr);
    ASSERT_TRUE(with_address);
    EXPECT_EQ(with_address->billing_address, std::optional<Address>(address()));

    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().update(unknown, notes)), "Order not found: " + unknown.to_string());
}

// One order is walked along the whole chain, with a refused change tried at several stops.
// Refusals leave no trace in the version: creation gives 1, and the five accepted updates to
// confirmed, processing, shipped, delivered and refunded bring it to 6.
TEST_F(OrdersTest, RefusedChangesNameTheStatuses) {
    const Order o = create({line("SKU-1", 1)});
    UpdateOrder to_processing;
    to_processing.status = OrderStatus::Processing;
    EXPECT_EQ(error_text(repo().update(o.id, to_processing)),
              "Invalid order status transition from pending to processing");
    set_status(o, OrderStatus::Confirmed);
    set_status(o, OrderStatus::Processing);
    set_status(o, OrderStatus::Shipped);
    UpdateOrder refund;
    refund.status = OrderStatus::Refunded;
    EXPECT_EQ(error_text(repo().update(o.id, refund)), "Invalid order status transition from shipped to refunded");
    UpdateOrder cancel;
    cancel.status = OrderStatus::Cancelled;
    EXPECT_EQ(error_text(repo().update(o.id, cancel)), "Order cannot be cancelled in status: shipped");
    set_status(o, OrderStatus::Delivered);
    EXPECT_EQ(error_text(repo().update(o.id, refund)), "Order cannot be refunded: pending");
    // The refund check uses the payment status carried by the same update when there is one, not
    // just the stored one, which is still pending. The repository then keeps it as paid; setting
    // it to refunded is seen in the event facade's path below.
    refund.payment_status = PaymentStatus::Paid;
    auto refunded = repo().update(o.id, refund);
    ASSERT_TRUE(refunded) << error_text(refunded);
    EXPECT_EQ(refunded->status, OrderStatus::Refunded);
    EXPECT_EQ(refunded->payment_status, PaymentStatus::Paid);
    EXPECT_EQ(refunded->version, 6);
}

TEST_F(OrdersTest, CancelReleasesReservationsAndCancelsBackordersOnce) {
    const std::int64_t a = stock("A", "5");
    const std::int64_t b = stock("B", "1");
    const Order o = create({line("A", 2), line("B", 3)});
    // Copies the order's backorder into an allocation row by hand, to see that cancelling reaches
    // it. The fixed id works because there is exactly one backorder: B has 1 for 3, which leaves 2
    // short.
    exec("INSERT INTO backorder_allocations (id, backorder_id, sku, quantity, allocated_at) SELECT 'alloc', id, sku, "
         "'1', 'now' FROM backorders");
    const Order cancelled = set_status(o, OrderStatus::Cancelled);
    EXPECT_EQ(cancelled.version, 2);
    EXPECT_EQ(reservations(o), (std::vector<std::string>{"2:released", "1:released"}));
    EXPECT_EQ(balance(a), "0/5");
    EXPECT_EQ(balance(b), "0/1");
    EXPECT_EQ(backorders(o), (std::vector<std::string>{"2/0/2:cancelled:normal"}));
    EXPECT_EQ(value("SELECT status FROM backorder_allocations"), "released");

    // Cancelling again is accepted and still raises the version, but must not give the stock back
    // a second time; otherwise A would show more than its five pieces as available.
    const Order again = set_status(o, OrderStatus::Cancelled);
    EXPECT_EQ(again.version, 3);
    EXPECT_EQ(balance(a), "0/5");
    EXPECT_EQ(reservations(o), (std::vector<std::string>{"2:released", "1:released"}));
}

TEST_F(OrdersTest, ShippingConfirmsReservationsUnlessOneExpired) {
    stock("A", "5");
    stock("B", "5");
    // The normal course: shipping turns the pending reservations into confirmed ones. Confirmed
    // pieces still count as allocated, which the figure of 1 for A further down depends on.
    const Order fresh = create({line("A", 1), line("B", 1)});
    set_status(fresh, OrderStatus::Confirmed);
    set_status(fresh, OrderStatus::Processing);
    EXPECT_EQ(set_status(fresh, OrderStatus::Shipped).status, OrderStatus::Shipped);
    EXPECT_EQ(reservations(fresh), (std::vector<std::string>{"1:confirmed", "1:confirmed"}));

    const Order stale = create({line("A", 2)});
    set_status(stale, OrderStatus::Confirmed);
    const Order processing = set_status(stale, OrderStatus::Processing);
    const std::string past = velmora::core::format_rfc3339(Timestamp::now().plus_seconds(-1));
    // Makes the reservation one second overdue behind the repository's back, without touching its
    // status.
    exec("UPDATE inventory_reservations SET expires_at = '" + past + "' WHERE reference_id = '" +
         stale.id.to_string() + "'");
    const std::string reservation =
        value("SELECT id FROM inventory_reservations WHERE reference_id = '" + stale.id.to_string() + "'");
    UpdateOrder ship;
    ship.status = OrderStatus::Shipped;
    // The refusal still leaves something behind on purpose: the overdue reservation stays marked
    // as expired and its stock is given back, while the order keeps its status and version. For A
    // the allocation goes from 3 back to 1, the piece of the shipped order. Rolling back the
    // expiry together with the status change would break this.
    EXPECT_EQ(error_text(repo().update(stale.id, ship)), "Inventory reservation expired: " + reservation);
    EXPECT_EQ(reservations(stale), (std::vector<std::string>{"2:expired"}));
    EXPECT_EQ(value("SELECT quantity_allocated FROM inventory_balances b JOIN inventory_items i ON i.id = b.item_id "
                    "WHERE i.sku = 'A'"),
              "1");
    auto after = repo().get(stale.id);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->status, OrderStatus::Processing);
    EXPECT_EQ((*after)->version, processing.version);
}

TEST_F(OrdersTest, UnreadableStoredStatusFailsTheUpdate) {
    const Order o = create({line("SKU-1", 1)});
    exec("UPDATE orders SET payment_status = 'owed'");
    // The stored statuses are read before anything is written, so even an update without fields
    // fails. The text lacks the "Conversion error from type Text" part that the same kind of bad
    // value gives when an order is read.
    EXPECT_EQ(error_text(repo().update(o.id, UpdateOrder{})),
              "Database error: Invalid velmora_core::models::order::PaymentStatus for order.payment_status: 'owed' - "
              "Matching variant not found");
}

// ---------------------------------------------------------------------------
// The event facade

class OrderEventsTest : public OrdersTest {
protected:
    // The base fixture goes first because the backend is built on its pool. The receiver
    // subscribes before the test body runs, so what the test publishes reaches it.
    void SetUp() override {
        OrdersTest::SetUp();
        backend_.emplace(pool_);
        hub_ = velmora::events::make_event_hub(
            {}, velmora::events::EventHubOptions{.runtime = velmora::events::RuntimeChoice::Unavailable});
        receiver_.emplace(hub_->bus().subscribe());
    }

    // What the bus carried since the last call.
    std::vector<velmora::events::CommerceEvent> events() {
        // Drains without waiting, so it relies on events being on the bus by the time the facade
        // call returns. Events are moved out: a second call gives just what came since, and a bare
        // call serves to discard what earlier steps published.
        std::vector<velmora::events::CommerceEvent> out;
        while (auto e = receiver_->try_recv()) out.push_back(std::move(*e));
        return out;
    }
    std::vector<std::string> event_types() {
        // Drains the bus as well, so use either this or events() for one step, not both.
        std::vector<std::string> out;
        for (const auto& e : events()) out.emplace_back(velmora::events::event_type_name(e));
        return out;
    }
    // The way through the event facade, in contrast to set_status, which calls the repository and
    // publishes nothing here. The result is handed back unchecked so that refusals can be tested.
    velmora::core::Result<Order> status(const Order& o, OrderStatus s) {
        return velmora::db::update_order_status(*backend_, *hub_, o.id, s);
    }

    std::optional<velmora::db::SqliteBackend> backend_;
    std::shared_ptr<velmora::events::EventHub> hub_;
    std::optional<velmora::events::BusReceiver> receiver_;
};

TEST_F(OrderEventsTest, OneEventPerChangedStatusStampedWithUpdatedAt) {
    // Made through the repository and not the facade, so the bus is still empty and the
    // confirmation is the first event.
    const Order o = create({line("SKU-1", 1)});
    auto confirmed = status(o, OrderStatus::Confirmed);
    ASSERT_TRUE(confirmed) << error_text(confirmed);
    auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    const auto* changed = evs[0].get_if<velmora::events::OrderStatusChanged>();
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->from_status, velmora::events::OrderStatus::Pending);
    EXPECT_EQ(changed->to_status, velmora::events::OrderStatus::Confirmed);
    // The event carries the order's own update time, not a clock reading of its own, so the two
    // can be matched exactly.
    EXPECT_EQ(changed->timestamp, confirmed->updated_at);

    UpdateOrder notes;
    notes.notes = "customer called";
    ASSERT_TRUE(velmora::db::apply_order_update(*backend_, *hub_, o.id, notes));
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(status(o, OrderStatus::Cancelled));
    evs = events();
    // A cancellation publishes the status change first and the cancellation second. Its reason is
    // the notes text stored by the update before, since the call itself passes none.
    ASSERT_EQ(evs.size(), 2u);
    const auto* cancelled = evs[1].get_if<velmora::events::OrderCancelled>();
    ASSERT_NE(cancelled, nullptr);
    EXPECT_EQ(cancelled->reason, std::optional<std::string>("customer called"));

    // The call succeeds because cancelling twice is allowed, but the status did not change, so no
    // event follows.
    ASSERT_TRUE(status(o, OrderStatus::Cancelled));
    EXPECT_TRUE(events().empty());
    // A refused change publishes nothing.
    EXPECT_FALSE(status(o, OrderStatus::Pending));
    EXPECT_TRUE(events().empty());
}

TEST_F(OrderEventsTest, RefundSetsThePaymentStatusAndShippingATrackingNumber) {
    // Walks the order to delivered without ever setting a payment status. The repository alone
    // refuses a refund in that state; through the facade it succeeds and the payment status comes
    // back as refunded.
    const Order o = create({line("SKU-1", 1)});
    ASSERT_TRUE(status(o, OrderStatus::Confirmed));
    ASSERT_TRUE(status(o, OrderStatus::Processing));
    auto shipped = status(o, OrderStatus::Shipped);
    ASSERT_TRUE(shipped) << error_text(shipped);
    EXPECT_EQ(shipped->tracking_number, std::optional<std::string>("AUTO-" + o.id.to_string()));
    ASSERT_TRUE(status(o, OrderStatus::Delivered));
    // Throws away the events of the steps so far, so that the list below holds the refund's alone:
    // first the order status, then the payment status.
    events();
    auto refunded = status(o, OrderStatus::Refunded);
    ASSERT_TRUE(refunded) << error_text(refunded);
    EXPECT_EQ(refunded->payment_status, PaymentStatus::Refunded);
    EXPECT_EQ(event_types(), (std::vector<std::string>{"order_status_changed", "order_payment_status_changed"}));

    // An order that already has a tracking number keeps it.
    const Order other = create({line("SKU-1", 1)});
    ASSERT_TRUE(status(other, OrderStatus::Confirmed));
    ASSERT_TRUE(status(other, OrderStatus::Processing));
    UpdateOrder tracked;
    tracked.tracking_number = "1Z999";
    ASSERT_TRUE(repo().update(other.id, tracked));
    EXPECT_EQ(status(other, OrderStatus::Shipped)->tracking_number, std::optional<std::string>("1Z999"));

    const Uuid unknown = Uuid::new_v4();
    events();
    EXPECT_EQ(error_text(velmora::db::update_order_status(*backend_, *hub_, unknown, OrderStatus::Shipped)),
              "Order not found: " + unknown.to_string());
    EXPECT_TRUE(events().empty());
}

// The model and the events each have their own enumerations. Converting between them by number
// keeps its meaning as long as both declare the same values in the same order, which is checked
// here by text. The bounds are the numbers of values, so a value added to either side needs its
// loop extended.
TEST(OrderEventsEnums, OrderAndEventEnumerationsShareTheirOrder) {
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(order_status_text(static_cast<OrderStatus>(i)),
                  velmora::events::enum_text(static_cast<velmora::events::OrderStatus>(i)));
        EXPECT_EQ(order_payment_status_text(static_cast<PaymentStatus>(i)),
                  velmora::events::enum_text(static_cast<velmora::events::PaymentStatus>(i)));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fulfillment_status_text(static_cast<FulfillmentStatus>(i)),
                  velmora::events::enum_text(static_cast<velmora::events::FulfillmentStatus>(i)));
    }
}

// ---------------------------------------------------------------------------
// Batches

TEST_F(OrdersTest, EveryBatchRefusesMoreThanAThousandItemsAndAcceptsEmptyLists) {
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // One id repeated 1001 times is enough: duplicates are counted, not merged, before the size is
    // checked. The default-made orders would also fail validation for having no items, so getting
    // the size message shows that the size is looked at first.
    const std::vector<Uuid> ids(1001, Uuid::new_v4());
    std::vector<std::pair<Uuid, UpdateOrder>> updates(1001);
    EXPECT_EQ(error_text(repo().batch_create_orders(std::vector<CreateOrder>(1001))), refused);
    EXPECT_EQ(error_text(repo().batch_create_orders_atomic(std::vector<CreateOrder>(1001))), refused);
    EXPECT_EQ(error_text(repo().batch_update_orders(updates)), refused);
    EXPECT_EQ(error_text(repo().batch_update_orders_atomic(updates)), refused);
    EXPECT_EQ(error_text(repo().batch_delete_orders(ids)), refused);
    EXPECT_EQ(error_text(repo().batch_delete_orders_atomic(ids)), refused);
    EXPECT_EQ(error_text(repo().get_orders_by_ids(ids)), refused);

    EXPECT_EQ(repo().batch_create_orders({})->total, 0u);
    EXPECT_TRUE(repo().batch_create_orders_atomic({})->empty());
    EXPECT_EQ(repo().batch_update_orders({})->total, 0u);
    EXPECT_TRUE(repo().batch_update_orders_atomic({})->empty());
    EXPECT_EQ(repo().batch_delete_orders({})->total, 0u);
    EXPECT_TRUE(repo().batch_delete_orders_atomic({}));
    EXPECT_TRUE(repo().get_orders_by_ids({})->empty());

    // Exactly 1000 are accepted.
    EXPECT_TRUE(repo().get_orders_by_ids(std::vector<Uuid>(1000, Uuid::new_v4())));
}

TEST_F(OrdersTest, PerItemBatchCreationCollectsFailuresAndValidatesFirst) {
    // The stranger passes validation and fails at the database, so it is recorded under its index
    // 1 while the orders around it are stored. It has no id, because no order came of it. The
    // first order takes all 3 pieces and backorders 2.
    stock("SKU-1", "3");
    CreateOrder stranger = order_of({line("SKU-1", 1)});
    stranger.customer_id = Uuid::new_v4();
    auto r = repo().batch_create_orders({order_of({line("SKU-1", 5)}), stranger, order_of({line("SKU-2", 1)})});
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->total, 3u);
    EXPECT_EQ(r->success_count, 2u);
    ASSERT_EQ(r->failures.size(), 1u);
    EXPECT_EQ(r->failures[0].index, 1u);
    EXPECT_FALSE(r->failures[0].id);
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::Validation);
    EXPECT_EQ(r->failures[0].message, "Validation error: FOREIGN KEY constraint failed");
    // The first order got everything a single creation gets.
    EXPECT_EQ(reservations(r->successes[0]), (std::vector<std::string>{"3:pending"}));
    EXPECT_EQ(backorders(r->successes[0]), (std::vector<std::string>{"2/0/2:pending:normal"}));

    // An invalid input anywhere stops the call before any order is made.
    const int before = rows("orders");
    // Validation runs over the whole list before the first insert, so here the valid first order
    // is not made either and the call as a whole returns the error.
    auto invalid = repo().batch_create_orders({order_of({line("SKU-1", 1)}), order_of({})});
    EXPECT_EQ(error_text(invalid), "Validation error: Order must have at least one item");
    EXPECT_EQ(rows("orders"), before);
}

TEST_F(OrdersTest, AtomicBatchCreationReservesNothingAndStoresAllOrNone) {
    const std::int64_t item = stock("SKU-1", "3");
    // The atomic form skips the stock work that a single creation does: 5 are ordered with 3 on
    // hand, yet the balance stays 0/3 and no backorder appears.
    auto made = repo().batch_create_orders_atomic({order_of({line("SKU-1", 5)})});
    ASSERT_TRUE(made) << error_text(made);
    ASSERT_EQ(made->size(), 1u);
    EXPECT_EQ((*made)[0].currency.as_str(), "USD");
    EXPECT_EQ((*made)[0].total_amount.to_string(), "50");
    EXPECT_EQ(**repo().get((*made)[0].id), (*made)[0]);
    EXPECT_EQ(balance(item), "0/3");
    EXPECT_EQ(rows("backorders"), 0);

    // The bad order is last, after two valid ones, and still nothing of this batch is stored; the
    // one order counted is from the batch before.
    auto refused = repo().batch_create_orders_atomic(
        {order_of({line("SKU-1", 1)}), order_of({line("SKU-1", 1)}), order_of({})});
    EXPECT_EQ(error_text(refused), "Validation error: Order must have at least one item");
    EXPECT_EQ(rows("orders"), 1);
}

TEST_F(OrdersTest, AtomicBatchUpdateAppliesTheMachineWithoutSideEffects) {
    stock("SKU-1", "5");
    const Order a = create({line("SKU-1", 1)});
    const Order b = create({line("SKU-1", 1)});

    // The first change is valid and the second is not. That a still has version 1 afterwards shows
    // that the first was undone with it.
    std::vector<std::pair<Uuid, UpdateOrder>> bad(2);
    bad[0] = {a.id, UpdateOrder{.status = OrderStatus::Confirmed}};
    bad[1] = {b.id, UpdateOrder{.status = OrderStatus::Shipped}};
    EXPECT_EQ(error_text(repo().batch_update_orders_atomic(bad)),
              "Invalid order status transition from pending to shipped");
    EXPECT_EQ(repo().get(a.id).value()->version, 1);

    // The same order may appear more than once, and its changes build on each other: processing is
    // allowed because the entry before it confirmed the order. The result has one entry per
    // change, each as it stood after that change, so the versions are 2 and 3.
    std::vector<std::pair<Uuid, UpdateOrder>> twice(3);
    twice[0] = {a.id, UpdateOrder{.status = OrderStatus::Confirmed}};
    twice[1] = {a.id, UpdateOrder{.status = OrderStatus::Processing}};
    twice[2] = {b.id, UpdateOrder{.status = OrderStatus::Cancelled}};
    auto done = repo().batch_update_orders_atomic(twice);
    ASSERT_TRUE(done) << error_text(done);
    ASSERT_EQ(done->size(), 3u);
    EXPECT_EQ((*done)[0].status, OrderStatus::Confirmed);
    EXPECT_EQ((*done)[0].version, 2);
    EXPECT_EQ((*done)[1].status, OrderStatus::Processing);
    EXPECT_EQ((*done)[1].version, 3);
    EXPECT_EQ((*done)[1].items.size(), 1u);
    EXPECT_EQ((*done)[0].items.size(), 1u);
    // Cancelled without releasing anything.
    EXPECT_EQ(reservations(b), (std::vector<std::string>{"1:pending"}));

    const Uuid unknown = Uuid::new_v4();
    std::vector<std::pair<Uuid, UpdateOrder>> missing(1);
    missing[0] = {unknown, UpdateOrder{}};
    EXPECT_EQ(error_text(repo().batch_update_orders_atomic(missing)), "Order not found: " + unknown.to_string());

    // The per-item form runs the full update, side effects included.
    std::vector<std::pair<Uuid, UpdateOrder>> per_item(2);
    // Per item, an unknown order becomes a recorded failure with its id, and the next entry still
    // runs. Order a is in processing by now and can be cancelled, which releases its reservation,
    // unlike the atomic cancellation of b above.
    per_item[0] = {unknown, UpdateOrder{}};
    per_item[1] = {a.id, UpdateOrder{.status = OrderStatus::Cancelled}};
    auto r = repo().batch_update_orders(per_item);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->success_count, 1u);
    ASSERT_EQ(r->failures.size(), 1u);
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::NotFound);
    EXPECT_EQ(r->failures[0].id, std::optional<std::string>(unknown.to_string()));
    EXPECT_EQ(reservations(a), (std::vector<std::string>{"1:released"}));
}

TEST_F(OrdersTest, BatchDeletionAndLookupByIds) {
    const Order a = create({line("SKU-1", 1)});
    const Order b = create({line("SKU-1", 1), line("SKU-2", 1)});
    // Repeated ids give one order and unknown ids are left out without an error, so four ids find
    // two orders. The check below does not assume an order of the results.
    auto found = repo().get_orders_by_ids({a.id, Uuid::new_v4(), a.id, b.id});
    ASSERT_TRUE(found) << error_text(found);
    ASSERT_EQ(found->size(), 2u);
    for (const Order& o : *found) EXPECT_EQ(o.items.size(), o.id == a.id ? 1u : 2u);

    const Uuid unknown = Uuid::new_v4();
    // As with a single deletion, an id that does not exist counts as deleted.
    auto per_item = repo().batch_delete_orders({unknown});
    ASSERT_TRUE(per_item);
    EXPECT_EQ(per_item->successes, std::vector<Uuid>{unknown});

    exec("INSERT INTO returns (id, order_id, customer_id, reason) VALUES ('" + Uuid::new_v4().to_string() + "', '" +
         b.id.to_string() + "', '" + customer_.to_string() + "', 'defective')");
    // Order a could be deleted but b is held by its return, so the batch fails and a stays too:
    // two orders and their 1 + 2 items.
    EXPECT_EQ(error_text(repo().batch_delete_orders_atomic({a.id, b.id})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(rows("orders"), 2);
    EXPECT_EQ(rows("order_items"), 3);
    ASSERT_TRUE(repo().batch_delete_orders_atomic({a.id, unknown}));
    EXPECT_EQ(rows("orders"), 1);
}

}  // namespace
