// The Python classes of price levels: `PriceLevels` with its nine methods and the data classes
// `PriceLevel` and `PriceLevelEntry`, declared over the shared frame. Money and percentages
// cross as exact decimal text. Not the storage (db/repos/sales/price_levels).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "api/sales/price_entry.hpp"
#include "core/models/sales/price_level.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/price_levels.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A price level as Python sees it, owning all its texts. The adjustment value is text and not a
// float, so no binary rounding enters on the way out.
struct PriceLevelData {
    std::string id;
    std::string name;
    std::string code;
    std::optional<std::string> description;
    std::string adjustment_type;
    std::string adjustment_value;
    std::string currency;
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return price_level_class(); }
};

using PriceLevelEntryData = PriceEntryData<&price_level_entry_class>;

// The one capability behind this class. is_supported asks about it, and the methods that call
// price_levels() directly require it first; create, update and set_entry go through db functions
// that receive the backend instead.
constexpr db::BackendCapability kCapability = db::BackendCapability::PriceLevels;
// Shared by create and update so that a wrong adjustment type gives the same message in both.
constexpr const char* kInvalidAdjustmentType = "Invalid price adjustment type";

// Takes the record by value to move its name, code and description out. It returns a plain value
// and not an Outcome, so its callers have no conversion error to pass on.
PriceLevelData price_level_to_py(core::PriceLevel l) {
    return PriceLevelData{.id = uuid_text(l.id),
                          .name = std::move(l.name),
                          .code = std::move(l.code),
                          .description = std::move(l.description),
                          .adjustment_type = std::string(core::price_adjustment_type_text(l.adjustment_type)),
                          .adjustment_value = decimal_text(l.adjustment_value),
                          .currency = std::string(l.currency.as_str()),
                          .is_active = l.is_active,
                          .created_at = timestamp_to_rfc3339_text(l.created_at),
                          .updated_at = timestamp_to_rfc3339_text(l.updated_at)};
}

// Keeps "not given" apart from "not readable": None gives a success holding nothing, "10" gives
// the decimal 10, and a text that does not parse gives an error carrying the label. An empty text
// counts as given and goes to the parser.
Outcome<std::optional<Decimal>> optional_decimal(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return std::optional<Decimal>();
    VELMORA_PY_TRY(Decimal d, parse_decimal_arg(label, *text));
    return std::optional<Decimal>(d);
}

// Returns a plain bool and not an Outcome, which is why its registration below has no error text.
// Python can call it first to avoid an error from the other methods.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

Outcome<PriceLevelData> create(Facade& f, std::string name, std::string code, std::optional<std::string> description,
                               std::optional<std::string> adjustment_type, std::optional<std::string> adjustment_value,
                               std::optional<std::string> currency) {
    core::CreatePriceLevel input{.name = std::move(name), .code = std::move(code), .description = std::move(description)};
    // An absent type gives an empty optional, while an unknown word ends the call with the shared
    // message, so a typing mistake is not quietly turned into no adjustment.
    VELMORA_PY_TRY(std::optional<core::PriceAdjustmentType> type,
                   parse_optional_enum_arg(adjustment_type, core::parse_price_adjustment_type, kInvalidAdjustmentType));
    // This None is the enumerator meaning no adjustment, not a missing value. A level made from
    // just a name and a code gets it, along with a default Decimal as its value.
    input.adjustment_type = type.value_or(core::PriceAdjustmentType::None);
    VELMORA_PY_TRY(std::optional<Decimal> value, optional_decimal("adjustment_value", adjustment_value));
    input.adjustment_value = value.value_or(Decimal());
    // An error from the currency parser ends the call here, whereas Orders.create ignores a code
    // it cannot read. Without an error, the parser's result, given or absent, is stored as it is.
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    // The last fallible step. Every argument that needs parsing has been parsed by now, so a bad
    // one creates nothing.
    VELMORA_PY_TRY(core::PriceLevel l, db::create_price_level(f.backend(), input));
    return price_level_to_py(std::move(l));
}

