// The Python classes of stock snapshots: the input class `CaptureStockLineInput`, the data
// classes `StockSnapshotLine` and `StockSnapshot`, and `StockSnapshots` with its six methods,
// declared over the shared frame. Not the storage (db/repos/inventory/stock_snapshots).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/stock_snapshot.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/stock_snapshots.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Every attribute is text as the caller gave it; only `capture` converts them.
struct CaptureStockLineInputData {
    // Has to read as a UUID by the time capture runs; a wrong value can sit here unnoticed until
    // then.
    std::string product_id;
    std::string sku;
    // Text, so that a quantity such as 0.1 reaches the decimal parser as written and not as the
    // nearest double.
    std::string quantity_on_hand;
    std::string quantity_available;
    std::optional<std::string> location;
    static const ClassDef& py_class() { return capture_stock_line_input_class(); }
};

// Output counterpart of CaptureStockLineInputData, with the line's own id and that of its snapshot
// added. Quantities are text made from the stored decimals, so they avoid the rounding that the
// double fields of StockLevel are open to.
struct StockSnapshotLineData {
    std::string id;
    std::string stock_snapshot_id;
    std::string product_id;
    std::string sku;
    std::string quantity_on_hand;
    std::string quantity_available;
    std::optional<std::string> location;
    static const ClassDef& py_class() { return stock_snapshot_line_class(); }
};

// Owns its lines, so a snapshot in Python stays complete without further backend calls. total_skus
// and total_units come from the stored record and are not recounted from `lines` here.
struct StockSnapshotData {
    std::string id;
    std::optional<std::string> label;
    std::int64_t total_skus = 0;
    std::string total_units;
    std::vector<StockSnapshotLineData> lines;
    std::string captured_at;
    static const ClassDef& py_class() { return stock_snapshot_class(); }
};

// The one capability behind this whole class: is_supported asks about it, and each method that
// uses the snapshot repository requires it first.
constexpr db::BackendCapability kCapability = db::BackendCapability::StockSnapshots;

// Converts a snapshot with all its lines. It is taken by value because the label and the lines'
// strings are moved out, so a caller must not use the snapshot it moved in.
StockSnapshotData to_data(core::StockSnapshot s) {
    StockSnapshotData out{.id = uuid_text(s.id),
                          .label = std::move(s.label),
                          .total_skus = s.total_skus,
                          .total_units = decimal_text(s.total_units),
                          .lines = {},
                          .captured_at = timestamp_to_rfc3339_text(s.captured_at)};
    out.lines.reserve(s.lines.size());
    // A non-const reference, since sku and location are moved from each line; ids and quantities
    // are turned into new text instead. Line order is kept.
    for (core::StockSnapshotLine& l : s.lines) {
        out.lines.push_back(StockSnapshotLineData{.id = uuid_text(l.id),
                                                  .stock_snapshot_id = uuid_text(l.stock_snapshot_id),
                                                  .product_id = uuid_text(l.product_id),
                                                  .sku = std::move(l.sku),
                                                  .quantity_on_hand = decimal_text(l.quantity_on_hand),
                                                  .quantity_available = decimal_text(l.quantity_available),
                                                  .location = std::move(l.location)});
    }
    return out;
}

// Constructor behind the Python class. It returns the plain struct, not an Outcome, and checks
// nothing, so a line with quantity "abc" can be built and fails only when capture parses it.
CaptureStockLineInputData new_capture_line(std::string product_id, std::string sku, std::string quantity_on_hand,
                                           std::string quantity_available, std::optional<std::string> location) {
    return CaptureStockLineInputData{.product_id = std::move(product_id),
                                     .sku = std::move(sku),
                                     .quantity_on_hand = std::move(quantity_on_hand),
                                     .quantity_available = std::move(quantity_available),
                                     .location = std::move(location)};
}

// Answers with a bool where the other methods fail through require, so a caller can test for the
// feature before using it.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Converts every line before touching the backend, which makes the call all or nothing on bad
// input: if the third of five lines does not parse, nothing is stored. An empty list is not
// refused here and goes on to the repository.
Outcome<StockSnapshotData> capture(Facade& f, std::vector<CaptureStockLineInputData> lines,
                                   std::optional<std::string> label) {
    core::CaptureStockSnapshot input{.label = std::move(label), .lines = {}};
    input.lines.reserve(lines.size());
    for (CaptureStockLineInputData& line : lines) {
        // The three fields are parsed in this order and the first bad one ends the call. A line
        // with both a bad product_id and a bad quantity_on_hand is reported for product_id; the
        // name passed along says which argument it was.
        VELMORA_PY_TRY(core::Uuid product_id, parse_uuid_arg("product_id", line.product_id));
        VELMORA_PY_TRY(Decimal on_hand, parse_decimal_arg("quantity_on_hand", line.quantity_on_hand));
        VELMORA_PY_TRY(Decimal available, parse_decimal_arg("quantity_available", line.quantity_available));
        // `lines` is this function's own copy, so sku and location can be moved out of it. The two
        // quantities are not compared with each other, and an omitted location stays empty.
        input.lines.push_back(core::CaptureStockLine{.product_id = product_id,
                                                     .sku = std::move(line.sku),
                                                     .quantity_on_hand = on_hand,
                                                     .quantity_available = available,
                                                     .location = std::move(line.location)});
    }
    // Comes after the parsing, so on a backend without snapshots a malformed line is reported
    // first. It must stay ahead of stock_snapshots(), which is used only once the capability is
    // confirmed.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::StockSnapshot snapshot, f.backend().stock_snapshots()->capture(input));
    return to_data(std::move(snapshot));
}

