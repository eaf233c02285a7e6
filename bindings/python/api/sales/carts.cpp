// The Python classes of carts and checkout: `Carts` with its 32 methods, the data classes
// `Cart`, `CartItem`, `ShippingRate` and `CheckoutResult`, and the classes `CartAddress` and
// `AddCartItemInput` that carry input, declared over the shared frame. Not the storage
// (db/repos/sales/carts).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/sales/cart.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/carts.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// ---- Records -------------------------------------------------------------------------------

struct CartAddressData {
    // The six plain strings are the parts that new_cart_address requires. The other five are
    // optional, and an absent one is kept apart from an empty text.
    std::string first_name;
    std::string last_name;
    std::optional<std::string> company;
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> state;
    std::string postal_code;
    std::string country;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    // Links the record to its Python class through a call, so the definition further down is built
    // when first asked for and not during static initialisation.
    static const ClassDef& py_class() { return cart_address_class(); }
};

// What the caller gave, unconverted: ids stay texts and amounts floats until `add_item`.
struct AddCartItemInputData {
    std::string sku;
    std::string name;
    // The zero is just the value of a bare struct; new_add_cart_item_input sets the quantity from
    // a required argument.
    std::int32_t quantity = 0;
    // A price that cannot become a decimal is reported by add_item and not when the object is
    // built. The field is also writable from Python, so checking it at construction would not be
    // enough.
    double unit_price = 0;
    // The same holds for both ids: a malformed UUID can sit here unnoticed until add_item parses
    // it.
    std::optional<std::string> product_id;
    std::optional<std::string> variant_id;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<double> original_price;
    std::optional<double> weight;
    // Has three states. When it is not given, add_item passes that on as not given instead of
    // choosing true or false.
    std::optional<bool> requires_shipping;
    static const ClassDef& py_class() { return add_cart_item_input_class(); }
};

// One cart line as Python sees it, filled by item_to_data. It appears both inside CartData and as
// the direct result of add_item, update_item and get_items, so a new field shows up in all of
// these places.
struct CartItemData {
    std::string id;
    std::string cart_id;
    // Optional, because a line can be added with just a sku and a name, without naming a product
    // or variant.
    std::optional<std::string> product_id;
    std::optional<std::string> variant_id;
    std::string sku;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::int32_t quantity = 0;
    double unit_price = 0;
    // Stays empty when the line has no original price, so that a missing one is not mistaken for a
    // price of zero. The three amounts below it are plain numbers.
    std::optional<double> original_price;
    double discount_amount = 0;
    double tax_amount = 0;
    double total = 0;
    // Both times are RFC 3339 texts rather than Python datetime objects, so a caller has to parse
    // them before doing date arithmetic.
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return cart_item_class(); }
};

// A snapshot of a cart with its own strings, items and addresses. Operations on the cart return a
// new CartData, so an object that Python already holds keeps its old totals and status.
struct CartData {
    std::string id;
    std::string cart_number;
    std::optional<std::string> customer_id;
    std::string status;
    std::string currency;
    // The amounts are doubles made from decimals and meant for reading. Adding them up in Python
    // can differ from grand_total in the last digits, because most decimal fractions have no exact
    // binary form.
    double subtotal = 0;
    double tax_amount = 0;
    double shipping_amount = 0;
    double discount_amount = 0;
    double grand_total = 0;
    std::optional<std::string> customer_email;
    std::optional<std::string> customer_name;
    std::optional<std::string> payment_method;
    std::string payment_status;
    // Plain text and not optional, since cart_to_data fills in a value for a cart without a
    // choice; shipping_method below stays optional.
    std::string fulfillment_type;
    std::optional<std::string> shipping_method;
    std::optional<std::string> coupon_code;
    std::optional<std::string> notes;
    // Counts the lines of the cart and not the units: two lines with quantities 3 and 2 give 2.
    std::int64_t item_count = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> expires_at;
    std::vector<CartItemData> items;
    // The two addresses are independent of each other. An empty billing address is shown as absent
    // and not filled from the shipping address.
    std::optional<CartAddressData> shipping_address;
    std::optional<CartAddressData> billing_address;
    static const ClassDef& py_class() { return cart_class(); }
};

// One shipping offer, which get_shipping_rates returns in a list. It carries its own currency
// beside the price, so a reader need not look at the cart to know what the number means.
struct ShippingRateData {
    std::string id;
    std::string carrier;
    std::string service;
    std::optional<std::string> description;
    double price = 0;
    std::string currency;
    // Either estimate may be missing, independently of the other, so check both before use.
    std::optional<std::int32_t> estimated_days;
    std::optional<std::string> estimated_delivery;
    static const ClassDef& py_class() { return shipping_rate_class(); }
};

// What complete returns in place of a cart: the identifiers of the new order together with the
// charged amount and its currency.
struct CheckoutResultData {
    std::string order_id;
    std::string order_number;
    std::string cart_id;
    // Optional, so a completed checkout can come back without a payment id.
    std::optional<std::string> payment_id;
    double total_charged = 0;
    std::string currency;
    static const ClassDef& py_class() { return checkout_result_class(); }
};

// ---- Conversions ---------------------------------------------------------------------------

CartAddressData address_to_data(core::CartAddress a) {
    // The argument is taken by value, so its strings can be moved out without touching the
    // caller's record unless the caller moved it in. Fields are set by name, and the designators
    // must follow the declaration order of the struct.
    return CartAddressData{.first_name = std::move(a.first_name),
                           .last_name = std::move(a.last_name),
                           .company = std::move(a.company),
                           .line1 = std::move(a.line1),
                           .line2 = std::move(a.line2),
                           .city = std::move(a.city),
                           .state = std::move(a.state),
                           .postal_code = std::move(a.postal_code),
                           .country = std::move(a.country),
                           .phone = std::move(a.phone),
                           .email = std::move(a.email)};
}

// The reverse of address_to_data, used for the addresses that Python passes in. Both functions
// list all eleven fields by hand: a field added to one and forgotten in the other would be lost
// silently on that way.
core::CartAddress address_from_data(CartAddressData a) {
    return core::CartAddress{.first_name = std::move(a.first_name),
                             .last_name = std::move(a.last_name),
                             .company = std::move(a.company),
                             .line1 = std::move(a.line1),
                             .line2 = std::move(a.line2),
                             .city = std::move(a.city),
                             .state = std::move(a.state),
                             .postal_code = std::move(a.postal_code),
                             .country = std::move(a.country),
                             .phone = std::move(a.phone),
                             .email = std::move(a.email)};
}

