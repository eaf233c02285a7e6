// The Python classes of transfer orders: `TransferOrders` with its seven methods, the snapshots
// `TransferOrder` and `TransferOrderItem` and the input `TransferOrderItemInput`. Every value
// crosses as text. Not the storage (db/repos/inventory/transfer_orders).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/transfer_order.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/transfer_orders.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python create, read, list, ship, receive and cancel transfer orders. Text arguments are
// parsed into ids, decimals, times and enums before the capability check, and the repository is
// called last, so a bad argument never reaches storage. The methods that return orders build them
// with `order_to_py`, which copies the order and its lines into independent text snapshots. Line
// inputs travel the other way: Python builds them as unchecked text and `create` parses them. The
// functions at the end register the four Python classes.
struct TransferOrderItemData {
    std::string id;
    std::string transfer_order_id;
    std::string product_id;
    std::string sku;
    std::string quantity;
    std::string quantity_shipped;
    std::string quantity_received;
    static const ClassDef& py_class() { return transfer_order_item_class(); }
};

// A snapshot, not a live view: a later ship, receive or cancel returns a new object and leaves
// those Python already holds as they were.
struct TransferOrderData {
    std::string id;
    std::string number;
    std::string source_warehouse_id;
    std::string destination_warehouse_id;
    std::string status;
    // Lines are held by value inside the order, so they share its lifetime and need no further
    // query to be read.
    std::vector<TransferOrderItemData> items;
    // This field and the next three are optional, so a missing time or note stays distinct from an
    // empty text.
    std::optional<std::string> expected_at;
    std::optional<std::string> shipped_at;
    std::optional<std::string> received_at;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return transfer_order_class(); }
};

// Holds the texts as given; create converts them when it is called.
struct TransferOrderItemInputData {
    std::string product_id;
    std::string quantity;
    static const ClassDef& py_class() { return transfer_order_item_input_class(); }
};

// Used by `is_supported` and by each `require` call below, so both speak of the same capability.
constexpr db::BackendCapability kCapability = db::BackendCapability::TransferOrders;

// Can't reject anything, hence no Outcome: a quantity of "abc" is accepted here and reported only
// when `create` parses the line. Both strings are taken by value and moved, so the caller's
// temporaries aren't copied again.
TransferOrderItemInputData new_item_input(std::string product_id, std::string quantity) {
    return TransferOrderItemInputData{.product_id = std::move(product_id), .quantity = std::move(quantity)};
}

// Takes the order by value so that its strings can be moved out; callers that are done with their
// row pass it with `std::move`.
TransferOrderData order_to_py(core::TransferOrder o) {
    // Designated initialisers must follow the order in which the members are declared. `items` is
    // left out between status and expected_at, so it starts empty and is filled by the loop below.
    TransferOrderData out{.id = uuid_text(o.id),
                          .number = std::move(o.number),
                          .source_warehouse_id = uuid_text(o.source_warehouse_id),
                          .destination_warehouse_id = uuid_text(o.destination_warehouse_id),
                          .status = std::string(core::transfer_order_status_text(o.status)),
                          .expected_at = timestamp_to_rfc3339_text(o.expected_at),
                          .shipped_at = timestamp_to_rfc3339_text(o.shipped_at),
                          .received_at = timestamp_to_rfc3339_text(o.received_at),
                          .notes = std::move(o.notes),
                          .created_at = timestamp_to_rfc3339_text(o.created_at),
                          .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
    out.items.reserve(o.items.size());
    // The reference is non-const because `sku` is moved out of each line. The ids and the three
    // quantities are converted to new text, so they don't depend on `o` afterwards.
    for (core::TransferOrderItem& i : o.items) {
        out.items.push_back(TransferOrderItemData{.id = uuid_text(i.id),
                                                  .transfer_order_id = uuid_text(i.transfer_order_id),
                                                  .product_id = uuid_text(i.product_id),
                                                  .sku = std::move(i.sku),
                                                  .quantity = decimal_text(i.quantity),
                                                  .quantity_shipped = decimal_text(i.quantity_shipped),
                                                  .quantity_received = decimal_text(i.quantity_received)});
    }
    return out;
}

// Asks without failing, so Python can test for the feature before it calls a method that would
// return an error.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// The lines are converted first, so a bad line is reported before a bad warehouse. Equal
// warehouses and an empty list are the repository's to refuse.
Outcome<TransferOrderData> create(Facade& f, std::string source_warehouse_id, std::string destination_warehouse_id,
                                  std::vector<TransferOrderItemInputData> items, std::optional<std::string> expected_at,
                                  std::optional<std::string> notes) {
    // Only the notes need no parsing and can be set at once; the remaining members are filled step
    // by step, each with its own way out on bad text.
    core::CreateTransferOrder input{.notes = std::move(notes)};
    input.items.reserve(items.size());
    // Stops at the first bad line. With the quantities "2", "abc" and "x", the first line is
    // appended, the second ends the call and the third is never looked at; nothing has been
    // stored, because the repository is called only after the whole input is parsed.
    for (const TransferOrderItemInputData& item : items) {
        // Declared inside the loop, so each round starts with a fresh line and moving it into the
        // vector leaves nothing behind for the next.
        core::TransferOrderItemInput line;
        VELMORA_PY_TRY(line.product_id, parse_uuid_arg("product", item.product_id));
        VELMORA_PY_TRY(line.quantity, parse_decimal_arg("quantity", item.quantity));
        input.items.push_back(std::move(line));
    }
    // The first argument of the parser is the label for the value. Here it is the parameter's own
    // name, which tells the two warehouse arguments apart in an error.
    VELMORA_PY_TRY(input.source_warehouse_id, parse_uuid_arg("source_warehouse_id", source_warehouse_id));
    VELMORA_PY_TRY(input.destination_warehouse_id, parse_uuid_arg("destination_warehouse_id", destination_warehouse_id));
    VELMORA_PY_TRY(input.expected_at, parse_optional_timestamp_arg("expected_at", expected_at));
    // Must come before the repository is fetched, because the next line dereferences the result
    // without a test of its own.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::TransferOrder o, f.backend().transfer_orders()->create(input));
    // What is returned is the order handed back by the repository, not an echo of the input, so
    // the id, number and status come from there.
    return order_to_py(std::move(o));
}

// A malformed id is an error, while a well-formed id without an order is a success that holds no
// value.
Outcome<std::optional<TransferOrderData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid order_id, parse_uuid_arg("transfer order", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::TransferOrder> o, f.backend().transfer_orders()->get(order_id));
    // The optional is spelled out in both returns, so the Outcome plainly carries a success: here
    // an empty one, below one with the converted order.
    if (!o) return std::optional<TransferOrderData>();
    return std::optional<TransferOrderData>(order_to_py(std::move(*o)));
}

