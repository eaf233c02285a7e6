// The Python classes of returns: `Returns` with its six methods, the data class `Return` and
// the input class `CreateReturnItemInput`, declared over the shared frame with the conversion
// of a stored return. Not the storage (db/repos/sales/returns) nor the facade that checks requests
// and publishes their events (db/repos/sales/return_events).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/returns.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/return_events.hpp"
#include "db/repos/sales/returns.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// What Python gave, kept as given: the id is parsed, and the quantity checked, only when a
// return is requested.
struct CreateReturnItemInputData {
    std::string order_item_id;
    // The zero applies just to a struct built without the constructor function below, which sets
    // both members.
    std::int32_t quantity = 0;
    // Names the Python class that belongs to this struct. The function called here is defined near
    // the end, after the struct it describes, so its declaration has to come from the headers.
    static const ClassDef& py_class() { return create_return_item_input_class(); }
};

// A narrow view: no items, amounts, customer or notes reach Python.
struct ReturnData {
    std::string id;
    std::string order_id;
    std::string status;
    std::string reason;
    // Stays empty when the stored return carries no key, which is different from a key with no
    // characters.
    std::optional<std::string> idempotency_key;
    std::int32_t version = 1;
    std::string created_at;
    static const ClassDef& py_class() { return return_class(); }
};

// Backs the Python constructor. The parameters must stay in the order of the names given to
// constructor() in create_return_item_input_class, since the two lists are matched by position.
CreateReturnItemInputData new_create_return_item_input(std::string order_item_id, std::int32_t quantity) {
    return CreateReturnItemInputData{.order_item_id = std::move(order_item_id), .quantity = quantity};
}

// Takes the return by value, so that moving the key out empties a private copy and not something a
// caller still holds. Ids, enum values and the timestamp become text here. The designated
// initializers have to follow the declaration order of ReturnData, so a new field must be placed
// at the same spot in both.
ReturnData return_to_py(core::Return v) {
    return ReturnData{.id = uuid_text(v.id),
                      .order_id = uuid_text(v.order_id),
                      .status = std::string(core::return_status_text(v.status)),
                      .reason = std::string(core::return_reason_text(v.reason)),
                      .idempotency_key = std::move(v.idempotency_key),
                      .version = v.version,
                      .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// Joins three texts that return_to_py generated from an id and two enum values, so no free text
// from a caller ends up between the quotes.
std::string return_repr(const ReturnData& v) {
    return "Return(id='" + v.id + "', status='" + v.status + "', reason='" + v.reason + "')";
}

// Turns Python's arguments into a core::CreateReturn, hands it to the event-publishing facade and
// converts what was stored. A step that fails inside VELMORA_PY_TRY ends the function there, so a
// malformed order id is reported before the items are looked at.
Outcome<ReturnData> create(Facade& f, std::string order_id, std::string reason,
                           std::vector<CreateReturnItemInputData> items, std::optional<std::string> reason_details,
                           std::optional<std::string> idempotency_key) {
    VELMORA_PY_TRY(core::Uuid order, parse_uuid_arg("order", order_id));
    // The reason is converted without a failure path: return_reason_from_request yields a value
    // directly, so no reason text is refused at this point. The items are left out here and filled
    // in below.
    core::CreateReturn input{.order_id = order,
                             .reason = core::return_reason_from_request(reason),
                             .reason_details = std::move(reason_details),
                             .idempotency_key = std::move(idempotency_key)};
    input.items.reserve(items.size());
    for (const CreateReturnItemInputData& item : items) {
        // An id that does not read names no order line: the store's line check then refuses it.
        auto line = core::Uuid::parse(item.order_item_id);
        // The item is pushed in both cases, so the request keeps as many entries as Python gave.
        // An item with id "abc" and quantity 2 goes in as a fresh random id with quantity 2.
        input.items.push_back({.order_item_id = line ? *line : core::Uuid::new_v4(), .quantity = item.quantity});
    }
    VELMORA_PY_TRY(core::Return stored, db::request_return(f.backend(), f.events(), input));
    // Reached only after the return was stored, so refused requests do not raise the counter.
    f.metrics().count(f.metrics().returns_created);
    return return_to_py(std::move(stored));
}

// Separates two results: an unknown id is a success with an empty optional, while a malformed id
// or a storage error is a failed Outcome.
Outcome<std::optional<ReturnData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid return_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Return> v, f.backend().returns()->get_return(return_id));
    if (!v) return std::optional<ReturnData>();
    return std::optional<ReturnData>(return_to_py(std::move(*v)));
}

