// The Python classes of cycle counts: `CycleCounts` with its seven methods, the data classes
// `CycleCount` and `CycleCountLine`, and the input classes `CycleCountLineInput` and
// `RecordCycleCountLineInput`. Quantities cross as exact decimal text, ids of warehouses and
// locations as ints. Not the storage (db/repos/inventory/warehouse) nor the event's contents
// (db/repos/inventory/cycle_count_events).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/cycle_count.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/cycle_count_events.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "events/commerce_event.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Exposes cycle counts to Python. A method takes the caller's text and numbers, parses ids, dates,
// decimals and status words, makes one warehouse call on the backend, and turns the count it gets
// back into plain fields through `to_data`. Parsing comes before the backend call, so bad input is
// refused before anything is stored. The usual path is `create`, `start`, `record_counts`,
// `complete`, with `cancel` as the way out; `complete` also publishes an event. The class
// functions at the end bind these structs and functions to their Python names.
constexpr const char* kExactDecimal = "Exact decimal string";

// Input classes hold the caller's texts as given; the methods convert them.
struct CycleCountLineInputData {
    std::string sku;
    std::string expected_quantity;
    // Empty means the line names no lot. A given text is parsed as a UUID when `create` runs, not
    // when the object is made.
    std::optional<std::string> lot_id;
    // Ties the struct to its Python class definition. The function is defined at the end of the
    // file, because that definition in turn needs the complete struct.
    static const ClassDef& py_class() { return cycle_count_line_input_class(); }
};

// The counterpart of the struct above for `record_counts`: it carries what was physically counted,
// where the other carries what is expected.
struct RecordCycleCountLineInputData {
    std::string sku;
    std::string counted_quantity;
    std::optional<std::string> lot_id;
    static const ClassDef& py_class() { return record_cycle_count_line_input_class(); }
};

// One line as Python sees it, with ids and quantities already turned into text. `counted_quantity`
// and `variance` are optional, so a line without a recorded count can be told apart from one
// counted as zero.
struct CycleCountLineData {
    std::string id;
    std::string cycle_count_id;
    std::string sku;
    std::optional<std::string> lot_id;
    std::string expected_quantity;
    std::optional<std::string> counted_quantity;
    std::optional<std::string> variance;
    static const ClassDef& py_class() { return cycle_count_line_class(); }
};

// A snapshot that owns all its texts and lines. It keeps no link to the stored count, so after
// `start` or `complete` the caller must use the newly returned object to see the new status.
struct CycleCountData {
    std::string id;
    // The zero merely gives a default-made struct a defined value; `to_data` overwrites it with
    // the real id.
    std::int32_t warehouse_id = 0;
    std::optional<std::int32_t> location_id;
    std::string status;
    std::optional<std::string> scheduled_date;
    std::optional<std::string> counted_by;
    std::vector<CycleCountLineData> lines;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> completed_at;
    static const ClassDef& py_class() { return cycle_count_class(); }
};

// Takes the count by value so that its strings can be moved out instead of copied. Callers hand it
// over with `std::move` and must not read the count afterwards. The fields without a move are
// converted to new text or are plain numbers.
CycleCountData to_data(core::CycleCount c) {
    CycleCountData out{.id = uuid_text(c.id),
                       .warehouse_id = c.warehouse_id,
                       .location_id = c.location_id,
                       .status = std::string(core::cycle_count_status_text(c.status)),
                       .scheduled_date = timestamp_to_rfc3339_text(c.scheduled_date),
                       .counted_by = std::move(c.counted_by),
                       .lines = {},
                       .created_at = timestamp_to_rfc3339_text(c.created_at),
                       .updated_at = timestamp_to_rfc3339_text(c.updated_at),
                       .completed_at = timestamp_to_rfc3339_text(c.completed_at)};
    out.lines.reserve(c.lines.size());
    // The reference is not const because each `sku` is moved out of its line. Lines keep the order
    // the backend gave them.
    for (core::CycleCountLine& l : c.lines) {
        // The variance is taken over from the core line, not worked out here, so it cannot differ
        // from what the backend reported.
        out.lines.push_back(CycleCountLineData{.id = uuid_text(l.id),
                                               .cycle_count_id = uuid_text(l.cycle_count_id),
                                               .sku = std::move(l.sku),
                                               .lot_id = uuid_text(l.lot_id),
                                               .expected_quantity = decimal_text(l.expected_quantity),
                                               .counted_quantity = decimal_text(l.counted_quantity),
                                               .variance = decimal_text(l.variance)});
    }
    return out;
}

