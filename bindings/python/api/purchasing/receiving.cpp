// The Python classes of receiving: `ReceivingApi` with its five methods and the snapshots
// `Receipt` and `ReceiptLine`, which show enumerations by their CamelCase names. Not the storage
// (db/repos/purchasing/receiving), whose workflow, put-aways and batches have no Python method.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/purchasing/receiving.hpp"
#include "db/backend.hpp"
#include "db/repos/purchasing/receiving.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// What Python receives for a receipt: a detached copy made by receipt_to_py, so it does not follow
// later changes to the stored row. Ids and the timestamp are text, and only reference_id and
// supplier_id can be None.
struct ReceiptData {
    std::string id;
    std::string receipt_number;
    std::string receipt_type;
    std::string status;
    std::optional<std::string> reference_id;
    std::optional<std::string> supplier_id;
    std::string warehouse_id;
    std::string created_at;
    // The definition comes from a function that is declared ahead of this struct and defined at
    // the end, because its builder needs the complete struct and its member pointers.
    static const ClassDef& py_class() { return receipt_class(); }
};

// Quantities and cost are doubles here, so they can carry binary rounding: a decimal 0.1 has no
// exact double. Callers should compare with a tolerance, not for equality. Only unit_cost can be
// None.
struct ReceiptLineData {
    std::string id;
    std::string receipt_id;
    std::string sku;
    double expected_quantity = 0.0;
    double received_quantity = 0.0;
    std::optional<double> unit_cost;
    std::string status;
    static const ClassDef& py_class() { return receipt_line_class(); }
};

// Takes the receipt by value so that receipt_number can be moved out instead of copied. The
// initialisers must stay in the order of the struct's fields, as C++20 demands. The integer
// warehouse id becomes text, so 7 is shown as "7", the form create_receipt takes.
ReceiptData receipt_to_py(core::Receipt r) {
    return ReceiptData{.id = uuid_text(r.id),
                       .receipt_number = std::move(r.receipt_number),
                       .receipt_type = core::variant_name(r.receipt_type),
                       .status = core::variant_name(r.status),
                       .reference_id = uuid_text(r.reference_id),
                       .supplier_id = uuid_text(r.supplier_id),
                       .warehouse_id = std::to_string(r.warehouse_id),
                       .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// The one place where the storage's decimals become doubles; every line that get_receipt_items
// returns passes through it.
ReceiptLineData line_to_py(core::ReceiptItem i) {
    return ReceiptLineData{.id = uuid_text(i.id),
                           .receipt_id = uuid_text(i.receipt_id),
                           .sku = std::move(i.sku),
                           .expected_quantity = decimal_to_float(i.expected_quantity),
                           .received_quantity = decimal_to_float(i.received_quantity),
                           .unit_cost = decimal_to_float(i.unit_cost),
                           .status = core::variant_name(i.status)};
}

// A supplier id that is not a UUID is dropped, not refused: the receipt is made without one.
Outcome<ReceiptData> create_receipt(Facade& f, std::string warehouse_id, std::optional<std::string> supplier_id) {
    // Parsed before the backend is reached: text that is not a 32-bit integer ends the call here
    // and no receipt is made.
    VELMORA_PY_TRY(const std::int32_t warehouse, parse_int32_text_arg(warehouse_id, "Invalid warehouse ID"));
    // Receipts made from Python are of type PurchaseOrder: the method takes no type argument and
    // sets no reference_id.
    core::CreateReceipt input{.receipt_type = core::ReceiptType::PurchaseOrder, .warehouse_id = warehouse};
    if (supplier_id) {
        // The result is tested by hand instead of going through VELMORA_PY_TRY, which would end
        // the call on a bad text.
        if (auto parsed = core::Uuid::parse(*supplier_id)) input.supplier_id = *parsed;
    }
    VELMORA_PY_TRY(core::Receipt r, f.backend().receiving()->create_receipt(std::move(input)));
    return receipt_to_py(std::move(r));
}

Outcome<std::optional<ReceiptData>> get_receipt(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid receipt_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Receipt> r, f.backend().receiving()->get_receipt(receipt_id));
    // No matching receipt is a success without a value, not an error, so Python gets None.
    if (!r) return std::optional<ReceiptData>();
    return std::optional<ReceiptData>(receipt_to_py(std::move(*r)));
}

Outcome<std::vector<ReceiptData>> list_receipts(Facade& f) {
    // The empty braces pass a default filter, as the Python method has no arguments to narrow or
    // page the list.
    VELMORA_PY_TRY(std::vector<core::Receipt> rows, f.backend().receiving()->list_receipts({}));
    std::vector<ReceiptData> out;
    out.reserve(rows.size());
    // The reference is not const so that each row can be moved from; rows must not be read after
    // this loop.
    for (core::Receipt& r : rows) out.push_back(receipt_to_py(std::move(r)));
    return out;
}

Outcome<std::vector<ReceiptLineData>> get_receipt_items(Facade& f, std::string receipt_id) {
    VELMORA_PY_TRY(const core::Uuid id, parse_uuid_inline(receipt_id));
    VELMORA_PY_TRY(std::vector<core::ReceiptItem> rows, f.backend().receiving()->get_receipt_items(id));
    std::vector<ReceiptLineData> out;
    out.reserve(rows.size());
    for (core::ReceiptItem& i : rows) out.push_back(line_to_py(std::move(i)));
    return out;
}

// The answer is built from the receipt that the storage call itself returns, with no second read.
Outcome<ReceiptData> complete_receiving(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid receipt_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Receipt r, f.backend().receiving()->complete_receiving(receipt_id));
    return receipt_to_py(std::move(r));
}

}  // namespace