// Overload for the two addresses of a cart, either of which may be unset. An absent address stays
// absent instead of becoming an object with empty texts.
std::optional<CartAddressData> address_to_data(std::optional<core::CartAddress> a) {
    if (!a) return std::nullopt;
    // This is no recursion. The unwrapped core::CartAddress matches the first overload exactly,
    // which is preferred over building an optional again, and the result is then wrapped by the
    // return type.
    return address_to_data(std::move(*a));
}

// Moves the texts out of its own copy and converts the rest: ids to text, decimals to floats,
// times to RFC 3339. Since item is consumed by this, callers that still need theirs must pass a
// copy.
CartItemData item_to_data(core::CartItem i) {
    return CartItemData{.id = uuid_text(i.id),
                        .cart_id = uuid_text(i.cart_id),
                        .product_id = uuid_text(i.product_id),
                        .variant_id = uuid_text(i.variant_id),
                        .sku = std::move(i.sku),
                        .name = std::move(i.name),
                        .description = std::move(i.description),
                        .image_url = std::move(i.image_url),
                        .quantity = i.quantity,
                        .unit_price = decimal_to_float(i.unit_price),
                        .original_price = decimal_to_float(i.original_price),
                        .discount_amount = decimal_to_float(i.discount_amount),
                        .tax_amount = decimal_to_float(i.tax_amount),
                        .total = decimal_to_float(i.total),
                        .created_at = timestamp_to_rfc3339_text(i.created_at),
                        .updated_at = timestamp_to_rfc3339_text(i.updated_at)};
}

std::vector<CartItemData> items_to_data(std::vector<core::CartItem> items) {
    std::vector<CartItemData> out;
    out.reserve(items.size());
    // The loop variable is a non-const reference so that the move takes effect; with a const
    // reference the strings would be copied. The order of the lines is kept.
    for (core::CartItem& i : items) out.push_back(item_to_data(std::move(i)));
    return out;
}

// The single place where a cart becomes its Python form, used by every method here that returns
// carts. A new cart field has to be added to CartData, to this function and to cart_class() before
// Python can see it.
CartData cart_to_data(core::Cart c) {
    // The order matters: braced initialisers run from first to last, so item_count reads the size
    // of c.items before the items entry moves that vector away. With the two swapped, a cart of
    // three lines could report zero. Designated initialisers must follow the order of CartData, so
    // the fields there may not be swapped either.
    CartData out{.id = uuid_text(c.id),
                 .cart_number = std::move(c.cart_number),
                 .customer_id = uuid_text(c.customer_id),
                 .status = std::string(core::cart_status_text(c.status)),
                 .currency = std::string(c.currency.as_str()),
                 .subtotal = decimal_to_float(c.subtotal),
                 .tax_amount = decimal_to_float(c.tax_amount),
                 .shipping_amount = decimal_to_float(c.shipping_amount),
                 .discount_amount = decimal_to_float(c.discount_amount),
                 .grand_total = decimal_to_float(c.grand_total),
                 .customer_email = std::move(c.customer_email),
                 .customer_name = std::move(c.customer_name),
                 .payment_method = std::move(c.payment_method),
                 .payment_status = std::string(core::cart_payment_status_text(c.payment_status)),
                 // The capital S is the shown form of a cart that chose none.
                 .fulfillment_type = c.fulfillment_type ? std::string(core::fulfillment_type_text(*c.fulfillment_type))
                                                        : std::string("Shipping"),
                 .shipping_method = std::move(c.shipping_method),
                 .coupon_code = std::move(c.coupon_code),
                 .notes = std::move(c.notes),
                 .item_count = static_cast<std::int64_t>(c.items.size()),
                 .created_at = timestamp_to_rfc3339_text(c.created_at),
                 .updated_at = timestamp_to_rfc3339_text(c.updated_at),
                 .expires_at = timestamp_to_rfc3339_text(c.expires_at),
                 .items = items_to_data(std::move(c.items)),
                 .shipping_address = address_to_data(std::move(c.shipping_address)),
                 .billing_address = address_to_data(std::move(c.billing_address))};
    return out;
}

// Used by the methods that return several carts. The carts are moved one by one, so their item
// lists are not copied, and the repository's order is kept.
std::vector<CartData> carts_to_data(std::vector<core::Cart> carts) {
    std::vector<CartData> out;
    out.reserve(carts.size());
    for (core::Cart& c : carts) out.push_back(cart_to_data(std::move(c)));
    return out;
}

ShippingRateData rate_to_data(core::ShippingRate r) {
    // The rate's id is moved as text and not passed through uuid_text, so callers should not
    // expect it to be a UUID.
    return ShippingRateData{.id = std::move(r.id),
                            .carrier = std::move(r.carrier),
                            .service = std::move(r.service),
                            .description = std::move(r.description),
                            .price = decimal_to_float(r.price),
                            .currency = std::string(r.currency.as_str()),
                            .estimated_days = r.estimated_days,
                            .estimated_delivery = timestamp_to_rfc3339_text(r.estimated_delivery)};
}

// The cart and order ids are turned into text, so the caller can pass cart_id straight back to
// get.
CheckoutResultData checkout_to_data(core::CheckoutResult r) {
    return CheckoutResultData{.order_id = uuid_text(r.order_id),
                              .order_number = std::move(r.order_number),
                              .cart_id = uuid_text(r.cart_id),
                              .payment_id = uuid_text(r.payment_id),
                              .total_charged = decimal_to_float(r.total_charged),
                              .currency = std::string(r.currency.as_str())};
}

// ---- Reprs (floats in their shortest round-trip digits, no fraction when whole) ------------

std::string cart_repr(const CartData& c) {
    // Shows the number and not the id. A grand total of 25.0 in USD ends as "total=25 USD)", and
    // 19.5 as "total=19.5 USD)".
    return "Cart(number='" + c.cart_number + "', status='" + c.status +
           "', total=" + core::json::format_double_plain(c.grand_total) + " " + c.currency + ")";
}

