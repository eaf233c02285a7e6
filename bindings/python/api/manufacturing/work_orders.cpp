// The Python classes of work orders: `WorkOrders` with its seven methods and the data class
// `WorkOrder`, declared over the shared frame with the conversions of the stored record. Not
// the storage (db/repos/manufacturing/work_orders); tasks and material lines have no Python face. No method
// publishes an event.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/manufacturing/manufacturing.hpp"
#include "db/backend.hpp"
#include "db/repos/manufacturing/work_orders.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Gives Python the life cycle of a work order: create, read, list, start, complete, cancel and
// count. Arguments are turned into UUIDs, decimals and enumerations first, and the first one that
// fails ends the call before the storage is touched. Creating and listing go through free
// functions of the `db` namespace, the other calls straight to the backend's work order
// repository. Records come back through `work_order_to_py` as detached objects, so a script sees a
// new status only in the object returned by the call that changed it or by a fresh read.
struct WorkOrderData {
    std::string id;
    std::string work_order_number;
    std::string product_id;
    // Empty when the order was made without a BOM.
    std::optional<std::string> bom_id;
    std::string status;
    std::string priority;
    double quantity_to_build = 0;
    double quantity_completed = 0;
    // The 1 is only the value before filling; `work_order_to_py` overwrites it with the stored
    // version. No method here takes a version back, so Python can read it but not use it to guard
    // a change.
    std::int32_t version = 1;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return work_order_class(); }
};

// The only way from a stored record to the Python object, shared by single results and lists. The
// record is taken by value so that its number can be moved out. `bom_id` goes through `uuid_text`
// like the other ids but lands in an optional, so a missing BOM stays missing. Status and priority
// are made into owned strings, so the object does not depend on text kept elsewhere.
WorkOrderData work_order_to_py(core::WorkOrder v) {
    return WorkOrderData{.id = uuid_text(v.id),
                         .work_order_number = std::move(v.work_order_number),
                         .product_id = uuid_text(v.product_id),
                         .bom_id = uuid_text(v.bom_id),
                         .status = std::string(core::work_order_status_text(v.status)),
                         .priority = std::string(core::work_order_priority_text(v.priority)),
                         .quantity_to_build = decimal_to_float(v.quantity_to_build),
                         .quantity_completed = decimal_to_float(v.quantity_completed),
                         .version = v.version,
                         .created_at = timestamp_to_rfc3339_text(v.created_at),
                         .updated_at = timestamp_to_rfc3339_text(v.updated_at)};
}

// Puts the completed quantity before the planned one: 2.5 done of 10.5 reads `qty=2.5/10.5`. The
// numbers stand without quotes, the number and status of the order with them.
std::string work_order_repr(const WorkOrderData& v) {
    return "WorkOrder(number='" + v.work_order_number + "', status='" + v.status +
           "', qty=" + core::json::format_double_plain(v.quantity_completed) + "/" +
           core::json::format_double_plain(v.quantity_to_build) + ")";
}

// The status and priority filters name the text exactly as passed.
Outcome<std::optional<core::WorkOrderStatus>> status_filter(const std::optional<std::string>& text) {
    // A filter that was not given is a success with an empty optional, which leaves the status
    // unrestricted. It must stay apart from the failed parse below, which is empty too but has to
    // become an error.
    if (!text) return std::optional<core::WorkOrderStatus>();
    auto status = core::parse_work_order_status(*text);
    if (!status) return raise_value_error("Invalid work order status: " + *text);
    return status;
}

// The same three outcomes as `status_filter`: not given, parsed, or an error naming the text. It
// is strict where `create` is lenient, because a misspelt filter dropped in silence would list
// orders of every priority.
Outcome<std::optional<core::WorkOrderPriority>> priority_filter(const std::optional<std::string>& text) {
    if (!text) return std::optional<core::WorkOrderPriority>();
    auto priority = core::parse_work_order_priority(*text);
    if (!priority) return raise_value_error("Invalid work order priority: " + *text);
    return priority;
}

// Checks the product, then the BOM, then the quantity; with several wrong arguments the first of
// these decides the error. The priority cannot stop the call. `notes` is stored but has no field
// in `WorkOrderData`, so the returned object does not show it.
Outcome<WorkOrderData> create(Facade& f, std::string product_id, double quantity_to_build,
                              std::optional<std::string> bom_id, std::optional<std::string> priority,
                              std::optional<std::string> notes) {
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    // Not given and malformed are different: without a BOM the value is empty and the call goes
    // on, while a text that is no UUID ends it.
    VELMORA_PY_TRY(std::optional<core::Uuid> bom, parse_optional_uuid_arg("BOM", bom_id));
    // Lenient on purpose: an unknown priority is no error, the store then takes normal.
    const std::optional<core::WorkOrderPriority> level =
        priority ? core::work_order_priority_from_request(*priority) : std::nullopt;
    // The double from Python becomes a decimal before anything is written, and a value that cannot
    // be converted ends the call with an error under this parameter's name.
    VELMORA_PY_TRY(primitives::Decimal qty, decimal_from_float_arg_stepwise("quantity_to_build", quantity_to_build));
    VELMORA_PY_TRY(core::WorkOrder v, db::create_work_order_facade(f.backend(), core::CreateWorkOrder{
                                                                                  .product_id = product,
                                                                                  .quantity_to_build = qty,
                                                                                  .bom_id = bom,
                                                                                  .priority = level,
                                                                                  .notes = std::move(notes)}));
    return work_order_to_py(std::move(v));
}

// A malformed id is an error, an unknown one is not: it gives a success with an empty optional, so
// callers must test the result before they use it.
Outcome<std::optional<WorkOrderData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid wo_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::WorkOrder> v, f.backend().work_orders()->get(wo_id));
    if (!v) return std::optional<WorkOrderData>();
    return std::optional<WorkOrderData>(work_order_to_py(std::move(*v)));
}

