// The cart store: row mappings, the in-transaction routines, checkout with its x402 gate, and
// the 42 operations of CartRepository.
#include "db/repos/sales/carts.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/sales/orders.hpp"
#include "db/repos/sales/promotions.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AddCartItemInput;
using core::Cart;
using core::CartItem;
using core::CartStatus;
using core::CheckoutResult;
using core::CommerceError;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// These two are labels handed to the column readers, not SQL names: the statements below say
// `carts` and `cart_items`. Changing a label leaves the queries alone.
constexpr std::string_view kCartTable = "cart";
constexpr std::string_view kItemTable = "cart_item";

// One shared failure for totals arithmetic that leaves the range of Decimal. Both
// recalculate_cart_totals and apply_coupon return it from inside a transaction, so it is already
// wrapped as a SqliteFailure.
std::unexpected<SqliteFailure> amount_overflow() {
    return unexpected_error(CommerceError::validation(std::string(core::kCartAmountOverflow)));
}

// ---- Row reading by name -------------------------------------------------------------------

struct CartColumns {
    // Positions of the columns in one prepared `SELECT * FROM carts`, so the reader does not
    // depend on the order in which the table declares them. A new cart column needs three edits
    // that agree: the member here, its initialiser below, and the line in read_cart that fills the
    // field.
    int id, cart_number, customer_id, status, currency, subtotal, tax_amount, shipping_amount, discount_amount,
        grand_total, customer_email, customer_phone, customer_name, shipping_address, billing_address,
        billing_same_as_shipping, fulfillment_type, shipping_method, shipping_carrier, estimated_delivery,
        payment_method, payment_token, payment_status, coupon_code, discount_description, order_id, order_number,
        notes, metadata, inventory_reserved, reservation_expires_at, expires_at, completed_at, created_at,
        updated_at, x402_payer_address, x402_network, x402_asset, x402_intent_id, x402_status;

    // Each name is looked up once here and read_cart then works with plain integers. The
    // initialisers follow the declaration order of the members, which is the order C++ runs them
    // in whatever is written here.
    explicit CartColumns(const ColumnLookup& c)
        : id(c.find("id")),
          cart_number(c.find("cart_number")),
          customer_id(c.find("customer_id")),
          status(c.find("status")),
          currency(c.find("currency")),
          subtotal(c.find("subtotal")),
          tax_amount(c.find("tax_amount")),
          shipping_amount(c.find("shipping_amount")),
          discount_amount(c.find("discount_amount")),
          grand_total(c.find("grand_total")),
          customer_email(c.find("customer_email")),
          customer_phone(c.find("customer_phone")),
          customer_name(c.find("customer_name")),
          shipping_address(c.find("shipping_address")),
          billing_address(c.find("billing_address")),
          billing_same_as_shipping(c.find("billing_same_as_shipping")),
          fulfillment_type(c.find("fulfillment_type")),
          shipping_method(c.find("shipping_method")),
          shipping_carrier(c.find("shipping_carrier")),
          estimated_delivery(c.find("estimated_delivery")),
          payment_method(c.find("payment_method")),
          payment_token(c.find("payment_token")),
          payment_status(c.find("payment_status")),
          coupon_code(c.find("coupon_code")),
          discount_description(c.find("discount_description")),
          order_id(c.find("order_id")),
          order_number(c.find("order_number")),
          notes(c.find("notes")),
          metadata(c.find("metadata")),
          inventory_reserved(c.find("inventory_reserved")),
          reservation_expires_at(c.find("reservation_expires_at")),
          expires_at(c.find("expires_at")),
          completed_at(c.find("completed_at")),
          created_at(c.find("created_at")),
          updated_at(c.find("updated_at")),
          x402_payer_address(c.find("x402_payer_address")),
          x402_network(c.find("x402_network")),
          x402_asset(c.find("x402_asset")),
          x402_intent_id(c.find("x402_intent_id")),
          x402_status(c.find("x402_status")) {}
};

// The same arrangement for a line of a cart. It serves both `SELECT *` and the explicit list of
// kCartItemColumns, because only the names have to match, not the positions.
struct ItemColumns {
    int id, cart_id, product_id, variant_id, sku, name, description, image_url, quantity, unit_price,
        original_price, discount_amount, tax_amount, total, weight, requires_shipping, metadata, created_at,
        updated_at;

    // The names must be spelled as the result set gives them; an alias in a SELECT would have to
    // keep the original column name.
    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")),
          cart_id(c.find("cart_id")),
          product_id(c.find("product_id")),
          variant_id(c.find("variant_id")),
          sku(c.find("sku")),
          name(c.find("name")),
          description(c.find("description")),
          image_url(c.find("image_url")),
          quantity(c.find("quantity")),
          unit_price(c.find("unit_price")),
          original_price(c.find("original_price")),
          discount_amount(c.find("discount_amount")),
          tax_amount(c.find("tax_amount")),
          total(c.find("total")),
          weight(c.find("weight")),
          requires_shipping(c.find("requires_shipping")),
          metadata(c.find("metadata")),
          created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// The column is required to be in the result set before its value is touched, so need_column can
// report a wrong SELECT apart from a stored address that cannot be read.
SqlResult<std::optional<core::CartAddress>> address_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(int at, need_column(index, column));
    return read_cart_address_column(row, at, kCartTable, column);
}

// Takes the table label because carts and their lines both have a `metadata` column and share this
// reader; the label goes on to the JSON reader.
SqlResult<std::optional<core::json::Value>> metadata_at(const Statement& row, int index, std::string_view table) {
    VELMORA_TRY(int at, need_column(index, "metadata"));
    return read_optional_json_column(row, at, table, "metadata");
}

// Stored flags count as set only when they hold exactly 1.
SqlResult<bool> flag_at(const Statement& row, int index, std::string_view column) {
    // Read as a 32-bit integer first, so the rule is a comparison and not a conversion: 1 gives
    // true, while 0, 2 and -1 all give false. The writers in this file keep to 0 and 1.
    VELMORA_TRY(std::int32_t v, int32_at(row, index, column));
    return v == 1;
}

