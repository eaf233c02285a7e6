// Tests of the cart model and store on real SQLite files: the enumeration parsers and row
// mappings with their exact failure texts, line and cart totals (rounding, floor, overflow),
// creation and expiry, lines, updates and listing, checkout (guest customers, the one order of
// a cart, the retried frame, the rollback of a failed checkout, the x402 gate), coupons, the
// housekeeping queries, the batch operations and the promotion reads carts use.
#include "db/repos/sales/carts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <regex>
#include <tuple>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/sales/cart.hpp"
#include "db/pool.hpp"
#include "db/repos/sales/promotions.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AddCartItemInput;
using velmora::core::Cart;
using velmora::core::CartAddress;
using velmora::core::CartFilter;
using velmora::core::CartStatus;
using velmora::core::CheckoutResult;
using velmora::core::CreateCartInput;
using velmora::core::Timestamp;
using velmora::core::UpdateCart;
using velmora::core::Uuid;
using velmora::core::X402Asset;
using velmora::core::X402CheckoutOutcome;
using velmora::core::X402Network;
using velmora::db::CartRepository;
using velmora::db::Connection;
using velmora::db::ConnectionPool;
using velmora::db::PromotionRepository;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// The text must be a valid decimal, because the result is dereferenced without a check. The scale
// of the literal carries through to results: a price of "2.50" leads to totals with two decimals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    // The marker for success differs from the failure texts the tests expect, so an operation that
    // succeeds unexpectedly shows up as a readable mismatch.
    return r ? std::string("<success>") : r.error().message();
}

// Leaves discount, tax, original price and product id at their defaults; tests that need them set
// the fields on the returned value.
AddCartItemInput item(std::string sku, std::int32_t quantity, std::string_view price) {
    AddCartItemInput in;
    in.sku = std::move(sku);
    in.name = "Widget";
    in.quantity = quantity;
    in.unit_price = dec(price);
    return in;
}

CartAddress address() {
    return CartAddress{.first_name = "Ann", .last_name = "Lee", .company = std::nullopt, .line1 = "1 Main St",
                       .line2 = std::nullopt, .city = "Springfield", .state = "IL", .postal_code = "62701",
                       .country = "US", .phone = std::nullopt, .email = std::nullopt};
}

// Shared base of the database tests here. Tests act through the repository and check the stored
// columns with plain SQL, so what a call returns and what it wrote can be told apart.
class CartStore : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("carts.db"), 3));
        ASSERT_TRUE(pool_.valid());
    }

    // Builds a new repository over the same pool at each call, so whatever one call passes on to
    // the next goes through the database.
    CartRepository repo() const { return CartRepository(pool_); }

    // Runs statements on a connection of its own, as another program would.
    void exec(const std::string& sql) {
        // An ASSERT in a helper leaves only the helper. The calling test is marked as failed but
        // carries on with its next line. One call may hold several statements separated by
        // semicolons, as the checkout reuse test does.
        auto c = velmora::db::get_connection(pool_);
        ASSERT_TRUE(c);
        auto r = (*c)->exec(sql);
        ASSERT_TRUE(r) << r.error().text();
    }

    // Returns the first column of the first row as text, with a marker for each way of having no
    // value. Tests join columns with ||, and in SQL one NULL makes the whole joined text NULL, so
    // a missing column shows as "<null>" and not as a gap.
    std::string scalar(const std::string& sql) {
        auto c = velmora::db::get_connection(pool_);
        if (!c) return "<no connection>";
        auto st = (*c)->prepare(sql);
        if (!st || !*st->step()) return "<no row>";
        if (st->column_is_null(0)) return "<null>";
        return std::string(st->column_text(0));
    }

    // Checkout needs a real customer row when a cart names a customer id, because the database
    // enforces the foreign key.
    Uuid insert_customer(const std::string& email) {
        const Uuid id = Uuid::new_v4();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + id.to_string() + "', '" + email +
             "', 'Kim', 'Park')");
        return id;
    }

    // A cart with one shipped line of 2 x 10, a shipping address and the given owner.
    Cart ready_cart(std::optional<Uuid> customer_id, std::optional<std::string> email = std::nullopt,
                    std::optional<std::string> name = std::nullopt) {
        // The single line makes a total of 2 x 10 = 20, the figure that the update and checkout
        // tests build on.
        CreateCartInput in;
        in.customer_id = customer_id;
        in.customer_email = std::move(email);
        in.customer_name = std::move(name);
        in.shipping_address = address();
        in.items = std::vector<AddCartItemInput>{item("SKU-1", 2, "10")};
        auto cart = repo().create(in);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a Cart.
        EXPECT_TRUE(cart) << error_text(cart);
        return *cart;
    }

    // Must stay ahead of pool_: destruction runs in reverse order, so the pool ends before the
    // directory object.
    TempDir dir_;
    ConnectionPool pool_;
};

// ---------------------------------------------------------------------------
// Model

struct EnumCase {
    // Selects the parser in the test body. A new kind needs its own branch there, since without
    // one the result stays empty, which looks the same as a refusal.
    const char* kind;
    const char* input;
    const char* shown;  // the text form of the parsed value; nullptr when refused
};

class CartEnumParse : public ::testing::TestWithParam<EnumCase> {};

TEST_P(CartEnumParse, AcceptsTheFormsAndAliasesInAnyCaseOnly) {
    const EnumCase& c = GetParam();
    std::optional<std::string> shown;
    const std::string kind = c.kind;
    if (kind == "status") {
        // The parsed value is turned back into text, so an alias has to come out as the canonical
        // form: "CaNcElEd" gives "cancelled". The other branches work the same way.
        if (auto v = velmora::core::parse_cart_status(c.input)) shown = velmora::core::cart_status_text(*v);
    } else if (kind == "payment") {
        if (auto v = velmora::core::parse_cart_payment_status(c.input)) shown = velmora::core::cart_payment_status_text(*v);
    } else if (kind == "fulfillment") {
        if (auto v = velmora::core::parse_fulfillment_type(c.input)) shown = velmora::core::fulfillment_type_text(*v);
    } else if (kind == "network") {
        if (auto v = velmora::core::parse_x402_network(c.input)) shown = velmora::core::fmt_x402_network(*v);
    } else if (kind == "asset") {
        if (auto v = velmora::core::parse_x402_asset(c.input)) shown = velmora::core::fmt_x402_asset(*v);
    }
    if (c.shown == nullptr) {
        EXPECT_FALSE(shown) << c.input;
    } else {
        // Comparing two optionals lets an unexpected refusal fail the check without dereferencing
        // an empty value.
        EXPECT_EQ(shown, std::optional<std::string>(c.shown)) << c.input;
    }
}

