// The Python classes of orders: `Orders` with its seven methods, the data classes `Order` and
// `OrderItem`, and the input class `CreateOrderItemInput`, declared over the shared frame with
// the two conversions between them and the order records. Not the storage
// (db/repos/sales/orders) nor the status facade and its events (db/repos/sales/order_events).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/sales/order.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/order_events.hpp"
#include "db/repos/sales/orders.hpp"
#include "events/commerce_event.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// What Python gave, kept as given: the ids as raw text, the price as a float. Checking and
// conversion happen only when an order is created.
struct CreateOrderItemInputData {
    // The texts in this struct are owned copies, and create_items_from_python later moves sku and
    // name out of them into the order line, so a converted input must not be read again.
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;
    double unit_price = 0.0;
    std::optional<std::string> product_id;
    std::optional<std::string> variant_id;
    // Links the C++ type to its Python class. The call goes through a function, so the definition
    // is built when first asked for and not during static initialization, whose order across
    // source files is not fixed.
    static const ClassDef& py_class() { return create_order_item_input_class(); }
};

// One order line as Python sees it: the id as text and the amounts as floats. order_to_python
// fills it, and order_item_class names its attributes.
struct OrderItemData {
    std::string id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;
    double unit_price = 0.0;
    double total = 0.0;
    static const ClassDef& py_class() { return order_item_class(); }
};

// A detached copy of an order at one moment. It owns its texts and its lines, so a later
// update_status, ship or cancel returns a new object and leaves an earlier one as it was.
struct OrderData {
    std::string id;
    std::string order_number;
    std::string customer_id;
    std::string status;
    // A float, so it is fit for display and rough sums but not for exact accounting: a decimal
    // amount such as 0.1 has no exact binary form.
    double total_amount = 0.0;
    std::string currency;
    std::string payment_status;
    std::string fulfillment_status;
    std::optional<std::string> tracking_number;
    std::vector<OrderItemData> items;
    // The 1 is just the starting value of an empty struct; order_to_python overwrites it with the
    // version of the order record.
    std::int32_t version = 1;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return order_class(); }
};

// Counts lines, not units: an order with one line of quantity 5 gives 1. It is worked out from
// items at each call, so there is no stored count to keep in step.
std::uint64_t item_count(const OrderData& o) { return o.items.size(); }

// Money in the reprs: the shortest text that reads back as the same float, without exponent
// and without ".0" (100, 2.5, 0.0000001).
std::string order_item_repr(const OrderItemData& i) {
    // Only the line price is shown, not the total. A line with sku A-1, quantity 2 and price 2.5
    // reads OrderItem(sku='A-1', qty=2, price=2.5).
    return "OrderItem(sku='" + i.sku + "', qty=" + std::to_string(i.quantity) +
           ", price=" + core::json::format_double_plain(i.unit_price) + ")";
}

// The currency follows the amount outside the quotes, as in Order(number='N1', status='pending',
// total=100 USD).
std::string order_repr(const OrderData& o) {
    return "Order(number='" + o.order_number + "', status='" + o.status +
           "', total=" + core::json::format_double_plain(o.total_amount) + " " + o.currency + ")";
}

// The Python constructor. Its parameter names are listed separately in
// create_order_item_input_class and match by position, so a parameter moved or added here must be
// moved or added there too. Two swapped texts, such as sku and name, would still compile.
CreateOrderItemInputData new_create_order_item_input(std::string sku, std::string name, std::int32_t quantity,
                                                     double unit_price, std::optional<std::string> product_id,
                                                     std::optional<std::string> variant_id) {
    // Designated initializers must follow the order in which the struct declares its fields, so
    // reordering the struct means reordering this list.
    return CreateOrderItemInputData{.sku = std::move(sku),
                                    .name = std::move(name),
                                    .quantity = quantity,
                                    .unit_price = unit_price,
                                    .product_id = std::move(product_id),
                                    .variant_id = std::move(variant_id)};
}

