// The Python classes of production batches: `ProductionBatches` with its eight methods and the
// data class `ProductionBatch`, declared over the shared frame. Not the storage
// (db/repos/manufacturing/production_batches).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/manufacturing/production_batch.hpp"
#include "db/backend.hpp"
#include "db/repos/manufacturing/production_batches.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Gives Python the operations on production batches, which group work orders, and guards them by a
// backend capability. Arguments arrive as text and are parsed into UUIDs, times and a status
// before storage is touched; the resulting record goes back through `production_batch_to_py`.
// Reading, listing, deleting and linking first require the capability and then use the repository,
// while create and update hand the whole backend to functions in `db`. Python code can call
// `is_supported` beforehand to learn whether the capability is there. The class functions at the
// end bind all this to Python names.
struct ProductionBatchData {
    std::string id;
    std::string name;
    std::string status;
    std::optional<std::string> vendor_id;
    std::vector<std::string> work_order_ids;
    std::optional<std::string> notes;
    std::optional<std::string> scheduled_start;
    std::optional<std::string> scheduled_end;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return production_batch_class(); }
};

// One constant serves both `is_supported` and the `require` checks, so the answer given to Python
// and the checks made later concern the same capability.
constexpr db::BackendCapability kCapability = db::BackendCapability::ProductionBatches;
// Shared by `update` and `list`, so a bad status reads the same in both apart from the method's
// prefix.
constexpr const char* kBadStatus = "Invalid production batch status";

// Takes the batch by value so that name and notes can be moved out. Callers give up their record
// with `std::move`.
ProductionBatchData production_batch_to_py(core::ProductionBatch b) {
    std::vector<std::string> work_orders;
    work_orders.reserve(b.work_order_ids.size());
    // Keeps the stored order of the work orders; a batch without any gives an empty list, not
    // None.
    for (const core::Uuid& id : b.work_order_ids) work_orders.push_back(uuid_text(id));
    // Vendor, notes and the two scheduled times are optional in the result, while the created and
    // updated times are plain strings. The same helper names serve both kinds, with the argument's
    // type choosing the form.
    return ProductionBatchData{.id = uuid_text(b.id),
                               .name = std::move(b.name),
                               .status = std::string(core::production_batch_status_text(b.status)),
                               .vendor_id = uuid_text(b.vendor_id),
                               .work_order_ids = std::move(work_orders),
                               .notes = std::move(b.notes),
                               .scheduled_start = timestamp_to_rfc3339_text(b.scheduled_start),
                               .scheduled_end = timestamp_to_rfc3339_text(b.scheduled_end),
                               .created_at = timestamp_to_rfc3339_text(b.created_at),
                               .updated_at = timestamp_to_rfc3339_text(b.updated_at)};
}

// Keeps the label "production batch" in one place for the methods that take a batch id.
Outcome<core::Uuid> batch_id(const std::string& id) { return parse_uuid_arg("production batch", id); }

// Works all or nothing: the first text that does not parse ends the call and the ids gathered so
// far are dropped. Order and duplicates are kept, so two equal texts give two equal ids, and an
// empty list gives an empty vector.
Outcome<std::vector<core::Uuid>> work_order_ids_arg(const std::vector<std::string>& texts) {
    std::vector<core::Uuid> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) {
        VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg("work_order", text));
        ids.push_back(id);
    }
    return ids;
}

// Returns a plain bool and not an Outcome, which is why its entry in the class definition has no
// error prefix. A missing capability is an answer here, while `require` turns it into a failure.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Arguments are parsed in the order work orders, vendor, start, end, and the first bad one decides
// the message. Nothing is stored until all of them have parsed.
Outcome<ProductionBatchData> create(Facade& f, std::string name, std::optional<std::string> vendor_id,
                                    std::optional<std::vector<std::string>> work_order_ids,
                                    std::optional<std::string> notes, std::optional<std::string> scheduled_start,
                                    std::optional<std::string> scheduled_end) {
    core::CreateProductionBatch input{.name = std::move(name), .notes = std::move(notes)};
    // None skips the parsing and leaves the member as `CreateProductionBatch` initializes it; a
    // given list replaces it, even when empty.
    if (work_order_ids) {
        VELMORA_PY_TRY(input.work_order_ids, work_order_ids_arg(*work_order_ids));
    }
    VELMORA_PY_TRY(input.vendor_id, parse_optional_uuid_arg("vendor_id", vendor_id));
    VELMORA_PY_TRY(input.scheduled_start, parse_optional_timestamp_arg("scheduled_start", scheduled_start));
    VELMORA_PY_TRY(input.scheduled_end, parse_optional_timestamp_arg("scheduled_end", scheduled_end));
    // Goes through a `db` function that receives the whole backend, so no `require` call stands
    // here as it does in `get`.
    VELMORA_PY_TRY(core::ProductionBatch b, db::create_production_batch(f.backend(), std::move(input)));
    return production_batch_to_py(std::move(b));
}