// Underscores may be dropped ("readyforpayment") and some types take a hyphen or an underscore,
// but blanks are not forgiven: " active" and "arc testnet" are refused, as is empty text. Asset
// names come back in capitals, and "eth" shows as "ETHER".
INSTANTIATE_TEST_SUITE_P(
    Texts, CartEnumParse,
    ::testing::Values(EnumCase{"status", "CaNcElEd", "cancelled"}, EnumCase{"status", "READY_FOR_PAYMENT", "ready_for_payment"},
                      EnumCase{"status", "readyforpayment", "ready_for_payment"},
                      EnumCase{"status", " active", nullptr}, EnumCase{"status", "open", nullptr},
                      EnumCase{"payment", "MethodSelected", "method_selected"},
                      EnumCase{"fulfillment", "pickup", "pick-up"}, EnumCase{"fulfillment", "Pick_Up", "pick-up"},
                      EnumCase{"fulfillment", "PICK-UP", "pick-up"}, EnumCase{"fulfillment", "", nullptr},
                      EnumCase{"network", "arc_testnet", "arc-testnet"}, EnumCase{"network", "BASE", "base"},
                      EnumCase{"network", "arc testnet", nullptr}, EnumCase{"asset", "tether", "TETHER"},
                      EnumCase{"asset", "VL_USD", "VL_USD"}, EnumCase{"asset", "eth", "ETHER"},
                      EnumCase{"asset", "usd", nullptr}));

TEST(CartModel, X402IntentStatusParseNamesTheRefusedText) {
    EXPECT_EQ(velmora::core::parse_x402_intent_status("SETTLED"), velmora::core::X402IntentStatus::Settled);
    // The error of this parser is a plain string that quotes the input as given.
    EXPECT_EQ(velmora::core::parse_x402_intent_status("done").error(), "Unknown x402 intent status: done");
    // The stored form is lower case, while the display form of the same asset in the table above
    // is "VL_USD".
    EXPECT_EQ(velmora::core::x402_asset_stored_text(X402Asset::Vlusd), "vl_usd");
}

struct LineCase {
    std::int32_t quantity;
    const char* price;
    const char* discount;
    const char* tax;
    // Compared as text, so the number of decimals matters as well as the value.
    const char* total;
};

class LineTotal : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTotal, RoundsHalfToEvenAndKeepsShortScales) {
    const LineCase& c = GetParam();
    // The total is quantity times price, less discount, plus tax: 3 x 10 - 5 + 2 = 27.
    auto total = velmora::core::calculate_line_total(c.quantity, dec(c.price), dec(c.discount), dec(c.tax));
    ASSERT_TRUE(total) << error_text(total);
    EXPECT_EQ(total->to_string(), c.total);
}

// The second and third cases separate half-to-even from plain half-up: 3 x 1.005 = 3.015 goes up
// to 3.02, while 3.025 goes down to 3.02 because 2 is already even. Results with two decimals or
// fewer are not padded, so 20 stays "20", and 0 x 2.50 - 1 keeps the price's scale as "-1.00".
INSTANTIATE_TEST_SUITE_P(Cases, LineTotal,
                         ::testing::Values(LineCase{3, "10", "5", "2", "27"}, LineCase{3, "1.005", "0", "0", "3.02"},
                                           LineCase{1, "3.025", "0", "0", "3.02"}, LineCase{2, "10", "0", "0", "20"},
                                           LineCase{2, "19.99", "0", "0", "39.98"},
                                           LineCase{0, "2.50", "1", "0", "-1.00"}));

TEST(CartModel, LineTotalOutOfRangeIsAnOrderlyError) {
    // The price parses on its own; it is the multiplication by 1000 that leaves the range. The
    // overflow must come back as an error result with a message fit for the caller.
    auto total = velmora::core::calculate_line_total(1000, dec("79000000000000000000000000000"), Decimal(), Decimal());
    EXPECT_EQ(error_text(total), "Validation error: Cart amount exceeds the supported decimal range");
}

struct NameCase {
    const char* name;
    const char* first;
    const char* last;
};

class GuestName : public ::testing::TestWithParam<NameCase> {};

TEST_P(GuestName, SplitsAtRunsOfWhiteSpace) {
    // The first word becomes the first name and the remaining words, joined by single blanks, the
    // last name. Missing parts fall back to "Guest" and "Customer".
    auto [first, last] = velmora::core::split_guest_name(GetParam().name);
    EXPECT_EQ(first, GetParam().first);
    EXPECT_EQ(last, GetParam().last);
}

// The second name consists of a blank, a tab and the ideographic space U+3000, so Unicode white
// space counts too. In the last one the runs of blanks and the tab collapse, giving "Mary" and
// "Ann Smith".
INSTANTIATE_TEST_SUITE_P(Names, GuestName,
                         ::testing::Values(NameCase{"", "Guest", "Customer"}, NameCase{" \t\u3000", "Guest", "Customer"},
                                           NameCase{"Cher", "Cher", "Customer"},
                                           NameCase{"  Mary   Ann\tSmith ", "Mary", "Ann Smith"}));

TEST(CartModel, ValidateAddCartItemReportsTheFirstFailingField) {
    // Three fields are wrong at once and only the sku is reported. Each repair below uncovers the
    // next failure, which pins the order of the checks.
    AddCartItemInput in = item("   ", 0, "-1");
    EXPECT_EQ(error_text(velmora::core::validate_add_cart_item(in)), "Invalid input: sku - cannot be empty");
    in.sku = "A";
    EXPECT_EQ(error_text(velmora::core::validate_add_cart_item(in)), "Invalid input: quantity - must be positive");
    in.quantity = 1;
    // A default Decimal is zero. The check moves on to original_price, which shows that a price of
    // zero is accepted and only negative ones are refused.
    in.unit_price = Decimal();
    in.original_price = dec("-1");
    EXPECT_EQ(error_text(velmora::core::validate_add_cart_item(in)), "Invalid input: original_price - cannot be negative");
}

// ---------------------------------------------------------------------------
// Row mapping

TEST_F(CartStore, StoredTextsReadByTheColumnRules) {
    Cart cart = ready_cart(std::nullopt, "a@example.com");
    const std::string id = cart.id.to_string();
    // Writes the odd forms straight into the row, because the repository's own writers produce the
    // canonical ones.
    exec("UPDATE carts SET status = 'CaNcElEd', billing_same_as_shipping = 2, fulfillment_type = 'PickUp', "
         "customer_id = '', order_id = '', estimated_delivery = '', metadata = '', x402_asset = 'TETHER' "
         "WHERE id = '" + id + "'");
    auto got = repo().get(cart.id);
    // get returns a result around an optional: the first test asks whether the query and mapping
    // worked, the second whether the cart was found.
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->status, CartStatus::Cancelled);
    // The stored 2 does not count as true.
    EXPECT_FALSE((*got)->billing_same_as_shipping);
    EXPECT_EQ((*got)->fulfillment_type, velmora::core::FulfillmentType::PickUp);
    // Empty text in an optional id, date or metadata column reads as absent and is not an error.
    EXPECT_FALSE((*got)->customer_id);
    EXPECT_FALSE((*got)->order_id);
    EXPECT_FALSE((*got)->estimated_delivery);
    EXPECT_FALSE((*got)->metadata);
    EXPECT_EQ((*got)->x402_asset, X402Asset::Usdt);
    ASSERT_EQ((*got)->items.size(), 1u);
}

struct RowFailure {
    const char* assignment;
    const char* message;
};

// Takes the database fixture from CartStore and only the parameter from gtest, so there is a
// single ::testing::Test base.
class CartRowFailure : public CartStore, public ::testing::WithParamInterface<RowFailure> {};

TEST_P(CartRowFailure, FailsTheWholeCartWithTheColumnMessage) {
    Cart cart = ready_cart(std::nullopt, "a@example.com");
    exec(std::string("UPDATE carts SET ") + GetParam().assignment + " WHERE id = '" + cart.id.to_string() + "'");
    // One unreadable column turns the whole read into an error; the caller gets neither a partial
    // cart nor an empty optional that would look like "not found".
    EXPECT_EQ(error_text(repo().get(cart.id)), GetParam().message);
}

