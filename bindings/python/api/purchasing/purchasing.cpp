// The Python classes of purchasing: the data classes `Supplier` and `PurchaseOrder` and
// `PurchaseOrders` with its eleven methods, declared over the shared frame. Not the storage
// (db/repos/purchasing/purchase_orders), whose receiving, line edits, header updates and batches have no
// Python method.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/purchasing/purchase_order.hpp"
#include "db/backend.hpp"
#include "db/repos/purchasing/purchase_orders.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Suppliers and purchase orders reach Python through thin functions that parse their text
// arguments, make one repository call and copy the returned record into a data struct. Ids,
// timestamps and statuses become text on the way out, while an order's total becomes a float. Both
// subjects go through the same purchase order repository, taken from the Facade on each call, and
// no state is kept between calls. The definitions at the end expose the functions as methods of
// one class and the two structs as data classes with a readable repr.
struct SupplierData {
    std::string id;
    std::string name;
    std::string supplier_code;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    // The default matters only for a struct built without this member; supplier_to_py sets it from
    // the record each time.
    bool is_active = true;
    std::string created_at;
    static const ClassDef& py_class() { return supplier_class(); }
};

// A detached copy of an order's main values. After submit, approve, send or cancel, the object a
// script already holds keeps its old status; the new one is in the object that the call returns.
struct PurchaseOrderData {
    std::string id;
    std::string po_number;
    std::string supplier_id;
    std::string status;
    // A double, so the total is the nearest binary value and not the exact decimal: 19.99 cannot
    // be held exactly. Sums or equality tests on it can be off in the last digits.
    double total_amount = 0.0;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return purchase_order_class(); }
};

// The texts stand as they are, quotes included: the repr is for reading, not for eval.
std::string supplier_repr(const SupplierData& s) {
    // With the name Men's Wear and the code S1 the text reads Supplier(name='Men's Wear',
    // code='S1').
    return "Supplier(name='" + s.name + "', code='" + s.supplier_code + "')";
}

// The total goes through the project's own number formatter. std::to_string would always print six
// decimals, turning 12.5 into 12.500000.
std::string purchase_order_repr(const PurchaseOrderData& o) {
    return "PurchaseOrder(number='" + o.po_number + "', status='" + o.status +
           "', total=" + core::json::format_double_plain(o.total_amount) + ")";
}

// Consumes the record: the strings are moved out, so a caller must be finished with it. An absent
// email or phone stays an empty optional and does not become an empty string.
SupplierData supplier_to_py(core::Supplier s) {
    return SupplierData{.id = uuid_text(s.id),
                        .name = std::move(s.name),
                        .supplier_code = std::move(s.supplier_code),
                        .email = std::move(s.email),
                        .phone = std::move(s.phone),
                        .is_active = s.is_active,
                        .created_at = timestamp_to_rfc3339_text(s.created_at)};
}

// The step where the exact decimal total turns into a float, shared by every method that returns
// an order. As the status text comes from the core function, the spellings in results have the
// same source as the model's own.
PurchaseOrderData purchase_order_to_py(core::PurchaseOrder o) {
    return PurchaseOrderData{.id = uuid_text(o.id),
                             .po_number = std::move(o.po_number),
                             .supplier_id = uuid_text(o.supplier_id),
                             .status = std::string(core::purchase_order_status_text(o.status)),
                             .total_amount = decimal_to_float(o.total),
                             .created_at = timestamp_to_rfc3339_text(o.created_at),
                             .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
}

// ---- Suppliers -----------------------------------------------------------------------------

Outcome<SupplierData> create_supplier(Facade& f, std::string name, std::optional<std::string> email,
                                      std::optional<std::string> phone) {
    // Hands over just the name, email and phone, with no check of their content at this layer. No
    // supplier code is passed, so the one in the result is whatever the returned record carries.
    VELMORA_PY_TRY(core::Supplier s, f.backend().purchase_orders()->create_supplier(core::CreateSupplier{
                                         .name = std::move(name), .email = std::move(email), .phone = std::move(phone)}));
    return supplier_to_py(std::move(s));
}

// A malformed id is an error, an unknown supplier an empty optional. parse_uuid_inline is given no
// argument name, unlike parse_uuid_arg in create, so exchanging the two can change the message
// that scripts see.
Outcome<std::optional<SupplierData>> get_supplier(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid supplier_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Supplier> s, f.backend().purchase_orders()->get_supplier(supplier_id));
    if (!s) return std::optional<SupplierData>();
    return std::optional<SupplierData>(supplier_to_py(std::move(*s)));
}