// For sku A1, quantity 2 and total 19.5 this gives CartItem(sku='A1', qty=2, total=19.5). The
// currency is missing because an item does not carry one.
std::string cart_item_repr(const CartItemData& i) {
    return "CartItem(sku='" + i.sku + "', qty=" + std::to_string(i.quantity) +
           ", total=" + core::json::format_double_plain(i.total) + ")";
}

// Joins first and last name with one space and leaves out street, phone and email, so a printed
// address shows just the name and the city.
std::string cart_address_repr(const CartAddressData& a) {
    return "CartAddress(name='" + a.first_name + " " + a.last_name + "', city='" + a.city + "')";
}

// Prints the price without its currency, unlike the cart and checkout forms; the currency
// attribute has it.
std::string shipping_rate_repr(const ShippingRateData& r) {
    return "ShippingRate(carrier='" + r.carrier + "', service='" + r.service +
           "', price=" + core::json::format_double_plain(r.price) + ")";
}

// Uses the order number, not the UUID, followed by the charged amount and its currency.
std::string checkout_result_repr(const CheckoutResultData& r) {
    return "CheckoutResult(order='" + r.order_number + "', total=" + core::json::format_double_plain(r.total_charged) +
           " " + r.currency + ")";
}

// ---- Constructors --------------------------------------------------------------------------

CartAddressData new_cart_address(std::string first_name, std::string last_name, std::string line1, std::string city,
                                 std::string postal_code, std::string country, std::optional<std::string> company,
                                 std::optional<std::string> line2, std::optional<std::string> state,
                                 std::optional<std::string> phone, std::optional<std::string> email) {
    // The parameters are ordered for Python, required ones first, and so differ from the struct,
    // where company comes third. Setting fields by name keeps them apart. The order must match the
    // name list in cart_address_class(): the arguments are all texts or optional texts, so a swap
    // within either group would compile and merely mix up the address.
    return CartAddressData{.first_name = std::move(first_name),
                           .last_name = std::move(last_name),
                           .company = std::move(company),
                           .line1 = std::move(line1),
                           .line2 = std::move(line2),
                           .city = std::move(city),
                           .state = std::move(state),
                           .postal_code = std::move(postal_code),
                           .country = std::move(country),
                           .phone = std::move(phone),
                           .email = std::move(email)};
}

// Stores the arguments unchecked and unconverted, so it does not fail over a malformed UUID or an
// odd price. Its parameter order must match the name list in add_cart_item_input_class(), where
// the four required arguments come first.
AddCartItemInputData new_add_cart_item_input(std::string sku, std::string name, std::int32_t quantity, double unit_price,
                                             std::optional<std::string> product_id,
                                             std::optional<std::string> variant_id,
                                             std::optional<std::string> description,
                                             std::optional<std::string> image_url, std::optional<double> original_price,
                                             std::optional<double> weight, std::optional<bool> requires_shipping) {
    return AddCartItemInputData{.sku = std::move(sku),
                                .name = std::move(name),
                                .quantity = quantity,
                                .unit_price = unit_price,
                                .product_id = std::move(product_id),
                                .variant_id = std::move(variant_id),
                                .description = std::move(description),
                                .image_url = std::move(image_url),
                                .original_price = original_price,
                                .weight = weight,
                                .requires_shipping = requires_shipping};
}

// ---- Carts: carts and items ----------------------------------------------------------------

// Three ASCII letters become the upper-case code; any other text is left out, and the cart
// takes the default currency.
std::optional<CurrencyCode> currency_from_arg(const std::optional<std::string>& text) {
    // Missing text and text of the wrong length take the same way out. The size is counted in
    // bytes, so "€", three bytes in UTF-8, passes this test and is left to the parser below, while
    // "US" stops here.
    if (!text || text->size() != 3) return std::nullopt;
    auto code = primitives::parse_currency_code(*text);
    // The parser's error is dropped on purpose of the rule above: "usd" gives USD, whereas a text
    // the parser rejects counts as not given and raises nothing.
    if (!code) return std::nullopt;
    return *code;
}

// Of the five arguments just the customer id can fail in conversion, and it is parsed first, so a
// bad id ends the call before the repository is reached. Email and name are passed on as given.
Outcome<CartData> create(Facade& f, std::optional<std::string> customer_id, std::optional<std::string> customer_email,
                         std::optional<std::string> customer_name, std::optional<std::string> currency,
                         std::optional<std::int64_t> expires_in_minutes) {
    VELMORA_PY_TRY(std::optional<core::Uuid> customer, parse_optional_uuid_arg("customer", customer_id));
    core::CreateCartInput input;
    input.customer_id = customer;
    input.customer_email = std::move(customer_email);
    input.customer_name = std::move(customer_name);
    input.currency = currency_from_arg(currency);
    // Passed on without a range check or a default: leaving it out leaves the field empty for the
    // repository to interpret.
    input.expires_in_minutes = expires_in_minutes;
    VELMORA_PY_TRY(core::Cart cart, f.backend().carts()->create(input));
    // Counted after the repository has succeeded, since a failure has already returned in the line
    // above. Moving it up would count carts that were not created.
    f.metrics().count(f.metrics().carts_created);
    return cart_to_data(std::move(cart));
}

// A malformed id is an error, while a well-formed id without a cart gives None in Python. Callers
// therefore have to test the result and cannot rely on an exception for a missing cart.
Outcome<std::optional<CartData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Cart> cart, f.backend().carts()->get(cart_id));
    // An empty optional inside a successful Outcome: not finding the cart is a normal answer here.
    if (!cart) return std::optional<CartData>();
    return std::optional<CartData>(cart_to_data(std::move(*cart)));
}

// The cart number is free text with no parsing step, so a mistyped number is simply looked up and,
// if nothing matches, gives None instead of an error about its form.
Outcome<std::optional<CartData>> get_by_number(Facade& f, std::string cart_number) {
    VELMORA_PY_TRY(std::optional<core::Cart> cart, f.backend().carts()->get_by_number(cart_number));
    if (!cart) return std::optional<CartData>();
    return std::optional<CartData>(cart_to_data(std::move(*cart)));
}