// An empty x402_network is an error, unlike the empty customer_id or order_id in the test above.
// The texts say index 0 whatever the column is, so the name after "for" is what identifies it.
INSTANTIATE_TEST_SUITE_P(
    Columns, CartRowFailure,
    ::testing::Values(
        RowFailure{"status = 'open'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::cart::CartStatus for cart.status: 'open' - Matching variant not found"},
        RowFailure{"x402_network = ''",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::x402::X402Network for cart.x402_network: '' - Matching variant not found"},
        RowFailure{"x402_status = 'done'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::x402::X402IntentStatus for cart.x402_status: 'done' - Matching variant not "
                   "found"},
        RowFailure{"subtotal = '1.2.3'",
                   "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
                   "cart.subtotal: '1.2.3' - Invalid decimal: two decimal points"}));

// ---------------------------------------------------------------------------
// Creation and totals

TEST_F(CartStore, CreateReturnsInMemoryTotalsAndStoresRoundedFlooredOnes) {
    // Three at 1.005 make 3.015. The returned cart keeps that exact subtotal, the line is rounded
    // to 3.02, and the stored totals are built from rounded amounts, so the database says 3.02
    // where the returned object says 3.015.
    CreateCartInput in;
    in.items = std::vector<AddCartItemInput>{item("A", 3, "1.005")};
    auto rounded = repo().create(in);
    ASSERT_TRUE(rounded) << error_text(rounded);
    EXPECT_EQ(rounded->subtotal.to_string(), "3.015");
    EXPECT_EQ(rounded->items.at(0).total.to_string(), "3.02");
    const std::string id = rounded->id.to_string();
    EXPECT_EQ(scalar("SELECT subtotal || ' ' || grand_total FROM carts WHERE id = '" + id + "'"), "3.02 3.02");

    // A negative price passes create. Only the stored grand total is floored at zero; the stored
    // subtotal keeps -10, and so does the grand total of the returned object.
    in.items = std::vector<AddCartItemInput>{item("B", 1, "-10")};
    auto negative = repo().create(in);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->grand_total.to_string(), "-10");
    EXPECT_EQ(scalar("SELECT subtotal || ' ' || grand_total FROM carts WHERE id = '" + negative->id.to_string() + "'"),
              "-10 0");
}

