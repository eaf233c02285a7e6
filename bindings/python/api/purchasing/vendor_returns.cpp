// The Python classes of vendor returns: `VendorReturns` with its seven methods, the snapshots
// `VendorReturn` and `VendorReturnItem` with their computed totals, and the input
// `VendorReturnItemInput`. Not the storage (db/repos/purchasing/vendor_returns).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/purchasing/vendor_return.hpp"
#include "db/backend.hpp"
#include "db/repos/purchasing/vendor_returns.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// One line of a vendor return as Python sees it. All fields are text and none can be None.
// line_total is not read from the item but computed during conversion.
struct VendorReturnItemData {
    std::string id;
    std::string vendor_return_id;
    std::string product_id;
    std::string sku;
    std::string quantity;
    std::string unit_cost;
    std::string line_total;
    std::string reason;
    static const ClassDef& py_class() { return vendor_return_item_class(); }
};

// A copy of a return with its lines inside, so Python needs no second call for the items.
// purchase_order_id, notes and processed_at can be None.
struct VendorReturnData {
    std::string id;
    std::string number;
    std::string supplier_id;
    std::optional<std::string> purchase_order_id;
    std::string status;
    std::string currency;
    std::vector<VendorReturnItemData> items;
    // Computed from the record on each conversion, so it matches the items held in this same
    // object.
    std::string total_credit;
    // Copied from the record and independent of total_credit, which is filled in whether or not
    // this flag is set.
    bool credit_generated = false;
    std::optional<std::string> notes;
    std::optional<std::string> processed_at;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return vendor_return_class(); }
};

// Holds the texts as given; create converts them when it is called.
struct VendorReturnItemInputData {
    std::string product_id;
    std::string quantity;
    std::string unit_cost;
    // The one optional text: None leaves the choice to the default of
    // core::CreateVendorReturnItem.
    std::optional<std::string> reason;
    static const ClassDef& py_class() { return vendor_return_item_input_class(); }
};

// Every method except is_supported requires this capability before it uses vendor_returns(); a new
// method has to do the same.
constexpr db::BackendCapability kCapability = db::BackendCapability::VendorReturns;

// Runs when Python constructs an input line. The parameters must keep the order of the names given
// to constructor<> in vendor_return_item_input_class, since three of them are plain strings and a
// swap would still compile.
VendorReturnItemInputData new_item_input(std::string product_id, std::string quantity, std::string unit_cost,
                                         std::optional<std::string> reason) {
    return VendorReturnItemInputData{.product_id = std::move(product_id),
                                     .quantity = std::move(quantity),
                                     .unit_cost = std::move(unit_cost),
                                     .reason = std::move(reason)};
}