// Builds a cart from the current row, field by field, and returns at the first column that fails.
// The `items` list is left empty: the lines live in another table, and whoever needs them must add
// them with load_cart_items or load_items_for_carts. Code that tests readiness for checkout
// depends on that second step.
SqlResult<Cart> read_cart(const Statement& row, const CartColumns& c) {
    Cart cart;
    VELMORA_TRY(cart.id, uuid_at(row, c.id, kCartTable, "id"));
    VELMORA_TRY(cart.cart_number, text_at(row, c.cart_number, "cart_number"));
    VELMORA_TRY(cart.customer_id, optional_uuid_at(row, c.customer_id, kCartTable, "customer_id"));
    // The parser is passed in, so an unknown status text becomes an error for this column and is
    // not replaced by a default status.
    VELMORA_TRY(cart.status, parse_text_at(row, c.status, "status", parse_cart_status_column));
    VELMORA_TRY(cart.currency, currency_at(row, c.currency));
    VELMORA_TRY(cart.subtotal, decimal_at(row, c.subtotal, kCartTable, "subtotal"));
    VELMORA_TRY(cart.tax_amount, decimal_at(row, c.tax_amount, kCartTable, "tax_amount"));
    VELMORA_TRY(cart.shipping_amount, decimal_at(row, c.shipping_amount, kCartTable, "shipping_amount"));
    VELMORA_TRY(cart.discount_amount, decimal_at(row, c.discount_amount, kCartTable, "discount_amount"));
    VELMORA_TRY(cart.grand_total, decimal_at(row, c.grand_total, kCartTable, "grand_total"));
    VELMORA_TRY(cart.customer_email, optional_text_at(row, c.customer_email, "customer_email"));
    VELMORA_TRY(cart.customer_phone, optional_text_at(row, c.customer_phone, "customer_phone"));
    VELMORA_TRY(cart.customer_name, optional_text_at(row, c.customer_name, "customer_name"));
    VELMORA_TRY(cart.shipping_address, address_at(row, c.shipping_address, "shipping_address"));
    VELMORA_TRY(cart.billing_address, address_at(row, c.billing_address, "billing_address"));
    VELMORA_TRY(cart.billing_same_as_shipping,
                flag_at(row, c.billing_same_as_shipping, "billing_same_as_shipping"));
    VELMORA_TRY(cart.fulfillment_type, parse_optional_text_at(row, c.fulfillment_type, "fulfillment_type",
                                                              parse_fulfillment_type_column));
    VELMORA_TRY(cart.shipping_method, optional_text_at(row, c.shipping_method, "shipping_method"));
    VELMORA_TRY(cart.shipping_carrier, optional_text_at(row, c.shipping_carrier, "shipping_carrier"));
    VELMORA_TRY(cart.estimated_delivery,
                optional_datetime_at(row, c.estimated_delivery, kCartTable, "estimated_delivery"));
    VELMORA_TRY(cart.payment_method, optional_text_at(row, c.payment_method, "payment_method"));
    VELMORA_TRY(cart.payment_token, optional_text_at(row, c.payment_token, "payment_token"));
    VELMORA_TRY(cart.payment_status,
                parse_text_at(row, c.payment_status, "payment_status", parse_cart_payment_status_column));
    VELMORA_TRY(cart.coupon_code, optional_text_at(row, c.coupon_code, "coupon_code"));
    VELMORA_TRY(cart.discount_description, optional_text_at(row, c.discount_description, "discount_description"));
    VELMORA_TRY(cart.order_id, optional_uuid_at(row, c.order_id, kCartTable, "order_id"));
    VELMORA_TRY(cart.order_number, optional_text_at(row, c.order_number, "order_number"));
    VELMORA_TRY(cart.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(cart.metadata, metadata_at(row, c.metadata, kCartTable));
    VELMORA_TRY(cart.inventory_reserved, flag_at(row, c.inventory_reserved, "inventory_reserved"));
    VELMORA_TRY(cart.reservation_expires_at,
                optional_datetime_at(row, c.reservation_expires_at, kCartTable, "reservation_expires_at"));
    VELMORA_TRY(cart.expires_at, optional_datetime_at(row, c.expires_at, kCartTable, "expires_at"));
    VELMORA_TRY(cart.completed_at, optional_datetime_at(row, c.completed_at, kCartTable, "completed_at"));
    VELMORA_TRY(cart.created_at, datetime_at(row, c.created_at, kCartTable, "created_at"));
    VELMORA_TRY(cart.updated_at, datetime_at(row, c.updated_at, kCartTable, "updated_at"));
    VELMORA_TRY(cart.x402_payer_address, optional_text_at(row, c.x402_payer_address, "x402_payer_address"));
    // The x402 parsers take the table and column as arguments, unlike the cart-only parsers above,
    // so a small lambda fixes both to fit the one-argument form the reader expects.
    VELMORA_TRY(cart.x402_network,
                parse_optional_text_at(row, c.x402_network, "x402_network", [](std::string_view t) {
                    return parse_x402_network_column(t, kCartTable, "x402_network");
                }));
    VELMORA_TRY(cart.x402_asset, parse_optional_text_at(row, c.x402_asset, "x402_asset", [](std::string_view t) {
                    return parse_x402_asset_column(t, kCartTable, "x402_asset");
                }));
    VELMORA_TRY(cart.x402_intent_id, optional_uuid_at(row, c.x402_intent_id, kCartTable, "x402_intent_id"));
    VELMORA_TRY(cart.x402_status,
                parse_optional_text_at(row, c.x402_status, "x402_status", [](std::string_view t) {
                    return parse_x402_intent_status_column(t, kCartTable, "x402_status");
                }));
    return cart;
}

// Same pattern as read_cart, for one line. `total` is taken as stored and not worked out again, so
// every write that changes quantity, price or discount has to store a fresh total itself, as
// update_item does.
SqlResult<CartItem> read_cart_item(const Statement& row, const ItemColumns& c) {
    CartItem item;
    VELMORA_TRY(item.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(item.cart_id, uuid_at(row, c.cart_id, kItemTable, "cart_id"));
    VELMORA_TRY(item.product_id, optional_uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(item.variant_id, optional_uuid_at(row, c.variant_id, kItemTable, "variant_id"));
    VELMORA_TRY(item.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(item.name, text_at(row, c.name, "name"));
    VELMORA_TRY(item.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(item.image_url, optional_text_at(row, c.image_url, "image_url"));
    VELMORA_TRY(item.quantity, int32_at(row, c.quantity, "quantity"));
    VELMORA_TRY(item.unit_price, decimal_at(row, c.unit_price, kItemTable, "unit_price"));
    VELMORA_TRY(item.original_price, optional_decimal_at(row, c.original_price, kItemTable, "original_price"));
    VELMORA_TRY(item.discount_amount, decimal_at(row, c.discount_amount, kItemTable, "discount_amount"));
    VELMORA_TRY(item.tax_amount, decimal_at(row, c.tax_amount, kItemTable, "tax_amount"));
    VELMORA_TRY(item.total, decimal_at(row, c.total, kItemTable, "total"));
    VELMORA_TRY(item.weight, optional_decimal_at(row, c.weight, kItemTable, "weight"));
    VELMORA_TRY(item.requires_shipping, flag_at(row, c.requires_shipping, "requires_shipping"));
    VELMORA_TRY(item.metadata, metadata_at(row, c.metadata, kItemTable));
    VELMORA_TRY(item.created_at, datetime_at(row, c.created_at, kItemTable, "created_at"));
    VELMORA_TRY(item.updated_at, datetime_at(row, c.updated_at, kItemTable, "updated_at"));
    return item;
}

// Joins the fixed column list with a condition. The tail goes into the SQL text unchanged, so it
// may hold only fixed text and placeholders; values are bound separately. No ORDER BY is added, so
// callers must not count on a particular order of the lines.
std::string item_select(std::string_view tail) {
    std::string sql = "SELECT ";
    sql += kCartItemColumns;
    sql += " FROM cart_items WHERE ";
    sql += tail;
    return sql;
}

// Built once when the program starts and reused by each load_cart_items call, which saves joining
// the same text for every cart.
const std::string kSelectItemsOfCart = item_select("cart_id = ?");

// An absent address stays absent, so it is bound as SQL NULL and not as an empty JSON text. The
// COALESCE in set_payment relies on this to tell "no address given" from a new address.
std::optional<std::string> address_json(const std::optional<core::CartAddress>& a) {
    if (!a) return std::nullopt;
    return serialize_cart_address_json(*a);
}

// The counterpart for metadata: absent becomes NULL, while a JSON value that is present is written
// as text, even when that value is itself JSON null.
std::optional<std::string> json_text(const std::optional<core::json::Value>& v) {
    if (!v) return std::nullopt;
    return core::json::dump(*v);
}

// The stored cart with its lines; none when there is no row.
SqlResult<std::optional<Cart>> load_cart(Connection& conn, const Uuid& id) {
    // load_cart_row reports a missing cart as the failure NoRows. Only that kind is turned into an
    // empty optional here; any other failure, such as an unreadable column, passes on, so a
    // damaged cart is not mistaken for an absent one.
    auto row = load_cart_row(conn, id);
    if (!row) {
        if (row.error().kind() == SqliteFailure::Kind::NoRows) return std::nullopt;
        return std::unexpected(std::move(row.error()));
    }
    // The lines are read only after the row is known to exist, on the same connection.
    VELMORA_TRY(row->items, load_cart_items(conn, id));
    return std::optional<Cart>(std::move(*row));
}

// The read-back of a write: the cart as it now stands, NotFound when it is not stored.
SqlResult<Cart> reload_cart(Connection& conn, const Uuid& id) {
    // Updates in this file mostly do not look at the number of rows changed. An unknown id simply
    // changes nothing, and this read is where it turns into NotFound.
    VELMORA_TRY(std::optional<Cart> cart, load_cart(conn, id));
    if (!cart) return unexpected_error(CommerceError::not_found());
    return std::move(*cart);
}

// Every row of a "SELECT * FROM carts" statement, then the lines of all of them.
SqlResult<std::vector<Cart>> read_carts_with_items(Connection& conn, Statement& st) {
    VELMORA_TRY(std::vector<Cart> carts, read_all<CartColumns>(st, read_cart));
    // Without carts there are no ids to ask for, so the second query is skipped.
    if (carts.empty()) return carts;
    std::vector<Uuid> ids;
    ids.reserve(carts.size());
    for (const Cart& c : carts) ids.push_back(c.id);
    // One lookup for the whole list in place of one query per cart; the result is keyed by cart
    // id.
    VELMORA_TRY(auto items, load_items_for_carts(conn, ids));
    for (Cart& c : carts) {
        // A cart without lines has no entry in the map and keeps its empty list. Moving the lines
        // out is fine because each row of `carts` appears once in the result, so no second cart
        // needs the same entry.
        if (auto it = items.find(c.id); it != items.end()) c.items = std::move(it->second);
    }
    return carts;
}

// Turns the filter into one SELECT. Each condition adds its text and its parameter together, so
// the placeholders and `params` stay in the same order; a new condition must keep that pairing.
// Conditions are joined with AND, and an absent field adds nothing.
SqlResult<std::vector<Cart>> list_on(Connection& conn, const core::CartFilter& f) {
    // The always-true condition lets each optional part begin with " AND", without tracking which
    // one comes first.
    std::string sql = "SELECT * FROM carts WHERE 1=1";
    SqlParams params;
    if (f.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(f.customer_id->to_string());
    }
    if (f.customer_email) {
        sql += " AND customer_email = ?";
        params.emplace_back(*f.customer_email);
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::cart_status_text(*f.status)));
    }
    // Three cases: absent leaves both kinds of cart in, true keeps carts with at least one line,
    // and false keeps the empty ones. The inner value has to be dereferenced, since the optional
    // itself only says that a choice was made.
    if (f.has_items) {
        sql += *f.has_items ? " AND id IN (SELECT DISTINCT cart_id FROM cart_items)"
                            : " AND id NOT IN (SELECT DISTINCT cart_id FROM cart_items)";
    }
    // Adds to the status condition above and does not replace it: with `status` set to active and
    // this flag set, no row can satisfy both and the list is empty.
    if (f.abandoned_only && *f.abandoned_only) sql += " AND status = 'abandoned'";
    // Both time bounds are inclusive and are compared as text. That follows time only while the
    // bound is formatted in the same way as the stored `created_at`, which is why format_rfc3339
    // is used.
    if (f.created_after) {
        sql += " AND created_at >= ?";
        params.emplace_back(core::format_rfc3339(*f.created_after));
    }
    if (f.created_before) {
        sql += " AND created_at <= ?";
        params.emplace_back(core::format_rfc3339(*f.created_before));
    }
    // Newest first. The sort must be in the text before append_pagination adds its part, since SQL
    // wants LIMIT after ORDER BY.
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, f.limit, f.offset);
    VELMORA_TRY(Statement st, conn.prepare_bound(sql, params));
    return read_carts_with_items(conn, st);
}

// A filter with nothing but the status set, for the lists of abandoned and expired carts.
core::CartFilter status_filter(CartStatus status) {
    core::CartFilter f;
    f.status = status;
    return f;
}

// The expiry `minutes` after `base`; ValidationError when it leaves the years 1 to 9999, where
// the text comparison of get_expired would no longer follow time.
Result<std::optional<Timestamp>> expiry_after(Timestamp base, const std::optional<std::int64_t>& minutes) {
    // No minutes means a cart without expiry, which is a valid result and not an error.
    if (!minutes) return std::optional<Timestamp>();
    // The largest count of minutes whose product with 60 still fits a signed 64-bit integer:
    // 9223372036854775807 / 60 is 153722867280912930. Using the same bound for negative values
    // keeps the multiplication below from overflowing at either end.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 60;
    std::int64_t seconds = 0;
    std::optional<Timestamp> at;
    // The range test must stand before the product, because && stops there for larger values. The
    // builtin then guards the sum with the base time. For 30 minutes, 1800 seconds are added and
    // the nanoseconds of the base are kept; negative minutes give an expiry in the past and are
    // accepted.
    if (*minutes <= kMax && *minutes >= -kMax &&
        !__builtin_add_overflow(base.unix_seconds(), *minutes * 60, &seconds)) {
        at = Timestamp::from_unix(seconds, base.subsec_nanos());
    }
    // An overflow above left `at` empty, so it ends in the same refusal as a date outside the
    // permitted years.
    if (!at || !core::in_four_digit_years(*at)) {
        return std::unexpected(CommerceError::validation(std::string(core::kCartExpiryOutOfRange)));
    }
    return at;
}

// The insert, the lines and the totals of one new cart, inside the caller's transaction; the
// cart as create returns it.
SqlResult<Cart> insert_cart(Connection& conn, const core::CreateCartInput& input) {
    // One clock reading serves the expiry and both timestamps, so `created_at` equals `updated_at`
    // in the returned cart and the expiry lies exactly the requested minutes after them.
    const Timestamp now = Timestamp::now();
    // Worked out again although create has checked it already: the batch insert arrives here
    // directly, and the clock has moved on since the first check.
    VELMORA_TRY(std::optional<Timestamp> expires_at, to_sql_result(expiry_after(now, input.expires_in_minutes)));
    Cart cart;
    cart.id = Uuid::new_v4();
    cart.cart_number = core::generate_cart_number();
    cart.customer_id = input.customer_id;
    // A cart without a currency is priced in US dollars.
    cart.currency = input.currency.value_or(primitives::CurrencyCode::literal("USD"));
    cart.customer_email = input.customer_email;
    cart.customer_name = input.customer_name;
    cart.shipping_address = input.shipping_address;
    cart.billing_address = input.billing_address;
    cart.notes = input.notes;
    cart.metadata = input.metadata;
    cart.expires_at = expires_at;
    cart.created_at = now;
    cart.updated_at = now;

    static constexpr std::string_view kInsert =
        "INSERT INTO carts (id, cart_number, customer_id, status, currency, subtotal, tax_amount, shipping_amount, "
        "discount_amount, grand_total, customer_email, customer_name, shipping_address, billing_address, notes, "
        "metadata, expires_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The arguments follow the column list one by one, 19 of each. Columns the statement leaves
    // out, such as `payment_status` or `billing_same_as_shipping`, take their table defaults,
    // while the returned cart shows the defaults of the Cart struct. The two sets of defaults
    // therefore have to agree.
    VELMORA_CHECK(run_with(conn, kInsert, cart.id, cart.cart_number, cart.customer_id, "active", cart.currency,
                           "0", "0", "0", "0", "0", cart.customer_email, cart.customer_name,
                           address_json(cart.shipping_address), address_json(cart.billing_address), cart.notes,
                           json_text(cart.metadata), cart.expires_at, now, now));
    // Without a list of lines the zero amounts just inserted are right as they stand. With one,
    // the lines go in first and the totals are computed once after the last, not after each line.
    if (input.items) {
        cart.items.reserve(input.items->size());
        for (const AddCartItemInput& item : *input.items) {
            VELMORA_TRY(CartItem inserted, insert_cart_item(conn, cart.id, item));
            cart.items.push_back(std::move(inserted));
        }
        VELMORA_CHECK(recalculate_cart_totals(conn, cart.id));
    }
    // The cart is returned as built, not read back, so its own total fields have to be computed
    // too. The call above changed only the database row.
    VELMORA_CHECK(to_sql_result(core::recalculate_totals(cart)));
    return cart;
}

// The update of a cart, "updated_at = ?" first; `with_discount` false leaves out the discount
// amount and description (the all-or-nothing batch does not apply them).
PartialUpdate update_statement(const core::UpdateCart& u, const Uuid& id, bool with_discount) {
    // The new `updated_at` is always part of the statement, so an update with no fields set is
    // still valid SQL and merely touches the time. Absent fields are left alone, which means this
    // path cannot set a column back to NULL. Text and parameter are added together, and where_id
    // comes last so that the id matches the final placeholder.
    PartialUpdate update("carts", core::format_rfc3339(Timestamp::now()));
    if (u.customer_id) update.set("customer_id = ?", u.customer_id->to_string());
    if (u.customer_email) update.set("customer_email = ?", *u.customer_email);
    if (u.customer_phone) update.set("customer_phone = ?", *u.customer_phone);
    if (u.customer_name) update.set("customer_name = ?", *u.customer_name);
    if (u.shipping_address) update.set("shipping_address = ?", serialize_cart_address_json(*u.shipping_address));
    if (u.billing_address) update.set("billing_address = ?", serialize_cart_address_json(*u.billing_address));
    if (u.billing_same_as_shipping) {
        // Stored as 1 or 0, the form flag_at reads back.
        update.set("billing_same_as_shipping = ?", std::int64_t{*u.billing_same_as_shipping ? 1 : 0});
    }
    if (u.fulfillment_type) {
        update.set("fulfillment_type = ?", std::string(core::fulfillment_type_text(*u.fulfillment_type)));
    }
    if (u.shipping_method) update.set("shipping_method = ?", *u.shipping_method);
    if (u.shipping_carrier) update.set("shipping_carrier = ?", *u.shipping_carrier);
    if (u.coupon_code) update.set("coupon_code = ?", *u.coupon_code);
    if (with_discount && u.discount_amount) update.set("discount_amount = ?", u.discount_amount->to_string());
    if (with_discount && u.discount_description) update.set("discount_description = ?", *u.discount_description);
    if (u.notes) update.set("notes = ?", *u.notes);
    if (u.metadata) update.set("metadata = ?", core::json::dump(*u.metadata));
    update.where_id(id);
    return update;
}

// One statement of the write-and-reload operations, then the cart read back in the same
// transaction.
template <class... Args>
Result<Cart> write_and_reload(const ConnectionPool& pool, std::string_view sql, const Uuid& id,
                              const Args&... args) {
    return immediate_write(pool, [&](Connection& c) -> SqlResult<Cart> {
        // The id is bound after the other arguments. Each statement passed here must therefore end
        // with its `WHERE id = ?`, and the arguments must stand in the order of the earlier
        // placeholders.
        VELMORA_CHECK(run_with(c, sql, args..., id));
        // Also the test for existence: when the update matched no row, this returns NotFound.
        return reload_cart(c, id);
    });
}

// A status change from any status.
Result<Cart> set_status(const ConnectionPool& pool, std::string_view sql, const Uuid& id) {
    // Supplies the time as the only argument before the id, so the statement must have exactly two
    // placeholders, `updated_at = ?` and then `id = ?`. The new status is written into the SQL
    // text by the caller.
    return write_and_reload(pool, sql, id, Timestamp::now());
}

// ---- Checkout pieces -----------------------------------------------------------------------

constexpr std::string_view kNotReadyForCheckout =
    "Cart is not ready for checkout - ensure items, customer info, and shipping address are set";

// Steps 3 and 4 of checkout, shared with the x402 gate.
Result<void> check_checkout_preconditions(const Cart& cart) {
    // The three open states. The state is tested before readiness, so a cancelled cart that is
    // also empty is answered with the conflict that names its status and not with the message
    // about missing data.
    if (cart.status != CartStatus::Active && cart.status != CartStatus::ReadyForPayment &&
        cart.status != CartStatus::PaymentPending) {
        return std::unexpected(CommerceError::conflict("Cart cannot be checked out in status: " +
                                                       std::string(core::cart_status_text(cart.status))));
    }
    // The status is open here, so readiness comes down to lines, customer and address.
    if (!core::is_ready_for_checkout(cart)) {
        // The lines are part of this test, so the cart passed in must have been loaded with its
        // items.
        return std::unexpected(CommerceError::validation(std::string(kNotReadyForCheckout)));
    }
    return {};
}

// Lets checkout be called again after it succeeded. A completed cart that holds its order id and
// number yields the result built from those stored values, and no second order is made. In every
// other case it returns nothing and the checkout goes on.
std::optional<CheckoutResult> completed_result(const Cart& cart) {
    if (cart.status != CartStatus::Completed || !cart.order_number || !cart.order_id) return std::nullopt;
    return CheckoutResult{.order_id = *cart.order_id,
                          .order_number = *cart.order_number,
                          .cart_id = cart.id,
                          .payment_id = std::nullopt,
                          .total_charged = cart.grand_total,
                          .currency = cart.currency};
}

// The customer of a guest cart: found by its e-mail as the cart holds it, or inserted.
SqlResult<Uuid> guest_customer(Connection& conn, const Cart& cart) {
    // Dereferenced without a test: the caller must have made sure that a cart without a customer
    // id has an e-mail. checkout_cart_in_tx runs its precondition check first for this reason.
    const std::string& email = *cart.customer_email;
    VELMORA_CHECK(to_sql_result(core::validate_email(email)));
    // The checks on name and phone run before the customer is looked up. A cart with a malformed
    // phone number is therefore refused even when its e-mail belongs to a stored customer. Each
    // name part may have up to 100 in length, and a missing cart name is split as an empty text.
    auto [first_name, last_name] = core::split_guest_name(cart.customer_name.value_or(""));
    VELMORA_CHECK(to_sql_result(core::validate_required_text("customer.first_name", first_name, 100)));
    VELMORA_CHECK(to_sql_result(core::validate_required_text("customer.last_name", last_name, 100)));
    if (cart.customer_phone) VELMORA_CHECK(to_sql_result(core::validate_phone(*cart.customer_phone)));
    {
        // The inner block ends the SELECT before the INSERT below runs. A customer that is found
        // is used as stored: the name and phone of the cart do not overwrite it.
        VELMORA_TRY(Statement st, prepare_with(conn, "SELECT id FROM customers WHERE email = ?", email));
        VELMORA_TRY(bool found, st.step());
        if (found) {
            // The view points into the current row of the statement, so it is parsed here, before
            // the statement goes away.
            VELMORA_TRY(std::string_view text, st.get_text_view(0));
            return to_sql_result(parse_uuid_text(text, "customer", "id"));
        }
    }
    static constexpr std::string_view kInsertGuest =
        "INSERT INTO customers (id, email, first_name, last_name, phone, status,\n"
        "                                            accepts_marketing, email_verified, tags, metadata,\n"
        "                                            created_at, updated_at)\n"
        "                     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Pins the exact text of the statement: an edit that changes its length stops the build until
    // this number is changed too. The line breaks and blanks inside the literal count.
    static_assert(kInsertGuest.size() == 299);
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The new customer starts active, with marketing consent and e-mail verification both 0, an
    // empty JSON list of tags and NULL metadata. The id is made here, so it can be returned
    // without reading the row back.
    VELMORA_CHECK(run_with(conn, kInsertGuest, id, email, first_name, last_name, cart.customer_phone, "active",
                           std::int64_t{0}, std::int64_t{0}, "[]", nullptr, now, now));
    return id;
}

// Copies the cart into the input that order creation takes. It reads `cart.items`, so the lines
// must have been loaded. Nothing is written here; the result is validated by the caller before any
// order is looked up.
core::CreateOrder order_input(const Cart& cart, const Uuid& customer_id) {
    core::CreateOrder input;
    input.customer_id = customer_id;
    input.items.reserve(cart.items.size());
    for (const CartItem& item : cart.items) {
        // A line without a product id gets a fresh random one, because the order line is given a
        // concrete id. That id refers to no product, and such a line is recognised by its SKU and
        // name.
        input.items.push_back(core::CreateOrderItem{.product_id = item.product_id.value_or(Uuid::new_v4()),
                                                    .variant_id = item.variant_id,
                                                    .sku = item.sku,
                                                    .name = item.name,
                                                    .quantity = item.quantity,
                                                    .unit_price = item.unit_price,
                                                    .discount = item.discount_amount,
                                                    .tax_amount = item.tax_amount});
    }
    input.currency = cart.currency;
    if (cart.shipping_address) input.shipping_address = core::cart_address_to_address(*cart.shipping_address);
    // The cart's own billing address wins. Only when there is none does the flag decide: set, the
    // order's shipping address is copied; clear, the order goes without a billing address. The
    // shipping address must be filled in before this point.
    if (cart.billing_address) {
        input.billing_address = core::cart_address_to_address(*cart.billing_address);
    } else if (cart.billing_same_as_shipping) {
        input.billing_address = input.shipping_address;
    }
    input.notes = cart.notes;
    input.payment_method = cart.payment_method;
    input.shipping_method = cart.shipping_method;
    return input;
}

// Confirms the cart's order unless it is confirmed with the target payment status already.
SqlResult<void> confirm_order(Connection& conn, const core::Order& order, bool capture_payment) {
    using core::OrderStatus;
    // An order found from an earlier attempt may have moved on. One that is neither pending nor
    // confirmed is refused, so checkout cannot pull it back to confirmed.
    if (order.status != OrderStatus::Pending && order.status != OrderStatus::Confirmed) {
        return unexpected_error(CommerceError::invalid_order_status_transition(
            std::string(core::order_status_text(order.status)), "confirmed"));
    }
    // With capture the order ends as paid; without it the payment status stays what it was. A
    // pending order without capture becomes confirmed with its payment status unchanged.
    const core::PaymentStatus target = capture_payment ? core::PaymentStatus::Paid : order.payment_status;
    // Nothing would change, so the write is skipped and the version does not rise. A confirmed
    // order that still has to become paid goes on to the update.
    if (order.status == OrderStatus::Confirmed && order.payment_status == target) return {};
    // The increment happens inside SQL, beyond the reach of C++ checks, so the room left in the
    // 32-bit counter is tested first.
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(order.version, "version"));
    VELMORA_CHECK(run_with(
        conn, "UPDATE orders SET status = ?, payment_status = ?, updated_at = ?, version = version + 1 WHERE id = ?",
        "confirmed", core::order_payment_status_text(target), Timestamp::now(), order.id));
    return {};
}

// Closes the cart and ties it to its order. It also writes the customer id, so a guest cart
// afterwards belongs to the customer found or created for it. This is the last step of checkout:
// the completed status with order id and number is what completed_result looks for on the next
// call.
SqlResult<void> complete_cart(Connection& conn, const Cart& cart, const core::Order& order, const Uuid& customer_id,
                              bool use_x402, bool capture_payment) {
    static constexpr std::string_view kCompleteX402 =
        "UPDATE carts SET\n"
        "                    status = 'completed', order_id = ?, order_number = ?,\n"
        "                    payment_status = 'captured', x402_status = 'settled',\n"
        "                    completed_at = ?, updated_at = ?, customer_id = ?\n"
        "                 WHERE id = ?";
    static constexpr std::string_view kCompleteCaptured =
        "UPDATE carts SET status = 'completed', order_id = ?, order_number = ?,\n"
        "                 payment_status = 'captured', completed_at = ?, updated_at = ?, customer_id = ? WHERE id = ?";
    static constexpr std::string_view kComplete =
        "UPDATE carts SET status = 'completed', order_id = ?, order_number = ?,\n"
        "                 completed_at = ?, updated_at = ?, customer_id = ? WHERE id = ?";
    // Fixes the lengths of all three texts at once, so an edit to any one that alters its length
    // fails the build here.
    static_assert(kCompleteX402.size() == 264 && kCompleteCaptured.size() == 179 && kComplete.size() == 150);
    // x402 is tested first, so its statement applies whatever `capture_payment` says. The plain
    // variant leaves the cart's payment status as it was.
    const std::string_view sql = use_x402 ? kCompleteX402 : (capture_payment ? kCompleteCaptured : kComplete);
    const Timestamp t = Timestamp::now();
    // One argument list serves all three statements, because their placeholders stand in the same
    // order: order id, order number, completion time, update time, customer, cart. A changed order
    // in one text would bind wrong values without any error from the compiler.
    VELMORA_CHECK(run_with(conn, sql, order.id, order.order_number, t, t, customer_id, cart.id));
    return {};
}

// ---- x402 ----------------------------------------------------------------------------------

std::uint32_t asset_decimals(core::X402Asset asset) noexcept {
    // The number of decimal places in the smallest unit of the asset: 18 for Dai and Eth, 6 for
    // the others. x402_amount raises 10 to this power.
    return asset == core::X402Asset::Dai || asset == core::X402Asset::Eth ? 18 : 6;
}

// Whether the intent pays for this cart: the cart's own intent in its asset and network, for at
// least the amount it requires. An intent of another cart, asset or network would otherwise
// settle this cart with someone else's payment.
bool intent_pays_for(const X402IntentState& intent, const Cart& cart, std::uint64_t required) {
    if (!intent.cart_id) return false;
    // Compared as parsed ids and not as text, so a difference in letter case of the stored id does
    // not matter to the result. An intent with no cart id, or with one that cannot be parsed, pays
    // for nothing.
    auto cart_id = Uuid::parse(*intent.cart_id);
    if (!cart_id || *cart_id != cart.id) return false;
    // Asset and network are parsed from the intent's text and compared with the cart's optional
    // values. A text that is not recognised cannot match a cart whose value is set.
    if (core::parse_x402_asset(intent.asset) != cart.x402_asset) return false;
    if (core::parse_x402_network(intent.network) != cart.x402_network) return false;
    std::uint64_t paid = 0;
    const char* begin = intent.amount.data();
    const char* end = begin + intent.amount.size();
    // The amount is whole units in decimal digits. from_chars accepts no plus sign and no leading
    // blanks for an unsigned value, and the test on `ptr` demands that the entire text was used:
    // "2500" is read, while "2500x" and "25.00" are refused, and so is a number too large for 64
    // bits.
    auto [ptr, ec] = std::from_chars(begin, end, paid);
    if (ec != std::errc() || ptr != end || intent.amount.empty()) return false;
    // Paying more than required is accepted; one unit less is not.
    return paid >= required;
}

// What the gate needs of a cart before any intent is looked at: its asset, network, amount and
// amount text. Steps 3 to 6 of the gate.
struct X402Terms {
    // The amount in smallest units and the text for people are computed together from the same
    // grand total, so the answers built from these terms cannot show two different sums.
    core::X402Asset asset;
    core::X402Network network;
    std::uint64_t amount;
    std::string display;
};

Result<X402Terms> x402_terms(const Cart& cart) {
    // The state and readiness of the cart come first, so a cancelled cart gets its conflict even
    // when x402 was never set up for it.
    if (auto ok = check_checkout_preconditions(cart); !ok) return std::unexpected(std::move(ok.error()));
    // The three fields are written together; a cart lacking any of them is not configured.
    if (!cart.x402_payer_address || !cart.x402_asset || !cart.x402_network) {
        return std::unexpected(
            CommerceError::validation("x402 payment not configured. Call set_x402_payment first"));
    }
    // Fails when the total is negative or does not fit in 64 bits of the asset's smallest unit.
    auto amount = x402_amount(cart.grand_total, *cart.x402_asset);
    if (!amount) return std::unexpected(std::move(amount.error()));
    return X402Terms{.asset = *cart.x402_asset,
                     .network = *cart.x402_network,
                     .amount = *amount,
                     .display = x402_amount_display(cart.grand_total, *cart.x402_asset)};
}

core::X402PaymentRequired payment_required(const Cart& cart, const X402Terms& terms, std::string_view resource_uri) {
    // The gate's answer whenever no usable payment exists yet: no intent recorded, an intent that
    // does not cover the cart, or a settled one that fails the second look in the write
    // transaction. It writes nothing. The validity is stated in seconds, 3600 being one hour.
    return core::X402PaymentRequired{.resource_uri = std::string(resource_uri),
                                     .amount_display = terms.display,
                                     .cart_id = cart.id,
                                     .amount = terms.amount,
                                     .chain_id = x402_chain_id(terms.network),
                                     .validity_secs = 3600,
                                     .asset = terms.asset,
                                     .network = terms.network};
}

}  // namespace