TEST_F(CartStore, CreateWithoutItemsLeavesTheTotalsAloneAndAnEmptyListRecomputes) {
    // Here the item list is absent, which differs from the present but empty list further down.
    // Without a list no totals are recomputed, so the row keeps equal stamps from its insert.
    auto plain = repo().create({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->currency.as_str(), "USD");
    EXPECT_EQ(scalar("SELECT updated_at = created_at FROM carts WHERE id = '" + plain->id.to_string() + "'"), "1");
    CreateCartInput empty;
    empty.items = std::vector<AddCartItemInput>{};
    auto recomputed = repo().create(empty);
    ASSERT_TRUE(recomputed);
    // The recomputation may fall on the same stamp as the insert, so equality has to be accepted
    // as well as a later time.
    EXPECT_EQ(scalar("SELECT updated_at > created_at OR updated_at = created_at FROM carts WHERE id = '" +
                     recomputed->id.to_string() + "'"),
              "1");
    // Two zeros joined without a separator: the subtotal "0" followed by the grand total "0".
    EXPECT_EQ(scalar("SELECT subtotal || grand_total FROM carts WHERE id = '" + recomputed->id.to_string() + "'"), "00");
}

TEST_F(CartStore, ExpiryFollowsTheMinutesOfAnySignAndRefusesOutOfRange) {
    // Zero and negative minutes are valid and give a cart that is already due. The housekeeping
    // test below uses -1 for just that.
    for (std::int64_t minutes : {60, 0, -5}) {
        CreateCartInput in;
        in.expires_in_minutes = minutes;
        auto cart = repo().create(in);
        ASSERT_TRUE(cart) << error_text(cart);
        // The exact equality holds because the expiry is counted from created_at itself and not
        // from a second reading of the clock.
        EXPECT_EQ(*cart->expires_at, cart->created_at.plus_seconds(minutes * 60)) << minutes;
    }
    auto none = repo().create({});
    ASSERT_TRUE(none);
    EXPECT_EQ(scalar("SELECT expires_at FROM carts WHERE id = '" + none->id.to_string() + "'"), "<null>");

    // Beyond the 64-bit second count, beyond the time type, and just past the years whose
    // texts get_expired compares: one refusal, nothing written.
    const std::string before = scalar("SELECT COUNT(*) FROM carts");
    // Counting 366 days for every year overshoots, so the result lies past year 9999 from any
    // present date: 10,000 x 366 x 24 x 60 = 5,270,400,000 minutes. A quarter of it backwards is
    // about 2,505 years, which ends before year 1.
    constexpr std::int64_t kTenThousandYears = std::int64_t{10'000} * 366 * 24 * 60;
    // The largest 64-bit value overflows once multiplied by 60. The second one does not, at
    // -2.4e16 seconds, but is too far off for the time type, so the two reach the refusal by
    // different limits.
    for (std::int64_t minutes : {std::numeric_limits<std::int64_t>::max(), std::int64_t{-400'000'000'000'000},
                                 kTenThousandYears, -kTenThousandYears / 4}) {
        CreateCartInput in;
        in.expires_in_minutes = minutes;
        EXPECT_EQ(error_text(repo().create(in)), "Validation error: Cart expiry is out of range (years 1 to 9999)")
            << minutes;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM carts"), before);
}

TEST_F(CartStore, TotalsThatLeaveTheDecimalRangeWriteNothing) {
    auto cart = repo().create({});
    ASSERT_TRUE(cart);
    ASSERT_TRUE(repo().add_item(cart->id, item("BIG", 1, "50000000000000000000000000000")));
    // The amount fits the decimal range once but not twice. The failure arises while totals are
    // worked out, and the new line must go with it, so the count below stays at one.
    auto second = repo().add_item(cart->id, item("BIG", 1, "50000000000000000000000000000"));
    EXPECT_EQ(error_text(second), "Validation error: Cart amount exceeds the supported decimal range");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cart_items WHERE cart_id = '" + cart->id.to_string() + "'"), "1");
}

TEST_F(CartStore, CartNumbersAreDistinctAndWellFormed) {
    const std::string a = velmora::core::generate_cart_number();
    const std::string b = velmora::core::generate_cart_number();
    EXPECT_NE(a, b);
    // regex_match covers the whole text: a run of decimal digits of any length, then sixteen
    // lower-case hex digits of which the first is 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a, std::regex("CART-[0-9]+-[89ab][0-9a-f]{15}"))) << a;
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(CartStore, LineChangesKeepTheCartTotalsInStep) {
    auto cart = repo().create({});
    ASSERT_TRUE(cart);
    auto line = repo().add_item(cart->id, item("A", 1, "2.50"));
    ASSERT_TRUE(line);
    // Fields left unset keep their stored values, so the price stays 2.50 and the new line total
    // is 3 x 2.50 - 1 = 6.50.
    velmora::core::UpdateCartItem change;
    change.quantity = 3;
    change.discount_amount = dec("1");
    auto updated = repo().update_item(line->id, change);
    ASSERT_TRUE(updated) << error_text(updated);
    EXPECT_EQ(updated->total.to_string(), "6.50");
    EXPECT_EQ(updated->discount_amount.to_string(), "1");
    EXPECT_EQ(scalar("SELECT subtotal FROM carts WHERE id = '" + cart->id.to_string() + "'"), "6.50");

    // The tax belongs to the cart and not to a line, so it outlives the removal: the subtotal
    // falls to 0 and the grand total is the tax of 1.
    ASSERT_TRUE(repo().set_tax(cart->id, dec("1")));
    ASSERT_TRUE(repo().remove_item(line->id));
    EXPECT_EQ(scalar("SELECT subtotal || ' ' || grand_total FROM carts WHERE id = '" + cart->id.to_string() + "'"),
              "0 1");
    // The line is already gone. Line operations on an unknown id report it, unlike delete_cart,
    // which succeeds.
    EXPECT_EQ(error_text(repo().remove_item(line->id)), "Record not found");
    EXPECT_EQ(error_text(repo().update_item(line->id, {})), "Record not found");
    EXPECT_EQ(error_text(repo().clear_items(Uuid::new_v4())), "Record not found");
    // An unknown cart shows up here as the foreign key failure of the insert and not as "Record
    // not found".
    auto orphan = repo().add_item(Uuid::new_v4(), item("A", 1, "1"));
    EXPECT_EQ(error_text(orphan), "Validation error: FOREIGN KEY constraint failed");
}

TEST_F(CartStore, AddItemRefusesBeforeTouchingTheDatabase) {
    AddCartItemInput zero = item("A", 0, "1");
    // The cart id is unknown too. Had the insert been tried first, the foreign key text would
    // appear, so this message proves that validation comes earlier. It quotes the item's name, not
    // its sku.
    EXPECT_EQ(error_text(repo().add_item(Uuid::new_v4(), zero)),
              "Validation error: Item quantity must be positive, got 0 for 'Widget'");
    AddCartItemInput negative = item("A", 1, "1");
    negative.original_price = dec("-1");
    // add_item words its refusals differently from validate_add_cart_item, so callers that match
    // on texts must know which of the two they called.
    EXPECT_EQ(error_text(repo().add_item(Uuid::new_v4(), negative)), "Validation error: Price cannot be negative");
}

// ---------------------------------------------------------------------------
// Updates, listing, deletion

TEST_F(CartStore, UpdateWritesPresentFieldsAndDiscountWithoutRecomputing) {
    Cart cart = ready_cart(std::nullopt, "a@example.com");
    UpdateCart u;
    u.billing_same_as_shipping = false;
    u.fulfillment_type = velmora::core::FulfillmentType::PickUp;
    // The discount is written but the grand total stays at 20 and does not become 15, because
    // update leaves the totals as they are.
    u.discount_amount = dec("5");
    u.notes = "";
    auto updated = repo().update(cart.id, u);
    ASSERT_TRUE(updated) << error_text(updated);
    // Read piece by piece: flag 0, "pick-up", empty notes, discount 5, grand total 20. Empty notes
    // are stored as empty text; a NULL would have turned the whole joined value into "<null>".
    EXPECT_EQ(scalar("SELECT billing_same_as_shipping || fulfillment_type || '|' || notes || '|' || discount_amount "
                     "|| '|' || grand_total FROM carts WHERE id = '" + cart.id.to_string() + "'"),
              "0pick-up||5|20");
    EXPECT_EQ(error_text(repo().update(Uuid::new_v4(), u)), "Record not found");
}

TEST_F(CartStore, ListFiltersPagesAndAttachesLines) {
    Cart with_lines = ready_cart(std::nullopt, "a@example.com");
    auto without = repo().create({});
    ASSERT_TRUE(without);
    CartFilter empty_only;
    // An optional flag with three states: unset does not filter, and false selects the carts
    // without lines.
    empty_only.has_items = false;
    auto empties = repo().list(empty_only);
    ASSERT_TRUE(empties);
    ASSERT_EQ(empties->size(), 1u);
    EXPECT_EQ(empties->at(0).id, without->id);

    CartFilter all;
    // False has the same effect as unset here: both carts come back.
    all.abandoned_only = false;
    auto listed = repo().list(all);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // Looks carts up by id, so the check does not depend on the order of the list.
    for (const Cart& c : *listed) EXPECT_EQ(c.items.size(), c.id == with_lines.id ? 1u : 0u);

    // Skipping one of two carts leaves one, so the page is full only if the offset is applied as
    // well as the limit.
    CartFilter page;
    page.limit = 1;
    page.offset = 1;
    auto second = repo().list(page);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 1u);
}

TEST_F(CartStore, DeleteRemovesLinesButNotACheckedOutCart) {
    Cart cart = ready_cart(insert_customer("k@example.com"));
    ASSERT_TRUE(repo().complete_checkout(cart.id));
    // The order made by checkout refers to the cart, and that reference blocks the deletion. The
    // line count below shows that the lines are not lost in the failed attempt.
    EXPECT_EQ(error_text(repo().delete_cart(cart.id)), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cart_items WHERE cart_id = '" + cart.id.to_string() + "'"), "1");

    Cart other = ready_cart(std::nullopt, "b@example.com");
    ASSERT_TRUE(repo().delete_cart(other.id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cart_items WHERE cart_id = '" + other.id.to_string() + "'"), "0");
    // Deleting an id that does not exist counts as success.
    EXPECT_TRUE(repo().delete_cart(Uuid::new_v4()));
}

// ---------------------------------------------------------------------------
// Checkout

TEST_F(CartStore, CheckoutCreatesOneConfirmedOrderAndAnswersAgainWithIt) {
    const Uuid customer = insert_customer("k@example.com");
    Cart cart = ready_cart(customer);
    // Choosing a payment method moves the cart's payment status to "method_selected", which plain
    // checkout then leaves as it is.
    ASSERT_TRUE(repo().set_payment(cart.id, {.payment_method = "card", .payment_token = std::nullopt,
                                              .billing_address = std::nullopt}));
    ASSERT_TRUE(repo().set_shipping(cart.id, {.address = address(), .shipping_method = "ground",
                                              .shipping_carrier = std::nullopt, .shipping_amount = dec("5")}));
    auto first = repo().complete_checkout(cart.id);
    ASSERT_TRUE(first) << error_text(first);
    // The goods at 20 plus shipping at 5. No payment is taken on this path, so there is no payment
    // id.
    EXPECT_EQ(first->total_charged.to_string(), "25");
    EXPECT_FALSE(first->payment_id);
    const std::string order = first->order_id.to_string();
    EXPECT_EQ(scalar("SELECT status || ' ' || payment_status || ' ' || total_amount || ' ' || cart_id FROM orders "
                     "WHERE id = '" + order + "'"),
              "confirmed pending 20 " + cart.id.to_string());
    EXPECT_EQ(scalar("SELECT status || ' ' || payment_status FROM carts WHERE id = '" + cart.id.to_string() + "'"),
              "completed method_selected");

    // An unchanged updated_at after the second call shows that answering for a completed cart does
    // not write to it again.
    const std::string stamp = scalar("SELECT updated_at FROM carts WHERE id = '" + cart.id.to_string() + "'");
    // The repeat goes through the other checkout method on purpose: both must find the existing
    // order.
    auto again = repo().complete_checkout_with_payment(cart.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->order_id, first->order_id);
    EXPECT_EQ(again->order_number, first->order_number);
    EXPECT_EQ(scalar("SELECT updated_at FROM carts WHERE id = '" + cart.id.to_string() + "'"), stamp);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "1");
}

TEST_F(CartStore, CheckoutWithPaymentCapturesOnCartAndOrder) {
    Cart cart = ready_cart(insert_customer("k@example.com"));
    auto done = repo().complete_checkout_with_payment(cart.id);
    ASSERT_TRUE(done) << error_text(done);
    // The same event has two names: "captured" on the cart and "paid" on the order. Plain checkout
    // leaves the order's payment "pending".
    EXPECT_EQ(scalar("SELECT payment_status FROM carts WHERE id = '" + cart.id.to_string() + "'"), "captured");
    EXPECT_EQ(scalar("SELECT payment_status FROM orders WHERE id = '" + done->order_id.to_string() + "'"), "paid");
}

TEST_F(CartStore, CheckoutReusesTheOrderOfTheCartAndRollsBackWhenItCannotBeConfirmed) {
    Cart cart = ready_cart(std::nullopt, "first@example.com", "Ann Lee");
    auto done = repo().complete_checkout(cart.id);
    ASSERT_TRUE(done) << error_text(done);
    const std::string id = cart.id.to_string();
    // The cart opens again for a new guest while its order has moved on.
    exec("UPDATE carts SET status = 'active', customer_id = NULL, customer_email = 'second@example.com' WHERE id = '" +
         id + "'; UPDATE orders SET status = 'shipped'");
    // Checkout finds the cart's earlier order and tries to confirm it, which a shipped order does
    // not allow. The cart has no customer id at this point, so the guest has to be resolved from
    // the e-mail address.
    EXPECT_EQ(error_text(repo().complete_checkout(cart.id)),
              "Invalid order status transition from shipped to confirmed");
    // Neither the second guest nor a changed cart status may remain: customer, order and cart
    // change in one transaction or not at all.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers WHERE email = 'second@example.com'"), "0");
    EXPECT_EQ(scalar("SELECT status FROM carts WHERE id = '" + id + "'"), "active");

    // Puts the order back into a state that can be confirmed, so the same cart now completes and
    // lands on its old order instead of a second one.
    exec("UPDATE orders SET status = 'pending'");
    auto reused = repo().complete_checkout(cart.id);
    ASSERT_TRUE(reused) << error_text(reused);
    EXPECT_EQ(reused->order_id, done->order_id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "1");
}

TEST_F(CartStore, CheckoutWithAnUnknownCustomerFailsAtCommit) {
    // The cart itself accepts a customer id with no row behind it; the missing customer is refused
    // only when checkout creates the order.
    Cart cart = ready_cart(Uuid::new_v4());
    EXPECT_EQ(error_text(repo().complete_checkout(cart.id)), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "0");
    EXPECT_EQ(scalar("SELECT status FROM carts WHERE id = '" + cart.id.to_string() + "'"), "active");
}

TEST_F(CartStore, CheckoutWithoutShippedLinesNeedsNoAddressAndItemsWithoutProductGetOne) {
    CreateCartInput in;
    in.customer_email = "d@example.com";
    AddCartItemInput digital = item("E-BOOK", 1, "3");
    // With no line to ship, checkout does not ask for an address, and none is set here.
    digital.requires_shipping = false;
    in.items = std::vector<AddCartItemInput>{digital};
    auto cart = repo().create(in);
    ASSERT_TRUE(cart);
    auto done = repo().complete_checkout(cart->id);
    ASSERT_TRUE(done) << error_text(done);
    // The item came without a product id. A UUID in text form has 36 characters, so the length
    // shows that the order line was given one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE order_id = '" + done->order_id.to_string() +
                     "' AND length(product_id) = 36"),
              "1");
}

TEST(CartCheckoutRetry, WaitsForAnotherWriterThroughTheRetriedFrame) {
    TempDir dir;
    auto config = velmora::testing::test_config(dir.file("busy.db"), 3);
    // The sleeper below captures both of these by reference, so they are declared ahead of the
    // pool and outlive it.
    std::optional<velmora::db::PooledConnection> blocker;
    std::atomic<int> waits{0};
    // The other writer lets go when checkout first backs off, so the retry is certain.
    config.settings.retry_sleeper = [&](velmora::db::RetryWait) {
        // Only the first wait releases the lock; later waits merely count. The second condition
        // guards against a wait that comes before the blocker is set.
        if (waits++ == 0 && blocker) {
            (void)(*blocker)->exec("COMMIT");
            blocker.reset();
        }
    };
    ConnectionPool pool = velmora::testing::open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    CartRepository repo(pool);
    CreateCartInput in;
    in.customer_email = "r@example.com";
    AddCartItemInput digital = item("E", 1, "1");
    digital.requires_shipping = false;
    in.items = std::vector<AddCartItemInput>{digital};
    auto cart = repo.create(in);
    ASSERT_TRUE(cart);
    {
        std::vector<velmora::db::PooledConnection> all;
        // Holding all three at once guarantees three different connections, so the timeout change
        // reaches each of them. With a timeout of 0 SQLite reports busy at once instead of waiting
        // by itself, which leaves the waiting to the retry code.
        for (int i = 0; i < 3; ++i) {
            auto c = velmora::db::get_connection(pool);
            ASSERT_TRUE(c);
            ASSERT_TRUE((*c)->set_busy_timeout(0));
            all.push_back(std::move(*c));
        }
        // One connection is kept as the other writer. The rest are released when the vector goes
        // out of scope, so that checkout can get one.
        blocker.emplace(std::move(all.back()));
    }
    // BEGIN IMMEDIATE takes SQLite's write lock straight away, without any row being changed.
    ASSERT_TRUE((*blocker)->exec("BEGIN IMMEDIATE"));
    auto done = repo.complete_checkout(cart->id);
    EXPECT_TRUE(done) << error_text(done);
    // Success alone would not show that the lock was met; at least one wait does.
    EXPECT_GE(waits.load(), 1);
}

// ---------------------------------------------------------------------------
// The x402 gate

class X402Gate : public CartStore {
protected:
    // A single digital line of quantity 1 makes the cart total equal to `total` and spares the
    // address. The returned cart is the one read after the payment setup, so it carries the x402
    // fields.
    Cart x402_cart(std::string_view total, X402Asset asset, X402Network network) {
        CreateCartInput in;
        in.customer_email = "x@example.com";
        AddCartItemInput digital = item("API", 1, total);
        digital.requires_shipping = false;
        in.items = std::vector<AddCartItemInput>{digital};
        auto cart = repo().create(in);
        EXPECT_TRUE(cart);
        auto set = repo().set_x402_payment(cart->id, {.payer_address = "0xabc", .network = network, .asset = asset});
        EXPECT_TRUE(set) << error_text(set);
        return *set;
    }

    // An intent of `cart_id` attached to `cart`.
    Uuid attach_intent(const Cart& cart, const std::string& status, const std::string& amount,
                       std::optional<Uuid> cart_id = std::nullopt, const std::string& asset = "usdc",
                       const std::string& batch_id = "") {
        // `cart_id` is the owner written into the intent and may differ from the cart that points
        // to it; by default they are the same. Attaching again moves the pointer to the new intent
        // and leaves the earlier rows in the table.
        const Uuid id = Uuid::new_v4();
        exec("INSERT INTO x402_payment_intents (id, cart_id, payer_address, payee_address, amount, asset, network, "
             "nonce, status, signing_hash, sequence_number, batch_id) VALUES ('" + id.to_string() + "', '" +
             cart_id.value_or(cart.id).to_string() + "', '0xabc', '0xdef', '" + amount + "', '" + asset +
             "', 'base', " + std::to_string(++nonce_) + ", '" + status + "', 'hash', 7, '" + batch_id + "')");
        exec("UPDATE carts SET x402_intent_id = '" + id.to_string() + "' WHERE id = '" + cart.id.to_string() + "'");
        return id;
    }

    // Incremented before use, so the intents of one test carry nonces 1, 2, 3 and so on and do not
    // repeat.
    int nonce_ = 0;
};

TEST_F(X402Gate, SetX402PaymentStoresLowerCaseTextsAndReadsThemBack) {
    Cart cart = x402_cart("1", X402Asset::Usdc, X402Network::ArcTestnet);
    EXPECT_EQ(scalar("SELECT x402_asset || ' ' || x402_network || ' ' || payment_method || ' ' || x402_status FROM "
                     "carts WHERE id = '" + cart.id.to_string() + "'"),
              "usdc arc-testnet x402 created");
    EXPECT_EQ(cart.x402_network, X402Network::ArcTestnet);
    EXPECT_EQ(cart.x402_status, velmora::core::X402IntentStatus::Created);
}

TEST_F(X402Gate, PaymentRequiredTellsTheAmountInBaseUnits) {
    Cart cart = x402_cart("19.99", X402Asset::Usdc, X402Network::ArcTestnet);
    auto outcome = repo().complete_x402_checkout(cart.id, "/pay");
    ASSERT_TRUE(outcome) << error_text(outcome);
    const auto* required = std::get_if<velmora::core::X402PaymentRequired>(&*outcome);
    ASSERT_NE(required, nullptr);
    // USDC has six decimals: 19.99 x 1,000,000 = 19,990,000. The display text shows all six.
    EXPECT_EQ(required->amount, 19'990'000u);
    EXPECT_EQ(required->amount_display, "19.990000 USDC");
    EXPECT_EQ(required->chain_id, 5042002u);
    EXPECT_EQ(required->validity_secs, 3600u);
    EXPECT_EQ(required->resource_uri, "/pay");

    // Ether has eighteen decimals, so 10 becomes 10^19. That is beyond a signed 64-bit integer but
    // within an unsigned one.
    EXPECT_EQ(*velmora::db::x402_amount(dec("10"), X402Asset::Eth), 10'000'000'000'000'000'000u);
    // DAI has eighteen decimals too, and 19.99 x 10^18 is more than the unsigned 64-bit maximum of
    // about 18.4 x 10^18. The same price is fine in USDC, so the limit depends on the asset.
    EXPECT_EQ(error_text(velmora::db::x402_amount(dec("19.99"), X402Asset::Dai)),
              "Validation error: x402 amount is out of range");
    EXPECT_EQ(error_text(velmora::db::x402_amount(dec("-1"), X402Asset::Usdc)),
              "Validation error: x402 amount is out of range");
}

TEST_F(X402Gate, RefusesAnUnconfiguredCart) {
    // A cart on which no x402 payment was set up is an error of the caller, not a request for
    // payment.
    Cart cart = ready_cart(std::nullopt, "a@example.com");
    EXPECT_EQ(error_text(repo().complete_x402_checkout(cart.id, "/pay")),
              "Validation error: x402 payment not configured. Call set_x402_payment first");
}

TEST_F(X402Gate, ReportsTheIntentStateAndSettlesOnlyAMatchingIntent) {
    Cart cart = x402_cart("2", X402Asset::Usdc, X402Network::Base);
    // The total of 2 USDC is 2,000,000 base units. The batch id is deliberately not a UUID: it
    // must read as absent below and not fail the call.
    const Uuid intent = attach_intent(cart, "signed", "2000000", std::nullopt, "usdc", "not-a-uuid");
    auto processing = repo().complete_x402_checkout(cart.id, "/pay");
    ASSERT_TRUE(processing);
    const auto* p = std::get_if<velmora::core::X402Processing>(&*processing);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->intent_id, intent);
    EXPECT_EQ(p->sequence_number, 7);
    EXPECT_FALSE(p->batch_id);

    // A created intent still lacks its signature, so the answer hands out the hash to be signed.
    attach_intent(cart, "created", "2000000");
    auto awaiting = repo().complete_x402_checkout(cart.id, "/pay");
    ASSERT_TRUE(awaiting);
    EXPECT_EQ(std::get<velmora::core::X402AwaitingSignature>(*awaiting).signing_hash, "hash");

    // An expired intent cannot be continued, so the cart is asked for payment afresh.
    attach_intent(cart, "expired", "2000000");
    EXPECT_TRUE(std::holds_alternative<velmora::core::X402PaymentRequired>(*repo().complete_x402_checkout(cart.id, "/")));

    // A settled intent that pays too little, in another asset, or for another cart pays nothing here.
    Cart other = x402_cart("1", X402Asset::Usdc, X402Network::Base);
    // Each tuple breaks exactly one condition and keeps the other two: one base unit too little, a
    // different asset, a different owning cart.
    for (auto [amount, asset, owner] : {std::tuple{"1999999", "usdc", cart.id}, std::tuple{"2000000", "dai", cart.id},
                                        std::tuple{"2000000", "usdc", other.id}}) {
        attach_intent(cart, "settled", amount, owner, asset);
        auto outcome = repo().complete_x402_checkout(cart.id, "/pay");
        ASSERT_TRUE(outcome) << error_text(outcome);
        EXPECT_TRUE(std::holds_alternative<velmora::core::X402PaymentRequired>(*outcome)) << amount << asset;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), "0");

    // The status in capitals is accepted as well. With amount, asset and cart all matching, the
    // gate goes on to the checkout itself and returns its result.
    attach_intent(cart, "SETTLED", "2000000");
    auto settled = repo().complete_x402_checkout(cart.id, "/pay");
    ASSERT_TRUE(settled) << error_text(settled);
    ASSERT_TRUE(std::holds_alternative<CheckoutResult>(*settled));
    // Settlement counts as the payment, so the cart ends as captured with no separate payment
    // call.
    EXPECT_EQ(scalar("SELECT status || ' ' || payment_status || ' ' || x402_status FROM carts WHERE id = '" +
                     cart.id.to_string() + "'"),
              "completed captured settled");
}

// ---------------------------------------------------------------------------
// Coupons

class CartCoupons : public CartStore {
protected:
    // `columns` and `values` are appended to the statement as raw SQL. Each must start with a
    // comma, and both must list the same number of entries in the same order.
    void add_promotion(const std::string& code, const std::string& type, const std::string& columns,
                       const std::string& values) {
        const std::string promotion = Uuid::new_v4().to_string();
        exec("INSERT INTO promotions (id, code, name, promotion_type" + columns + ") VALUES ('" + promotion + "', '" +
             code + "', 'Promo " + code + "', '" + type + "'" + values + ")");
        exec("INSERT INTO coupon_codes (id, promotion_id, code) VALUES ('" + Uuid::new_v4().to_string() + "', '" +
             promotion + "', '" + code + "')");
    }
};

TEST_F(CartCoupons, DiscountKeepsTheScaleOfTheExactProduct) {
    // The percentage is stored as a fraction: 0.1 means ten percent.
    add_promotion("TEN", "percentage_off", ", percentage_off", ", '0.1'");
    CreateCartInput in;
    in.items = std::vector<AddCartItemInput>{item("A", 1, "100")};
    auto cart = repo().create(in);
    ASSERT_TRUE(cart);
    auto applied = repo().apply_coupon(cart->id, "ten");
    ASSERT_TRUE(applied) << error_text(applied);
    // 100 x 0.1 is kept as "10.0" with the scale of the product, and 100 - 10.0 gives "90.0". The
    // cart remembers the code as typed, "ten", although the stored code is in capitals.
    EXPECT_EQ(applied->discount_amount.to_string(), "10.0");
    EXPECT_EQ(applied->coupon_code, "ten");
    EXPECT_EQ(applied->discount_description, "Promo TEN");
    EXPECT_EQ(applied->grand_total.to_string(), "90.0");
}

TEST_F(CartCoupons, AProductOutOfRangeLeavesTheCartUnchanged) {
    // The rate and the price each fit the decimal range; their product does not. The check below
    // makes sure the coupon code was not written before the amount failed.
    add_promotion("HUGE", "percentage_off", ", percentage_off", ", '9000000000'");
    CreateCartInput in;
    in.items = std::vector<AddCartItemInput>{item("A", 1, "70000000000000000000")};
    auto cart = repo().create(in);
    ASSERT_TRUE(cart);
    EXPECT_EQ(error_text(repo().apply_coupon(cart->id, "HUGE")),
              "Validation error: Cart amount exceeds the supported decimal range");
    EXPECT_EQ(scalar("SELECT coalesce(coupon_code, '<none>') FROM carts WHERE id = '" + cart->id.to_string() + "'"),
              "<none>");
}

// ---------------------------------------------------------------------------
// Housekeeping

TEST_F(CartStore, GetExpiredExpiresOnlyOverdueActiveCartsKeepingUpdatedAt) {
    auto overdue = repo().create({.expires_in_minutes = -1});
    auto pending = repo().create({.expires_in_minutes = -1});
    auto open_ended = repo().create({});
    ASSERT_TRUE(overdue && pending && open_ended);
    // Moves the second cart out of the active state, so it is passed over although it is just as
    // overdue as the first.
    ASSERT_TRUE(repo().mark_payment_pending(pending->id));
    const std::string stamp = scalar("SELECT updated_at FROM carts WHERE id = '" + overdue->id.to_string() + "'");
    auto expired = repo().get_expired();
    ASSERT_TRUE(expired) << error_text(expired);
    ASSERT_EQ(expired->size(), 1u);
    EXPECT_EQ(expired->at(0).id, overdue->id);
    // The returned carts already show their new status, not the one they were selected by.
    EXPECT_EQ(expired->at(0).status, CartStatus::Expired);
    EXPECT_EQ(scalar("SELECT updated_at FROM carts WHERE id = '" + overdue->id.to_string() + "'"), stamp);

    CartFilter active;
    active.status = CartStatus::Active;
    active.customer_email = "nobody@example.com";  // ignored by count
    // Only the open-ended cart is left as active: one of the others has expired and one awaits
    // payment.
    EXPECT_EQ(*repo().count(active), 1u);
    EXPECT_EQ(*repo().count({}), 3u);
}

TEST_F(CartStore, ReserveInventoryMovesTheExpiryAndReleaseClearsIt) {
    auto cart = repo().create({});
    ASSERT_TRUE(cart);
    // The reservation lasts 900 seconds. Reading the clock before and after the call brackets the
    // moment used inside it, so the check is exact without knowing that moment.
    const Timestamp before = Timestamp::now();
    auto reserved = repo().reserve_inventory(cart->id);
    ASSERT_TRUE(reserved);
    EXPECT_TRUE(reserved->inventory_reserved);
    EXPECT_GE(*reserved->reservation_expires_at, before.plus_seconds(900));
    EXPECT_LE(*reserved->reservation_expires_at, Timestamp::now().plus_seconds(900));
    auto released = repo().release_inventory(cart->id);
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->inventory_reserved);
    EXPECT_FALSE(released->reservation_expires_at);
    EXPECT_EQ(error_text(repo().release_inventory(Uuid::new_v4())), "Record not found");
}

