// The Python classes of backorders: `BackorderApi` with its seven methods, and the read-only
// data classes `Backorder` and `BackorderSummary`. Failures show the domain error's text
// without a prefix. Not the storage (db/repos/sales/backorders), whose allocation and per-SKU
// operations have no Python face.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/backorder.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/backorders.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A self-contained copy of one record in the types Python receives: ids and enums as texts,
// quantities as floats. It holds no reference to the repository's record, so later operations do
// not change it.
struct BackorderData {
    std::string id;
    std::string backorder_number;
    std::string order_id;
    std::string customer_id;
    std::string sku;
    double quantity_ordered = 0;
    double quantity_fulfilled = 0;
    double quantity_remaining = 0;
    std::string status;
    std::string priority;
    // A function rather than a stored reference, because backorder_class() is defined at the end
    // of the file and builds its definition on first use.
    static const ClassDef& py_class() { return backorder_class(); }
};

// The counts stay integers, while the total quantity becomes a float like the quantities of a
// single backorder.
struct BackorderSummaryData {
    std::int32_t total_backorders = 0;
    double total_quantity = 0;
    std::int32_t critical_count = 0;
    std::int32_t overdue_count = 0;
    static const ClassDef& py_class() { return backorder_summary_class(); }
};

// Shared by all seven method entries, so that they report errors alike; a new method should use it
// too.
constexpr const char* kNoPrefix = "";

// Copies from a const reference, so the source record stays usable. The decimals become doubles,
// which cannot hold values such as 0.1 exactly; do not feed these results back into exact
// arithmetic.
BackorderData to_data(const core::Backorder& b) {
    return BackorderData{.id = uuid_text(b.id),
                         .backorder_number = b.backorder_number,
                         .order_id = uuid_text(b.order_id),
                         .customer_id = uuid_text(b.customer_id),
                         .sku = b.sku,
                         .quantity_ordered = decimal_to_float(b.quantity_ordered),
                         .quantity_fulfilled = decimal_to_float(b.quantity_fulfilled),
                         .quantity_remaining = decimal_to_float(b.quantity_remaining),
                         .status = core::variant_name(b.status),
                         .priority = core::variant_name(b.priority)};
}

// Keeps the repository's order, and an empty input gives an empty list rather than an error.
std::vector<BackorderData> all_to_data(const std::vector<core::Backorder>& records) {
    std::vector<BackorderData> out;
    out.reserve(records.size());
    for (const core::Backorder& b : records) out.push_back(to_data(b));
    return out;
}

// An unrecognised text is no priority, not an error: the repository then gives normal.
std::optional<core::BackorderPriority> priority_from_request(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Folding the case lets "HIGH" match as "high". The comparison below therefore relies on
    // backorder_priority_text giving lower-case names. Surrounding spaces are not trimmed here.
    const std::string lower = core::to_lower(*text);
    // The levels are listed by hand, so a new enumerator is not accepted from Python until it is
    // added here.
    for (auto p : {core::BackorderPriority::Low, core::BackorderPriority::Normal, core::BackorderPriority::High,
                   core::BackorderPriority::Critical}) {
        if (lower == core::backorder_priority_text(p)) return p;
    }
    return std::nullopt;
}

// Converts the order id, the customer id and then the quantity. The first failure returns at once,
// so nothing is written unless all three are valid.
Outcome<BackorderData> create_backorder(Facade& f, std::string order_id, std::string customer_id, std::string sku,
                                        double quantity, std::optional<std::string> priority) {
    VELMORA_PY_TRY(core::Uuid order, parse_uuid_arg("order", order_id));
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    // Not a VELMORA_PY_TRY step, because this conversion has no failure: a misspelt level still
    // creates the backorder.
    const std::optional<core::BackorderPriority> level = priority_from_request(priority);
    // The same conversion as in fulfill_backorder, so an ordered and a fulfilled quantity given as
    // the same float become the same decimal.
    VELMORA_PY_TRY(Decimal qty, decimal_from_float_arg_stepwise("quantity", quantity));
    VELMORA_PY_TRY(core::Backorder b, f.backend().backorders()->create_backorder(core::CreateBackorderInput{
                                          .order_id = order,
                                          .customer_id = customer,
                                          .sku = std::move(sku),
                                          .quantity = qty,
                                          .priority = level}));
    return to_data(b);
}

// Has three results: a malformed id is an error, a well-formed id without a record gives an empty
// optional, and a match gives the converted record.
Outcome<std::optional<BackorderData>> get_backorder(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bid, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Backorder> b, f.backend().backorders()->get_backorder(bid));
    if (!b) return std::optional<BackorderData>();
    return std::optional<BackorderData>(to_data(*b));
}