// Behind the Python constructor of `CycleCountLineInput`. It checks nothing: a quantity such as
// "abc" is accepted here and refused later by `create`, under the argument name
// `expected_quantity`.
CycleCountLineInputData new_line_input(std::string sku, std::string expected_quantity,
                                       std::optional<std::string> lot_id) {
    return CycleCountLineInputData{
        .sku = std::move(sku), .expected_quantity = std::move(expected_quantity), .lot_id = std::move(lot_id)};
}

// Works like `new_line_input`; here a bad quantity comes to light in `record_counts`.
RecordCycleCountLineInputData new_record_input(std::string sku, std::string counted_quantity,
                                               std::optional<std::string> lot_id) {
    return RecordCycleCountLineInputData{
        .sku = std::move(sku), .counted_quantity = std::move(counted_quantity), .lot_id = std::move(lot_id)};
}

// Builds the whole core input first and stores it with a single backend call, so one bad line
// keeps the entire count from being created. The parameters after the facade follow the order of
// the `params` list in `cycle_counts_class`.
Outcome<CycleCountData> create(Facade& f, std::int32_t warehouse_id, std::vector<CycleCountLineInputData> lines,
                               std::optional<std::int32_t> location_id, std::optional<std::string> scheduled_date,
                               std::optional<std::string> counted_by) {
    // A bad date ends the call here, before any line is looked at.
    VELMORA_PY_TRY(std::optional<core::Timestamp> scheduled,
                   parse_optional_timestamp_arg("scheduled_date", scheduled_date));
    core::CreateCycleCount input{.warehouse_id = warehouse_id,
                                 .location_id = location_id,
                                 .scheduled_date = scheduled,
                                 .counted_by = std::move(counted_by),
                                 .lines = {}};
    input.lines.reserve(lines.size());
    for (CycleCountLineInputData& line : lines) {
        // The lot before the quantity, line by line.
        VELMORA_PY_TRY(std::optional<core::Uuid> lot, parse_optional_uuid_arg("lot_id", line.lot_id));
        VELMORA_PY_TRY(Decimal expected, parse_decimal_arg("expected_quantity", line.expected_quantity));
        input.lines.push_back(
            core::CreateCycleCountLine{.sku = std::move(line.sku), .expected_quantity = expected, .lot_id = lot});
    }
    VELMORA_PY_TRY(core::CycleCount count, f.backend().warehouse()->create_cycle_count(input));
    // The result is made from the count the backend returned, not from the input, so it carries
    // the ids and times set there.
    return to_data(std::move(count));
}

// Has three outcomes: an error for a malformed id or a failed query, an empty value for an unknown
// id, and the converted count otherwise.
Outcome<std::optional<CycleCountData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid count_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::CycleCount> count, f.backend().warehouse()->get_cycle_count(count_id));
    // Not finding the count is a successful result without a value. Callers have to test for it,
    // since no error is raised on this path.
    if (!count) return std::optional<CycleCountData>();
    return std::optional<CycleCountData>(to_data(std::move(*count)));
}

// Filters and paging values are all optional and go to the backend as given, apart from the
// status, which is parsed first.
Outcome<std::vector<CycleCountData>> list(Facade& f, std::optional<std::int32_t> warehouse_id,
                                          std::optional<std::int32_t> location_id, std::optional<std::string> status,
                                          std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // Parsing before the query makes a misspelt status fail with a message; otherwise it could
    // pass for a filter that matches nothing.
    VELMORA_PY_TRY(std::optional<core::CycleCountStatus> parsed,
                   parse_optional_enum_arg(status, core::parse_cycle_count_status, "Invalid cycle count status"));
    // The cursor is left empty, so paging from Python works through limit and offset: limit 50
    // with offset 100 asks for the 101st to 150th match.
    VELMORA_PY_TRY(std::vector<core::CycleCount> counts,
                   f.backend().warehouse()->list_cycle_counts(core::CycleCountFilter{.warehouse_id = warehouse_id,
                                                                                     .location_id = location_id,
                                                                                     .status = parsed,
                                                                                     .cursor = std::nullopt,
                                                                                     .limit = limit,
                                                                                     .offset = offset}));
    std::vector<CycleCountData> out;
    out.reserve(counts.size());
    for (core::CycleCount& c : counts) out.push_back(to_data(std::move(c)));
    return out;
}