// ---------------------------------------------------------------------------
// Batches

TEST_F(CartStore, EveryBatchAcceptsAThousandAndRefusesMore) {
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // All 1001 entries are the same id, so the limit applies to the number of entries and not to
    // the distinct ids.
    std::vector<Uuid> ids(1001, Uuid::new_v4());
    EXPECT_EQ(error_text(repo().create_batch(std::vector<CreateCartInput>(1001))), refused);
    EXPECT_EQ(error_text(repo().create_batch_atomic(std::vector<CreateCartInput>(1001))), refused);
    EXPECT_EQ(error_text(repo().update_batch(std::vector<std::pair<Uuid, UpdateCart>>(1001))), refused);
    EXPECT_EQ(error_text(repo().update_batch_atomic(std::vector<std::pair<Uuid, UpdateCart>>(1001))), refused);
    EXPECT_EQ(error_text(repo().delete_batch(ids)), refused);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), refused);
    EXPECT_EQ(error_text(repo().get_batch(ids)), refused);
    // The refusal comes before any work: not even the first thousand entries are handled.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM carts"), "0");

    // Leaves exactly 1000 entries, the largest size allowed. The id is unknown, which neither call
    // treats as an error.
    ids.pop_back();
    EXPECT_TRUE(repo().get_batch(ids));
    EXPECT_TRUE(repo().delete_batch_atomic(ids));
    auto made = repo().create_batch_atomic(std::vector<CreateCartInput>(1000));
    ASSERT_TRUE(made);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM carts"), "1000");
}