// ---------------------------------------------------------------------------
// Column readers

SqlResult<CartStatus> parse_cart_status_column(std::string_view text) {
    // The core parser knows only whether a text is a variant; require_variant turns an unknown one
    // into a conversion error carrying the type name, table, column and the text itself. The
    // parsers that follow work in the same way.
    return require_variant(core::parse_cart_status(text), core::kCartStatusTypeName, kCartTable, "status", text);
}

SqlResult<core::CartPaymentStatus> parse_cart_payment_status_column(std::string_view text) {
    return require_variant(core::parse_cart_payment_status(text), core::kCartPaymentStatusTypeName, kCartTable,
                           "payment_status", text);
}

SqlResult<core::FulfillmentType> parse_fulfillment_type_column(std::string_view text) {
    return require_variant(core::parse_fulfillment_type(text), core::kFulfillmentTypeTypeName, kCartTable,
                           "fulfillment_type", text);
}

SqlResult<core::X402Network> parse_x402_network_column(std::string_view text, std::string_view table,
                                                       std::string_view column) {
    // Table and column are arguments here, since the caller names the place the text came from.
    return require_variant(core::parse_x402_network(text), core::kX402NetworkTypeName, table, column, text);
}

SqlResult<core::X402Asset> parse_x402_asset_column(std::string_view text, std::string_view table,
                                                   std::string_view column) {
    return require_variant(core::parse_x402_asset(text), core::kX402AssetTypeName, table, column, text);
}