// The id is parsed before the capability is checked, so malformed text is reported as such even on
// a backend without production batches.
Outcome<std::optional<ProductionBatchData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, batch_id(id));
    // Must come before `production_batches()` is used: on a backend without the capability the
    // call ends here with a failure instead of going on to the repository.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::ProductionBatch> b, f.backend().production_batches()->get(uuid));
    // A batch that does not exist is a success with an empty optional, so Python can tell it from
    // a failed lookup.
    if (!b) return std::optional<ProductionBatchData>();
    return std::optional<ProductionBatchData>(production_batch_to_py(std::move(*b)));
}

// Every argument but the id may be omitted, and an omitted one travels as an empty optional. Work
// orders are not among them; they change through `add_work_orders` and `remove_work_order`.
Outcome<ProductionBatchData> update(Facade& f, std::string id, std::optional<std::string> name,
                                    std::optional<std::string> vendor_id, std::optional<std::string> status,
                                    std::optional<std::string> notes, std::optional<std::string> scheduled_start,
                                    std::optional<std::string> scheduled_end) {
    core::UpdateProductionBatch input{.name = std::move(name), .notes = std::move(notes)};
    VELMORA_PY_TRY(core::Uuid uuid, batch_id(id));
    // The parser for the status text is passed in as a function, and `kBadStatus` is the message
    // for text it does not accept. The status is checked after the batch id and before the vendor
    // and the times.
    VELMORA_PY_TRY(input.status, parse_optional_enum_arg(status, core::parse_production_batch_status, kBadStatus));
    VELMORA_PY_TRY(input.vendor_id, parse_optional_uuid_arg("vendor_id", vendor_id));
    VELMORA_PY_TRY(input.scheduled_start, parse_optional_timestamp_arg("scheduled_start", scheduled_start));
    VELMORA_PY_TRY(input.scheduled_end, parse_optional_timestamp_arg("scheduled_end", scheduled_end));
    // The parsed id is passed beside the changes, since the input holds only the values to change.
    // As in `create`, the whole backend is handed over.
    VELMORA_PY_TRY(core::ProductionBatch b, db::update_production_batch(f.backend(), uuid, std::move(input)));
    return production_batch_to_py(std::move(b));
}

// All four arguments are optional. Status and vendor narrow the result and are parsed from text,
// while limit and offset are already numbers.
Outcome<std::vector<ProductionBatchData>> list(Facade& f, std::optional<std::string> status,
                                               std::optional<std::string> vendor_id, std::optional<std::uint32_t> limit,
                                               std::optional<std::uint32_t> offset) {
    // Limit and offset are copied as they came, so an omitted one stays empty and no default page
    // size is set here.
    core::ProductionBatchFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_production_batch_status, kBadStatus));
    VELMORA_PY_TRY(filter.vendor_id, parse_optional_uuid_arg("vendor_id", vendor_id));
    // Comes after the filter is parsed, so a bad status or vendor is reported ahead of a missing
    // capability.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::ProductionBatch> rows, f.backend().production_batches()->list(filter));
    std::vector<ProductionBatchData> out;
    out.reserve(rows.size());
    // The loop variable is a non-const reference so that each row can be moved into the
    // conversion; `rows` must not be read after this.
    for (core::ProductionBatch& b : rows) out.push_back(production_batch_to_py(std::move(b)));
    return out;
}