// The totals are computed here, under the lock; a product or sum past the decimal range is the
// method's failure, not an end of the process.
core::Result<VendorReturnData> vendor_return_to_py(core::VendorReturn r) {
    // Taken before anything is moved out of the record, so the sum sees it whole. It comes first
    // also because a failure here makes the rest of the conversion pointless.
    auto total = core::vendor_return_total_credit(r);
    if (!total) return std::unexpected(std::move(total.error()));
    // items is left out of the initialisers and starts empty; the loop below fills it. The others
    // must stay in the order of the struct's fields, as C++20 demands. Moving number and notes
    // does not disturb r.items, which is still needed.
    VendorReturnData out{.id = uuid_text(r.id),
                         .number = std::move(r.number),
                         .supplier_id = uuid_text(r.supplier_id),
                         .purchase_order_id = uuid_text(r.purchase_order_id),
                         .status = std::string(core::vendor_return_status_text(r.status)),
                         .currency = std::string(r.currency.as_str()),
                         .total_credit = decimal_text(*total),
                         .credit_generated = r.credit_generated,
                         .notes = std::move(r.notes),
                         .processed_at = timestamp_to_rfc3339_text(r.processed_at),
                         .created_at = timestamp_to_rfc3339_text(r.created_at),
                         .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
    out.items.reserve(r.items.size());
    for (core::VendorReturnItem& i : r.items) {
        // Computed before sku is moved out of the item. A failure on any line drops the partly
        // filled result, so Python never gets a return with some lines absent.
        auto line = core::vendor_return_line_total(i);
        if (!line) return std::unexpected(std::move(line.error()));
        out.items.push_back(VendorReturnItemData{.id = uuid_text(i.id),
                                                 .vendor_return_id = uuid_text(i.vendor_return_id),
                                                 .product_id = uuid_text(i.product_id),
                                                 .sku = std::move(i.sku),
                                                 .quantity = decimal_text(i.quantity),
                                                 .unit_cost = decimal_text(i.unit_cost),
                                                 .line_total = decimal_text(*line),
                                                 .reason = std::string(core::vendor_return_reason_text(i.reason))});
    }
    return out;
}

// Shared ending of create, submit, process and cancel, each of which gets a single record from the
// storage. It passes on either failure, that of the storage call or that of the totals, and turns
// core::Result into the Outcome a Python method returns.
Outcome<VendorReturnData> to_py(core::Result<core::VendorReturn> r) {
    // A failed storage call leaves here, before any conversion is tried.
    VELMORA_PY_TRY(core::VendorReturn record, std::move(r));
    VELMORA_PY_TRY(VendorReturnData data, vendor_return_to_py(std::move(record)));
    return data;
}

// A query and not a guard: it gives False where the other methods would fail at their require
// check.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Converts one input line for create, stopping at the first bad text in the order product_id,
// quantity, unit_cost, reason. Only the form is checked here; no rule on the range of quantity or
// cost is applied.
Outcome<core::CreateVendorReturnItem> to_create_vendor_return_item(const VendorReturnItemInputData& in) {
    core::CreateVendorReturnItem item;
    VELMORA_PY_TRY(item.product_id, parse_uuid_arg("product_id", in.product_id));
    VELMORA_PY_TRY(item.quantity, parse_decimal_arg("quantity", in.quantity));
    VELMORA_PY_TRY(item.unit_cost, parse_decimal_arg("unit_cost", in.unit_cost));
    // Without a reason, item.reason is not touched and keeps the value it was constructed with.
    if (in.reason) {
        auto reason = core::parse_vendor_return_reason(*in.reason);
        // Repeats the text as the caller gave it: if "broken" is refused, the message reads
        // "Invalid vendor return reason: broken".
        if (!reason) return raise_value_error("Invalid vendor return reason: " + *in.reason);
        item.reason = *reason;
    }
    return item;
}

// Builds the complete request before the backend is asked for anything, so a bad argument is
// reported even where vendor returns are not supported, and nothing is written.
Outcome<VendorReturnData> create(Facade& f, std::string supplier_id, std::vector<VendorReturnItemInputData> items,
                                 std::optional<std::string> purchase_order_id, std::optional<std::string> currency,
                                 std::optional<std::string> notes) {
    core::CreateVendorReturn input{.notes = std::move(notes)};
    input.items.reserve(items.size());
    // Lines are converted before the other ids, so a bad line is reported ahead of a bad
    // supplier_id. The first bad line ends the call. An empty list passes through the loop and
    // reaches the storage as it is.
    for (const VendorReturnItemInputData& item : items) {
        VELMORA_PY_TRY(core::CreateVendorReturnItem line, to_create_vendor_return_item(item));
        input.items.push_back(std::move(line));
    }
    VELMORA_PY_TRY(input.supplier_id, parse_uuid_arg("supplier_id", supplier_id));
    // None means a return not tied to a purchase order, while text that is not a UUID is an error.
    VELMORA_PY_TRY(input.purchase_order_id, parse_optional_uuid_arg("purchase_order_id", purchase_order_id));
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    // Has to stand before vendor_returns() is used in the next statement.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    return to_py(f.backend().vendor_returns()->create_vendor_return(std::move(input)));
}

// Cannot end in to_py like the methods that change a return, because the storage answers with an
// optional record. The three cases are handled here instead: an error, no record, and a record to
// convert.
Outcome<std::optional<VendorReturnData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid return_id, parse_uuid_arg("vendor_return", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::VendorReturn> r, f.backend().vendor_returns()->get_vendor_return(return_id));
    // No matching return becomes None in Python and is not an exception.
    if (!r) return std::optional<VendorReturnData>();
    // Even a plain read can fail at this step, since the totals are computed during conversion.
    VELMORA_PY_TRY(VendorReturnData data, vendor_return_to_py(std::move(*r)));
    return std::optional<VendorReturnData>(std::move(data));
}