// The empty braces pass a default filter, so the Python method offers no way to narrow the list.
Outcome<std::vector<BackorderData>> list_backorders(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Backorder> all, f.backend().backorders()->list_backorders({}));
    return all_to_data(all);
}

// The source type is fixed to Inventory, since the Python method has no argument for it. The
// quantity is converted here but not compared with what remains.
Outcome<BackorderData> fulfill_backorder(Facade& f, std::string id, double quantity) {
    VELMORA_PY_TRY(core::Uuid bid, parse_uuid_inline(id));
    VELMORA_PY_TRY(Decimal qty, decimal_from_float_arg_stepwise("quantity", quantity));
    VELMORA_PY_TRY(core::Backorder b, f.backend().backorders()->fulfill_backorder(core::FulfillBackorderInput{
                                          .backorder_id = bid,
                                          .quantity = qty,
                                          .source_type = core::FulfillmentSourceType::Inventory}));
    return to_data(b);
}

// Returns the record as the repository hands it back, so the caller sees the new status without a
// second read.
Outcome<BackorderData> cancel_backorder(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bid, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Backorder b, f.backend().backorders()->cancel_backorder(bid));
    return to_data(b);
}

Outcome<BackorderSummaryData> get_summary(Facade& f) {
    VELMORA_PY_TRY(core::BackorderSummary s, f.backend().backorders()->get_backorder_summary());
    return BackorderSummaryData{.total_backorders = s.total_backorders,
                                .total_quantity = decimal_to_float(s.total_quantity),
                                .critical_count = s.critical_count,
                                .overdue_count = s.overdue_count};
}

// Which backorders count as overdue is decided by the repository; this method passes no date or
// limit.
Outcome<std::vector<BackorderData>> get_overdue_backorders(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Backorder> all, f.backend().backorders()->get_overdue_backorders());
    return all_to_data(all);
}

}  // namespace

// The parameter names follow the order of the C++ arguments after the Facade. They must be changed
// together, because three neighbouring arguments are strings and a swap would still compile.
const ClassDef& backorder_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("BackorderApi")
            .method<&create_backorder>({.name = "create_backorder",
                                        .params = {"order_id", "customer_id", "sku", "quantity", "priority=None"},
                                        .error = kNoPrefix})
            .method<&get_backorder>({.name = "get_backorder", .params = {"id"}, .error = kNoPrefix})
            .method<&list_backorders>({.name = "list_backorders", .error = kNoPrefix})
            .method<&fulfill_backorder>(
                {.name = "fulfill_backorder", .params = {"id", "quantity"}, .error = kNoPrefix})
            .method<&cancel_backorder>({.name = "cancel_backorder", .params = {"id"}, .error = kNoPrefix})
            .method<&get_summary>({.name = "get_summary", .error = kNoPrefix})
            .method<&get_overdue_backorders>({.name = "get_overdue_backorders", .error = kNoPrefix})
            .build();
    return def;
}

// The attribute names are separate strings, so renaming a C++ member leaves the Python name as it
// is. Every entry uses field and not field_rw, which keeps the class read-only.
const ClassDef& backorder_class() {
    static const ClassDef def = ClassBuilder<BackorderData>("Backorder")
                                    .field<&BackorderData::id>("id")
                                    .field<&BackorderData::backorder_number>("backorder_number")
                                    .field<&BackorderData::order_id>("order_id")
                                    .field<&BackorderData::customer_id>("customer_id")
                                    .field<&BackorderData::sku>("sku")
                                    .field<&BackorderData::quantity_ordered>("quantity_ordered")
                                    .field<&BackorderData::quantity_fulfilled>("quantity_fulfilled")
                                    .field<&BackorderData::quantity_remaining>("quantity_remaining")
                                    .field<&BackorderData::status>("status")
                                    .field<&BackorderData::priority>("priority")
                                    .build();
    return def;
}

// No constructor is registered here; Python code obtains this object from get_summary.
const ClassDef& backorder_summary_class() {
    static const ClassDef def = ClassBuilder<BackorderSummaryData>("BackorderSummary")
                                    .field<&BackorderSummaryData::total_backorders>("total_backorders")
                                    .field<&BackorderSummaryData::total_quantity>("total_quantity")
                                    .field<&BackorderSummaryData::critical_count>("critical_count")
                                    .field<&BackorderSummaryData::overdue_count>("overdue_count")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