SqlResult<core::X402IntentStatus> parse_x402_intent_status_column(std::string_view text, std::string_view table,
                                                                  std::string_view column) {
    auto parsed = core::parse_x402_intent_status(text);
    // This core parser returns an expected with an error text where the others give an optional.
    // The error text is dropped, so an unknown intent status is reported in the same form as the
    // other enums.
    return require_variant(parsed ? std::optional(*parsed) : std::nullopt, core::kX402IntentStatusTypeName, table,
                           column, text);
}

// ---------------------------------------------------------------------------
// Row mappings

SqlResult<Cart> map_cart_row(const Statement& row) { return read_cart(row, CartColumns(ColumnLookup(row))); }

SqlResult<CartItem> map_cart_item_row(const Statement& row) {
    // Resolves the column names for this single row. To read several rows, the loaders in this
    // file use read_all with ItemColumns.
    return read_cart_item(row, ItemColumns(ColumnLookup(row)));
}

// ---------------------------------------------------------------------------
// Routines inside the caller's transaction

SqlResult<CartItem> insert_cart_item(Connection& conn, const Uuid& cart_id, const AddCartItemInput& input) {
    // Inserts one line and returns it as built. The cart's own totals are not touched, so the
    // caller has to run recalculate_cart_totals afterwards in the same transaction, once for any
    // number of lines.
    const Timestamp now = Timestamp::now();
    CartItem item;
    item.id = Uuid::new_v4();
    item.cart_id = cart_id;
    item.product_id = input.product_id;
    item.variant_id = input.variant_id;
    item.sku = input.sku;
    item.name = input.name;
    item.description = input.description;
    item.image_url = input.image_url;
    item.quantity = input.quantity;
    item.unit_price = input.unit_price;
    item.original_price = input.original_price;
    item.weight = input.weight;
    // Goods are taken to need shipping unless the input says otherwise.
    item.requires_shipping = input.requires_shipping.value_or(true);
    item.metadata = input.metadata;
    item.created_at = now;
    item.updated_at = now;
    // A new line has neither discount nor tax, so its total is quantity times price: 3 at 4.50
    // gives 13.50. It is computed before the INSERT, and a failure in the arithmetic leaves no
    // row.
    VELMORA_TRY(item.total, to_sql_result(core::calculate_line_total(item.quantity, item.unit_price, Decimal(), Decimal())));

    static constexpr std::string_view kInsert =
        "INSERT INTO cart_items (id, cart_id, product_id, variant_id, sku, name, description, image_url, quantity, "
        "unit_price, original_price, discount_amount, tax_amount, total, weight, requires_shipping, metadata, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Discount and tax are written as "0" to match the zeros used for the total above. If either
    // were ever taken from the input, both places would have to change together.
    VELMORA_CHECK(run_with(conn, kInsert, item.id, cart_id, item.product_id, item.variant_id, item.sku, item.name,
                           item.description, item.image_url, std::int64_t{item.quantity}, item.unit_price,
                           item.original_price, "0", "0", item.total, item.weight,
                           std::int64_t{item.requires_shipping ? 1 : 0}, json_text(item.metadata), now, now));
    return item;
}