// All four arguments are optional, and those left at None stay empty in the filter. limit and
// offset go through as given, with no default set here.
Outcome<std::vector<VendorReturnData>> list(Facade& f, std::optional<std::string> supplier_id,
                                            std::optional<std::string> status, std::optional<std::uint32_t> limit,
                                            std::optional<std::uint32_t> offset) {
    core::VendorReturnFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    // The status is text from Python and has to be one that the core parser accepts. An unknown
    // one raises a ValueError instead of being ignored, as dropping it would silently widen the
    // list to every status.
    if (status) {
        auto parsed = core::parse_vendor_return_status(*status);
        if (!parsed) return raise_value_error("Invalid vendor return status: " + *status);
        filter.status = *parsed;
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::VendorReturn> rows, f.backend().vendor_returns()->list_vendor_returns(filter));
    std::vector<VendorReturnData> out;
    out.reserve(rows.size());
    for (core::VendorReturn& r : rows) {
        // One return whose totals cannot be computed fails the whole list; it is not skipped, so a
        // list that arrives is complete for its filter and page.
        VELMORA_PY_TRY(VendorReturnData data, vendor_return_to_py(std::move(r)));
        out.push_back(std::move(data));
    }
    return out;
}

// Makes no check of the current status itself: whether the return may be submitted is left to the
// storage, and a refusal comes back through to_py as this method's error.
Outcome<VendorReturnData> submit(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid return_id, parse_uuid_arg("vendor_return", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    return to_py(f.backend().vendor_returns()->submit_vendor_return(return_id));
}

// generate_credit only sets the return's flag: no vendor credit is written.
Outcome<VendorReturnData> process(Facade& f, std::string id, bool generate_credit) {
    // The id is parsed first, so a malformed one is reported before the capability is looked at
    // and before any change is made.
    VELMORA_PY_TRY(const core::Uuid return_id, parse_uuid_arg("vendor_return", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    return to_py(f.backend().vendor_returns()->process_vendor_return(return_id, generate_credit));
}

// Same steps as submit. The answer is the record that the storage call returns, with its totals
// computed afresh, so the caller need not fetch it again.
Outcome<VendorReturnData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid return_id, parse_uuid_arg("vendor_return", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    return to_py(f.backend().vendor_returns()->cancel_vendor_return(return_id));
}

}  // namespace

// Built once, on the first call. The params lists follow the C++ parameters after Facade&, and a
// change to one needs the other. generate_credit has no "=None", so process makes the caller
// choose. Each error prefix is followed by the failure's message.
const ClassDef& vendor_returns_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("VendorReturns",
                               "Vendor return operations. Money and quantities are exchanged as exact\n"
                               "decimal strings, timestamps as RFC 3339 strings, enums as snake_case.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the vendor-returns backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"supplier_id", "items", "purchase_order_id=None", "currency=None",
                                         "notes=None"},
                              .error = "Failed to create vendor return: ",
                              .doc = "Create a vendor return (draft). At least one item is required."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get vendor return: ",
                           .doc = "Get a vendor return by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "status=None", "limit=None", "offset=None"},
                            .error = "Failed to list vendor returns: ",
                            .doc = "List vendor returns, optionally filtered."})
            .method<&submit>({.name = "submit", .params = {"id"}, .error = "Failed to submit vendor return: ",
                              .doc = "Submit a draft vendor return to the supplier."})
            .method<&process>({.name = "process", .params = {"id", "generate_credit"},
                               .error = "Failed to process vendor return: ",
                               .doc = "Process a vendor return, optionally generating a vendor credit."})
            .method<&cancel>({.name = "cancel", .params = {"id"}, .error = "Failed to cancel vendor return: ",
                              .doc = "Cancel a vendor return."})
            .build();
    return def;
}