// Python's None and a left-out argument both arrive as an empty optional and cannot be told apart,
// so this method cannot be told to clear a field by passing None. An empty text is passed on as a
// value.
Outcome<CartData> update(Facade& f, std::string id, std::optional<std::string> customer_email,
                         std::optional<std::string> customer_phone, std::optional<std::string> customer_name,
                         std::optional<std::string> shipping_method, std::optional<std::string> coupon_code,
                         std::optional<std::string> notes) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    core::UpdateCart input;
    input.customer_email = std::move(customer_email);
    input.customer_phone = std::move(customer_phone);
    input.customer_name = std::move(customer_name);
    input.shipping_method = std::move(shipping_method);
    // Hands the code over as a plain field of the update. apply_discount is the method that calls
    // the repository's apply_coupon.
    input.coupon_code = std::move(coupon_code);
    input.notes = std::move(notes);
    VELMORA_PY_TRY(core::Cart cart, f.backend().carts()->update(cart_id, input));
    return cart_to_data(std::move(cart));
}

// The empty braces are a default filter. The Python method has no arguments, so neither paging nor
// filtering can be asked for from there.
Outcome<std::vector<CartData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Cart> carts, f.backend().carts()->list({}));
    return carts_to_data(std::move(carts));
}

// Checks the form of the customer id but does not look the customer up in this method.
Outcome<std::vector<CartData>> for_customer(Facade& f, std::string customer_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(std::vector<core::Cart> carts, f.backend().carts()->for_customer(id));
    return carts_to_data(std::move(carts));
}

// Named delete_cart because delete is a C++ keyword; Python sees it as "delete". The same applies
// to the entry in carts_class(), which sets that name explicitly.
Outcome<void> delete_cart(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // VELMORA_PY_CHECK is the form for results without a value: it has nothing to bind, but an
    // error still leaves the method here.
    VELMORA_PY_CHECK(f.backend().carts()->delete_cart(cart_id));
    return {};
}

// Turns the raw input into the domain's types and then adds it. Ids and amounts are converted
// before anything is sent to the database, so a failure in any of them leaves the cart as it was.
Outcome<CartItemData> add_item(Facade& f, std::string cart_id, AddCartItemInputData item) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(cart_id));
    core::AddCartItemInput input;
    // The macro assigns to an existing field here instead of declaring a variable. The label names
    // the argument that was wrong; without it a caller could not tell a bad product id from a bad
    // variant id.
    VELMORA_PY_TRY(input.product_id, parse_optional_uuid_arg("product", item.product_id));
    VELMORA_PY_TRY(input.variant_id, parse_optional_uuid_arg("variant", item.variant_id));
    // The three amounts are converted separately, each under its own Python name. The first one
    // that fails ends the call, so one error is reported at a time, even if several are wrong.
    VELMORA_PY_TRY(input.unit_price, decimal_from_float_arg("unit_price", item.unit_price));
    // Takes an optional, as does the weight below. An amount that was not given is not an error
    // and stays not given.
    VELMORA_PY_TRY(input.original_price, decimal_from_float_arg("original_price", item.original_price));
    VELMORA_PY_TRY(input.weight, decimal_from_float_arg("weight", item.weight));
    // The strings are moved out after all fallible steps, from this method's own parameter, which
    // is not read again for them.
    input.sku = std::move(item.sku);
    input.name = std::move(item.name);
    input.description = std::move(item.description);
    input.image_url = std::move(item.image_url);
    input.quantity = item.quantity;
    input.requires_shipping = item.requires_shipping;
    // Goes through a free function that receives the whole backend, not through carts() like most
    // methods here; set_shipping does the same with db::set_cart_shipping. Keep that route when
    // changing either method, as the repository call alone need not do the same work.
    VELMORA_PY_TRY(core::CartItem added, db::add_cart_item(f.backend(), id, input));
    return item_to_data(std::move(added));
}

// Quantity is the one field that Python can change on a line. With None the input carries no
// change, yet the repository is still called and returns the line.
Outcome<CartItemData> update_item(Facade& f, std::string item_id, std::optional<std::int32_t> quantity) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(item_id));
    core::UpdateCartItem input;
    input.quantity = quantity;
    VELMORA_PY_TRY(core::CartItem item, f.backend().carts()->update_item(id, input));
    return item_to_data(std::move(item));
}

// Takes the id of the line and not that of the cart, as update_item does; get_items and
// clear_items below take the cart's id. Both are UUIDs, so mixing them up passes the parsing step.
Outcome<void> remove_item(Facade& f, std::string item_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(item_id));
    VELMORA_PY_CHECK(f.backend().carts()->remove_item(id));
    return {};
}

// Returns the lines without the cart around them, in the form that CartData.items also has.
Outcome<std::vector<CartItemData>> get_items(Facade& f, std::string cart_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(cart_id));
    VELMORA_PY_TRY(std::vector<core::CartItem> items, f.backend().carts()->get_items(id));
    return items_to_data(std::move(items));
}

// Returns nothing to Python, so a caller who wants the new totals has to fetch the cart again.
Outcome<void> clear_items(Facade& f, std::string cart_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(cart_id));
    VELMORA_PY_CHECK(f.backend().carts()->clear_items(id));
    return {};
}

// The number needs no conversion, so the repository's result, value or error, is passed straight
// on. The empty filter matches the one in list.
Outcome<std::uint64_t> count(Facade& f) { return f.backend().carts()->count({}); }

// Takes no age or date: which carts count as abandoned is decided in the repository. This method
// reads carts, whereas abandon changes the status of one.
Outcome<std::vector<CartData>> get_abandoned(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Cart> carts, f.backend().carts()->get_abandoned());
    return carts_to_data(std::move(carts));
}

// The same pattern for expired carts. It lists them and is not the method that marks a cart as
// expired, which is expire.
Outcome<std::vector<CartData>> get_expired(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Cart> carts, f.backend().carts()->get_expired());
    return carts_to_data(std::move(carts));
}

// ---- Carts: shipping, payment, checkout and status -----------------------------------------

