// The SQLite cart store: the row mappings of `carts` and `cart_items`, the routines that run
// inside a caller's transaction (one line inserted, the totals recomputed, a cart and its lines
// loaded), checkout into exactly one order with the x402 gate in front of it, and the
// `CartRepository` with its 42 operations in slot order. Not the records and rules themselves
// (core/models/sales/cart), not orders (repos/sales/orders) and not the Python classes.
//
// Tables (migrations 007, 008, 029): carts, cart_items. Money is exact decimal text, ids
// hyphenated lower-case UUIDs, timestamps RFC 3339 with "+00:00".
//
// One write is one transaction on one connection, and what a write returns is read on that
// connection before COMMIT. Only checkout runs in the retried write frame; the other writes
// take "BEGIN IMMEDIATE" once and otherwise wait only the connection's busy time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/cart.hpp"
#include "db/pool.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// ---- Column readers ------------------------------------------------------------------------
// A text that is no accepted form fails the row with "Invalid <type name> for <table>.<column>:
// '<text>' - Matching variant not found" (DatabaseError "Conversion error from type Text at
// index: 0, " + that message once it reaches the caller).

SqlResult<core::CartStatus> parse_cart_status_column(std::string_view text);             // cart.status
SqlResult<core::CartPaymentStatus> parse_cart_payment_status_column(std::string_view text);  // cart.payment_status
SqlResult<core::FulfillmentType> parse_fulfillment_type_column(std::string_view text);   // cart.fulfillment_type
SqlResult<core::X402Network> parse_x402_network_column(std::string_view text, std::string_view table,
                                                       std::string_view column);
SqlResult<core::X402Asset> parse_x402_asset_column(std::string_view text, std::string_view table,
                                                   std::string_view column);
SqlResult<core::X402IntentStatus> parse_x402_intent_status_column(std::string_view text, std::string_view table,
                                                                  std::string_view column);

// ---- Row mappings (every column by name; labels "cart" and "cart_item") --------------------

// A `carts` row (SELECT *); the lines are left empty.
SqlResult<core::Cart> map_cart_row(const Statement& row);
// A `cart_items` row with the nineteen columns of kCartItemColumns (or SELECT *).
SqlResult<core::CartItem> map_cart_item_row(const Statement& row);

inline constexpr const char* kCartItemColumns =
    "id, cart_id, product_id, variant_id, sku, name, description, image_url, quantity, unit_price, "
    "original_price, discount_amount, tax_amount, total, weight, requires_shipping, metadata, created_at, "
    "updated_at";

// ---- Routines inside the caller's transaction (they never begin or end one) ----------------

// Inserts one line as given (no checks): discount and tax "0", total the line total.
SqlResult<core::CartItem> insert_cart_item(Connection& conn, const core::Uuid& cart_id,
                                           const core::AddCartItemInput& item);
// subtotal = sum of unit_price * quantity - line discount, rounded to 2 places half to even;
// grand total = subtotal + tax + shipping - cart discount, rounded the same way and never below
// 0; both written with a new updated_at. NoRows (NotFound) for a cart that is not stored.
SqlResult<void> recalculate_cart_totals(Connection& conn, const core::Uuid& cart_id);
// "SELECT * FROM carts WHERE id = ?"; NoRows when there is none.
SqlResult<core::Cart> load_cart_row(Connection& conn, const core::Uuid& cart_id);
// The lines in the database's order; empty for a cart without lines (or no cart).
SqlResult<std::vector<core::CartItem>> load_cart_items(Connection& conn, const core::Uuid& cart_id);
// The lines of many carts, one statement per 500 ids; carts without lines have no entry.
SqlResult<std::unordered_map<core::Uuid, std::vector<core::CartItem>>> load_items_for_carts(
    Connection& conn, const std::vector<core::Uuid>& cart_ids);

// ---- Checkout ------------------------------------------------------------------------------

// What the x402 gate reads of a payment intent.
struct X402IntentState {
    std::string status;
    std::optional<std::string> signing_hash;
    std::optional<std::int64_t> sequence_number;
    std::optional<std::string> batch_id;
    std::optional<std::string> cart_id;
    std::string asset;
    std::string network;
    std::string amount;  // whole base units as text
};
// None when no intent has the id.
SqlResult<std::optional<X402IntentState>> read_x402_intent_state(Connection& conn, std::string_view intent_id);

