// The Python classes of fulfilment: `FulfillmentApi` with its six methods over waves and pick
// tasks, and the read-only data classes `Wave` and `PickTask`. Failures show the domain error's
// text without a prefix. Not the storage (db/repos/sales/fulfillment), whose pack, ship and carton
// operations have no Python face.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/fulfillment.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/fulfillment.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python create, read and release waves and list and complete pick tasks. Each function
// parses its text ids, calls the fulfillment repository of the backend and copies the returned
// record through to_data into a struct of plain values. A failed step ends the function at once,
// so the repository is reached only with parsed arguments. The ClassDef functions at the end
// attach Python names to functions and fields.
struct WaveData {
    std::string id;
    std::string wave_number;
    std::string warehouse_id;  // the number in decimal: the warehouse methods take ids as text
    std::string status;
    std::int32_t order_count = 0;
    std::int32_t pick_count = 0;
    static const ClassDef& py_class() { return wave_class(); }
};

// Snapshot of one pick task, with the requested and picked quantities side by side so that a short
// pick can be seen from a single object.
struct PickTaskData {
    std::string id;
    std::string order_id;
    std::string sku;
    // A binary float made from a Decimal, so a fraction such as 0.1 is only approximated; compare
    // with a tolerance.
    double quantity_requested = 0;
    double quantity_picked = 0;
    std::string status;
    static const ClassDef& py_class() { return pick_task_class(); }
};

// Passed explicitly as the error prefix in each registration below, so that the domain error's
// text stands alone.
constexpr const char* kNoPrefix = "";

// Reads the wave by const reference and copies its strings, so the caller's record stays intact.
WaveData to_data(const core::Wave& w) {
    return WaveData{.id = uuid_text(w.id),
                    .wave_number = w.wave_number,
                    .warehouse_id = std::to_string(w.warehouse_id),
                    .status = core::variant_name(w.status),
                    .order_count = w.order_count,
                    .pick_count = w.pick_count};
}

// Same scheme for pick tasks; decimal_to_float is where the exact quantities become doubles.
PickTaskData to_data(const core::PickTask& p) {
    return PickTaskData{.id = uuid_text(p.id),
                        .order_id = uuid_text(p.order_id),
                        .sku = p.sku,
                        .quantity_requested = decimal_to_float(p.quantity_requested),
                        .quantity_picked = decimal_to_float(p.quantity_picked),
                        .status = core::variant_name(p.status)};
}

// Both to_data overloads must stay above this template, because lookup through the core argument
// types would not find later ones.
template <class Record>
auto all_to_data(const std::vector<Record>& records) {
    // The element type is taken from the matching to_data overload. The call inside decltype is
    // never executed, so front() does no harm on an empty list.
    std::vector<decltype(to_data(records.front()))> out;
    out.reserve(records.size());
    for (const Record& r : records) out.push_back(to_data(r));
    return out;
}

Outcome<WaveData> create_wave(Facade& f, std::string warehouse_id, std::vector<std::string> order_ids) {
    // Comes before the order ids, so a bad warehouse number ends the call first.
    VELMORA_PY_TRY(const std::int32_t warehouse, parse_int32_text_arg(warehouse_id, "Invalid warehouse ID"));
    // An order id that does not read as a UUID is left out, not refused.
    std::vector<core::Uuid> orders;
    // Reserves for the case that every id parses; the final size may be smaller.
    orders.reserve(order_ids.size());
    for (const std::string& text : order_ids) {
        // Three texts of which one is malformed produce a wave request with two orders, and the
        // caller gets no error for the third. Compare order_count on the result to notice it.
        if (auto id = core::Uuid::parse(text)) orders.push_back(*id);
    }
    VELMORA_PY_TRY(core::Wave w, f.backend().fulfillment()->create_wave(core::CreateWaveInput{
                                     .warehouse_id = warehouse, .order_ids = std::move(orders)}));
    return to_data(w);
}

// A malformed id is an error, whereas an unknown wave is a success holding an empty optional.
Outcome<std::optional<WaveData>> get_wave(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid wave_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Wave> w, f.backend().fulfillment()->get_wave(wave_id));
    if (!w) return std::optional<WaveData>();
    return std::optional<WaveData>(to_data(*w));
}

// Passes a default-constructed filter; Python has no argument to narrow the list.
Outcome<std::vector<WaveData>> list_waves(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Wave> all, f.backend().fulfillment()->list_waves({}));
    return all_to_data(all);
}

// Returns the wave as it stands after the release, so the new status can be read without a second
// call.
Outcome<WaveData> release_wave(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid wave_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Wave w, f.backend().fulfillment()->release_wave(wave_id));
    return to_data(w);
}

Outcome<std::vector<PickTaskData>> list_picks(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::PickTask> all, f.backend().fulfillment()->list_pick_tasks({}));
    return all_to_data(all);
}

// The id is checked before the quantity, and both before the task is touched.
Outcome<PickTaskData> complete_pick(Facade& f, std::string id, double quantity_picked) {
    VELMORA_PY_TRY(const core::Uuid task_id, parse_uuid_inline(id));
    // Turns the Python float into a Decimal, the type the repository input uses; a value that
    // cannot be converted is reported under the argument name.
    VELMORA_PY_TRY(const Decimal picked, decimal_from_float_arg_stepwise("quantity_picked", quantity_picked));
    VELMORA_PY_TRY(core::PickTask p, f.backend().fulfillment()->complete_pick_task(core::CompletePickTaskInput{
                                         .pick_task_id = task_id, .quantity_picked = picked}));
    return to_data(p);
}

}  // namespace

// Parameter names follow the C++ order after the facade; the definition is built once and then
// shared.
const ClassDef& fulfillment_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("FulfillmentApi")
            .method<&create_wave>(
                {.name = "create_wave", .params = {"warehouse_id", "order_ids"}, .error = kNoPrefix})
            .method<&get_wave>({.name = "get_wave", .params = {"id"}, .error = kNoPrefix})
            .method<&list_waves>({.name = "list_waves", .error = kNoPrefix})
            .method<&release_wave>({.name = "release_wave", .params = {"id"}, .error = kNoPrefix})
            .method<&list_picks>({.name = "list_picks", .error = kNoPrefix})
            .method<&complete_pick>(
                {.name = "complete_pick", .params = {"id", "quantity_picked"}, .error = kNoPrefix})
            .build();
    return def;
}

// No constructor is registered, since waves come from create_wave and the read functions.
const ClassDef& wave_class() {
    static const ClassDef def = ClassBuilder<WaveData>("Wave")
                                    .field<&WaveData::id>("id")
                                    .field<&WaveData::wave_number>("wave_number")
                                    .field<&WaveData::warehouse_id>("warehouse_id")
                                    .field<&WaveData::status>("status")
                                    .field<&WaveData::order_count>("order_count")
                                    .field<&WaveData::pick_count>("pick_count")
                                    .build();
    return def;
}

// Exposes the fields of PickTaskData by name; a new member stays invisible to Python until it is
// added here.
const ClassDef& pick_task_class() {
    static const ClassDef def = ClassBuilder<PickTaskData>("PickTask")
                                    .field<&PickTaskData::id>("id")
                                    .field<&PickTaskData::order_id>("order_id")
                                    .field<&PickTaskData::sku>("sku")
                                    .field<&PickTaskData::quantity_requested>("quantity_requested")
                                    .field<&PickTaskData::quantity_picked>("quantity_picked")
                                    .field<&PickTaskData::status>("status")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