// The filters are independent and all optional; those left out stay unset in the filter passed to
// the repository.
Outcome<std::vector<TransferOrderData>> list(Facade& f, std::optional<std::string> status,
                                             std::optional<std::string> source_warehouse_id,
                                             std::optional<std::string> destination_warehouse_id,
                                             std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::TransferOrderFilter filter{.limit = limit, .offset = offset};
    // The core parser is passed in as a function, together with the wording used when the text
    // names no known status. Status is read before the two warehouses, so it is the first to be
    // reported if several are wrong.
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_transfer_order_status,
                                                          "Invalid transfer order status"));
    VELMORA_PY_TRY(filter.source_warehouse_id, parse_optional_uuid_arg("source_warehouse_id", source_warehouse_id));
    VELMORA_PY_TRY(filter.destination_warehouse_id,
                   parse_optional_uuid_arg("destination_warehouse_id", destination_warehouse_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::TransferOrder> rows, f.backend().transfer_orders()->list(filter));
    std::vector<TransferOrderData> out;
    out.reserve(rows.size());
    // Moving from `rows` is fine because the vector is dropped when the method returns. Moving is
    // also what keeps `order_to_py`, which takes its argument by value, from copying each order
    // with its lines.
    for (core::TransferOrder& o : rows) out.push_back(order_to_py(std::move(o)));
    return out;
}

// `Op` is a pointer to a repository method that takes only the order id and yields the changed
// order. `ship` and `cancel` have this shape and differ in nothing else, so one body serves both.
// Being a template argument, each `Op` gives a separate function whose address can be registered
// as its own Python method.
template <auto Op>
Outcome<TransferOrderData> status_step(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid order_id, parse_uuid_arg("transfer order", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The parentheses around the whole `.*` expression are required, since a call binds tighter
    // than `.*`. With `Op` set to `&Repo::ship` the line amounts to
    // `transfer_orders()->ship(order_id)`.
    VELMORA_PY_TRY(core::TransferOrder o, ((*f.backend().transfer_orders()).*Op)(order_id));
    return order_to_py(std::move(o));
}

// Parses the order id, the line id and the quantity in that order, so the first bad one is the one
// reported. Whether the line belongs to the order, and whether the quantity fits what is still
// open, is not checked here.
Outcome<TransferOrderData> receive_line(Facade& f, std::string id, std::string item_id, std::string quantity) {
    VELMORA_PY_TRY(const core::Uuid order_id, parse_uuid_arg("transfer order", id));
    VELMORA_PY_TRY(const core::Uuid line_id, parse_uuid_arg("transfer order item", item_id));
    VELMORA_PY_TRY(const Decimal qty, parse_decimal_arg("quantity", quantity));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The repository returns the whole order rather than the line, so the caller sees the new
    // status and all lines in one result.
    VELMORA_PY_TRY(core::TransferOrder o, f.backend().transfer_orders()->receive_line(order_id, line_id, qty));
    return order_to_py(std::move(o));
}

using Repo = db::TransferOrderRepository;

}  // namespace