// Takes the order by value so that its texts can be moved out instead of copied. A caller that
// still needs the order, as create does for its metric and event, must use it before handing it
// over.
Outcome<OrderData> order_to_python(core::Order o) {
    // This is only a view, and the order it was read from ends with this call. That is why the
    // currency field below is built as an owned string.
    const std::string_view code = o.currency.as_str();
    // Runs before anything is moved out of the order. With "USD" all three letters pass; with
    // "usd" the first letter already ends the conversion with an error.
    for (char c : code) {
        // A code is only ever made from checked letters; meeting anything else is a fault worth
        // an exception, not a crash of the interpreter.
        if (c < 'A' || c > 'Z') return raise_runtime_error("CurrencyCode always stores validated ASCII uppercase bytes");
    }
    // The status word comes from the same order_status_text that parse_status_arg compares
    // against, so a status read from an Order can be passed back to update_status. The lines start
    // empty and are filled below.
    OrderData out{.id = uuid_text(o.id),
                  .order_number = std::move(o.order_number),
                  .customer_id = uuid_text(o.customer_id),
                  .status = std::string(core::order_status_text(o.status)),
                  .total_amount = decimal_to_float(o.total_amount),
                  .currency = std::string(code),
                  .payment_status = std::string(core::order_payment_status_text(o.payment_status)),
                  .fulfillment_status = std::string(core::fulfillment_status_text(o.fulfillment_status)),
                  .tracking_number = std::move(o.tracking_number),
                  .items = {},
                  .version = o.version,
                  .created_at = timestamp_to_rfc3339_text(o.created_at),
                  .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
    out.items.reserve(o.items.size());
    // The reference is not const because sku and name are moved out of each line. The order's own
    // lines are left with emptied texts, which does no harm as the order is given up here.
    for (core::OrderItem& i : o.items) {
        // The total is taken from the line record and not recomputed as quantity times unit_price,
        // so it may differ from that product when the record holds something else.
        out.items.push_back(OrderItemData{.id = uuid_text(i.id),
                                          .sku = std::move(i.sku),
                                          .name = std::move(i.name),
                                          .quantity = i.quantity,
                                          .unit_price = decimal_to_float(i.unit_price),
                                          .total = decimal_to_float(i.total)});
    }
    return out;
}

// All or nothing: the first order that cannot be converted ends the loop, and its error is
// returned in place of the whole list. An empty input gives an empty list, and the order of the
// rows is kept.
Outcome<std::vector<OrderData>> orders_to_python(std::vector<core::Order> orders) {
    std::vector<OrderData> out;
    out.reserve(orders.size());
    for (core::Order& o : orders) {
        VELMORA_PY_TRY(OrderData data, order_to_python(std::move(o)));
        out.push_back(std::move(data));
    }
    return out;
}

// Product ids that are absent or do not read are replaced by new ones, and variant ids that do
// not read are dropped: neither is refused. Only a price that is no finite decimal is.
Outcome<std::vector<core::CreateOrderItem>> create_items_from_python(std::vector<CreateOrderItemInputData> items) {
    // Lines come out in the order Python gave them, one for each input. An empty list passes
    // through as an empty list; it is not refused here.
    std::vector<core::CreateOrderItem> out;
    out.reserve(items.size());
    for (CreateOrderItemInputData& in : items) {
        // Stays empty both when no id was given and when the text does not parse. The parse result
        // is tested and not returned as an error, unlike the customer id in create.
        std::optional<core::Uuid> product;
        if (in.product_id) {
            if (auto id = core::Uuid::parse(*in.product_id)) product = *id;
        }
        // An empty variant is passed on as empty. It gets no made-up id, so the line simply names
        // no variant.
        std::optional<core::Uuid> variant;
        if (in.variant_id) {
            if (auto id = core::Uuid::parse(*in.variant_id)) variant = *id;
        }
        // Order lines read a float price digit by digit (19.99 is stored as
        // 19.98999999999999843680598132), not as the correctly rounded expansion.
        auto price = Decimal::from_double_stepwise(in.unit_price);
        // Catches values such as NaN and the infinities. One bad price refuses the whole list, and
        // because create converts the lines before it calls the backend, nothing has been stored
        // by then.
        if (!price) return raise_value_error("Invalid unit_price: expected a finite decimal value");
        // The argument of value_or is evaluated whether or not it is needed, so a new id is drawn
        // for each line and thrown away when product is set. Discount and tax stay unset because
        // the Python input class has no fields for them.
        out.push_back(core::CreateOrderItem{.product_id = product.value_or(core::Uuid::new_v4()),
                                            .variant_id = variant,
                                            .sku = std::move(in.sku),
                                            .name = std::move(in.name),
                                            .quantity = in.quantity,
                                            .unit_price = *price,
                                            .discount = std::nullopt,
                                            .tax_amount = std::nullopt});
    }
    return out;
}

// ---- Orders -----------------------------------------------------------------------------

Outcome<OrderData> create(Facade& f, std::string customer_id, std::vector<CreateOrderItemInputData> items,
                          std::optional<std::string> currency, std::optional<std::string> notes) {
    // The customer id is strict: a text that does not parse ends the call with an error, whereas
    // an unreadable product id in a line is replaced.
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(std::vector<core::CreateOrderItem> lines, create_items_from_python(std::move(items)));
    // Currency is not named here and keeps the default of CreateOrder until the block below finds
    // a readable code. A refused code leaves that default untouched.
    core::CreateOrder input{.customer_id = customer, .items = std::move(lines), .notes = std::move(notes)};
    // A text that is no currency code counts as absent, which means "USD".
    if (currency) {
        if (auto code = primitives::parse_currency_code(*currency)) input.currency = *code;
    }
    // The dividing line of this method: everything before it only checks and converts, and
    // everything after it works on an order the backend has accepted. An error from the final
    // conversion does not undo the order.
    VELMORA_PY_TRY(core::Order order, f.backend().orders()->create(input));
    // Uses the total of the order that came back from the backend, not a sum over the input lines.
    f.metrics().order_created(decimal_to_float(order.total_amount));
    // Creation calls the repository directly, so the event is sent from here; the status methods
    // instead hand f.events() to the db functions. Both this and the metric read the order and
    // must stay above the std::move in the return.
    events::emit_event(f.events(), db::build_order_created_event(order));
    return order_to_python(std::move(order));
}

// Has three results: an error for an unreadable id or a failed lookup, an empty optional for an
// order that is not there, and the converted order otherwise.
Outcome<std::optional<OrderData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Order> order, f.backend().orders()->get(order_id));
    // A success that holds nothing, which Python sees as None. Returning an error here would turn
    // a plain miss into an exception.
    if (!order) return std::optional<OrderData>();
    VELMORA_PY_TRY(OrderData data, order_to_python(std::move(*order)));
    return std::optional<OrderData>(std::move(data));
}