// The one conversion of most methods below: the cart id, then one operation on it.
template <auto Op>
Outcome<CartData> on_cart(Facade& f, std::string id) {
    // Runs before the operation is chosen, so all nine methods made from this template treat a
    // malformed id in the same way. An operation fits if it takes the cart id alone and returns a
    // cart; anything with further arguments needs its own function.
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // Op is a pointer to a repository member. The dereference binds tighter than ".*", so this
    // reads as (*carts()).*Op, and the outer parentheses are required because a call would
    // otherwise bind to Op first.
    VELMORA_PY_TRY(core::Cart cart, (*f.backend().carts().*Op)(cart_id));
    return cart_to_data(std::move(cart));
}

// Changes the address alone. Use set_shipping to send method, carrier and amount along with it in
// one call.
Outcome<CartData> set_shipping_address(Facade& f, std::string id, CartAddressData address) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Cart cart,
                   f.backend().carts()->set_shipping_address(cart_id, address_from_data(std::move(address))));
    return cart_to_data(std::move(cart));
}

Outcome<CartData> set_billing_address(Facade& f, std::string id, CartAddressData address) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // The address is converted inside the call and moved from the parameter, so it cannot be used
    // after this statement.
    VELMORA_PY_TRY(core::Cart cart,
                   f.backend().carts()->set_billing_address(cart_id, address_from_data(std::move(address))));
    return cart_to_data(std::move(cart));
}

// The address is required, while method, carrier and amount may each be left out. The amount is
// checked before the address is converted, and nothing is stored until both are ready.
Outcome<CartData> set_shipping(Facade& f, std::string id, CartAddressData address,
                               std::optional<std::string> shipping_method, std::optional<std::string> shipping_carrier,
                               std::optional<double> shipping_amount) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // Address and amount start empty and are filled in below, since the amount may still fail. The
    // remaining two values need no conversion and are moved in directly.
    core::SetCartShipping input{.address = {},
                                .shipping_method = std::move(shipping_method),
                                .shipping_carrier = std::move(shipping_carrier),
                                .shipping_amount = std::nullopt};
    // Without an amount the field stays empty, which is different from 0: a given 0.0 is converted
    // and sent as a value.
    if (shipping_amount) {
        auto amount = decimal_from_float_arg("shipping_amount", *shipping_amount);
        // Tested by hand instead of with VELMORA_PY_TRY, because the helper's own message is
        // replaced by this fixed text. set_tax, in contrast, passes the helper's error on.
        if (!amount) return raise_value_error_static("Invalid shipping amount");
        input.shipping_amount = *amount;
    }
    input.address = address_from_data(std::move(address));
    VELMORA_PY_TRY(core::Cart cart, db::set_cart_shipping(f.backend(), cart_id, input));
    return cart_to_data(std::move(cart));
}

// Needs the cart's id but returns offers instead of a cart, and it sends no choice back; the
// chosen method, carrier and price go in through set_shipping.
Outcome<std::vector<ShippingRateData>> get_shipping_rates(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // The repository returns a plain vector with no error to test, so a malformed id is the one
    // failure this method itself reports. An empty list has to be read as "no rates", whatever the
    // cause.
    std::vector<core::ShippingRate> rates = f.backend().carts()->get_shipping_rates(cart_id);
    std::vector<ShippingRateData> out;
    out.reserve(rates.size());
    for (core::ShippingRate& r : rates) out.push_back(rate_to_data(std::move(r)));
    return out;
}

// Records how the cart is to be paid. The method is free text that is not checked here, and the
// token is optional and handed on unchanged.
Outcome<CartData> set_payment(Facade& f, std::string id, std::string payment_method,
                              std::optional<std::string> payment_token) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    // No billing address: the stored one stays.
    const core::SetCartPayment input{.payment_method = std::move(payment_method),
                                     .payment_token = std::move(payment_token),
                                     .billing_address = std::nullopt};
    VELMORA_PY_TRY(core::Cart cart, f.backend().carts()->set_payment(cart_id, input));
    return cart_to_data(std::move(cart));
}

// Python speaks of a discount where the repository speaks of a coupon. The counterpart,
// remove_discount, is bound to remove_coupon through on_cart.
Outcome<CartData> apply_discount(Facade& f, std::string id, std::string coupon_code) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Cart cart, f.backend().carts()->apply_coupon(cart_id, coupon_code));
    return cart_to_data(std::move(cart));
}

// Returns a CheckoutResult and not a cart, which is why it is written out instead of using
// on_cart. A caller who wants the cart's final state has to fetch it with the returned cart_id.
Outcome<CheckoutResultData> complete(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::CheckoutResult result, f.backend().carts()->complete_checkout(cart_id));
    // As in create, the count comes after success, so checkouts that were refused are left out of
    // it.
    f.metrics().count(f.metrics().checkouts_completed);
    return checkout_to_data(std::move(result));
}

