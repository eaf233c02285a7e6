// The Python classes of inbound shipments: `InboundShipments` with its eight methods, the
// snapshots `InboundShipment` and `InboundShipmentItem` and the input `InboundShipmentItemInput`.
// Every value crosses as text. Not the storage (db/repos/purchasing/inbound_shipments).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/purchasing/inbound_shipment.hpp"
#include "db/backend.hpp"
#include "db/repos/purchasing/inbound_shipments.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Python calls on inbound shipments run through free functions that share one path: parse the text
// arguments, check that the backend has the capability, call the repository, then turn the
// returned record into a snapshot struct. A failure at any step ends the call there, so the
// repository is not reached with arguments that did not parse. The functions keep no state of
// their own and reach storage through the Facade they are given. The class definitions at the end
// bind these functions and the struct members to their Python names.
struct InboundShipmentItemData {
    std::string id;
    std::string inbound_shipment_id;
    std::string product_id;
    std::string sku;
    // Text rather than a floating-point number, because a double cannot hold most decimal
    // fractions exactly: 0.1 would already be rounded.
    std::string quantity_expected;
    std::string quantity_received;
    static const ClassDef& py_class() { return inbound_shipment_item_class(); }
};

// Owns all its values, items included, so a later change to the stored shipment does not show in a
// snapshot that a script already holds. The optional members are those a shipment can lack.
struct InboundShipmentData {
    std::string id;
    std::string number;
    std::string supplier_id;
    std::optional<std::string> purchase_order_id;
    std::optional<std::string> warehouse_id;
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    std::string status;
    std::vector<InboundShipmentItemData> items;
    std::optional<std::string> expected_at;
    std::optional<std::string> received_at;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return inbound_shipment_class(); }
};

// Holds the texts as given; create converts them when it is called.
struct InboundShipmentItemInputData {
    std::string product_id;
    std::string sku;
    std::string quantity_expected;
    static const ClassDef& py_class() { return inbound_shipment_item_input_class(); }
};

// The single capability behind both is_supported and the require checks. Using one constant keeps
// the answer a script gets beforehand in line with the check made in the later call.
constexpr db::BackendCapability kCapability = db::BackendCapability::InboundShipments;

// Performs no parsing, so a quantity such as "ten" is accepted here and fails only in create. A
// check at this point would not be enough anyway, since the three fields can be reassigned after
// construction.
InboundShipmentItemInputData new_item_input(std::string product_id, std::string sku, std::string quantity_expected) {
    return InboundShipmentItemInputData{.product_id = std::move(product_id),
                                        .sku = std::move(sku),
                                        .quantity_expected = std::move(quantity_expected)};
}