// Goes through the db:: function with the events handle, as create and reject do. Calling the
// repository directly, as the reading methods do, would bypass the facade that publishes the
// event.
Outcome<ReturnData> approve(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid return_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Return v, db::approve_return(f.backend(), f.events(), return_id));
    return return_to_py(std::move(v));
}

// The rejection reason is passed on as free text. It is not mapped to the reason enum that create
// uses, and the returned ReturnData has no field of its own for it.
Outcome<ReturnData> reject(Facade& f, std::string id, std::string reason) {
    VELMORA_PY_TRY(core::Uuid return_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Return v, db::reject_return(f.backend(), f.events(), return_id, reason));
    return return_to_py(std::move(v));
}

Outcome<std::vector<ReturnData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Return> all, f.backend().returns()->list_returns({}));
    std::vector<ReturnData> out;
    out.reserve(all.size());
    // The loop variable is a non-const reference so that std::move can really take the strings.
    // The elements of `all` are spent afterwards and go away with the vector.
    for (core::Return& v : all) out.push_back(return_to_py(std::move(v)));
    return out;
}

// Asks the repository for the number with the same empty filter as list, so no rows are loaded or
// converted.
Outcome<std::int64_t> count(Facade& f) {
    VELMORA_PY_TRY(std::int64_t n, f.backend().returns()->count_returns({}));
    return n;
}

}  // namespace

// The definition is built on the first call and kept for the rest of the program, so the returned
// reference stays valid and repeated calls give the same object.
const ClassDef& returns_class() {
    // The entries in .params stand for the C++ parameters after Facade&, in the same order. Two
    // neighbouring strings swapped on one side, such as order_id and reason, would still compile
    // but exchange their values. A name ending in "=None" pairs with a std::optional parameter.
    static const ClassDef def =
        ClassBuilder<ApiState>("Returns", "Return processing operations.")
            .method<&create>({.name = "create",
                              .params = {"order_id", "reason", "items", "reason_details=None", "idempotency_key=None"},
                              .error = "Failed to create return: ",
                              .doc = "Create a new return request.\n\n"
                                     "Args:\n"
                                     "    order_id: Order UUID\n"
                                     "    reason: Return reason (defective, not_as_described, wrong_item, etc.)\n"
                                     "    items: List of CreateReturnItemInput\n"
                                     "    reason_details: Additional details (optional)\n\n"
                                     "Returns:\n"
                                     "    Return: The created return"})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get return: ",
                           .doc = "Get a return by ID.\n\nArgs:\n    id: Return UUID\n\n"
                                  "Returns:\n    Return or None if not found"})
            .method<&approve>({.name = "approve",
                               .params = {"id"},
                               .error = "Failed to approve return: ",
                               .doc = "Approve a return request.\n\nArgs:\n    id: Return UUID\n\n"
                                      "Returns:\n    Return: The approved return"})
            .method<&reject>({.name = "reject",
                              .params = {"id", "reason"},
                              .error = "Failed to reject return: ",
                              .doc = "Reject a return request.\n\nArgs:\n    id: Return UUID\n"
                                     "    reason: Rejection reason\n\nReturns:\n    Return: The rejected return"})
            .method<&list>({.name = "list",
                            .error = "Failed to list returns: ",
                            .doc = "List all returns.\n\nReturns:\n    List[Return]: All returns"})
            .method<&count>({.name = "count",
                             .error = "Failed to count returns: ",
                             .doc = "Count returns.\n\nReturns:\n    int: Number of returns"})
            .build();
    return def;
}

const ClassDef& return_class() {
    // Registers read-only fields and no constructor. A member added to ReturnData stays invisible
    // to Python until it gets a field line here.
    static const ClassDef def = ClassBuilder<ReturnData>("Return", "Return request data.")
                                    .field<&ReturnData::id>("id")
                                    .field<&ReturnData::order_id>("order_id")
                                    .field<&ReturnData::status>("status")
                                    .field<&ReturnData::reason>("reason")
                                    .field<&ReturnData::idempotency_key>("idempotency_key")
                                    .field<&ReturnData::version>("version")
                                    .field<&ReturnData::created_at>("created_at")
                                    .repr<&return_repr>()
                                    .build();
    return def;
}

const ClassDef& create_return_item_input_class() {
    // Uses field_rw, unlike Return, so Python can change an input after building it. The changed
    // values are the ones create reads, because nothing is parsed before then.
    static const ClassDef def =
        ClassBuilder<CreateReturnItemInputData>("CreateReturnItemInput", "Input for creating a return item.")
            .constructor<&new_create_return_item_input>({"order_item_id", "quantity"})
            .field_rw<&CreateReturnItemInputData::order_item_id>("order_item_id")
            .field_rw<&CreateReturnItemInputData::quantity>("quantity")
            .build();
    return def;
}

}  // namespace velmora::py::api