// The amount is required, so there is no way to say "not given". The id is parsed before the
// amount; with both wrong, the error is about the id.
Outcome<CartData> set_tax(Facade& f, std::string id, double tax_amount) {
    VELMORA_PY_TRY(core::Uuid cart_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(Decimal tax, decimal_from_float_arg("tax_amount", tax_amount));
    VELMORA_PY_TRY(core::Cart cart, f.backend().carts()->set_tax(cart_id, tax));
    return cart_to_data(std::move(cart));
}

using Repo = db::CartRepository;

// ---- Docstrings (after the text signature block the frame writes) --------------------------

constexpr const char* kCreateDoc =
    "Create a new cart.\n\nArgs:\n    customer_id: Customer UUID (optional)\n    customer_email: Customer email "
    "(optional)\n    customer_name: Customer name (optional)\n    currency: Currency code (default \"USD\")\n    "
    "expires_in_minutes: Minutes until the cart expires (optional)\n\nReturns:\n    Cart: The created cart";
// The promise of None belongs to the optional return type of get; changing one means changing the
// other. The name kGetByNumberDoc below makes the same promise for get_by_number.
constexpr const char* kGetDoc = "Get a cart by ID.\n\nArgs:\n    id: Cart UUID\n\nReturns:\n    Cart or None if not found";
constexpr const char* kGetByNumberDoc =
    "Get a cart by cart number.\n\nArgs:\n    cart_number: Cart number\n\nReturns:\n    Cart or None if not found";
constexpr const char* kUpdateDoc =
    "Update a cart.\n\nArgs:\n    id: Cart UUID\n    customer_email: Customer email (optional)\n    customer_phone: "
    "Customer phone (optional)\n    customer_name: Customer name (optional)\n    shipping_method: Shipping method "
    "(optional)\n    coupon_code: Coupon code (optional)\n    notes: Notes (optional)\n\nReturns:\n    Cart: Updated "
    "cart";
// The order promised here comes from the repository. The conversion keeps the order it receives
// and does not sort, so a change of the query's order would make this text wrong.
constexpr const char* kListDoc = "List all carts.\n\nReturns:\n    List[Cart]: Carts, newest first";
constexpr const char* kForCustomerDoc =
    "Get all carts for a customer.\n\nArgs:\n    customer_id: Customer UUID\n\nReturns:\n    List[Cart]: The "
    "customer's carts";
constexpr const char* kDeleteDoc = "Delete a cart.\n\nArgs:\n    id: Cart UUID";
// Documents the item by its class name, since the method accepts an AddCartItemInput object and
// not separate arguments.
constexpr const char* kAddItemDoc =
    "Add an item to the cart.\n\nArgs:\n    cart_id: Cart UUID\n    item: AddCartItemInput\n\nReturns:\n    "
    "CartItem: The added item";
// The quantity is marked optional to match "quantity=None" in the method entry and the optional
// parameter of update_item.
constexpr const char* kUpdateItemDoc =
    "Update a cart item.\n\nArgs:\n    item_id: Cart item UUID\n    quantity: New quantity (optional)\n\nReturns:\n"
    "    CartItem: Updated item";
constexpr const char* kRemoveItemDoc = "Remove an item from the cart.\n\nArgs:\n    item_id: Cart item UUID";
constexpr const char* kGetItemsDoc =
    "Get all items in a cart.\n\nArgs:\n    cart_id: Cart UUID\n\nReturns:\n    List[CartItem]: The cart's items";
constexpr const char* kClearItemsDoc = "Clear all items from a cart.\n\nArgs:\n    cart_id: Cart UUID";
// Describes a count over all carts, in line with the empty filter that count passes.
constexpr const char* kCountDoc = "Count carts.\n\nReturns:\n    int: Number of carts";
constexpr const char* kAbandonedDoc = "Get abandoned carts.\n\nReturns:\n    List[Cart]: Abandoned carts";
constexpr const char* kExpiredDoc = "Get expired carts.\n\nReturns:\n    List[Cart]: Expired carts";

// A macro and not a function, because neighbouring string literals are joined at compile time;
// both arguments must therefore be literals. Each extra argument line starts with a line break and
// four spaces, and "" stands for none. With "Cancel the cart." and "" the text has the summary,
// the id under Args and Cart under Returns. It fits methods that take an id and return a cart;
// complete and get_shipping_rates write theirs out.
#define VELMORA_CART_DOC(summary, args) summary "\n\nArgs:\n    id: Cart UUID" args "\n\nReturns:\n    Cart: Updated cart"

}  // namespace