// Built once, on the first call, and then shared. The names in `params` must match the C++
// parameters after the facade in number and order, because all the ids are strings and the
// compiler wouldn't notice two of them swapped. `ship` and `cancel` register two instances of the
// same template under different error prefixes.
const ClassDef& transfer_orders_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("TransferOrders",
                               "Transfer order operations. Quantities are exact decimal strings,\n"
                               "timestamps RFC 3339 strings, enums snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the transfer-orders backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"source_warehouse_id", "destination_warehouse_id", "items",
                                         "expected_at=None", "notes=None"},
                              .error = "Failed to create transfer order: ",
                              .doc = "Create a transfer order. Source and destination warehouses must differ."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get transfer order: ",
                           .doc = "Get a transfer order by ID."})
            .method<&list>({.name = "list",
                            .params = {"status=None", "source_warehouse_id=None", "destination_warehouse_id=None",
                                       "limit=None", "offset=None"},
                            .error = "Failed to list transfer orders: ",
                            .doc = "List transfer orders matching the filter."})
            .method<&status_step<&Repo::ship>>({.name = "ship", .params = {"id"},
                                                .error = "Failed to ship transfer order: ",
                                                .doc = "Mark a transfer order as shipped from the source."})
            .method<&receive_line>({.name = "receive_line", .params = {"id", "item_id", "quantity"},
                                    .error = "Failed to receive transfer order line: ",
                                    .doc = "Receive a quantity (exact decimal string) against a single line at the\n"
                                           "destination."})
            .method<&status_step<&Repo::cancel>>({.name = "cancel", .params = {"id"},
                                                  .error = "Failed to cancel transfer order: ",
                                                  .doc = "Cancel a transfer order."})
            .build();
    return def;
}

// `items` is exposed like the plain fields; its element type has a `py_class` of its own, which
// names the Python class for the lines.
const ClassDef& transfer_order_class() {
    static const ClassDef def =
        ClassBuilder<TransferOrderData>("TransferOrder", "A transfer order moving stock between two warehouses.")
            .field<&TransferOrderData::id>("id")
            .field<&TransferOrderData::number>("number")
            .field<&TransferOrderData::source_warehouse_id>("source_warehouse_id")
            .field<&TransferOrderData::destination_warehouse_id>("destination_warehouse_id")
            .field<&TransferOrderData::status>("status")
            .field<&TransferOrderData::items>("items")
            .field<&TransferOrderData::expected_at>("expected_at")
            .field<&TransferOrderData::shipped_at>("shipped_at")
            .field<&TransferOrderData::received_at>("received_at")
            .field<&TransferOrderData::notes>("notes")
            .field<&TransferOrderData::created_at>("created_at")
            .field<&TransferOrderData::updated_at>("updated_at")
            .build();
    return def;
}

// Registered with `field` and without a constructor, unlike the input class below: these lines are
// results that Python reads, not values it builds.
const ClassDef& transfer_order_item_class() {
    static const ClassDef def =
        ClassBuilder<TransferOrderItemData>("TransferOrderItem",
                                            "A single line on a transfer order. Quantities are exact decimal strings.")
            .field<&TransferOrderItemData::id>("id")
            .field<&TransferOrderItemData::transfer_order_id>("transfer_order_id")
            .field<&TransferOrderItemData::product_id>("product_id")
            .field<&TransferOrderItemData::sku>("sku")
            .field<&TransferOrderItemData::quantity>("quantity")
            .field<&TransferOrderItemData::quantity_shipped>("quantity_shipped")
            .field<&TransferOrderItemData::quantity_received>("quantity_received")
            .build();
    return def;
}

// The only class here with a constructor and `field_rw`. Python can therefore change a line after
// building it, and the parsing in `create` applies to the text that is passed in at that time, not
// to what the constructor was given.
const ClassDef& transfer_order_item_input_class() {
    static const ClassDef def =
        ClassBuilder<TransferOrderItemInputData>("TransferOrderItemInput",
                                                 "A line on a create-transfer-order request. Quantities are exact "
                                                 "decimal\nstrings.")
            .constructor<&new_item_input>({"product_id", "quantity"})
            .field_rw<&TransferOrderItemInputData::product_id>("product_id")
            .field_rw<&TransferOrderItemInputData::quantity>("quantity")
            .build();
    return def;
}

}  // namespace velmora::py::api