// The checkout body on a connection inside "BEGIN IMMEDIATE": checks the cart, finds or makes
// the customer, finds or creates the cart's one order, confirms it and completes the cart. A
// cart completed before with its order answers with that order and nothing is written.
SqlResult<core::CheckoutResult> checkout_cart_in_tx(Connection& conn, const core::Uuid& cart_id, bool use_x402,
                                                    bool capture_payment);

// The settled x402 checkout in the retried write frame. Inside the transaction the cart's
// intent is read again and must still be settled and pay for this cart (its cart, asset and
// network, and at least the amount the cart requires); none when it no longer does.
core::Result<std::optional<core::CheckoutResult>> checkout_in_write_tx(const ConnectionPool& pool,
                                                                       const core::Uuid& cart_id);

// The chain id reported for a network.
std::uint64_t x402_chain_id(core::X402Network network) noexcept;
// The grand total in base units of the asset (6 or 18 decimals), fraction dropped; a value
// that is negative or does not fit 64 bits is ValidationError kX402AmountOutOfRange.
core::Result<std::uint64_t> x402_amount(const primitives::Decimal& grand_total, core::X402Asset asset);
inline constexpr std::string_view kX402AmountOutOfRange = "x402 amount is out of range";
// The grand total with exactly six fraction digits (further ones dropped), a blank and the
// asset's text form: "19.990000 USDC".
std::string x402_amount_display(const primitives::Decimal& grand_total, core::X402Asset asset);

// ---- The repository --------------------------------------------------------------------------

class CartRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // 0. One transaction: the cart, its lines when `items` is present, the totals. The cart
    //    returned carries the lines in input order and totals computed in memory (unrounded).
    //    An expiry outside the years 1 to 9999 is ValidationError kCartExpiryOutOfRange.
    core::Result<core::Cart> create(const core::CreateCartInput& input) const;
    // 1. None when no cart has the id.
    core::Result<std::optional<core::Cart>> get(const core::Uuid& id) const;
    // 2. The number compared exactly.
    core::Result<std::optional<core::Cart>> get_by_number(std::string_view cart_number) const;
    // 3. "updated_at" and every present field; NotFound for an unknown id.
    core::Result<core::Cart> update(const core::Uuid& id, const core::UpdateCart& input) const;
    // 4. Newest created_at first, 500 by default, at most 1000, with their lines.
    core::Result<std::vector<core::Cart>> list(const core::CartFilter& filter) const;
    // 5. `list` of one customer.
    core::Result<std::vector<core::Cart>> for_customer(const core::Uuid& customer_id) const;
    // 6. The cart and its lines; an unknown id succeeds. A cart an order refers to fails with
    //    the foreign key (ValidationError) and stays.
    core::Result<void> delete_cart(const core::Uuid& id) const;

    // 7. ValidationError "Item quantity must be positive, got N for '<name>'" or "Price cannot
    //    be negative", then InvalidInput ("weight", "cannot be negative"), before any database
    //    work; then the line and the totals.
    core::Result<core::CartItem> add_item(const core::Uuid& cart_id, const core::AddCartItemInput& item) const;
    // 8. InvalidInput for a quantity below 1 before any database work (validate_update_cart_item);
    //    then the present fields, the line total again and the cart totals; NotFound for an
    //    unknown line.
    core::Result<core::CartItem> update_item(const core::Uuid& item_id, const core::UpdateCartItem& input) const;
    // 9. NotFound for an unknown line.
    core::Result<void> remove_item(const core::Uuid& item_id) const;
    // 10. Empty for a cart that is not stored.
    core::Result<std::vector<core::CartItem>> get_items(const core::Uuid& cart_id) const;
    // 11. NotFound for a cart that is not stored.
    core::Result<void> clear_items(const core::Uuid& cart_id) const;

    // 12-17. Each returns the cart as stored after the change; NotFound for an unknown id.
    core::Result<core::Cart> set_shipping_address(const core::Uuid& id, const core::CartAddress& address) const;
    // Also clears billing_same_as_shipping.
    core::Result<core::Cart> set_billing_address(const core::Uuid& id, const core::CartAddress& address) const;
    // Address, method, carrier and amount ("0" when absent), then the totals. A negative amount
    // is InvalidInput "shipping_amount" before any database work.
    core::Result<core::Cart> set_shipping(const core::Uuid& id, const core::SetCartShipping& input) const;
    // The three offered rates, whatever the id.
    std::vector<core::ShippingRate> get_shipping_rates(const core::Uuid& id) const;
    // payment_status "method_selected"; an absent billing address keeps the stored one.
    core::Result<core::Cart> set_payment(const core::Uuid& id, const core::SetCartPayment& input) const;
    // payment_method "x402", x402_status "created".
    core::Result<core::Cart> set_x402_payment(const core::Uuid& id, const core::SetCartX402Payment& input) const;
    // 18. What to pay, the state of the cart's intent, or the completed checkout.
    core::Result<core::X402CheckoutOutcome> complete_x402_checkout(const core::Uuid& id,
                                                                   std::string_view resource_uri) const;

    // 19. The discount of the coupon's promotion on the stored subtotal, then the totals.
    core::Result<core::Cart> apply_coupon(const core::Uuid& id, std::string_view coupon_code) const;
    // 20. Coupon and description cleared, discount "0", then the totals.
    core::Result<core::Cart> remove_coupon(const core::Uuid& id) const;
    // 21. ValidationError "Cart is not ready for checkout" unless is_ready_for_checkout.
    core::Result<core::Cart> mark_ready_for_payment(const core::Uuid& id) const;
    // 22. From any status.
    core::Result<core::Cart> mark_payment_pending(const core::Uuid& id) const;
    // 23. Checkout without capturing payment.
    core::Result<core::CheckoutResult> complete_checkout(const core::Uuid& id) const;
    // 24. Checkout with the cart's payment captured and the order paid.
    core::Result<core::CheckoutResult> complete_checkout_with_payment(const core::Uuid& id) const;
    // 25-27. From any status.
    core::Result<core::Cart> cancel(const core::Uuid& id) const;
    core::Result<core::Cart> abandon(const core::Uuid& id) const;
    core::Result<core::Cart> expire(const core::Uuid& id) const;
    // 28. The flag and an expiry RESERVATION_HOLD from now; no stock is touched.
    core::Result<core::Cart> reserve_inventory(const core::Uuid& id) const;
    // 29. The flag and its expiry cleared.
    core::Result<core::Cart> release_inventory(const core::Uuid& id) const;
    // 30. The totals recomputed from the lines.
    core::Result<core::Cart> recalculate(const core::Uuid& id) const;
    // 31. The tax as given, then the totals. A negative tax is InvalidInput "tax_amount" before
    //     any database work.
    core::Result<core::Cart> set_tax(const core::Uuid& id, const primitives::Decimal& tax_amount) const;
    // 32. At most 500 abandoned carts, newest first.
    core::Result<std::vector<core::Cart>> get_abandoned() const;
    // 33. Active carts past their expiry become expired (updated_at kept); then at most 500
    //     expired carts, newest first, read in the same transaction.
    core::Result<std::vector<core::Cart>> get_expired() const;
    // 34. Counts by customer_id and status only.
    core::Result<std::uint64_t> count(const core::CartFilter& filter) const;

    // 35-41. At most 1000 items, refused before anything else; an empty batch uses no connection.
    core::Result<core::BatchResult<core::Cart>> create_batch(std::vector<core::CreateCartInput> inputs) const;
    core::Result<std::vector<core::Cart>> create_batch_atomic(std::vector<core::CreateCartInput> inputs) const;
    core::Result<core::BatchResult<core::Cart>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateCart>> updates) const;
    // The discount amount and description are not applied; NotFound for an unknown id; the
    // lines are read before COMMIT.
    core::Result<std::vector<core::Cart>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateCart>> updates) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // The found carts with their lines, each once, in the database's row order.
    core::Result<std::vector<core::Cart>> get_batch(const std::vector<core::Uuid>& ids) const;
};

// ---- The steps of the Python layer in front of two operations --------------------------------

// validate_add_cart_item, then add_item.
core::Result<core::CartItem> add_cart_item(const CommerceBackend& backend, const core::Uuid& cart_id,
                                           const core::AddCartItemInput& item);
// set_shipping, unchanged.
core::Result<core::Cart> set_cart_shipping(const CommerceBackend& backend, const core::Uuid& cart_id,
                                           const core::SetCartShipping& input);

}  // namespace velmora::db