Outcome<std::vector<SupplierData>> list_suppliers(Facade& f) {
    // The braces build a filter with its default values. The Python method has no arguments, so
    // scripts cannot narrow this list.
    VELMORA_PY_TRY(std::vector<core::Supplier> rows, f.backend().purchase_orders()->list_suppliers({}));
    std::vector<SupplierData> out;
    out.reserve(rows.size());
    for (core::Supplier& s : rows) out.push_back(supplier_to_py(std::move(s)));
    return out;
}

// ---- Purchase orders -------------------------------------------------------------------------

Outcome<PurchaseOrderData> create(Facade& f, std::string supplier_id) {
    // Parsed by name because the id belongs to another record, the supplier, and not to the order
    // being created.
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_arg("supplier", supplier_id));
    // Only the supplier is set; every other member of the input keeps its default. The number,
    // status and total a script sees are those of the record that comes back.
    VELMORA_PY_TRY(core::PurchaseOrder o,
                   f.backend().purchase_orders()->create(core::CreatePurchaseOrder{.supplier_id = supplier}));
    return purchase_order_to_py(std::move(o));
}

// Follows the same rule as get_supplier: an order that is not found gives an empty optional, and
// only a malformed id or a failing repository call is an error.
Outcome<std::optional<PurchaseOrderData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::PurchaseOrder> o, f.backend().purchase_orders()->get(order_id));
    if (!o) return std::optional<PurchaseOrderData>();
    return std::optional<PurchaseOrderData>(purchase_order_to_py(std::move(*o)));
}

// In signature order, so the first bad argument decides the message.
Outcome<std::vector<PurchaseOrderData>> list(Facade& f, std::optional<std::string> supplier_id,
                                             std::optional<std::string> status, std::optional<std::string> from_date,
                                             std::optional<std::string> to_date, std::optional<std::string> min_total,
                                             std::optional<std::string> max_total, std::optional<std::uint32_t> limit,
                                             std::optional<std::uint32_t> offset) {
    // limit and offset need no parsing and go in as given. Every other filter member keeps its
    // default until its own argument has been parsed.
    core::PurchaseOrderFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.supplier_id, parse_uuid_filter_arg("supplier_id", supplier_id));
    // Without a status the filter member stays untouched. An unknown one ends the call with the
    // given text in the message: "foo" gives "Invalid purchase order status: foo", and a malformed
    // min_total in the same call is then never looked at. parsed is tested before it is
    // dereferenced.
    if (status) {
        auto parsed = core::parse_purchase_order_status(*status);
        if (!parsed) return raise_value_error("Invalid purchase order status: " + *status);
        filter.status = *parsed;
    }
    // The two dates are parsed independently and not compared, so a from_date later than to_date
    // reaches the repository as it is.
    VELMORA_PY_TRY(filter.from_date, parse_timestamp_filter_arg("from_date", from_date));
    VELMORA_PY_TRY(filter.to_date, parse_timestamp_filter_arg("to_date", to_date));
    // The bounds arrive as text and are parsed as decimals, so the comparison values stay exact
    // even though total_amount in the results is a float. To select a total of 19.99, pass "19.99"
    // rather than a number taken from a result.
    VELMORA_PY_TRY(filter.min_total, parse_decimal_filter_arg("min_total", min_total));
    VELMORA_PY_TRY(filter.max_total, parse_decimal_filter_arg("max_total", max_total));
    // Reached only when all arguments have parsed, so a bad filter costs no query.
    VELMORA_PY_TRY(std::vector<core::PurchaseOrder> rows, f.backend().purchase_orders()->list(filter));
    std::vector<PurchaseOrderData> out;
    out.reserve(rows.size());
    for (core::PurchaseOrder& o : rows) out.push_back(purchase_order_to_py(std::move(o)));
    return out;
}

// The pattern shared by the order's status methods: parse the id, make one repository call, return
// the order it gives back. Whether the step is allowed from the current status is not examined
// here; a refusal comes back from the repository call and ends the function.
Outcome<PurchaseOrderData> submit(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::PurchaseOrder o, f.backend().purchase_orders()->submit_for_approval(order_id));
    return purchase_order_to_py(std::move(o));
}

// approved_by is free text, stored as given.
Outcome<PurchaseOrderData> approve(Facade& f, std::string id, std::string approved_by) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    // approved_by is moved into the call, so it is empty or unspecified afterwards and must not be
    // read again, for example in a later message.
    VELMORA_PY_TRY(core::PurchaseOrder o, f.backend().purchase_orders()->approve(order_id, std::move(approved_by)));
    return purchase_order_to_py(std::move(o));
}

