// The Python classes of supplier SKUs: `SupplierSkus` with its seven methods, the data class
// `SupplierSku` and the input `SupplierSkuBulkItemInput`, declared over the shared frame. Not
// the storage (db/repos/purchasing/supplier_skus).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/purchasing/supplier_sku.hpp"
#include "db/backend.hpp"
#include "db/repos/purchasing/supplier_skus.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A copied-out supplier SKU as Python sees it. unit_cost and min_order_qty are decimal text, so no
// amount passes through a double on its way out. These two and lead_time_days are the fields that
// can be None.
struct SupplierSkuData {
    std::string id;
    std::string product_id;
    std::string supplier_id;
    std::string sku;
    std::optional<std::string> unit_cost;
    std::string currency;
    std::optional<std::string> min_order_qty;
    std::optional<std::int32_t> lead_time_days;
    bool is_preferred = false;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return supplier_sku_class(); }
};

// Holds exactly what it was given; bulk_upsert reads the texts when it is called.
struct SupplierSkuBulkItemInputData {
    std::string product_id;
    std::string sku;
    // None means that the item carries no cost. An empty string is not None: it is handed to the
    // decimal parser like any other text.
    std::optional<std::string> unit_cost;
    static const ClassDef& py_class() { return supplier_sku_bulk_item_input_class(); }
};

// Names the one capability that is_supported reports and that get, list and remove require before
// they touch supplier_skus(). The other three methods do not use it: they hand the whole backend
// to a db:: function.
constexpr db::BackendCapability kCapability = db::BackendCapability::SupplierSkus;

// Runs when Python constructs the input object. Its parameters must keep the order of the name
// list given to constructor<> in supplier_sku_bulk_item_input_class. Nothing is checked here, so a
// malformed product_id is accepted until the item is used.
SupplierSkuBulkItemInputData new_bulk_item_input(std::string product_id, std::string sku,
                                                 std::optional<std::string> unit_cost) {
    return SupplierSkuBulkItemInputData{
        .product_id = std::move(product_id), .sku = std::move(sku), .unit_cost = std::move(unit_cost)};
}

// Every method that returns a record ends here, so create, get, update and list show the same
// formats. The record is taken by value to let sku be moved out, while the currency code is copied
// into its own string because the record is gone once the function returns.
SupplierSkuData supplier_sku_to_py(core::SupplierSku s) {
    return SupplierSkuData{.id = uuid_text(s.id),
                           .product_id = uuid_text(s.product_id),
                           .supplier_id = uuid_text(s.supplier_id),
                           .sku = std::move(s.sku),
                           .unit_cost = decimal_text(s.unit_cost),
                           .currency = std::string(s.currency.as_str()),
                           .min_order_qty = decimal_text(s.min_order_qty),
                           .lead_time_days = s.lead_time_days,
                           .is_preferred = s.is_preferred,
                           .created_at = timestamp_to_rfc3339_text(s.created_at),
                           .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// Keeps three outcomes apart: None gives a success with no value, good text gives a success with a
// decimal, and bad text gives an error that uses the label. For example, None for unit_cost leaves
// the cost unset, while "abc" ends the calling method.
Outcome<std::optional<Decimal>> optional_decimal(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return std::optional<Decimal>();
    VELMORA_PY_TRY(Decimal d, parse_decimal_arg(label, *text));
    return std::optional<Decimal>(d);
}

// Answers with a plain bool and never raises for a missing capability, so a caller can ask before
// using the methods that would fail without it.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Converts all texts first and writes last, so an argument that cannot be parsed leaves the
// storage untouched. The checks run in the order of the lines, and the first failure is the one
// reported: with a bad product_id and a bad unit_cost, the caller hears about the product.
Outcome<SupplierSkuData> create(Facade& f, std::string product_id, std::string supplier_id, std::string sku,
                                std::optional<std::string> unit_cost, std::optional<std::string> currency,
                                std::optional<std::string> min_order_qty, std::optional<std::int32_t> lead_time_days) {
    // Only the values that need no parsing are set here; the rest are filled in one by one below.
    // sku is moved from at this point and must not be used later in the function.
    core::CreateSupplierSku input{.sku = std::move(sku), .lead_time_days = lead_time_days};
    VELMORA_PY_TRY(input.product_id, parse_uuid_arg("product", product_id));
    VELMORA_PY_TRY(input.supplier_id, parse_uuid_arg("supplier", supplier_id));
    VELMORA_PY_TRY(input.unit_cost, optional_decimal("unit_cost", unit_cost));
    // A missing currency is passed on as missing; no default is chosen in this function.
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(input.min_order_qty, optional_decimal("min_order_qty", min_order_qty));
    VELMORA_PY_TRY(core::SupplierSku s, db::create_supplier_sku(f.backend(), input));
    return supplier_sku_to_py(std::move(s));
}

// The id is parsed before the capability is checked, so a malformed id is reported even on a
// backend without supplier SKUs.
Outcome<std::optional<SupplierSkuData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid sku_id, parse_uuid_arg("supplier SKU", id));
    // Must come before supplier_skus() is used: it turns an unsupported backend into this method's
    // error.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::SupplierSku> s, f.backend().supplier_skus()->get(sku_id));
    // No matching record gives None in Python, not an exception; errors are kept for bad ids and
    // failed reads.
    if (!s) return std::optional<SupplierSkuData>();
    return std::optional<SupplierSkuData>(supplier_sku_to_py(std::move(*s)));
}