// Binds Python names to the functions above. Some names differ: "delete" calls delete_cart,
// "remove_discount" calls remove_coupon and "begin_checkout" calls mark_payment_pending. Each name
// list must follow the order of the C++ arguments after the Facade, with "=None" on those that are
// optional. Every entry has its own error text ending in a colon and a space, so that the cause
// can follow it; get and get_by_number share the same one.
const ClassDef& carts_class() {
    // Built once, on the first call. The template argument ApiState sets this class apart from the
    // data classes below, which are built over their own structs.
    static const ClassDef def =
        ClassBuilder<ApiState>("Carts", "Cart and checkout management operations.")
            .method<&create>({.name = "create",
                              .params = {"customer_id=None", "customer_email=None", "customer_name=None",
                                         "currency=None", "expires_in_minutes=None"},
                              .error = "Failed to create cart: ",
                              .doc = kCreateDoc})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get cart: ", .doc = kGetDoc})
            .method<&get_by_number>({.name = "get_by_number",
                                     .params = {"cart_number"},
                                     .error = "Failed to get cart: ",
                                     .doc = kGetByNumberDoc})
            .method<&update>({.name = "update",
                              .params = {"id", "customer_email=None", "customer_phone=None", "customer_name=None",
                                         "shipping_method=None", "coupon_code=None", "notes=None"},
                              .error = "Failed to update cart: ",
                              .doc = kUpdateDoc})
            .method<&list>({.name = "list", .error = "Failed to list carts: ", .doc = kListDoc})
            .method<&for_customer>({.name = "for_customer",
                                    .params = {"customer_id"},
                                    .error = "Failed to get customer carts: ",
                                    .doc = kForCustomerDoc})
            .method<&delete_cart>({.name = "delete", .params = {"id"}, .error = "Failed to delete cart: ",
                                   .doc = kDeleteDoc})
            .method<&add_item>({.name = "add_item",
                                .params = {"cart_id", "item"},
                                .error = "Failed to add item: ",
                                .doc = kAddItemDoc})
            .method<&update_item>({.name = "update_item",
                                   .params = {"item_id", "quantity=None"},
                                   .error = "Failed to update item: ",
                                   .doc = kUpdateItemDoc})
            .method<&remove_item>({.name = "remove_item",
                                   .params = {"item_id"},
                                   .error = "Failed to remove item: ",
                                   .doc = kRemoveItemDoc})
            .method<&get_items>({.name = "get_items",
                                 .params = {"cart_id"},
                                 .error = "Failed to get items: ",
                                 .doc = kGetItemsDoc})
            .method<&clear_items>({.name = "clear_items",
                                   .params = {"cart_id"},
                                   .error = "Failed to clear items: ",
                                   .doc = kClearItemsDoc})
            .method<&set_shipping_address>(
                {.name = "set_shipping_address",
                 .params = {"id", "address"},
                 .error = "Failed to set shipping address: ",
                 .doc = VELMORA_CART_DOC("Set the shipping address.", "\n    address: CartAddress")})
            .method<&set_billing_address>(
                {.name = "set_billing_address",
                 .params = {"id", "address"},
                 .error = "Failed to set billing address: ",
                 .doc = VELMORA_CART_DOC("Set the billing address.", "\n    address: CartAddress")})
            .method<&set_shipping>(
                {.name = "set_shipping",
                 .params = {"id", "address", "shipping_method=None", "shipping_carrier=None", "shipping_amount=None"},
                 .error = "Failed to set shipping: ",
                 .doc = VELMORA_CART_DOC("Set shipping selection (address + method/carrier/amount).",
                                         "\n    address: CartAddress\n    shipping_method: Shipping method (optional)"
                                         "\n    shipping_carrier: Shipping carrier (optional)"
                                         "\n    shipping_amount: Shipping amount (optional)")})
            .method<&get_shipping_rates>({.name = "get_shipping_rates",
                                          .params = {"id"},
                                          .error = "Failed to get shipping rates: ",
                                          .doc = "Get available shipping rates for the cart.\n\nArgs:\n    id: Cart "
                                                 "UUID\n\nReturns:\n    List[ShippingRate]: Available shipping "
                                                 "options"})
            .method<&set_payment>(
                {.name = "set_payment",
                 .params = {"id", "payment_method", "payment_token=None"},
                 .error = "Failed to set payment: ",
                 .doc = VELMORA_CART_DOC("Set the payment method.",
                                         "\n    payment_method: Payment method string (e.g., \"credit_card\")"
                                         "\n    payment_token: Payment token (optional)")})
            .method<&apply_discount>(
                {.name = "apply_discount",
                 .params = {"id", "coupon_code"},
                 .error = "Failed to apply discount: ",
                 .doc = VELMORA_CART_DOC("Apply a coupon code to the cart.", "\n    coupon_code: Coupon/discount code")})
            .method<&on_cart<&Repo::remove_coupon>>({.name = "remove_discount",
                                                     .params = {"id"},
                                                     .error = "Failed to remove discount: ",
                                                     .doc = VELMORA_CART_DOC("Remove the discount from the cart.", "")})
            .method<&on_cart<&Repo::mark_ready_for_payment>>(
                {.name = "mark_ready_for_payment",
                 .params = {"id"},
                 .error = "Failed to mark ready: ",
                 .doc = VELMORA_CART_DOC("Mark the cart as ready for payment.\n\nValidates that all required info is "
                                         "present.",
                                         "")})
            .method<&on_cart<&Repo::mark_payment_pending>>({.name = "begin_checkout",
                                                            .params = {"id"},
                                                            .error = "Failed to begin checkout: ",
                                                            .doc = VELMORA_CART_DOC("Begin the checkout process.", "")})
            .method<&complete>({.name = "complete",
                                .params = {"id"},
                                .error = "Failed to complete checkout: ",
                                .doc = "Complete the checkout and create an order.\n\nArgs:\n    id: Cart "
                                       "UUID\n\nReturns:\n    CheckoutResult: Order creation result"})
            .method<&on_cart<&Repo::cancel>>({.name = "cancel",
                                              .params = {"id"},
                                              .error = "Failed to cancel cart: ",
                                              .doc = VELMORA_CART_DOC("Cancel the cart.", "")})
            .method<&on_cart<&Repo::abandon>>({.name = "abandon",
                                               .params = {"id"},
                                               .error = "Failed to abandon cart: ",
                                               .doc = VELMORA_CART_DOC("Mark the cart as abandoned.", "")})
            .method<&on_cart<&Repo::expire>>({.name = "expire",
                                              .params = {"id"},
                                              .error = "Failed to expire cart: ",
                                              .doc = VELMORA_CART_DOC("Expire the cart.", "")})
            .method<&on_cart<&Repo::reserve_inventory>>(
                {.name = "reserve_inventory",
                 .params = {"id"},
                 .error = "Failed to reserve inventory: ",
                 .doc = VELMORA_CART_DOC("Reserve inventory for cart items.", "")})
            .method<&on_cart<&Repo::release_inventory>>(
                {.name = "release_inventory",
                 .params = {"id"},
                 .error = "Failed to release inventory: ",
                 .doc = VELMORA_CART_DOC("Release inventory reservations.", "")})
            .method<&on_cart<&Repo::recalculate>>({.name = "recalculate",
                                                   .params = {"id"},
                                                   .error = "Failed to recalculate: ",
                                                   .doc = VELMORA_CART_DOC("Recalculate cart totals.", "")})
            .method<&set_tax>({.name = "set_tax",
                               .params = {"id", "tax_amount"},
                               .error = "Failed to set tax: ",
                               .doc = VELMORA_CART_DOC("Set the tax amount for the cart.",
                                                       "\n    tax_amount: Tax amount")})
            .method<&count>({.name = "count", .error = "Failed to count carts: ", .doc = kCountDoc})
            .method<&get_abandoned>({.name = "get_abandoned", .error = "Failed to get abandoned carts: ",
                                     .doc = kAbandonedDoc})
            .method<&get_expired>({.name = "get_expired", .error = "Failed to get expired carts: ",
                                   .doc = kExpiredDoc})
            .build();
    return def;
}

// The attributes of a returned cart. All entries use field, so Python can read but not assign
// them; changes go through the methods of Carts. No constructor is registered, so carts come from
// those methods.
const ClassDef& cart_class() {
    // Names and member pointers are paired by hand, and many members share a type. A pair such as
    // tax_amount and shipping_amount crossed by mistake would compile and show the wrong number.
    static const ClassDef def = ClassBuilder<CartData>("Cart", "Cart data returned from operations.")
                                    .field<&CartData::id>("id")
                                    .field<&CartData::cart_number>("cart_number")
                                    .field<&CartData::customer_id>("customer_id")
                                    .field<&CartData::status>("status")
                                    .field<&CartData::currency>("currency")
                                    .field<&CartData::subtotal>("subtotal")
                                    .field<&CartData::tax_amount>("tax_amount")
                                    .field<&CartData::shipping_amount>("shipping_amount")
                                    .field<&CartData::discount_amount>("discount_amount")
                                    .field<&CartData::grand_total>("grand_total")
                                    .field<&CartData::customer_email>("customer_email")
                                    .field<&CartData::customer_name>("customer_name")
                                    .field<&CartData::payment_method>("payment_method")
                                    .field<&CartData::payment_status>("payment_status")
                                    .field<&CartData::fulfillment_type>("fulfillment_type")
                                    .field<&CartData::shipping_method>("shipping_method")
                                    .field<&CartData::coupon_code>("coupon_code")
                                    .field<&CartData::notes>("notes")
                                    .field<&CartData::item_count>("item_count")
                                    .field<&CartData::created_at>("created_at")
                                    .field<&CartData::updated_at>("updated_at")
                                    .field<&CartData::expires_at>("expires_at")
                                    .field<&CartData::items>("items")
                                    .field<&CartData::shipping_address>("shipping_address")
                                    .field<&CartData::billing_address>("billing_address")
                                    .repr<&cart_repr>()
                                    .build();
    return def;
}