SqlResult<void> recalculate_cart_totals(Connection& conn, const Uuid& cart_id) {
    // Derives the cart's subtotal and grand total from what is stored, never from values the
    // caller holds. Each change to lines, tax, shipping or discount must therefore be written
    // first, and this called after it on the same connection. The line discounts count towards the
    // subtotal; the discount of the cart itself comes off only at the end.
    Decimal sum;
    {
        // The block finishes this SELECT before the UPDATE at the end. Prices are read as text and
        // added as exact decimals in C++, because a SUM in SQLite would go through floating point.
        VELMORA_TRY(Statement st, prepare_with(conn,
                                               "SELECT quantity, unit_price, discount_amount FROM cart_items "
                                               "WHERE cart_id = ?",
                                               cart_id));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(std::int32_t quantity, read_int32_column(st, 0));
            VELMORA_TRY(std::string_view price_text, st.get_text_view(1));
            VELMORA_TRY(Decimal price, to_sql_result(parse_decimal_value(price_text, kItemTable, "unit_price")));
            VELMORA_TRY(std::string_view discount_text, st.get_text_view(2));
            VELMORA_TRY(Decimal discount, to_sql_result(parse_decimal_value(discount_text, kItemTable, "discount_amount")));
            // `line` takes three roles in turn: the product, the product less the discount, and
            // the new running sum. Each step runs only if the one before it stayed in range, and
            // `sum` changes only when all have succeeded. With a sum of 10.00, a line of 2 at 3.50
            // less 1.00 is 6.00, and the sum becomes 16.00.
            auto line = price.checked_mul(Decimal::from_int64(quantity));
            if (line) line = line->checked_sub(discount);
            if (line) line = sum.checked_add(*line);
            if (!line) return amount_overflow();
            sum = *line;
        }
    }
    // Rounded once over the whole sum and not per line, so small fractions of several lines can
    // still add up. Half-even sends a tie to the even digit: 10.125 becomes 10.12 and 10.135
    // becomes 10.14.
    const Decimal subtotal = sum.round_dp(2, primitives::RoundingStrategy::HalfEven);
    Decimal tax, shipping, discount;
    {
        VELMORA_TRY(Statement st, prepare_with(conn,
                                               "SELECT tax_amount, shipping_amount, discount_amount FROM carts "
                                               "WHERE id = ?",
                                               cart_id));
        VELMORA_TRY(bool has_row, st.step());
        // The sum over the lines cannot reveal a missing cart, as it would just be zero. This row
        // can, and its absence is reported as NoRows.
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(std::string_view t, st.get_text_view(0));
        VELMORA_TRY(tax, to_sql_result(parse_decimal_value(t, kCartTable, "tax_amount")));
        VELMORA_TRY(std::string_view s, st.get_text_view(1));
        VELMORA_TRY(shipping, to_sql_result(parse_decimal_value(s, kCartTable, "shipping_amount")));
        VELMORA_TRY(std::string_view d, st.get_text_view(2));
        VELMORA_TRY(discount, to_sql_result(parse_decimal_value(d, kCartTable, "discount_amount")));
    }
    // Adds tax and shipping and takes the cart's discount off, again with range checks: 50.00 +
    // 4.00 + 6.00 - 10.00 gives 50.00.
    auto grand = subtotal.checked_add(tax);
    if (grand) grand = grand->checked_add(shipping);
    if (grand) grand = grand->checked_sub(discount);
    if (!grand) return amount_overflow();
    Decimal grand_total = grand->round_dp(2, primitives::RoundingStrategy::HalfEven);
    // A discount larger than everything else brings the total to zero and not below: a subtotal of
    // 20.00 with a discount of 25.00 is stored with a grand total of 0. The discount column itself
    // keeps its 25.00.
    if (grand_total.is_negative()) grand_total = Decimal();
    // Only the two derived amounts and the time are written; tax, shipping and discount are inputs
    // here and stay as they were.
    VELMORA_CHECK(run_with(conn, "UPDATE carts SET subtotal = ?, grand_total = ?, updated_at = ? WHERE id = ?",
                           subtotal, grand_total, Timestamp::now(), cart_id));
    return {};
}

SqlResult<Cart> load_cart_row(Connection& conn, const Uuid& cart_id) {
    // Reads the row alone, with `items` empty. That is enough for amounts and status, but
    // readiness for checkout needs the lines as well.
    VELMORA_TRY(Statement st, prepare_with(conn, "SELECT * FROM carts WHERE id = ?", cart_id));
    VELMORA_TRY(std::optional<Cart> cart, read_first<CartColumns>(st, read_cart));
    // A missing cart is a failure here and not an empty value. load_cart turns exactly this kind
    // back into an empty optional, so the two have to be changed together.
    if (!cart) return std::unexpected(SqliteFailure::no_rows());
    return std::move(*cart);
}

SqlResult<std::vector<CartItem>> load_cart_items(Connection& conn, const Uuid& cart_id) {
    // A cart without lines and an id without a cart both give an empty list; this function does
    // not tell them apart.
    VELMORA_TRY(Statement st, prepare_with(conn, kSelectItemsOfCart, cart_id));
    return read_all<ItemColumns>(st, read_cart_item);
}

SqlResult<std::unordered_map<Uuid, std::vector<CartItem>>> load_items_for_carts(Connection& conn,
                                                                                 const std::vector<Uuid>& cart_ids) {
    // Bounds the number of placeholders in one statement, since SQLite limits how many a statement
    // may bind. 1200 ids are read in three rounds of 500, 500 and 200.
    constexpr std::size_t kChunk = 500;
    std::unordered_map<Uuid, std::vector<CartItem>> out;
    for (std::size_t start = 0; start < cart_ids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, cart_ids.size() - start);
        // A view into the caller's vector, not a copy. The ids are turned into bound parameters
        // straight away, one for each placeholder written in the line above the parameters.
        const std::span<const Uuid> chunk(cart_ids.data() + start, n);
        const std::string sql = item_select("cart_id IN (" + sql_placeholders(n) + ")");
        const SqlParams params = uuids_to_sql_params(chunk);
        VELMORA_TRY(Statement st, conn.prepare_bound(sql, params));
        VELMORA_TRY(std::vector<CartItem> items, read_all<ItemColumns>(st, read_cart_item));
        for (CartItem& item : items) {
            // The key is copied out before the line is handed over, so the map lookup never reads
            // from a moved line. Only carts that have lines get an entry, and callers must look an
            // id up with find.
            const Uuid owner = item.cart_id;
            out[owner].push_back(std::move(item));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Checkout

SqlResult<std::optional<X402IntentState>> read_x402_intent_state(Connection& conn, std::string_view intent_id) {
    // The columns are read by number below, so the SELECT list and the indexes 0 to 7 have to be
    // changed together.
    VELMORA_TRY(Statement st,
                prepare_with(conn,
                             "SELECT status, signing_hash, sequence_number, batch_id, cart_id, asset, network, "
                             "amount FROM x402_payment_intents WHERE id = ?",
                             intent_id));
    VELMORA_TRY(bool has_row, st.step());
    // An id with no stored intent is a normal answer; callers treat it like an intent that does
    // not pay for the cart.
    if (!has_row) return std::nullopt;
    X402IntentState s;
    // Status, asset, network and amount must be present, while the signing hash, sequence number,
    // batch id and cart id may be NULL. Everything stays raw text or number here; parsing is left
    // to the gate and to intent_pays_for, which decide for themselves what an unreadable value
    // means.
    VELMORA_TRY(s.status, st.get_text(0));
    VELMORA_TRY(s.signing_hash, st.get_optional_text(1));
    VELMORA_TRY(s.sequence_number, st.get_optional_int64(2));
    VELMORA_TRY(s.batch_id, st.get_optional_text(3));
    VELMORA_TRY(s.cart_id, st.get_optional_text(4));
    VELMORA_TRY(s.asset, st.get_text(5));
    VELMORA_TRY(s.network, st.get_text(6));
    VELMORA_TRY(s.amount, st.get_text(7));
    return std::optional<X402IntentState>(std::move(s));
}

SqlResult<CheckoutResult> checkout_cart_in_tx(Connection& conn, const Uuid& cart_id, bool use_x402,
                                              bool capture_payment) {
    // Turns a cart into a confirmed order in the caller's transaction: load, answer at once if
    // already done, check, settle the customer, find or create the order, confirm it, and close
    // the cart last. A failure at any step returns early, and the caller's rollback takes back the
    // customer and order written so far.
    VELMORA_TRY(Cart cart, load_cart_row(conn, cart_id));
    // Needed before the checks: with the row alone, `items` would be empty and the cart would not
    // count as ready.
    VELMORA_TRY(cart.items, load_cart_items(conn, cart_id));
    // Must come before the precondition check, which accepts only open carts and would answer a
    // repeated call with a conflict.
    if (auto done = completed_result(cart)) return std::move(*done);
    VELMORA_CHECK(to_sql_result(check_checkout_preconditions(cart)));

    Uuid customer_id;
    // A known customer is used directly; otherwise the guest path finds or inserts one by e-mail
    // within the same transaction.
    if (cart.customer_id) {
        customer_id = *cart.customer_id;
    } else {
        VELMORA_TRY(customer_id, guest_customer(conn, cart));
    }

    const core::CreateOrder input = order_input(cart, customer_id);
    // Checked even when an order turns out to exist already, so the cart has to form a valid order
    // in either case.
    VELMORA_CHECK(to_sql_result(core::validate_create_order(input)));
    // An order may already carry this cart's id while the cart is still open. It is reused, so one
    // cart does not end up with two orders.
    VELMORA_TRY(std::optional<core::Order> found, find_order_by_cart_id(conn, cart_id));
    core::Order order;
    if (found) {
        order = std::move(*found);
    } else {
        VELMORA_TRY(order, create_order_in_tx(conn, cart_id, true, input));
    }
    VELMORA_CHECK(confirm_order(conn, order, capture_payment));
    VELMORA_CHECK(complete_cart(conn, cart, order, customer_id, use_x402, capture_payment));
    // The charged total is the cart's grand total as loaded, not a figure taken from the order.
    // completed_result reports the same column on a later call.
    return CheckoutResult{.order_id = order.id,
                          .order_number = order.order_number,
                          .cart_id = cart_id,
                          .payment_id = std::nullopt,
                          .total_charged = cart.grand_total,
                          .currency = cart.currency};
}

Result<std::optional<CheckoutResult>> checkout_in_write_tx(const ConnectionPool& pool, const Uuid& cart_id) {
    // The settled branch of complete_x402_checkout. An empty result means that the payment no
    // longer covers the cart, which the caller answers with a new payment request; real failures
    // come back as errors. The check and the checkout share one transaction, so the cart cannot
    // change between them.
    return write_transaction(pool, [&](Connection& c) -> SqlResult<std::optional<CheckoutResult>> {
        VELMORA_TRY(Cart cart, load_cart_row(c, cart_id));
        // A cart completed in the meantime skips the payment check and goes to
        // checkout_cart_in_tx, which returns the existing order.
        if (cart.status != CartStatus::Completed) {
            // Read again under the write lock: the intent must still be settled and pay for
            // the cart as it stands now.
            if (!cart.x402_intent_id || !cart.x402_asset) return std::nullopt;
            VELMORA_TRY(std::optional<X402IntentState> intent,
                        read_x402_intent_state(c, cart.x402_intent_id->to_string()));
            // A missing intent is given the same shape as an unreadable status, so the single test
            // below covers both, and `*intent` is reached only when the intent exists.
            auto status = intent ? core::parse_x402_intent_status(intent->status)
                                 : std::expected<core::X402IntentStatus, std::string>(std::unexpect, "");
            if (!status || *status != core::X402IntentStatus::Settled) return std::nullopt;
            // Computed from the grand total just read, not from the one the gate saw earlier. If a
            // line was added since, the required amount has risen and the old payment falls short.
            VELMORA_TRY(std::uint64_t required, to_sql_result(x402_amount(cart.grand_total, *cart.x402_asset)));
            if (!intent_pays_for(*intent, cart, required)) return std::nullopt;
        }
        // Both flags are set: the cart is closed as settled by x402, and the order is marked as
        // paid.
        VELMORA_TRY(CheckoutResult result, checkout_cart_in_tx(c, cart_id, true, true));
        return std::optional<CheckoutResult>(std::move(result));
    });
}

std::uint64_t x402_chain_id(core::X402Network network) noexcept {
    using N = core::X402Network;
    // There is no default label, so a compiler with switch warnings can point out a network added
    // to the enum but not here. The 0 after the switch is reached only by a value outside the
    // listed ones.
    switch (network) {
        case N::VelChain: return 770001;
        case N::VelChainTestnet: return 770002;
        case N::Base: return 8453;
        case N::Arc: return 5042001;
        case N::ArcTestnet: return 5042002;
        case N::BaseSepolia: return 84532;
        case N::Ethereum: return 1;
        case N::EthereumSepolia: return 11155111;
        case N::Arbitrum: return 42161;
        case N::Optimism: return 10;
    }
    return 0;
}

// Converts the total into whole smallest units of the asset. With 6 places, 12.3456789 becomes
// 12345678.9 and is cut to 12345678. With 18 places the 64-bit result sets the ceiling: 18.00 fits
// as 18000000000000000000, while 19.00 is refused.
Result<std::uint64_t> x402_amount(const Decimal& grand_total, core::X402Asset asset) {
    auto out_of_range = [] { return std::unexpected(CommerceError::validation(std::string(kX402AmountOutOfRange))); };
    if (grand_total.is_negative()) return out_of_range();
    std::uint64_t scale = 1;
    // The largest power needed is 10 to the 18th, which still fits in 64 bits unsigned, so this
    // product needs no check. The multiplication with the total does, and gets one.
    for (std::uint32_t i = 0; i < asset_decimals(asset); ++i) scale *= 10;
    auto units = grand_total.checked_mul(Decimal::from_uint64(scale));
    if (!units) return out_of_range();
    // Fractions of a unit are dropped, not rounded, so the amount asked for is never above the
    // total.
    auto whole = units->trunc().to_uint64();
    if (!whole) return out_of_range();
    return *whole;
}

std::string x402_amount_display(const Decimal& grand_total, core::X402Asset asset) {
    // Six digits always fit beside an amount that passed x402_amount; the fallback only guards
    // a caller that did not check.
    auto six = grand_total.round_dp(6, primitives::RoundingStrategy::TowardZero).rescale(6);
    // Always shows six places, cut and not rounded: 12.5 reads 12.500000 and 12.3456789 reads
    // 12.345678, followed by a blank and the asset's name. For assets with 18 places the text can
    // therefore show less than the exact amount, which travels in its own field.
    std::string out = six ? six->to_string() : grand_total.to_string();
    out.push_back(' ');
    out.append(core::fmt_x402_asset(asset));
    return out;
}

// ---------------------------------------------------------------------------
// CartRepository

Result<Cart> CartRepository::create(const core::CreateCartInput& input) const {
    // The expiry is checked before a connection is taken, so a refused input costs nothing.
    if (auto e = expiry_after(Timestamp::now(), input.expires_in_minutes); !e) return std::unexpected(e.error());
    // insert_cart takes a new clock reading and works out the expiry again, so the stored expiry
    // counts from the insert and not from the check above.
    return immediate_write(pool_, [&](Connection& c) { return insert_cart(c, input); });
}

Result<std::optional<Cart>> CartRepository::get(const Uuid& id) const {
    // An unknown id gives an empty optional and not an error; complete_x402_checkout turns that
    // into NotFound for itself.
    return plain_read(pool_, [&](Connection& c) { return load_cart(c, id); });
}

Result<std::optional<Cart>> CartRepository::get_by_number(std::string_view cart_number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<Cart>> {
        // The text must match exactly. The row is read first, because only it yields the id with
        // which the lines are found.
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT * FROM carts WHERE cart_number = ?", cart_number));
        VELMORA_TRY(std::optional<Cart> cart, read_first<CartColumns>(st, read_cart));
        if (!cart) return cart;
        VELMORA_TRY(cart->items, load_cart_items(c, cart->id));
        return cart;
    });
}

Result<Cart> CartRepository::update(const Uuid& id, const core::UpdateCart& input) const {
    // The statement is put together before a connection is taken, so formatting addresses and
    // metadata does not hold one up. The `true` includes the discount fields, which
    // update_batch_atomic leaves out.
    const PartialUpdate update = update_statement(input, id, true);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        // The number of changed rows is not looked at; for an unknown id the reload returns
        // NotFound.
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        return reload_cart(c, id);
    });
}