// Errors carry the message alone: the methods have no prefix.
const ClassDef& receiving_api_class() {
    // Built on the first call and then reused; C++ makes the initialisation of a local static
    // thread-safe. Each params list names the C++ parameters after Facade& in their order, so a
    // changed signature must be changed here too.
    static const ClassDef def =
        ClassBuilder<ApiState>("ReceivingApi")
            .method<&create_receipt>({.name = "create_receipt", .params = {"warehouse_id", "supplier_id=None"}, .error = ""})
            .method<&get_receipt>({.name = "get_receipt", .params = {"id"}, .error = ""})
            .method<&list_receipts>({.name = "list_receipts", .error = ""})
            .method<&get_receipt_items>({.name = "get_receipt_items", .params = {"receipt_id"}, .error = ""})
            .method<&complete_receiving>({.name = "complete_receiving", .params = {"id"}, .error = ""})
            .build();
    return def;
}

// A new field needs three edits: the struct, receipt_to_py and this list. One left out here still
// compiles but is not visible from Python.
const ClassDef& receipt_class() {
    static const ClassDef def = ClassBuilder<ReceiptData>("Receipt")
                                    .field<&ReceiptData::id>("id")
                                    .field<&ReceiptData::receipt_number>("receipt_number")
                                    .field<&ReceiptData::receipt_type>("receipt_type")
                                    .field<&ReceiptData::status>("status")
                                    .field<&ReceiptData::reference_id>("reference_id")
                                    .field<&ReceiptData::supplier_id>("supplier_id")
                                    .field<&ReceiptData::warehouse_id>("warehouse_id")
                                    .field<&ReceiptData::created_at>("created_at")
                                    .build();
    return def;
}

const ClassDef& receipt_line_class() {
    static const ClassDef def = ClassBuilder<ReceiptLineData>("ReceiptLine")
                                    .field<&ReceiptLineData::id>("id")
                                    .field<&ReceiptLineData::receipt_id>("receipt_id")
                                    .field<&ReceiptLineData::sku>("sku")
                                    .field<&ReceiptLineData::expected_quantity>("expected_quantity")
                                    .field<&ReceiptLineData::received_quantity>("received_quantity")
                                    .field<&ReceiptLineData::unit_cost>("unit_cost")
                                    .field<&ReceiptLineData::status>("status")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