// A partial change: each argument left at None stays empty in the input. An omitted argument and
// an explicit None arrive here alike, so None cannot be used to ask for a stored value to be
// cleared.
Outcome<SupplierSkuData> update(Facade& f, std::string id, std::optional<std::string> sku,
                                std::optional<std::string> unit_cost, std::optional<std::string> currency,
                                std::optional<std::string> min_order_qty, std::optional<std::int32_t> lead_time_days,
                                std::optional<bool> is_preferred) {
    core::UpdateSupplierSku input{.sku = std::move(sku), .lead_time_days = lead_time_days, .is_preferred = is_preferred};
    // The id is kept apart from the input, which holds only the changes, and is passed to the
    // storage as its own argument.
    VELMORA_PY_TRY(core::Uuid sku_id, parse_uuid_arg("supplier SKU", id));
    VELMORA_PY_TRY(input.unit_cost, optional_decimal("unit_cost", unit_cost));
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(input.min_order_qty, optional_decimal("min_order_qty", min_order_qty));
    VELMORA_PY_TRY(core::SupplierSku s, db::update_supplier_sku(f.backend(), sku_id, input));
    return supplier_sku_to_py(std::move(s));
}

// The filters and the paging are all optional. limit and offset are passed through as given, with
// no default or upper bound set here; being unsigned, they cannot hold a negative number.
Outcome<std::vector<SupplierSkuData>> list(Facade& f, std::optional<std::string> supplier_id,
                                           std::optional<std::string> product_id, std::optional<std::uint32_t> limit,
                                           std::optional<std::uint32_t> offset) {
    core::SupplierSkuFilter filter{.limit = limit, .offset = offset};
    // A malformed filter id is an error, not an ignored filter; otherwise a typing mistake would
    // quietly return the records of all suppliers.
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    VELMORA_PY_TRY(filter.product_id, parse_optional_uuid_arg("product_id", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::SupplierSku> rows, f.backend().supplier_skus()->list(filter));
    std::vector<SupplierSkuData> out;
    out.reserve(rows.size());
    // Moves each row into its converter, so rows is spent after the loop. The order of the
    // storage's answer is kept.
    for (core::SupplierSku& s : rows) out.push_back(supplier_sku_to_py(std::move(s)));
    return out;
}

// Named remove because delete is a C++ keyword; Python sees it as "delete". Success carries no
// value, and no check for the record's existence is made here.
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid sku_id, parse_uuid_arg("supplier SKU", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().supplier_skus()->delete_supplier_sku(sku_id));
    return {};
}