// Takes the record by value so that its strings can be moved out instead of copied; callers hand
// over their record and must not read it afterwards. The designated initializers have to follow
// the declaration order of InboundShipmentData, and items is left out of them, so it starts as an
// empty vector and is filled below.
InboundShipmentData shipment_to_py(core::InboundShipment s) {
    InboundShipmentData out{.id = uuid_text(s.id),
                            .number = std::move(s.number),
                            .supplier_id = uuid_text(s.supplier_id),
                            .purchase_order_id = uuid_text(s.purchase_order_id),
                            .warehouse_id = uuid_text(s.warehouse_id),
                            .carrier = std::move(s.carrier),
                            .tracking_number = std::move(s.tracking_number),
                            .status = std::string(core::inbound_shipment_status_text(s.status)),
                            .expected_at = timestamp_to_rfc3339_text(s.expected_at),
                            .received_at = timestamp_to_rfc3339_text(s.received_at),
                            .notes = std::move(s.notes),
                            .created_at = timestamp_to_rfc3339_text(s.created_at),
                            .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
    out.items.reserve(s.items.size());
    // The loop variable is a non-const reference because sku is moved out of each item. With a
    // const reference the move would silently turn into a copy.
    for (core::InboundShipmentItem& i : s.items) {
        out.items.push_back(InboundShipmentItemData{.id = uuid_text(i.id),
                                                    .inbound_shipment_id = uuid_text(i.inbound_shipment_id),
                                                    .product_id = uuid_text(i.product_id),
                                                    .sku = std::move(i.sku),
                                                    .quantity_expected = decimal_text(i.quantity_expected),
                                                    .quantity_received = decimal_text(i.quantity_received)});
    }
    return out;
}

// Returns a plain bool and not an Outcome: a backend without the capability gives false here,
// while the other methods stop at require.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// The items are converted first, so a bad line is reported before a bad supplier.
Outcome<InboundShipmentData> create(Facade& f, std::string supplier_id, std::vector<InboundShipmentItemInputData> items,
                                    std::optional<std::string> purchase_order_id,
                                    std::optional<std::string> warehouse_id, std::optional<std::string> carrier,
                                    std::optional<std::string> tracking_number,
                                    std::optional<std::string> expected_at, std::optional<std::string> notes) {
    // Only the free texts go in directly. The remaining members need parsing and are set one at a
    // time below, so that each failure can name its own argument.
    core::CreateInboundShipment input{
        .carrier = std::move(carrier), .tracking_number = std::move(tracking_number), .notes = std::move(notes)};
    input.items.reserve(items.size());
    // Each line is finished before the next one starts, product first and then quantity. If the
    // first line has the quantity "ten" and the second a malformed product id, the error concerns
    // the quantity and the second line is never looked at.
    for (InboundShipmentItemInputData& item : items) {
        core::CreateInboundShipmentItem line{.sku = std::move(item.sku)};
        VELMORA_PY_TRY(line.product_id, parse_uuid_arg("product", item.product_id));
        VELMORA_PY_TRY(line.quantity_expected, parse_decimal_arg("quantity_expected", item.quantity_expected));
        input.items.push_back(std::move(line));
    }
    // From here the order of the parses decides which error a call with several bad arguments
    // reports: supplier, purchase order, warehouse, then expected_at. Reordering them changes what
    // scripts see.
    VELMORA_PY_TRY(input.supplier_id, parse_uuid_arg("supplier", supplier_id));
    VELMORA_PY_TRY(input.purchase_order_id, parse_optional_uuid_arg("purchase_order_id", purchase_order_id));
    VELMORA_PY_TRY(input.warehouse_id, parse_optional_uuid_arg("warehouse_id", warehouse_id));
    VELMORA_PY_TRY(input.expected_at, parse_optional_timestamp_arg("expected_at", expected_at));
    // Comes after the parsing, so a malformed argument is reported even when the backend lacks the
    // feature. It must stay ahead of the next statement, which is the first to use the repository.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The input is moved into the call and must not be used after this line. The snapshot is built
    // from the record the repository returns, not from the arguments.
    VELMORA_PY_TRY(core::InboundShipment s, f.backend().inbound_shipments()->create_inbound_shipment(std::move(input)));
    return shipment_to_py(std::move(s));
}

// Separates two outcomes: an id that does not parse is an error, while a well-formed id with no
// shipment behind it is a success that carries an empty optional.
Outcome<std::optional<InboundShipmentData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid shipment_id, parse_uuid_arg("inbound shipment", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::InboundShipment> s,
                   f.backend().inbound_shipments()->get_inbound_shipment(shipment_id));
    if (!s) return std::optional<InboundShipmentData>();
    return std::optional<InboundShipmentData>(shipment_to_py(std::move(*s)));
}