TEST_F(CartStore, PerItemBatchesReportEachFailureAndKeepTheRest) {
    std::vector<CreateCartInput> inputs(3);
    // Only the middle input is invalid, so the successes on both sides of it show that the batch
    // goes on after a failure.
    inputs[1].expires_in_minutes = std::numeric_limits<std::int64_t>::max();
    auto created = repo().create_batch(inputs);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->successes.size(), 2u);
    ASSERT_EQ(created->failures.size(), 1u);
    // The index is the position in the input. There is no id to report, because no cart was made.
    EXPECT_EQ(created->failures[0].index, 1u);
    EXPECT_FALSE(created->failures[0].id);
    EXPECT_EQ(created->total, 3u);

    const Uuid unknown = Uuid::new_v4();
    // An empty change to an existing cart succeeds; the only failure is the unknown id, which the
    // report repeats as text.
    auto updated = repo().update_batch({{created->successes[0].id, {}}, {unknown, {}}});
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->failures.size(), 1u);
    EXPECT_EQ(updated->failures[0].code, velmora::core::BatchErrorCode::NotFound);
    EXPECT_EQ(updated->failures[0].id, unknown.to_string());

    // The same inputs in the atomic form give the bare error of the failing entry. The count of 2
    // below is left over from the first batch, so this one added nothing.
    EXPECT_EQ(error_text(repo().create_batch_atomic(inputs)),
              "Validation error: Cart expiry is out of range (years 1 to 9999)");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM carts"), "2");
}