// Every item is parsed before anything is written: one bad text refuses the whole call.
Outcome<std::uint64_t> bulk_upsert(Facade& f, std::string supplier_id, std::vector<SupplierSkuBulkItemInputData> items) {
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_arg("supplier", supplier_id));
    std::vector<core::SupplierSkuBulkItem> parsed;
    parsed.reserve(items.size());
    for (SupplierSkuBulkItemInputData& item : items) {
        // items was passed by value, so its texts belong to this call and sku can be moved out.
        // product_id and unit_cost are only read, as they are converted.
        core::SupplierSkuBulkItem out{.sku = std::move(item.sku)};
        // A failure here leaves the function at once and discards parsed. With three items and a
        // bad id in the second, the third is not looked at and the first is not written.
        VELMORA_PY_TRY(out.product_id, parse_uuid_arg("product", item.product_id));
        VELMORA_PY_TRY(out.unit_cost, optional_decimal("unit_cost", item.unit_cost));
        parsed.push_back(std::move(out));
    }
    // The one write of the method: the whole list goes over in a single call, together with the
    // supplier that applies to all items. The count returned is the storage's, not items.size().
    VELMORA_PY_TRY(const std::uint64_t n, db::bulk_upsert_supplier_skus(f.backend(), supplier, parsed));
    return n;
}

}  // namespace

// Each error prefix ends in a colon and a space because the failure's message follows it.
// is_supported has none, as it returns a bool and not an Outcome. The params lists must follow the
// C++ parameters after Facade&, and a "=None" entry needs an optional parameter behind it.
const ClassDef& supplier_skus_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("SupplierSkus", "Supplier SKU operations. Money is exchanged as exact decimal strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the supplier-SKUs backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"product_id", "supplier_id", "sku", "unit_cost=None", "currency=None",
                                         "min_order_qty=None", "lead_time_days=None"},
                              .error = "Failed to create supplier SKU: ",
                              .doc = "Create a supplier SKU."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get supplier SKU: ",
                           .doc = "Get a supplier SKU by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "sku=None", "unit_cost=None", "currency=None", "min_order_qty=None",
                                         "lead_time_days=None", "is_preferred=None"},
                              .error = "Failed to update supplier SKU: ",
                              .doc = "Update a supplier SKU (partial)."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "product_id=None", "limit=None", "offset=None"},
                            .error = "Failed to list supplier SKUs: ",
                            .doc = "List supplier SKUs matching the filter."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete supplier SKU: ",
                              .doc = "Delete a supplier SKU."})
            .method<&bulk_upsert>({.name = "bulk_upsert",
                                   .params = {"supplier_id", "items"},
                                   .error = "Failed to bulk upsert supplier SKUs: ",
                                   .doc = "Bulk upsert supplier SKUs for a supplier, keyed by internal product.\n"
                                          "Returns the number of records upserted."})
            .build();
    return def;
}

// Registers no constructor and uses field, not field_rw: these objects are results that come from
// supplier_sku_to_py. A new field has to be added there, in the struct and in this list.
const ClassDef& supplier_sku_class() {
    static const ClassDef def =
        ClassBuilder<SupplierSkuData>("SupplierSku",
                                      "A supplier-specific SKU and optional unit-cost override for a product.\n"
                                      "Money values are exact decimal strings.")
            .field<&SupplierSkuData::id>("id")
            .field<&SupplierSkuData::product_id>("product_id")
            .field<&SupplierSkuData::supplier_id>("supplier_id")
            .field<&SupplierSkuData::sku>("sku")
            .field<&SupplierSkuData::unit_cost>("unit_cost")
            .field<&SupplierSkuData::currency>("currency")
            .field<&SupplierSkuData::min_order_qty>("min_order_qty")
            .field<&SupplierSkuData::lead_time_days>("lead_time_days")
            .field<&SupplierSkuData::is_preferred>("is_preferred")
            .field<&SupplierSkuData::created_at>("created_at")
            .field<&SupplierSkuData::updated_at>("updated_at")
            .build();
    return def;
}

// Unlike the result class, this one has a constructor and uses field_rw, so Python code can build
// an item and change it before passing it to bulk_upsert.
const ClassDef& supplier_sku_bulk_item_input_class() {
    static const ClassDef def =
        ClassBuilder<SupplierSkuBulkItemInputData>(
            "SupplierSkuBulkItemInput", "A single item in a bulk supplier-SKU upsert, keyed by internal product.")
            .constructor<&new_bulk_item_input>({"product_id", "sku", "unit_cost=None"})
            .field_rw<&SupplierSkuBulkItemInputData::product_id>("product_id")
            .field_rw<&SupplierSkuBulkItemInputData::sku>("sku")
            .field_rw<&SupplierSkuBulkItemInputData::unit_cost>("unit_cost")
            .build();
    return def;
}

}  // namespace velmora::py::api