// Each argument narrows the list only if it is given. The parsed ones are handled in the order
// product, BOM, status, priority, assignee, and the first failure ends the call before the query.
Outcome<std::vector<WorkOrderData>> list(Facade& f, std::optional<std::string> product_id,
                                         std::optional<std::string> bom_id, std::optional<std::string> status,
                                         std::optional<std::string> priority, std::optional<std::string> assigned_to,
                                         std::optional<std::string> work_center_id, std::optional<bool> overdue_only,
                                         std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::WorkOrderFilter filter;
    VELMORA_PY_TRY(filter.product_id, parse_uuid_filter_arg("product_id", product_id));
    VELMORA_PY_TRY(filter.bom_id, parse_uuid_filter_arg("bom_id", bom_id));
    VELMORA_PY_TRY(filter.status, status_filter(status));
    VELMORA_PY_TRY(filter.priority, priority_filter(priority));
    VELMORA_PY_TRY(filter.assigned_to, parse_uuid_filter_arg("assigned_to", assigned_to));
    // These four need no parsing. The work centre is plain text here although its name ends in
    // `_id`, whereas `assigned_to` above must be a UUID. `overdue_only` stays an optional, so "not
    // given" and `False` reach the storage as different values.
    filter.work_center_id = std::move(work_center_id);
    filter.overdue_only = overdue_only;
    filter.limit = limit;
    filter.offset = offset;
    VELMORA_PY_TRY(std::vector<core::WorkOrder> all, db::list_work_orders_facade(f.backend(), filter));
    return convert_each(std::move(all), work_order_to_py);
}

// Does not look at the current status itself; whether the order may start is for the repository to
// decide, and its refusal is passed on as the error.
Outcome<WorkOrderData> start(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid wo_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::WorkOrder v, f.backend().work_orders()->start(wo_id));
    return work_order_to_py(std::move(v));
}

// The quantity is handed over as given, without comparing it here with the quantity to build. Id
// and quantity are both converted before the repository is called, so a bad quantity leaves the
// order as it was.
Outcome<WorkOrderData> complete(Facade& f, std::string id, double quantity_completed) {
    VELMORA_PY_TRY(core::Uuid wo_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(primitives::Decimal qty, decimal_from_float_arg_stepwise("quantity_completed", quantity_completed));
    VELMORA_PY_TRY(core::WorkOrder v, f.backend().work_orders()->complete(wo_id, qty));
    return work_order_to_py(std::move(v));
}

// Built like `start`: only the id is needed, and the returned object shows the order as the
// repository left it.
Outcome<WorkOrderData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid wo_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::WorkOrder v, f.backend().work_orders()->cancel(wo_id));
    return work_order_to_py(std::move(v));
}

// Passes an empty filter, so no restriction from Python reaches the count. It is registered
// without parameters below; a filtered count would need both the arguments here and their names
// there.
Outcome<std::int64_t> count(Facade& f) {
    VELMORA_PY_TRY(std::int64_t n, f.backend().work_orders()->count({}));
    return n;
}

}  // namespace

// Built once, on the first call, and then shared. The `params` of a method must match the C++
// parameters after the `Facade` in order and number, since several neighbours have the same type
// and a swap would compile. Each method sets its own error prefix, such as `Failed to start work
// order: `, with the colon and space at its end so that a message can follow directly.
const ClassDef& work_orders_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("WorkOrders", "Work order management operations.")
            .method<&create>({.name = "create",
                              .params = {"product_id", "quantity_to_build", "bom_id=None", "priority=None",
                                         "notes=None"},
                              .error = "Failed to create work order: ",
                              .doc = "Create a new work order."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get work order: ",
                           .doc = "Get a work order by ID."})
            .method<&list>({.name = "list",
                            .params = {"product_id=None", "bom_id=None", "status=None", "priority=None",
                                       "assigned_to=None", "work_center_id=None", "overdue_only=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list work orders: ",
                            .doc = "List work orders with optional filtering and pagination."})
            .method<&start>({.name = "start", .params = {"id"}, .error = "Failed to start work order: ",
                             .doc = "Start a work order."})
            .method<&complete>({.name = "complete",
                                .params = {"id", "quantity_completed"},
                                .error = "Failed to complete work order: ",
                                .doc = "Complete a work order."})
            .method<&cancel>({.name = "cancel", .params = {"id"}, .error = "Failed to cancel work order: ",
                              .doc = "Cancel a work order."})
            .method<&count>({.name = "count", .error = "Failed to count work orders: ", .doc = "Count work orders."})
            .build();
    return def;
}

// Lists what Python can read from a work order. A new attribute takes three steps: a member in
// `WorkOrderData`, its value in `work_order_to_py`, and a `field` line here.
const ClassDef& work_order_class() {
    static const ClassDef def = ClassBuilder<WorkOrderData>("WorkOrder", "Work order data.")
                                    .field<&WorkOrderData::id>("id")
                                    .field<&WorkOrderData::work_order_number>("work_order_number")
                                    .field<&WorkOrderData::product_id>("product_id")
                                    .field<&WorkOrderData::bom_id>("bom_id")
                                    .field<&WorkOrderData::status>("status")
                                    .field<&WorkOrderData::priority>("priority")
                                    .field<&WorkOrderData::quantity_to_build>("quantity_to_build")
                                    .field<&WorkOrderData::quantity_completed>("quantity_completed")
                                    .field<&WorkOrderData::version>("version")
                                    .field<&WorkOrderData::created_at>("created_at")
                                    .field<&WorkOrderData::updated_at>("updated_at")
                                    .repr<&work_order_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