// Read-only like the cart. The type of each attribute follows from the struct member, so an
// optional member such as product_id can be None in Python, while total cannot.
const ClassDef& cart_item_class() {
    static const ClassDef def = ClassBuilder<CartItemData>("CartItem", "Cart item data.")
                                    .field<&CartItemData::id>("id")
                                    .field<&CartItemData::cart_id>("cart_id")
                                    .field<&CartItemData::product_id>("product_id")
                                    .field<&CartItemData::variant_id>("variant_id")
                                    .field<&CartItemData::sku>("sku")
                                    .field<&CartItemData::name>("name")
                                    .field<&CartItemData::description>("description")
                                    .field<&CartItemData::image_url>("image_url")
                                    .field<&CartItemData::quantity>("quantity")
                                    .field<&CartItemData::unit_price>("unit_price")
                                    .field<&CartItemData::original_price>("original_price")
                                    .field<&CartItemData::discount_amount>("discount_amount")
                                    .field<&CartItemData::tax_amount>("tax_amount")
                                    .field<&CartItemData::total>("total")
                                    .field<&CartItemData::created_at>("created_at")
                                    .field<&CartItemData::updated_at>("updated_at")
                                    .repr<&cart_item_repr>()
                                    .build();
    return def;
}

// Serves both directions: Python builds it for the three methods that set addresses, and finds it
// on the cart's two address attributes. It can be constructed but not altered afterwards, as its
// entries use field; a correction means building a new address.
const ClassDef& cart_address_class() {
    static const ClassDef def =
        ClassBuilder<CartAddressData>("CartAddress", "Cart address data.")
            .constructor<&new_cart_address>({"first_name", "last_name", "line1", "city", "postal_code", "country",
                                             "company=None", "line2=None", "state=None", "phone=None", "email=None"})
            .field<&CartAddressData::first_name>("first_name")
            .field<&CartAddressData::last_name>("last_name")
            .field<&CartAddressData::company>("company")
            .field<&CartAddressData::line1>("line1")
            .field<&CartAddressData::line2>("line2")
            .field<&CartAddressData::city>("city")
            .field<&CartAddressData::state>("state")
            .field<&CartAddressData::postal_code>("postal_code")
            .field<&CartAddressData::country>("country")
            .field<&CartAddressData::phone>("phone")
            .field<&CartAddressData::email>("email")
            .repr<&cart_address_repr>()
            .build();
    return def;
}

// A pure input class: it has a constructor and no method here returns it. It is the one class in
// this group declared with field_rw, so a caller may adjust an item before passing it to add_item,
// which then reads the current values. No repr is set.
const ClassDef& add_cart_item_input_class() {
    static const ClassDef def =
        ClassBuilder<AddCartItemInputData>("AddCartItemInput", "Input for adding a cart item.")
            .constructor<&new_add_cart_item_input>({"sku", "name", "quantity", "unit_price", "product_id=None",
                                                    "variant_id=None", "description=None", "image_url=None",
                                                    "original_price=None", "weight=None", "requires_shipping=None"})
            .field_rw<&AddCartItemInputData::sku>("sku")
            .field_rw<&AddCartItemInputData::name>("name")
            .field_rw<&AddCartItemInputData::quantity>("quantity")
            .field_rw<&AddCartItemInputData::unit_price>("unit_price")
            .field_rw<&AddCartItemInputData::product_id>("product_id")
            .field_rw<&AddCartItemInputData::variant_id>("variant_id")
            .field_rw<&AddCartItemInputData::description>("description")
            .field_rw<&AddCartItemInputData::image_url>("image_url")
            .field_rw<&AddCartItemInputData::original_price>("original_price")
            .field_rw<&AddCartItemInputData::weight>("weight")
            .field_rw<&AddCartItemInputData::requires_shipping>("requires_shipping")
            .build();
    return def;
}

// Offers are produced by get_shipping_rates and cannot be built from Python through a constructor
// here. To choose one, its values are passed to set_shipping one by one, as no method accepts this
// object.
const ClassDef& shipping_rate_class() {
    static const ClassDef def = ClassBuilder<ShippingRateData>("ShippingRate", "Shipping rate option.")
                                    .field<&ShippingRateData::id>("id")
                                    .field<&ShippingRateData::carrier>("carrier")
                                    .field<&ShippingRateData::service>("service")
                                    .field<&ShippingRateData::description>("description")
                                    .field<&ShippingRateData::price>("price")
                                    .field<&ShippingRateData::currency>("currency")
                                    .field<&ShippingRateData::estimated_days>("estimated_days")
                                    .field<&ShippingRateData::estimated_delivery>("estimated_delivery")
                                    .repr<&shipping_rate_repr>()
                                    .build();
    return def;
}

// The result of complete. Its order_number is the readable name that also appears in the repr, and
// order_id is the UUID in text form.
const ClassDef& checkout_result_class() {
    static const ClassDef def =
        ClassBuilder<CheckoutResultData>("CheckoutResult", "Checkout result returned when completing a cart.")
            .field<&CheckoutResultData::order_id>("order_id")
            .field<&CheckoutResultData::order_number>("order_number")
            .field<&CheckoutResultData::cart_id>("cart_id")
            .field<&CheckoutResultData::payment_id>("payment_id")
            .field<&CheckoutResultData::total_charged>("total_charged")
            .field<&CheckoutResultData::currency>("currency")
            .repr<&checkout_result_repr>()
            .build();
    return def;
}

}  // namespace velmora::py::api