TEST_F(CartStore, AtomicUpdateRollsBackWholeAndLeavesTheDiscountAlone) {
    Cart a = ready_cart(std::nullopt, "a@example.com");
    Cart b = ready_cart(std::nullopt, "b@example.com");
    UpdateCart notes;
    notes.notes = "changed";
    // The unknown id stands between two valid ones, so the note already written to the first cart
    // has to be undone.
    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, notes}, {Uuid::new_v4(), notes}, {b.id, notes}})),
              "Record not found");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM carts WHERE notes IS NOT NULL"), "0");

    UpdateCart discount;
    // Unlike the single update, the atomic batch does not store the discount fields: the amount
    // stays "0" and the description absent, while the call succeeds.
    discount.discount_amount = dec("3");
    discount.discount_description = "three off";
    auto done = repo().update_batch_atomic({{a.id, discount}, {b.id, notes}});
    ASSERT_TRUE(done) << error_text(done);
    ASSERT_EQ(done->size(), 2u);
    EXPECT_EQ(done->at(0).discount_amount.to_string(), "0");
    EXPECT_FALSE(done->at(0).discount_description);
    EXPECT_EQ(done->at(0).items.size(), 1u);
    EXPECT_EQ(done->at(1).notes, "changed");
}

TEST_F(CartStore, GetBatchAndAtomicDeleteIgnoreUnknownIds) {
    Cart a = ready_cart(std::nullopt, "a@example.com");
    // An unknown id is skipped and a repeated id yields one cart, so the result can be shorter
    // than the request and cannot be matched to it by position.
    auto found = repo().get_batch({Uuid::new_v4(), a.id, a.id});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).items.size(), 1u);
    ASSERT_TRUE(repo().delete_batch_atomic({a.id, Uuid::new_v4()}));
    // Deleting a cart takes its lines along, and the unknown id beside it does not stop the batch.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cart_items"), "0");
}