// Named `remove` because `delete` is a C++ keyword; Python sees the method as "delete".
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, batch_id(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().production_batches()->delete_batch(uuid));
    // Empty braces build the successful outcome of a call that has no value to return.
    return {};
}

// The whole list is parsed before the repository is called, so with three texts of which the
// second is malformed, none of the three is linked. The result is the batch as the repository
// returned it after the change.
Outcome<ProductionBatchData> add_work_orders(Facade& f, std::string id, std::vector<std::string> work_order_ids) {
    VELMORA_PY_TRY(core::Uuid uuid, batch_id(id));
    VELMORA_PY_TRY(std::vector<core::Uuid> ids, work_order_ids_arg(work_order_ids));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::ProductionBatch b, f.backend().production_batches()->add_work_orders(uuid, std::move(ids)));
    return production_batch_to_py(std::move(b));
}

// Takes one work order per call, unlike `add_work_orders`, which takes a list. The batch id is
// parsed first, so it is the one reported when both ids are malformed.
Outcome<ProductionBatchData> remove_work_order(Facade& f, std::string id, std::string work_order_id) {
    VELMORA_PY_TRY(core::Uuid uuid, batch_id(id));
    VELMORA_PY_TRY(core::Uuid work_order, parse_uuid_arg("work_order", work_order_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::ProductionBatch b, f.backend().production_batches()->remove_work_order(uuid, work_order));
    return production_batch_to_py(std::move(b));
}

}  // namespace

// The parameter names must match the C++ parameters after the Facade in number and order: in
// `update`, for instance, the vendor comes before the status, while `list` has them the other way
// round. Both are strings, so the compiler would not notice a swap.
const ClassDef& production_batches_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("ProductionBatches",
                               "Production batch operations. Timestamps are RFC 3339 strings, enums\n"
                               "snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the production-batches backend is available on this engine\n"
                                           "build."})
            .method<&create>({.name = "create",
                              .params = {"name", "vendor_id=None", "work_order_ids=None", "notes=None",
                                         "scheduled_start=None", "scheduled_end=None"},
                              .error = "Failed to create production batch: ",
                              .doc = "Create a production batch."})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get production batch: ",
                           .doc = "Get a production batch by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "vendor_id=None", "status=None", "notes=None",
                                         "scheduled_start=None", "scheduled_end=None"},
                              .error = "Failed to update production batch: ",
                              .doc = "Update a production batch (partial). `status` is planned, in_progress,\n"
                                     "completed, or cancelled."})
            .method<&list>({.name = "list",
                            .params = {"status=None", "vendor_id=None", "limit=None", "offset=None"},
                            .error = "Failed to list production batches: ",
                            .doc = "List production batches matching the filter."})
            .method<&remove>({.name = "delete",
                              .params = {"id"},
                              .error = "Failed to delete production batch: ",
                              .doc = "Delete a production batch."})
            .method<&add_work_orders>({.name = "add_work_orders",
                                       .params = {"id", "work_order_ids"},
                                       .error = "Failed to add work orders: ",
                                       .doc = "Link work orders to a batch."})
            .method<&remove_work_order>({.name = "remove_work_order",
                                         .params = {"id", "work_order_id"},
                                         .error = "Failed to remove work order: ",
                                         .doc = "Remove a work order from a batch."})
            .build();
    return def;
}

// Binds the fields under their own names and sets no repr function, unlike the BOM classes. The
// attribute names are what Python callers depend on, so they must stay even if a member is
// renamed.
const ClassDef& production_batch_class() {
    static const ClassDef def =
        ClassBuilder<ProductionBatchData>("ProductionBatch",
                                          "A batch grouping multiple work orders for coordinated production.")
            .field<&ProductionBatchData::id>("id")
            .field<&ProductionBatchData::name>("name")
            .field<&ProductionBatchData::status>("status")
            .field<&ProductionBatchData::vendor_id>("vendor_id")
            .field<&ProductionBatchData::work_order_ids>("work_order_ids")
            .field<&ProductionBatchData::notes>("notes")
            .field<&ProductionBatchData::scheduled_start>("scheduled_start")
            .field<&ProductionBatchData::scheduled_end>("scheduled_end")
            .field<&ProductionBatchData::created_at>("created_at")
            .field<&ProductionBatchData::updated_at>("updated_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