// Passes a default filter and takes no arguments, so a Python caller cannot narrow or page the
// result. All rows are held in memory twice over for a while, once as records and once as Python
// data.
Outcome<std::vector<OrderData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Order> orders, f.backend().orders()->list(core::OrderFilter{}));
    return orders_to_python(std::move(orders));
}

// Uses the same default filter as list but converts no orders, so an order that order_to_python
// would refuse is still counted while it makes list fail.
Outcome<std::int64_t> count(Facade& f) {
    VELMORA_PY_TRY(std::int64_t n, f.backend().orders()->count(core::OrderFilter{}));
    return n;
}

// Only the seven words, in any letter case; "canceled" and padded texts are refused.
Outcome<core::OrderStatus> parse_status_arg(const std::string& text) {
    // Works on a copy so that the error below can quote the text as it was given. Only A to Z are
    // folded, whatever the locale: "Shipped" becomes "shipped", and other bytes are left alone.
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Tries each enum value from 0 up to Refunded. This relies on the values being consecutive,
    // starting at 0 and ending with Refunded; a status added after it would not be found until
    // this bound is moved.
    for (int i = 0; i <= static_cast<int>(core::OrderStatus::Refunded); ++i) {
        const auto status = static_cast<core::OrderStatus>(i);
        if (lower == core::order_status_text(status)) return status;
    }
    return raise_value_error("Invalid status: " + text);
}