Outcome<std::optional<PriceLevelData>> get(Facade& f, std::string id) {
    // The id is parsed before the capability is required, so a malformed id is reported as such
    // even on a backend without price levels. The other methods that take an id keep this order.
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    // Must stay ahead of price_levels(): a backend without the capability then answers with an
    // error before its repository is asked for.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::PriceLevel> l, f.backend().price_levels()->get(level_id));
    // A missing level is a success with nothing in it, so Python gets None and not an exception.
    if (!l) return std::optional<PriceLevelData>();
    return std::optional<PriceLevelData>(price_level_to_py(std::move(*l)));
}

// A partial update. Omitted arguments default to None, so leaving one out and passing None are the
// same thing, and both travel on as "not given". Code and currency are not among the parameters
// and cannot be changed through this method.
Outcome<PriceLevelData> update(Facade& f, std::string id, std::optional<std::string> name,
                               std::optional<std::string> description, std::optional<std::string> adjustment_type,
                               std::optional<std::string> adjustment_value, std::optional<bool> is_active) {
    core::UpdatePriceLevel input{.name = std::move(name), .description = std::move(description), .is_active = is_active};
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    // No value_or here, unlike create: filling in a default would reset the type of a level
    // whenever a caller changed only its name. To remove an adjustment the caller has to name the
    // type none explicitly.
    VELMORA_PY_TRY(input.adjustment_type,
                   parse_optional_enum_arg(adjustment_type, core::parse_price_adjustment_type, kInvalidAdjustmentType));
    // Left empty when not given, for the same reason. Type and value are independent here, so one
    // can be sent without the other.
    VELMORA_PY_TRY(input.adjustment_value, optional_decimal("adjustment_value", adjustment_value));
    VELMORA_PY_TRY(core::PriceLevel l, db::update_price_level(f.backend(), level_id, input));
    return price_level_to_py(std::move(l));
}

Outcome<std::vector<PriceLevelData>> list(Facade& f, std::optional<bool> is_active, std::optional<std::uint32_t> limit,
                                          std::optional<std::uint32_t> offset) {
    // Each part left out stays empty in the filter. No default page size is put in at this point,
    // so a call without arguments sets no limit of its own.
    const core::PriceLevelFilter filter{.is_active = is_active, .limit = limit, .offset = offset};
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PriceLevel> rows, f.backend().price_levels()->list(filter));
    std::vector<PriceLevelData> out;
    out.reserve(rows.size());
    // The reference is not const so that each row's texts can be moved out; rows is not used again
    // afterwards.
    for (core::PriceLevel& l : rows) out.push_back(price_level_to_py(std::move(l)));
    return out;
}

// Called remove because delete is a keyword in C++; the registration below gives it the Python
// name delete.
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // Only success or failure is taken from the repository, and Python gets no value back. The
    // removal of the level's entries, promised in the Python doc, is not done by a separate call
    // here.
    VELMORA_PY_CHECK(f.backend().price_levels()->delete_level(level_id));
    return {};
}

// Both ids and the price are parsed before anything is written. The product id is strict, unlike
// in order lines: an unreadable one is an error, since a price tied to a made-up product would be
// of no use.
Outcome<PriceLevelEntryData> set_entry(Facade& f, std::string id, std::string product_id, std::string price) {
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("price", price));
    VELMORA_PY_TRY(core::PriceLevelEntry e, db::set_price_level_entry(f.backend(), level_id, product, value));
    // The template argument selects which Python class the entry becomes. The conversion itself is
    // shared with price schedules and fills parent_id with the level's id.
    return price_entry_to_py<PriceLevelEntryData>(e);
}

// An entry is addressed by level and product together and has no id of its own in the Python data,
// so both ids must parse before the backend is called.
Outcome<void> delete_entry(Facade& f, std::string id, std::string product_id) {
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().price_levels()->delete_entry(level_id, product));
    return {};
}