// Does not test the current status itself. Whether the count may start is decided in
// `start_cycle_count`, and a refusal comes back as its error.
Outcome<CycleCountData> start(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid count_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::CycleCount count, f.backend().warehouse()->start_cycle_count(count_id));
    return to_data(std::move(count));
}

// Converts all entries before the one backend call. If the third of five has a bad quantity, none
// of the five is passed on, and the caller can correct it and send the full list again.
Outcome<CycleCountData> record_counts(Facade& f, std::string id, std::vector<RecordCycleCountLineInputData> counts) {
    VELMORA_PY_TRY(core::Uuid count_id, parse_uuid_inline(id));
    std::vector<core::RecordCycleCountLine> entries;
    entries.reserve(counts.size());
    // As in `create`, the lot is parsed before the quantity, so an entry with both wrong reports
    // the lot.
    for (RecordCycleCountLineInputData& c : counts) {
        VELMORA_PY_TRY(std::optional<core::Uuid> lot, parse_optional_uuid_arg("lot_id", c.lot_id));
        VELMORA_PY_TRY(Decimal counted, parse_decimal_arg("counted_quantity", c.counted_quantity));
        entries.push_back(core::RecordCycleCountLine{.sku = std::move(c.sku), .counted_quantity = counted, .lot_id = lot});
    }
    VELMORA_PY_TRY(core::CycleCount count, f.backend().warehouse()->record_cycle_counts(count_id, entries));
    return to_data(std::move(count));
}

// The order of steps matters: store the completion, announce it, then convert the result.
Outcome<CycleCountData> complete(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid count_id, parse_uuid_inline(id));
    // A failure leaves the function here, so no event goes out for a count that was not completed.
    VELMORA_PY_TRY(core::CycleCount count, f.backend().warehouse()->complete_cycle_count(count_id));
    // Published under the state lock, once the completion is stored; a total beyond the
    // decimal range goes unannounced rather than failing what is already done.
    if (auto event = db::build_cycle_count_completed_event(count)) events::emit_event(f.events(), std::move(*event));
    // Must stay after the event is built: `to_data` takes the count's strings away, and an event
    // made later would read emptied fields.
    return to_data(std::move(count));
}

// Unlike `complete`, this publishes no event; the cancelled count is just returned.
Outcome<CycleCountData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid count_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::CycleCount count, f.backend().warehouse()->cancel_cycle_count(count_id));
    return to_data(std::move(count));
}

}  // namespace

// Binds the seven functions above to Python. Each `params` list must match its function's
// arguments after the facade, in number and order, and "=None" marks those that are
// `std::optional` in C++. The error texts end in a colon and a space so that the cause can follow
// them.
const ClassDef& cycle_counts_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("CycleCounts",
                               "Cycle count operations. Quantities are exchanged as exact decimal\n"
                               "strings; enums as snake_case strings; timestamps as RFC 3339 strings.")
            .method<&create>({.name = "create",
                              .params = {"warehouse_id", "lines", "location_id=None", "scheduled_date=None",
                                         "counted_by=None"},
                              .error = "Failed to create cycle count: ",
                              .doc = "Create a cycle count (draft) with its expected lines."})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get cycle count: ",
                           .doc = "Get a cycle count (with lines) by ID."})
            .method<&list>({.name = "list",
                            .params = {"warehouse_id=None", "location_id=None", "status=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list cycle counts: ",
                            .doc = "List cycle counts matching the filter."})
            .method<&start>({.name = "start",
                             .params = {"id"},
                             .error = "Failed to start cycle count: ",
                             .doc = "Start a draft cycle count (draft -> in_progress)."})
            .method<&record_counts>({.name = "record_counts",
                                     .params = {"id", "counts"},
                                     .error = "Failed to record cycle counts: ",
                                     .doc = "Record physical counts against an in-progress cycle count."})
            .method<&complete>({.name = "complete",
                                .params = {"id"},
                                .error = "Failed to complete cycle count: ",
                                .doc = "Complete an in-progress cycle count, applying variance adjustments."})
            .method<&cancel>({.name = "cancel",
                              .params = {"id"},
                              .error = "Failed to cancel cycle count: ",
                              .doc = "Cancel a draft or in-progress cycle count. No adjustments are applied."})
            .build();
    return def;
}