// Both texts are parsed before the order is touched, the id first, so a call with two bad
// arguments reports the id. No event is sent from here, since the update function receives
// f.events() itself.
Outcome<OrderData> update_status(Facade& f, std::string id, std::string status) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::OrderStatus to, parse_status_arg(status));
    VELMORA_PY_TRY(core::Order order, db::update_order_status(f.backend(), f.events(), order_id, to));
    return order_to_python(std::move(order));
}

// Walks a pending or confirmed order up to processing one status change at a time, then ships
// it with the caller's tracking number (or none: no number is made up here). Steps already
// taken stay when a later one fails.
Outcome<OrderData> ship(Facade& f, std::string id, std::optional<std::string> tracking_number) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    // This read only serves to choose the steps. A missing order is not reported here: the block
    // below is skipped and the final update is left to answer for it.
    VELMORA_PY_TRY(std::optional<core::Order> current, f.backend().orders()->get(order_id));
    if (current) {
        // Stays empty for any status other than pending and confirmed. An order in processing
        // therefore goes straight to the final update, and so does one already shipped or
        // cancelled, with no refusal at this point.
        std::vector<core::OrderStatus> steps;
        if (current->status == core::OrderStatus::Pending) {
            // The order matters, as each step starts from the status the one before it left. A
            // pending order takes three updates in all: confirmed, processing, and then shipped
            // below.
            steps = {core::OrderStatus::Confirmed, core::OrderStatus::Processing};
        } else if (current->status == core::OrderStatus::Confirmed) {
            steps = {core::OrderStatus::Processing};
        }
        for (core::OrderStatus step : steps) {
            // Keeps just the success or failure of the step and drops the returned order. The
            // first failure leaves the method, so the shipping update is not tried.
            VELMORA_PY_CHECK(db::update_order_status(f.backend(), f.events(), order_id, step));
        }
    }
    // Status and tracking number travel in one update, so they are not applied by two separate
    // calls. That is also why apply_order_update is used here: update_order_status is given a
    // status and nothing else.
    core::UpdateOrder input;
    input.status = core::OrderStatus::Shipped;
    input.tracking_number = std::move(tracking_number);
    VELMORA_PY_TRY(core::Order order, db::apply_order_update(f.backend(), f.events(), order_id, input));
    return order_to_python(std::move(order));
}

// The same path as update_status with a fixed target, so no status text is parsed. The current
// status is not looked at here; any rule about which orders may be cancelled has to come from the
// update function.
Outcome<OrderData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Order order,
                   db::update_order_status(f.backend(), f.events(), order_id, core::OrderStatus::Cancelled));
    return order_to_python(std::move(order));
}

}  // namespace

// The definition is a function-local static: built once on the first call, with thread-safe
// initialization, and the same object is returned afterwards. Each params list names the
// function's parameters after Facade& by position, so a changed signature needs its list changed
// as well.
const ClassDef& orders_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Orders", "Order management operations.")
            .method<&create>({.name = "create",
                              .params = {"customer_id", "items", "currency=None", "notes=None"},
                              .error = "Failed to create order: ",
                              .doc = "Create a new order.\n"
                                     "\n"
                                     "Args:\n"
                                     "    customer_id: Customer UUID\n"
                                     "    items: List of CreateOrderItemInput\n"
                                     "    currency: Currency code (default \"USD\")\n"
                                     "    notes: Order notes (optional)\n"
                                     "\n"
                                     "Returns:\n"
                                     "    Order: The created order"})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get order: ",
                           .doc = "Get an order by ID.\n"
                                  "\n"
                                  "Args:\n"
                                  "    id: Order UUID\n"
                                  "\n"
                                  "Returns:\n"
                                  "    Order or None if not found"})
            .method<&list>({.name = "list",
                            .error = "Failed to list orders: ",
                            .doc = "List all orders.\n"
                                   "\n"
                                   "Returns:\n"
                                   "    List[Order]: All orders"})
            .method<&update_status>({.name = "update_status",
                                     .params = {"id", "status"},
                                     .error = "Failed to update order: ",
                                     .doc = "Update order status.\n"
                                            "\n"
                                            "Args:\n"
                                            "    id: Order UUID\n"
                                            "    status: New status (pending, confirmed, processing, shipped, "
                                            "delivered, cancelled, refunded)\n"
                                            "\n"
                                            "Returns:\n"
                                            "    Order: The updated order"})
            .method<&ship>({.name = "ship",
                            .params = {"id", "tracking_number=None"},
                            .error = "Failed to ship order: ",
                            .doc = "Ship an order.\n"
                                   "\n"
                                   "Args:\n"
                                   "    id: Order UUID\n"
                                   "    tracking_number: Tracking number (optional)\n"
                                   "\n"
                                   "Returns:\n"
                                   "    Order: The shipped order"})
            .method<&cancel>({.name = "cancel",
                              .params = {"id"},
                              .error = "Failed to cancel order: ",
                              .doc = "Cancel an order.\n"
                                     "\n"
                                     "Args:\n"
                                     "    id: Order UUID\n"
                                     "\n"
                                     "Returns:\n"
                                     "    Order: The cancelled order"})
            .method<&count>({.name = "count",
                             .error = "Failed to count orders: ",
                             .doc = "Count orders.\n"
                                    "\n"
                                    "Returns:\n"
                                    "    int: Number of orders"})
            .build();
    return def;
}