Result<std::vector<Cart>> CartRepository::list(const core::CartFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) { return list_on(c, filter); });
}

Result<std::vector<Cart>> CartRepository::for_customer(const Uuid& customer_id) const {
    core::CartFilter f;
    f.customer_id = customer_id;
    return list(f);
}

Result<void> CartRepository::delete_cart(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The lines go first, so at no moment does a line refer to a cart that is gone. An unknown
        // id deletes nothing and still succeeds.
        VELMORA_CHECK(run_with(c, "DELETE FROM cart_items WHERE cart_id = ?", id));
        VELMORA_CHECK(run_with(c, "DELETE FROM carts WHERE id = ?", id));
        return {};
    });
}

Result<CartItem> CartRepository::add_item(const Uuid& cart_id, const AddCartItemInput& item) const {
    // Refused before any connection is taken. Zero is refused as well: a line is taken out with
    // remove_item, not by adding none of it.
    if (item.quantity <= 0) {
        return std::unexpected(CommerceError::validation("Item quantity must be positive, got " +
                                                         std::to_string(item.quantity) + " for '" + item.name + "'"));
    }
    // A price of zero is allowed, so free goods can be put in a cart. The original price is tested
    // only when given.
    if (item.unit_price.is_negative() || (item.original_price && item.original_price->is_negative())) {
        return std::unexpected(CommerceError::validation("Price cannot be negative"));
    }
    // A line weighs nothing at the least; zero stays for goods that are not weighed.
    VELMORA_CHECK(core::validate_not_negative("weight", item.weight));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CartItem> {
        VELMORA_TRY(CartItem inserted, insert_cart_item(c, cart_id, item));
        // For a cart that does not exist this fails with NoRows at the latest, and the inserted
        // line does not stay. The returned line was built before the totals and is not affected by
        // them.
        VELMORA_CHECK(recalculate_cart_totals(c, cart_id));
        return inserted;
    });
}

Result<CartItem> CartRepository::update_item(const Uuid& item_id, const core::UpdateCartItem& input) const {
    // Checks the input alone, without looking at the stored line, so bad values are refused before
    // a write begins.
    if (auto ok = core::validate_update_cart_item(input); !ok) return std::unexpected(std::move(ok.error()));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CartItem> {
        const Timestamp now = Timestamp::now();
        std::string cart_id_text;
        {
            // Read first for two reasons: it tells an unknown line apart with NotFound, and it
            // yields the cart whose totals have to follow at the end. The text is copied out
            // because the statement ends with the block.
            VELMORA_TRY(Statement st, prepare_with(c, "SELECT cart_id FROM cart_items WHERE id = ?", item_id));
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) return unexpected_error(CommerceError::not_found());
            VELMORA_TRY(cart_id_text, st.get_text(0));
        }
        PartialUpdate update("cart_items", core::format_rfc3339(now));
        if (input.quantity) update.set("quantity = ?", std::int64_t{*input.quantity});
        if (input.unit_price) update.set("unit_price = ?", input.unit_price->to_string());
        if (input.discount_amount) update.set("discount_amount = ?", input.discount_amount->to_string());
        if (input.metadata) update.set("metadata = ?", core::json::dump(*input.metadata));
        update.where_id(item_id);
        // Writes only the fields given. The total of the line is now out of date until the steps
        // below have run, which is why they share this transaction.
        VELMORA_CHECK(c.execute(update.sql(), update.params()));

        Decimal total;
        {
            // The line is read back because the input may hold only some of the factors. When just
            // the quantity changes, the price, discount and tax for the new total have to come
            // from the stored row, and this read sees the update made above.
            VELMORA_TRY(Statement st,
                        prepare_with(c,
                                     "SELECT quantity, unit_price, discount_amount, tax_amount FROM cart_items "
                                     "WHERE id = ?",
                                     item_id));
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) return unexpected_error(CommerceError::not_found());
            VELMORA_TRY(std::int32_t quantity, read_int32_column(st, 0));
            VELMORA_TRY(std::string_view p, st.get_text_view(1));
            VELMORA_TRY(Decimal price, to_sql_result(parse_decimal_value(p, kItemTable, "unit_price")));
            VELMORA_TRY(std::string_view d, st.get_text_view(2));
            VELMORA_TRY(Decimal discount, to_sql_result(parse_decimal_value(d, kItemTable, "discount_amount")));
            VELMORA_TRY(std::string_view t, st.get_text_view(3));
            VELMORA_TRY(Decimal tax, to_sql_result(parse_decimal_value(t, kItemTable, "tax_amount")));
            VELMORA_TRY(total, to_sql_result(core::calculate_line_total(quantity, price, discount, tax)));
        }
        // Stored apart from the first update, since the total could not be known before the merged
        // values were read.
        VELMORA_CHECK(run_with(c, "UPDATE cart_items SET total = ? WHERE id = ?", total, item_id));
        VELMORA_TRY(Uuid cart_id, to_sql_result(parse_uuid_text(cart_id_text, kItemTable, "cart_id")));
        // The line must be final before the cart is summed. The totals use quantity, price and
        // discount of each line, not its stored total.
        VELMORA_CHECK(recalculate_cart_totals(c, cart_id));
        // The line is read again so that the result carries the new total and time as stored.
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT * FROM cart_items WHERE id = ?", item_id));
        VELMORA_TRY(std::optional<CartItem> item, read_first<ItemColumns>(st, read_cart_item));
        if (!item) return unexpected_error(CommerceError::not_found());
        return std::move(*item);
    });
}