// Three outcomes: a malformed id or a backend without the capability fails, an unknown id gives
// None, and a match gives the snapshot with its lines. As in capture, the argument is checked
// before the capability.
Outcome<std::optional<StockSnapshotData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid snapshot_id, parse_uuid_arg("stock snapshot", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::StockSnapshot> snapshot, f.backend().stock_snapshots()->get(snapshot_id));
    if (!snapshot) return std::optional<StockSnapshotData>();
    return std::optional<StockSnapshotData>(to_data(std::move(*snapshot)));
}

// Having no snapshots yet is not an error: the optional is empty and Python gets None. A backend
// without the capability does fail, so the two cases can be told apart.
Outcome<std::optional<StockSnapshotData>> latest(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::StockSnapshot> snapshot, f.backend().stock_snapshots()->latest());
    if (!snapshot) return std::optional<StockSnapshotData>();
    return std::optional<StockSnapshotData>(to_data(std::move(*snapshot)));
}

// limit and offset are unsigned, so a negative number has no valid form here. None is passed on as
// an empty optional; no default page size is set at this level. Each entry goes through to_data,
// just like a single snapshot.
Outcome<std::vector<StockSnapshotData>> list(Facade& f, std::optional<std::uint32_t> limit,
                                             std::optional<std::uint32_t> offset) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::StockSnapshot> snapshots, f.backend().stock_snapshots()->list(limit, offset));
    std::vector<StockSnapshotData> out;
    out.reserve(snapshots.size());
    for (core::StockSnapshot& s : snapshots) out.push_back(to_data(std::move(s)));
    return out;
}

// The C++ name is longer because `delete` is a keyword; Python sees the method as `delete`.
// Success returns nothing.
Outcome<void> delete_snapshot(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid snapshot_id, parse_uuid_arg("stock snapshot", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().stock_snapshots()->delete_snapshot(snapshot_id));
    return {};
}

}  // namespace

// The one class in these bindings files that registers a constructor and uses field_rw, because
// Python code builds its objects and may change them before calling capture. The constructor names
// must keep the order of new_capture_line's parameters: four of the five are strings, so a swap
// would still compile and mix up values.
const ClassDef& capture_stock_line_input_class() {
    static const ClassDef def =
        ClassBuilder<CaptureStockLineInputData>("CaptureStockLineInput",
                                                "A line on a capture-stock-snapshot request. Quantities are exact decimal\n"
                                                "strings.")
            .constructor<&new_capture_line>(
                {"product_id", "sku", "quantity_on_hand", "quantity_available", "location=None"})
            .field_rw<&CaptureStockLineInputData::product_id>("product_id")
            .field_rw<&CaptureStockLineInputData::sku>("sku")
            .field_rw<&CaptureStockLineInputData::quantity_on_hand>("quantity_on_hand")
            .field_rw<&CaptureStockLineInputData::quantity_available>("quantity_available")
            .field_rw<&CaptureStockLineInputData::location>("location")
            .build();
    return def;
}

// No constructor is registered: lines reach Python inside a StockSnapshot. To capture similar data
// again, a caller has to build CaptureStockLineInput objects from these values.
const ClassDef& stock_snapshot_line_class() {
    static const ClassDef def =
        ClassBuilder<StockSnapshotLineData>("StockSnapshotLine",
                                            "A single per-SKU line within a stock snapshot. Quantities are exact decimal\n"
                                            "strings.")
            .field<&StockSnapshotLineData::id>("id")
            .field<&StockSnapshotLineData::stock_snapshot_id>("stock_snapshot_id")
            .field<&StockSnapshotLineData::product_id>("product_id")
            .field<&StockSnapshotLineData::sku>("sku")
            .field<&StockSnapshotLineData::quantity_on_hand>("quantity_on_hand")
            .field<&StockSnapshotLineData::quantity_available>("quantity_available")
            .field<&StockSnapshotLineData::location>("location")
            .build();
    return def;
}

// The `lines` attribute holds StockSnapshotLineData values, whose own py_class leads to the
// StockSnapshotLine definition, so the two classes have to be kept in step.
const ClassDef& stock_snapshot_class() {
    static const ClassDef def =
        ClassBuilder<StockSnapshotData>("StockSnapshot",
                                        "A point-in-time inventory snapshot. Quantities are exact decimal strings,\n"
                                        "timestamps RFC3339.")
            .field<&StockSnapshotData::id>("id")
            .field<&StockSnapshotData::label>("label")
            .field<&StockSnapshotData::total_skus>("total_skus")
            .field<&StockSnapshotData::total_units>("total_units")
            .field<&StockSnapshotData::lines>("lines")
            .field<&StockSnapshotData::captured_at>("captured_at")
            .build();
    return def;
}

// is_supported has no `.error` since it returns a plain bool. The other methods each name their
// operation in the prefix, so a missing capability reads differently for capture than for list.
const ClassDef& stock_snapshots_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("StockSnapshots", "Stock snapshot operations.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the stock-snapshots backend is available on this engine build."})
            .method<&capture>({.name = "capture",
                               .params = {"lines", "label=None"},
                               .error = "Failed to capture stock snapshot: ",
                               .doc = "Capture a new snapshot; totals are computed from the supplied lines."})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get stock snapshot: ",
                           .doc = "Get a snapshot by ID."})
            .method<&latest>({.name = "latest",
                              .error = "Failed to get latest stock snapshot: ",
                              .doc = "Most recent snapshot, if any."})
            .method<&list>({.name = "list",
                            .params = {"limit=None", "offset=None"},
                            .error = "Failed to list stock snapshots: ",
                            .doc = "List snapshots, newest first."})
            .method<&delete_snapshot>({.name = "delete",
                                       .params = {"id"},
                                       .error = "Failed to delete stock snapshot: ",
                                       .doc = "Delete a snapshot."})
            .build();
    return def;
}

}  // namespace velmora::py::api