// Builds the filter from the arguments that were given and converts every returned row. limit and
// offset are passed on unchanged, with no default or upper bound set at this layer. An empty
// result is an empty list, not an error.
Outcome<std::vector<InboundShipmentData>> list(Facade& f, std::optional<std::string> supplier_id,
                                               std::optional<std::string> warehouse_id,
                                               std::optional<std::string> status, std::optional<std::uint32_t> limit,
                                               std::optional<std::uint32_t> offset) {
    core::InboundShipmentFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    VELMORA_PY_TRY(filter.warehouse_id, parse_optional_uuid_arg("warehouse_id", warehouse_id));
    // The core parser is handed over as a function, so the accepted spellings are defined in one
    // place. A status it does not know ends the call with an error; it does not come back as an
    // empty list, which would look like a search without matches.
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_inbound_shipment_status,
                                                          "Invalid inbound shipment status"));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::InboundShipment> rows, f.backend().inbound_shipments()->list_inbound_shipments(filter));
    std::vector<InboundShipmentData> out;
    out.reserve(rows.size());
    // Each row is moved from while it is converted, so rows holds only emptied records after the
    // loop and must not be read again.
    for (core::InboundShipment& s : rows) out.push_back(shipment_to_py(std::move(s)));
    return out;
}

// Shared body of the three methods that change a shipment's status. Op is a repository member
// function fixed at compile time, so every instantiation is a separate ordinary function whose
// address the class builder can take as a template argument. A new step needs only another
// instantiation, provided its repository function takes just the shipment id and gives back the
// changed shipment.
template <auto Op>
Outcome<InboundShipmentData> status_step(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid shipment_id, parse_uuid_arg("inbound shipment", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The call through a member pointer needs the inner parentheses, because .* binds more loosely
    // than the argument list: without them the compiler would try to call Op itself. The
    // repository is dereferenced first, so the expression also works with a smart pointer, which
    // has no ->* operator.
    VELMORA_PY_TRY(core::InboundShipment s, ((*f.backend().inbound_shipments()).*Op)(shipment_id));
    return shipment_to_py(std::move(s));
}

// Parses in signature order: shipment, line, quantity. The only demand made on the quantity here
// is that its text is a decimal; no limit on the amount is applied at this layer. The result is
// the whole shipment and not just the line, so a script sees the new received quantity among the
// items.
Outcome<InboundShipmentData> receive_line(Facade& f, std::string id, std::string item_id, std::string quantity) {
    VELMORA_PY_TRY(const core::Uuid shipment_id, parse_uuid_arg("inbound shipment", id));
    VELMORA_PY_TRY(const core::Uuid line_id, parse_uuid_arg("inbound shipment item", item_id));
    VELMORA_PY_TRY(const Decimal qty, parse_decimal_arg("quantity", quantity));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::InboundShipment s,
                   f.backend().inbound_shipments()->receive_inbound_shipment_line(shipment_id, line_id, qty));
    return shipment_to_py(std::move(s));
}

using Repo = db::InboundShipmentRepository;

}  // namespace

// The definition is a function-local static: it is built on the first call, the language makes
// that initialization thread-safe, and later calls return the same object. In each entry, params
// must list the C++ arguments after the Facade in the same order, because the names are matched to
// them by position; create has eight of each. An argument marked "=None" is a std::optional on the
// C++ side. is_supported has no error prefix since it cannot fail.
const ClassDef& inbound_shipments_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("InboundShipments",
                               "Inbound shipment (ASN) operations. Quantities are exact decimal strings,\n"
                               "timestamps RFC 3339 strings, enums snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the inbound-shipments backend is available on this engine\nbuild."})
            .method<&create>({.name = "create",
                              .params = {"supplier_id", "items", "purchase_order_id=None", "warehouse_id=None",
                                         "carrier=None", "tracking_number=None", "expected_at=None", "notes=None"},
                              .error = "Failed to create inbound shipment: ",
                              .doc = "Create an inbound shipment (advance ship notice)."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get inbound shipment: ",
                           .doc = "Get an inbound shipment by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "warehouse_id=None", "status=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list inbound shipments: ",
                            .doc = "List inbound shipments matching the filter."})
            .method<&status_step<&Repo::mark_inbound_shipment_in_transit>>(
                {.name = "mark_in_transit", .params = {"id"}, .error = "Failed to mark inbound shipment in transit: ",
                 .doc = "Mark a shipment as in transit."})
            .method<&status_step<&Repo::mark_inbound_shipment_arrived>>(
                {.name = "mark_arrived", .params = {"id"}, .error = "Failed to mark inbound shipment arrived: ",
                 .doc = "Mark a shipment as arrived."})
            .method<&receive_line>({.name = "receive_line", .params = {"id", "item_id", "quantity"},
                                    .error = "Failed to receive inbound shipment line: ",
                                    .doc = "Receive a quantity (exact decimal string) against a single line."})
            .method<&status_step<&Repo::cancel_inbound_shipment>>(
                {.name = "cancel", .params = {"id"}, .error = "Failed to cancel inbound shipment: ",
                 .doc = "Cancel an inbound shipment."})
            .build();
    return def;
}