// Has no constructor, as these objects come from vendor_return_to_py. items is registered like the
// plain fields; its elements bring their own class through VendorReturnItemData::py_class. A new
// field needs the struct, the converter and this list.
const ClassDef& vendor_return_class() {
    static const ClassDef def = ClassBuilder<VendorReturnData>(
                                    "VendorReturn",
                                    "A return of goods to a supplier. Money values are exact decimal strings,\n"
                                    "timestamps RFC 3339 strings, enums snake_case strings.")
                                    .field<&VendorReturnData::id>("id")
                                    .field<&VendorReturnData::number>("number")
                                    .field<&VendorReturnData::supplier_id>("supplier_id")
                                    .field<&VendorReturnData::purchase_order_id>("purchase_order_id")
                                    .field<&VendorReturnData::status>("status")
                                    .field<&VendorReturnData::currency>("currency")
                                    .field<&VendorReturnData::items>("items")
                                    .field<&VendorReturnData::total_credit>("total_credit")
                                    .field<&VendorReturnData::credit_generated>("credit_generated")
                                    .field<&VendorReturnData::notes>("notes")
                                    .field<&VendorReturnData::processed_at>("processed_at")
                                    .field<&VendorReturnData::created_at>("created_at")
                                    .field<&VendorReturnData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The lines are results too, so they have no constructor. A line to be sent to create is a
// different class, VendorReturnItemInput, which lacks the id, sku and line_total shown here.
const ClassDef& vendor_return_item_class() {
    static const ClassDef def =
        ClassBuilder<VendorReturnItemData>("VendorReturnItem",
                                           "A single line on a vendor return. Money values are exact decimal strings.")
            .field<&VendorReturnItemData::id>("id")
            .field<&VendorReturnItemData::vendor_return_id>("vendor_return_id")
            .field<&VendorReturnItemData::product_id>("product_id")
            .field<&VendorReturnItemData::sku>("sku")
            .field<&VendorReturnItemData::quantity>("quantity")
            .field<&VendorReturnItemData::unit_cost>("unit_cost")
            .field<&VendorReturnItemData::line_total>("line_total")
            .field<&VendorReturnItemData::reason>("reason")
            .build();
    return def;
}

// The input side has a constructor and writable fields, so a line can be built and then corrected
// before create reads it. The reasons listed in the text must be kept in step with
// core::parse_vendor_return_reason, which decides what is accepted.
const ClassDef& vendor_return_item_input_class() {
    static const ClassDef def =
        ClassBuilder<VendorReturnItemInputData>(
            "VendorReturnItemInput",
            "A line on a create-vendor-return request. Quantities and money are exact\n"
            "decimal strings; `reason` is one of defective, overage, wrong_item, other.")
            .constructor<&new_item_input>({"product_id", "quantity", "unit_cost", "reason=None"})
            .field_rw<&VendorReturnItemInputData::product_id>("product_id")
            .field_rw<&VendorReturnItemInputData::quantity>("quantity")
            .field_rw<&VendorReturnItemInputData::unit_cost>("unit_cost")
            .field_rw<&VendorReturnItemInputData::reason>("reason")
            .build();
    return def;
}

}  // namespace velmora::py::api