// The method scripts know as send corresponds to send_to_supplier in the repository. This function
// itself transmits nothing; it makes that one call and returns the resulting order.
Outcome<PurchaseOrderData> send(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::PurchaseOrder o, f.backend().purchase_orders()->send_to_supplier(order_id));
    return purchase_order_to_py(std::move(o));
}

// Returns the cancelled order rather than nothing, so a script can read its new status without a
// further get.
Outcome<PurchaseOrderData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::PurchaseOrder o, f.backend().purchase_orders()->cancel(order_id));
    return purchase_order_to_py(std::move(o));
}

// Counts with a default-built filter and takes no arguments from Python. It therefore does not
// follow the filters of a preceding list call, and its result need not match the length of that
// list.
Outcome<std::int64_t> count(Facade& f) {
    VELMORA_PY_TRY(const std::int64_t n, f.backend().purchase_orders()->count({}));
    return n;
}

}  // namespace

// Built once, on the first call, and shared from then on. The names in params are matched by
// position to the C++ arguments after the Facade, so a change to a signature must be repeated
// here: list has eight optional arguments and eight names ending in "=None". Short names such as
// create, get and list do not collide with those of the other API files because the functions live
// in an unnamed namespace.
const ClassDef& purchase_orders_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("PurchaseOrders", "Purchase order management operations.")
            .method<&create_supplier>({.name = "create_supplier",
                                       .params = {"name", "email=None", "phone=None"},
                                       .error = "Failed to create supplier: ",
                                       .doc = "Create a new supplier."})
            .method<&get_supplier>({.name = "get_supplier", .params = {"id"}, .error = "Failed to get supplier: ",
                                    .doc = "Get a supplier by ID."})
            .method<&list_suppliers>(
                {.name = "list_suppliers", .error = "Failed to list suppliers: ", .doc = "List all suppliers."})
            .method<&create>({.name = "create", .params = {"supplier_id"}, .error = "Failed to create PO: ",
                              .doc = "Create a new purchase order."})
            .method<&get>(
                {.name = "get", .params = {"id"}, .error = "Failed to get PO: ", .doc = "Get a purchase order by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "status=None", "from_date=None", "to_date=None",
                                       "min_total=None", "max_total=None", "limit=None", "offset=None"},
                            .error = "Failed to list POs: ",
                            .doc = "List purchase orders with optional filtering and pagination."})
            .method<&submit>(
                {.name = "submit", .params = {"id"}, .error = "Failed to submit PO: ", .doc = "Submit PO for approval."})
            .method<&approve>({.name = "approve", .params = {"id", "approved_by"}, .error = "Failed to approve PO: ",
                               .doc = "Approve a purchase order."})
            .method<&send>({.name = "send", .params = {"id"}, .error = "Failed to send PO: ", .doc = "Send PO to supplier."})
            .method<&cancel>(
                {.name = "cancel", .params = {"id"}, .error = "Failed to cancel PO: ", .doc = "Cancel a purchase order."})
            .method<&count>({.name = "count", .error = "Failed to count POs: ", .doc = "Count purchase orders."})
            .build();
    return def;
}

// The quoted names are the attributes scripts read, and the member pointers tie each one to its
// type. repr takes its function as a template argument, so supplier_repr must keep accepting a
// const SupplierData reference.
const ClassDef& supplier_class() {
    static const ClassDef def = ClassBuilder<SupplierData>("Supplier", "Supplier data.")
                                    .field<&SupplierData::id>("id")
                                    .field<&SupplierData::name>("name")
                                    .field<&SupplierData::supplier_code>("supplier_code")
                                    .field<&SupplierData::email>("email")
                                    .field<&SupplierData::phone>("phone")
                                    .field<&SupplierData::is_active>("is_active")
                                    .field<&SupplierData::created_at>("created_at")
                                    .repr<&supplier_repr>()
                                    .build();
    return def;
}

// Exposes the converted values, so total_amount reaches scripts as the float that
// purchase_order_to_py produced. Without a constructor here, orders come from the methods of
// PurchaseOrders.
const ClassDef& purchase_order_class() {
    static const ClassDef def = ClassBuilder<PurchaseOrderData>("PurchaseOrder", "Purchase order data.")
                                    .field<&PurchaseOrderData::id>("id")
                                    .field<&PurchaseOrderData::po_number>("po_number")
                                    .field<&PurchaseOrderData::supplier_id>("supplier_id")
                                    .field<&PurchaseOrderData::status>("status")
                                    .field<&PurchaseOrderData::total_amount>("total_amount")
                                    .field<&PurchaseOrderData::created_at>("created_at")
                                    .field<&PurchaseOrderData::updated_at>("updated_at")
                                    .repr<&purchase_order_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