// ---------------------------------------------------------------------------
// Promotion reads

class PromotionReads : public CartStore {};

TEST_F(PromotionReads, CouponCodesAreLookedUpUpperCased) {
    const std::string promotion = Uuid::new_v4().to_string();
    exec("INSERT INTO promotions (id, code, name) VALUES ('" + promotion + "', 'P', 'Promo')");
    // The lookup changes the case of the given code, not of the stored one. A code stored as
    // 'lower' can therefore not be reached, not even by its exact spelling.
    for (const char* code : {"SAVE20", "STRASSE", "lower"}) {
        exec("INSERT INTO coupon_codes (id, promotion_id, code, status) VALUES ('" + Uuid::new_v4().to_string() +
             "', '" + promotion + "', '" + code + "', 'ACTIVE')");
    }
    PromotionRepository promotions(pool_);
    EXPECT_TRUE(*promotions.get_coupon_by_code("save20"));
    // Upper-casing follows the Unicode rules in which ß becomes SS, so "straße" finds 'STRASSE'. A
    // plain ASCII conversion would miss it.
    EXPECT_TRUE(*promotions.get_coupon_by_code("straße"));
    EXPECT_FALSE(*promotions.get_coupon_by_code("lower"));
    EXPECT_FALSE(*promotions.get_coupon_by_code(" SAVE20"));
    auto p = promotions.get_promotion(*Uuid::parse(promotion));
    ASSERT_TRUE(p && *p) << error_text(p);
    // With the column defaults, conditions and product ids read as empty lists, while tiers is an
    // optional that stays unset.
    EXPECT_TRUE((*p)->conditions.empty());
    EXPECT_FALSE((*p)->tiers);
    EXPECT_TRUE((*p)->applicable_product_ids.empty());
    // An unknown id gives an empty optional within a successful result.
    EXPECT_FALSE(*promotions.get_promotion(Uuid::new_v4()));
}

struct PromotionRowCase {
    const char* assignment;
    const char* message;  // nullptr: the row reads
};

class PromotionRow : public PromotionReads, public ::testing::WithParamInterface<PromotionRowCase> {};

TEST_P(PromotionRow, ReadsOrFailsWithTheColumnMessage) {
    const std::string id = Uuid::new_v4().to_string();
    // Inserts a row with defaults first, so the assignment under test is the only thing that can
    // make the read fail.
    exec("INSERT INTO promotions (id, code, name) VALUES ('" + id + "', 'P', 'Promo')");
    exec(std::string("UPDATE promotions SET ") + GetParam().assignment + " WHERE id = '" + id + "'");
    auto p = PromotionRepository(pool_).get_promotion(*Uuid::parse(id));
    if (GetParam().message == nullptr) {
        EXPECT_TRUE(p && *p) << error_text(p);
    } else {
        EXPECT_EQ(error_text(p), GetParam().message);
    }
}

// In tiers an unknown key is ignored, null is fine for an optional amount, and decimals may be
// JSON strings or numbers; min_value is required. The JSON text 'null' is refused where '[]' is
// accepted. The messages put "..." after the quoted value even when it is short.
INSTANTIATE_TEST_SUITE_P(
    Columns, PromotionRow,
    ::testing::Values(
        PromotionRowCase{"promotion_type = 'PercentageOff', status = 'ACTIVE', trigger = 'couponcode'", nullptr},
        PromotionRowCase{"tiers = '[{\"fixed_amount_off\":null,\"min_value\":\"100\",\"percentage_off\":0.1,\"x\":1}]'",
                         nullptr},
        PromotionRowCase{"tiers = '[]', applicable_product_ids = ''", nullptr},
        PromotionRowCase{"status = 'on hold'",
                         "Database error: Conversion error from type Text at index: 0, Invalid "
                         "velmora_core::models::promotion::PromotionStatus for promotion.status: 'on hold' - Matching "
                         "variant not found"},
        PromotionRowCase{"promotion_type = 'buy_xget_y'",
                         "Database error: Conversion error from type Text at index: 0, Invalid "
                         "velmora_core::models::promotion::PromotionType for promotion.promotion_type: 'buy_xget_y' - "
                         "Matching variant not found"},
        PromotionRowCase{"tiers = 'null'",
                         "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                         "promotion.tiers: 'null...' - invalid type: null, expected a sequence"},
        PromotionRowCase{"tiers = '[{\"max_value\":\"5\"}]'",
                         "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                         "promotion.tiers: '[{\"max_value\":\"5\"}]...' - missing field `min_value`"}));

TEST_F(PromotionReads, AnUnknownCouponStatusNamesItsReason) {
    const std::string promotion = Uuid::new_v4().to_string();
    exec("INSERT INTO promotions (id, code, name) VALUES ('" + promotion + "', 'P', 'Promo')");
    // The trailing blank is the point of this case: the status is not trimmed, and the blank
    // appears twice in the expected text, inside the quotes and at the very end.
    exec("INSERT INTO coupon_codes (id, promotion_id, code, status) VALUES ('" + Uuid::new_v4().to_string() + "', '" +
         promotion + "', 'C', 'active ')");
    // Asking for "c" finds the stored 'C', so the failure comes from mapping the row and not from
    // the lookup. Coupon statuses give their own reason here, where promotion statuses say
    // "Matching variant not found".
    EXPECT_EQ(error_text(PromotionRepository(pool_).get_coupon_by_code("c")),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::promotion::CouponStatus for coupon_code.status: 'active ' - Unknown coupon "
              "status: active ");
}

}  // namespace