// Maps struct members to attribute names; changing a quoted name changes what Python code has to
// write. The status words in the help text repeat those from `cycle_count_status_text` and need
// updating along with them. Fields are registered with `field`, not the `field_rw` of the input
// classes, as this is a result and not something to edit and send back.
const ClassDef& cycle_count_class() {
    static const ClassDef def = ClassBuilder<CycleCountData>("CycleCount", "A cycle count with its lines.")
                                    .field<&CycleCountData::id>("id")
                                    .field<&CycleCountData::warehouse_id>("warehouse_id")
                                    .field<&CycleCountData::location_id>("location_id")
                                    .field<&CycleCountData::status>("status", "draft, in_progress, completed, cancelled")
                                    .field<&CycleCountData::scheduled_date>("scheduled_date", "RFC 3339 timestamp")
                                    .field<&CycleCountData::counted_by>("counted_by")
                                    .field<&CycleCountData::lines>("lines")
                                    .field<&CycleCountData::created_at>("created_at")
                                    .field<&CycleCountData::updated_at>("updated_at")
                                    .field<&CycleCountData::completed_at>("completed_at")
                                    .build();
    return def;
}

// The sign of the variance shows the direction: 10 expected and 8 counted gives -2, a shortage,
// while 12 counted gives 2, a surplus.
const ClassDef& cycle_count_line_class() {
    static const ClassDef def =
        ClassBuilder<CycleCountLineData>("CycleCountLine", "One line of a cycle count. Quantities are exact decimal strings.")
            .field<&CycleCountLineData::id>("id")
            .field<&CycleCountLineData::cycle_count_id>("cycle_count_id")
            .field<&CycleCountLineData::sku>("sku")
            .field<&CycleCountLineData::lot_id>("lot_id")
            .field<&CycleCountLineData::expected_quantity>("expected_quantity", kExactDecimal)
            .field<&CycleCountLineData::counted_quantity>("counted_quantity", kExactDecimal)
            .field<&CycleCountLineData::variance>("variance",
                                                  "Exact decimal string: counted_quantity - expected_quantity")
            .build();
    return def;
}

// The constructor names follow the argument order of `new_line_input`; both texts are strings, so
// swapping them would compile and mix up SKU and quantity. With `field_rw` the caller can still
// change a field after construction, and as parsing waits until `create`, the text held at that
// moment is the one that counts.
const ClassDef& cycle_count_line_input_class() {
    static const ClassDef def =
        ClassBuilder<CycleCountLineInputData>("CycleCountLineInput", "Input for an expected cycle count line.")
            .constructor<&new_line_input>({"sku", "expected_quantity", "lot_id=None"})
            .field_rw<&CycleCountLineInputData::sku>("sku")
            .field_rw<&CycleCountLineInputData::expected_quantity>("expected_quantity", kExactDecimal)
            .field_rw<&CycleCountLineInputData::lot_id>("lot_id")
            .build();
    return def;
}

// Follows the same pattern with `new_record_input`, so its constructor names must keep that
// function's order. A changed field takes effect at the next `record_counts` call that is given
// the object.
const ClassDef& record_cycle_count_line_input_class() {
    static const ClassDef def =
        ClassBuilder<RecordCycleCountLineInputData>("RecordCycleCountLineInput",
                                                    "Input for recording a physical count against a line.")
            .constructor<&new_record_input>({"sku", "counted_quantity", "lot_id=None"})
            .field_rw<&RecordCycleCountLineInputData::sku>("sku")
            .field_rw<&RecordCycleCountLineInputData::counted_quantity>("counted_quantity", kExactDecimal)
            .field_rw<&RecordCycleCountLineInputData::lot_id>("lot_id")
            .build();
    return def;
}

}  // namespace velmora::py::api