Result<void> CartRepository::remove_item(const Uuid& item_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        std::string cart_id_text;
        {
            // The cart id has to be fetched before the DELETE, since afterwards nothing says which
            // cart's totals need updating. An unknown line is NotFound here, unlike in
            // delete_cart.
            VELMORA_TRY(Statement st, prepare_with(c, "SELECT cart_id FROM cart_items WHERE id = ?", item_id));
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) return unexpected_error(CommerceError::not_found());
            VELMORA_TRY(cart_id_text, st.get_text(0));
        }
        VELMORA_CHECK(run_with(c, "DELETE FROM cart_items WHERE id = ?", item_id));
        VELMORA_TRY(Uuid cart_id, to_sql_result(parse_uuid_text(cart_id_text, kItemTable, "cart_id")));
        return recalculate_cart_totals(c, cart_id);
    });
}

Result<std::vector<CartItem>> CartRepository::get_items(const Uuid& cart_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_cart_items(c, cart_id); });
}

Result<void> CartRepository::clear_items(const Uuid& cart_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // With no lines the subtotal becomes 0, but the cart's own tax, shipping and discount
        // stay. A cart with 5.00 shipping and no tax or discount is left with a grand total of
        // 5.00.
        VELMORA_CHECK(run_with(c, "DELETE FROM cart_items WHERE cart_id = ?", cart_id));
        return recalculate_cart_totals(c, cart_id);
    });
}

Result<Cart> CartRepository::set_shipping_address(const Uuid& id, const core::CartAddress& address) const {
    // The arguments after the id fill the placeholders in order, and the id itself is bound last.
    // The address has no part in the amounts, so no totals are computed.
    return write_and_reload(pool_, "UPDATE carts SET shipping_address = ?, updated_at = ? WHERE id = ?", id,
                            serialize_cart_address_json(address), Timestamp::now());
}

Result<Cart> CartRepository::set_billing_address(const Uuid& id, const core::CartAddress& address) const {
    // Clears the flag in the same statement, so a cart cannot hold its own billing address while
    // still claiming to reuse the shipping one.
    return write_and_reload(pool_,
                            "UPDATE carts SET billing_address = ?, billing_same_as_shipping = 0, updated_at = ? "
                            "WHERE id = ?",
                            id, serialize_cart_address_json(address), Timestamp::now());
}

Result<Cart> CartRepository::set_shipping(const Uuid& id, const core::SetCartShipping& input) const {
    static constexpr std::string_view kSql =
        "UPDATE carts SET shipping_address = ?, shipping_method = ?, shipping_carrier = ?,\n"
        "             shipping_amount = ?, updated_at = ? WHERE id = ?";
    // Holds the statement text to a fixed length, as the other asserts of this kind do; the line
    // break and the indent in the literal are included.
    static_assert(kSql.size() == 143);
    if (auto ok = core::validate_not_negative("shipping_amount", input.shipping_amount); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const std::string address = serialize_cart_address_json(input.address);
    // An absent amount is written as zero, so it replaces an earlier shipping charge and does not
    // keep it.
    const Decimal amount = input.shipping_amount.value_or(Decimal());
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        VELMORA_CHECK(
            run_with(c, kSql, address, input.shipping_method, input.shipping_carrier, amount, now, id));
        // Shipping is part of the grand total, so a plain write_and_reload would return a cart
        // with the old total. The order matters: write, compute, then read back.
        VELMORA_CHECK(recalculate_cart_totals(c, id));
        return reload_cart(c, id);
    });
}

std::vector<core::ShippingRate> CartRepository::get_shipping_rates(const Uuid&) const {
    // The cart id plays no part: the same options are returned for every cart, and no connection
    // is used.
    return core::shipping_rate_options();
}

Result<Cart> CartRepository::set_payment(const Uuid& id, const core::SetCartPayment& input) const {
    static constexpr std::string_view kSql =
        "UPDATE carts SET payment_method = ?, payment_token = ?, payment_status = 'method_selected',\n"
        "                 billing_address = COALESCE(?, billing_address), updated_at = ? WHERE id = ?";
    static_assert(kSql.size() == 184);
    // An absent billing address is bound as NULL, and COALESCE then keeps the stored one. Method
    // and token have no such fallback and are always written. Only the cart row changes; no
    // payment is made here.
    return write_and_reload(pool_, kSql, id, input.payment_method, input.payment_token,
                            address_json(input.billing_address), Timestamp::now());
}

Result<Cart> CartRepository::set_x402_payment(const Uuid& id, const core::SetCartX402Payment& input) const {
    static constexpr std::string_view kSql =
        "UPDATE carts SET\n"
        "                x402_payer_address = ?, x402_network = ?, x402_asset = ?,\n"
        "                x402_status = ?, payment_method = 'x402', updated_at = ?\n"
        "             WHERE id = ?";
    static_assert(kSql.size() == 189);
    // Payer, network and asset are set in one statement, which is the rule x402_terms relies on
    // when it takes a missing one to mean that x402 is not configured. The status starts again at
    // created.
    return write_and_reload(pool_, kSql, id, input.payer_address, core::fmt_x402_network(input.network),
                            core::x402_asset_stored_text(input.asset),
                            core::fmt_x402_intent_status(core::X402IntentStatus::Created), Timestamp::now());
}

Result<core::X402CheckoutOutcome> CartRepository::complete_x402_checkout(const Uuid& id,
                                                                         std::string_view resource_uri) const {
    // Decides how far the x402 payment of a cart has come and answers accordingly: payment
    // required, awaiting signature, processing, or the finished checkout. The cart and intent are
    // read outside a write transaction, so these reads only choose the answer. The one branch that
    // changes data, the settled one, checks everything again in checkout_in_write_tx.
    auto found = get(id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CommerceError::not_found());
    // Refers into `found`, which lives to the end of the function, so no copy of the cart with its
    // lines is needed.
    const Cart& cart = **found;
    // Comes before the terms, because x402_terms refuses a cart that is not open and a repeated
    // call on a completed one would then fail.
    if (auto done = completed_result(cart)) return core::X402CheckoutOutcome(std::move(*done));
    auto terms = x402_terms(cart);
    if (!terms) return std::unexpected(std::move(terms.error()));
    // No intent has been recorded for the cart, so the caller is told what to pay and on which
    // network.
    if (!cart.x402_intent_id) return core::X402CheckoutOutcome(payment_required(cart, *terms, resource_uri));

    std::optional<X402IntentState> intent;
    {
        // Given back before the checkout below takes its own connection.
        auto read = plain_read(pool_, [&](Connection& c) {
            return read_x402_intent_state(c, cart.x402_intent_id->to_string());
        });
        if (!read) return std::unexpected(std::move(read.error()));
        intent = std::move(*read);
    }
    // An intent that is gone, belongs elsewhere or covers too little is treated as no payment at
    // all. If the cart's total grew after the intent was made, this is where a new payment is
    // asked for.
    if (!intent || !intent_pays_for(*intent, cart, terms->amount)) {
        return core::X402CheckoutOutcome(payment_required(cart, *terms, resource_uri));
    }
    auto status = core::parse_x402_intent_status(intent->status);
    using S = core::X402IntentStatus;
    // A status text that cannot be parsed is handled like a created intent, so `*status` is read
    // below only when it holds a value. A missing signing hash is passed on as an empty text.
    if (!status || *status == S::Created) {
        return core::X402CheckoutOutcome(core::X402AwaitingSignature{.intent_id = *cart.x402_intent_id,
                                                                     .signing_hash = intent->signing_hash.value_or(""),
                                                                     .amount_display = terms->display,
                                                                     .resource_uri = std::string(resource_uri),
                                                                     .cart_id = cart.id,
                                                                     .amount = terms->amount,
                                                                     .asset = terms->asset,
                                                                     .network = terms->network});
    }
    switch (*status) {
        case S::Signed:
        case S::Sequenced:
        case S::Batched: {
            std::optional<Uuid> batch_id;
            // The batch id is extra information: if it is absent or not a valid UUID the field
            // stays empty, and the answer is still processing.
            if (intent->batch_id) {
                if (auto b = Uuid::parse(*intent->batch_id)) batch_id = *b;
            }
            return core::X402CheckoutOutcome(core::X402Processing{.status = *status,
                                                                  .intent_id = *cart.x402_intent_id,
                                                                  .cart_id = cart.id,
                                                                  .sequence_number = intent->sequence_number,
                                                                  .batch_id = batch_id});
        }
        case S::Settled: {
            // Only a settled intent reaches the write. The status read above may be out of date by
            // now, so an empty result is possible and becomes a payment request.
            auto result = checkout_in_write_tx(pool_, id);
            if (!result) return std::unexpected(std::move(result.error()));
            if (!*result) return core::X402CheckoutOutcome(payment_required(cart, *terms, resource_uri));
            return core::X402CheckoutOutcome(std::move(**result));
        }
        // The remaining statuses can no longer lead to a payment through this intent, so a new one
        // is requested.
        default: return core::X402CheckoutOutcome(payment_required(cart, *terms, resource_uri));
    }
}

Result<Cart> CartRepository::apply_coupon(const Uuid& id, std::string_view coupon_code) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        // The row without lines is enough: the discount is based on the stored subtotal, which is
        // kept current by the writes that change lines.
        VELMORA_TRY(Cart cart, load_cart_row(c, id));
        auto coupon = read_coupon_by_code(c, coupon_code);
        // Two levels: the outer test is a failed read, the inner one a read that found no coupon.
        // Only the second is reported as an invalid code.
        if (!coupon) return unexpected_error(promotion_read_error(std::move(coupon.error())));
        if (!*coupon) return unexpected_error(CommerceError::validation("Invalid coupon code: " + std::string(coupon_code)));
        auto promotion = read_promotion(c, (*coupon)->promotion_id);
        if (!promotion) return unexpected_error(promotion_read_error(std::move(promotion.error())));
        if (!*promotion) return unexpected_error(CommerceError::validation("Promotion not found"));
        const core::Promotion& p = **promotion;

        const Decimal& subtotal = cart.subtotal;
        // Stays zero for promotion types other than the two below; the code and the promotion's
        // name are stored on the cart all the same.
        Decimal discount;
        if (p.promotion_type == core::PromotionType::PercentageOff) {
            // The percentage is a plain factor, so 15 percent has to be stored as 0.15: a subtotal
            // of 80.00 gives a discount of 12.00. The result is not rounded here. For 33.33 it is
            // 4.9995, and the grand total of 28.3305 is then rounded to 28.33.
            auto d = subtotal.checked_mul(p.percentage_off.value_or(Decimal()));
            if (!d) return amount_overflow();
            discount = *d;
            // The cap applies only to percentages and only when the promotion has one: 12.00 with
            // a cap of 10.00 becomes 10.00.
            if (p.max_discount_amount && discount > *p.max_discount_amount) discount = *p.max_discount_amount;
        } else if (p.promotion_type == core::PromotionType::FixedAmountOff) {
            const Decimal fixed = p.fixed_amount_off.value_or(Decimal());
            // A fixed amount never exceeds the goods: 25.00 off a subtotal of 20.00 counts as
            // 20.00, so shipping and tax remain to be paid.
            discount = fixed <= subtotal ? fixed : subtotal;
        }
        // Replaces whatever coupon and discount the cart had, so coupons do not add up. The totals
        // must be computed after this write, since they read the discount from the row.
        VELMORA_CHECK(run_with(c,
                               "UPDATE carts SET coupon_code = ?, discount_amount = ?, discount_description = ?, "
                               "updated_at = ? WHERE id = ?",
                               coupon_code, discount, p.name, Timestamp::now(), id));
        VELMORA_CHECK(recalculate_cart_totals(c, id));
        return reload_cart(c, id);
    });
}