// The attribute names are the public Python interface and are separate from the C++ member names,
// so renaming a member does not rename the attribute. item_count is computed from the lines
// instead of being a field.
const ClassDef& order_class() {
    static const ClassDef def = ClassBuilder<OrderData>("Order", "Order data returned from operations.")
                                    .field<&OrderData::id>("id")
                                    .field<&OrderData::order_number>("order_number")
                                    .field<&OrderData::customer_id>("customer_id")
                                    .field<&OrderData::status>("status")
                                    .field<&OrderData::total_amount>("total_amount")
                                    .field<&OrderData::currency>("currency")
                                    .field<&OrderData::payment_status>("payment_status")
                                    .field<&OrderData::fulfillment_status>("fulfillment_status")
                                    .field<&OrderData::tracking_number>("tracking_number")
                                    .field<&OrderData::items>("items")
                                    .field<&OrderData::version>("version")
                                    .field<&OrderData::created_at>("created_at")
                                    .field<&OrderData::updated_at>("updated_at")
                                    .computed<&item_count>("item_count")
                                    .repr<&order_repr>()
                                    .build();
    return def;
}

// Python meets this class through Order.items, where each element is an OrderItemData. No
// constructor is declared for it, unlike CreateOrderItemInput.
const ClassDef& order_item_class() {
    static const ClassDef def = ClassBuilder<OrderItemData>("OrderItem", "Order line item.")
                                    .field<&OrderItemData::id>("id")
                                    .field<&OrderItemData::sku>("sku")
                                    .field<&OrderItemData::name>("name")
                                    .field<&OrderItemData::quantity>("quantity")
                                    .field<&OrderItemData::unit_price>("unit_price")
                                    .field<&OrderItemData::total>("total")
                                    .repr<&order_item_repr>()
                                    .build();
    return def;
}

// The one class in this group with a constructor and writable fields, because Python builds it and
// passes it in. Assigning a new unit_price checks nothing about its being finite; that error
// appears when the object reaches Orders.create.
const ClassDef& create_order_item_input_class() {
    static const ClassDef def =
        ClassBuilder<CreateOrderItemInputData>("CreateOrderItemInput", "Input for creating an order item.")
            .constructor<&new_create_order_item_input>(
                {"sku", "name", "quantity", "unit_price", "product_id=None", "variant_id=None"})
            .field_rw<&CreateOrderItemInputData::sku>("sku")
            .field_rw<&CreateOrderItemInputData::name>("name")
            .field_rw<&CreateOrderItemInputData::quantity>("quantity")
            .field_rw<&CreateOrderItemInputData::unit_price>("unit_price")
            .field_rw<&CreateOrderItemInputData::product_id>("product_id")
            .field_rw<&CreateOrderItemInputData::variant_id>("variant_id")
            .build();
    return def;
}

}  // namespace velmora::py::api