// Returns the entries in the order the repository gives them. It takes no limit or offset, unlike
// list, so the whole set for the level comes back at once.
Outcome<std::vector<PriceLevelEntryData>> list_entries(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid level_id, parse_uuid_arg("price level", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PriceLevelEntry> rows, f.backend().price_levels()->list_entries(level_id));
    return price_entries_to_py<PriceLevelEntryData>(rows);
}

}  // namespace

// Built once on the first call, then shared. Each Python name is set apart from its C++ function,
// as delete for remove shows, and the params match the function's parameters after Facade& by
// position. A trailing "=None" goes with a std::optional parameter.
const ClassDef& price_levels_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("PriceLevels",
                               "Price level operations. Money is exchanged as exact decimal strings,\n"
                               "enums as snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the price-levels backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "code", "description=None", "adjustment_type=None",
                                         "adjustment_value=None", "currency=None"},
                              .error = "Failed to create price level: ",
                              .doc = "Create a price level. `adjustment_type` is none, percentage_discount,\n"
                                     "or percentage_markup; `adjustment_value` is a percentage as an exact\n"
                                     "decimal string (e.g. \"10\" for 10%)."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get price level: ",
                           .doc = "Get a price level by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "description=None", "adjustment_type=None",
                                         "adjustment_value=None", "is_active=None"},
                              .error = "Failed to update price level: ",
                              .doc = "Update a price level (partial)."})
            .method<&list>({.name = "list", .params = {"is_active=None", "limit=None", "offset=None"},
                            .error = "Failed to list price levels: ", .doc = "List price levels matching the filter."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete price level: ",
                              .doc = "Delete a price level and its entries."})
            .method<&set_entry>({.name = "set_entry", .params = {"id", "product_id", "price"},
                                 .error = "Failed to set price level entry: ",
                                 .doc = "Upsert a per-product fixed price entry (exact decimal string)."})
            .method<&delete_entry>({.name = "delete_entry", .params = {"id", "product_id"},
                                    .error = "Failed to delete price level entry: ",
                                    .doc = "Remove a per-product entry."})
            .method<&list_entries>({.name = "list_entries", .params = {"id"},
                                    .error = "Failed to list price level entries: ",
                                    .doc = "List per-product entries for a level."})
            .build();
    return def;
}

// Attributes only: levels are made through PriceLevels.create and not by constructing this class.
// adjustment_value reaches Python as a string, so arithmetic there needs decimal.Decimal first.
const ClassDef& price_level_class() {
    static const ClassDef def = ClassBuilder<PriceLevelData>("PriceLevel", "A named B2B pricing tier.")
                                    .field<&PriceLevelData::id>("id")
                                    .field<&PriceLevelData::name>("name")
                                    .field<&PriceLevelData::code>("code")
                                    .field<&PriceLevelData::description>("description")
                                    .field<&PriceLevelData::adjustment_type>("adjustment_type")
                                    .field<&PriceLevelData::adjustment_value>("adjustment_value")
                                    .field<&PriceLevelData::currency>("currency")
                                    .field<&PriceLevelData::is_active>("is_active")
                                    .field<&PriceLevelData::created_at>("created_at")
                                    .field<&PriceLevelData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The shared entry struct calls its owner parent_id; this line of fields is where it gets the name
// price_level_id. The struct is a template over its class function, so this is a distinct C++ type
// from the schedule entry and can carry its own definition.
const ClassDef& price_level_entry_class() {
    static const ClassDef def =
        ClassBuilder<PriceLevelEntryData>("PriceLevelEntry", "An explicit fixed price for a product within a price level.")
            .field<&PriceLevelEntryData::parent_id>("price_level_id")
            .field<&PriceLevelEntryData::product_id>("product_id")
            .field<&PriceLevelEntryData::price>("price")
            .field<&PriceLevelEntryData::created_at>("created_at")
            .field<&PriceLevelEntryData::updated_at>("updated_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