Result<Cart> CartRepository::remove_coupon(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        // The amount goes back to '0' and not to NULL, because the cart's discount is read as a
        // required decimal when the totals are computed.
        VELMORA_CHECK(run_with(c,
                               "UPDATE carts SET coupon_code = NULL, discount_amount = '0', "
                               "discount_description = NULL, updated_at = ? WHERE id = ?",
                               Timestamp::now(), id));
        VELMORA_CHECK(recalculate_cart_totals(c, id));
        return reload_cart(c, id);
    });
}

Result<Cart> CartRepository::mark_ready_for_payment(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        // Loads the cart with its lines, which the readiness test needs, and gives NotFound for an
        // unknown id before anything is written.
        VELMORA_TRY(Cart cart, reload_cart(c, id));
        if (!core::is_ready_for_checkout(cart)) return unexpected_error(CommerceError::validation("Cart is not ready for checkout"));
        VELMORA_CHECK(run_with(c, "UPDATE carts SET status = 'ready_for_payment', updated_at = ? WHERE id = ?",
                               Timestamp::now(), id));
        return reload_cart(c, id);
    });
}

Result<Cart> CartRepository::mark_payment_pending(const Uuid& id) const {
    // Unlike mark_ready_for_payment, this does not test whether the cart is ready; the checkout
    // checks that itself later on.
    return set_status(pool_, "UPDATE carts SET status = 'payment_pending', updated_at = ? WHERE id = ?", id);
}

Result<CheckoutResult> CartRepository::complete_checkout(const Uuid& id) const {
    // Neither x402 nor capture: the order is confirmed and the cart completed, while the payment
    // status of both stays as it was.
    return write_transaction(pool_, [&](Connection& c) { return checkout_cart_in_tx(c, id, false, false); });
}

Result<CheckoutResult> CartRepository::complete_checkout_with_payment(const Uuid& id) const {
    // The same path with capture: the order becomes paid and the cart's payment status captured.
    // On a cart already completed it returns the existing result and changes nothing.
    return write_transaction(pool_, [&](Connection& c) { return checkout_cart_in_tx(c, id, false, true); });
}

Result<Cart> CartRepository::cancel(const Uuid& id) const {
    return set_status(pool_, "UPDATE carts SET status = 'cancelled', updated_at = ? WHERE id = ?", id);
}

Result<Cart> CartRepository::abandon(const Uuid& id) const {
    return set_status(pool_, "UPDATE carts SET status = 'abandoned', updated_at = ? WHERE id = ?", id);
}

Result<Cart> CartRepository::expire(const Uuid& id) const {
    return set_status(pool_, "UPDATE carts SET status = 'expired', updated_at = ? WHERE id = ?", id);
}

Result<Cart> CartRepository::reserve_inventory(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    // Both times come from one clock reading, so the hold lasts exactly RESERVATION_HOLD from the
    // recorded update. Only the cart row is marked here.
    const Timestamp expires = now + core::RESERVATION_HOLD;
    return write_and_reload(pool_,
                            "UPDATE carts SET inventory_reserved = 1, reservation_expires_at = ?, updated_at = ? "
                            "WHERE id = ?",
                            id, expires, now);
}

Result<Cart> CartRepository::release_inventory(const Uuid& id) const {
    // The status itself does not change. The helper fits because the statement has the same two
    // placeholders, time and id. Flag and expiry are cleared together, so no expiry remains
    // without a reservation.
    return set_status(pool_,
                      "UPDATE carts SET inventory_reserved = 0, reservation_expires_at = NULL, updated_at = ? "
                      "WHERE id = ?",
                      id);
}

Result<Cart> CartRepository::recalculate(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        // Brings the stored totals in line with the stored lines and amounts without changing any
        // of those inputs. An unknown cart fails in this step, before the reload.
        VELMORA_CHECK(recalculate_cart_totals(c, id));
        return reload_cart(c, id);
    });
}

Result<Cart> CartRepository::set_tax(const Uuid& id, const Decimal& tax_amount) const {
    // Zero is accepted, which is how a tax set earlier is taken away again.
    if (auto ok = core::validate_not_negative("tax_amount", tax_amount); !ok) return std::unexpected(std::move(ok.error()));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Cart> {
        VELMORA_CHECK(
            run_with(c, "UPDATE carts SET tax_amount = ?, updated_at = ? WHERE id = ?", tax_amount, Timestamp::now(), id));
        // The tax has to be stored first, since the totals routine reads it from the row.
        VELMORA_CHECK(recalculate_cart_totals(c, id));
        return reload_cart(c, id);
    });
}

Result<std::vector<Cart>> CartRepository::get_abandoned() const { return list(status_filter(CartStatus::Abandoned)); }

Result<std::vector<Cart>> CartRepository::get_expired() const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Cart>> {
        // Stored and current times compare as RFC 3339 texts of the same form.
        VELMORA_CHECK(run_with(c,
                               "UPDATE carts SET status = 'expired' WHERE status = 'active' AND expires_at IS NOT "
                               "NULL AND expires_at < ?",
                               Timestamp::now()));
        return list_on(c, status_filter(CartStatus::Expired));
    });
}

Result<std::uint64_t> CartRepository::count(const core::CartFilter& filter) const {
    // Built in the same way as in list_on, with the customer and status conditions: each adds its
    // text and its parameter in step.
    std::string sql = "SELECT COUNT(*) FROM carts WHERE 1=1";
    SqlParams params;
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::cart_status_text(*filter.status)));
    }
    return plain_read(pool_, [&](Connection& c) {
        return c.query_row(sql, params, [](const Statement& row) -> SqlResult<std::uint64_t> {
            VELMORA_TRY(std::int64_t n, row.get_int64(0));
            // COUNT(*) always yields one row and is never negative, so the cast to unsigned cannot
            // change the value.
            return static_cast<std::uint64_t>(n);
        });
    });
}

Result<core::BatchResult<Cart>> CartRepository::create_batch(std::vector<core::CreateCartInput> inputs) const {
    // Each input goes through create and so has its own transaction: carts already made stay when
    // a later input fails.
    return per_item_batch<Cart>(inputs, kNoBatchId, [&](const core::CreateCartInput& input) { return create(input); });
}

Result<std::vector<Cart>> CartRepository::create_batch_atomic(std::vector<core::CreateCartInput> inputs) const {
    // Calls insert_cart directly on the shared connection. Going through create would open a
    // transaction per cart, and the inserts could no longer be undone together.
    return all_or_nothing_batch<Cart>(pool_, inputs,
                                      [](Connection& c, const core::CreateCartInput& input) { return insert_cart(c, input); });
}

Result<core::BatchResult<Cart>> CartRepository::update_batch(
    std::vector<std::pair<Uuid, core::UpdateCart>> updates) const {
    // Each pair runs through update, so one unknown id does not undo the others, and the discount
    // fields do apply here.
    return per_item_batch<Cart>(updates, kBatchIdOfKey, [&](const auto& u) { return update(u.first, u.second); });
}

Result<std::vector<Cart>> CartRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, core::UpdateCart>> updates) const {
    if (auto ok = check_batch_size(updates.size()); !ok) return std::unexpected(std::move(ok.error()));
    // An empty batch is a success and takes no connection.
    if (updates.empty()) return std::vector<Cart>();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Cart>> {
        std::vector<Cart> carts;
        carts.reserve(updates.size());
        for (const auto& [id, input] : updates) {
            const PartialUpdate update = update_statement(input, id, false);
            VELMORA_TRY(std::int64_t changed, c.execute(update.sql(), update.params()));
            // Tested here at once, so a single unknown id ends the whole batch and the updates
            // made before it are rolled back.
            if (changed == 0) return unexpected_error(CommerceError::not_found());
            // Only the row is read in the loop. The lines follow for all carts together after it,
            // which saves a query per cart.
            VELMORA_TRY(Cart cart, load_cart_row(c, id));
            carts.push_back(std::move(cart));
        }
        std::vector<Uuid> ids;
        ids.reserve(carts.size());
        for (const Cart& cart : carts) ids.push_back(cart.id);
        VELMORA_TRY(auto items, load_items_for_carts(c, ids));
        for (Cart& cart : carts) {
            // Copied and not moved, unlike in read_carts_with_items: the same cart may be updated
            // twice in one batch and then stands twice in the list, and the second entry would
            // find the lines already gone.
            if (auto it = items.find(cart.id); it != items.end()) cart.items = it->second;
        }
        return carts;
    });
}

Result<core::BatchResult<Uuid>> CartRepository::delete_batch(std::vector<Uuid> ids) const {
    // Each id is deleted in its own transaction. delete_cart does not fail on an unknown id, so
    // such an id is no error here either.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_cart(id); });
}

Result<void> CartRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    // Returns before the SQL is built, so no statement with an empty IN list is run.
    if (ids.empty()) return {};
    const std::string placeholders = sql_placeholders(ids.size());
    const SqlParams params = uuids_to_sql_params(ids);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Both statements have the same placeholders and share one parameter list. As in
        // delete_cart, the lines are deleted before the carts, and either all ids are handled or
        // none.
        VELMORA_CHECK(c.execute("DELETE FROM cart_items WHERE cart_id IN (" + placeholders + ")", params));
        VELMORA_CHECK(c.execute("DELETE FROM carts WHERE id IN (" + placeholders + ")", params));
        return {};
    });
}

Result<std::vector<Cart>> CartRepository::get_batch(const std::vector<Uuid>& ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Cart>();
    // The result follows the rows and not the request: ids without a cart are simply missing, an
    // id given twice yields one cart, and the order need not match `ids`. Callers should match
    // carts by id.
    const std::string sql = "SELECT * FROM carts WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Cart>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_carts_with_items(c, st);
    });
}

// ---------------------------------------------------------------------------
// The Python layer's steps

Result<CartItem> add_cart_item(const CommerceBackend& backend, const Uuid& cart_id, const AddCartItemInput& item) {
    // This check runs before the repository is asked for, and add_item then applies its own tests
    // as well.
    if (auto ok = core::validate_add_cart_item(item); !ok) return std::unexpected(std::move(ok.error()));
    return backend.carts()->add_item(cart_id, item);
}

Result<Cart> set_cart_shipping(const CommerceBackend& backend, const Uuid& cart_id, const core::SetCartShipping& input) {
    // Adds no check of its own: set_shipping already refuses a negative amount before it writes.
    return backend.carts()->set_shipping(cart_id, input);
}

}  // namespace velmora::db