// Binds each member by pointer, so renaming one in C++ breaks the build here, whereas the quoted
// name is what scripts use and can stay unchanged. No constructor is registered: snapshots come
// from the methods of InboundShipments.
const ClassDef& inbound_shipment_class() {
    static const ClassDef def = ClassBuilder<InboundShipmentData>("InboundShipment",
                                                                  "Goods in transit from a supplier to a warehouse.")
                                    .field<&InboundShipmentData::id>("id")
                                    .field<&InboundShipmentData::number>("number")
                                    .field<&InboundShipmentData::supplier_id>("supplier_id")
                                    .field<&InboundShipmentData::purchase_order_id>("purchase_order_id")
                                    .field<&InboundShipmentData::warehouse_id>("warehouse_id")
                                    .field<&InboundShipmentData::carrier>("carrier")
                                    .field<&InboundShipmentData::tracking_number>("tracking_number")
                                    .field<&InboundShipmentData::status>("status")
                                    .field<&InboundShipmentData::items>("items")
                                    .field<&InboundShipmentData::expected_at>("expected_at")
                                    .field<&InboundShipmentData::received_at>("received_at")
                                    .field<&InboundShipmentData::notes>("notes")
                                    .field<&InboundShipmentData::created_at>("created_at")
                                    .field<&InboundShipmentData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Like the shipment, an item is only handed out by the engine side and has no constructor. A line
// that a script builds itself is the separate input class below, which has neither an id nor a
// received quantity.
const ClassDef& inbound_shipment_item_class() {
    static const ClassDef def =
        ClassBuilder<InboundShipmentItemData>("InboundShipmentItem",
                                              "A single expected line on an inbound shipment. Quantities are exact\n"
                                              "decimal strings.")
            .field<&InboundShipmentItemData::id>("id")
            .field<&InboundShipmentItemData::inbound_shipment_id>("inbound_shipment_id")
            .field<&InboundShipmentItemData::product_id>("product_id")
            .field<&InboundShipmentItemData::sku>("sku")
            .field<&InboundShipmentItemData::quantity_expected>("quantity_expected")
            .field<&InboundShipmentItemData::quantity_received>("quantity_received")
            .build();
    return def;
}

// The one class here with a constructor and with fields registered through field_rw. The
// constructor names follow the argument order of new_item_input; since all three are strings,
// swapping two of them would still compile and would put the texts in the wrong members.
const ClassDef& inbound_shipment_item_input_class() {
    static const ClassDef def =
        ClassBuilder<InboundShipmentItemInputData>("InboundShipmentItemInput",
                                                   "A line on a create-inbound-shipment request. Quantities are exact "
                                                   "decimal\nstrings.")
            .constructor<&new_item_input>({"product_id", "sku", "quantity_expected"})
            .field_rw<&InboundShipmentItemInputData::product_id>("product_id")
            .field_rw<&InboundShipmentItemInputData::sku>("sku")
            .field_rw<&InboundShipmentItemInputData::quantity_expected>("quantity_expected")
            .build();
    return def;
}

}  // namespace velmora::py::api
